#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# nightly.sh -- one night of the mail installation, for cron or a systemd timer on Linux. Runs
# the tools in their order in the installation's directory (the first argument, else this
# script's directory):
#   1. tavex writes nximport.bat when a listed mail directory holds messages;
#   2. the import batch, when it exists, run by the interpreter that runs the mail program,
#      with the busy marker IMPORT.FLG in place while it runs;
#   3. vemtrax e appends the lines of the watched files that changed to export.nx2;
#   4. purgox removes the *.MSG files of the directories of TAVEX.NX2, unless IMPORT.FLG is
#      there: an import still running, or one that did not end.
# One night at a time: the night holds the lock file nightly.lck of the installation
# (flock -n); a night that finds it held says so and ends with status 75, touching nothing.
# Every line goes to the standard output with LF line ends (the tools' CRs are dropped):
# a line with the date and time at the start and the end of the night and before each step,
# and between them what the step wrote. cron or the journal collects them, for example:
#   30 2 * * *  /srv/mail/nightly.sh /srv/mail >>/srv/mail/nightly.log 2>&1
# Exit status: 0 when every step ran through; else the status of the first step that failed
# (tavex, the import batch, vemtrax or purgox), which the last line names; 75 for a night that
# did not run because another one held the lock.
# Settings, from the environment:
#   NIGHT_RECIPIENT  who gets the import report (SYSOP)
#   NIGHT_BATCH      the command that runs a DOS batch file (wine cmd /c)
#   WINEDEBUG        Wine's messages (-all: none)
#   WINEPREFIX       Wine's prefix (.wine in the installation's directory, the same for every
#                    account and under cron and systemd alike)
#   PATH             must find tavex, vemtrax and purgox
set -u
say() { printf '== %s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*"; }
cd "${1:-$(dirname "$0")}" || exit 1
dir=$PWD
recipient=${NIGHT_RECIPIENT:-SYSOP}
batch=${NIGHT_BATCH:-wine cmd /c}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-$dir/.wine}

exec 9>>nightly.lck || exit 1
flock -n 9
lock_status=$?
if [ "$lock_status" -eq 1 ]; then
    say "another night holds $dir/nightly.lck: this one does not run"
    exit 75
elif [ "$lock_status" -ne 0 ]; then
    # flock missing (127) or failing: no night without the lock.
    say "the lock $dir/nightly.lck cannot be taken (flock ended with status $lock_status): this night does not run"
    exit "$lock_status"
fi

# A step's program, with both its streams in their order and without CRs. It gets neither
# the lock nor the terminal: a process it leaves behind (a Wine server) must not hold the
# lock past the night.
run() {
    "$@" </dev/null 9>&- 2>&1 | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
status=0
failed() {
    say "$1 failed with status $2"
    if [ "$status" -eq 0 ]; then status=$2 failed_step=$1; fi
}
finish() {
    if [ "$status" -eq 0 ]; then
        say "night ends: every step ran through"
    else
        say "night ends with status $status: $failed_step failed"
    fi
    exit "$status"
}

say "night starts in $dir"
# A marker that a failed import left keeps purgox from the messages on every night after it,
# until an operator has looked: each night says so.
if [ -n "$(find IMPORT.FLG -maxdepth 0 -mmin +1440 2>/dev/null)" ]; then
    say "IMPORT.FLG is older than a day: no messages are purged until an operator has checked the last import and removed it"
fi

say "tavex $recipient"
run tavex "$recipient"
tavex_status=$?
if [ "$tavex_status" -ne 0 ]; then
    # A stopped tavex leaves no batch; the messages wait for the next night.
    failed tavex "$tavex_status"
    say "no import and no purge tonight"
    finish
fi

if [ -f nximport.bat ]; then
    say "nximport.bat"
    echo importing >IMPORT.FLG
    # The batch's last line deletes the report, so a batch that ran to its end gives status
    # 0. Any other status means the interpreter did not run it through: the marker stays,
    # and purgox leaves the messages alone until the operator has looked.
    if run $batch nximport.bat; then
        rm -f IMPORT.FLG
    else
        failed "the import batch" $?
        say "IMPORT.FLG stays: no messages are purged until an operator has checked the import and removed it"
    fi
fi

say "vemtrax e"
run vemtrax e || failed vemtrax $?

say "purgox TAVEX.NX2 IMPORT.FLG"
run purgox TAVEX.NX2 IMPORT.FLG || failed purgox $?
finish
