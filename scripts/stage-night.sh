#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The night runner (mailnight) and its proof. First the runner with the Linux programs and
# shell stand-ins for the batch's interpreter: its settings file, the settings it hands to Wine,
# the Wine server it ends. Then, with the Windows stand-ins for NORPAX and pkzip under Wine's
# cmd, the message ledger (tests/night/ledger.py: the matrix of stand-in behaviours and stops,
# one night at a time, the busy marker, failing tools, the dated log, the preview; nights
# beside hostile neighbours, tests/night/neighbours.py); its main
# paths under DOSBox with the DOS stand-ins; and the transcript of scripts/one-night.sh held
# against the README's "One night" (the dates aside). A part whose programs are missing (wine,
# MinGW-w64, dosbox, nasm) is counted skipped. Usage: stage-night.sh REPO-ROOT
set -uo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root" || exit 1
passed=0 failed=0 skipped=0
pass() { echo "  pass  $1"; passed=$((passed + 1)); }
fail() { echo "  FAIL  $1"; failed=$((failed + 1)); }
skip() { echo "  skip  $1"; skipped=$((skipped + 1)); }
check() { if eval "$2"; then pass "$1"; else fail "$1"; fi; }
finish() {
    echo "$passed passed, $failed failed, $skipped skipped"
    ((failed == 0))
    exit
}
scratch=$(mktemp -d)
wine_prefixes=()
trap 'for p in "${wine_prefixes[@]}"; do WINEPREFIX=$p wineserver -k 2>/dev/null; done; rm -rf "$scratch"' EXIT

log=$scratch/release.log
if CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} cmake --workflow --preset release >"$log" 2>&1; then
    pass "release build of the programs"
else
    tail -n 20 "$log"
    fail "release build of the programs"
    finish
fi
runner=$root/build/release/mailnight/mailnight
tools=("$root/build/release/tavex" "$root/build/release/vemtrax" "$root/build/release/purgox")
export PATH=$(IFS=:; echo "${tools[*]}"):$PATH LC_ALL=C TZ=UTC
unset WINEDEBUG WINEPREFIX WINEPATH NIGHT_RECIPIENT NIGHT_BATCH NIGHT_PATH NIGHT_TIME_LIMIT NIGHT_LOG JOURNAL_STREAM

# ---- Settings, with shell stand-ins for the interpreter -----------------------------------------
# "env" shows what the batch's environment holds; "wine" (its name starts with wine, so the
# night hands NIGHT_PATH over as WINEPATH) does the same; "wineserver" beside it records how the
# night ends the Wine server. None runs the batch, so each night ends with 4, IMPORT.FLG left.
mkdir -p "$scratch/bin" "$scratch/winebin"
printf '#!/bin/sh\nfor batch; do :; done\nprintf "%%s\\n" "WINEDEBUG=$WINEDEBUG WINEPREFIX=$WINEPREFIX WINEPATH=${WINEPATH-unset} batch $batch"\n' >"$scratch/bin/env"
cp "$scratch/bin/env" "$scratch/winebin/wine"
printf '#!/bin/sh\necho "wineserver $* WINEPREFIX=$WINEPREFIX" >>"$WINEPREFIX.servers"\n' >"$scratch/winebin/wineserver"
chmod +x "$scratch/bin"/* "$scratch/winebin"/*
# A copy of the example installation in $scratch/$1, with empty programs for the batch.
fresh() {
    rm -rf "${scratch:?}/$1" && cp -r examples/night "$scratch/$1" && touch "$scratch/$1/NORPAX.EXE" "$scratch/$1/PKZIP.EXE"
}
# night DIR [VAR=VALUE...]: one night of $scratch/DIR; its log in DIR.out, its status in $night_status.
night() {
    local dir=$1
    shift
    env "$@" "$runner" "$scratch/$dir" >"$scratch/$dir.out" 2>&1 </dev/null
    night_status=$?
}
# has DIR TEXT: a dated line of the night of DIR holds TEXT.
has() { grep -E "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}[+-][0-9]{2}:[0-9]{2} " "$scratch/$1.out" | grep -Fq -- "$2"; }

fresh wine && night wine NIGHT_BATCH="$scratch/bin/env"
check "Wine's settings handed to the batch: WINEDEBUG=-all, WINEPREFIX in the installation" \
    'has wine "batch| WINEDEBUG=-all WINEPREFIX=$scratch/wine/.wine WINEPATH=unset batch NIGHTRUN.BAT"'
check "an interpreter that does not run the batch through: status 4, IMPORT.FLG stays, nothing purged" \
    '[ "$night_status" = 4 ] && [ -e "$scratch/wine/IMPORT.FLG" ] && [ -e "$scratch/wine/MAIL/SALES/2.msg" ]'
fresh wine && night wine NIGHT_BATCH="$scratch/bin/env" WINEDEBUG=err+all WINEPREFIX=/opt/wine
check "WINEDEBUG and WINEPREFIX of the caller are kept" 'has wine "batch| WINEDEBUG=err+all WINEPREFIX=/opt/wine "'
fresh wine && mkdir "$scratch/wine/programs"
night wine NIGHT_BATCH="$scratch/winebin/wine cmd /c" NIGHT_PATH="programs:$scratch/wine" WINEPREFIX="$scratch/prefix"
winepath="Z:$(echo "$scratch/wine/programs" | tr / '\\');Z:$(echo "$scratch/wine" | tr / '\\')"
check "under Wine, NIGHT_PATH as WINEPATH (relative to the installation), the night's Wine server ended" \
    'has wine " WINEPATH=$winepath batch NIGHTRUN.BAT" && grep -qx "wineserver -k WINEPREFIX=$scratch/prefix" "$scratch/prefix.servers"'

fresh ini && printf '# the night of this installation\r\nNIGHT_BATCH = %s\r\n\r\nNIGHT_RECIPIENT=POSTMASTER\r\n' "$scratch/bin/env" >"$scratch/ini/mailnight.ini"
chmod 644 "$scratch/ini/mailnight.ini" && night ini
check "mailnight.ini (CR LF, a comment, blanks around =) chooses the interpreter and the recipient" \
    'has ini "batch| WINEDEBUG=-all " && grep -q -- "-tPOSTMASTER" "$scratch/ini/nximport.bat"'
fresh ini && printf 'NIGHT_BATCH=%s\n' "$scratch/bin/env" >"$scratch/ini/mailnight.ini" && chmod 664 "$scratch/ini/mailnight.ini"
night ini
check "a mailnight.ini others can write: refused, status 2, named; nothing imported" \
    '[ "$night_status" = 2 ] && grep -q "mailnight.ini is writable by others than its owner: refused (chmod go-w $scratch/ini/mailnight.ini)" "$scratch/ini.out" \
     && [ ! -e "$scratch/ini/nximport.bat" ] && [ ! -e "$scratch/ini/IMPORT.FLG" ]'
fresh usage && before=$(cd "$scratch/usage" && ls -lR --time-style=+%s%N)
"$runner" --help >"$scratch/help.out" 2>&1 </dev/null; help_status=$?
(cd "$scratch/usage" && "$runner" --bogus) >"$scratch/bogus.out" 2>&1 </dev/null; bogus_status=$?
check "--help: usage on standard output, status 0; an unknown option: named, status 2; nothing touched" \
    '[ "$help_status" = 0 ] && grep -q "^Usage: mailnight" "$scratch/help.out" && [ "$bogus_status" = 2 ] \
     && grep -q -- "--bogus" "$scratch/bogus.out" && [ "$before" = "$(cd "$scratch/usage" && ls -lR --time-style=+%s%N)" ]'

# A Wine whose loader has no preloader beside it (a wine in bin/, its loader's folder lib/wine)
# is named, and a suite that starts Wine programs is skipped under it, never run by chance;
# with the preloader in place it is taken.
mkdir -p "$scratch/nopreloader/bin" "$scratch/nopreloader/lib/wine"
printf '#!/bin/sh\nexit 0\n' >"$scratch/nopreloader/bin/wine" && chmod +x "$scratch/nopreloader/bin/wine"
PATH=$scratch/nopreloader/bin:$PATH python3 tests/e2e_lines.py --mailnight "$runner" --tools "${tools[@]}" --suite wine \
    >"$scratch/nopreloader.out" 2>&1; nopreloader_status=$?
python3 tests/wine_loader.py "$scratch/nopreloader/bin/wine" >/dev/null; bare_status=$?
touch "$scratch/nopreloader/lib/wine/wine64-preloader"
python3 tests/wine_loader.py "$scratch/nopreloader/bin/wine" >/dev/null; preloaded_status=$?
check "a Wine without its preloader: its suites skipped (77), naming wine64-preloader; with it, taken" \
    '[ "$nopreloader_status" = 77 ] && grep -q "skipped: Wine has no preloader.*wine64-preloader" "$scratch/nopreloader.out" \
     && [ "$bare_status" = 1 ] && [ "$preloaded_status" = 0 ]'

# ---- The ledger under Wine's cmd, with the Windows stand-ins ------------------------------------
# ledger.py's own lines are shown; its closing "N passed, M failed, K skipped" adds to ours.
# tally OUT STATUS: adds the counts of a ledger run whose lines are in OUT.
tally() {
    local p f s
    read -r p f s < <(tail -n 1 "$1" | sed -nE 's/^([0-9]+) passed, ([0-9]+) failed, ([0-9]+) skipped$/\1 \2 \3/p')
    if [ "$2" = 77 ]; then
        skipped=$((skipped + 1))
    elif [ -z "${p:-}" ]; then
        fail "the ledger ran to its end (status $2)"
    else
        passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
        [ "$2" = 0 ] || [ "$f" != 0 ] || fail "the ledger ended with status $2"
    fi
}
ledger_words=(--runner "$runner")
for tool in "${tools[@]}"; do ledger_words+=(--tools "$tool"); done
if ! command -v wine >/dev/null || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    skip "the message ledger under Wine's cmd (wine or MinGW-w64 missing)"
    skip "one night of the example installation under Wine (wine or MinGW-w64 missing)"
elif ! preloader=$(python3 tests/wine_loader.py); then
    skip "the message ledger under Wine's cmd ($preloader)"
    skip "one night of the example installation under Wine ($preloader)"
else
    mkdir -p "$scratch/standins"
    for standin in norpax pkzip; do
        x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Werror -static \
            -o "$scratch/standins/${standin^^}.EXE" "examples/standin/$standin.cpp" || fail "the $standin stand-in builds"
    done
    # The ledger's cases in three parts at once, and its nights beside hostile neighbours
    # (tests/night/neighbours.py) in four more: a night waits mostly for Wine to start, and
    # each night ends its Wine server, so each part has a prefix of its own (a copy of the
    # stage's), its server started before its nights. The hostile scenarios (2 or 3 nights
    # each) take the kinds in turn, 100 in all.
    hostile_kinds=case,plant,swap,archive,disk
    if [ "$(id -u)" != 0 ] || ! unshare -m --propagation private true 2>/dev/null; then
        skip "nights beside a full disk (a tmpfs of their own needs root and unshare)"
        hostile_kinds=${hostile_kinds/,disk/}
    fi
    hostile_parts=4 matrix_parts=3
    hostile_count=$(echo "${hostile_kinds//,/ }" | wc -w)
    hostile_rounds=$(((100 + hostile_count - 1) / hostile_count))
    export WINEPREFIX=$root/build/night-wine WINEDEBUG=-all
    [ -d "$WINEPREFIX" ] || wineboot -i </dev/null >/dev/null 2>&1
    wine_prefixes=("$WINEPREFIX")
    for part in $(seq 2 $((matrix_parts + hostile_parts))); do
        cp -a "$WINEPREFIX" "$scratch/wine$part" && wine_prefixes+=("$scratch/wine$part")
    done
    echo "  ---- the message ledger under Wine's cmd"
    ledger_started=$SECONDS
    for part in $(seq ${#wine_prefixes[@]}); do
        if ((part <= matrix_parts)); then
            words=(--part "$part/$matrix_parts")
        else
            words=(--hostile "$hostile_kinds" --rounds "$hostile_rounds" --part "$((part - matrix_parts))/$hostile_parts")
        fi
        (
            export WINEPREFIX=${wine_prefixes[part - 1]}
            (wineserver -p 30 </dev/null >/dev/null 2>&1 &)
            wine cmd /c exit </dev/null >/dev/null 2>&1
            python3 tests/night/ledger.py "${ledger_words[@]}" --standins "$scratch/standins" "${words[@]}" \
                >"$scratch/ledger$part.out" 2>&1
            echo $? >"$scratch/ledger$part.status"
        ) &
    done
    wait
    for part in $(seq ${#wine_prefixes[@]}); do
        cat "$scratch/ledger$part.out"
        tally "$scratch/ledger$part.out" "$(cat "$scratch/ledger$part.status")"
    done
    # The figures of the parts together.
    cat "$scratch"/ledger[0-9].out | sed -nE 's/^ledger: ([0-9]+) nights, ([0-9]+) stops, ([0-9]+) messages accounted, lost ([0-9]+), imported twice ([0-9]+)$/\1 \2 \3 \4 \5/p' \
        | awk '{n += $1; s += $2; m += $3; l += $4; t += $5}
               END {printf "  the ledger under Wine'"'"'s cmd: %d nights, %d stops, %d messages accounted, lost %d, imported twice %d\n", n, s, m, l, t}'
    # And those of the nights beside each kind of neighbour.
    hostile=$(cat "$scratch"/ledger[0-9].out | sed -nE 's/^ledger: hostile ([a-z]+): ([0-9]+) scenarios, ([0-9]+) nights, ([0-9]+) stops, ([0-9]+) messages, lost ([0-9]+), imported twice ([0-9]+), nights ending 0 that kept back ([0-9]+), that lost ([0-9]+).*$/\1 \2 \3 \4 \5 \6 \7 \8 \9/p')
    echo "$hostile" | awk 'NF {k[$1] = 1; for (i = 2; i <= 9; i++) f[$1, i] += $i}
        END {for (x in k) printf "  beside the neighbour %s: %d scenarios, %d nights, %d stops, %d messages, lost %d, imported twice %d, nights ending 0 that kept back %d, that lost %d\n", x, f[x, 2], f[x, 3], f[x, 4], f[x, 5], f[x, 6], f[x, 7], f[x, 8], f[x, 9]}' | sort
    hostile_nights=$(echo "$hostile" | awk 'NF {n += $3} END {print n + 0}')
    echo "  the ledger took $((SECONDS - ledger_started)) s"
    check "at least 200 nights beside hostile neighbours ($hostile_nights)" '[ "$hostile_nights" -ge 200 ]'

    echo "  ---- one night of the example, against the README"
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
# the night's lines begin with the date and time.
def unstamp(lines):
    stamps = {m.group(1) for l in lines for m in [re.search(r"MAIL\\SALES\\(\d{6,8})\.ZIP", l)] if m}
    text = "\n".join(lines)
    for s in stamps:
        text = re.sub(rf"\b{s}\b", "DDMMYYYY", text)
    text = re.sub(r"(?m)^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d ", "YYYY-MM-DDTHH:MM:SS+00:00 ", text)
    text = re.sub(r"(?m)since \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d", "since YYYY-MM-DDTHH:MM:SS+00:00", text)
    return text.splitlines()
got, want = unstamp(transcript), unstamp(block)
if got != want:
    import difflib
    print("\n".join("    " + l for l in difflib.unified_diff(want, got, "README.md", "one-night.sh", lineterm="")))
    sys.exit(1)
EOF
    if [ $? = 0 ]; then pass "README's \"One night\" is what the night prints today"; else fail "README's \"One night\" is what the night prints today"; fi
fi

# ---- The main paths under DOSBox, with the DOS stand-ins ---------------------------------------
if ! command -v dosbox >/dev/null || ! command -v nasm >/dev/null; then
    skip "the ledger's main paths under DOSBox (dosbox or nasm missing)"
else
    mkdir -p "$scratch/dos"
    nasm -f bin -DNORPAX -o "$scratch/dos/NORPAX.COM" tests/night/dos_standin.asm &&
        nasm -f bin -o "$scratch/dos/PKZIP.COM" tests/night/dos_standin.asm || fail "the DOS stand-ins assemble"
    echo "  ---- the ledger's main paths under DOSBox"
    python3 tests/night/ledger.py "${ledger_words[@]}" --standins "$scratch/dos" --dosbox "$root/tests/night/dosbox-batch" \
        >"$scratch/dos.out" 2>&1
    dos_status=$?
    cat "$scratch/dos.out"
    tally "$scratch/dos.out" "$dos_status"
fi
finish
