#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every fuzz target of build/fuzz for SECONDS each (default 600), all at once, over its
# seed corpus; the inputs it finds go to build/fuzz/found/<target>, a failing input to
# build/fuzz/crash-<target>-*. Build first: cmake --preset fuzz && cmake --build build/fuzz
# Usage: bash fuzz/run-long.sh [SECONDS]
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
targets=(line_reader next_field field_scan import_block watch_line zip_archive)
passed=0 failed=0
# The targets' scratch files go here, on a memory file system where there is one, and go
# with it.
TMPDIR=$(mktemp -d /dev/shm/mailtidy_fuzz.XXXXXX 2>/dev/null || mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
declare -A pid
for t in "${targets[@]}"; do
  program=build/fuzz/fuzz/${t}_fuzz
  if [ ! -x "$program" ]; then
    echo "FAIL $t: $program is not built"
    failed=$((failed + 1))
    continue
  fi
  mkdir -p "build/fuzz/found/$t"
  "$program" -max_total_time="$seconds" -max_len=1024 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="build/fuzz/crash-$t-" "build/fuzz/found/$t" "fuzz/corpus/$t" \
    >"build/fuzz/$t.log" 2>&1 &
  pid[$t]=$!
done
for t in "${!pid[@]}"; do
  if wait "${pid[$t]}"; then
    runs=$(grep -o 'Done [0-9]* runs' "build/fuzz/$t.log" | tail -1)
    echo "ok   $t: ${runs:-done} in ${seconds}s, no broken promise, no sanitizer report"
    passed=$((passed + 1))
  else
    echo "FAIL $t (log build/fuzz/$t.log):"
    grep -E 'broken promise|ERROR|SUMMARY|runtime error|Test unit written' "build/fuzz/$t.log" | head -5 | sed 's/^/       /'
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
