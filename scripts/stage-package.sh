#!/usr/bin/env bash
# Builds the packages with their presets and checks them: the Debian package against lintian,
# installed into a scratch root (dpkg-deb -x) with each installed program run once and each
# installed manual page checked by mandoc; the .tar.gz by its file list; and, where the MinGW
# cross compiler is at hand, the Windows .zip. A check whose tool is missing is skipped,
# never passed. Usage: stage-package.sh REPO-ROOT
set -uo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root" || exit 1
passed=0 failed=0 skipped=0
pass() { echo "  pass  $1"; passed=$((passed + 1)); }
fail() { echo "  FAIL  $1"; failed=$((failed + 1)); }
skip() { echo "  skip  $1"; skipped=$((skipped + 1)); }
have() { command -v "$1" >/dev/null 2>&1; }
finish() {
    if ((skipped)); then
        echo "$passed passed, $failed failed, $skipped skipped"
    else
        echo "$passed passed, $failed failed"
    fi
    ((failed == 0))
    exit
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# ---- Debian package and .tar.gz ----------------------------------------------------------
log=$scratch/package.log
rm -f build/pkg/*.deb build/pkg/*.tar.gz
if cmake --workflow --preset package >"$log" 2>&1; then
    pass "cmake --workflow --preset package"
else
    tail -n 30 "$log"
    fail "cmake --workflow --preset package"
    finish
fi
deb=$(ls build/pkg/*.deb 2>/dev/null | head -n 1)
tgz=$(ls build/pkg/*.tar.gz 2>/dev/null | head -n 1)

# The .tar.gz: the three programs, their manual pages and the package documents.
if [ -n "$tgz" ]; then
    listing=$(tar -tzf "$tgz" | sed 's|^[^/]*/||' | sort | tr '\n' ' ')
    want="bin/purgox bin/tavex bin/vemtrax share/doc/mailtidy/changelog.gz share/doc/mailtidy/copyright share/man/man1/purgox.1.gz share/man/man1/tavex.1.gz share/man/man1/vemtrax.1.gz"
    missing=""
    for f in $want; do [[ " $listing " == *" $f "* ]] || missing+=" $f"; done
    [ -z "$missing" ] && pass ".tar.gz holds the programs, pages and documents" \
        || fail ".tar.gz lacks:$missing"
else
    fail ".tar.gz was made"
fi

if ! have dpkg-deb; then
    skip "Debian package checks (dpkg-deb not installed)"
    finish
fi
if [ -z "$deb" ]; then
    fail ".deb was made"
    finish
fi

# Control fields: a summary that does not begin with the package name, a maintainer, and
# dependencies computed from the programs.
fields=$(dpkg-deb -f "$deb" Package Maintainer Depends Description)
summary=$(dpkg-deb -f "$deb" Description | head -n 1)
depends=$(dpkg-deb -f "$deb" Depends)
if [ -n "$summary" ] && [[ "$summary" != mailtidy* ]] && [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] \
    && [[ "$depends" == *libc6* ]] && [ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 1 ]; then
    pass "control fields: summary, extended description, maintainer, Depends ($depends)"
else
    echo "$fields"
    fail "control fields"
fi

if have lintian; then
    if tags=$(lintian --fail-on error,warning "$deb" 2>&1); then
        pass "lintian: no errors or warnings"
    else
        echo "$tags"
        fail "lintian"
    fi
else
    skip "lintian (not installed)"
fi

# Install into a scratch root and run each program once in an empty directory.
inst=$scratch/root
mkdir -p "$inst"
if dpkg-deb -x "$deb" "$inst"; then
    pass "dpkg-deb -x into a scratch root"
else
    fail "dpkg-deb -x"
    finish
fi
bin=$inst/usr/bin

# run NAME DIR EXPECTED-STATUS EXPECTED-STDOUT EXPECTED-STDERR PROGRAM [WORD...]
# The expected streams are printf formats (CR LF written as \r\n).
run() {
    local name=$1 dir=$2 want_status=$3 want_out=$4 want_err=$5
    shift 5
    local status
    (cd "$dir" && "$@" >"$scratch/out" 2>"$scratch/err" </dev/null)
    status=$?
    printf "$want_out" >"$scratch/want_out"
    printf "$want_err" >"$scratch/want_err"
    if [ "$status" = "$want_status" ] && cmp -s "$scratch/out" "$scratch/want_out" \
        && cmp -s "$scratch/err" "$scratch/want_err"; then
        pass "$name"
    else
        echo "    status $status (want $want_status)"
        echo "    stdout: $(od -An -c "$scratch/out" | tr -s ' ' | head -c 300)"
        echo "    stderr: $(od -An -c "$scratch/err" | tr -s ' ' | head -c 300)"
        fail "$name"
    fi
}

work=$scratch/tavex && mkdir -p "$work" && : >"$work/TAVEX.NX2"
run "installed tavex, empty TAVEX.NX2: console line, status 0" "$work" 0 "" \
    'TAVEX checking for imported msg files!\r\n\r\n' "$bin/tavex" SYSOP
[ ! -e "$work/nximport.bat" ] && pass "installed tavex left no batch" || fail "installed tavex left a batch"

work=$scratch/vemtrax && mkdir -p "$work"
run "installed vemtrax, no word: banner, status 1" "$work" 1 "" '\r\nvemtrax 1.1\r\n' "$bin/vemtrax"

work=$scratch/purgox && mkdir -p "$work"
run "installed purgox, no words: one line, status 0" "$work" 0 'Deleting *.msg files in \r\n' "" "$bin/purgox"

# The fatal stops that the manual pages show in their examples, as the programs write them
# today. The location names the failing call in the program and moves with the code, so it
# is not compared.
work=$scratch/fatal && mkdir -p "$work"
for page in tavex vemtrax; do
    shown=$(zcat "$inst/usr/share/man/man1/$page.1.gz" | grep -o 'Runtime error 002 at [0-9A-F:]*\.' | head -n 1)
    word=SYSOP && [ "$page" = vemtrax ] && word=u
    (cd "$work" && "$bin/$page" "$word" 2>/dev/null | tr -d '\r') >"$scratch/fatal.out"
    mask='s/ at [0-9A-F]\{4\}:[0-9A-F]\{4\}\./ at XXXX:XXXX./'
    [ -n "$shown" ] && [ "$(sed "$mask" "$scratch/fatal.out")" = "$(echo "$shown" | sed "$mask")" ] \
        && pass "$page(1) example: $shown" || fail "$page(1) example shows '$shown', $page writes '$(cat "$scratch/fatal.out")'"
done

# The installed manual pages: compressed with gzip -9n (no name, no time stamp), clean under
# mandoc's lint.
for page in tavex vemtrax purgox; do
    file=$inst/usr/share/man/man1/$page.1.gz
    if [ ! -f "$file" ]; then
        fail "$page.1.gz installed"
        continue
    fi
    header=$(od -An -tx1 -N8 "$file" | tr -d ' \n')
    [ "${header:6:10}" = "0000000000" ] && pass "$page.1.gz: gzip header without name and time" \
        || fail "$page.1.gz: gzip header $header"
    if have mandoc; then
        lint=$(mandoc -T lint -W warning "$file" 2>&1)
        [ -z "$lint" ] && pass "mandoc -T lint -W warning $page.1" || { echo "$lint"; fail "mandoc lint $page.1"; }
    else
        skip "mandoc lint $page.1 (mandoc not installed)"
    fi
done
# The changelog and the manual pages name the version of the package.
version=$(dpkg-deb -f "$deb" Version)
stale=""
zcat "$inst/usr/share/doc/mailtidy/changelog.gz" 2>/dev/null | head -n 1 | grep -qF "($version)" || stale+=" changelog"
for page in tavex vemtrax purgox; do
    zcat "$inst/usr/share/man/man1/$page.1.gz" 2>/dev/null | grep -qx "\.Os mailtidy $version" || stale+=" $page.1"
done
[ -z "$stale" ] && pass "changelog and manual pages name version $version" || fail "version $version not named by:$stale"
for doc in copyright changelog.gz; do
    [ -f "$inst/usr/share/doc/mailtidy/$doc" ] && pass "share/doc/mailtidy/$doc installed" \
        || fail "share/doc/mailtidy/$doc installed"
done

# ---- Windows .zip ---------------------------------------------------------------------------
if ! have x86_64-w64-mingw32-g++-posix || ! grep -q '"package-mingw"' CMakePresets.json; then
    skip "Windows .zip (MinGW-w64 cross compiler or its preset missing)"
    finish
fi
rm -f build/pkg-mingw/*.zip
if cmake --workflow --preset package-mingw >"$log" 2>&1; then
    pass "cmake --workflow --preset package-mingw"
else
    tail -n 30 "$log"
    fail "cmake --workflow --preset package-mingw"
    finish
fi
zip=$(ls build/pkg-mingw/*.zip 2>/dev/null | head -n 1)
if [ -n "$zip" ] && python3 - "$zip" <<'EOF'; then
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = {n.split("/", 1)[1]: n for n in z.namelist() if "/" in n}
ok = True
for tool in ("tavex", "vemtrax", "purgox"):
    exe = names.get(f"bin/{tool}.exe")
    if exe is None or z.read(exe)[:2] != b"MZ":
        print(f"    bin/{tool}.exe missing or not a Windows program"); ok = False
    txt = names.get(f"bin/{tool}.txt")
    if txt is None or b"\r\n" not in z.read(txt) or b"\x08" in z.read(txt):
        print(f"    bin/{tool}.txt missing or not plain CR LF text"); ok = False
sys.exit(0 if ok else 1)
EOF
    pass ".zip holds the three Windows programs and their help texts"
else
    fail ".zip contents"
fi
finish
