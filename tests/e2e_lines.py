#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The night runner and the lines of TAVEX.NX2 it cannot judge, end to end.

--suite posix: the preview's refused lines, and a line with a drive under an interpreter
that is not Wine's (a shell stand-in).
--suite wine: the POSIX runner, the batch run by Wine's cmd with the Windows stand-ins of
NORPAX and pkzip: a drive letter that Wine maps elsewhere than tavex reads it, the same
directory spelt several ways, one target for two directories, a line whose target tavex cuts,
a directory name longer than tavex probes, two directories that one name reaches in letter
case. Each refused line is named, its directory neither imported nor purged, status 1.
--suite windows: the Windows runner under Wine, cmd running the batch: a drive letter read
as the system reads it, and one directory spelt two ways.
Skipped (77) without wine or the MinGW-w64 compiler for the stand-ins.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e_mailnight as base  # noqa: E402

SKIP = 77
MSG = base.MSG


def night_in(env, name, lines, standins, dirs, runner=None, wine=None, **extra):
    """An installation `name` with TAVEX.NX2 of `lines` and messages 2.msg and 3.MSG in each of
    `dirs` (paths below the installation, or absolute); the night run. (work, status, log)."""
    work = base.fresh(name)
    base.write(os.path.join(work, "TAVEX.NX2"), b"".join(l + b"\r\n" for l in lines))
    base.write(os.path.join(work, "vemtrax.nx2"), b"")
    for d in dirs:
        for m in ("2.msg", "3.MSG"):
            base.write(os.path.join(work, d, m), MSG)
    for exe in os.listdir(standins):
        shutil.copy(os.path.join(standins, exe), work)
    if runner is None:
        got, out, err = env.night(work, **extra)
        return work, got, out
    e = env.environment(NIGHT_BATCH="cmd /c", **extra)
    proc = subprocess.run([wine, runner], cwd=work, stdin=subprocess.DEVNULL, capture_output=True, env=e, timeout=240)
    return work, proc.returncode, proc.stdout.decode("latin-1").replace("\r\n", "\n")


def imported(work):
    path = os.path.join(work, "IMPORTED.LOG")
    return open(path, "rb").read().decode("latin-1") if os.path.exists(path) else ""


def messages_in(path):
    return sorted(n for n in os.listdir(path) if n.lower().endswith(".msg")) if os.path.isdir(path) else []


def dos(path):
    return path.replace("/", "\\").encode()


def refused_named(out, numbers):
    """Each line of `numbers` named as refused in a warning and in the summary."""
    return all(re.search(r"lines: TAVEX\.NX2 line %d \(.*\): .*: not imported and not purged" % n, out) and
               re.search(r"summary: refused: TAVEX\.NX2 line %d \(" % n, out) for n in numbers)


def posix_cases(env):
    # The preview names the lines a night would refuse, and imports none of them.
    work = base.fresh("preview")
    base.write(os.path.join(work, "TAVEX.NX2"), b"MAIL\\SALES;IMPORT SALES\r\nMAIL\\STAFF;IMPORT SALES\r\n")
    for name in ("MAIL/SALES/2.msg", "MAIL/STAFF/2.msg", "NORPAX.EXE", "PKZIP.EXE"):
        base.write(os.path.join(work, name), MSG)
    before = base.tree(work)
    got, out, err = env.night(work, "--dry-run")
    check("posix: --dry-run names the lines a night would refuse and would import neither",
          got == 0 and base.tree(work) == before and "lines: TAVEX.NX2 line 1 (" in out and "lines: TAVEX.NX2 line 2 (" in out
          and "would not import MAIL\\SALES (SALES): its line is refused" in out and "would import" not in out, out)

    # An interpreter other than Wine's: a name with a drive cannot be placed for it, the
    # others are read in the installation. The stand-in marks every block ran through.
    work = base.fresh("dos-drive")
    base.write(os.path.join(work, "TAVEX.NX2"), b"C:" + dos(work) + b"\\SALES;IMPORT SALES\r\nMAIL\\STAFF;IMPORT STAFF\r\n")
    base.write(os.path.join(work, "vemtrax.nx2"), b"")
    for d in ("SALES", "MAIL/STAFF"):
        base.write(os.path.join(work, d, "2.msg"), MSG)
    for program in ("NORPAX.EXE", "PKZIP.EXE"):
        base.write(os.path.join(work, program), b"")
    standin = base.shell_standin(work, "ls MAIL/STAFF | sed 's/$/\\r/' >NIGHTRUN.2\n"
                                 "printf '1 C\\r\\n2 C\\r\\nend\\r\\n' >NIGHTRUN.END\nrm -f NIGHTRUN.DEL\n")
    got, out, err = env.night(work, NIGHT_BATCH=standin)
    batch = open(os.path.join(work, "NIGHTRUN.BAT"), "rb").read() if os.path.exists(os.path.join(work, "NIGHTRUN.BAT")) else b""
    check("posix: under another interpreter a line with a drive is refused, its messages stay; the other purged; "
          "status 1",
          got == 1 and messages_in(os.path.join(work, "SALES")) == ["2.msg"]
          and messages_in(os.path.join(work, "MAIL/STAFF")) == [] and refused_named(out, [1])
          and "names a drive or a root directory" in out and "messages removed 1" in out, out)


def wine_cases(env, standins):
    prefix = os.environ["WINEPREFIX"]
    drive_c = os.path.join(prefix, "drive_c")

    # C: under Wine is the prefix's drive_c, where tavex (a POSIX program) reads the root: the
    # line names two directories, each with its messages. Neither is imported or purged.
    work = base.fresh("drive-c")
    rel = os.path.relpath(work, "/")
    theirs = os.path.join(drive_c, rel, "SALES")
    line = b"C:\\" + dos(rel) + b"\\SALES;IMPORT SALES"
    work, got, out = night_in(env, "drive-c", [line, b"MAIL\\STAFF;IMPORT STAFF"], standins,
                              ["SALES", theirs, "MAIL/STAFF"])
    check("wine: C:\\ that Wine maps to drive_c and tavex to the root: refused, named, neither directory "
          "imported or purged; the other line imported; status 1",
          got == 1 and messages_in(os.path.join(work, "SALES")) == ["2.msg", "3.MSG"]
          and messages_in(theirs) == ["2.msg", "3.MSG"] and not any(l.startswith("C:") for l in imported(work).splitlines())
          and messages_in(os.path.join(work, "MAIL/STAFF")) == [] and refused_named(out, [1])
          and "two places" in out and "the batch ran through: 1 of 1 blocks ran to their end" in out, out)
    shutil.rmtree(os.path.join(drive_c, rel.split("/")[0]), ignore_errors=True)

    # Only the batch's directory is there: tavex never sees its 2.msg; refused all the same.
    work = base.fresh("drive-c-only")
    rel = os.path.relpath(work, "/")
    theirs = os.path.join(drive_c, rel, "SALES")
    work, got, out = night_in(env, "drive-c-only", [b"C:\\" + dos(rel) + b"\\SALES;IMPORT SALES"], standins, [theirs])
    check("wine: a C:\\ line only the batch would reach: refused with status 1, its messages stay",
          got == 1 and messages_in(theirs) == ["2.msg", "3.MSG"] and refused_named(out, [1]), out)
    shutil.rmtree(os.path.join(drive_c, rel.split("/")[0]), ignore_errors=True)

    # Z: and a name without a drive reach what tavex reads: imported and purged, status 0.
    work = base.fresh("drive-z")
    work, got, out = night_in(env, "drive-z", [b"Z:" + dos(work) + b"\\MAIL\\SALES;IMPORT SALES",
                                               b"MAIL\\STAFF;IMPORT STAFF"], standins, ["MAIL/SALES", "MAIL/STAFF"])
    check("wine: Z:\\ and relative names, read alike by tavex and the batch: imported, purged, status 0",
          got == 0 and messages_in(os.path.join(work, "MAIL/SALES")) == [] and messages_in(os.path.join(work, "MAIL/STAFF")) == []
          and imported(work).count("|") == 12 and "refused" not in out, out)

    # The same directory three times, spelt three ways: imported once would be right, but the
    # night cannot tell its imports apart: every line refused, nothing imported or purged.
    work, got, out = night_in(env, "thrice", [b"MAIL\\SALES;IMPORT SALES", b"MAIL\\.\\SALES;IMPORT SALES2",
                                              b"MAIL/SALES\\;IMPORT SALES3", b"MAIL\\STAFF;IMPORT STAFF"],
                              standins, ["MAIL/SALES", "MAIL/STAFF"])
    check("wine: one directory spelt three ways: all three lines refused, not imported, not purged; status 1",
          got == 1 and messages_in(os.path.join(work, "MAIL/SALES")) == ["2.msg", "3.MSG"]
          and "SALES" not in imported(work) and messages_in(os.path.join(work, "MAIL/STAFF")) == []
          and refused_named(out, [1, 2, 3]) and "names the directory that line" in out, out)

    # One target for two directories: the mail program would import the first twice.
    work, got, out = night_in(env, "one-target", [b"MAIL\\SALES;IMPORT SALES", b"MAIL\\STAFF;IMPORT SALES"],
                              standins, ["MAIL/SALES", "MAIL/STAFF"])
    check("wine: one target for two directories: both refused, both kept, nothing imported, no batch run; status 1",
          got == 1 and messages_in(os.path.join(work, "MAIL/SALES")) == ["2.msg", "3.MSG"]
          and messages_in(os.path.join(work, "MAIL/STAFF")) == ["2.msg", "3.MSG"] and imported(work) == ""
          and refused_named(out, [1, 2]) and "every block of nximport.bat is left out" in out, out)

    # A line over 255 characters whose target tavex cuts.
    long_target = b"T" * 250
    work, got, out = night_in(env, "long-line", [b"MAIL\\SALES;IMPORT " + long_target, b"MAIL\\STAFF;IMPORT STAFF"],
                              standins, ["MAIL/SALES", "MAIL/STAFF"])
    check("wine: a line whose target tavex cuts at 255 characters: refused, its messages kept; the other imported",
          got == 1 and messages_in(os.path.join(work, "MAIL/SALES")) == ["2.msg", "3.MSG"]
          and messages_in(os.path.join(work, "MAIL/STAFF")) == [] and refused_named(out, [1])
          and "255 characters" in out, out)

    # A directory name longer than tavex can probe: tavex never finds its 2.msg.
    deep = "MAIL\\" + "D" * 70
    work, got, out = night_in(env, "long-dir", [deep.encode() + b";IMPORT DEEP"], standins, [deep.replace("\\", "/")])
    check("wine: a directory name over tavex's 73 characters: refused, named, status 1 (no night that imports "
          "nothing ends 0 while its messages wait)",
          got == 1 and messages_in(os.path.join(work, deep.replace("\\", "/"))) == ["2.msg", "3.MSG"]
          and refused_named(out, [1]) and "73" in out, out)

    # The list changed between the checks and tavex (an operator's edit during the night):
    # the block whose target no line that the checks read has is left out of the run.
    wrapper_dir = os.path.join(base.SCRATCH, "edit-bin")
    tavex = shutil.which("tavex", path=env.path)
    base.write(os.path.join(wrapper_dir, "tavex"),
               b"#!/bin/sh\nprintf 'MAIL\\\\SALES;IMPORT SALES\\r\\nMAIL\\\\STAFF;IMPORT SALES\\r\\n' >TAVEX.NX2\n"
               b"exec " + tavex.encode() + b" \"$@\"\n")
    os.chmod(os.path.join(wrapper_dir, "tavex"), 0o755)
    work, got, out = night_in(env, "edited", [b"MAIL\\SALES;IMPORT SALES", b"MAIL\\STAFF;IMPORT STAFF"], standins,
                              ["MAIL/SALES", "MAIL/STAFF"], PATH=wrapper_dir + os.pathsep + env.path)
    check("wine: TAVEX.NX2 edited after the checks to give one target to two directories: the block the checks "
          "did not see is left out, its messages kept; status 1",
          got == 1 and messages_in(os.path.join(work, "MAIL/STAFF")) == ["2.msg", "3.MSG"]
          and messages_in(os.path.join(work, "MAIL/SALES")) == [] and imported(work).count("|") == 6
          and "block 2 of nximport.bat (MAIL\\STAFF, SALES) is left out of the run: no line of TAVEX.NX2" in out
          and "summary: refused: block 2 of nximport.bat" in out, out)

    # MAIL\SALES and mail\sales, two directories on Linux: each name reaches both.
    work, got, out = night_in(env, "case", [b"MAIL\\SALES;IMPORT SALES", b"mail\\sales;IMPORT SALES2",
                                            b"MAIL\\STAFF;IMPORT STAFF"], standins, ["MAIL/SALES", "mail/sales", "MAIL/STAFF"])
    check("wine: MAIL\\SALES and mail\\sales, two directories: both lines refused, both kept; status 1",
          got == 1 and messages_in(os.path.join(work, "MAIL/SALES")) == ["2.msg", "3.MSG"]
          and messages_in(os.path.join(work, "mail/sales")) == ["2.msg", "3.MSG"]
          and messages_in(os.path.join(work, "MAIL/STAFF")) == [] and refused_named(out, [1, 2])
          and "letter case" in out, out)


def windows_cases(env, wine, runner, standins):
    prefix = os.environ["WINEPREFIX"]
    drive_c = os.path.join(prefix, "drive_c")
    # C:\ is read by the system for the night, tavex and the batch alike: drive_c's messages
    # imported and purged, the root's same-named directory untouched.
    work = base.fresh("win-drive-c")
    rel = os.path.relpath(work, "/")
    theirs = os.path.join(drive_c, rel, "SALES")
    work, got, out = night_in(env, "win-drive-c", [b"C:\\" + dos(rel) + b"\\SALES;IMPORT SALES"], standins,
                              ["SALES", theirs], runner=runner, wine=wine)
    check("windows: C:\\ read by the system: drive_c's directory imported and purged, the root's untouched; status 0",
          got == 0 and messages_in(theirs) == [] and messages_in(os.path.join(work, "SALES")) == ["2.msg", "3.MSG"]
          and imported(work).count("|") == 6, out)
    shutil.rmtree(os.path.join(drive_c, rel.split("/")[0]), ignore_errors=True)

    # One directory spelt two ways (relative, and by Z: with its full path): refused.
    work = base.fresh("win-twice")
    work, got, out = night_in(env, "win-twice", [b"MAIL\\SALES;IMPORT SALES", b"Z:" + dos(work) + b"\\MAIL\\SALES;IMPORT S2"],
                              standins, ["MAIL/SALES"], runner=runner, wine=wine)
    check("windows: one directory spelt two ways: both lines refused, nothing imported or purged; status 1",
          got == 1 and messages_in(os.path.join(work, "MAIL/SALES")) == ["2.msg", "3.MSG"] and imported(work) == ""
          and refused_named(out, [1, 2]), out)

    # MAIL\SALES and mail\sales, two directories that Wine shows the Windows runner: refused.
    work, got, out = night_in(env, "win-case", [b"MAIL\\SALES;IMPORT SALES", b"mail\\sales;IMPORT S2"], standins,
                              ["MAIL/SALES", "mail/sales"], runner=runner, wine=wine)
    check("windows: MAIL\\SALES and mail\\sales, two directories under Wine: both lines refused, both kept; status 1",
          got == 1 and messages_in(os.path.join(work, "MAIL/SALES")) == ["2.msg", "3.MSG"]
          and messages_in(os.path.join(work, "mail/sales")) == ["2.msg", "3.MSG"] and imported(work) == ""
          and refused_named(out, [1, 2]) and "letter case" in out, out)


def check(name, ok, detail=""):
    base.check(name, ok, detail)


def main():
    opts = base.suite_options()
    env = base.Env(opts)
    if opts.suite == "posix":
        with tempfile.TemporaryDirectory(prefix="mnl.") as scratch:
            base.SCRATCH = scratch
            posix_cases(env)
        print("%d passed, %d failed" % (base.passed, len(base.failures)))
        return 1 if base.failures else 0
    wine, why = base.find_wine(opts.wine)
    if not wine:
        print("skipped: " + why)
        return SKIP
    with tempfile.TemporaryDirectory(prefix="mnl.") as scratch:
        base.SCRATCH = scratch
        standins = base.build_standins(os.path.join(scratch, "standins"))
        if not standins:
            print("skipped: no MinGW-w64 compiler for the stand-ins")
            return SKIP
        with base.wine_prefix(wine, scratch):
            if opts.suite == "wine":
                wine_cases(env, standins)
            else:
                windows_cases(env, wine, base.windows_runner(env), standins)
    print("%d passed, %d failed" % (base.passed, len(base.failures)))
    return 1 if base.failures else 0


if __name__ == "__main__":
    sys.exit(main())
