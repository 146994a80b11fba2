#!/usr/bin/env bash
# Builds the tools and runs the whole test suite. Run as root, it first installs the Debian
# packages that the tests need (scripts/packages.txt); run as anyone else, it names the
# missing ones, and the tests that need them report themselves skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

wanted=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' scripts/packages.txt | awk '{print $1}')
missing=()
for p in $wanted; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" = 0 ]; then
    echo "== installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "== not installed (tests that need them are skipped): ${missing[*]}"
    echo "   as root: apt-get install ${missing[*]}"
  fi
fi

jobs=$(nproc)
status=0
echo "== build and test (Debug)"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/test -j"$jobs" >/dev/null
ctest --test-dir build/test --output-on-failure -j"$jobs" --timeout 600 || status=1

# Further stages (other builds, fault and fuzz runs): each prints its own closing line.
for stage in scripts/stage-*.sh; do
  [ -e "$stage" ] || continue
  echo "== $(basename "$stage" .sh)"
  bash "$stage" "$root" || status=1
done
exit $status
