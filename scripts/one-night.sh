#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One night of the example installation (examples/night), in a scratch copy under build/night:
# the day it is set up, an edit during the day, and the night runner mailnight at night, with
# stand-ins for the mail program and the archiver (examples/standin) in the installation, run
# by Wine's cmd. Prints the transcript that the README's "One night" shows. Needs wine and the
# MinGW-w64 compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) cmake --workflow --preset release >/dev/null
night=$root/build/night
rm -rf "$night" && cp -r examples/night "$night"
for standin in norpax pkzip; do
    x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -static -o "$night/${standin^^}.EXE" "examples/standin/$standin.cpp"
done
# The stand-in mail program's exit status for each target: SALESDEPT fails, STAFF imports
# nothing.
printf 'SALESDEPT 2\r\nSTAFF 1\r\n' >"$night/NORPAX.TXT"

export PATH=$root/build/release/mailnight:$root/build/release/tavex:$root/build/release/vemtrax:$root/build/release/purgox:$PATH
export LC_ALL=C TZ=UTC WINEDEBUG=-all WINEPREFIX=$root/build/night-wine
if [ ! -d "$WINEPREFIX" ]; then wineboot -i </dev/null >/dev/null 2>&1; fi
wine cmd /c exit </dev/null >/dev/null 2>&1

cd "$night"
# Shows a command and what it writes, both streams in their order, without the CRs; paths
# under the sources' folder as seen from there, so that the transcript is the same on every
# machine.
show() {
    echo "\$ $*"
    "$@" </dev/null 2>&1 | tr -d '\r' | sed "s|$root/||g"
}
touch -d '2026-12-21 09:00:00' TAVEX.NX2 nightly.sh NIGHTLY.BAT
echo "# the day the installation is set up: record the stamps of the watched files"
show cat vemtrax.nx2
show vemtrax u
show cat vemtrax.nx2
echo "# during the day the operator edits TAVEX.NX2, and mail arrives"
touch -d '2026-12-21 17:30:00' TAVEX.NX2
show ls MAIL/ADMIN MAIL/SALES MAIL/STAFF
echo "# at night"
status=0
show mailnight || status=$?
echo "(exit status $status)"
echo "# the next morning"
show ls
show ls MAIL/ADMIN MAIL/SALES MAIL/STAFF
show cat export.nx2
show cat vemtrax.nx2
