#!/bin/sh
# nightly.sh -- one night of the mail installation, for cron on Linux. Runs the tools in their
# order in the installation's directory (the first argument, else this script's directory):
#   1. tavex writes nximport.bat when a listed mail directory holds messages;
#   2. the import batch, when it exists, run by the interpreter that runs the mail program,
#      with the busy marker IMPORT.FLG in place while it runs;
#   3. vemtrax e appends the lines of the watched files that changed to export.nx2;
#   4. purgox removes the *.MSG files of the directories of TAVEX.NX2, unless IMPORT.FLG is
#      there: an import still running, or one that did not end.
# The tools write their console to the standard error and purgox its lines to the standard
# output; cron collects both, for example:
#   30 2 * * *  /srv/mail/nightly.sh /srv/mail >>/srv/mail/nightly.log 2>&1
# Settings, from the environment:
#   NIGHT_RECIPIENT  who gets the import report (SYSOP)
#   NIGHT_BATCH      the command that runs a DOS batch file (wine cmd /c)
#   PATH             must find tavex, vemtrax and purgox
set -u
cd "${1:-$(dirname "$0")}" || exit 1
recipient=${NIGHT_RECIPIENT:-SYSOP}
batch=${NIGHT_BATCH:-wine cmd /c}

echo "== tavex $recipient"
tavex "$recipient"
status=$?
if [ "$status" -ne 0 ]; then
    # A stopped tavex leaves no batch; the messages wait for the next night.
    echo "== tavex ended with status $status: no import and no purge tonight"
    exit "$status"
fi

if [ -f nximport.bat ]; then
    echo "== nximport.bat"
    echo importing >IMPORT.FLG
    # The batch's last line deletes the report, so a batch that ran to its end gives status
    # 0. Any other status means the interpreter did not run it through: the marker stays,
    # and purgox leaves the messages alone until the operator has looked.
    if $batch nximport.bat; then
        rm -f IMPORT.FLG
    else
        echo "== the import batch did not run through: IMPORT.FLG stays"
    fi
fi

echo "== vemtrax e"
vemtrax e

echo "== purgox TAVEX.NX2 IMPORT.FLG"
purgox TAVEX.NX2 IMPORT.FLG
