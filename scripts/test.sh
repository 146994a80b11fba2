#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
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
# Each stage's closing line goes into the summary at the end: passed, failed or skipped.
summary=()
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
record() {
  local name=$1 status=$2 last not_run ctest_line
  last=$(grep -v '^[[:space:]]*$' "$scratch/out" | tail -n 1)
  # A stage that ends with ctest: its count of tests, and the tests it did not run (those that
  # need a missing package report themselves skipped), which make the stage skipped in part.
  ctest_line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$scratch/out" | tail -n 1 || true)
  if [ -n "$ctest_line" ]; then
    last=$ctest_line
    not_run=$(grep -E '^[[:space:]]+[0-9]+ - .*\(Skipped\)' "$scratch/out" | awk '{print $3}' | paste -sd, - || true)
    [ -z "$not_run" ] || last="$last; skipped: $not_run"
  fi
  if [ "$status" != 0 ]; then
    summary+=("failed   $name: $last")
  elif [[ "$last" == skipped* ]] || [[ "$last" == *"; skipped: "* ]] ||
       [[ "$last" =~ ^[[:space:]]*0\ passed,\ 0\ failed ]] || [[ "$last" =~ ,\ [1-9][0-9]*\ skipped$ ]]; then
    summary+=("skipped  $name: $last")
  else
    summary+=("passed   $name: $last")
  fi
}

# Runs a stage with its output shown and kept, and records its closing line.
# The summary gives each stage's time, so that a slow stage shows where the run's minutes go.
run_stage() {
  local name=$1 status started
  shift
  echo "== $name"
  started=$SECONDS
  set +o pipefail
  "$@" 2>&1 | tee "$scratch/out"
  status=${PIPESTATUS[0]}
  set -o pipefail
  record "$name ($((SECONDS - started)) s)" "$status"
}
# The ci preset: the Debug build with warnings as errors, in build/test.
debug_build_and_test() {
  cmake --preset ci >/dev/null && cmake --build --preset ci -j"$jobs" >/dev/null \
    && ctest --test-dir build/test --output-on-failure -j"$jobs" --timeout 600
}
run_stage "build and test (Debug)" debug_build_and_test

# Further stages (other builds, fault and fuzz runs): each prints its own closing line.
for stage in scripts/stage-*.sh; do
  [ -e "$stage" ] || continue
  run_stage "$(basename "$stage" .sh)" bash "$stage" "$root"
done

echo "== summary"
failed=0 skipped=0
for line in "${summary[@]}"; do
  echo "  $line"
  case $line in failed*) failed=$((failed + 1)) ;; skipped*) skipped=$((skipped + 1)) ;; esac
done
if ((failed == 0 && skipped == 0)); then
  echo "== all ${#summary[@]} stages passed ($SECONDS s)"
else
  echo "== not all passed: $failed failed, $skipped skipped of ${#summary[@]} stages ($SECONDS s)"
fi
((failed == 0))
