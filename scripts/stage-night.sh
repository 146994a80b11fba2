#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The night kit (examples/night). First nightly.sh with the Linux programs and stand-ins for
# the batch's interpreter: its lock, the status of a failing step, the warning about a stale
# busy marker, Wine's settings and its dated lines. Then one night of the example
# installation held against the README: the transcript of scripts/one-night.sh must be the one
# under "## One night" (the dates aside, which are those of the run), and NIGHTLY.BAT, run by
# Wine's cmd with the Windows programs, must do what nightly.sh did, log its steps and end
# with the status of a failing one. The second part needs wine and the MinGW-w64 compiler;
# without them it is skipped. Usage: stage-night.sh REPO-ROOT
set -uo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root" || exit 1
passed=0 failed=0 skipped=0
pass() { echo "  pass  $1"; passed=$((passed + 1)); }
fail() { echo "  FAIL  $1"; failed=$((failed + 1)); }
check() { if eval "$2"; then pass "$1"; else fail "$1"; fi; }
finish() {
    echo "$passed passed, $failed failed, $skipped skipped"
    ((failed == 0))
    exit
}
scratch=$(mktemp -d)
holders=()
trap 'for p in "${holders[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$scratch"' EXIT

# ---- nightly.sh with the Linux programs --------------------------------------------------------
log=$scratch/release.log
if CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} cmake --workflow --preset release >"$log" 2>&1; then
    pass "release build of the programs"
else
    tail -n 20 "$log"
    fail "release build of the programs"
    finish
fi
export PATH=$root/build/release/tavex:$root/build/release/vemtrax:$root/build/release/purgox:$PATH
unset WINEDEBUG WINEPREFIX
# Stand-ins for the batch's interpreter, in $scratch/bin: "ok" runs it through, "broken" does
# not (status 3), "env" shows Wine's settings, "slow" waits for the file GO beside the batch
# (at most 20 s), "daemon" leaves a process behind as a Wine server does.
mkdir -p "$scratch/bin"
printf '#!/bin/sh\necho "batch $1"\n' >"$scratch/bin/ok"
printf '#!/bin/sh\necho "batch $1 stops"\nexit 3\n' >"$scratch/bin/broken"
printf '#!/bin/sh\necho "WINEDEBUG=$WINEDEBUG WINEPREFIX=$WINEPREFIX"\n' >"$scratch/bin/env"
printf '#!/bin/sh\necho waiting >WAITING\ni=0\nwhile [ ! -e GO ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done\n' >"$scratch/bin/slow"
printf '#!/bin/sh\nsleep 30 </dev/null >/dev/null 2>&1 &\necho $! >DAEMON\n' >"$scratch/bin/daemon"
chmod +x "$scratch/bin"/*

# A fresh copy of the example installation in $scratch/$1.
fresh() { rm -rf "${scratch:?}/$1" && cp -r examples/night "$scratch/$1"; }
# night DIR [VAR=VALUE...]: runs nightly.sh for DIR; its lines in DIR.out, its status in $night_status.
night() {
    local dir=$1
    shift
    env "$@" "$scratch/$dir/nightly.sh" "$scratch/$dir" >"$scratch/$dir.out" 2>&1 </dev/null
    night_status=$?
}
stamp='== [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '

fresh dated && night dated NIGHT_BATCH="$scratch/bin/ok"
check "a night that runs through: status 0" '[ "$night_status" = 0 ]'
check "dated lines: the start, each step, the end" \
    '[ "$(grep -E "^$stamp" "$scratch/dated.out" | sed -E "s/^$stamp//" | tr "\n" "|")" = "night starts in $scratch/dated|tavex SYSOP|nximport.bat|vemtrax e|purgox TAVEX.NX2 IMPORT.FLG|night ends: every step ran through|" ]'
check "every line of the night ends with LF alone, none with CR" '! grep -q $'"'"'\r'"'"' "$scratch/dated.out"'
check "the batch ran through: IMPORT.FLG gone, the messages purged" \
    '[ ! -e "$scratch/dated/IMPORT.FLG" ] && [ -z "$(find "$scratch/dated/MAIL" -type f)" ]'

fresh wine && night wine NIGHT_BATCH="$scratch/bin/env"
check "WINEDEBUG=-all and WINEPREFIX in the installation unless set" \
    'grep -qx "WINEDEBUG=-all WINEPREFIX=$scratch/wine/.wine" "$scratch/wine.out"'
fresh wine && night wine NIGHT_BATCH="$scratch/bin/env" WINEDEBUG=err+all WINEPREFIX=/opt/wine
check "WINEDEBUG and WINEPREFIX of the caller are kept" 'grep -qx "WINEDEBUG=err+all WINEPREFIX=/opt/wine" "$scratch/wine.out"'

# A failing step: the night ends with its status and names it.
fresh tavex && rm "$scratch/tavex/TAVEX.NX2" && night tavex NIGHT_BATCH="$scratch/bin/ok"
check "tavex fails (no TAVEX.NX2): status 2, named; no import, no purge" \
    '[ "$night_status" = 2 ] && tail -n 1 "$scratch/tavex.out" | grep -Eqx "${stamp}night ends with status 2: tavex failed" \
     && ! grep -q "^batch\|purgox" "$scratch/tavex.out" && [ -e "$scratch/tavex/MAIL/SALES/2.msg" ]'
fresh batch && night batch NIGHT_BATCH="$scratch/bin/broken"
check "the batch does not run through: its status 3, named; IMPORT.FLG stays, nothing purged" \
    '[ "$night_status" = 3 ] && tail -n 1 "$scratch/batch.out" | grep -Eqx "${stamp}night ends with status 3: the import batch failed" \
     && [ -e "$scratch/batch/IMPORT.FLG" ] && [ -e "$scratch/batch/MAIL/SALES/2.msg" ] && grep -q "^System importing files now" "$scratch/batch.out"'
fresh vemtrax && rm "$scratch/vemtrax/vemtrax.nx2" && night vemtrax NIGHT_BATCH="$scratch/bin/ok"
check "vemtrax fails (no vemtrax.nx2): status 2, named; purgox still runs" \
    '[ "$night_status" = 2 ] && tail -n 1 "$scratch/vemtrax.out" | grep -Eqx "${stamp}night ends with status 2: vemtrax failed" \
     && [ -z "$(find "$scratch/vemtrax/MAIL" -type f)" ]'
fresh both && rm "$scratch/both/vemtrax.nx2" && night both NIGHT_BATCH="$scratch/bin/broken"
check "the batch and vemtrax fail: the first failure's status and step" \
    '[ "$night_status" = 3 ] && tail -n 1 "$scratch/both.out" | grep -Eqx "${stamp}night ends with status 3: the import batch failed" \
     && grep -Eqx "${stamp}vemtrax failed with status 2" "$scratch/both.out"'

# The lock: a second night started while the first one imports does nothing and ends with 75.
fresh lock
NIGHT_BATCH="$scratch/bin/slow" "$scratch/lock/nightly.sh" "$scratch/lock" >"$scratch/lock.first" 2>&1 </dev/null &
first=$!
for _ in $(seq 100); do [ -e "$scratch/lock/WAITING" ] && break; sleep 0.1; done
night lock NIGHT_BATCH="$scratch/bin/ok"
second_status=$night_status
touch "$scratch/lock/GO"
wait "$first"
first_status=$?
check "a second night beside the first: status 75, says so, imports nothing" \
    '[ "$second_status" = 75 ] && [ "$(wc -l <"$scratch/lock.out")" = 1 ] \
     && grep -Eqx "${stamp}another night holds $scratch/lock/nightly.lck: this one does not run" "$scratch/lock.out"'
check "the first night runs through undisturbed: status 0, one import, the messages purged" \
    '[ "$first_status" = 0 ] && [ "$(grep -c "^== .* nximport.bat$" "$scratch/lock.first")" = 1 ] \
     && [ -z "$(find "$scratch/lock/MAIL" -type f)" ] && [ ! -e "$scratch/lock/IMPORT.FLG" ]'
# A process that a step leaves behind (a Wine server stays a while) does not hold the lock.
fresh daemon && night daemon NIGHT_BATCH="$scratch/bin/daemon"
[ -s "$scratch/daemon/DAEMON" ] && holders+=("$(cat "$scratch/daemon/DAEMON")")
night daemon NIGHT_BATCH="$scratch/bin/ok"
check "a process left behind by the batch does not keep the next night out" '[ "$night_status" = 0 ]'

# The busy marker that a failed import left: older than a day, each night says so.
warning="IMPORT.FLG is older than a day: no messages are purged until an operator has checked the last import and removed it"
fresh stale && rm "$scratch"/stale/MAIL/*/* && echo importing >"$scratch/stale/IMPORT.FLG"
touch -d '-25 hours' "$scratch/stale/IMPORT.FLG"
night stale NIGHT_BATCH="$scratch/bin/ok" && cp "$scratch/stale.out" "$scratch/stale.1"
night stale NIGHT_BATCH="$scratch/bin/ok"
check "IMPORT.FLG older than a day: a warning on every night until it is removed" \
    'grep -Eqx "${stamp}$warning" "$scratch/stale.1" && grep -Eqx "${stamp}$warning" "$scratch/stale.out"'
rm "$scratch/stale/IMPORT.FLG" && night stale NIGHT_BATCH="$scratch/bin/ok"
check "no warning once the operator has removed it" '! grep -q "IMPORT.FLG is older" "$scratch/stale.out"'
echo importing >"$scratch/stale/IMPORT.FLG" && touch -d '-23 hours' "$scratch/stale/IMPORT.FLG"
night stale NIGHT_BATCH="$scratch/bin/ok"
check "no warning for a marker of less than a day" '! grep -q "IMPORT.FLG is older" "$scratch/stale.out"'

# ---- one night of the example, under Wine ------------------------------------------------------
if ! command -v wine >/dev/null || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    echo "  skip  one night of the example installation under Wine (wine or MinGW-w64 missing)"
    skipped=$((skipped + 1))
    finish
fi

# ---- nightly.sh, against the README ----------------------------------------------------------
if timeout 240 bash scripts/one-night.sh >"$scratch/transcript" 2>&1; then
    pass "scripts/one-night.sh ran"
else
    tail -n 20 "$scratch/transcript"
    fail "scripts/one-night.sh ran"
fi
python3 - "$scratch/transcript" README.md <<'EOF'
import re, sys
transcript = open(sys.argv[1]).read().splitlines()
readme = open(sys.argv[2]).read().splitlines()
# The README's transcript: the first indented block after the heading "## One night".
try:
    start = readme.index("## One night")
except ValueError:
    print("    README.md has no section '## One night'"); sys.exit(1)
block, inside = [], False
for line in readme[start + 1:]:
    if line.startswith("## "):
        break
    if line.startswith("    ") or (inside and line == ""):
        inside = True
        block.append(line[4:])
    elif inside:
        break
while block and block[-1] == "":
    block.pop()
# The night's date stamp is the date of the run: the archive that pkzip writes names it, and
# nightly.sh's lines begin with the date and time.
def unstamp(lines):
    stamps = {m.group(1) for l in lines for m in [re.search(r"MAIL\\SALES\\(\d{6,8})\.ZIP", l)] if m}
    text = "\n".join(lines)
    for s in stamps:
        text = re.sub(rf"\b{s}\b", "DDMMYYYY", text)
    text = re.sub(r"(?m)^== \d{4}-\d\d-\d\d \d\d:\d\d:\d\d ", "== YYYY-MM-DD HH:MM:SS ", text)
    return text.splitlines()
got, want = unstamp(transcript), unstamp(block)
if got != want:
    import difflib
    print("\n".join("    " + l for l in difflib.unified_diff(want, got, "README.md", "one-night.sh", lineterm="")))
    sys.exit(1)
EOF
if [ $? = 0 ]; then pass "README's \"One night\" is what the tools print today"; else fail "README's \"One night\" is what the tools print today"; fi

# ---- NIGHTLY.BAT under Wine's cmd, with the Windows programs -----------------------------------
log=$scratch/mingw.log
if cmake --preset package-mingw >"$log" 2>&1 && cmake --build --preset package-mingw >>"$log" 2>&1; then
    pass "Windows programs built"
else
    tail -n 20 "$log"
    fail "Windows programs built"
    finish
fi
bat=$scratch/bat
# A copy of the example installation in $scratch/$1 with the Windows programs and the
# stand-ins; its Windows path in $winpath.
windows_copy() {
    fresh "$1" || return
    cp build/night/NORPAX.EXE build/night/PKZIP.EXE build/night/NORPAX.TXT "$scratch/$1"/
    for tool in tavex vemtrax purgox; do cp "build/pkg-mingw/$tool/$tool.exe" "$scratch/$1"/; done
    winpath="Z:$(echo "$scratch/$1" | tr / '\\')"
}
# NIGHTLY.BAT of $scratch/$1, started from another folder as the Task Scheduler starts it;
# its console in $scratch/$1.console, its status in $bat_status.
run_bat() {
    (cd "$scratch" && timeout 120 wine cmd /c "$winpath\\NIGHTLY.BAT" </dev/null 2>&1) | tr -d '\r' >"$scratch/$1.console"
    bat_status=${PIPESTATUS[0]}
}
export LC_ALL=C TZ=UTC WINEDEBUG=-all WINEPREFIX=$root/build/night-wine
windows_copy bat
(cd "$bat" && touch -d '2026-12-21 09:00:00' TAVEX.NX2 nightly.sh NIGHTLY.BAT \
    && wine vemtrax.exe u </dev/null >/dev/null 2>&1 && touch -d '2026-12-21 17:30:00' TAVEX.NX2)
run_bat bat
# What nightly.sh wrote at night, without its own "== " lines.
sed -n '/^\$ \.\/nightly\.sh$/,/^# the next morning$/p' "$scratch/transcript" | sed '1d;$d' \
    | grep -v '^== ' >"$scratch/sh.out"
if [ "$bat_status" = 0 ] && cmp -s "$scratch/sh.out" "$scratch/bat.console"; then
    pass "NIGHTLY.BAT, started from another folder: status 0, it writes what nightly.sh wrote"
else
    echo "    status $bat_status"
    diff "$scratch/sh.out" "$scratch/bat.console" | sed 's/^/    /'
    fail "NIGHTLY.BAT, started from another folder: status 0, it writes what nightly.sh wrote"
fi
left=$(cd "$bat" && find MAIL -type f | sort | tr '\n' ' ')
if [ "$left" = "$(cd build/night && find MAIL -type f | sort | tr '\n' ' ')" ] && [[ "$left" == *.ZIP" " ]] \
    && [ ! -e "$bat/IMPORT.FLG" ] && [ ! -e "$bat/TAVEX.RPT" ] \
    && [ "$(cat "$bat/export.nx2" 2>/dev/null)" = $'TAVEX.NX2\r' ]; then
    pass "NIGHTLY.BAT: messages archived and purged, marker and report gone, TAVEX.NX2 exported"
else
    echo "    left: $left"
    fail "NIGHTLY.BAT: messages archived and purged, marker and report gone, TAVEX.NX2 exported"
fi
# NIGHTLY.LOG: a dated line at the start, before each step and at the end.
steps() { tr -d '\r' <"$scratch/$1/NIGHTLY.LOG" | sed -E 's/^.*[0-9]{1,2}:[0-9]{2}(:[0-9]{2}([.,][0-9]+)?)?( [AP]M)? //' | tr '\n' '|'; }
check "NIGHTLY.LOG: a dated line for the start, each step and the end" \
    '[ "$(steps bat)" = "night starts in $winpath|tavex SYSOP|nximport.bat|vemtrax e|purgox TAVEX.NX2 IMPORT.FLG|night ends with status 0|" ] \
     && [ "$(grep -c "^[^ ]*[0-9]" "$bat/NIGHTLY.LOG")" = 6 ]'
# A failing step: the status of the first one that failed.
windows_copy batfail && rm "$scratch/batfail/TAVEX.NX2" && run_bat batfail
check "NIGHTLY.BAT, tavex fails: its status 2, no import and no purge" \
    '[ "$bat_status" = 2 ] && [ ! -e "$scratch/batfail/IMPORT.FLG" ] && [ -e "$scratch/batfail/MAIL/SALES/2.msg" ] \
     && [ "$(steps batfail)" = "night starts in $winpath|tavex SYSOP|tavex failed with status 2: no import and no purge tonight|night ends with status 2|" ]'
windows_copy batfail && rm "$scratch/batfail/vemtrax.nx2" && run_bat batfail
check "NIGHTLY.BAT, vemtrax fails: its status 2; the purge still runs" \
    '[ "$bat_status" = 2 ] && [ ! -e "$scratch/batfail/MAIL/ADMIN/1.msg" ] && steps batfail | grep -q "|night ends with status 2|$"'
finish
