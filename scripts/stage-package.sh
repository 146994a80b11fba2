#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the packages with their presets and checks them: the Debian package against lintian
# (-I --pedantic: nothing above info that no override explains), installed into a scratch
# root (dpkg-deb -x) with each installed program run once, its help and version asked, each
# installed manual page checked by mandoc, the night kit and its systemd units checked; the
# .tar.gz by its file list; where the MinGW cross compiler is at hand, the Windows .zip. Then
# the identity and the warnings of the builds, and whether the packages are reproducible:
# built again from two copies of the tree at different paths, they must be the same byte for
# byte. A check whose tool is missing is skipped, never passed. Usage: stage-package.sh REPO-ROOT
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
# The package file times come from the last commit unless SOURCE_DATE_EPOCH says otherwise;
# the first build below leaves it unset, to check that default.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null)}
unset SOURCE_DATE_EPOCH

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

# The .tar.gz: the programs, the manual pages, the package documents and the night kit.
kit="examples/night/NIGHTLY.BAT examples/night/TAVEX.NX2 examples/night/nightly.sh examples/night/vemtrax.nx2 examples/night/MAIL/SALES/2.msg"
if [ -n "$tgz" ]; then
    listing=$(tar -tzf "$tgz" | sed 's|^[^/]*/||' | sort | tr '\n' ' ')
    want="bin/purgox bin/tavex bin/vemtrax share/doc/mailtidy/changelog.gz share/doc/mailtidy/copyright share/doc/mailtidy/README.md.gz share/doc/mailtidy/NEWS.gz share/man/man1/purgox.1.gz share/man/man1/tavex.1.gz share/man/man1/vemtrax.1.gz share/man/man7/mailtidy.7.gz"
    for f in $kit; do want+=" share/doc/mailtidy/$f"; done
    missing=""
    for f in $want; do [[ " $listing " == *" $f "* ]] || missing+=" $f"; done
    [ -z "$missing" ] && pass ".tar.gz holds the programs, pages, documents and the night kit" \
        || fail ".tar.gz lacks:$missing"
    # Every file of the package carries the time of the last commit.
    times=$(TZ=UTC tar -tvzf "$tgz" --full-time | awk '{print $4 " " $5}' | sort -u)
    want_time=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
    [ "$times" = "$want_time" ] \
        && pass ".tar.gz: every file dated $want_time UTC, the last commit" || fail ".tar.gz file times: $times"
else
    fail ".tar.gz was made"
fi

deb_checks() {
if ! have dpkg-deb; then
    skip "Debian package checks (dpkg-deb not installed)"
    return
fi
if [ -z "$deb" ]; then
    fail ".deb was made"
    return
fi

# Control fields: a summary that does not begin with the package name, the maintainers under
# example.org, and dependencies computed from the programs.
fields=$(dpkg-deb -f "$deb" Package Maintainer Depends Description)
summary=$(dpkg-deb -f "$deb" Description | head -n 1)
depends=$(dpkg-deb -f "$deb" Depends)
maintainer=$(dpkg-deb -f "$deb" Maintainer)
if [ -n "$summary" ] && [[ "$summary" != mailtidy* ]] && [[ "$maintainer" =~ ^"mailtidy maintainers <"[^@]+@([a-z0-9-]+\.)*example\.org\>$ ]] \
    && [[ "$depends" == *libc6* ]] && [ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 1 ]; then
    pass "control fields: summary, extended description, Maintainer $maintainer, Depends ($depends)"
else
    echo "$fields"
    fail "control fields"
fi
TZ=UTC dpkg-deb -c "$deb" | awk '{print $4 " " $5}' | sort -u >"$scratch/deb.times"
[ "$(cat "$scratch/deb.times")" = "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')" ] \
    && pass ".deb: every file dated by the last commit" || fail ".deb file times: $(tr '\n' ' ' <"$scratch/deb.times")"

# lintian, pedantic and with the info tags: every tag above info fails, and so does one that
# only an override without a comment hides.
if have lintian; then
    lintian -I --pedantic --show-overrides "$deb" >"$scratch/lintian" 2>&1
    grep -v '^running with root privileges' "$scratch/lintian" | sed 's/^/    /'
    if grep -q '^[EWP]: ' "$scratch/lintian"; then
        fail "lintian -I --pedantic: tags above info"
    elif awk '/^N: /{ why=1; next } /^O: /{ if (!why) bad=1; next } { why=0 } END { exit !bad }' "$scratch/lintian"; then
        fail "lintian: an override without its comment"
    else
        pass "lintian -I --pedantic: nothing above info, each override with its reason"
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
    return
fi
bin=$inst/usr/bin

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

# Help and version: the version of the package, the manual page that the usage names.
version=$(dpkg-deb -f "$deb" Version)
work=$scratch/about && mkdir -p "$work"
for tool in tavex vemtrax purgox; do
    run "installed $tool --version: $tool (mailtidy) $version" "$work" 0 "$tool (mailtidy) $version\r\n" "" "$bin/$tool" --version
    (cd "$work" && "$bin/$tool" --help >"$scratch/help" 2>&1 </dev/null)
    if [ "$?" = 0 ] && tail -n 1 "$scratch/help" | grep -q "man 1 $tool; .* man 7 mailtidy" \
        && [ -f "$inst/usr/share/man/man1/$tool.1.gz" ] && [ -z "$(ls -A "$work")" ]; then
        pass "installed $tool --help names its installed manual page and mailtidy(7)"
    else
        cat "$scratch/help"
        fail "installed $tool --help"
    fi
done

# No path of the build machine in any file of the package; no .comment section in the programs.
if grep -rlaF "$root" "$inst" >"$scratch/paths"; then
    fail "the build path $root is in: $(tr '\n' ' ' <"$scratch/paths")"
else
    pass "no file of the package names the build path"
fi
comments=""
for tool in tavex vemtrax purgox; do
    objdump -h "$bin/$tool" | grep -q ' \.comment ' && comments+=" $tool"
done
[ -z "$comments" ] && pass "the programs have no .comment section" || fail ".comment section in:$comments"

# The fatal stops that the manual pages show in their examples, as the programs write them
# today, location included: it names the failing call and moves with the code, and the page
# must follow it.
work=$scratch/fatal && mkdir -p "$work"
for page in tavex vemtrax; do
    shown=$(zcat "$inst/usr/share/man/man1/$page.1.gz" | grep -o 'Runtime error 002 at [0-9A-F:]*\.' | head -n 1)
    word=SYSOP && [ "$page" = vemtrax ] && word=u
    (cd "$work" && "$bin/$page" "$word" 2>/dev/null | tr -d '\r') >"$scratch/fatal.out"
    [ -n "$shown" ] && [ "$(cat "$scratch/fatal.out")" = "$shown" ] \
        && pass "$page(1) example: $shown" || fail "$page(1) example shows '$shown', $page writes '$(cat "$scratch/fatal.out")'"
done

# The installed manual pages: compressed with gzip -9n (no name, no time stamp), clean under
# mandoc's lint.
pages="man1/tavex.1 man1/vemtrax.1 man1/purgox.1 man7/mailtidy.7 man8/mailnight.8 man8/mailnight@.service.8"
for page in $pages; do
    file=$inst/usr/share/man/$page.gz
    name=${page#*/}
    if [ ! -f "$file" ]; then
        fail "$name.gz installed"
        continue
    fi
    header=$(od -An -tx1 -N8 "$file" | tr -d ' \n')
    [ "${header:6:10}" = "0000000000" ] && pass "$name.gz: gzip header without name and time" \
        || fail "$name.gz: gzip header $header"
    if have mandoc; then
        lint=$(mandoc -T lint -W warning "$file" 2>&1)
        [ -z "$lint" ] && pass "mandoc -T lint -W warning $name" || { echo "$lint"; fail "mandoc lint $name"; }
    else
        skip "mandoc lint $name (mandoc not installed)"
    fi
done
# Every installed page as Debian's man shows it, through groff at 80 columns: no warning, and
# no text squeezed to the right, as a table whose columns groff cannot fit leaves it (a line
# that starts past column 30).
if have groff; then
    for page in $pages; do
        name=${page#*/}
        zcat "$inst/usr/share/man/$page.gz" >"$scratch/page.roff"
        warnings=$(groff -mandoc -Tutf8 -ww -rLL=80n -rLT=80n "$scratch/page.roff" 2>&1 >"$scratch/page.txt")
        squeezed=$(col -bx <"$scratch/page.txt" | awk 'match($0, /^ */) && RLENGTH >= 30 && NF' | head -n 3)
        if [ -z "$warnings" ] && [ -z "$squeezed" ]; then
            pass "groff at 80 columns renders $name without a warning or a squeezed line"
        else
            printf '%s\n' "$warnings" "$squeezed" | sed 's/^/    /'
            fail "groff at 80 columns: $name"
        fi
    done
else
    skip "groff rendering of the manual pages (groff not installed)"
fi
# The changelog and the manual pages name the version of the package.
stale=""
zcat "$inst/usr/share/doc/mailtidy/changelog.gz" 2>/dev/null | head -n 1 | grep -qF "($version)" || stale+=" changelog"
for page in $pages; do
    zcat "$inst/usr/share/man/$page.gz" 2>/dev/null | grep -qx "\.Os mailtidy $version" || stale+=" $page"
done
[ -z "$stale" ] && pass "changelog and manual pages name version $version" || fail "version $version not named by:$stale"
docs="copyright changelog.gz README.md.gz NEWS.gz"
for f in $kit; do docs+=" $f"; done
missing=""
for doc in $docs; do [ -f "$inst/usr/share/doc/mailtidy/$doc" ] || missing+=" $doc"; done
[ -z "$missing" ] && pass "share/doc/mailtidy: copyright, changelog, README and NEWS compressed, and the night kit" \
    || fail "share/doc/mailtidy lacks:$missing"

# The installed night kit, copied to an installation as mailtidy(7) shows, previews a night
# with the installed programs (the batch shown, not run); without NORPAX and pkzip its checks
# end it with 4, as they would end the night.
night=$scratch/night
cp -r "$inst/usr/share/doc/mailtidy/examples/night" "$night"
PATH=$bin:$PATH "$night/nightly.sh" --dry-run >"$scratch/night.out" 2>&1 </dev/null
status=$?
if [ "$status" = 4 ] && grep -q ' batch| NORPAX IMPORT SALESDEPT$' "$scratch/night.out" \
    && grep -q ' checks: NORPAX is not in NIGHT_PATH' "$scratch/night.out" \
    && tail -n 1 "$scratch/night.out" | grep -q 'night ends with status 4: NORPAX is not in NIGHT_PATH'; then
    pass "the installed night kit previews a night: the batch shown, NORPAX missing, status 4"
else
    sed 's/^/    /' "$scratch/night.out"
    fail "the installed night kit previews a night (status $status)"
fi
# The nights as a service: the units where Debian puts a package's units, the account's
# sysusers.d file, the report of a failed night, the logrotate file as a conffile and the
# maintainer scripts that create the account and purge the nights' state.
want="usr/lib/systemd/system/mailnight@.service usr/lib/systemd/system/mailnight@.timer usr/lib/systemd/system/mailnight-failure@.service usr/lib/sysusers.d/mailtidy.conf usr/lib/tmpfiles.d/mailtidy.conf usr/libexec/mailtidy/mailnight-failure etc/logrotate.d/mailtidy"
missing=""
for f in $want; do [ -f "$inst/$f" ] || missing+=" $f"; done
[ -z "$missing" ] && [ -x "$inst/usr/libexec/mailtidy/mailnight-failure" ] \
    && [ "$(dpkg-deb -I "$deb" conffiles)" = /etc/logrotate.d/mailtidy ] \
    && dpkg-deb -I "$deb" postinst | grep -q '^ *systemd-sysusers mailtidy.conf$' \
    && dpkg-deb -I "$deb" postrm | grep -q 'rm -rf /var/lib/mailnight /var/log/mailnight' \
    && dpkg-deb -I "$deb" prerm | grep -q "deb-systemd-invoke stop 'mailnight@\*.timer'" \
    && pass "units, sysusers.d, tmpfiles.d, failure report, logrotate conffile, postinst, prerm and postrm in the .deb" \
    || fail "the service files of the .deb; missing:$missing"
if grep -qx 'u mailnight - "[^"]*" /var/lib/mailnight /usr/sbin/nologin' "$inst/usr/lib/sysusers.d/mailtidy.conf"; then
    pass "sysusers.d: the account mailnight, home /var/lib/mailnight, no login"
else
    fail "sysusers.d/mailtidy.conf"
fi
# The units as installed, for the installation /srv/mail: systemd-analyze verify (with the
# package's manual pages for Documentation=) and the exposure score, at most 2.0.
if have systemd-analyze; then
    units=$scratch/units && mkdir -p "$units"
    cp "$inst/usr/lib/systemd/system/mailnight@.service" "$units/mailnight@srv-mail.service"
    cp "$inst/usr/lib/systemd/system/mailnight@.timer" "$units/mailnight@srv-mail.timer"
    cp "$inst/usr/lib/systemd/system/mailnight-failure@.service" "$units/mailnight-failure@srv-mail.service"
    # verify wants the programs that the units start where the units name them.
    out=$(cd "$units" && MANPATH=$inst/usr/share/man systemd-analyze verify ./mailnight@srv-mail.service \
        ./mailnight@srv-mail.timer ./mailnight-failure@srv-mail.service 2>&1 \
        | grep -v -e 'Command /usr/bin/mailnight is not executable' -e 'Command /usr/libexec/mailtidy/mailnight-failure is not executable' \
            -e 'is not executable: No such file or directory')
    [ -z "$out" ] && pass "systemd-analyze verify of mailnight@.service, mailnight@.timer, mailnight-failure@.service" \
        || { echo "$out" | sed 's/^/    /'; fail "systemd-analyze verify of the units"; }
    score=$(cd "$units" && systemd-analyze security --offline=true --no-pager ./mailnight@srv-mail.service 2>/dev/null \
        | sed -n 's/.*Overall exposure level for mailnight@srv-mail.service: \([0-9.]*\).*/\1/p')
    if [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }'; then
        pass "systemd-analyze security --offline=true mailnight@.service: exposure $score (at most 2.0)"
    else
        fail "exposure of mailnight@.service: '${score}' (at most 2.0)"
    fi
else
    skip "systemd-analyze verify and security of the units (systemd not installed)"
fi
# The logrotate file, as logrotate reads it.
if have logrotate; then
    mkdir -p "$scratch/log/var/log/mailnight"
    sed -e "s|^/var/log/mailnight|$scratch/log/var/log/mailnight|" -e '/^[[:space:]]*su /d' \
        "$inst/etc/logrotate.d/mailtidy" >"$scratch/logrotate.conf"
    echo line >"$scratch/log/var/log/mailnight/srv-mail.log"
    if logrotate -f -s "$scratch/logrotate.state" "$scratch/logrotate.conf" >"$scratch/logrotate.out" 2>&1 \
        && [ -f "$scratch/log/var/log/mailnight/srv-mail.log.1" ] && [ ! -e "$scratch/log/var/log/mailnight/srv-mail.log" ]; then
        pass "logrotate rotates /var/log/mailnight/*.log and leaves the next night to create the log"
    else
        sed 's/^/    /' "$scratch/logrotate.out"
        fail "logrotate of /var/log/mailnight/*.log"
    fi
else
    skip "logrotate of the nights' logs (logrotate not installed)"
fi
}
deb_checks

# ---- Identity and warnings of the builds -------------------------------------------------
# The maintainer: "mailtidy maintainers" under example.org, unless MAILTIDY_MAINTAINER names one.
# A plain configure (no preset) serves this check and the one of the warnings below.
plain=$scratch/plain
MAILTIDY_MAINTAINER="Ops Team <ops@mail.example.net>" cmake -S . -B "$plain" >"$log" 2>&1
if grep -q 'CPACK_PACKAGE_CONTACT "Ops Team <ops@mail.example.net>"' "$plain/CPackConfig.cmake" \
    && grep -q '^ -- Ops Team <ops@mail.example.net>  ' "$plain/doc/changelog"; then
    pass "MAILTIDY_MAINTAINER names the maintainer of the packages and the changelog"
else
    fail "MAILTIDY_MAINTAINER"
fi
# The licence: MIT in LICENSE, the Debian copyright in DEP-5 form with it, and an SPDX line in
# the first lines of each source file.
nospdx=$(git ls-files '*.cpp' '*.h' '*.c' '*.py' '*.sh' '*.cmake' '*CMakeLists.txt' '*.1' '*.7' '*.BAT' '*.asm' \
    '*.service' '*.timer' .ci/run | while read -r f; do
        [ -e "$f" ] && ! head -n 3 "$f" | grep -q 'SPDX-License-Identifier: MIT' && echo "$f"; done)
if head -n 1 LICENSE | grep -qx 'MIT License' && grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' packaging/debian/copyright \
    && grep -qx 'License: Expat' packaging/debian/copyright && [ -z "$nospdx" ]; then
    pass "MIT licence: LICENSE, DEP-5 copyright, an SPDX line in every source file"
else
    fail "licence; no SPDX line in: $nospdx"
fi
# Nothing in the sources names the machine or the account.
host=$(uname -n)
if [ ${#host} -ge 6 ] && git grep -qIF "$host" -- . ':!build'; then
    fail "the sources name this machine ($host)"
else
    pass "no source file names this machine"
fi
# Warnings are errors only in the developer and CI presets.
werror() { grep -qE -- '-Werror( |$)' "$1"/tavex/CMakeFiles/tavex.dir/flags.make 2>/dev/null; }
cmake --preset ci -B "$scratch/ci" >"$log" 2>&1
if ! werror "$plain" && ! werror build/pkg && werror "$scratch/ci"; then
    pass "-Werror in the ci preset, not in a plain build nor the package build"
else
    fail "-Werror: plain $(werror "$plain" && echo on || echo off), package $(werror build/pkg && echo on || echo off), ci $(werror "$scratch/ci" && echo on || echo off)"
fi

# ---- Windows .zip ---------------------------------------------------------------------------
zip_checks() {
if ! have x86_64-w64-mingw32-g++-posix || ! grep -q '"package-mingw"' CMakePresets.json; then
    skip "Windows .zip (MinGW-w64 cross compiler or its preset missing)"
    return 1
fi
rm -f build/pkg-mingw/*.zip
if cmake --workflow --preset package-mingw >"$log" 2>&1; then
    pass "cmake --workflow --preset package-mingw"
else
    grep -m 5 -E 'error|Error' "$log" | sed 's/^/    /'
    fail "cmake --workflow --preset package-mingw"
    return 1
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
for page in ("tavex", "vemtrax", "purgox", "mailtidy"):
    txt = names.get(f"bin/{page}.txt")
    if txt is None or b"\r\n" not in z.read(txt) or b"\x08" in z.read(txt):
        print(f"    bin/{page}.txt missing or not plain CR LF text"); ok = False
def read(name):
    return z.read(names[name]) if name in names else b""
for page in ("tavex", "vemtrax"):
    text = read(f"bin/{page}.txt")
    if b"C:\\MAIL>" not in text or b"$ " + page.encode() in text:
        print(f"    bin/{page}.txt does not show cmd examples"); ok = False
for doc in ("NIGHTLY.BAT", "README.txt", "LICENSE.txt"):
    data = read(doc)
    if not data or data.count(b"\n") != data.count(b"\r\n"):
        print(f"    {doc} missing or not CR LF text"); ok = False
if b"schtasks /Create" not in read("README.txt"):
    print("    README.txt shows no schtasks line"); ok = False
if b"MIT License" not in read("LICENSE.txt"):
    print("    LICENSE.txt is not the licence"); ok = False
# The Task Scheduler's definition, read by an XML parser: a named account that runs whether
# logged on or not, a daily start, a start time limit, one night running at a time, and the
# runner started for the installation, whose mailnight.ini gives NIGHT_LOG.
import re, time
import xml.etree.ElementTree as ET
task = read("mailnight-task.xml")
ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
try:
    root = ET.fromstring(task)
except ET.ParseError as e:
    print(f"    mailnight-task.xml is not well-formed XML: {e}"); root = None
if root is not None:
    def text(path):
        node = root.find(path, ns)
        return (node.text or "").strip() if node is not None else None
    wants = {
        "t:Principals/t:Principal/t:UserId": lambda v: v and "\\" in v,
        "t:Principals/t:Principal/t:LogonType": lambda v: v == "Password",
        "t:Principals/t:Principal/t:RunLevel": lambda v: v == "LeastPrivilege",
        "t:Triggers/t:CalendarTrigger/t:ScheduleByDay/t:DaysInterval": lambda v: v == "1",
        # A start boundary in the past (local time, no zone), so that the first night is the next.
        "t:Triggers/t:CalendarTrigger/t:StartBoundary": lambda v: bool(v) and re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", v) is not None and v < time.strftime("%Y-%m-%dT%H:%M:%S"),
        "t:Settings/t:ExecutionTimeLimit": lambda v: v and v.startswith("PT") and v != "PT0S",
        "t:Settings/t:MultipleInstancesPolicy": lambda v: v == "IgnoreNew",
        "t:Settings/t:StartWhenAvailable": lambda v: v == "true",
        "t:Actions/t:Exec/t:Command": lambda v: v and v.strip('"').lower().endswith("\\mailnight.exe"),
        "t:Actions/t:Exec/t:Arguments": lambda v: bool(v),
    }
    for path, good in wants.items():
        if not good(text(path)):
            print(f"    mailnight-task.xml: {path} is {text(path)!r}"); ok = False
    # CalendarTrigger's children in the schema's sequence: the base trigger's (Enabled,
    # StartBoundary, EndBoundary, Repetition, ExecutionTimeLimit), then RandomDelay and the schedule.
    order = ["Enabled", "StartBoundary", "EndBoundary", "Repetition", "ExecutionTimeLimit", "RandomDelay",
             "ScheduleByDay", "ScheduleByWeek", "ScheduleByMonth", "ScheduleByMonthDayOfWeek"]
    trigger = root.find("t:Triggers/t:CalendarTrigger", ns)
    children = [c.tag.split("}")[-1] for c in trigger] if trigger is not None else []
    if not children or any(c not in order for c in children) or [order.index(c) for c in children] != sorted(order.index(c) for c in children):
        print(f"    mailnight-task.xml: CalendarTrigger's children out of the schema's order: {children}"); ok = False
    if root.tag != "{%s}Task" % ns["t"] or b"\r\n" not in task or task.count(b"\n") != task.count(b"\r\n"):
        print("    mailnight-task.xml: not a Task in CR LF text"); ok = False
    readme = read("README.txt")
    for word in (b"schtasks /Create /XML mailnight-task.xml", b"NIGHT_LOG=", b"NIGHT_PATH=", b"type C:\\MAIL\\mailnight.log"):
        if word not in readme:
            print(f"    README.txt does not show {word.decode()}"); ok = False
sys.exit(0 if ok else 1)
EOF
    pass ".zip: the programs, their help texts with cmd examples, NIGHTLY.BAT, README.txt, LICENSE.txt, the task definition"
else
    fail ".zip contents"
fi
}
zip_checks
windows=$?

# ---- Reproducible: two copies of the tree at different paths, the same packages ----------------
# Each copy builds the .deb, the .tar.gz and (with MinGW-w64) the .zip from scratch.
# The tree's files as they are now, committed or not, without its history; their times are
# those of the copy.
copy() {
    mkdir -p "$1"
    git ls-files -z --cached --others --exclude-standard | grep -zv '^build/' \
        | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
        | tar --null -T - -cf - | tar -xmf - -C "$1"
}
a=$scratch/a/mailtidy b=$scratch/copy-b/src/mailtidy-other
copy "$a" && copy "$b"
ok=1
# The two builds also run in different time zones.
declare -A zone=([$a]=UTC [$b]=Asia/Tokyo)
for dir in "$a" "$b"; do
    export TZ=${zone[$dir]}
    if ! (cd "$dir" && SOURCE_DATE_EPOCH=$epoch cmake --workflow --preset package >"$dir.log" 2>&1); then
        tail -n 20 "$dir.log"; ok=0
    fi
    if [ "$windows" = 0 ] && ! (cd "$dir" && SOURCE_DATE_EPOCH=$epoch cmake --workflow --preset package-mingw >>"$dir.log" 2>&1); then
        tail -n 20 "$dir.log"; ok=0
    fi
done
unset TZ
if ((ok)); then
    pass "the packages built from $a and from $b"
    made=$(cd "$a/build" && ls pkg/*.deb pkg/*.tar.gz)
    if [ "$windows" = 0 ]; then
        made+=" $(cd "$a/build" && ls pkg-mingw/*.zip)"
    else
        skip "reproducible .zip (no Windows build)"
    fi
    for f in $made; do
        if cmp "$a/build/$f" "$b/build/$f"; then
            pass "reproducible: ${f#*/} ($(wc -c <"$a/build/$f") bytes, sha256 $(sha256sum "$a/build/$f" | cut -c1-16)...) the same from both"
        else
            fail "reproducible: ${f#*/} differs between the two copies"
        fi
    done
else
    fail "the packages built from two copies of the tree"
fi
finish
