#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The night runner end to end: mailnight runs whole nights of a small installation in
temporary directories, with the built tools on PATH.

--suite posix: the cases that need no batch interpreter (a stand-in shell script as
NIGHT_BATCH, or none reached): usage, settings, the lock, the busy marker, a failing tavex,
missing programs, the log's form, the recovery and the preview.
--suite wine: the batch run by Wine's cmd with the Windows stand-ins of NORPAX and pkzip
(examples/standin, built here with MinGW-w64): imports, archives, arrivals, stops, the time
limit. Skipped (77) without wine or the compiler.
--suite windows: the Windows runner under Wine: its version and its lock.
"""
import argparse
import contextlib
import fcntl
import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import zipfile

import wine_loader

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
STAMP = r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2}"
LINE = re.compile(r"^(<[3456]>)?" + STAMP + r" [a-z-]+[:|] ")
MSG = b"message\r\n"

failures = []
passed = 0


def check(name, ok, detail=""):
    global passed
    if ok:
        passed += 1
        print("  pass  " + name)
    else:
        failures.append(name)
        print("  FAIL  " + name + ("\n        " + detail.replace("\n", "\n        ") if detail else ""))


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def tree(root):
    """Every file under `root` with its bytes, directories as None."""
    found = {}
    for base, dirs, files in os.walk(root):
        for d in dirs:
            found[os.path.relpath(os.path.join(base, d), root)] = None
        for f in files:
            with open(os.path.join(base, f), "rb") as h:
                found[os.path.relpath(os.path.join(base, f), root)] = h.read()
    return found


def installation(work, lines=(b"MAIL\\SALES;IMPORT SALES", b"MAIL\\STAFF;IMPORT STAFF", b"MAIL\\ADMIN;IMPORT ADMIN")):
    """The example installation: SALES and STAFF have 2.msg, ADMIN only other messages."""
    write(os.path.join(work, "TAVEX.NX2"), b"".join(l + b"\r\n" for l in lines))
    write(os.path.join(work, "vemtrax.nx2"), b"")
    write(os.path.join(work, "MAIL/SALES/2.msg"), MSG)
    write(os.path.join(work, "MAIL/SALES/3.MSG"), MSG)
    write(os.path.join(work, "MAIL/SALES/notes.txt"), MSG)
    write(os.path.join(work, "MAIL/STAFF/2.msg"), MSG)
    write(os.path.join(work, "MAIL/ADMIN/1.msg"), MSG)


class Env:
    def __init__(self, opts):
        self.opts = opts
        self.path = os.pathsep.join(opts.tools + [os.environ.get("PATH", "/usr/bin:/bin")])

    def environment(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith("NIGHT_") and k != "JOURNAL_STREAM"}
        env.update(PATH=self.path, TZ="UTC", LC_ALL="C")
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def night(self, work, *args, env=None, **extra):
        """Runs mailnight in `work`; (status, stdout text, stderr text)."""
        out_path = os.path.join(os.path.dirname(work), os.path.basename(work) + ".out")
        with open(out_path, "wb") as out, open(out_path + ".err", "wb") as err:
            proc = subprocess.run([self.opts.mailnight, *args], cwd=work, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=err, env=env or self.environment(**extra), timeout=240)
        with open(out_path, "rb") as f, open(out_path + ".err", "rb") as e:
            return proc.returncode, f.read().decode("latin-1"), e.read().decode("latin-1")


def fresh(name):
    work = os.path.join(SCRATCH, name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    return work


def purged_in(log, step, directory):
    """True when a night of `log` had purgox remove the *.MSG files of `directory` (as the
    step's lines name it) at `step`: by that name, or by the name of the very directory that
    the night handed purgox open ("<directory> goes to purgox as <name>")."""
    handed = {}
    for line in log.splitlines():
        if " lock: night starts in " in line:
            handed = {}
        m = re.search(r" %s: (.*) goes to purgox as (\S+): " % re.escape(step), line)
        if m:
            handed[m.group(2)] = m.group(1)
        m = re.search(r" %s\| Deleting \*\.msg files in (.*)$" % re.escape(step), line)
        if m and handed.get(m.group(1), m.group(1)) == directory:
            return True
    return False


def end_line(out):
    lines = out.splitlines()
    return re.sub("^" + STAMP + " ", "", lines[-1]) if lines else ""


# What the run copy's DIR /B lines write for the example installation's two blocks, as a shell
# stand-in that takes the interpreter's place writes them.
LISTINGS = "".join("ls %s | grep -i '[.]msg$' | sed 's/$/\\r/' >NIGHTRUN.%d\n" % (d, n)
                   for n, d in ((1, "MAIL/SALES"), (2, "MAIL/STAFF")))


def shell_standin(work, body):
    """A shell script that the runner takes for the batch's interpreter."""
    path = os.path.join(os.path.dirname(work), os.path.basename(work) + ".sh")
    write(path, b"#!/bin/sh\n" + body.encode())
    os.chmod(path, 0o755)
    return path


# ---- Without an interpreter --------------------------------------------------------------------

def posix_cases(env):
    work = fresh("usage")
    for words, status, where, text in [
        (["--help"], 0, "out", "Usage: mailnight [--dry-run] [DIR]"),
        (["--version"], 0, "out", "mailnight (mailtidy) "),
        (["--bogus"], 2, "err", "mailnight: unknown option --bogus"),
        (["a", "b"], 2, "err", "mailnight: more than one installation directory: a and b"),
        (["TAVEX.NX2"], 2, "err", "mailnight: TAVEX.NX2 is not a directory"),
    ]:
        installation(work)
        before = tree(work)
        got, out, err = env.night(work, *words)
        check("mailnight %s: status %d, %s" % (" ".join(words), status, text),
              got == status and (out if where == "out" else err).startswith(text) and tree(work) == before,
              "status %d\nout %r\nerr %r" % (got, out, err))

    # A settings file that another account can write chooses no command: refused, nothing written.
    for mode, why in [(0o664, "writable by others than its owner"), (0o646, "writable by others than its owner")]:
        work = fresh("refused")
        installation(work)
        write(os.path.join(work, "mailnight.ini"), b"NIGHT_BATCH=/bin/sh -c\n")
        os.chmod(os.path.join(work, "mailnight.ini"), mode)
        before = tree(work)
        got, out, err = env.night(work)
        check("mailnight.ini of mode %o is refused with status 2, nothing touched" % mode,
              got == 2 and out == "" and err == "mailnight: mailnight.ini is %s: refused (chmod go-w %s/mailnight.ini)\n"
              % (why, os.path.realpath(work)) and tree(work) == before, "status %d\nerr %r" % (got, err))

    # A second night while one holds the lock: 75, one line, no file touched.
    work = fresh("locked")
    installation(work)
    write(os.path.join(work, "mailnight.lck"), b"")
    with open(os.path.join(work, "mailnight.lck"), "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        before = tree(work)
        got, out, err = env.night(work, NIGHT_LOG="night.log")
    lines = out.splitlines()
    check("a held lock: status 75, 'another night holds the installation', nothing touched",
          got == 75 and len(lines) == 3 and lines[1].endswith(" lock: another night holds the installation "
                                                              + os.path.realpath(work)) and tree(work) == before,
          "status %d\n%s" % (got, out))

    # IMPORT.FLG from an earlier night: since when, what to check, vemtrax still, status 5.
    work = fresh("marker")
    installation(work)
    write(os.path.join(work, "IMPORT.FLG"), b"import of the night of x\r\n")
    os.utime(os.path.join(work, "IMPORT.FLG"), (1798079400, 1798079400))  # 2026-12-24T02:30:00Z
    got, out, err = env.night(work, NIGHT_BATCH=shell_standin(work, "echo BATCH RAN >&2\n"))
    check("IMPORT.FLG at the start: status 5, dated, nothing imported or purged, vemtrax ran",
          got == 5 and "marker: IMPORT.FLG is there since 2026-12-24T02:30:00+00:00: an import or purge of an earlier "
          "night did not finish: check TAVEX.RPT" in out and "BATCH RAN" not in out and "vemtrax| " in out
          and "tavex|" not in out and os.path.exists(os.path.join(work, "MAIL/SALES/2.msg"))
          and os.path.exists(os.path.join(work, "IMPORT.FLG")) and os.path.exists(os.path.join(work, "export.nx2")),
          out)

    # A failing tavex: its code explained, no import, status 3.
    work = fresh("tavex")
    installation(work)
    os.remove(os.path.join(work, "TAVEX.NX2"))
    got, out, err = env.night(work)
    check("tavex without TAVEX.NX2: status 3 and the explanation line",
          got == 3 and ("tavex: Runtime error 002 means a file was not found: TAVEX.NX2 not found in "
                        + os.path.realpath(work)) in out and "night ends with status 3: tavex failed" in out, out)

    # The batch's programs missing from NIGHT_PATH: no batch, no IMPORT.FLG, nothing purged.
    work = fresh("programs")
    installation(work)
    write(os.path.join(work, "bin/norpax.exe"), b"")
    got, out, err = env.night(work, NIGHT_PATH="bin", NIGHT_BATCH=shell_standin(work, "echo BATCH RAN\n"))
    check("pkzip missing from NIGHT_PATH: status 4, named, no batch, no IMPORT.FLG, no purge",
          got == 4 and ("checks: pkzip is not in NIGHT_PATH (%s/bin): no import and no purge tonight"
                        % os.path.realpath(work)) in out and "NORPAX is not" not in out and "BATCH RAN" not in out
          and not os.path.exists(os.path.join(work, "IMPORT.FLG")) and not os.path.exists(os.path.join(work, "NIGHTRUN.BAT"))
          and os.path.exists(os.path.join(work, "MAIL/SALES/2.msg")), out)
    work = fresh("interpreter")
    installation(work)
    for program in ("NORPAX.EXE", "PKZIP.COM"):
        write(os.path.join(work, program), b"")
    got, out, err = env.night(work, NIGHT_BATCH="no-such-interpreter /c")
    check("an interpreter not on PATH: status 4, named, no IMPORT.FLG",
          got == 4 and "the interpreter no-such-interpreter is not on PATH" in out
          and not os.path.exists(os.path.join(work, "IMPORT.FLG")), out)

    # A batch interpreter that does not run the batch through (no end marker): status 4,
    # IMPORT.FLG stays, nothing purged; the log's every line is dated; NIGHT_LOG holds the same.
    work = fresh("broken")
    installation(work)
    for program in ("NORPAX.EXE", "PKZIP.EXE"):
        write(os.path.join(work, program), b"")
    interpreter = shell_standin(work, "printf 'runs %s\\r\\n' \"$1\"\necho 'on stderr' >&2\nexit 0\n")
    got, out, err = env.night(work, NIGHT_BATCH=interpreter, NIGHT_LOG="logs/night.log")
    with open(os.path.join(work, "logs/night.log"), "rb") if os.path.exists(os.path.join(work, "logs/night.log")) \
            else open(os.devnull, "rb") as f:
        logged = f.read().decode("latin-1")
    os.makedirs(os.path.join(work, "logs"), exist_ok=True)
    check("no end marker: status 4, IMPORT.FLG stays, no purge, the markers' progress said",
          got == 4 and "batch| runs NIGHTRUN.BAT" in out and "batch| on stderr" in out
          and "the batch did not run through: the interpreter ended with status 0; 0 of 2 blocks ran to their end, no end marker"
          in out and os.path.exists(os.path.join(work, "IMPORT.FLG"))
          and os.path.exists(os.path.join(work, "MAIL/SALES/2.msg")) and not os.path.exists(os.path.join(work, "NIGHTRUN.BAT")),
          out)
    check("every line dated with its step, LF only, the last the end line",
          all(LINE.match(l) for l in out.split("\n")[:-1]) and out.endswith("\n") and "\r" not in out
          and end_line(out).startswith("summary: night ends with status 4: the batch did not run through"), out)
    check("NIGHT_LOG missing its folder: a warning, the log on standard output only",
          "NIGHT_LOG %s/logs/night.log cannot be opened" % os.path.realpath(work) in out and logged == "", out)
    work = fresh("logged")
    installation(work)
    got, out, err = env.night(work, NIGHT_LOG="night.log", NIGHT_PATH="nowhere")
    with open(os.path.join(work, "night.log"), "rb") as f:
        logged = f.read().decode("latin-1")
    got2, out2, err2 = env.night(work, NIGHT_LOG="night.log", NIGHT_PATH="nowhere")
    with open(os.path.join(work, "night.log"), "rb") as f:
        twice = f.read().decode("latin-1")
    check("NIGHT_LOG gets the lines of standard output, appended night after night",
          logged == out and twice == out + out2 and got == 4, logged)

    # The stamps' UTC offset follows TZ, east of UTC positive.
    for tz, offset in [("XYZ-5", "+05:00"), ("ABC+3:30", "-03:30")]:
        work = fresh("zone")
        installation(work)
        got, out, err = env.night(work, NIGHT_PATH="nowhere", TZ=tz)
        lines = out.splitlines()
        check("TZ=%s: every stamp ends in %s" % (tz, offset),
              lines and all(re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d" + re.escape(offset) + " ", l) for l in lines), out)

    # The journal: each line with its priority when standard output is the journal's stream.
    work = fresh("journal")
    installation(work)
    out_path = os.path.join(SCRATCH, "journal.out")
    with open(out_path, "wb") as out_file:
        st = os.fstat(out_file.fileno())
        e = env.environment(NIGHT_PATH="nowhere", JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino))
        subprocess.run([env.opts.mailnight], cwd=work, stdin=subprocess.DEVNULL, stdout=out_file, env=e, timeout=60)
    with open(out_path, "rb") as f:
        lines = f.read().decode().splitlines()
    check("standard output as the journal: <6> for events, <4> warnings, <3> failures",
          lines and all(LINE.match(l) and l[:3] in ("<3>", "<4>", "<6>") for l in lines)
          and lines[0].startswith("<6>") and any(l.startswith("<3>") and "NORPAX is not in NIGHT_PATH" in l for l in lines)
          and any(l.startswith("<4>") and "MAIL\\ADMIN: not imported" in l for l in lines) and lines[-1].startswith("<3>"),
          "\n".join(lines))

    # Under a service: the journal's priorities and the summary file in the state directory.
    def service_night(work, **extra):
        """A night whose standard output is the journal's stream; (status, its lines, standard error)."""
        out_path = work + ".journal"
        with open(out_path, "wb") as out_file, open(out_path + ".err", "wb") as err_file:
            st = os.fstat(out_file.fileno())
            e = env.environment(JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino), **extra)
            proc = subprocess.run([env.opts.mailnight], cwd=work, stdin=subprocess.DEVNULL, stdout=out_file,
                                  stderr=err_file, env=e, timeout=60)
        with open(out_path, "rb") as f, open(out_path + ".err", "rb") as g:
            return proc.returncode, f.read().decode().splitlines(), g.read().decode()

    state = os.path.join(SCRATCH, "state")
    summary_file = os.path.join(state, "night.summary")

    def summary_text():
        return open(summary_file).read() if os.path.exists(summary_file) else None

    os.makedirs(state, exist_ok=True)
    work = fresh("service-failed")
    installation(work)
    write(summary_file, b"an earlier night's summary\n")
    got, lines, err = service_night(work, NIGHT_PATH="nowhere", STATE_DIRECTORY=state)
    kept = summary_text() or ""
    check("a failed night leaves its err lines and summary lines, unprefixed, in STATE_DIRECTORY/night.summary",
          got == 4 and kept.endswith(re.sub("^<3>", "", lines[-1]) + "\n") and "earlier" not in kept
          and all(LINE.match(l) and not l.startswith("<") for l in kept.splitlines())
          and [l for l in kept.splitlines() if "NORPAX is not in NIGHT_PATH" in l]
          and [l for l in kept.splitlines() if "summary: MAIL\\SALES: " in l]
          and not [l for l in kept.splitlines() if " tavex| " in l], kept + "\n".join(lines))

    # The night that another one keeps out: notice, not err; the running night's summary untouched.
    work = fresh("service-locked")
    installation(work)
    write(os.path.join(work, "mailnight.lck"), b"")
    write(summary_file, b"the running night's summary\n")
    with open(os.path.join(work, "mailnight.lck"), "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        got, lines, err = service_night(work, STATE_DIRECTORY=state)
    check("a held lock under the journal: 75, its lines at notice and info, none at err; the summary file untouched",
          got == 75 and len(lines) == 3 and lines[0].startswith("<6>") and lines[1].startswith("<5>")
          and "another night holds the installation" in lines[1] and lines[2].startswith("<5>")
          and summary_text() == "the running night's summary\n", "\n".join(lines))

    # A lock that cannot be taken for another reason is no 75: status 2, the file and the accounts.
    work = fresh("service-lock-failed")
    installation(work)
    os.makedirs(os.path.join(work, "mailnight.lck"))
    got, lines, err = service_night(work, STATE_DIRECTORY=state)
    me = pwd.getpwuid(os.geteuid()).pw_name
    want = ("lock: the lock %s/mailnight.lck cannot be taken (code 5): it belongs to %s and the night runs as %s; "
            "no night without it" % (os.path.realpath(work), me, me))
    check("a lock that cannot be opened: status 2 at err, naming the file, its owner and the night's account",
          got == 2 and lines[-2].startswith("<3>") and lines[-2].endswith(want) and lines[-1].startswith("<3>")
          and lines[-1].endswith("summary: night ends with status 2: the lock cannot be taken")
          and (summary_text() or "").endswith(want + "\n" + re.sub("^<3>", "", lines[-1]) + "\n"), "\n".join(lines))

    # A refused mailnight.ini: its line at err, and the summary file is that line.
    work = fresh("service-refused")
    installation(work)
    write(os.path.join(work, "mailnight.ini"), b"NIGHT_PATH=bin\n")
    os.chmod(os.path.join(work, "mailnight.ini"), 0o666)
    got, lines, err = service_night(work, STATE_DIRECTORY=state)
    check("a refused mailnight.ini under the journal: status 2, its line at err and in the summary file",
          got == 2 and lines == [] and err.startswith("<3>mailnight: mailnight.ini is writable by others")
          and summary_text() == err[3:], err)

    # root in an account's installation: refused before anything, with the command as the owner.
    if os.geteuid() == 0:
        work = fresh("root")
        installation(work)
        nobody = pwd.getpwuid(65534).pw_name
        for base, dirs, files in os.walk(work):
            for name in dirs + files:
                os.chown(os.path.join(base, name), 65534, 65534)
        os.chown(work, 65534, 65534)
        before = tree(work)
        got, out, err = env.night(work, "--dry-run")
        check("root in an installation of %s's: status 2, refused, the command as the owner, nothing made" % nobody,
              got == 2 and out == "" and err == "mailnight: %s belongs to %s, and a night of root's would leave root's "
              "files in it: run it as %s: runuser -u %s -- mailnight --dry-run %s\n"
              % (os.path.realpath(work), nobody, nobody, nobody, os.path.realpath(work)) and tree(work) == before, err)

    # SIGTERM while the batch runs: its whole group ends, one that ignores SIGTERM by SIGKILL.
    work = fresh("stop")
    installation(work)
    for program in ("NORPAX.EXE", "PKZIP.EXE"):
        write(os.path.join(work, program), b"")
    interpreter = shell_standin(work, "trap '' TERM\nsleep 300 &\necho $! >CHILD\necho running\nwait\n")
    proc = subprocess.Popen([env.opts.mailnight], cwd=work, stdin=subprocess.DEVNULL, stdout=open(work + ".out", "wb"),
                            stderr=subprocess.STDOUT, env=env.environment(NIGHT_BATCH=interpreter))
    waited = wait_for(os.path.join(work, "CHILD"), proc) and wait_for_text(work + ".out", "batch| running", proc)
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=60)
    child = int(open(os.path.join(work, "CHILD")).read()) if waited else 0
    out = open(work + ".out").read()
    check("SIGTERM during the batch: the batch's group ended (SIGKILL for what ignores SIGTERM), end line, death by SIGTERM",
          waited and proc.returncode == -signal.SIGTERM and not alive(child)
          and os.path.exists(os.path.join(work, "IMPORT.FLG")) and not os.path.exists(os.path.join(work, "NIGHTRUN.BAT"))
          and out.splitlines()[-1].endswith("batch: night stopped by SIGTERM: during the step batch; IMPORT.FLG stays: check "
                                            "TAVEX.RPT, the mail program's log and the message directories, then remove "
                                            + os.path.realpath(work) + "/IMPORT.FLG"), out)

    # The recovery of what an earlier night left staged: e2e_staging.py.
    crash_sweep(env)

    # The preview: the batch shown, the directories named, nothing of the installation changed.
    work = fresh("preview")
    installation(work, lines=(b"MAIL\\SALES;IMPORT SALES", b"..\\preview-up\\IN;IMPORT UP", b"MAIL\\ADMIN;IMPORT ADMIN"))
    write(os.path.join(SCRATCH, "preview-up/IN/2.msg"), MSG)
    before = tree(work)
    up_before = tree(os.path.join(SCRATCH, "preview-up"))
    got, out, err = env.night(work, "--dry-run", NIGHT_BATCH=shell_standin(work, "exit 0\n"))
    check("--dry-run runs the checks: NORPAX and pkzip missing, each named, status 4 as the night's",
          got == 4 and ("checks: NORPAX is not in NIGHT_PATH (%s): a night would neither import nor purge"
                        % os.path.realpath(work)) in out and "checks: pkzip is not in NIGHT_PATH" in out
          and end_line(out).startswith("summary: night ends with status 4: NORPAX is not in NIGHT_PATH"), out)
    for program in ("NORPAX.EXE", "PKZIP.COM"):
        write(os.path.join(work, program), b"")
    before = tree(work)
    got, out, err = env.night(work, "--dry-run", NIGHT_BATCH=shell_standin(work, "exit 0\n"))
    check("--dry-run: status 0, the batch's lines, the directories it would import and their messages",
          got == 0 and "batch| NORPAX IMPORT SALES" in out and "batch| DEL TAVEX.RPT" in out
          and "would import MAIL\\SALES (SALES)" in out and "  MAIL\\SALES\\3.MSG" in out
          and "MAIL\\ADMIN (ADMIN)" not in out
          # A name that climbs above the installation reaches tavex's block in the preview;
          # an interpreter other than Wine's sees only the installation, so a night refuses it.
          and "batch| NORPAX IMPORT UP" in out and "would not import ..\\preview-up\\IN (UP): its line is refused" in out,
          out)
    check("--dry-run changes nothing: no file in or beside the installation, no lock",
          tree(work) == before and tree(os.path.join(SCRATCH, "preview-up")) == up_before, out)

    # A lock file put anew under its name after the night opened it is locked anew: strace
    # makes the night's look at the name after each lock find no file there (its one stat of
    # mailnight.lck by name in each attempt).
    if not shutil.which("strace"):
        print("  skip  a lock file replaced under the night (strace not installed)")
        return
    for times, status in [(16, 4), (17, 2)]:
        work = fresh("lock-replaced-%d" % times)
        installation(work)
        before = tree(work)
        proc = subprocess.run(["strace", "-f", "--quiet=all", "-o", "/dev/null", "-P", "mailnight.lck", "-e",
                               "trace=newfstatat", "-e", "inject=newfstatat:error=ENOENT:when=1..%d" % times,
                               env.opts.mailnight], cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                              env=env.environment(NIGHT_PATH="nowhere"), timeout=120)
        out = proc.stdout.decode("latin-1")
        if status == 2:
            ok = ("cannot be taken (code 5): it was put anew under its name each of the 17 times the night locked it; "
                  "no night without it" in out and tree(work) == dict(before, **{"mailnight.lck": b""}))
        else:
            ok = "checks: NORPAX is not in NIGHT_PATH" in out
        check("mailnight.lck put anew under its name %d times: %s" % (times, "locked anew, the night goes on" if status == 4
                                                                       else "status 2, named, nothing done"),
              proc.returncode == status and ok, out)


def traced_environment(env, **settings):
    """The night's environment for a night under strace: LeakSanitizer cannot work under
    ptrace, so a sanitizer build is checked without it."""
    e = env.environment(**settings)
    e["ASAN_OPTIONS"] = (e.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    return e


def night_signalled(env, work, e, call, when, signame):
    """A night of `work` in the environment `e` that strace sends SIG`signame` at its
    `when`-th `call`: its status and what it printed."""
    out_path = work + ".signalled"
    with open(out_path, "wb") as out:
        proc = subprocess.run(["strace", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                               "inject=%s:signal=%s:when=%d" % (call, signame, when), env.opts.mailnight],
                              cwd=work, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=e,
                              timeout=60)
    with open(out_path, "rb") as f:
        return proc.returncode, f.read().decode("latin-1")


def crash_sweep(env):
    """The runner killed (SIGKILL) at each call of a kind that moves, makes or removes a file:
    the next night puts every staged message back or finishes the purge that mailnight.state names,
    and a message is gone only where purgox ran (in the killed night or in the next one)."""
    if not shutil.which("strace"):
        print("  skip  kills at each file call of the runner (strace not installed)")
        return
    script = LISTINGS + "printf '1 C\\r\\n2 C\\r\\nend\\r\\n' >NIGHTRUN.END\nrm -f NIGHTRUN.DEL\n"
    results = []
    for call in ("mkdir", "mkdirat", "renameat2", "unlink", "unlinkat", "rmdir", "openat"):
        for when in range(1, 80):
            work = fresh("crash")
            installation(work)
            for program in ("NORPAX.EXE", "PKZIP.EXE"):
                write(os.path.join(work, program), b"")
            before = {k for k, v in tree(work).items() if k.lower().endswith(".msg")}
            e = traced_environment(env, NIGHT_BATCH=shell_standin(work, script))
            status, killed_log = night_signalled(env, work, e, call, when, "KILL")
            if status != -signal.SIGKILL:
                results.append((call, when, "ran through", status == 0))
                break
            got, out, err = env.night(work, env=e)
            files = tree(work)
            # Purged by the killed night, or by the next one finishing that purge.
            lost = [m for m in before if m not in files and
                    not purged_in(killed_log + out, "purge", "%s\\mailnight.purge" % m.rsplit("/", 1)[0].replace("/", "\\"))
                    and not purged_in(out, "recover", "%s/mailnight.purge" % m.rsplit("/", 1)[0])]
            staged = [k for k in files if "mailnight.purge" in k]
            ok = not lost and not staged and "mailnight.state" not in files and got in (0, 5)
            results.append((call, when, "killed", ok))
            if not ok:
                check("killed at %s #%d: the next night recovers everything" % (call, when), False,
                      "lost %s, staged %s, status %s\n%s\n%s" % (lost, staged, got, killed_log, out))
    kills = [r for r in results if r[2] == "killed"]
    check("SIGKILL at every open, mkdir, mkdirat, rename, unlink and rmdir of a night (%d kills): the next night puts every "
          "staged message back, none lost" % len(kills), kills and all(r[3] for r in results), repr(results))


# ---- Nights under Wine's cmd ---------------------------------------------------------------------

BIG = bytes(range(256)) * 6144  # a message of 1.5 MiB


def archive_cases(work_of, night_of, label):
    """A failed import whose archive is no proof: an entry of the right name holding the first
    MiB of a message of 1.5 MiB; an archive of an earlier night of the same date, dated after
    tonight's start, that a failing pkzip leaves as it was. Both keep the directory."""
    work = work_of("short", {"SALES": "2"}, "short 1048576")
    write(os.path.join(work, "MAIL/SALES/2.msg"), BIG)
    got, out = night_of(work)
    files = tree(work)
    check(label + "an entry of the message's name holding its first MiB only: kept, status 1",
          got == 1 and files.get("MAIL/SALES/2.msg") == BIG and files.get("MAIL/SALES/3.MSG") == MSG
          and re.search(r"judgement: MAIL\\SALES: kept \(import failed and the archive MAIL\\SALES\\\d+\.ZIP does not "
                        r"hold 1 of 2 messages as they are \(2\.msg: entry 2\.msg, central record 1048576 bytes, "
                        r"the file 1572864\)\): not purged", out) is not None, out)

    work = work_of("oldzip", {"SALES": "2"}, "fail 1")
    now = time.gmtime()
    archive = os.path.join(work, "MAIL/SALES/%d%d%d.ZIP" % (now.tm_mday, now.tm_mon, now.tm_year))
    # The earlier night's messages had the same names and the same bytes: only the archive's
    # identity tells that no pkzip of tonight wrote it.
    with zipfile.ZipFile(archive, "w") as old:
        old.writestr("2.MSG", MSG)
        old.writestr("3.MSG", MSG)
    ahead = time.time() + 3600
    os.utime(archive, (ahead, ahead))
    before = open(archive, "rb").read()
    got, out = night_of(work)
    files = tree(work)
    check(label + "an archive of an earlier night dated after tonight's start, pkzip failing: kept, status 1",
          got == 1 and files.get("MAIL/SALES/2.msg") == MSG and files.get("MAIL/SALES/3.MSG") == MSG
          and files.get(os.path.relpath(archive, work)) == before
          and re.search(r"judgement: MAIL\\SALES: kept \(import failed and the archive MAIL\\SALES\\\d+\.ZIP is older "
                        r"than the batch \(it was there before, unchanged\)\): not purged", out) is not None, out)


def wine_nights(env, standins):
    def wine_night(name, behaviours, pkzip=None, lines=None, **extra):
        work = fresh(name)
        installation(work, **({"lines": lines} if lines else {}))
        for exe in os.listdir(standins):
            shutil.copy(os.path.join(standins, exe), work)
        write(os.path.join(work, "NORPAX.TXT"), "".join("%s %s\r\n" % b for b in behaviours.items()).encode())
        if pkzip:
            write(os.path.join(work, "PKZIP.TXT"), pkzip.encode() + b"\r\n")
        return work

    def imported(work):
        path = os.path.join(work, "IMPORTED.LOG")
        return open(path, "rb").read().decode() if os.path.exists(path) else ""

    # Every import runs through: purged, status 0, IMPORT.FLG and the runner's files gone.
    work = wine_night("through", {})
    got, out, err = env.night(work)
    files = tree(work)
    check("wine: imports that run through are purged, status 0, the runner's files gone",
          got == 0 and "MAIL/SALES/2.msg" not in files and "MAIL/SALES/3.MSG" not in files
          and files.get("MAIL/SALES/notes.txt") == MSG and "MAIL/STAFF/2.msg" not in files
          and files.get("MAIL/ADMIN/1.msg") == MSG
          and not any(n in files for n in ("IMPORT.FLG", "NIGHTRUN.BAT", "NIGHTRUN.END", "NIGHTRUN.DEL",
                                           "mailnight.lst", "mailnight.state", "TAVEX.RPT", "nximport.bat",
                                           "MAIL/SALES/mailnight.purge"))
          and "summary: MAIL\\SALES: imported" in out and "summary: messages removed 3, left 1" in out
          and end_line(out) == "summary: night ends: every step ran through"
          and "MAIL\\SALES|3.MSG" in imported(work), out)

    # A failed import with its archive is purged; one that imported nothing is kept (1).
    work = wine_night("example", {"SALES": "2", "STAFF": "1"})
    got, out, err = env.night(work)
    files = tree(work)
    check("wine: a failed import archived is purged, one that imported nothing kept; status 1",
          got == 1 and "MAIL/SALES/2.msg" not in files and files.get("MAIL/STAFF/2.msg") == MSG
          and re.search(r"judgement: MAIL\\SALES: archived \(MAIL\\SALES\\\d+\.ZIP\)", out) is not None
          and "summary: MAIL\\STAFF: kept (the mail program imported nothing (STAFF))" in out
          and "batch: TAVEX.RPT: TAVEX detected *.msg files in STAFF but NORPAX imported 0" in out
          and "IMPORT.FLG" not in files, out)

    # The archive lacks a message: kept.
    work = wine_night("lack", {"SALES": "3"}, pkzip="lack")
    got, out, err = env.night(work)
    files = tree(work)
    check("wine: an archive that lacks a message keeps the directory",
          got == 1 and files.get("MAIL/SALES/2.msg") == MSG and files.get("MAIL/SALES/3.MSG") == MSG
          and re.search(r"MAIL\\SALES: kept \(import failed and the archive MAIL\\SALES\\\d+\.ZIP lacks 1 of 2 messages \(2\.msg\)\)",
                        out) is not None, out)
    archive_cases(lambda name, behaviours, pkzip: wine_night(name, behaviours, pkzip=pkzip),
                  lambda work: env.night(work)[:2], "wine: ")
    work = wine_night("nozip", {"SALES": "2"}, pkzip="fail 1")
    got, out, err = env.night(work)
    check("wine: a failed import without its archive is kept",
          got == 1 and os.path.exists(os.path.join(work, "MAIL/SALES/2.msg"))
          and "the archive MAIL\\SALES\\" in out and ".ZIP is missing" in out, out)

    # A message the purge cannot remove (read-only, also for root) stays where it is, named as
    # read-only, and fails the night; the others of its directory go.
    work = wine_night("readonly", {})
    os.chmod(os.path.join(work, "MAIL/SALES/3.MSG"), 0o444)
    got, out, err = env.night(work)
    files = tree(work)
    check("wine: a read-only message stays, named as read-only: status 1",
          got == 1 and files.get("MAIL/SALES/3.MSG") == MSG and "MAIL/SALES/2.msg" not in files
          and "summary: MAIL\\SALES: 1 message files kept, not purged: 3.MSG (it is read-only, and the purge removes "
              "no read-only file)" in out
          and "MAIL/SALES/mailnight.purge" not in files and "IMPORT.FLG" not in files
          and "summary: messages removed 2, left 2" in out, out)

    # NOPURGE.FLG keeps the purge from removing anything: the messages are back, status 1.
    work = wine_night("nopurge", {})
    write(os.path.join(work, "nopurge.flg"), b"")
    got, out, err = env.night(work)
    files = tree(work)
    check("wine: NOPURGE.FLG (any letter case): purgox removes nothing, the messages back, status 1",
          got == 1 and files.get("MAIL/SALES/2.msg") == MSG and files.get("MAIL/STAFF/2.msg") == MSG
          and "purge: NOPURGE.FLG is there: purgox removes nothing tonight" in out
          and "purge| System importing files now, cannot delete *.msg's" in out
          and "after: MAIL\\SALES: 2 message files remained after the purge" in out
          and "MAIL/SALES/mailnight.purge" not in files and "mailnight.state" not in files, out)

    # The mail program missing where the interpreter looks: no batch, nothing purged.
    work = wine_night("unrecognized", {})
    os.remove(os.path.join(work, "NORPAX.EXE"))
    got, out, err = env.night(work)
    check("wine: NORPAX missing: status 4, named, nothing purged",
          got == 4 and "checks: NORPAX is not in NIGHT_PATH (%s)" % os.path.realpath(work) in out
          and os.path.exists(os.path.join(work, "MAIL/SALES/2.msg")), out)

    # A message that arrives while the import runs is not purged.
    work = wine_night("arrival", {"SALES": "slow GO"})
    proc = subprocess.Popen([env.opts.mailnight], cwd=work, stdin=subprocess.DEVNULL,
                            stdout=open(work + ".out", "wb"), stderr=subprocess.STDOUT, env=env.environment())
    waited = wait_for(os.path.join(work, "NORPAX.WAI"), proc)
    write(os.path.join(work, "MAIL/SALES/9.msg"), b"arrived\r\n")
    write(os.path.join(work, "MAIL/STAFF/8.msg"), b"before its import\r\n")
    write(os.path.join(work, "GO"), b"")
    proc.wait(timeout=240)
    files = tree(work)
    # 8.msg came after the night noted its directory's files: its import read it, but the file
    # there afterwards cannot be told from another under that name. It stays, named, status 1.
    out = open(work + ".out").read()
    check("wine: messages that arrive during the batch stay; one its import read is named as kept back: status 1",
          waited and proc.returncode == 1 and files.get("MAIL/SALES/9.msg") == b"arrived\r\n"
          and "MAIL/SALES/2.msg" not in files and "MAIL/SALES/3.MSG" not in files
          and files.get("MAIL/STAFF/8.msg") == b"before its import\r\n" and "MAIL\\STAFF|8.msg" in imported(work)
          and "MAIL\\SALES|9.msg" not in imported(work)
          and "summary: MAIL\\STAFF: 1 message files kept, not purged: 8.msg (it came during the batch: "
              "listed by its import, not noted before it)" in out, out)

    # SIGTERM while the import hangs: the batch's group ends, the end line, death by SIGTERM.
    for signal_number, name in [(signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT")]:
        work = wine_night("stop-" + name, {"SALES": "hang"})
        proc = subprocess.Popen([env.opts.mailnight], cwd=work, stdin=subprocess.DEVNULL,
                                stdout=open(work + ".out", "wb"), stderr=subprocess.STDOUT, env=env.environment())
        waited = wait_for(os.path.join(work, "NORPAX.HNG"), proc)
        proc.send_signal(signal_number)
        proc.wait(timeout=60)
        out = open(work + ".out").read()
        check("wine: %s during the batch: its group ended, IMPORT.FLG stays, the end line, death by the signal" % name,
              waited and proc.returncode == -signal_number and os.path.exists(os.path.join(work, "IMPORT.FLG"))
              and os.path.exists(os.path.join(work, "MAIL/SALES/2.msg"))
              and re.search("batch: night stopped by %s: during the step batch; IMPORT.FLG stays" % name,
                            out.splitlines()[-1]) is not None and not processes_in(work), out)

    # The time limit: the batch's group ended, status 4, IMPORT.FLG stays.
    work = wine_night("limit", {"SALES": "hang"})
    got, out, err = env.night(work, NIGHT_TIME_LIMIT="3")
    check("wine: past NIGHT_TIME_LIMIT the batch is ended: status 4, IMPORT.FLG stays, nothing purged",
          got == 4 and "it ran past NIGHT_TIME_LIMIT (3 s) and was stopped" in out
          and os.path.exists(os.path.join(work, "IMPORT.FLG")) and os.path.exists(os.path.join(work, "MAIL/STAFF/2.msg"))
          and not processes_in(work), out)

    # The next night after that: IMPORT.FLG stops it with 5.
    got, out, err = env.night(work)
    check("wine: the night after a cut batch stops at IMPORT.FLG with 5", got == 5 and "IMPORT.FLG is there since" in out,
          out)


def wait_for(path, proc, limit=120):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return True
        if proc.poll() is not None:
            return False
        time.sleep(0.01)
    return False


def alive(pid):
    """True while the process runs (a zombie whose parent has not yet collected it has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_for_text(path, text, proc, limit=120):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        with open(path, "rb") as f:
            if text.encode() in f.read():
                return True
        if proc.poll() is not None:
            return False
        time.sleep(0.01)
    return False


def processes_in(work):
    """Processes whose current directory is `work`: what a night left running there."""
    found = []
    real = os.path.realpath(work)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.path.realpath(os.readlink("/proc/%s/cwd" % pid)) == real:
                found.append(pid)
        except OSError:
            pass
    return found


def build_standins(target):
    compiler = shutil.which("x86_64-w64-mingw32-g++-posix")
    if not compiler:
        return None
    os.makedirs(target, exist_ok=True)
    for standin in ("norpax", "pkzip"):
        subprocess.run([compiler, "-std=c++20", "-O1", "-static", "-o", os.path.join(target, standin.upper() + ".EXE"),
                        os.path.join(ROOT, "examples", "standin", standin + ".cpp")], check=True)
    return target


# ---- The Windows runner under Wine -----------------------------------------------------------------

def windows_runner(env):
    """mailnight.exe with the tools' .exe beside it, as the Windows package installs them; its
    path."""
    bin_dir = os.path.join(SCRATCH, "winbin")
    os.makedirs(bin_dir, exist_ok=True)
    shutil.copy(env.opts.mailnight, bin_dir)
    for tool in env.opts.tools:
        for name in os.listdir(tool):
            if name.endswith(".exe") and name[:-4] in ("tavex", "vemtrax", "purgox"):
                shutil.copy(os.path.join(tool, name), bin_dir)
    return os.path.join(bin_dir, os.path.basename(env.opts.mailnight))


def windows_cases(env, wine):
    work = fresh("windows")
    proc = subprocess.run([wine, env.opts.mailnight, "--version"], cwd=work, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    check("windows: mailnight.exe --version", proc.returncode == 0 and proc.stdout.startswith(b"mailnight (mailtidy) ")
          and proc.stdout.endswith(b"\r\n"), repr(proc.stdout))
    # The lock: a night that waits in its batch holds it; a second one ends with 75.
    runner = windows_runner(env)
    installation(work)
    # The first night waits in its batch until GO is there (a batch called without CALL does
    # not return, so that night ends with 4: only the second night's status counts here).
    write(os.path.join(work, "NORPAX.BAT"), b"@ECHO OFF\r\n:wait\r\nIF NOT EXIST GO GOTO wait\r\n")
    write(os.path.join(work, "PKZIP.BAT"), b"@ECHO OFF\r\n")
    e = env.environment(NIGHT_BATCH="cmd /c")
    first = subprocess.Popen([wine, runner], cwd=work, stdin=subprocess.DEVNULL, stdout=open(work + ".first", "wb"),
                             stderr=subprocess.DEVNULL, env=e)
    waited = wait_for(os.path.join(work, "IMPORT.FLG"), first)
    second = subprocess.run([wine, runner], cwd=work, stdin=subprocess.DEVNULL, capture_output=True, env=e, timeout=120)
    write(os.path.join(work, "GO"), b"")
    first.wait(timeout=120)
    check("windows: a second night while one holds the lock ends with 75, CR LF lines",
          waited and second.returncode == 75 and b"lock: another night holds the installation" in second.stdout
          and second.stdout.endswith(b"\r\n") and first.returncode == 4,
          "%r %r\n%s" % (second.returncode, second.stdout, open(work + ".first").read()))


def windows_night(env, wine, runner, standins):
    """A whole night of the Windows runner: cmd runs the batch, the log in CR LF and in NIGHT_LOG."""
    work = fresh("windows-night")
    installation(work)
    for exe in os.listdir(standins):
        shutil.copy(os.path.join(standins, exe), work)
    write(os.path.join(work, "NORPAX.TXT"), b"SALES 2\r\nSTAFF 1\r\n")
    e = env.environment(NIGHT_BATCH="cmd /c", NIGHT_LOG="night.log")
    proc = subprocess.run([wine, runner], cwd=work, stdin=subprocess.DEVNULL, capture_output=True, env=e, timeout=240)
    files = tree(work)
    out = proc.stdout
    check("windows: a night under cmd: archived purged, imported nothing kept, status 1, CR LF, NIGHT_LOG the same",
          proc.returncode == 1 and "MAIL/SALES/2.msg" not in files and files.get("MAIL/STAFF/2.msg") == MSG
          and b"summary: MAIL\\STAFF: kept (the mail program imported nothing (STAFF))\r\n" in out
          and out.count(b"\r\n") == out.count(b"\n") and files.get("night.log") == out
          and "IMPORT.FLG" not in files and "NIGHTRUN.BAT" not in files, out.decode("latin-1"))


def windows_archives(env, wine, runner, standins):
    """The archive cases with the Windows runner under Wine, cmd running the batch."""
    def work_of(name, behaviours, pkzip):
        work = fresh("windows-" + name)
        installation(work)
        for exe in os.listdir(standins):
            shutil.copy(os.path.join(standins, exe), work)
        write(os.path.join(work, "NORPAX.TXT"), "".join("%s %s\r\n" % b for b in behaviours.items()).encode())
        write(os.path.join(work, "PKZIP.TXT"), pkzip.encode() + b"\r\n")
        return work

    def night_of(work):
        proc = subprocess.run([wine, runner], cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                              env=env.environment(NIGHT_BATCH="cmd /c"), timeout=240)
        return proc.returncode, proc.stdout.decode("latin-1")

    archive_cases(work_of, night_of, "windows: ")


def suite_options(suites=("posix", "wine", "windows")):
    """The words every night suite takes: the runner, the tools' folders, the suite, Wine."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--mailnight", required=True)
    parser.add_argument("--tools", nargs="+", required=True, help="folders of tavex, vemtrax and purgox")
    parser.add_argument("--suite", choices=suites, required=True)
    parser.add_argument("--wine", default="wine")
    return parser.parse_args()


def find_wine(name):
    """The path of Wine's command `name` and None, or None and why the suite is skipped: no
    Wine, or a Wine without its preloader, whose starts fail now and then."""
    wine = shutil.which(name)
    if not wine:
        return None, "no wine"
    missing = wine_loader.preloader_missing(wine)
    if missing:
        return None, "Wine has no preloader, so one start in a few thousand fails (%s not installed)" % missing
    return wine, None


def make_wine_prefix(wine, prefix):
    """Makes the Wine prefix `prefix` and starts its server; a prefix whose cmd cannot run
    (a wineboot that a loaded machine left half done: "could not load kernel32.dll") is made
    again, up to three times, so that no case is judged by a broken prefix."""
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wenv = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    server = os.path.join(os.path.dirname(os.path.realpath(wine)), "wineserver")
    for attempt in range(3):
        subprocess.run([wine, "wineboot", "-i"], env=wenv, timeout=240, **quiet)
        if subprocess.run([wine, "cmd", "/c", "exit", "7"], env=wenv, timeout=240, **quiet).returncode == 7:
            return
        print("  note  the Wine prefix %s does not run cmd: made again" % prefix)
        subprocess.run([server if os.path.exists(server) else "wineserver", "-k"], env=wenv, **quiet)
        shutil.rmtree(prefix, ignore_errors=True)


@contextlib.contextmanager
def wine_prefix(wine, scratch):
    """One prefix for every night of a suite, made and its server started before the first
    night (the nights end the server themselves); the server ended after the last."""
    prefix = os.path.join(scratch, "wineprefix")
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wenv = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    make_wine_prefix(wine, prefix)
    os.environ.update(WINEPREFIX=prefix, WINEDEBUG="-all")
    try:
        yield
    finally:
        server = os.path.join(os.path.dirname(os.path.realpath(wine)), "wineserver")
        subprocess.run([server if os.path.exists(server) else "wineserver", "-k"], env=wenv, **quiet)


def main():
    global SCRATCH
    opts = suite_options()
    env = Env(opts)
    with tempfile.TemporaryDirectory(prefix="mn.") as scratch:
        SCRATCH = scratch
        if opts.suite == "posix":
            posix_cases(env)
        else:
            wine, why = find_wine(opts.wine)
            if not wine:
                print("skipped: " + why)
                return SKIP
            with wine_prefix(wine, scratch):
                if opts.suite == "wine":
                    standins = build_standins(os.path.join(scratch, "standins"))
                    if not standins:
                        print("skipped: no MinGW-w64 compiler for the stand-ins")
                        return SKIP
                    wine_nights(env, standins)
                else:
                    windows_cases(env, wine)
                    standins = build_standins(os.path.join(scratch, "standins"))
                    if standins:
                        runner = os.path.join(scratch, "winbin", os.path.basename(opts.mailnight))
                        windows_night(env, wine, runner, standins)
                        windows_archives(env, wine, runner, standins)
                    else:
                        print("  skip  windows: a night under cmd (no MinGW-w64 compiler for the stand-ins)")
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
