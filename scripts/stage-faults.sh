#!/usr/bin/env bash
# Fault runs: builds the tools in build/fault and makes every system call on their way fail
# in turn, with a full disk, too few descriptors, Ctrl-C and kill -9 besides
# (tests/faults/faults.py). Closing line "N passed, M failed"; without strace the runs are
# skipped, never passed.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
if ! command -v strace >/dev/null; then
  echo "skipped: strace is not installed (apt-get install strace); no fault was injected"
  exit 0
fi
build=build/fault
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
exec python3 tests/faults/faults.py --build "$build" --jobs "$(nproc)"
