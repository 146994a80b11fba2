#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The import batch under real command interpreters.

TAVEX writes nximport.bat for an installation of several directories; DOSBox's shell or Wine's
cmd then runs the batch unchanged, with stand-ins for NORPAX and pkzip in the current
directory (standin.asm, standin.cpp) that record every call in CALLS.LOG and end with the
statuses a scenario chooses. Each scenario holds the calls, the report that NORPAX was handed
to mail and the files left behind against what the batch means: NORPAX ending with 2 or
higher reports an error and packs the directory's messages with pkzip, 1 reports that nothing
was imported, 0 reports nothing; the mail line sends the report and the last line deletes it.

Every interpreter run has a time limit, and the stand-ins stop recording after a cap (they
then leave the file CAPPED), at which the run is stopped at once: a batch with a repeated
label loops for ever under DOS rules.

Closing line "N passed, M failed"; exit status 77 (skipped) when the interpreter or what it
needs is missing.
"""
import argparse
import dataclasses
import datetime
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
RECIPIENT = "SYSOP"
TIME_LIMIT = 30.0   # seconds for one interpreter run; a run takes about one
DOS_TAIL = 126      # characters of command tail that DOS hands a program

# The installation: the lines of TAVEX.NX2 and, for each, whether its directory holds 2.msg.
# Two target names alike in their first 7 characters, the same directory twice, a directory
# with messages but no 2.msg, and an empty target name.
INSTALLATION = [
    ("MAIL\\SALES;IMPORT SALESDEPT1", True),
    ("MAIL\\SUPPORT\\;IMPORT SALESDEPT2", True),
    ("MAIL\\ADMIN;IMPORT ADMIN", True),
    ("MAIL\\QUIET;IMPORT QUIET", False),
    ("MAIL\\ADMIN;IMPORT ADMIN", True),
    ("MAIL\\STAFF;IMPORT", True),
]

# One directory whose pkzip line is longer than DOS passes on (8.3 names, so DOS can name it).
LONG_DIR = "MAIL\\LONGPATH\\ABCDEFGH\\IJKLMNOP\\QRSTUVWX\\YZABCDEF\\GHIJKLMN\\OPQRSTUV"
LONG_INSTALLATION = [(LONG_DIR + ";IMPORT LONG", True)]


@dataclasses.dataclass
class Block:
    message_dir: str
    run_args: str
    target: str


def blocks_of(installation):
    """The import blocks that the batch holds, in list order."""
    blocks = []
    for line, has_messages in installation:
        if not has_messages:
            continue
        directory, run_args = line.split(";", 1)
        if directory.endswith("\\"):
            directory = directory[:-1]
        words = run_args.split(" ")
        blocks.append(Block(directory, run_args, words[1] if len(words) > 1 else ""))
    return blocks


@dataclasses.dataclass
class Scenario:
    name: str
    statuses: list                 # NORPAX's status in each block, in order
    installation: list = dataclasses.field(default_factory=lambda: INSTALLATION)
    pkzip_status: int = 0
    repeat_labels: bool = False    # the second block's labels made those of the first


SCENARIOS = [
    Scenario("NORPAX status 0 everywhere", [0, 0, 0, 0, 0]),
    Scenario("NORPAX status 1 everywhere", [1, 1, 1, 1, 1]),
    Scenario("NORPAX status 2 everywhere", [2, 2, 2, 2, 2]),
    Scenario("NORPAX status 3 everywhere", [3, 3, 3, 3, 3]),
    Scenario("a mixture, pkzip failing", [0, 3, 1, 255, 2], pkzip_status=1),
    Scenario("a mixture, the alike names and the empty one failing", [2, 1, 0, 1, 3]),
    Scenario("a directory whose pkzip line is over 126 characters", [2], installation=LONG_INSTALLATION),
    Scenario("repeated labels, as a batch without unique stems has them", [0, 1, 0, 0, 0], repeat_labels=True),
]


# ---- What each interpreter does ----------------------------------------------------------

@dataclasses.dataclass
class Interpreter:
    name: str
    standin_suffix: str
    blank_before_redirect: bool    # "Echo x >> F" writes "x " (True) or "x" (False)
    tail_limit: int                # characters of command tail a program gets; 0: no limit
    loops_on_repeated_label: bool  # GOTO looks from the top (True) or forward, then wraps


DOSBOX = Interpreter("dosbox", ".COM", blank_before_redirect=False, tail_limit=DOS_TAIL,
                     loops_on_repeated_label=True)
CMD = Interpreter("cmd", ".EXE", blank_before_redirect=True, tail_limit=0, loops_on_repeated_label=False)


def expected(interpreter, blocks, statuses, stamp):
    """The calls (each "NAME:" and the arguments) and the report lines that the batch means."""
    def echo(text):
        # The batch writes "Echo <text> >> TAVEX.RPT": the text with the blank before ">>".
        return text + " " if interpreter.blank_before_redirect else text.rstrip(" ")

    def call(name, arguments):
        if interpreter.tail_limit:
            arguments = (" " + arguments)[:interpreter.tail_limit].lstrip(" ")
        return "%s:%s" % (name, arguments)

    calls, report = [], []
    for block, status in zip(blocks, statuses):
        calls.append(call("NORPAX", block.run_args))
        if status >= 2:
            report.append(echo("An error occured when importing to %s" % block.target))
            report.append(echo("All *.msg files have been zipped into"))
            report.append(echo("%s.ZIP to avoid deletion." % stamp))
            calls.append(call("PKZIP", "%s\\%s %s\\*.msg" % (block.message_dir, stamp, block.message_dir)))
        elif status == 1:
            report.append(echo("TAVEX detected *.msg files in %s but NORPAX imported 0" % block.target))
    calls.append(call("NORPAX", "SEND MAIL -t%s -sNorpax Import -xTAVEX.RPT" % RECIPIENT))
    return calls, report


# ---- Running ------------------------------------------------------------------------------

def date_stamp(day):
    return "%d%d%d" % (day.day, day.month, day.year)


def utc_today():
    return datetime.datetime.now(datetime.timezone.utc).date()


def write_installation(work, installation):
    lines = []
    for line, has_messages in installation:
        lines.append(line)
        directory = os.path.join(work, *line.split(";")[0].rstrip("\\").split("\\"))
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, "1.msg"), "wb") as f:
            f.write(b"message\r\n")
        if has_messages:
            with open(os.path.join(directory, "2.msg"), "wb") as f:
                f.write(b"message\r\n")
    with open(os.path.join(work, "TAVEX.NX2"), "wb") as f:
        f.write(b"".join(l.encode("latin-1") + b"\r\n" for l in lines))


def run_tavex(work, opts):
    """Runs TAVEX in `work`; returns the date stamp its batch holds, or an error text."""
    env = dict(os.environ, TZ="UTC")
    command = opts.runner.split() + [opts.tavex, RECIPIENT]
    for _ in range(2):  # once more if the date changed while it ran
        before = utc_today()
        proc = subprocess.run(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if proc.returncode != 0:
            return None, "TAVEX ended with %d: %r" % (proc.returncode, proc.stdout)
        if utc_today() == before:
            return date_stamp(before), None
    return None, "the date kept changing"


def interpreter_command(interpreter, work, opts):
    if interpreter is DOSBOX:
        return ["dosbox", "-noconsole", "-c", "mount c %s" % work, "-c", "c:", "-c", "CALL NXIMPORT.BAT",
                "-c", "exit"]
    return opts.wine.split() + ["cmd", "/c", "NXIMPORT.BAT"]


def run_interpreter(interpreter, work, opts, home):
    """Runs the batch; returns how the run ended: "ended", "capped" or "timed out"."""
    env = dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    env.setdefault("WINEDEBUG", "-all")
    proc = subprocess.Popen(interpreter_command(interpreter, work, opts), cwd=work, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    deadline = time.monotonic() + TIME_LIMIT
    outcome = "ended"
    while proc.poll() is None:
        if os.path.exists(os.path.join(work, "CAPPED")):
            outcome = "capped"
        elif time.monotonic() > deadline:
            outcome = "timed out"
        else:
            time.sleep(0.05)
            continue
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        break
    return outcome


def read(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def run_scenario(interpreter, scenario, opts, standins, home):
    work = tempfile.mkdtemp(prefix="batch_")
    try:
        write_installation(work, scenario.installation)
        stamp, error = run_tavex(work, opts)
        if error:
            return [error]
        batch_path = os.path.join(work, "nximport.bat")
        if scenario.repeat_labels:
            with open(batch_path, "rb") as f:
                batch = f.read()
            with open(batch_path, "wb") as f:
                f.write(batch.replace(b"SALESD2", b"SALESDE"))
        for name in ("NORPAX", "PKZIP"):
            shutil.copy(os.path.join(standins, name + interpreter.standin_suffix), work)
        with open(os.path.join(work, "NORPAX.ST"), "wb") as f:
            f.write(b"".join(b"%d\r\n" % s for s in scenario.statuses))
        with open(os.path.join(work, "PKZIP.ST"), "wb") as f:
            f.write(b"%d\r\n" % scenario.pkzip_status * len(scenario.statuses))

        outcome = run_interpreter(interpreter, work, opts, home)
        log = read(os.path.join(work, "CALLS.LOG")) or b""
        if opts.show:
            print("     calls as recorded: %r" % log)
            print("     report as mailed:  %r" % read(os.path.join(work, "MAILED.RPT")))
        if scenario.repeat_labels and interpreter.loops_on_repeated_label:
            # The jumps of the second block land in the first: the batch never ends.
            return [] if outcome == "capped" else ["the run %s; expected it to loop until the cap" % outcome]
        problems = []
        if outcome != "ended":
            problems.append("the run %s" % outcome)
        calls, report = expected(interpreter, blocks_of(scenario.installation), scenario.statuses, stamp)
        got_calls = [line.decode("latin-1") for line in log.split(b"\r\n")[:-1]]
        # A DOS tail keeps the blank that separates it from the program name.
        got_calls = [c.split(":", 1)[0] + ":" + c.split(":", 1)[1].lstrip(" ") for c in got_calls]
        if got_calls != calls:
            problems.append("calls %r, expected %r" % (got_calls, calls))
        want_report = b"".join(l.encode("latin-1") + b"\r\n" for l in report) if report else None
        got_report = read(os.path.join(work, "MAILED.RPT"))
        if got_report != want_report:
            problems.append("mailed report %r, expected %r" % (got_report, want_report))
        if os.path.exists(os.path.join(work, "TAVEX.RPT")):
            problems.append("TAVEX.RPT is still there")
        return problems
    finally:
        shutil.rmtree(work, ignore_errors=True)


def assemble_standins(into):
    source = os.path.join(HERE, "standin.asm")
    for name, defines in (("NORPAX", ["-DNORPAX"]), ("PKZIP", [])):
        subprocess.run(["nasm", "-f", "bin"] + defines + ["-o", os.path.join(into, name + ".COM"), source],
                       check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interpreter", choices=["dosbox", "cmd"], required=True)
    parser.add_argument("--tavex", required=True, help="the built TAVEX")
    parser.add_argument("--runner", default="", help="command that runs TAVEX (the Windows launcher)")
    parser.add_argument("--standins", default="", help="folder of norpax.exe and pkzip.exe (cmd)")
    parser.add_argument("--wine", default="wine", help="command that runs cmd; empty on Windows")
    parser.add_argument("-k", default="", help="run only scenarios whose name contains this")
    parser.add_argument("--show", action="store_true", help="print what the stand-ins recorded")
    opts = parser.parse_args()
    interpreter = DOSBOX if opts.interpreter == "dosbox" else CMD
    opts.tavex = os.path.abspath(opts.tavex)
    scenarios = [s for s in SCENARIOS if opts.k in s.name]

    needed = ["dosbox", "nasm"] if interpreter is DOSBOX else opts.wine.split()[:1]
    missing = [n for n in needed if shutil.which(n) is None]
    if missing:
        print("skipped: %d scenarios under %s need %s, not installed"
              % (len(scenarios), interpreter.name, ", ".join(missing)))
        return SKIP

    scratch = tempfile.mkdtemp(prefix="batch_tools_")
    try:
        home = os.path.join(scratch, "home")  # DOSBox writes its settings under $HOME
        os.makedirs(home)
        if interpreter is DOSBOX:
            standins = scratch
            assemble_standins(standins)
        else:
            standins = os.path.join(scratch, "exe")
            os.makedirs(standins)
            for name in ("norpax", "pkzip"):
                shutil.copy(os.path.join(opts.standins, name + ".exe"), os.path.join(standins, name.upper() + ".EXE"))
        passed = failed = 0
        for scenario in scenarios:
            problems = run_scenario(interpreter, scenario, opts, standins, home)
            if problems:
                failed += 1
                print("FAIL %s: %s" % (interpreter.name, scenario.name))
                for p in problems:
                    print("     " + p)
            else:
                passed += 1
                print("ok   %s: %s" % (interpreter.name, scenario.name))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not scenarios else 0


if __name__ == "__main__":
    sys.exit(main())
