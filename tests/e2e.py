#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end cases: each runs a built program in a fresh temporary directory and compares
exact bytes: standard output, the console (standard error), the exit status and the files
left behind.

A suite is a module tests/e2e_<suite>.py with a list CASES of Case rows. The runner picks
the rows of one suite that need exactly the named outside tools (--needs), or none, so
that a missing tool makes its rows a skipped test, never a passed one.
"""
import argparse
import dataclasses
import importlib.util
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from typing import Callable, Optional

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77


class _Marker:
    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return self.name


DIR = _Marker("DIR")        # a directory
ABSENT = _Marker("ABSENT")  # no entry of that name
ANY = _Marker("ANY")        # a file whose bytes are not compared


# A folder of the work directory (Case.cwd) whose full path, under a short temporary directory,
# is about 200 characters: short enough to be a Windows program's current directory, long
# enough that a relative name of 60 characters in it makes a full path past 260.
DEEP = "W" * 90 + "/" + "W" * 90


def crlf(*lines):
    """Text lines as the tools write them: each ended by CR LF."""
    return b"".join(l.encode("latin-1") + b"\r\n" for l in lines)


# Setup steps for Case.setup: each takes the case's working directory.
def chmod(path, mode):
    return lambda work: os.chmod(os.path.join(work, path), mode)


def mkfifo(path):
    return lambda work: os.mkfifo(os.path.join(work, path))


def symlink(target, path):
    return lambda work: os.symlink(target, os.path.join(work, path))


def steps(*calls):
    def apply(work):
        for call in calls:
            call(work)
    return apply


def files_of(work):
    """Every entry under `work` with its bytes (None for a directory)."""
    found = {}
    for path in _entries(work):
        full = os.path.join(work, path)
        if os.path.isdir(full):
            found[path] = None
        else:
            with open(full, "rb") as f:
                found[path] = f.read()
    return found


def wait_for_file(work, proc, path, size=0, timeout=20):
    """Waits until `path` exists with more than `size` bytes while the program runs; an
    error text when the program ended first."""
    full = os.path.join(work, path)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if os.path.getsize(full) > size:
                return None
        except OSError:
            pass
        if proc.poll() is not None:
            return "the program ended before %s appeared" % path
        time.sleep(0.0005)
    return "%s did not appear" % path


def stopped_by(signal_number, path, size=0):
    """A hook: sends `signal_number` to the program once `path` holds more than `size` bytes
    (-1: once it is there), that is once the run is under way. Signals go to the program's
    whole process group: under Wine the program runs in a process of its own beside the
    launcher."""
    def during(work, program, run_again):
        problem = wait_for_file(work, program, path, size=size)
        if problem:
            return problem
        os.killpg(program.pid, signal_number)
        return None
    return during


def second_run_refused(args, path, console=b"", size=0, stdout=None):
    """A hook: once `path` holds more than `size` bytes (-1: once it is there) the program is
    held still, and the same tool runs again in the directory with `args`: that run must stop
    with 005 (the message `stdout`, if given), show `console` and change no byte of any file."""
    def during(work, program, run_again):
        problem = wait_for_file(work, program, path, size=size)
        if problem:
            return problem
        os.killpg(program.pid, signal.SIGSTOP)
        before = files_of(work)
        status, out, seen = run_again(args)
        after = files_of(work)
        changed = sorted(p for p in set(before) | set(after) if before.get(p, ABSENT) != after.get(p, ABSENT))
        problems = []
        if status != 5:
            problems.append("second run: exit status %d, expected 5" % status)
        if not _matches(stdout or fatal(5), out):
            problems.append("second run: stdout %r" % out)
        if seen != console:
            problems.append("second run: console %r, expected %r" % (seen[:200], console))
        if changed:
            problems.append("second run changed %s" % changed)
        return "; ".join(problems) or None
    return during


# The calls that replace and flush files, seen by strace (Case.prefix=TRACE, check=trace_is).
TRACE = ("strace", "-f", "-qq", "-y", "-o", "trace.log", "-e",
         "trace=fsync,unlinkat,unlink,renameat,renameat2,rename")
CALL = re.compile(r"^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+)")


def traced(work):
    """The traced calls as short words: the file an fsync names ("." the directory), the name
    that an unlink or rename gives; a failed call is marked."""
    top = os.path.realpath(work)
    events = []
    with open(os.path.join(work, "trace.log")) as f:
        for row in f:
            m = CALL.match(row)
            if not m:
                continue
            call, args, result = m.groups()
            if call == "fsync":
                path = re.search(r"<(.*)>", args).group(1)
                words = [call, "." if path == top else os.path.basename(path)]
            else:
                names = [os.path.basename(n) for n in re.findall(r'"([^"]*)"', args)]
                words = [call.replace("unlinkat", "unlink")] + names
            if result != "0":
                words.append("failed")
            events.append(" ".join(words))
    return events


def trace_is(*expected):
    def check(work):
        got = traced(work)
        return None if got == list(expected) else "traced %s, expected %s" % (got, list(expected))
    return check


def list_replaced_under_run(name, times):
    """strace words (Case.prefix) that make the list `name` look replaced by another run the
    first `times` times this run has locked it: the run's look at what the name holds after
    locking (its third stat of the list in each attempt, after the open's and the lock's own)
    finds no file there. The calls go to lock.log, for lock_retried."""
    return ("strace", "-f", "--quiet=all", "-o", "lock.log", "-P", name, "-e", "trace=openat,newfstatat",
            "-e", "inject=newfstatat:error=ENOENT:when=3..%d+3" % (3 * times))


def lock_retried(name, times, opens):
    """A check: the faults of list_replaced_under_run hit the run's stat of the name `name`,
    `times` times, and the run opened the list `opens` times."""
    def check(work):
        opened = injected = 0
        with open(os.path.join(work, "lock.log")) as f:
            for row in f:
                m = CALL.match(row)
                if not m:
                    continue
                if m.group(1) == "openat":
                    opened += 1
                elif "(INJECTED)" in row:
                    if not m.group(2).startswith('AT_FDCWD, "%s",' % name):
                        return "a fault hit another call: %s" % row.strip()
                    injected += 1
        if (opened, injected) != (opens, times):
            return "%s opened %d times, found replaced %d times; expected %d and %d" % (
                name, opened, injected, opens, times)
        return None
    return check


def file_size_limited(limit):
    """Words (Case.prefix) that run the program with its files limited to `limit` bytes and
    SIGXFSZ ignored, set by a launcher of their own: faketime itself fails under the limit."""
    return (sys.executable, "-c", "import os, resource, signal, sys; signal.signal(signal.SIGXFSZ, signal.SIG_IGN); "
            "resource.setrlimit(resource.RLIMIT_FSIZE, (%d, %d)); os.execv(sys.argv[1], sys.argv[1:])" % (limit, limit))


def fatal(code):
    """The fatal-stop message for `code`; the location is any two groups of four hex digits."""
    return re.compile(rb"Runtime error %03d at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n" % code)


def fatal_at(code, source, operation, nth=None):
    """The fatal-stop message for `code` at the check written for the failing operation: in
    the source file `source` (from the top of the tree), the one place that holds the text
    `operation` (or its `nth` place; the text may span lines) is followed on the next line by
    a check_io, and the location is the file's number (its base name hashed) and that check's
    line. Where no check is written right there the message names the fault, so that the case
    fails on it."""
    with open(os.path.join(HERE, "..", source), encoding="utf-8") as f:
        text = f.read()
    if nth is None and text.count(operation) != 1:
        return b"<%s: %d places hold %r>" % (source.encode(), text.count(operation), operation.encode())
    at = -1
    for _ in range(nth or 1):
        at = text.find(operation, at + 1)
        if at < 0:
            return b"<%s: no place %d holds %r>" % (source.encode(), nth, operation.encode())
    line = text.count("\n", 0, at + len(operation)) + 1  # the line after the operation's end
    if "check_io(" not in text.split("\n")[line]:
        return b"<%s: no check written right after %r, place %d>" % (source.encode(), operation.encode(), nth or 1)
    number = 2166136261
    for byte in os.path.basename(source).encode():
        number = ((number ^ byte) * 16777619) & 0xFFFFFFFF
    number = (number ^ (number >> 16)) & 0xFFFF
    return b"Runtime error %03d at %04X:%04X.\r\n" % (code, number, line + 1)


def about_cases(tool, usage, files):
    """The tails that ask a program about itself: the whole tail exactly "--help" (on Windows
    also "/?") writes `usage` (its lines up to the manual line) and the manual line of the
    host, "--version" the name and version; status 0, and `files` stay as they were."""
    manual = {"posix": "Manual: man 1 %s; the night of an installation: man 7 mailtidy" % tool,
              "windows": "Manual: %s.txt; the night of an installation: mailtidy.txt" % tool}
    version = re.compile(rb"%s \(mailtidy\) [0-9]+\.[0-9]+\.[0-9]+\r\n" % tool.encode())
    rows = [(["--version"], version, ("posix", "windows"))]
    for host in ("posix", "windows"):
        rows.append((["--help"], usage + crlf(manual[host]), (host,)))
    rows.append((["/?"], usage + crlf(manual["windows"]), ("windows",)))
    return [Case("%s %s on %s" % (tool, " ".join(args), "/".join(hosts)), tool, args, files,
                 stdout=out, after=dict(files), only_after=True, hosts=hosts)
            for args, out, hosts in rows]


def _matches(want, got):
    if isinstance(want, re.Pattern):
        return want.fullmatch(got) is not None
    return want is ANY or want == got


@dataclasses.dataclass
class Case:
    name: str
    tool: str
    args: list = dataclasses.field(default_factory=list)
    files: dict = dataclasses.field(default_factory=dict)    # path -> bytes | DIR
    setup: Optional[Callable] = None                          # setup(workdir) after files
    stdout: bytes = b""
    console: bytes = b""
    status: int = 0
    after: dict = dataclasses.field(default_factory=dict)    # path -> bytes | DIR | ABSENT | ANY
    only_after: bool = False       # no entries but those in `after` (and `files` dirs) may exist
    check: Optional[Callable] = None                          # check(workdir) -> error or None
    faketime: Optional[str] = None  # e.g. '1997-03-05 12:00:00'
    fsize_limit: Optional[int] = None  # RLIMIT_FSIZE for the program, SIGXFSZ ignored
    nofile_limit: Optional[int] = None
    env: dict = dataclasses.field(default_factory=dict)
    needs: tuple = ()              # outside tools the case needs ('faketime', ...)
    hosts: tuple = ("posix", "windows")  # where the case applies
    stdin: bytes = b""
    # during(work, program, run_again) while the program runs: returns an error or None.
    # `program` is its Popen; run_again(args) runs the same tool once more in the same
    # directory and returns its (status, stdout, console).
    during: Optional[Callable] = None
    prefix: tuple = ()             # words run before the program, e.g. ('strace', '-o', 'log'); "{dir}" in
                                   # them is the real path of the directory the program runs in
    cwd: str = ""                  # the folder of the work directory the program runs in


def _write_files(root, files):
    for path, content in files.items():
        full = os.path.join(root, path)
        if content is DIR:
            os.makedirs(full, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(full) or root, exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)


def _entries(root):
    found = set()
    for top, dirs, names in os.walk(root):
        for n in dirs + names:
            found.add(os.path.relpath(os.path.join(top, n), root).replace(os.sep, "/"))
    return found


def _limits(case):
    def apply():
        if case.fsize_limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (case.fsize_limit, case.fsize_limit))
        if case.nofile_limit is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (case.nofile_limit, case.nofile_limit))
    return apply


def _show(b):
    return repr(b) if len(b) < 600 else repr(b[:300]) + " ... " + repr(b[-300:])


def run_case(case, opts):
    work = tempfile.mkdtemp(prefix="e2e_")
    try:
        _write_files(work, case.files)
        if case.setup:
            case.setup(work)
        run_dir = os.path.join(work, case.cwd)
        os.makedirs(run_dir, exist_ok=True)
        program = os.path.join(opts.bin, case.tool + opts.exe_suffix)
        prefix = [word.replace("{dir}", os.path.realpath(run_dir)) for word in case.prefix]
        command = prefix + (opts.runner.split() if opts.runner else []) + [program] + list(case.args)
        if case.faketime:
            command = ["faketime", case.faketime] + command
        env = dict(os.environ)
        env["TZ"] = "UTC"
        env.update(case.env)
        # A runner (the Windows launcher) may put the program's console in this file, apart
        # from its own messages; then the file is the console.
        console_file = work + ".console" if opts.runner else None
        if console_file:
            env["E2E_CONSOLE"] = console_file
        proc = subprocess.Popen(command, cwd=run_dir, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=_limits(case), start_new_session=True)
        problems = []
        if case.during:
            def run_again(args):
                again_console = work + ".console2" if console_file else None
                again_env = dict(env, E2E_CONSOLE=again_console) if again_console else env
                again = subprocess.run(command[:-len(case.args) or None] + list(args), cwd=run_dir,
                                       env=again_env, stdin=subprocess.DEVNULL, capture_output=True,
                                       timeout=60, preexec_fn=_limits(case))
                again_err = again.stderr
                if again_console and os.path.exists(again_console):
                    with open(again_console, "rb") as f:
                        again_err = f.read()
                    os.remove(again_console)
                return again.returncode, again.stdout, again_err
            try:
                message = case.during(work, proc, run_again)
            finally:
                # A program stopped by the hook goes on, whatever the hook met.
                try:
                    os.killpg(proc.pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass
            if message:
                problems.append(message)
        try:
            out, err = proc.communicate(case.stdin, timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            return ["timed out"]
        runner_err = b""
        if console_file and os.path.exists(console_file):
            runner_err = err
            with open(console_file, "rb") as f:
                err = f.read()
        if proc.returncode != case.status:
            problems.append("exit status %d, expected %d" % (proc.returncode, case.status))
        if not _matches(case.stdout, out):
            problems.append("stdout %s, expected %s" % (_show(out), case.stdout))
        if not _matches(case.console, err):
            problems.append("console %s, expected %s" % (_show(err), case.console))
        for path, want in case.after.items():
            full = os.path.join(work, path)
            if want is ABSENT:
                if os.path.lexists(full):
                    problems.append("%s exists, expected absent" % path)
            elif want is DIR:
                if not os.path.isdir(full):
                    problems.append("%s is not a directory" % path)
            elif not os.path.isfile(full):
                problems.append("%s missing" % path)
            elif want is not ANY:
                with open(full, "rb") as f:
                    got = f.read()
                if got != want:
                    problems.append("%s holds %s, expected %s" % (path, _show(got), _show(want)))
        if case.only_after:
            allowed = {p for p in case.files} | {p for p, w in case.after.items() if w is not ABSENT}
            allowed -= {p for p, w in case.after.items() if w is ABSENT}
            for p in list(allowed):
                parts = p.split("/")
                allowed.update("/".join(parts[:i]) for i in range(1, len(parts)))
            extra = sorted(_entries(work) - allowed)
            if extra:
                problems.append("unexpected entries %s" % extra)
        if case.check:
            message = case.check(work)
            if message:
                problems.append(message)
        if problems and runner_err:
            # What the runner (Wine, the launcher) said on its own, apart from the console.
            problems.append("the runner printed %s" % _show(runner_err))
        return problems
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if os.path.exists(work + ".console"):
            os.remove(work + ".console")


def load_suite(name):
    path = os.path.join(HERE, "e2e_%s.py" % name)
    module_spec = importlib.util.spec_from_file_location("e2e_" + name, path)
    module = importlib.util.module_from_spec(module_spec)
    sys.modules["e2e"] = sys.modules[__name__]
    module_spec.loader.exec_module(module)
    return module.CASES


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="folder of the built programs")
    parser.add_argument("--exe-suffix", default="")
    parser.add_argument("--runner", default="", help="e.g. wine")
    parser.add_argument("--suite", required=True)
    parser.add_argument("--needs", default="", help="comma-separated outside tools")
    parser.add_argument("--host", default="windows" if os.environ.get("E2E_HOST") == "windows" else "")
    parser.add_argument("-k", default="", help="run only cases whose name contains this")
    opts = parser.parse_args()
    host = opts.host or ("windows" if opts.exe_suffix == ".exe" else "posix")
    needs = tuple(sorted(n for n in opts.needs.split(",") if n))
    missing = [n for n in needs if shutil.which(n) is None]
    cases = [c for c in load_suite(opts.suite)
             if tuple(sorted(c.needs)) == needs and host in c.hosts and opts.k in c.name]
    if missing:
        print("skipped: %d cases need %s, not installed" % (len(cases), ", ".join(missing)))
        return SKIP
    passed = failed = 0
    for case in cases:
        problems = run_case(case, opts)
        if problems:
            failed += 1
            print("FAIL %s" % case.name)
            for p in problems:
                print("     " + p)
        else:
            passed += 1
            print("ok   %s" % case.name)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not cases else 0


if __name__ == "__main__":
    sys.exit(main())
