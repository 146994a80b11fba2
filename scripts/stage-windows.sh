#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Windows stage: cross-builds the tools with MinGW-w64 (the mingw preset) in
# build/stage-windows/build and runs its tests there under Wine: the unit tests, the
# end-to-end cases against the .exe files, and the import batch that tavex.exe writes run by
# Wine's cmd and by DOSBox's shell. One Wine server, of a prefix of the stage's own, is
# started before the tests and stopped after them. Closing line: ctest's summary. Without
# MinGW-w64 or Wine nothing is built and the stage says it is skipped; without DOSBox or
# nasm, ctest reports the DOSBox test skipped.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

missing=()
for tool in x86_64-w64-mingw32-g++-posix wine wineserver wineboot; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "skipped: the Windows build and its tests (unit, end-to-end, cmd and DOSBox) need ${missing[*]}," \
       "not installed (apt-get install g++-mingw-w64-x86-64 wine wine64)"
  exit 0
fi

# Without Wine's preloader one start in a few thousand fails, and so would a test by chance.
if ! preloader=$(python3 tests/wine_loader.py); then
  echo "skipped: the Windows build's tests under Wine: $preloader"
  exit 0
fi

stage=build/stage-windows
build=$stage/build
mkdir -p "$stage"

# A prefix of the stage's own, made again when Wine's version changes. Its automatic update
# is switched off: a program run under faketime would otherwise take the prefix for outdated
# and rebuild it in the middle of a test, with messages on the console.
export WINEPREFIX=$root/$stage/wineprefix WINEDEBUG=-all
version=$(wine --version 2>/dev/null || true)
if [ ! -f "$WINEPREFIX/.update-timestamp" ] || [ "$(cat "$stage/wine-version" 2>/dev/null)" != "$version" ]; then
  rm -rf "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1
  echo "$version" >"$stage/wine-version"
fi
echo disable >"$WINEPREFIX/.update-timestamp"

log=$stage/build.log
if ! { cmake --preset mingw -B "$build" && cmake --build "$build" -j"$(nproc)"; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "0 passed, 1 failed (the Windows build; see $log)"
  exit 1
fi

# The server starts before the tests, never first inside one of them, and stays until the
# stage ends: one that went away during a slow build would be started again by a test.
# (One that wineboot left is ended first: a second server of the prefix would not start.)
wineserver -k </dev/null >/dev/null 2>&1 || true
(wineserver -p </dev/null >/dev/null 2>&1 &)
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1
# Wine makes no symbolic link or other reparse point (it follows POSIX links itself), so the
# case of a link where a directory is expected can run only on Windows: named, not run.
not_under_wine='^Win32DirectoryHandles\.RefuseALinkWhereADirectoryIsExpected$'
echo "not run under Wine, which makes no reparse points: ${not_under_wine//[\\^$]/}"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300 -E "$not_under_wine"
