#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The night runner and its children end to end, without a batch interpreter: stand-in tools
that end with each status the runner explains, batches (shell stand-ins) that close their
output, ignore SIGTERM or cannot be started, stops during the checks, the runner's own files
and lock refused, the waits seen by strace. The built tools are on PATH; a stand-in for one of
them comes first."""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import e2e_mailnight as base
from e2e_mailnight import MSG, Env, alive, check, end_line, fresh, installation, processes_in, shell_standin, tree, \
    wait_for, wait_for_text, write
# A batch interpreter that runs the batch through as the interpreter would: each block's
# listing of its directory's messages, every block's end and the end marker.
THROUGH = r"""tr -d '\r' <"$1" | while read -r word flag pattern target; do
    [ "$word" = DIR ] || continue
    dir=$(printf '%s\n' "${pattern%\\*}" | tr '\\' /)
    ls "$dir" | grep -i '\.msg$' | sed 's/$/\r/' >"${target#>}"
done
printf '1 C\r\n2 C\r\nend\r\n' >NIGHTRUN.END
rm -f NIGHTRUN.DEL
"""
# The explanation of each status the tools end with.
MEANINGS = [
    (2, "Runtime error 002 means a file was not found"),
    (3, "Runtime error 003 means a path was not found"),
    (4, "Runtime error 004 means too many files were open"),
    (5, "Runtime error 005 means access was denied (a read-only file, or one locked by another run)"),
    (101, "Runtime error 101 means the disk is full"),
    (150, "Runtime error 150 means the disk is write-protected"),
    (152, "Runtime error 152 means the drive is not ready"),
    (160, "Runtime error 160 means a write failed on the device"),
    (161, "Runtime error 161 means a read failed on the device"),
    (162, "Runtime error 162 means the system reported another failure"),
    (255, "status 255 means it was stopped (Ctrl-Break)"),
    (7, "status 7"),
]


def programs(work):
    for program in ("NORPAX.EXE", "PKZIP.EXE"):
        write(os.path.join(work, program), b"")


def standin_tool(name, body):
    """A folder, first on PATH, with a stand-in for the tool `name`: a shell script."""
    folder = os.path.join(SCRATCH, "standin-" + name)
    shutil.rmtree(folder, ignore_errors=True)
    write(os.path.join(folder, name), b"#!/bin/sh\n" + body.encode())
    os.chmod(os.path.join(folder, name), 0o755)
    return folder


def with_first(env, folder, **extra):
    e = env.environment(**extra)
    e["PATH"] = folder + os.pathsep + e["PATH"]
    return e


def lines_of(out, step):
    return [re.sub(r"^\S+ %s: " % step, "", l) for l in out.splitlines() if re.match(r"^\S+ %s: " % step, l)]


# ---- The tools' statuses explained ----------------------------------------------------------------

def tool_statuses(env):
    """Each status of a tool as the runner explains it: tavex before the batch, vemtrax and
    purgox after a batch that ran through."""
    for status, meaning in MEANINGS:
        work = fresh("tavex-%d" % status)
        installation(work)
        real = os.path.realpath(work)
        got, out, err = env.night(work, env=with_first(env, standin_tool("tavex", "exit %d\n" % status)))
        suffix = "" if status == 255 else (
            ": TAVEX.NX2 is held by another run of tavex, or nximport.bat cannot be replaced, in " + real if status == 5
            else ": TAVEX.NX2 read, nximport.tmp and nximport.bat written in " + real)
        check("tavex ends %d: explained, status 3, no import" % status,
              got == 3 and lines_of(out, "tavex")[:1] == [meaning + suffix]
              and end_line(out) == "summary: night ends with status 3: tavex failed with status %d: no import and no purge"
              % status and "MAIL\\SALES: not imported (tavex failed: 2 message files)" in lines_of(out, "summary")
              and not os.path.exists(os.path.join(work, "IMPORT.FLG")), out)

        work = fresh("vemtrax-%d" % status)
        installation(work)
        programs(work)
        real = os.path.realpath(work)
        got, out, err = env.night(work, env=with_first(env, standin_tool("vemtrax", "exit %d\n" % status),
                                                       NIGHT_BATCH=shell_standin(work, THROUGH)))
        suffix = "" if status == 255 else \
            ": vemtrax.nx2 and the files it watches read, export.nx2 and vemtrax.nx2 written in " + real
        check("vemtrax ends %d: explained, status 3, the purge still runs" % status,
              got == 3 and lines_of(out, "vemtrax")[:1] == [meaning + suffix]
              and end_line(out) == "summary: night ends with status 3: vemtrax failed with status %d" % status
              and not os.path.exists(os.path.join(work, "MAIL/SALES/2.msg")), out)

        work = fresh("purgox-%d" % status)
        installation(work)
        programs(work)
        got, out, err = env.night(work, env=with_first(env, standin_tool("purgox", "exit %d\n" % status),
                                                       NIGHT_BATCH=shell_standin(work, THROUGH)))
        check("purgox ends %d: explained, status 3, the messages back" % status,
              got == 3 and "purge: purgox failed: " + meaning in [re.sub(r"^\S+ ", "", l) for l in out.splitlines()]
              and end_line(out) == "summary: night ends with status 3: purgox failed with status %d" % status
              and tree(work).get("MAIL/SALES/2.msg") == MSG, out)

    # A file of the tool's is blamed only when it is there and read-only; a missing list is named.
    for tool, files, status, blamed in [
        ("tavex", ("nximport.bat",), 5, ": nximport.bat is read-only in "),
        ("tavex", ("TAVEX.NX2",), 5, ": TAVEX.NX2 is read-only in "),
        ("tavex", (), 5, ": TAVEX.NX2 is held by another run of tavex, or nximport.bat cannot be replaced, in "),
        ("tavex", ("-TAVEX.NX2",), 2, ": TAVEX.NX2 not found in "),
        ("tavex", ("-TAVEX.NX2",), 3, ": TAVEX.NX2 not found in "),
        ("vemtrax", ("export.nx2",), 5, ": export.nx2 is read-only in "),
        ("vemtrax", ("vemtrax.nx2",), 5, ": vemtrax.nx2 is read-only in "),
        ("vemtrax", ("=export.nx2",), 5, ": vemtrax.nx2 and the files it watches read, export.nx2 and vemtrax.nx2 "
                                         "written in "),
        ("vemtrax", ("-vemtrax.nx2",), 2, ": vemtrax.nx2 not found in "),
        ("vemtrax", ("-vemtrax.nx2",), 3, ": vemtrax.nx2 not found in "),
    ]:
        work = fresh("blamed")
        installation(work)
        for name in files:
            path = os.path.join(work, name.lstrip("-="))
            if name.startswith("-"):
                os.remove(path)
            else:
                write(path, b"x\r\n")
                if not name.startswith("="):
                    os.chmod(path, 0o444)
        got, out, err = env.night(work, env=with_first(env, standin_tool(tool, "exit %d\n" % status),
                                                       NIGHT_PATH="nowhere"))
        what = ", ".join(files) or "no file"
        check("%s ends %d, %s: '%s'" % (tool, status, what, blamed.strip(": ")),
              ("%s: " % tool) + dict(MEANINGS)[status] + blamed + os.path.realpath(work)
              in [re.sub(r"^\S+ ", "", l) for l in out.splitlines()], out)


# ---- The batch as a child ----------------------------------------------------------------------------

def batch_children(env):
    # A batch that writes, is silent a while, writes again, closes its output and runs on: the
    # time limit still ends it, with all it wrote (an unfinished last line too) in the log.
    work = fresh("closed")
    installation(work)
    programs(work)
    interpreter = shell_standin(work, "printf 'first line\\n'\nsleep 0.5\nprintf 'last words'\nexec >&- 2>&-\nsleep 60\n")
    started = time.monotonic()
    got, out, err = env.night(work, NIGHT_BATCH=interpreter, NIGHT_TIME_LIMIT="2")
    check("a batch with its output closed, past NIGHT_TIME_LIMIT: ended, status 4, its lines in the log",
          got == 4 and "batch| first line" in out and "batch| last words" in out
          and "the batch did not run through: it ran past NIGHT_TIME_LIMIT (2 s) and was stopped" in out
          and end_line(out).startswith("summary: night ends with status 4: the batch did not run through")
          and os.path.exists(os.path.join(work, "IMPORT.FLG")) and not processes_in(work)
          and time.monotonic() - started < 120, out)

    # The SIGKILL for a batch that ignores SIGTERM comes no sooner than 5 s after the SIGTERM.
    work = fresh("grace")
    installation(work)
    programs(work)
    interpreter = shell_standin(work, "trap '' TERM\nsleep 300 &\necho $! >CHILD\necho running\nwait\n")
    out_path = work + ".out"
    proc = subprocess.Popen([env.opts.mailnight], cwd=work, stdin=subprocess.DEVNULL, stdout=open(out_path, "wb"),
                            stderr=subprocess.STDOUT, env=env.environment(NIGHT_BATCH=interpreter))
    waited = wait_for(os.path.join(work, "CHILD"), proc) and wait_for_text(out_path, "batch| running", proc)
    child = int(open(os.path.join(work, "CHILD")).read()) if waited else 0
    sent = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    while waited and alive(child) and time.monotonic() - sent < 60:
        time.sleep(0.01)
    gone = time.monotonic() - sent
    proc.wait(timeout=60)
    check("a batch that ignores SIGTERM is killed no sooner than 5 s after it (%.1f s)" % gone,
          waited and not alive(child) and gone >= 5.0 and proc.returncode == -signal.SIGTERM,
          open(out_path).read())

    # An interpreter that cannot be started: said, status 4, and no zombie left of it (the
    # next child, vemtrax, sees its parent's children). Its own interpreter missing is code 2,
    # one under a file that is no directory code 3; either is "not found".
    for shebang, code in [(b"#!/nonexistent/interpreter", 2), (b"#!/etc/passwd/interpreter", 3)]:
        no_exec(env, shebang, code)

    # A stop during the checks: the batch never starts, no IMPORT.FLG, nothing imported or purged.
    if not shutil.which("strace"):
        print("  skip  stops during the checks, the runner's waits, its pipes and its lock (strace not installed)")
        return
    for name in ("TERM", "INT", "HUP"):
        work = fresh("checks-" + name)
        installation(work)
        programs(work)
        interpreter = shell_standin(work, "touch BATCH.RAN\n")
        proc = subprocess.run(["strace", "--quiet=all", "-o", "/dev/null", "-P", "nximport.bat", "-e", "trace=openat",
                               "-e", "inject=openat:signal=%s:when=1" % name, env.opts.mailnight],
                              cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                              env=env.environment(NIGHT_BATCH=interpreter), timeout=120)
        out = proc.stdout.decode("latin-1")
        number = getattr(signal, "SIG" + name)
        check("SIG%s during the checks: the batch never starts, no IMPORT.FLG, nothing imported or purged" % name,
              proc.returncode == -number and not os.path.exists(os.path.join(work, "BATCH.RAN"))
              and not os.path.exists(os.path.join(work, "IMPORT.FLG"))
              and not any(n.startswith("NIGHTRUN") for n in os.listdir(work))
              and re.search(r" night stopped by SIG%s: during the step \w+; nothing was imported or purged$" % name,
                            out.splitlines()[-1] if out else "") is not None
              and tree(work).get("MAIL/SALES/2.msg") == MSG, out)

    # While a child runs silent, and then with its output closed, the runner waits in sleeps:
    # a few calls a tenth of a second, not a busy loop.
    work = fresh("waits")
    installation(work)
    programs(work)
    interpreter = shell_standin(work, "sleep 1.5\nexec >&- 2>&-\nsleep 1.5\n")
    log = os.path.join(SCRATCH, "waits.log")
    proc = subprocess.run(["strace", "-qq", "-o", log, "-e", "trace=poll,ppoll,wait4,nanosleep,clock_nanosleep,read",
                           env.opts.mailnight], cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                          env=env.environment(NIGHT_BATCH=interpreter), timeout=120)
    calls = open(log).read().splitlines()
    out = proc.stdout.decode("latin-1")
    check("a silent child, then one with its output closed: the runner's waits are sleeps (%d calls in 3 s)"
          % len(calls), proc.returncode == 4 and 20 <= len(calls) < 1500, out)

    # The second pipe of a start cannot be made: the first pipe's two descriptors are closed,
    # and no other; the same for a fork that fails after both pipes.
    for call, when, fds, why in [("pipe2", 4, 2, "the second pipe"), ("clone", 2, 4, "the fork")]:
        work = fresh("pipes")
        installation(work)
        programs(work)
        log = os.path.join(SCRATCH, "pipes.log")
        interpreter = shell_standin(work, "touch BATCH.RAN\n")
        proc = subprocess.run(["strace", "-qq", "-o", log, "-e", "trace=pipe2,close,clone,clone3,fork,vfork", "-e",
                               "inject=%s:error=EMFILE:when=%d" % (call, when), env.opts.mailnight],
                              cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                              env=env.environment(NIGHT_BATCH=interpreter), timeout=120)
        out = proc.stdout.decode("latin-1")
        rows = open(log).read().splitlines()
        made = []
        closed = []
        for i, row in enumerate(rows):
            if "(INJECTED)" in row:
                made = [int(n) for r in rows[:i] for n in re.findall(r"^pipe2\(\[(\d+), (\d+)\]", r) for n in n][-fds:]
                closed = [int(m.group(1)) for r in rows[i + 1:i + 1 + fds] for m in [re.match(r"^close\((\d+)\)", r)]
                          if m]
                break
        check("%s of the batch's start fails: status 4, its descriptors closed, no other (%s, %s)"
              % (why, made, closed),
              proc.returncode == 4 and "the interpreter could not be started (code 4)" in out
              and len(made) == fds and sorted(made) == sorted(closed)
              and not os.path.exists(os.path.join(work, "BATCH.RAN")), "\n".join(rows[-30:]) + "\n" + out)

    # A lock call that fails otherwise than "held": no night without the lock, status 2; a file
    # system that cannot lock at all lets the night run unlocked.
    for error, status, text in [("EIO", 2, "the lock %s/mailnight.lck cannot be taken (code 162): "),
                                ("ENOLCK", 4, "checks: NORPAX is not in NIGHT_PATH")]:
        work = fresh("lock-" + error)
        installation(work)
        before = tree(work)
        proc = subprocess.run(["strace", "-qq", "-o", "/dev/null", "-e", "trace=flock", "-e",
                               "inject=flock:error=%s" % error, env.opts.mailnight],
                              cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                              env=env.environment(NIGHT_PATH="nowhere", NIGHT_LOG="night.log"), timeout=120)
        out = proc.stdout.decode("latin-1")
        expected = text % os.path.realpath(work) if "%s" in text else text
        if status == 2:
            ok = (expected in out and "no night without it" in out
                  and end_line(out) == "summary: night ends with status 2: the lock cannot be taken"
                  and tree(work) == dict(before, **{"mailnight.lck": b""}))
        else:
            ok = expected in out and os.path.exists(os.path.join(work, "night.log"))
        check("flock fails with %s: status %d%s" % (error, status, ", nothing written" if status == 2 else ", unlocked"),
              proc.returncode == status and ok, out)


def group_and_signals(env):
    """The batch's process group and signals: a member's own tidying on SIGTERM is waited for,
    a batch killed by a signal is said as 128 + its number, SIGPIPE is the default again in the
    batch, and a batch goes with a runner killed outright."""
    # Past the time limit the group gets SIGTERM; a member that tidies before it ends is
    # given the time (well within the 5 s before SIGKILL).
    work = fresh("tidy")
    installation(work)
    programs(work)
    member = "trap 'sleep 0.5; echo tidied >TIDIED; exit 0' TERM; while :; do sleep 0.1; done"
    got, out, err = env.night(work, NIGHT_TIME_LIMIT="2",
                              NIGHT_BATCH=shell_standin(work, 'sh -c "%s" &\nsleep 60\n' % member))
    check("past the time limit: a member of the batch's group that tidies on SIGTERM is waited for",
          got == 4 and os.path.exists(os.path.join(work, "TIDIED")) and not processes_in(work), out)

    # What the batch writes as the time limit stops it reaches the log.
    work = fresh("last-words")
    installation(work)
    programs(work)
    got, out, err = env.night(work, NIGHT_TIME_LIMIT="2", NIGHT_BATCH=shell_standin(
        work, "trap 'echo stopped by the limit; exit 1' TERM\necho running\nwhile :; do sleep 0.1; done\n"))
    check("the batch's last line, written as the time limit stopped it, is in the log",
          got == 4 and "batch| running" in out and "batch| stopped by the limit" in out, out)

    work = fresh("killed-batch")
    installation(work)
    programs(work)
    got, out, err = env.night(work, NIGHT_BATCH=shell_standin(work, "kill -9 $$\n"))
    check("a batch killed by SIGKILL: 'the interpreter ended with status 137'",
          got == 4 and "the batch did not run through: the interpreter ended with status 137" in out, out)

    # The runner ignores SIGPIPE; its children do not: a pipe's writer ends quietly with it.
    work = fresh("sigpipe")
    installation(work)
    programs(work)
    got, out, err = env.night(work, NIGHT_BATCH=shell_standin(work, "yes | head -n 1 >/dev/null\necho piped\n"))
    check("SIGPIPE is the default in the batch: 'yes | head' ends quietly",
          "batch| piped" in out and "Broken pipe" not in out and "write error" not in out, out)

    # A runner killed outright takes its batch along.
    work = fresh("orphan")
    installation(work)
    programs(work)
    interpreter = shell_standin(work, "echo $$ >BATCH.PID\nwhile :; do sleep 1; done\n")
    proc = subprocess.Popen([env.opts.mailnight], cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env.environment(NIGHT_BATCH=interpreter))
    waited = wait_for(os.path.join(work, "BATCH.PID"), proc)
    time.sleep(0.2)
    batch = int(open(os.path.join(work, "BATCH.PID")).read() or 0) if waited else 0
    proc.kill()
    proc.wait(timeout=60)
    deadline = time.monotonic() + 30
    while batch and alive(batch) and time.monotonic() < deadline:
        time.sleep(0.05)
    check("SIGKILL of the runner: its batch goes with it", waited and batch and not alive(batch), "batch %d" % batch)
    for pid in processes_in(work):
        try:
            os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass


def no_exec(env, shebang, code):
    work = fresh("no-exec")
    installation(work)
    programs(work)
    interpreter = shell_standin(work, "echo never\n")
    with open(interpreter, "wb") as f:
        f.write(shebang + b"\necho never\n")
    seen = os.path.join(SCRATCH, "children.txt")
    if os.path.exists(seen):
        os.remove(seen)
    survey = standin_tool("vemtrax", """python3 - "$PPID" "$$" >%s <<'EOF'
import os, sys
for pid in os.listdir("/proc"):
    try:
        fields = open("/proc/%%s/stat" %% pid).read().rsplit(")", 1)[1].split()
    except OSError:
        continue
    if fields[1] == sys.argv[1] and pid != sys.argv[2]:
        print(pid, fields[0])
EOF
exec vemtrax-real "$@"
""" % seen)
    os.symlink(shutil.which("vemtrax", path=env.path), os.path.join(survey, "vemtrax-real"))
    got, out, err = env.night(work, env=with_first(env, survey, NIGHT_BATCH=interpreter))
    others = open(seen).read() if os.path.exists(seen) else "(not run)"
    check("an interpreter that cannot be started (code %d): said, status 4, no zombie of it beside vemtrax" % code,
          got == 4 and "batch: %s could not be started (not found)" % interpreter in out
          and "the batch did not run through: the interpreter could not be started (code %d)" % code in out
          and others == "", "children of the runner: %r\n%s" % (others, out))


# ---- The checks refuse the night ----------------------------------------------------------------------

def refusals(env):
    """Each way the checks refuse the night: a directory that holds 2.msg is kept, for that
    reason, whether or not the refused batch has a block for it; one without stays "no 2.msg"."""
    real_tavex = shutil.which("tavex", path=env.path)
    for what, tavex, extra, problem in [
        ("nximport.bat cannot be read", "mkdir nximport.bat\n", {}, r"nximport\.bat cannot be read \(code 5\)"),
        ("a batch of another shape at its first line", "printf '@echo off\\r\\nDEL TAVEX.RPT\\r\\n' >nximport.bat\n",
         {}, r'nximport\.bat line 1 is not "@ECHO OFF": a batch of another shape is not run'),
        ("a batch of another shape after its blocks", "tavex-real \"$@\" && printf 'ECHO more\\r\\n' >>nximport.bat\n",
         {}, r"nximport\.bat line \d+ is not the end of the batch: a batch of another shape is not run"),
        ("NORPAX not in NIGHT_PATH", None, {"NIGHT_PATH": "nowhere"}, r"NORPAX is not in NIGHT_PATH \(\S+/nowhere\)"),
        ("the interpreter not on PATH", None, {"NIGHT_BATCH": "no-such-interpreter /c"},
         r"the interpreter no-such-interpreter is not on PATH"),
    ]:
        work = fresh("refused")
        installation(work)
        programs(work)
        folder = standin_tool("tavex", tavex or 'exec tavex-real "$@"\n')
        os.symlink(real_tavex, os.path.join(folder, "tavex-real"))
        got, out, err = env.night(work, env=with_first(env, folder, **extra))
        summary = lines_of(out, "summary")
        kept = [l for l in summary if re.match(r"^MAIL\\(SALES|STAFF): kept \(no import: %s\)$" % problem, l)]
        check("the checks refuse (%s): status 4, the directories with 2.msg kept for it, the other not imported"
              % what, got == 4 and len(kept) == 2 and "MAIL\\ADMIN: not imported (no 2.msg: 1 message files)" in summary
              and not os.path.exists(os.path.join(work, "IMPORT.FLG")) and tree(work).get("MAIL/SALES/2.msg") == MSG,
              out)


# ---- The runner's own files ------------------------------------------------------------------------

def own_files(env):
    # The preview's scratch directory cannot be made: said, status 3, nothing changed.
    work = fresh("scratch")
    installation(work)
    before = tree(work)
    got, out, err = env.night(work, "--dry-run", TMPDIR=os.path.join(SCRATCH, "no-such-folder"))
    check("--dry-run without its scratch directory (TMPDIR missing): said, status 3, nothing changed",
          got == 3 and "dry-run: no scratch directory can be made in the system's temporary folder" in out
          and end_line(out) == "summary: night ends with status 3: no scratch directory" and tree(work) == before, out)

    # The preview's own ends: tavex failing (3), a batch of another shape (4), nothing to
    # import (0); and tavex probing a directory above the installation inside its scratch
    # directory, never beside it.
    for what, tavex, status, text in [
        ("tavex fails", "exit 2\n", 3, "summary: night ends with status 3: tavex failed with status 2"),
        ("a batch of another shape", "printf '@echo off\\r\\n' >nximport.bat\n", 4,
         'summary: night ends with status 4: nximport.bat line 1 is not "@ECHO OFF"'),
        ("nothing to import", "exit 0\n", 0, "dry-run: no listed directory holds 2.msg: nothing would be imported tonight"),
    ]:
        work = fresh("preview-ends")
        installation(work)
        programs(work)
        got, out, err = env.night(work, "--dry-run", env=with_first(env, standin_tool("tavex", tavex)))
        check("--dry-run, %s: status %d" % (what, status), got == status and any(
            re.sub(r"^\S+ ", "", l).startswith(text) for l in out.splitlines()), out)
    work = fresh("preview-up")
    installation(work, lines=(b"..\\up\\IN;IMPORT UP",))
    programs(work)
    write(os.path.join(SCRATCH, "up/IN/2.msg"), MSG)
    tmp = os.path.join(SCRATCH, "tmp")
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    write(os.path.join(tmp, "up"), b"a file beside the scratch directory\n")
    got, out, err = env.night(work, "--dry-run", TMPDIR=tmp)
    check("--dry-run of a directory above the installation: probed inside the scratch directory",
          got == 0 and "would import ..\\up\\IN (UP)" in out and sorted(os.listdir(tmp)) == ["up"], out)

    # A tool missing both beside the runner and on PATH: named, status 3, nothing run.
    folder = os.path.join(SCRATCH, "alone")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(env.opts.mailnight, folder)
    work = fresh("no-tools")
    installation(work)
    e = env.environment()
    e["PATH"] = "/usr/bin:/bin"
    proc = subprocess.run([os.path.join(folder, os.path.basename(env.opts.mailnight))], cwd=work,
                          stdin=subprocess.DEVNULL, capture_output=True, env=e, timeout=120)
    out = proc.stdout.decode("latin-1")
    check("no tools beside mailnight nor on PATH: each named, status 3, nothing run",
          proc.returncode == 3 and all("lock: %s is missing: neither beside mailnight nor on PATH" % t in out
                                       for t in ("tavex", "vemtrax", "purgox"))
          and end_line(out) == "summary: night ends with status 3: tavex is missing" and "tavex|" not in out
          and "could not be started" not in out and not os.path.exists(os.path.join(work, "nximport.bat")), out)

    # A mailnight.lst that a killed night left goes with the night's other files.
    work = fresh("stale-list")
    installation(work)
    write(os.path.join(work, "mailnight.lst"), b"MAIL\\SALES\\mailnight.purge;\r\n")
    got, out, err = env.night(work, NIGHT_PATH="nowhere")
    check("a mailnight.lst of an earlier night is gone after the night",
          got == 4 and not os.path.exists(os.path.join(work, "mailnight.lst")), out)

    # mailnight.lst cannot be written (a folder has its name): no purge, the end line says why.
    work = fresh("no-list")
    installation(work)
    programs(work)
    os.makedirs(os.path.join(work, "mailnight.lst"))
    got, out, err = env.night(work, NIGHT_BATCH=shell_standin(work, THROUGH))
    files = tree(work)
    check("mailnight.lst cannot be written: no purge, status 1, the end line names it; the messages back",
          got == 1 and "purge: mailnight.lst cannot be written (code 5): no purge tonight" in out
          and end_line(out) == "summary: night ends with status 1: mailnight.lst cannot be written: no purge"
          and files.get("MAIL/SALES/2.msg") == MSG and files.get("MAIL/SALES/3.MSG") == MSG
          and files.get("MAIL/STAFF/2.msg") == MSG and not any("mailnight.purge" in k for k in files), out)


def night_files(env):
    """What the night writes and whom it asks: its files flushed, its tools found beside it, its
    settings chosen, the Wine server of its batch ended, its summary left."""
    # Every file of the runner's reaches the disk, and so does the directory that names it.
    if shutil.which("strace"):
        work = fresh("flushed")
        installation(work)
        programs(work)
        log = os.path.join(SCRATCH, "fsync.log")
        proc = subprocess.run(["strace", "-qq", "-y", "-o", log, "-e", "trace=fsync", env.opts.mailnight], cwd=work,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              env=env.environment(NIGHT_BATCH=shell_standin(work, THROUGH)), timeout=120)
        synced = [m.group(1) for row in open(log) for m in [re.search(r"^fsync\(\d+<(.*)>\) += 0", row)] if m]
        real = os.path.realpath(work)
        wanted = [real + "/" + n for n in ("NIGHTRUN.BAT", "NIGHTRUN.DEL", "IMPORT.FLG", "mailnight.state",
                                           "mailnight.lst")] + [real]
        check("the runner's files and their directory flushed: %s" % ", ".join(os.path.basename(w) for w in wanted),
              proc.returncode == 0 and all(w in synced for w in wanted), "flushed %s" % synced)

    # The tools beside the runner's own program, none on PATH.
    folder = os.path.join(SCRATCH, "beside")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(env.opts.mailnight, folder)
    for tool in ("tavex", "vemtrax", "purgox"):
        shutil.copy(shutil.which(tool, path=env.path), folder)
    work = fresh("beside-tools")
    installation(work)
    e = env.environment(NIGHT_PATH="nowhere")
    e["PATH"] = "/usr/bin:/bin"
    proc = subprocess.run([os.path.join(folder, os.path.basename(env.opts.mailnight))], cwd=work,
                          stdin=subprocess.DEVNULL, capture_output=True, env=e, timeout=120)
    out = proc.stdout.decode("latin-1")
    check("the tools beside mailnight, none on PATH: found and run", proc.returncode == 4 and "tavex| TAVEX checking"
          in out and "is missing" not in out and os.path.exists(os.path.join(work, "nximport.bat")), out)

    # A setting set empty in the environment leaves the settings file's value.
    work = fresh("empty-setting")
    installation(work)
    write(os.path.join(work, "mailnight.ini"), b"NIGHT_RECIPIENT=POSTMASTER\r\n")
    os.chmod(os.path.join(work, "mailnight.ini"), 0o644)
    got, out, err = env.night(work, NIGHT_PATH="nowhere", NIGHT_RECIPIENT="")
    check("NIGHT_RECIPIENT empty in the environment: mailnight.ini's recipient",
          got == 4 and b"-tPOSTMASTER " in tree(work).get("nximport.bat", b""), out)

    # The settings file of an account's night: its own or root's is obeyed, another's refused.
    if os.geteuid() == 0 and shutil.which("setpriv"):
        for owner, status, said in [(0, 4, "lock: night starts"), (65533, 2, "owned by another user: refused")]:
            work = fresh("ini-owner")
            installation(work)
            write(os.path.join(work, "mailnight.ini"), b"NIGHT_PATH=nowhere\r\n")
            os.chmod(os.path.join(work, "mailnight.ini"), 0o644)
            for base, dirs, names in os.walk(work):
                for name in dirs + names + [""]:
                    os.chown(os.path.join(base, name), 65534, 65534)
            os.chown(os.path.join(work, "mailnight.ini"), owner, owner)
            os.chmod(SCRATCH, 0o755)
            proc = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", env.opts.mailnight],
                                  cwd=work, stdin=subprocess.DEVNULL, capture_output=True, env=env.environment(),
                                  timeout=120)
            out = (proc.stdout + proc.stderr).decode("latin-1")
            check("a night of another account: mailnight.ini owned by %s is %s" % (
                      "root" if owner == 0 else "a third account", "obeyed" if status == 4 else "refused"),
                  proc.returncode == status and said in out, out)

    # Wine's settings for the batch: WINEDEBUG=-all unless chosen; a setting the night does not
    # know is named, one it knows is not.
    work = fresh("settings-said")
    installation(work)
    programs(work)
    write(os.path.join(work, "mailnight.ini"), b"NIGHT_RECIPIENT=POSTMASTER\r\nNIGHT_COLOUR=blue\r\n")
    os.chmod(os.path.join(work, "mailnight.ini"), 0o644)
    got, out, err = env.night(work, NIGHT_BATCH=shell_standin(work, 'echo "WINEDEBUG=$WINEDEBUG"\n'))
    warned = [l for l in lines_of(out, "lock") if "mailnight.ini line" in l]
    check("the batch gets WINEDEBUG=-all; only the unknown setting of mailnight.ini is named",
          "batch| WINEDEBUG=-all" in out and warned == ["mailnight.ini line 2: unknown setting NIGHT_COLOUR: ignored"],
          out)

    # The summary in the first of the state directories systemd names.
    work = fresh("state")
    installation(work)
    states = [os.path.join(SCRATCH, "state1"), os.path.join(SCRATCH, "state2")]
    for d in states:
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    got, out, err = env.night(work, NIGHT_PATH="nowhere", STATE_DIRECTORY=":".join(states))
    summary = os.path.join(states[0], "night.summary")
    check("STATE_DIRECTORY with two folders: the summary in the first",
          got == 4 and os.path.exists(summary) and os.listdir(states[1]) == []
          and open(summary).read().splitlines()[-1:] == out.splitlines()[-1:], out)

    # A directory named like a message is no message; an interpreter without its execute bit
    # is not on PATH; JOURNAL_STREAM of another file than the standard output gets plain lines.
    work = fresh("odd-names")
    installation(work)
    programs(work)
    os.makedirs(os.path.join(work, "MAIL/SALES/OLD.MSG"))
    os.makedirs(os.path.join(work, "MAIL/ADMIN/OLD.MSG"))
    plain = os.path.join(SCRATCH, "plain-interpreter")
    write(plain, b"#!/bin/sh\n")
    os.chmod(plain, 0o644)
    got, out, err = env.night(work, NIGHT_BATCH=plain + " /c", JOURNAL_STREAM="1:1")
    check("an interpreter that cannot run is not on PATH; a journal stream of another file: plain lines",
          got == 4 and "the interpreter %s is not on PATH" % plain in out and not re.search(r"(?m)^<\d>", out), out)
    got, out, err = env.night(work, NIGHT_BATCH=shell_standin(work, "exit 0\n"))
    check("a folder OLD.MSG is no message", got == 4 and "checks: MAIL\\SALES: 2 message files to import" in out
          and "MAIL\\ADMIN: not imported (no 2.msg: 1 message files)" in lines_of(out, "summary"), out)

    # Markers of an earlier night that cannot be removed: no batch (they would be read as
    # tonight's), status 4.
    work = fresh("old-markers")
    installation(work)
    programs(work)
    write(os.path.join(work, "NIGHTRUN.END"), b"1 C\r\n2 C\r\nend\r\n")
    os.chmod(os.path.join(work, "NIGHTRUN.END"), 0o444)
    got, out, err = env.night(work, NIGHT_BATCH=shell_standin(work, "touch BATCH.RAN\n"))
    files = tree(work)
    check("a read-only NIGHTRUN.END of an earlier night: no batch, status 4, nothing purged",
          got == 4 and any(re.search(r" batch: .*NIGHTRUN\.END.*\(code 5.*no import and no purge tonight$", l)
                           for l in out.splitlines())
          and "BATCH.RAN" not in files and files.get("MAIL/SALES/2.msg") == MSG, out)

    # An interpreter that ends with a failure after every marker: not run through, no purge.
    work = fresh("failed-interpreter")
    installation(work)
    programs(work)
    got, out, err = env.night(work, NIGHT_BATCH=shell_standin(work, THROUGH + "exit 3\n"))
    check("every marker written but the interpreter ends with 3: not run through, status 4, nothing purged",
          got == 4 and "the batch did not run through: the interpreter ended with status 3; 2 of 2 blocks ran to their "
          "end, the end marker written" in out and tree(work).get("MAIL/SALES/2.msg") == MSG, out)

    # Under Wine the night ends its Wine server, -k then -w, and waits for it; after a batch
    # that ran through and after a stop alike.
    folder = os.path.join(SCRATCH, "winebin")
    shutil.rmtree(folder, ignore_errors=True)
    servers = os.path.join(SCRATCH, "servers.txt")
    write(os.path.join(folder, "wine"), ("#!/bin/sh\nfor last; do :; done\nset -- \"$last\"\n[ -e STOP ] && "
                                         "{ touch STARTED; sleep 60; }\n" + THROUGH).encode())
    write(os.path.join(folder, "wineserver"), ("#!/bin/sh\necho \"$1 $WINEPREFIX\" >>%s\n[ \"$1\" = -w ] && sleep 1 "
                                               "&& echo \"-w done\" >>%s\nexit 0\n" % (servers, servers)).encode())
    for name in ("wine", "wineserver"):
        os.chmod(os.path.join(folder, name), 0o755)
    for stop in (False, True):
        work = fresh("wine-server")
        installation(work)
        programs(work)
        if os.path.exists(servers):
            os.remove(servers)
        e = env.environment(NIGHT_BATCH=os.path.join(folder, "wine") + " cmd /c", WINEPREFIX=work + "/prefix")
        if stop:
            write(os.path.join(work, "STOP"), b"")
            proc = subprocess.Popen([env.opts.mailnight], cwd=work, stdin=subprocess.DEVNULL,
                                    stdout=open(work + ".out", "wb"), stderr=subprocess.STDOUT, env=e)
            waited = wait_for(os.path.join(work, "STARTED"), proc)
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=120)
            got, ok = proc.returncode, waited and proc.returncode == -signal.SIGTERM
        else:
            got, out, err = env.night(work, env=e)
            ok = got == 0
        recorded = open(servers).read().splitlines() if os.path.exists(servers) else []
        prefix = work + "/prefix"
        ended = ["-k " + prefix, "-w " + prefix, "-w done"]
        check("under Wine, %s: wineserver -k, then -w waited for, with the night's prefix, before the batch and after"
              % ("a stop during the batch" if stop else "a batch that ran through"),
              ok and recorded == ended + ended, "status %s, wineserver calls %r" % (got, recorded))


def main():
    global SCRATCH
    parser = argparse.ArgumentParser()
    parser.add_argument("--mailnight", required=True)
    parser.add_argument("--tools", nargs="+", required=True, help="folders of tavex, vemtrax and purgox")
    parser.add_argument("-k", default="", help="only the groups whose name holds this text")
    opts = parser.parse_args()
    env = Env(opts)
    with tempfile.TemporaryDirectory(prefix="mnc.") as scratch:
        SCRATCH = base.SCRATCH = scratch
        for group in (tool_statuses, batch_children, group_and_signals, refusals, own_files, night_files):
            if opts.k in group.__name__:
                group(env)
    print("%d passed, %d failed" % (base.passed, len(base.failures)))
    return 1 if base.failures else 0


if __name__ == "__main__":
    sys.exit(main())
