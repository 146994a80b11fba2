#!/usr/bin/env bash
# Runs one night of the example installation and holds it against the README: the transcript
# of scripts/one-night.sh must be the one under "## One night" (the date stamp aside, which is
# the date of the run), and NIGHTLY.BAT, run by Wine's cmd with the Windows programs, must do
# what nightly.sh did. Needs wine and the MinGW-w64 compiler; skipped without them.
# Usage: stage-night.sh REPO-ROOT
set -uo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root" || exit 1
passed=0 failed=0
pass() { echo "  pass  $1"; passed=$((passed + 1)); }
fail() { echo "  FAIL  $1"; failed=$((failed + 1)); }
if ! command -v wine >/dev/null || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    echo "  skip  one night of the example installation (wine or MinGW-w64 missing)"
    echo "0 passed, 0 failed, 1 skipped"
    exit 0
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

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
# The night's date stamp is the date of the run: the archive that pkzip writes names it.
def unstamp(lines):
    stamps = {m.group(1) for l in lines for m in [re.search(r"MAIL\\SALES\\(\d{6,8})\.ZIP", l)] if m}
    text = "\n".join(lines)
    for s in stamps:
        text = re.sub(rf"\b{s}\b", "DDMMYYYY", text)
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
    echo "$passed passed, $failed failed"
    exit 1
fi
bat=$scratch/bat
cp -r examples/night "$bat"
cp build/night/NORPAX.EXE build/night/PKZIP.EXE build/night/NORPAX.TXT "$bat"/
for tool in tavex vemtrax purgox; do cp "build/pkg-mingw/$tool/$tool.exe" "$bat"/; done
export LC_ALL=C TZ=UTC WINEDEBUG=-all WINEPREFIX=$root/build/night-wine
(
    cd "$bat" || exit 1
    touch -d '2026-12-21 09:00:00' TAVEX.NX2 nightly.sh NIGHTLY.BAT
    wine vemtrax.exe u </dev/null >/dev/null 2>&1
    touch -d '2026-12-21 17:30:00' TAVEX.NX2
    timeout 120 wine cmd /c NIGHTLY.BAT </dev/null 2>&1 | tr -d '\r' >"$scratch/bat.out"
)
# What nightly.sh wrote at night, without its own "== " lines.
sed -n '/^\$ \.\/nightly\.sh$/,/^# the next morning$/p' "$scratch/transcript" | sed '1d;$d' \
    | grep -v '^== ' >"$scratch/sh.out"
if cmp -s "$scratch/sh.out" "$scratch/bat.out"; then
    pass "NIGHTLY.BAT writes what nightly.sh wrote"
else
    diff "$scratch/sh.out" "$scratch/bat.out" | sed 's/^/    /'
    fail "NIGHTLY.BAT writes what nightly.sh wrote"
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
echo "$passed passed, $failed failed"
((failed == 0))
