#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The nights' units under a real systemd. One container boots the machine's own tree
# (systemd-nspawn --volatile=yes, /usr behind an overlay so that dpkg can install into it, a copy
# of the package database), and every check runs in it: the built .deb installs (the account
# mailnight by sysusers.d), a timer is enabled for the installation /srv/mail with the
# stand-ins of NORPAX and pkzip under Wine, and then
#   - a night started by systemctl runs through under every setting of the unit as installed,
#     and no message is lost;
#   - a second night while one runs ends with 75 and the unit does not count as failed;
#   - a NORPAX that hangs: the start time limit (short, by a drop-in) stops the night, its end
#     line is in the journal at priority err, IMPORT.FLG stays, nothing is purged, the failure
#     unit reports the night and runs the alert command;
#   - the unit goes inactive as soon as the night ends, with no process left to kill;
#   - systemd-analyze security of the loaded unit scores 2.0 or lower;
#   - the package removes and purges cleanly.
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
all_checks=27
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
# The account's alert command for the failure unit: the summary and the words it was given.
cat >"$stage/record-alert" <<'EOF'
#!/bin/sh
cat >/srv/alert/summary
echo "$*" >/srv/alert/words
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
    && [ "$logs" = "mailnight:mailnight 750" ]; then
    pass "the account mailnight by sysusers.d, /var/log/mailnight its own by tmpfiles.d; the timer installed disabled"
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
        && [ "$(unit_value mailnight-failure@srv-mail.service ExecMainStartTimestampMonotonic)" = 0 ]; then
        pass "a second night while one runs: status 75, the unit not failed, no failure report"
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

# ---- A hung import and the start time limit ------------------------------------------------
fresh "SALESDEPT hang"
ct mkdir -p /etc/systemd/system/mailnight@srv-mail.service.d /etc/systemd/system/mailnight-failure@.service.d
ct install -m 755 /stage/record-alert /usr/local/bin/record-alert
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
owner=$(ct stat -c %U /var/log/mailnight/srv-mail.log 2>/dev/null)
if cmp -s "$scratch/logline" <(tail -n 1 "$scratch/night3") && [ "$owner" = mailnight ] \
    && ct logrotate -f -s /run/logrotate.state /etc/logrotate.d/mailtidy >"$scratch/out" 2>&1 \
    && ct test -f /var/log/mailnight/srv-mail.log.1 && ! ct test -e /var/log/mailnight/srv-mail.log; then
    pass "NIGHT_LOG=/var/log/mailnight/%i.log by a drop-in: the same lines, the account's file, rotated by logrotate"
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

# ---- The score of the loaded unit ---------------------------------------------------------------
score=$(ct systemd-analyze security --no-pager "$svc" 2>/dev/null | sed -n "s/.*Overall exposure level for $svc: \([0-9.]*\).*/\1/p")
if [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }'; then
    pass "systemd-analyze security $svc: exposure $score (at most 2.0)"
else
    fail "exposure of the loaded unit: '$score'"
fi

# ---- Removal and purge --------------------------------------------------------------------------
# The timer runs again, as on a server, when the package goes.
ct systemctl start mailnight@srv-mail.timer
if ctq env DEBIAN_FRONTEND=noninteractive dpkg -r mailtidy && ! grep -qiE 'warning|error' "$scratch/out" \
    && ! ct test -e /usr/lib/systemd/system/mailnight@.service && ct getent passwd mailnight >/dev/null \
    && [ "$(unit_value mailnight@srv-mail.timer ActiveState)" = inactive ]; then
    pass "dpkg -r: the timer stopped, the units go, the account stays"
else
    sed 's/^/    /' "$scratch/out"
    fail "dpkg -r mailtidy"
fi
if ctq env DEBIAN_FRONTEND=noninteractive dpkg -P mailtidy && ! grep -qiE 'warning|error' "$scratch/out" \
    && ! ct test -e /var/lib/mailnight && ! ct test -e /var/log/mailnight && ! ct test -e /etc/logrotate.d/mailtidy \
    && ! ct sh -c 'ls /etc/systemd/system/timers.target.wants/mailnight@* 2>/dev/null | grep -q .'; then
    pass "dpkg -P: the Wine prefixes, the logs, the logrotate file and the enabled timer go"
else
    sed 's/^/    /' "$scratch/out"
    ct ls -la /var/lib/mailnight /var/log/mailnight /etc/systemd/system/timers.target.wants 2>&1 | sed 's/^/    /'
    fail "dpkg -P mailtidy"
fi
finish
