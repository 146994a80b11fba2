#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The nights' units under a real systemd. One container boots the machine's own tree
# (systemd-nspawn --volatile=yes, /usr behind an overlay so that dpkg can install into it, a copy
# of the package database), and every check runs in it: the built .deb installs (the account
# mailnight by sysusers.d), a timer is enabled for the installation /srv/mail with the
# stand-ins of NORPAX and pkzip under Wine, and then
#   - a night started by systemctl runs through under every setting of the unit as installed,
#     and no message is lost; a write probe from the NORPAX stand-in shows that it may write
#     only its installation, its state directory and the logs' folder (/run read-only);
#     nximport.bat is gone after it;
#   - a second night while one runs ends with 75 at priority notice, nothing at err, and the
#     unit does not count as failed; a second systemctl start joins the running night;
#   - systemctl stop of a running night is no failure and runs no report; a NIGHT_LOG
#     outside the logs' folder is refused with the sandbox named;
#   - a NORPAX that hangs: the start time limit (short, by a drop-in) stops the night, its end
#     line is in the journal at priority err, IMPORT.FLG stays, nothing is purged, the failure
#     unit reports the night and runs the alert command;
#   - the unit goes inactive as soon as the night ends, with no process left to kill;
#   - the failure unit reads the night's summary file without the journal's group, its alert
#     can run a set-user-id program that writes under /var/spool (as a mailer's sendmail);
#   - a lock that cannot be taken (the folder or mailnight.lck root's) fails with 2 and the
#     file, its owner and the account; root's night by hand in the account's installation
#     refuses with the command as the owner and leaves no file of root's;
#   - a refused mailnight.ini: its line at priority err and in the failure report;
#   - an instance name that names no installation: the start fails naming the folder, and
#     nothing is made;
#   - systemd-analyze security of both loaded units: the night 2.0 or lower, the report 6.5;
#   - the package with a timer enabled and a night running: removal stops both and leaves no
#     unit failed and no report; installing again starts the timer again; an upgrade leaves a
#     running night to its end and restarts the timer; an upgrade from a 1.1.0 package (built
#     from its release commit) keeps the operator's units, account, logs and settings; purge.
# Without root, systemd-nspawn, Wine or the MinGW-w64 compiler every check is skipped, never
# passed. Waits are for states that can be seen, each with a cap that only turns a hang into a
# failure. Usage: stage-service.sh REPO-ROOT
# No pipefail: a "grep -q" that stops reading early must not turn a match into a failure.
set -u
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root" || exit 1
passed=0 failed=0 skipped=0
pass() { echo "  pass  $1"; passed=$((passed + 1)); }
fail() { echo "  FAIL  $1"; failed=$((failed + 1)); }
check() { if eval "$2"; then pass "$1"; else fail "$1"; fi; }
have() { command -v "$1" >/dev/null 2>&1; }
finish() {
    echo "$passed passed, $failed failed, $skipped skipped"
    ((failed == 0))
    exit
}
# The checks below, for the count of a stage that cannot run.
all_checks=42
skip_all() {
    echo "  skip  the nights' units under systemd: $1"
    skipped=$all_checks
    finish
}
[ "$(id -u)" = 0 ] || skip_all "not root"
for tool in systemd-nspawn nsenter dpkg-deb wine-stable x86_64-w64-mingw32-g++-posix python3; do
    have "$tool" || skip_all "$tool not installed"
done
[ -d /usr/lib/wine ] && [ -x /usr/lib/systemd/systemd ] || skip_all "no Wine loader or systemd in /usr"
preloader=$(python3 tests/wine_loader.py wine-stable) || skip_all "$preloader"

scratch=$(mktemp -d)
nspawn=""
cleanup() {
    if [ -n "$nspawn" ]; then
        kill "$nspawn" 2>/dev/null
        wait "$nspawn" 2>/dev/null
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

# ---- The package and the stand-ins --------------------------------------------------------
log=$scratch/build.log
if CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} cmake --workflow --preset package >"$log" 2>&1 \
    && deb=$(ls build/pkg/*.deb 2>/dev/null | head -n 1) && [ -n "$deb" ]; then
    pass "the .deb built ($(basename "$deb"))"
else
    tail -n 20 "$log"
    fail "the .deb built"
    finish
fi
# A package without the runner (a tree between its parts) has no night to run.
[[ "$(dpkg-deb -c "$deb")" == *" ./usr/bin/mailnight"* ]] || { passed=0; skip_all "the .deb holds no /usr/bin/mailnight"; }
stage=$scratch/stage
mkdir -p "$stage"
cp "$deb" "$stage/mailtidy.deb"
cp -r examples/night "$stage/night"
rm -f "$stage/night/nightly.sh" "$stage/night/NIGHTLY.BAT"
for standin in norpax pkzip; do
    if ! x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -static -o "$stage/${standin^^}.EXE" \
        "examples/standin/$standin.cpp" >>"$log" 2>&1; then
        tail -n 20 "$log"
        fail "the stand-in $standin built"
        finish
    fi
done
# The release 1.1.0, for the upgrade check: its package built from its commit, when the
# tree has its history.
release_110=63bbc9ab10d554798630f4e718ddb82f60f1f492
old_deb=""
if git -C "$root" cat-file -e "$release_110^{commit}" 2>/dev/null; then
    mkdir -p "$scratch/v110"
    if git -C "$root" archive "$release_110" | tar -x -C "$scratch/v110" \
        && (cd "$scratch/v110" && CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} \
            cmake --workflow --preset package >>"$log" 2>&1); then
        old_deb=$(ls "$scratch"/v110/build/pkg/*.deb 2>/dev/null | head -n 1)
        [ -n "$old_deb" ] && cp "$old_deb" "$stage/mailtidy-1.1.0.deb"
    fi
    [ -n "$old_deb" ] || { tail -n 20 "$log"; fail "the 1.1.0 package built from $release_110"; }
fi
# The account's alert command for the failure unit: the summary and the words it was given.
# It also runs a set-user-id copy of touch on a folder of root's under /var/spool, as a mailer's
# sendmail writes its queue.
cat >"$stage/record-alert" <<'EOF'
#!/bin/sh
cat >/srv/alert/summary
echo "$*" >/srv/alert/words
/usr/local/bin/suid-touch /var/spool/mta-probe/queued
EOF
# The message ledger: "snapshot" records every message file of the installation's message
# directories (name, size, CRC-32); "check" says where each one is now: imported (the NORPAX
# stand-in's IMPORTED.LOG), archived (a .ZIP of its directory lists it) or still in place.
cat >"$stage/ledger.py" <<'EOF'
import binascii, json, os, struct, sys, zipfile
mode, base, record = sys.argv[1], sys.argv[2], sys.argv[3]
def messages():
    found = {}
    for d in sorted(os.listdir(os.path.join(base, "MAIL"))):
        path = os.path.join(base, "MAIL", d)
        for name in sorted(os.listdir(path)):
            f = os.path.join(path, name)
            if name.lower().endswith(".msg") and os.path.isfile(f):
                data = open(f, "rb").read()
                found[f"MAIL\\{d}|{name}"] = [len(data), binascii.crc32(data)]
    return found
if mode == "snapshot":
    json.dump(messages(), open(record, "w"))
    sys.exit(0)
before = json.load(open(record))
now = messages()
imported = set()
log = os.path.join(base, "IMPORTED.LOG")
if os.path.exists(log):
    for line in open(log, "rb").read().decode("latin-1").splitlines():
        parts = line.split("|")
        if len(parts) == 4:
            imported.add((parts[0].rstrip("\\").upper(), parts[1].lower(), int(parts[3], 16)))
archived = set()
for d in os.listdir(os.path.join(base, "MAIL")):
    for name in os.listdir(os.path.join(base, "MAIL", d)):
        if name.lower().endswith(".zip"):
            with zipfile.ZipFile(os.path.join(base, "MAIL", d, name)) as z:
                for info in z.infolist():
                    archived.add((f"MAIL\\{d}".upper(), info.filename.split("/")[-1].lower(), info.CRC))
counts = {"imported": 0, "archived": 0, "in place": 0, "lost": 0}
for key, (size, crc) in before.items():
    d, name = key.split("|")
    if (d.upper(), name.lower(), crc) in imported:
        counts["imported"] += 1
    elif (d.upper(), name.lower(), crc) in archived:
        counts["archived"] += 1
    elif key in now and now[key][1] == crc:
        counts["in place"] += 1
    else:
        counts["lost"] += 1
        print(f"lost: {key}")
print(" ".join(f"{k}={v}" for k, v in counts.items()))
if len(sys.argv) > 4 and sys.argv[4] == "none-removed":
    gone = [k for k in before if k not in now]
    for k in gone:
        print(f"removed: {k}")
    sys.exit(1 if gone or counts["lost"] else 0)
sys.exit(1 if counts["lost"] else 0)
EOF

# ---- The container --------------------------------------------------------------------------
# A copy of the package database, so that dpkg inside changes nothing of this machine's.
# Its overrides name groups of this machine that the container's empty /etc does not have.
cp -a /var/lib/dpkg "$scratch/dpkg"
: >"$scratch/dpkg/statoverride"
mkdir -p "$scratch/usr-upper"
# Wine's font settings, without which it writes Fontconfig errors into the night's log.
fonts=()
[ -d /etc/fonts ] && fonts=(--bind-ro=/etc/fonts)
systemd-nspawn -q --register=no --keep-unit --volatile=yes "${fonts[@]}" \
    --overlay=/usr:"$scratch/usr-upper":/usr --bind="$scratch/dpkg":/var/lib/dpkg --bind-ro="$stage":/stage \
    -D / -b -- systemd.firstboot=off mailtidy.stage="$scratch" </dev/null >"$scratch/boot.log" 2>&1 &
nspawn=$!
pid=""
for _ in $(seq 1 240); do
    pid=$(pgrep -f "^/usr/lib/systemd/systemd systemd.firstboot=off mailtidy.stage=$scratch\$" | head -n 1)
    if [ -n "$pid" ]; then
        state=$(nsenter -t "$pid" -a systemctl is-system-running 2>/dev/null)
        [ "$state" = running ] || [ "$state" = degraded ] && break
    fi
    kill -0 "$nspawn" 2>/dev/null || break
    sleep 0.25
done
if [ -z "$pid" ] || ! [[ "${state:-}" =~ ^(running|degraded)$ ]]; then
    tail -n 20 "$scratch/boot.log"
    fail "a systemd booted in a container (state ${state:-none})"
    finish
fi
pass "a systemd booted in a container ($state)"
# ct CMD...: runs CMD in the container; ctq: its output kept in $scratch/out.
ct() { nsenter -t "$pid" -a "$@"; }
ctq() { ct "$@" >"$scratch/out" 2>&1; }
# unit_value UNIT PROPERTY
unit_value() { ct systemctl show -p "$2" --value "$1"; }
# wait_for SECONDS COMMAND...: until COMMAND succeeds in the container, at most SECONDS.
wait_for() {
    local cap=$(($1 * 4))
    shift
    for _ in $(seq 1 "$cap"); do
        ct "$@" >/dev/null 2>&1 && return 0
        sleep 0.25
    done
    return 1
}
# The lines of the unit's last run: night_lines those its processes wrote, unit_messages
# systemd's about it; each after journald has stored every line sent to it.
night_lines() {
    ct journalctl --sync
    ct journalctl -q -o cat "_SYSTEMD_INVOCATION_ID=$(unit_value "$1" InvocationID)" "${@:2}"
}
unit_messages() {
    ct journalctl --sync
    ct journalctl -q -o cat "UNIT=$1" "INVOCATION_ID=$(unit_value "$1" InvocationID)"
}
svc=mailnight@srv-mail.service
# A fresh installation in /srv/mail, owned by the account; NORPAX.TXT gives the stand-in's
# behaviour; the ledger's snapshot is taken before the night.
fresh() {
    ct sh -c "rm -rf /srv/mail /srv/alert && mkdir -p /srv/mail /srv/alert && cp -r /stage/night/. /srv/mail/ \
        && cp /stage/NORPAX.EXE /stage/PKZIP.EXE /srv/mail/ && printf '%s' '$1' >/srv/mail/NORPAX.TXT \
        && chown -R mailnight:mailnight /srv/mail /srv/alert \
        && cd /srv/mail && setpriv --reuid=mailnight --regid=mailnight --clear-groups vemtrax u \
        && python3 /stage/ledger.py snapshot /srv/mail /run/ledger.json" >"$scratch/out" 2>&1 \
        || { sed 's/^/    /' "$scratch/out"; fail "a fresh installation in /srv/mail"; }
}

# ---- The package -------------------------------------------------------------------------------
# The machine's Wine alternatives, which an empty /etc lacks. A policy-rc.d of this machine
# (one that forbids service actions in a build container) goes from the container's /usr, so
# that the maintainer scripts act as on a server.
ct sh -c 'mkdir -p /etc/alternatives && ln -sf /usr/bin/wine-stable /etc/alternatives/wine && ln -sf /usr/lib/wine/wineserver /etc/alternatives/wineserver'
ct rm -f /usr/sbin/policy-rc.d
if ctq env DEBIAN_FRONTEND=noninteractive dpkg -i /stage/mailtidy.deb && ! grep -qiE 'warning|error' "$scratch/out"; then
    pass "dpkg -i mailtidy.deb"
else
    sed 's/^/    /' "$scratch/out"
    fail "dpkg -i mailtidy.deb"
fi
account=$(ct getent passwd mailnight)
timer_state=$(ct systemctl is-enabled mailnight@srv-mail.timer 2>/dev/null)
logs=$(ct stat -c '%U:%G %a' /var/log/mailnight 2>&1)
if [[ "$account" == mailnight:x:*:*:*:/var/lib/mailnight:/usr/sbin/nologin ]] && [ "$timer_state" = disabled ] \
    && [ "$logs" = "mailnight:adm 2750" ]; then
    pass "the account mailnight by sysusers.d, /var/log/mailnight its own with the group adm by tmpfiles.d; the timer installed disabled"
else
    fail "account '$account', /var/log/mailnight '$logs', timer '$timer_state'"
fi

# The timer: enabled for /srv/mail, its time moved by a drop-in; then stopped (still enabled),
# so that it cannot start a night among the checks.
fresh ""
# A settings file of root's, as an operator writes one: the account reads it, and under
# PrivateUsers= root stays root, so the night takes it (NULL: the batch mails no report).
ct sh -c 'printf "NIGHT_RECIPIENT=NULL\n" >/srv/mail/mailnight.ini && chown root:root /srv/mail/mailnight.ini && chmod 644 /srv/mail/mailnight.ini'
ct systemctl enable --now mailnight@srv-mail.timer >"$scratch/out" 2>&1
ct mkdir -p /etc/systemd/system/mailnight@srv-mail.timer.d
ct sh -c 'printf "[Timer]\nOnCalendar=\nOnCalendar=*-*-* 04:15:00\n" >/etc/systemd/system/mailnight@srv-mail.timer.d/time.conf'
ct systemctl daemon-reload
calendar=$(unit_value mailnight@srv-mail.timer TimersCalendar)
if [ "$(ct systemctl is-enabled mailnight@srv-mail.timer)" = enabled ] && [ "$(ct systemctl is-active mailnight@srv-mail.timer)" = active ] \
    && [[ "$calendar" == *"OnCalendar=*-*-* 04:15:00"* ]] && [ "$(unit_value mailnight@srv-mail.timer Persistent)" = yes ] \
    && [ "$(unit_value mailnight@srv-mail.timer Unit)" = "$svc" ]; then
    pass "mailnight@srv-mail.timer enabled, active, Persistent, its time 04:15 by a drop-in, starting $svc"
else
    sed 's/^/    /' "$scratch/out"
    fail "the timer: $calendar"
fi
ct systemctl stop mailnight@srv-mail.timer

# ---- A whole night --------------------------------------------------------------------------
# The stand-in of NORPAX tries to write where a night might: its installation, its state
# directory, the logs' folder, and places that must be read-only to it.
fresh "SALESDEPT probe PROBES.TXT"
ct sh -c "printf '%s\r\n' PROBE.TMP 'Z:\\var\\lib\\mailnight\\srv-mail\\probe' 'Z:\\var\\log\\mailnight\\probe' \
    'Z:\\run\\lock\\probe' 'Z:\\run\\probe' 'Z:\\etc\\probe' 'Z:\\var\\lib\\probe' 'Z:\\srv\\probe' 'Z:\\var\\spool\\probe' \
    'Z:\\var\\mail\\probe' 'Z:\\usr\\probe' >/srv/mail/PROBES.TXT && chown mailnight: /srv/mail/PROBES.TXT"
ct sh -c 'printf "NIGHT_RECIPIENT=NULL\n" >/srv/mail/mailnight.ini && chown root:root /srv/mail/mailnight.ini && chmod 644 /srv/mail/mailnight.ini'
start=$(date +%s.%N)
ct systemctl start "$svc"
started=$?
end=$(date +%s.%N)
first_night=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
night_lines "$svc" >"$scratch/night1"
if [ "$started" = 0 ] && [ "$(unit_value "$svc" Result)" = success ] && [ "$(unit_value "$svc" ExecMainStatus)" = 0 ] \
    && tail -n 1 "$scratch/night1" | grep -q 'night ends: every step ran through$' && ! grep -q -e refused -e 'NORPAX: mail to' "$scratch/night1"; then
    pass "systemctl start $svc: a whole night with root's mailnight.ini, status 0 ($first_night s, Wine's first start in a fresh prefix)"
else
    sed 's/^/    /' "$scratch/night1"
    fail "systemctl start $svc (status $started, result $(unit_value "$svc" Result), exit $(unit_value "$svc" ExecMainStatus))"
fi
check "the night ran under the unit as installed, without a drop-in" \
    '[ -z "$(unit_value "$svc" DropInPaths)" ] && [[ "$(unit_value "$svc" FragmentPath)" =~ ^(/usr)?/lib/systemd/system/mailnight@\.service$ ]]'
if ct python3 /stage/ledger.py check /srv/mail /run/ledger.json >"$scratch/ledger" 2>&1 && grep -q 'imported=[1-9]' "$scratch/ledger"; then
    pass "the ledger holds: $(tail -n 1 "$scratch/ledger")"
else
    sed 's/^/    /' "$scratch/ledger"
    fail "the ledger of the night"
fi
ct cat /srv/mail/PROBE.LOG 2>/dev/null | tr -d '\r' >"$scratch/probe"
written=$(grep '|written$' "$scratch/probe" | cut -d'|' -f1 | tr '\n' ' ')
if [ "$written" = 'PROBE.TMP Z:\var\lib\mailnight\srv-mail\probe Z:\var\log\mailnight\probe ' ] \
    && [ "$(grep -c '|refused$' "$scratch/probe")" = 8 ]; then
    pass "the probe under the unit wrote only its installation, its state directory and the logs' folder; /run, /run/lock, /etc, /var/lib, /srv, /var/spool, /var/mail, /usr refused"
else
    sed 's/^/    /' "$scratch/probe"
    fail "the write probe under the unit"
fi
check "nximport.bat is gone after the night whose batch ran through" '! ct test -e /srv/mail/nximport.bat'
check "Wine's prefix in /var/lib/mailnight/srv-mail, no Wine file in the installation" \
    'ct test -f /var/lib/mailnight/srv-mail/system.reg && ct sh -c "! ls -A /srv/mail | grep -qE \"^\\.(wine|config|local|cache)\$\""'
# The warning of the listed directory without 2.msg, at priority warning (not err).
warn=$(night_lines "$svc" -p warning)
err=$(night_lines "$svc" -p err)
if [[ "$warn" == *ADMIN* ]] && [ -z "$err" ]; then
    pass "journalctl -p warning shows the directory without 2.msg; nothing at err"
else
    echo "    warning: $warn"
    echo "    err: $err"
    fail "priorities of a good night's lines"
fi

# The unit goes inactive when the night ends: nothing of it left for systemd to kill.
# active_gap UNIT: seconds from the main process's end to the unit's inactive state.
active_gap() {
    local ended inactive
    ended=$(unit_value "$1" ExecMainExitTimestampMonotonic)
    inactive=$(unit_value "$1" InactiveEnterTimestampMonotonic)
    awk -v a="$ended" -v b="$inactive" 'BEGIN { printf "%.2f", (b - a) / 1e6 }'
}
# gone UNIT MESSAGE: the unit stopped with systemd's MESSAGE about it, and systemd killed
# nothing that the night left.
gone() {
    local said
    wait_for 90 sh -c "[ \"\$(systemctl show -p ActiveState --value $1)\" = inactive ] || [ \"\$(systemctl show -p ActiveState --value $1)\" = failed ]" \
        || return 1
    said=$(unit_messages "$1")
    [[ "$said" == *"$2"* ]] && ! grep -qE 'Killing process|timed out\. Killing|remains running' <<<"$said" \
        && ! ct pgrep -u mailnight >/dev/null
}
if gone "$svc" "Deactivated successfully"; then
    pass "the unit inactive $(active_gap "$svc") s after the night's end, no process of the night left"
else
    unit_messages "$svc" | sed 's/^/    /'
    ct ps -u mailnight -o pid,args | sed 's/^/    /'
    fail "the unit lingered after the night"
fi

# ---- A second night while one runs ----------------------------------------------------------
# The operator's own night (a transient unit of the account) waits in NORPAX until GO appears;
# meanwhile the timer's night starts.
fresh "SALESDEPT slow GO"
ct systemd-run -q --unit=operator-night --uid=mailnight --gid=mailnight \
    -p Environment="WINEPREFIX=/var/lib/mailnight/srv-mail HOME=/var/lib/mailnight/srv-mail WINEDEBUG=-all" \
    /usr/bin/mailnight /srv/mail
if wait_for 120 test -e /srv/mail/NORPAX.WAI; then
    ct systemctl start "$svc"
    second=$?
    night_lines "$svc" >"$scratch/night2"
    if [ "$second" = 0 ] && [ "$(unit_value "$svc" ExecMainStatus)" = 75 ] && [ "$(unit_value "$svc" Result)" = success ] \
        && ! ct systemctl is-failed -q "$svc" && grep -q 'another night holds the installation' "$scratch/night2" \
        && [ -z "$(night_lines "$svc" -p err)" ] && night_lines "$svc" -p notice | grep -q 'another night holds the installation' \
        && [ "$(unit_value mailnight-failure@srv-mail.service ExecMainStartTimestampMonotonic)" = 0 ]; then
        pass "a second night while one runs: status 75, its lines at notice and none at err, the unit not failed, no failure report"
    else
        sed 's/^/    /' "$scratch/night2"
        fail "a second night (start $second, status $(unit_value "$svc" ExecMainStatus), result $(unit_value "$svc" Result))"
    fi
else
    fail "the operator's night reached its slow import (no NORPAX.WAI)"
fi
ct setpriv --reuid=mailnight --regid=mailnight --clear-groups touch /srv/mail/GO
if wait_for 120 sh -c '[ "$(systemctl show -p ActiveState --value operator-night.service)" = inactive ]' \
    && ct python3 /stage/ledger.py check /srv/mail /run/ledger.json >"$scratch/ledger" 2>&1; then
    pass "the operator's night ran on to its end; the ledger holds: $(tail -n 1 "$scratch/ledger")"
else
    ct journalctl -q -o cat -u operator-night | sed 's/^/    /'
    sed 's/^/    /' "$scratch/ledger"
    fail "the operator's night after the second"
fi
ct systemctl reset-failed operator-night.service 2>/dev/null

# ---- A night stopped by the operator --------------------------------------------------------
# A NIGHT_LOG outside the logs' folder, where the sandbox makes everything read-only.
fresh "SALESDEPT slow GO"
ct mkdir -p /etc/systemd/system/mailnight@srv-mail.service.d
ct sh -c 'printf "[Service]\nEnvironment=NIGHT_LOG=/srv/night.log\n" >/etc/systemd/system/mailnight@srv-mail.service.d/log.conf'
ct systemctl daemon-reload
ct systemctl start --no-block "$svc"
if wait_for 120 test -e /srv/mail/NORPAX.WAI; then
    first_id=$(unit_value "$svc" InvocationID)
    # A second start joins the night that runs: it waits for its end and starts none.
    ct timeout 3 systemctl start "$svc"
    joined=$?
    ct systemctl stop "$svc"
    night_lines "$svc" >"$scratch/night-stop"
    if [ "$joined" = 124 ] && [ "$(unit_value "$svc" InvocationID)" = "$first_id" ] && [ "$(unit_value "$svc" Result)" = success ] \
        && ! ct systemctl is-failed -q "$svc" && tail -n 1 "$scratch/night-stop" | grep -q 'night stopped by SIGTERM.*IMPORT.FLG stays' \
        && ct test -f /srv/mail/IMPORT.FLG && [ "$(unit_value mailnight-failure@srv-mail.service ExecMainStartTimestampMonotonic)" = 0 ]; then
        pass "a second start joins the running night; systemctl stop: the night's end line, IMPORT.FLG stays, no failure and no report"
    else
        sed 's/^/    /' "$scratch/night-stop"
        fail "systemctl stop of a night (joined $joined, result $(unit_value "$svc" Result))"
    fi
    check "NIGHT_LOG outside /var/log/mailnight: the warning names the sandbox" \
        'grep -q "NIGHT_LOG /srv/night.log cannot be opened (code 150): the service lets a night write only" "$scratch/night-stop" && ! ct test -e /srv/night.log'
else
    fail "the night to stop reached its slow import (no NORPAX.WAI)"
fi
ct rm -f /etc/systemd/system/mailnight@srv-mail.service.d/log.conf
ct systemctl daemon-reload

# ---- A hung import and the start time limit ------------------------------------------------
fresh "SALESDEPT hang"
ct mkdir -p /etc/systemd/system/mailnight@srv-mail.service.d /etc/systemd/system/mailnight-failure@.service.d
ct install -m 755 /stage/record-alert /usr/local/bin/record-alert
ct install -m 4755 /usr/bin/touch /usr/local/bin/suid-touch
ct install -d -m 700 /var/spool/mta-probe
ct sh -c 'printf "[Service]\nTimeoutStartSec=25s\nEnvironment=NIGHT_LOG=/var/log/mailnight/%%i.log\n" >/etc/systemd/system/mailnight@srv-mail.service.d/limit.conf'
ct sh -c 'printf "[Service]\nEnvironment=\"NIGHT_ALERT=/usr/local/bin/record-alert --night\"\n" >/etc/systemd/system/mailnight-failure@.service.d/alert.conf'
ct systemctl daemon-reload
check "the time limit set by a drop-in: 25 s" '[ "$(unit_value "$svc" TimeoutStartUSec)" = 25s ]'
ct systemctl start "$svc" 2>/dev/null
hung=$?
night_lines "$svc" >"$scratch/night3"
if [ "$hung" != 0 ] && [ "$(unit_value "$svc" Result)" = timeout ] && ct test -e /srv/mail/NORPAX.HNG; then
    pass "NORPAX hangs: the time limit stops the night (result timeout)"
else
    sed 's/^/    /' "$scratch/night3"
    fail "the time limit (start $hung, result $(unit_value "$svc" Result))"
fi
check "the runner's end line names the stop: $(tail -n 1 "$scratch/night3")" \
    'tail -n 1 "$scratch/night3" | grep -q "night stopped by SIGTERM"'
check "IMPORT.FLG stays after the stopped night" 'ct test -f /srv/mail/IMPORT.FLG'
if ct python3 /stage/ledger.py check /srv/mail /run/ledger.json none-removed >"$scratch/ledger" 2>&1; then
    pass "nothing purged: $(tail -n 1 "$scratch/ledger")"
else
    sed 's/^/    /' "$scratch/ledger"
    fail "messages removed by the stopped night"
fi
if night_lines "$svc" -p err | grep -q 'night stopped by SIGTERM'; then
    pass "journalctl -p err: the stopped night's end line"
else
    night_lines "$svc" -p err | sed 's/^/    /'
    fail "journalctl -p err lacks the stopped night's end line"
fi
if gone "$svc" "Failed with result 'timeout'"; then
    pass "the stopped unit inactive $(active_gap "$svc") s after the runner's end, no process left to kill"
else
    unit_messages "$svc" | sed 's/^/    /'
    fail "the stopped unit lingered"
fi
# The night's log file in the unit's logs directory, and its rotation by the package's file.
ct tail -n 1 /var/log/mailnight/srv-mail.log >"$scratch/logline" 2>&1
owner=$(ct stat -c '%U:%G %a' /var/log/mailnight/srv-mail.log 2>/dev/null)
if cmp -s "$scratch/logline" <(tail -n 1 "$scratch/night3") && [ "$owner" = "mailnight:adm 640" ] \
    && ct logrotate -f -s /run/logrotate.state /etc/logrotate.d/mailtidy >"$scratch/out" 2>&1 \
    && ct test -f /var/log/mailnight/srv-mail.log.1 && ! ct test -e /var/log/mailnight/srv-mail.log; then
    pass "NIGHT_LOG=/var/log/mailnight/%i.log by a drop-in: the same lines, the account's file readable by adm, rotated by logrotate"
else
    sed 's/^/    /' "$scratch/logline" "$scratch/out"
    fail "NIGHT_LOG in /var/log/mailnight (owner '$owner') and its rotation"
fi
failure=mailnight-failure@srv-mail.service
if wait_for 60 sh -c "[ \"\$(systemctl show -p ExecMainExitTimestampMonotonic --value $failure)\" != 0 ] && [ \"\$(systemctl show -p ActiveState --value $failure)\" != activating ]" \
    && [ "$(unit_value "$failure" Result)" = success ]; then
    pass "the failure unit ran ($failure)"
else
    ct journalctl -q -o cat -u "$failure" | sed 's/^/    /'
    fail "the failure unit ($(unit_value "$failure" Result))"
fi
night_lines "$failure" -p err >"$scratch/report"
if grep -q "^$svc failed: timeout" "$scratch/report" && grep -q 'night stopped by SIGTERM' "$scratch/report"; then
    pass "the failure report at priority err: $(head -n 1 "$scratch/report")"
else
    sed 's/^/    /' "$scratch/report"
    fail "the failure report at priority err"
fi
ct cat /srv/alert/summary >"$scratch/alert" 2>&1
if [ "$(ct cat /srv/alert/words 2>/dev/null)" = "--night $svc" ] && cmp -s "$scratch/alert" <(sed 's/^<3>//' "$scratch/report" | grep -v '^the alert command'); then
    pass "the alert command got the report on its input and the unit's name"
else
    sed 's/^/    /' "$scratch/alert"
    fail "the alert command"
fi
# The report came from the night's summary file, not the journal, which the unit cannot read.
ct cat /var/lib/mailnight/srv-mail/night.summary >"$scratch/summary" 2>&1
if [ -z "$(unit_value "$failure" SupplementaryGroups)" ] && cmp -s "$scratch/summary" <(sed -n '2,$p' "$scratch/alert") \
    && ct test -f /var/spool/mta-probe/queued; then
    pass "the report is the night's summary file, read without the journal's group; a set-user-id program of the alert wrote under /var/spool"
else
    ct ls -la /var/spool/mta-probe /var/lib/mailnight/srv-mail/night.summary 2>&1 | sed 's/^/    /'
    fail "the failure unit's summary file and its alert's set-user-id program"
fi

# ---- Nights that cannot begin --------------------------------------------------------------
# The drop-ins of the time limit and the log go; the alert stays. Each failed start below runs
# the failure unit anew: failed_night UNIT-RESULT waits for that report and keeps its lines.
ct rm -rf /etc/systemd/system/mailnight@srv-mail.service.d
ct systemctl daemon-reload
reports() { ct journalctl --sync; ct journalctl -q -o cat -u "$failure" | grep -c " failed: "; }
failed_night() {
    local before=$1
    wait_for 60 sh -c "[ \$(journalctl -q -o cat -u $failure | grep -c ' failed: ') -gt $before ] && [ \"\$(systemctl show -p ActiveState --value $failure)\" != activating ]" \
        || return 1
    ct journalctl --sync
    night_lines "$failure" -p err >"$scratch/report"
}
# lock_case NAME SETUP WANT: a fresh installation, SETUP run in it as root, a night under the
# unit: status 2, its lock line at err with WANT, and the report of the failed night.
lock_case() {
    fresh ""
    ct sh -c "cd /srv/mail && $2"
    local before
    before=$(reports)
    ct systemctl start "$svc" 2>/dev/null
    night_lines "$svc" -p err >"$scratch/night-lock"
    if [ "$(unit_value "$svc" ExecMainStatus)" = 2 ] && grep -qF "$3" "$scratch/night-lock" \
        && failed_night "$before" && grep -qF "$3" "$scratch/report"; then
        pass "$1: status 2 (not 75), at err and in the report: ...${3:0:90}"
    else
        sed 's/^/    /' "$scratch/night-lock" "$scratch/report"
        fail "$1 (status $(unit_value "$svc" ExecMainStatus))"
    fi
    ct systemctl reset-failed "$svc"
}
lock_case "the installation's folder root's" "chown root: /srv/mail" \
    "cannot be taken (code 5): /srv/mail belongs to root and the night runs as mailnight (chown -R mailnight: /srv/mail)"
lock_case "mailnight.lck root's, left by a night of root's" ": >mailnight.lck && chmod 644 mailnight.lck" \
    "cannot be taken (code 5): it belongs to root and the night runs as mailnight (chown -R mailnight: /srv/mail)"
fresh ""
ct sh -c 'cd /srv/mail && mailnight /srv/mail' >"$scratch/out" 2>&1
root_status=$?
if [ "$root_status" = 2 ] && grep -qxF "mailnight: /srv/mail belongs to mailnight, and a night of root's would leave root's files in it: run it as mailnight: runuser -u mailnight -- mailnight /srv/mail" "$scratch/out" \
    && [ -z "$(ct find /srv/mail -user root)" ]; then
    pass "root's night by hand in the account's installation: status 2, the command as the owner, no file of root's"
else
    sed 's/^/    /' "$scratch/out"
    fail "root's night by hand (status $root_status)"
fi
# A refused mailnight.ini: its reason at err and in the report.
fresh ""
ct sh -c 'echo NIGHT_PATH=bin >/srv/mail/mailnight.ini && chown mailnight: /srv/mail/mailnight.ini && chmod 666 /srv/mail/mailnight.ini'
before=$(reports)
ct systemctl start "$svc" 2>/dev/null
refused="mailnight: mailnight.ini is writable by others than its owner: refused (chmod go-w /srv/mail/mailnight.ini)"
if [ "$(unit_value "$svc" ExecMainStatus)" = 2 ] && night_lines "$svc" -p err | grep -qxF "$refused" \
    && failed_night "$before" && grep -qxF "$refused" "$scratch/report"; then
    pass "a refused mailnight.ini: status 2, its line at err and in the report"
else
    night_lines "$svc" | sed 's/^/    /'
    fail "a refused mailnight.ini (status $(unit_value "$svc" ExecMainStatus))"
fi
ct systemctl reset-failed "$svc"
# An instance name that names no installation.
typo=mailnight@srv-mial.service
ct systemctl start "$typo" >"$scratch/out" 2>&1
typo_status=$?
ct journalctl --sync
ct journalctl -q -o cat -u "$typo" >>"$scratch/out"
if [ "$typo_status" != 0 ] && grep -q '/srv/mial' "$scratch/out" && ! grep -q NAMESPACE "$scratch/out" \
    && ! ct test -e /var/lib/mailnight/srv-mial && ! ct test -e /srv/mial && ! ct systemctl is-failed -q "$typo"; then
    pass "a typo in the instance name: the start fails naming /srv/mial, nothing made: $(grep -m 1 '/srv/mial' "$scratch/out")"
else
    sed 's/^/    /' "$scratch/out"
    ct ls -la /var/lib/mailnight | sed 's/^/    /'
    fail "a typo in the instance name (status $typo_status)"
fi

# ---- The scores of the loaded units -------------------------------------------------------------
exposure() { ct systemd-analyze security --no-pager "$1" 2>/dev/null | sed -n "s/.*Overall exposure level for $1: \([0-9.]*\).*/\1/p"; }
score=$(exposure "$svc")
if [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }'; then
    pass "systemd-analyze security $svc: exposure $score (at most 2.0)"
else
    fail "exposure of the loaded unit: '$score'"
fi
score=$(exposure "$failure")
# No system call filter nor NoNewPrivileges= (a mailer's set-user-id sendmail must work):
# at most 6.5, against the 9.0 of the unit without hardening.
if [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 6.5) }'; then
    pass "systemd-analyze security $failure: exposure $score (at most 6.5)"
else
    fail "exposure of the loaded failure unit: '$score'"
fi

# ---- Removal, installing again, upgrades and purge ------------------------------------------------
# A night that runs and the timer enabled and active, as on a server.
dpkg_quiet() { ctq env DEBIAN_FRONTEND=noninteractive dpkg "$@" && ! grep -qiE 'warning|error' "$scratch/out"; }
running_night() {
    fresh "SALESDEPT slow GO"
    ct systemctl start --no-block "$svc"
    wait_for 120 test -e /srv/mail/NORPAX.WAI
}
ct systemctl start mailnight@srv-mail.timer
before=$(reports)
if running_night && dpkg_quiet -r mailtidy && ! ct test -e /usr/lib/systemd/system/mailnight@.service \
    && ct getent passwd mailnight >/dev/null && [ "$(unit_value mailnight@srv-mail.timer ActiveState)" = inactive ] \
    && ! ct pgrep -u mailnight >/dev/null && [ -z "$(ct systemctl list-units --all --failed --plain --no-legend 'mailnight*')" ] \
    && [ "$(reports)" = "$before" ] && ct test -L /etc/systemd/system/timers.target.wants/mailnight@srv-mail.timer; then
    pass "dpkg -r with a night running: the night and the timer stopped, no unit failed, no report; the units go, the account and the timer's enable link stay"
else
    sed 's/^/    /' "$scratch/out"
    ct systemctl list-units --all 'mailnight*' | sed 's/^/    /'
    fail "dpkg -r mailtidy with a night running"
fi
if dpkg_quiet -i /stage/mailtidy.deb && [ "$(ct systemctl is-enabled mailnight@srv-mail.timer)" = enabled ] \
    && [ "$(unit_value mailnight@srv-mail.timer ActiveState)" = active ]; then
    pass "dpkg -i after the removal: the timer enabled and started again"
else
    sed 's/^/    /' "$scratch/out"
    fail "dpkg -i after dpkg -r: timer $(ct systemctl is-enabled mailnight@srv-mail.timer) $(unit_value mailnight@srv-mail.timer ActiveState)"
fi
# An upgrade (the package over itself) while a night runs: the night goes on to its end.
if running_night; then
    night_id=$(unit_value "$svc" InvocationID)
    timer_since=$(unit_value mailnight@srv-mail.timer ActiveEnterTimestampMonotonic)
    dpkg_quiet -i /stage/mailtidy.deb
    upgraded=$?
    still=$(unit_value "$svc" ActiveState)
    ct setpriv --reuid=mailnight --regid=mailnight --clear-groups touch /srv/mail/GO
    if [ "$upgraded" = 0 ] && [ "$still" = activating ] && [ "$(unit_value "$svc" InvocationID)" = "$night_id" ] \
        && [ "$(unit_value mailnight@srv-mail.timer ActiveState)" = active ] \
        && [ "$(unit_value mailnight@srv-mail.timer ActiveEnterTimestampMonotonic)" != "$timer_since" ] \
        && wait_for 120 sh -c "[ \"\$(systemctl show -p ActiveState --value $svc)\" = inactive ]" \
        && [ "$(unit_value "$svc" Result)" = success ] && [ "$(unit_value "$svc" ExecMainStatus)" = 0 ]; then
        pass "an upgrade while a night runs: the night runs on to its end (status 0), the timer restarted"
    else
        sed 's/^/    /' "$scratch/out"
        fail "an upgrade while a night runs (dpkg $upgraded, night $still, result $(unit_value "$svc" Result))"
    fi
else
    fail "the night before the upgrade reached its slow import"
fi
# purge CHECK-NAME: the package purged; the nights' state, logs, logrotate file and the enabled
# timers' links gone; no unit failed.
purge() {
    if dpkg_quiet -P mailtidy && ! ct test -e /var/lib/mailnight && ! ct test -e /var/log/mailnight \
        && ! ct test -e /etc/logrotate.d/mailtidy && ! ct sh -c 'ls /etc/systemd/system/*.wants/mailnight@* 2>/dev/null | grep -q .' \
        && [ -z "$(ct systemctl list-units --all --failed --plain --no-legend)" ]; then
        pass "$1"
    else
        sed 's/^/    /' "$scratch/out"
        ct systemctl list-units --all --failed | sed 's/^/    /'
        ct ls -la /var/lib/mailnight /var/log/mailnight /etc/systemd/system/timers.target.wants 2>&1 | sed 's/^/    /'
        fail "$1"
    fi
}
purge "dpkg -P: the Wine prefixes, the summaries, the logs, the logrotate file and the enabled timer go; no unit failed"

# The upgrade from 1.1.0, whose operator copied the night kit's units to /etc/systemd/system,
# ran them as the account mail, and kept the night's log in the installation.
if [ -z "$old_deb" ]; then
    echo "  skip  the upgrade from 1.1.0 (no history of the tree)"
    skipped=$((skipped + 1))
else
    ct sh -c 'getent passwd mail >/dev/null || useradd --system --home-dir /var/mail --no-create-home mail'
    if dpkg_quiet -i /stage/mailtidy-1.1.0.deb; then
        fresh ""
        ct sh -c 'cp /usr/share/doc/mailtidy/examples/night/mailtidy-night.service /usr/share/doc/mailtidy/examples/night/mailtidy-night.timer /etc/systemd/system/ \
            && cp /usr/share/doc/mailtidy/examples/night/nightly.sh /srv/mail/ && echo "== 2026-12-22 02:30:00 night starts in /srv/mail" >/srv/mail/nightly.log \
            && chown -R mail: /srv/mail && systemctl daemon-reload && systemctl enable --now mailtidy-night.timer' >"$scratch/out" 2>&1
        ct sh -c 'getent passwd mail; sha256sum /etc/systemd/system/mailtidy-night.* /etc/systemd/system/timers.target.wants/mailtidy-night.timer; cd /srv/mail && find . -type f | sort | xargs sha256sum; stat -c "%U:%G %a %n" -- $(find . | sort)' >"$scratch/kept.before" 2>&1
        if dpkg_quiet -i /stage/mailtidy.deb; then
            ct sh -c 'getent passwd mail; sha256sum /etc/systemd/system/mailtidy-night.* /etc/systemd/system/timers.target.wants/mailtidy-night.timer; cd /srv/mail && find . -type f | sort | xargs sha256sum; stat -c "%U:%G %a %n" -- $(find . | sort)' >"$scratch/kept.after" 2>&1
            logs=$(ct stat -c '%U:%G %a' /var/log/mailnight 2>&1)
            if cmp -s "$scratch/kept.before" "$scratch/kept.after" && [ "$(unit_value mailtidy-night.timer ActiveState)" = active ] \
                && [ "$(ct systemctl is-enabled mailtidy-night.timer)" = enabled ] && ct getent passwd mailnight >/dev/null \
                && [ "$logs" = "mailnight:adm 2750" ] && [ "$(ct dpkg-query -W -f '${Version}' mailtidy)" = "$(dpkg-deb -f "$deb" Version)" ] \
                && [ -z "$(ct systemctl list-units --all --failed --plain --no-legend)" ]; then
                pass "the upgrade from 1.1.0: the operator's units (enabled, active), the account mail, the installation's log and settings kept; the account mailnight and /var/log/mailnight made"
            else
                diff "$scratch/kept.before" "$scratch/kept.after" | sed 's/^/    /'
                fail "the upgrade from 1.1.0 (timer $(unit_value mailtidy-night.timer ActiveState), logs '$logs')"
            fi
        else
            sed 's/^/    /' "$scratch/out"
            fail "dpkg -i 1.2.0 over 1.1.0"
        fi
        ct sh -c 'systemctl disable --now mailtidy-night.timer; rm -f /etc/systemd/system/mailtidy-night.*; systemctl daemon-reload' >/dev/null 2>&1
        purge "dpkg -P after the upgrade from 1.1.0: clean, no unit failed"
    else
        sed 's/^/    /' "$scratch/out"
        fail "dpkg -i of the 1.1.0 package"
    fi
fi
finish
