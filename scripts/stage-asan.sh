#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sanitizer stage: the whole test suite (unit and end-to-end) over a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (the "asan" preset, clang) in build/asan.
# Any report stops the program that made it, and its test fails. Closing line
# "N passed, M failed"; without clang++ the stage is skipped.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
if ! command -v clang++ >/dev/null; then
  echo "skipped: clang++ is not installed (apt-get install clang); no sanitizer run"
  exit 0
fi
if ! { cmake --preset asan >/dev/null && cmake --build build/asan -j"$(nproc)" >/dev/null; }; then
  echo "the sanitizer build failed"
  echo "0 passed, 1 failed"
  exit 1
fi
log=build/asan/ctest.log
ctest --preset asan -j"$(nproc)" >"$log" 2>&1
status=$?
# Each test that did not pass, then the count.
grep -E '^ *[0-9]+/[0-9]+ Test.*\*\*\*' "$log" || true
passed=$(grep -cE '^ *[0-9]+/[0-9]+ Test.* Passed ' "$log" || true)
failed=$(grep -cE '^ *[0-9]+/[0-9]+ Test.*\*\*\*(Failed|Exception|Timeout)' "$log" || true)
[ "$status" = 0 ] || [ "$failed" != 0 ] || failed=1
echo "sanitizer build, ctest --preset asan: $(grep -E 'tests passed' "$log")"
echo "$passed passed, $failed failed"
exit $status
