#!/usr/bin/env bash
# Builds the tools and runs TAVEX on the bundled installation (examples/night), in a scratch
# copy under build/example, then shows the import batch it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
# On a fresh machine, as root, the build's Debian packages come first.
missing=()
for p in cmake g++ make; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})) && [ "$(id -u)" = 0 ]; then
  echo "== installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The release preset: build/release, the programs without their tests.
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) cmake --workflow --preset release >/dev/null
rm -rf build/example && cp -r examples/night build/example
cd build/example
echo "\$ tavex SYSOP"
../release/tavex/tavex SYSOP 2>&1
echo "(exit status $?)"
echo "\$ cat nximport.bat"
cat nximport.bat
