#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the night may purge, end to end: only the very message files it noted before the batch,
each named exactly so by the listing the interpreter wrote right before its import began; no
listing, no purge; the files the purge never takes named every night.

--suite posix: the runner's own files in the way (a shell script as the interpreter).
--suite wine: nights under Wine's cmd with the Windows stand-ins of NORPAX and pkzip, writers at
work while an import waits, and a full disk (a tmpfs of the night's own, as root) while the
interpreter writes a listing. Skipped (77) without wine or MinGW-w64.
--suite windows: the Windows runner under Wine: a writer of the other letter case.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import e2e_mailnight as m
from e2e_mailnight import MSG, check, fresh, installation, tree, write

SKIP = 77


def with_standins(name, behaviours, standins, lines=None):
    work = fresh(name)
    installation(work, **({"lines": lines} if lines else {}))
    for exe in os.listdir(standins):
        shutil.copy(os.path.join(standins, exe), work)
    write(os.path.join(work, "NORPAX.TXT"), "".join("%s %s\r\n" % b for b in behaviours.items()).encode())
    return work


def imported(work):
    path = os.path.join(work, "IMPORTED.LOG")
    return open(path, "rb").read().decode("latin-1") if os.path.exists(path) else ""


def night_while(env, work, command, writer):
    """A night of `command` in `work`; once an import waits (NORPAX.WAI), `writer(work)` runs,
    then GO lets the import end. (status, log, files)."""
    out_path = work + ".out"
    proc = subprocess.Popen(command, cwd=work, stdin=subprocess.DEVNULL, stdout=open(out_path, "wb"),
                            stderr=subprocess.DEVNULL, env=env.environment(**({"NIGHT_BATCH": "cmd /c"}
                                                                              if len(command) > 1 else {})))
    waited = m.wait_for(os.path.join(work, "NORPAX.WAI"), proc)
    if waited:
        writer(work)
    write(os.path.join(work, "GO"), b"")
    proc.wait(timeout=240)
    out = open(out_path, "rb").read().decode("latin-1")
    return (proc.returncode if waited else "the import never waited"), out, tree(work)


def replace_file(path, data):
    """Another file under the name: written beside it, renamed over it."""
    write(path + ".new", data)
    os.replace(path + ".new", path)


# ---- Writers of the other letter case --------------------------------------------------------

def other_case_night(env, work, command, label):
    """SALES holds 2.msg and 3.MSG, STAFF 2.msg. While SALES's import waits, a writer adds
    SALES/3.msg (after SALES was listed) and STAFF/2.MSG (before STAFF is listed)."""
    def writer(w):
        write(os.path.join(w, "MAIL/SALES/3.msg"), b"new, other case\r\n")
        write(os.path.join(w, "MAIL/STAFF/2.MSG"), b"came before its import\r\n")
    got, out, files = night_while(env, work, command, writer)
    check("%s: a message of the other letter case that came during the batch is not purged; one its import "
          "read is named as kept: status 1" % label,
          got == 1 and files.get("MAIL/SALES/3.msg") == b"new, other case\r\n"
          and "MAIL/SALES/3.MSG" not in files and "MAIL/SALES/2.msg" not in files and "MAIL/STAFF/2.msg" not in files
          and "MAIL\\SALES|3.msg" not in imported(work)
          and files.get("MAIL/STAFF/2.MSG") == b"came before its import\r\n"
          and "summary: MAIL\\STAFF: 1 message files kept, not purged: 2.MSG (it came during the batch: listed by "
              "its import, not noted before it)" in out
          and "summary: messages removed 3, left 3" in out, out)


# ---- Under Wine's cmd ---------------------------------------------------------------------------

def wine_cases(env, standins):
    other_case_night(env, with_standins("case", {"SALES": "slow GO"}, standins), [env.opts.mailnight], "wine")

    # A message replaced under its name, and one swapped for a link, while the import waits.
    work = with_standins("replaced", {"SALES": "slow GO"}, standins)
    write(os.path.join(m.SCRATCH, "elsewhere/2.msg"), b"not a message of SALES\r\n")

    def writer(w):
        replace_file(os.path.join(w, "MAIL/SALES/3.MSG"), b"replaced, never imported\r\n")
        os.remove(os.path.join(w, "MAIL/SALES/2.msg"))
        os.symlink(os.path.join(m.SCRATCH, "elsewhere/2.msg"), os.path.join(w, "MAIL/SALES/2.msg"))
    got, out, files = night_while(env, work, [env.opts.mailnight], writer)
    check("wine: a message replaced under its name and one swapped for a link stay, each named: status 1",
          got == 1 and files.get("MAIL/SALES/3.MSG") == b"replaced, never imported\r\n"
          and os.path.islink(os.path.join(work, "MAIL/SALES/2.msg"))
          and tree(os.path.join(m.SCRATCH, "elsewhere")).get("2.msg") == b"not a message of SALES\r\n"
          and "MAIL/STAFF/2.msg" not in files
          and "summary: MAIL\\SALES: 2 message files kept, not purged: 2.msg (a link has taken its place), "
              "3.MSG (another file has taken its name)" in out, out)

    # Files the purge never takes, named every night: a name outside ASCII, hidden files, a link.
    work = with_standins("never", {}, standins)
    write(os.path.join(work, "MAIL/SALES/.x.msg"), MSG)
    write(os.path.join(work.encode(), b"MAIL/SALES/\xc3\xa9t\xc3\xa9.msg"), MSG)
    write(os.path.join(work, "MAIL/ADMIN/.y.msg"), MSG)
    os.symlink("../SALES/notes.txt", os.path.join(work, "MAIL/ADMIN/link.msg"))
    never = ("summary: MAIL\\SALES: 2 message files that the purge never takes: .x.msg (it is hidden, and the "
             "interpreter's listing leaves it out), \xc3\xa9t\xc3\xa9.msg (its name is not plain ASCII, which the "
             "interpreter's listing cannot give back byte for byte)",
             "summary: MAIL\\ADMIN: 2 message files that the purge never takes: .y.msg (it is hidden, and the "
             "interpreter's listing leaves it out), link.msg (it is a link, not a message file)")
    for night in (1, 2):
        got, out, err = env.night(work)
        files = tree(work)
        check("wine: night %d: the files the purge never takes are named in the summary, status 1" % night,
              got == 1 and all(line in out for line in never) and files.get("MAIL/SALES/.x.msg") == MSG
              and files.get("MAIL/ADMIN/.y.msg") == MSG and "MAIL/SALES/2.msg" not in files
              and "night ends with status 1: message files that the purge never takes in MAIL\\SALES" in out, out)

    # A directory the batch cannot list (a blank in its name): no proof, no purge.
    work = with_standins("unlisted", {}, standins,
                         lines=(b"MAIL\\SALES;IMPORT SALES", b"MAIL\\MY BOX;IMPORT BOX"))
    write(os.path.join(work, "MAIL/MY BOX/2.msg"), MSG)
    got, out, err = env.night(work)
    files = tree(work)
    check("wine: a directory that the batch lists none of is kept: status 1",
          got == 1 and files.get("MAIL/MY BOX/2.msg") == MSG and "MAIL/SALES/2.msg" not in files
          and "summary: MAIL\\MY BOX: kept (no proof of its import: the batch lists none of its messages: a shell "
              "would misread its name there)" in out, out)

    full_disk_night(env, standins)


def full_disk_night(env, standins):
    """The disk fills while the interpreter lists ADMIN, the third directory: STAFF's import
    waits (slow FULL) while a filler takes the whole disk; ADMIN's import waits (slow ROOM)
    until it is freed, so that the runner's own files after the batch can be written. The night
    runs in a mount namespace of its own, on a tmpfs; the filler joins it."""
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("nsenter"):
        print("  skip  wine: a full disk while a listing is written (needs root, unshare and nsenter)")
        return
    seed = with_standins("full-seed", {"STAFF": "slow FULL", "ADMIN": "slow ROOM"}, standins)
    write(os.path.join(seed, "MAIL/ADMIN/2.msg"), MSG)
    work = os.path.join(m.SCRATCH, "full")  # the mount point
    result = os.path.join(m.SCRATCH, "full-after")
    os.makedirs(work)
    # A Wine server started outside the namespace would not see the tmpfs.
    subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    script = ('mount -t tmpfs -o size=16m none "$1" && cp -a "$2/." "$1" && cd "$1" || exit 99\n'
              '"$4"; status=$?; cp -a "$1/." "$3"; exit $status\n')
    out_path = work + ".out"
    proc = subprocess.Popen(["unshare", "-m", "sh", "-c", script, "sh", work, seed, result, env.opts.mailnight],
                            stdin=subprocess.DEVNULL, stdout=open(out_path, "wb"), stderr=open(out_path + ".err", "wb"),
                            env=env.environment())

    def inside(command):
        return subprocess.run(["nsenter", "-t", str(proc.pid), "-m", "sh", "-c", command, "sh", work],
                              capture_output=True, timeout=60).stdout

    def waiting_for(target):
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and proc.poll() is None:
            if inside('cat "$1/NORPAX.WAI" 2>/dev/null').strip() == target:
                return True
            time.sleep(0.1)
        return False

    filled = waiting_for(b"STAFF")
    if filled:
        inside('cat /dev/zero >"$1/FILLER" 2>/dev/null; : >"$1/FULL"')
    freed = filled and waiting_for(b"ADMIN")
    inside('rm -f "$1/FILLER"; : >"$1/ROOM"')
    proc.wait(timeout=240)
    out = open(out_path, "rb").read().decode("latin-1")
    files = tree(result) if os.path.isdir(result) else {}
    check("wine: a full disk while the interpreter lists a directory: that directory kept, status 1",
          filled and freed and proc.returncode == 1 and files.get("NIGHTRUN.3", b"") == b""
          and files.get("MAIL/ADMIN/2.msg") == MSG and files.get("MAIL/ADMIN/1.msg") == MSG
          and "MAIL/SALES/2.msg" not in files and "MAIL/STAFF/2.msg" not in files
          and "summary: MAIL\\ADMIN: kept (no proof of its import: NIGHTRUN.3 names none of its 2 message files" in out,
          "waited %s %s, status %s\n%s%s" % (filled, freed, proc.returncode, out,
                                              open(out_path + ".err", "rb").read().decode("latin-1")))


# ---- Without an interpreter ----------------------------------------------------------------------

def posix_cases(env):
    # NIGHTRUN.BAT cannot be written (a directory has its name): named, with the cause.
    work = fresh("runner-file")
    installation(work)
    for program in ("NORPAX.EXE", "PKZIP.EXE"):
        write(os.path.join(work, program), b"")
    os.makedirs(os.path.join(work, "NIGHTRUN.BAT"))
    got, out, err = env.night(work, NIGHT_BATCH=m.shell_standin(work, "echo BATCH RAN\n"))
    check("a runner's file that cannot be written is named: status 4, no batch",
          got == 4 and ("batch: NIGHTRUN.BAT cannot be written in %s (code 5, read-only or access denied): no import "
                        "and no purge tonight" % os.path.realpath(work)) in out and "BATCH RAN" not in out
          and os.path.exists(os.path.join(work, "MAIL/STAFF/2.msg")), out)

    # A listing of an earlier night that cannot be removed would be read as tonight's: where
    # the interpreter cannot write STAFF's, the old one names its messages.
    work = fresh("stale-listing")
    installation(work)
    for program in ("NORPAX.EXE", "PKZIP.EXE"):
        write(os.path.join(work, program), b"")
    write(os.path.join(work, "NIGHTRUN.2"), b"2.msg\r\n")
    os.chmod(os.path.join(work, "NIGHTRUN.2"), 0o444)
    script = m.LISTINGS.splitlines()[0] + "\nprintf '1 C\\r\\n2 C\\r\\nend\\r\\n' >NIGHTRUN.END\nrm -f NIGHTRUN.DEL\n"
    got, out, err = env.night(work, NIGHT_BATCH=m.shell_standin(work, script))
    check("a listing of an earlier night that cannot be removed: named, no batch, nothing purged: status 4",
          got == 4 and ("batch: NIGHTRUN.2 of an earlier night cannot be removed from %s (code 5, read-only or access "
                        "denied): no import and no purge tonight" % os.path.realpath(work)) in out
          and os.path.exists(os.path.join(work, "MAIL/STAFF/2.msg")) and os.path.exists(os.path.join(work, "MAIL/SALES/2.msg")),
          out)


# ---- The Windows runner under Wine ----------------------------------------------------------------

def windows_cases(env, wine, standins):
    work = with_standins("windows-case", {"SALES": "slow GO"}, standins)
    other_case_night(env, work, [wine, m.windows_runner(env)], "windows")


def main():
    opts = m.suite_options()
    env = m.Env(opts)
    with tempfile.TemporaryDirectory(prefix="mnp.") as scratch:
        m.SCRATCH = scratch
        if opts.suite == "posix":
            posix_cases(env)
        else:
            wine, why = m.find_wine(opts.wine)
            if not wine:
                print("skipped: " + why)
                return SKIP
            standins = m.build_standins(os.path.join(scratch, "standins"))
            if not standins:
                print("skipped: no MinGW-w64 compiler for the stand-ins")
                return SKIP
            with m.wine_prefix(wine, scratch):
                if opts.suite == "wine":
                    wine_cases(env, standins)
                else:
                    windows_cases(env, wine, standins)
    print("%d passed, %d failed" % (m.passed, len(m.failures)))
    return 1 if m.failures else 0


if __name__ == "__main__":
    sys.exit(main())
