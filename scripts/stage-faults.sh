#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fault runs: builds the tools in build/fault and makes every system call on their way fail
# in turn, with a full disk, too few descriptors, Ctrl-C, SIGTERM and kill -9 besides, each
# fault shown by strace's record to have hit the call it names, and starts pairs of runs that
# overlap (tests/faults/faults.py); then cuts the power at every
# point of recorded runs and checks every state the disk could be left in
# (tests/faults/crash_states.py), and checks that explorer itself: with the tools' flushes
# made no-ops it must find failed states.
# FAULT_JOBS sets the number of parallel runs (default: one per processor). Closing line
# "N passed, M failed" over the fault runs, the crash states and the self-check; without
# strace the runs are skipped, never passed.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 1
if ! command -v strace >/dev/null; then
  echo "skipped: strace is not installed (apt-get install strace); no fault was injected"
  exit 0
fi
jobs=${FAULT_JOBS:-$(nproc)}
build=build/fault
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null &&
       cmake --build "$build" -j"$jobs" >/dev/null; }; then
  echo "the fault build failed"
  echo "0 passed, 1 failed"
  exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# run NAME COMMAND...: runs a part and shows its output (the self-check's without the details
# of each state), kept in $scratch/NAME.log with its exit status.
run() {
  local name=$1
  shift
  "$@" 2>&1 | tee "$scratch/$name.log" | if [ "$name" = self-check ]; then grep -v '^       '; else cat; fi
  echo "${PIPESTATUS[0]}" >"$scratch/$name.status"
}
figures() {  # NAME: "passed failed" of a part's closing line, "0 1" when it has none
  tail -n 1 "$scratch/$1.log" | sed -nE 's/^([0-9]+) passed, ([0-9]+) failed.*/\1 \2/p' | grep . || echo "0 1"
}
# NAME: its figures; a part that failed without a failed run to show for it (it could not
# model a run) counts one failure.
tally() {
  local p f
  read -r p f < <(figures "$1")
  [ "$(cat "$scratch/$1.status")" != 0 ] && [ "$f" = 0 ] && f=1
  echo "$p $f"
}

run faults python3 tests/faults/faults.py --build "$build" --jobs "$jobs"
echo "== power cuts: every crash state of the recorded runs"
run crash python3 tests/faults/crash_states.py --build "$build" --jobs "$jobs"
echo "== power cuts with the flushes made no-ops: the explorer must find failed states"
run self-check python3 tests/faults/crash_states.py --build "$build" --jobs "$jobs" --drop-flushes

read -r fault_passed fault_failed < <(tally faults)
read -r crash_passed crash_failed < <(tally crash)
read -r _ found < <(figures self-check)
# The self-check passes when the explorer found failed states without the flushes.
if [ "$(cat "$scratch/self-check.status")" = 0 ]; then self_passed=1 self_failed=0; else self_passed=0 self_failed=1; fi
aiming=$(sed -n 's/^aiming: //p' "$scratch/faults.log" | head -n 1)
echo "fault runs: $fault_passed passed, $fault_failed failed${aiming:+ ($aiming)}; crash states: $crash_passed passed," \
     "$crash_failed failed; self-check without flushes: $([ $self_passed = 1 ] && echo passed || echo FAILED)" \
     "($found failed states found)"
echo "$((fault_passed + crash_passed + self_passed)) passed, $((fault_failed + crash_failed + self_failed)) failed"
[ $((fault_failed + crash_failed + self_failed)) = 0 ]
