#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fault runs: each tool runs on a small installation while one thing goes wrong, one run per
failure point, and what a user relies on is checked after every run.

For every fixture of a tool (the <tool>_faults.py modules beside this file):
- a clean run under strace gives the tool's own system calls (those after the loader);
- each call in turn fails with each errno that fits it (strace -e inject=CALL:error=E:when=N),
  is retried after EINTR, or has SIGKILL, SIGINT or (where the fixture asks) the system's
  requests to end a run, SIGTERM and SIGHUP, delivered at it; long runs have SIGTERM at
  chosen calls instead: spread over the writes of each of the tool's own files, and at every
  other call on them (open, flush, close, rename, removal);
- a full disk at every block boundary of the output (RLIMIT_FSIZE, SIGXFSZ ignored): blocks of
  128 characters, or of the fixture's own size (TAVEX's batch goes out in 64 KiB), with a
  limit inside each block besides; and every open-file limit from 4 descriptors up
  (RLIMIT_NOFILE);
- every read and every write comes back short (fiu-run), which must change nothing;
- fixtures that ask for it are killed (kill -9) or stopped (SIGTERM) at random moments of a
  long run;
- pairs of runs on long lists start a few milliseconds apart in one directory (overlap.py).
The tool module's check() judges each outcome against the clean run.

A fault at a call is aimed by number (strace's when=): the number of the call among those of
its name, or for a write to a file of the run, among the writes to that file alone (the
console's writes leave at moments that depend on time, so their number does not repeat). Each
fault run keeps strace's record, and the call that strace failed or signalled must be the one
named: the same name, file and paths, and for a write the same first bytes, as often seen
before it as in the clean run. A run whose fault hit another call or none is aimed again where
its record puts the call named; one that cannot be aimed so within a few runs is counted as
"not injected" and not judged. The line "aiming: ..." gives those figures; more than 2 % of
the runs not injected fail. --aim-check checks the reading of records on made-up ones (which
every run does first).

The last line is "N passed, M failed"; the exit status is 0 only when every run passed, 77
when strace is missing (the runs are then skipped, not passed).
"""
import argparse
import collections
import concurrent.futures
import dataclasses
import importlib.util
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from typing import Callable, Optional

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
TOOLS = ("tavex", "vemtrax", "purgox")
RUN_TIMEOUT = 30
FIXED_TIME_NS = 1_600_000_000 * 10**9  # every fixture file's times, so that runs compare

# The calls a tool's file work goes through, and the errnos each is made to fail with.
ERRNOS = {
    "openat": ["ENOENT", "EACCES", "EMFILE", "ENOSPC", "EIO"],
    "open": ["ENOENT", "EACCES", "EMFILE", "ENOSPC", "EIO"],
    "read": ["EIO"],
    "pread64": ["EIO"],
    "write": ["ENOSPC", "EIO"],
    "close": ["EIO"],
    "fsync": ["EIO"],
    "fdatasync": ["EIO"],
    "ftruncate": ["EIO"],
    "lseek": ["EIO"],
    "newfstatat": ["EIO"],
    "fstat": ["EIO"],
    "stat": ["EIO"],
    "lstat": ["EIO"],
    "statx": ["EIO"],
    "faccessat": ["EIO"],
    "faccessat2": ["EIO"],
    "access": ["EIO"],
    "fcntl": ["EBADF"],
    "getdents64": ["EIO"],
    "unlink": ["EACCES", "EIO"],
    "unlinkat": ["EACCES", "EIO"],
    "rename": ["EACCES", "EXDEV", "EIO"],
    "renameat": ["EACCES", "EXDEV", "EIO"],
    "renameat2": ["EACCES", "EXDEV", "EIO"],
    "link": ["EACCES", "EIO"],
    "linkat": ["EACCES", "EIO"],
}
# The backend retries these after EINTR: the run must come out as if nothing had happened.
RETRIED = {"openat", "open", "read", "pread64", "write", "close", "getdents64"}

# Codes that a fatal stop may show, and the ones an errno must give wherever it arises.
VALID_CODES = {2, 3, 4, 5, 6, 17, 18, 101, 102, 103, 104, 105} | set(range(150, 163))
FIXED_CODES = {"EACCES": 5, "EMFILE": 4, "ENOSPC": 101, "EXDEV": 17, "EBADF": 6}


# A finding that a check reports without failing the run: what no program can prevent.
NOTE = "note: "


class _Marker:
    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return self.name


DIR = _Marker("DIR")


# ---- Fixtures, calls, faults and outcomes -------------------------------------------------

@dataclasses.dataclass
class Fixture:
    name: str
    tool: str
    args: list
    files: dict                              # path -> bytes | DIR
    setup: Optional[Callable] = None         # setup(workdir) after the files: links, modes
    followup: Optional[list] = None          # args of a clean run after each faulty one
    timed_kills: int = 0                     # kill -9 at this many random moments
    timed_stops: int = 0                     # SIGTERM at this many random moments
    stop_writes: int = 0                     # SIGTERM at this many writes of each of the
                                             # tool module's OWN_FILES, and at every other
                                             # call on them
    nofile: bool = True                      # sweep RLIMIT_NOFILE
    fsize: bool = True                       # sweep RLIMIT_FSIZE
    fsize_step: int = 128                    # the output's block size: the sweep's step
    interrupt: bool = True                   # SIGINT at every call
    stops: tuple = ()                        # these of TERM, HUP at every call
    strace_points: bool = True               # fail each call of the clean run in turn


@dataclasses.dataclass
class Aim:
    """How a fault finds its call in another run: strace counts the calls of `name` (only
    those on `on_file` when that is given, so that the console's writes, whose number depends
    on time, do not shift a write to a file) and acts at number `when`; there the call must
    carry `mark`, and be the `nth` counted call that does."""
    name: str
    on_file: str        # a file of the run's directory, relative to it; "" for every call
    when: int
    mark: tuple
    nth: int


@dataclasses.dataclass
class Call:
    name: str
    when: int           # the how-many-th call of its name in the process, loader included
    text: str           # the line of the clean run's log
    fd: Optional[int]   # the descriptor argument, if any
    fd_path: str        # the path that descriptor was opened with ("" when unknown)
    fd_open: str        # the log line of the open that gave the descriptor
    paths: list         # the quoted strings among the arguments
    result: str
    aim: Optional[Aim] = None

    def short(self):
        t = self.text if len(self.text) <= 90 else self.text[:87] + "..."
        return "%s#%d %s" % (self.name, self.when, t)

    def subjects(self):
        """Every name the call is about: its paths, the descriptor's path, both joined."""
        found = [p for p in self.paths if p]
        if self.fd_path:
            found.append(self.fd_path)
            found += [os.path.join(self.fd_path, p) for p in self.paths if p]
        return found


@dataclasses.dataclass
class Fault:
    kind: str    # error | eintr | kill | int | stop | fsize | nofile | short
                 # | timed-kill | timed-stop
    call: Optional[Call] = None
    errno: str = ""
    sig: str = ""        # stop, timed-stop: the signal's name without SIG (TERM, HUP)
    limit: int = 0
    delay: float = 0.0

    def label(self):
        if self.kind == "error":
            return self.errno
        if self.kind in ("eintr", "kill", "int"):
            return self.kind.upper()
        if self.kind == "stop":
            return self.sig
        if self.kind == "short":
            return "short " + self.errno.split("/")[-2] + "s"
        if self.kind in ("fsize", "nofile"):
            return "%s=%d" % (self.kind, self.limit)
        if self.kind == "timed-stop":
            return "SIG%s after %.3fs" % (self.sig, self.delay)
        return "kill -9 after %.3fs" % self.delay

    def unseen(self):
        """A fault that the backend must hide: the run comes out as a clean one."""
        return self.kind in ("eintr", "short")

    def expected_code(self):
        """The code the fatal stop must show, when the errno decides it alone."""
        if self.kind == "fsize":
            return 101
        if self.kind != "error":
            return None
        if self.errno in FIXED_CODES:
            return FIXED_CODES[self.errno]
        if self.errno == "EIO" and self.call.name in ("read", "pread64"):
            return 161
        if self.errno == "EIO" and self.call.name == "write":
            return 160
        return None


@dataclasses.dataclass
class Entry:
    kind: str            # file | dir | link | other
    data: bytes = b""    # file bytes, link target
    mode: int = 0
    mtime_ns: int = 0


@dataclasses.dataclass
class Outcome:
    status: Optional[int]   # None: it did not end in time
    stdout: bytes
    console: bytes
    files: dict             # relative path -> Entry
    seconds: float = 0.0    # how long the program ran


FATAL_RE = re.compile(rb"Runtime error (\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n")


def check_clean_end(outcome, fault, own_call, console, console_may_differ=False):
    """Problems with a run that ended with status 0 under a fault: nothing on stdout, no
    failure of the tool's own files hidden, and the clean run's console, but for the text of
    a console write that itself failed (which is ignored)."""
    problems = []
    call = fault.call
    if outcome.stdout:
        problems.append("status 0 with stdout %r" % outcome.stdout)
    if fault.kind == "error" and call is not None and own_call(call):
        problems.append("%s on its own file ended with status 0" % fault.errno)
    console_write = call is not None and call.fd == 2 and fault.kind == "error"
    if outcome.console != console and not console_write and not console_may_differ:
        problems.append("console %r" % outcome.console[-120:])
    return problems


def check_fatal(outcome, fault):
    """Problems with a fatal stop: the message alone on stdout, its code the exit status, a
    code that exists and, where the errno decides it, the right one."""
    problems = []
    m = FATAL_RE.fullmatch(outcome.stdout)
    if not m:
        return ["exit status %s with stdout %r, expected the fatal stop" % (outcome.status, outcome.stdout[:200])]
    code = int(m.group(1))
    if code != outcome.status:
        problems.append("fatal stop shows %03d, exit status %d" % (code, outcome.status))
    if code not in VALID_CODES:
        problems.append("fatal stop with code %d, which no failure gives" % code)
    want = fault.expected_code()
    if want is not None and code != want:
        problems.append("%s gave code %d, expected %d" % (fault.label(), code, want))
    return problems


def stop_signal(fault):
    return signal.Signals["SIG" + fault.sig]


def killed(fault, outcome):
    """The run died of kill -9: the one end after which no program tidies."""
    return fault.kind in ("kill", "timed-kill") and outcome.status == -signal.SIGKILL


def stopped(fault, outcome):
    """The run died of the system's request to end it, which it was sent."""
    return fault.kind in ("stop", "timed-stop") and outcome.status == -stop_signal(fault)


def common_problems(outcome, fault):
    """What no run may do: hang, or die of anything but the signal it was sent."""
    if outcome.status is None:
        return ["did not end within %d s" % RUN_TIMEOUT]
    if outcome.status < 0 and not (killed(fault, outcome) or stopped(fault, outcome)):
        sig = -outcome.status
        return ["died of signal %d (%s)" % (sig, signal.Signals(sig).name)]
    return []


# ---- Running ------------------------------------------------------------------------------

def scratch_root():
    return "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None


def make_fixture(fixture, work):
    for path, content in fixture.files.items():
        full = os.path.join(work, path)
        if content is DIR:
            os.makedirs(full, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(full) or work, exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)
        os.utime(full, ns=(FIXED_TIME_NS, FIXED_TIME_NS))
    if fixture.setup:
        fixture.setup(work)


def snapshot(work):
    found = {}
    for top, dirs, names in os.walk(work):
        for n in dirs + names:
            full = os.path.join(top, n)
            rel = os.path.relpath(full, work)
            st = os.lstat(full)
            if os.path.islink(full):
                found[rel] = Entry("link", os.readlink(full).encode(), st.st_mode, st.st_mtime_ns)
            elif os.path.isdir(full):
                found[rel] = Entry("dir", b"", st.st_mode, st.st_mtime_ns)
            elif os.path.isfile(full):
                with open(full, "rb") as f:
                    found[rel] = Entry("file", f.read(), st.st_mode, st.st_mtime_ns)
            else:
                found[rel] = Entry("other", b"", st.st_mode, st.st_mtime_ns)
    return found


def environment():
    env = dict(os.environ)
    env["TZ"] = "UTC"
    env["LC_ALL"] = "C"
    return env


def limits(fault):
    def apply():
        os.setsid()
        if fault is not None and fault.kind == "fsize":
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (fault.limit, fault.limit))
        if fault is not None and fault.kind == "nofile":
            resource.setrlimit(resource.RLIMIT_NOFILE, (fault.limit, fault.limit))
    return apply


def run_program(command, work, fault=None):
    proc = subprocess.Popen(command, cwd=work, env=environment(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limits(fault))
    started = time.monotonic()
    timer = None
    if fault is not None and fault.kind in ("timed-kill", "timed-stop"):
        # The pipes are read meanwhile: a program blocked on a full console pipe would take
        # every later signal at the same point of its run.
        sig = signal.SIGKILL if fault.kind == "timed-kill" else stop_signal(fault)
        timer = threading.Timer(fault.delay, proc.send_signal, [sig])
        timer.start()
    try:
        out, err = proc.communicate(timeout=RUN_TIMEOUT)
        return Outcome(proc.returncode, out, err, {}, time.monotonic() - started)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        return Outcome(None, out, err, {})
    finally:
        if timer is not None:
            timer.cancel()
            timer.join()


def strace_command(fault, when, log, work):
    """strace making `fault` at the `when`-th counted call, its record in `log`: the counted
    calls alone, each descriptor with its file (-y) and every string in hex (-xx), the start
    of a write's bytes among them."""
    c = fault.call
    if fault.kind == "error":
        action = "error=%s" % fault.errno
    elif fault.kind == "eintr":
        action = "error=EINTR"
    elif fault.kind == "kill":
        action = "signal=KILL"
    elif fault.kind == "stop":
        action = "signal=" + fault.sig
    else:
        action = "signal=INT"
    command = ["strace", "-qq", "-o", log, "-y", "-xx", "-s", str(MARK_BYTES), "-e", "trace=" + c.name]
    if c.aim.on_file:
        # With a path given strace counts, for when=, only the calls on that path.
        command += ["-P", os.path.join(os.path.realpath(work), c.aim.on_file)]
    return command + ["-e", "inject=%s:%s:when=%d" % (c.name, action, when)]


# How a run aimed at a call came out: it hit the call at once, or after being aimed again
# from its own record; or it could not be made to hit it, and is not judged.
AIMED, RE_AIMED, NOT_INJECTED = "aimed", "re-aimed", "not injected"
AIM_ATTEMPTS = 4
UNAIMED_SHARE = 0.02  # beyond this share of runs not injected the fault runs fail


def run_fault(fixture, program, fault):
    """Runs the fixture under `fault`. Returns (outcome, followup, aiming): aiming is "" for a
    fault at no call, else AIMED, RE_AIMED or NOT_INJECTED (outcome and followup then None).
    A fault at a call is made where the clean run had that call; the run's record shows where
    it landed, and a run whose fault hit another call or none runs again, aimed where its
    record puts the call, up to AIM_ATTEMPTS runs in all."""
    when = fault.call.aim.when if fault.call is not None else 0
    tried = set()
    for attempt in range(AIM_ATTEMPTS):
        tried.add(when)
        work = tempfile.mkdtemp(prefix="fault_", dir=scratch_root())
        log = work + ".strace"
        try:
            make_fixture(fixture, work)
            command = [program] + list(fixture.args)
            if fault.call is not None:
                command = strace_command(fault, when, log, work) + command
            if fault.kind == "short":
                command = ["fiu-run", "-x", "-c", "enable name=" + fault.errno] + command
            outcome = run_program(command, work, fault)
            outcome.files = snapshot(work)
            if fault.call is not None:
                # No record (strace could not start the run) shows no fault either.
                lines = []
                if os.path.exists(log):
                    with open(log, encoding="latin-1") as f:
                        lines = f.readlines()
                landed = landing(fault.call.aim, read_record(lines, work))
                if landed is not LANDED:
                    # A number already tried, or none, is tried afresh where the clean run
                    # had the call: the next run may repeat the clean one's timing.
                    when = landed if landed is not None and landed not in tried else fault.call.aim.when
                    continue
            followup = None
            if fixture.followup is not None and outcome.status is not None:
                followup = run_program([program] + list(fixture.followup), work)
                followup.files = snapshot(work)
            aiming = "" if fault.call is None else AIMED if attempt == 0 else RE_AIMED
            return outcome, followup, aiming
        finally:
            shutil.rmtree(work, ignore_errors=True)
            if os.path.exists(log):
                os.remove(log)
    return None, None, NOT_INJECTED


# ---- Reading strace's records -------------------------------------------------------------
# Records are written with -y and -xx: a descriptor shows as 5<\x2f...> (its file in hex),
# every string as "\x..\x.." (so no quote, comma or brace inside one). strace 6.1 marks a
# call it failed or answered itself with " (INJECTED)"; a signal it sends at a call follows
# that call as "--- SIGTERM {..., si_code=SI_KERNEL} ---" (a signal that the tool raises
# itself shows SI_TKILL); a call that its SIGKILL ends shows "= ?" and then the end.

LINE_RE = re.compile(r"^(\w+)\((.*)\)\s+=\s+(.*)$")
HEX_STRING_RE = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')
HEX_RE = re.compile(r"((?:\\x[0-9a-f]{2})+)")
FD_RE = re.compile(r"(\d+|AT_FDCWD)(?:<((?:\\x[0-9a-f]{2})*)>)?")
INJECTED_SIGNAL_RE = re.compile(r"^--- SIG\w+ \{.*si_code=SI_KERNEL[,}]")
KILLED = "+++ killed by SIGKILL +++"
MARK_BYTES = 16          # of a write's bytes, the start that names the call
OUTPUT_STRINGS = {"read", "pread64"}  # their string is what the call gave back
LANDED = "landed"


@dataclasses.dataclass
class Traced:
    """One call of a record."""
    name: str
    fd: Optional[int]    # the descriptor argument, if any
    where: str           # its file: relative to the run's directory inside it ("." for that
                         # directory itself), else as strace names it (/dev/null, pipe:[7])
    inside: bool         # `where` is in the run's directory
    strings: list        # the bytes of the quoted arguments before any structure
    result: str
    text: str            # the line, strings shown as text, the run's directory left out
    injected: bool = False


def unhex(text):
    return bytes.fromhex(text.replace("\\x", ""))


def read_record(lines, work):
    """The calls of an strace record (-y -xx) of a run in `work`."""
    base = os.fsencode(os.path.realpath(work))
    record = []
    for raw in lines:
        raw = raw.rstrip("\n")
        if record and (INJECTED_SIGNAL_RE.match(raw) or (raw == KILLED and record[-1].result == "?")):
            record[-1].injected = True
            continue
        m = LINE_RE.match(raw)
        if not m:
            continue
        name, args, result = m.groups()
        fd, where, inside = None, "", False
        f = FD_RE.match(args)
        if f and f.group(1).isdigit():
            fd = int(f.group(1))
        if f and f.group(2) is not None:
            path = unhex(f.group(2))
            inside = path == base or path.startswith(base + b"/")
            where = os.fsdecode(os.path.relpath(path, base) if inside else path)
        head = re.split(r"[{\[]", args, 1)[0]
        strings = [unhex(s) for s in HEX_STRING_RE.findall(head)]
        text = HEX_RE.sub(lambda h: repr(unhex(h.group(1)).replace(base + b"/", b"").replace(base, b"."))[2:-1], raw)
        text = re.sub(r"<pipe:\[\d+\]>", "", text)
        record.append(Traced(name, fd, where, inside, strings, result, text,
                             result.endswith(" (INJECTED)")))
    return record


def mark(t):
    """What makes a call the same call in another run: its name, its descriptor's file, its
    own strings (paths; of a write the start of its bytes)."""
    where = "<fd %d>" % t.fd if t.fd is not None and t.fd <= 2 else t.where
    strings = () if t.name in OUTPUT_STRINGS else \
        tuple(s[:MARK_BYTES] if t.name == "write" else s for s in t.strings)
    return (t.name, where, strings)


def counted_file(t):
    """The file whose calls alone count for a fault at `t`: for a write to a file of the run's
    directory, that file, since the console's writes between depend on time."""
    return t.where if t.name == "write" and t.inside and t.fd is not None and t.fd > 2 and t.where != "." else ""


def aims(record):
    """The Aim of every call of a clean run's record, in its order."""
    counted, marked, found = collections.Counter(), collections.Counter(), []
    for t in record:
        on_file, m = counted_file(t), mark(t)
        counted[t.name, ""] += 1          # strace counts every call of the name
        if on_file:
            counted[t.name, on_file] += 1  # or, with -P, those on the file alone
        marked[m] += 1                    # a mark names the file: the same count either way
        found.append(Aim(t.name, on_file, counted[t.name, on_file], m, marked[m]))
    return found


def landing(aim, record):
    """Where a fault aimed by `aim` landed, from the record of its run (the counted calls
    alone): LANDED on the call it names; else the number to aim at next, or None when the
    record cannot tell where that call is."""
    hit = next((i for i, t in enumerate(record) if t.injected), None)
    seen = 0
    for i, t in enumerate(record[:hit]):
        if mark(t) == aim.mark:
            seen += 1
            if seen == aim.nth:
                return i + 1              # it came before the fault, which hit a later call
    if hit is None:
        return None                       # the run ended before the fault and without it
    if mark(record[hit]) == aim.mark:
        seen += 1
        if seen == aim.nth:
            return LANDED
    # The fault hit an earlier call: the named one is at least this far on.
    return hit + 1 + aim.nth - seen


# The reader's own check: records as strace writes them, where a fault hit its call, hit
# another one (a console write that a run made where the clean one made none) or none.
CHECK_DIR = "/nonexistent/fault_check"
CHECK_FILES = {2: "pipe:[9]", 5: "vemtrax.tmp", 6: "export.nx2"}


def check_write(fd, data, how=""):
    """The record lines of one write; `how` marks what strace did at it: INJ (failed it), SIG
    (sent a signal), KILL (killed the run in it), TKILL (the tool raised a signal after it)."""
    def hexed(b):
        return "".join("\\x%02x" % c for c in b)
    path = CHECK_FILES[fd] if fd <= 2 else CHECK_DIR + "/" + CHECK_FILES[fd]
    result = {"INJ": "-1 ENOSPC (No space left on device) (INJECTED)", "KILL": "?"}.get(how, str(len(data)))
    lines = ['write(%d<%s>, "%s", %d) = %s' % (fd, hexed(path.encode()), hexed(data[:MARK_BYTES]), len(data), result)]
    lines += {"SIG": ["--- SIGTERM {si_signo=SIGTERM, si_code=SI_KERNEL} ---"],
              "KILL": ["+++ killed by SIGKILL +++"],
              "TKILL": ["--- SIGTERM {si_signo=SIGTERM, si_code=SI_TKILL, si_pid=7, si_uid=0} ---"]}.get(how, [])
    return lines


def aim_check_problems():
    """Problems of the record reader and the aiming on made-up records."""
    banner, dots = (2, b"\r\nvemtrax 1.1\r\n"), (2, b"Working .")
    block_a, block_b, export = (5, b"WATCH\\F00000.DAT;1"), (5, b"WATCH\\F00001.DAT;2"), (6, b"EXPORT 00001\r\n")
    clean = [banner, block_a, dots, export, block_b]
    found = aims(read_record(sum((check_write(*w) for w in clean), []), CHECK_DIR))
    problems = []
    wanted = [("vemtrax.tmp", 2, 1), ("", 3, 1), ("export.nx2", 1, 1)]
    if [(a.on_file, a.when, a.nth) for a in (found[4], found[2], found[3])] != wanted:
        problems.append("the clean record's numbering: %s" % found)
    # A write to the export file counted among every write, as a fault that strace aims by
    # the count of all writes.
    by_all = dataclasses.replace(found[3], on_file="", when=4)
    cases = [
        ("the fault hit the file write", found[4], [block_a, block_b + ("INJ",)], LANDED),
        ("SIGTERM at the file write", found[4], [block_a, block_b + ("SIG",)], LANDED),
        ("kill -9 in the file write", found[4], [block_a, block_b + ("KILL",)], LANDED),
        ("the fault hit the console write it names", found[2], [banner, block_a, dots + ("INJ",)], LANDED),
        ("one console write more: the fault hit it", by_all,
         [banner, block_a, dots, (2, b".") + ("INJ",)], 5),
        ("one console write fewer: the write came earlier", by_all,
         [(2, b"\r\nvemtrax 1.1\r\nWorking ."), block_a, export, block_b + ("INJ",)], 3),
        ("fewer writes than the fault's number: no fault, the call seen earlier", found[4],
         [block_a, block_b], 2),
        ("the tool's own SIGTERM is no fault", by_all, [banner, block_a, dots, export + ("TKILL",)], 4),
        ("the console text went out in other pieces: the call may come later", found[2],
         [(2, b"\r\nvemtrax 1.1\r\nWorking ."), block_a, export + ("INJ",)], 4),
        ("the console text went out in other pieces, no fault: the call is nowhere", found[2],
         [(2, b"\r\nvemtrax 1.1\r\nWorking ."), block_a, export, block_b], None),
    ]
    for name, aim, writes, expected in cases:
        record = read_record(sum((check_write(*w) for w in writes), []), CHECK_DIR)
        got = landing(aim, record)
        if got != expected:
            problems.append("%s: %r, expected %r" % (name, got, expected))
    return problems


# ---- Reading the clean run's calls --------------------------------------------------------

def trace_calls(fixture, program):
    """The tool's own calls of a clean run, after those of the loader, with the number each
    has among the calls of its name and its Aim."""
    work = tempfile.mkdtemp(prefix="fault_", dir=scratch_root())
    log = work + ".strace"
    try:
        make_fixture(fixture, work)
        run_program(["strace", "-qq", "-y", "-xx", "-s", "80", "-o", log, program] + list(fixture.args), work)
        with open(log, encoding="latin-1") as f:
            record = read_record(f, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if os.path.exists(log):
            os.remove(log)
    counts = {}
    fds = {0: "<stdin>", 1: "<stdout>", 2: "<console>"}
    opens = {}
    calls = []
    own = False
    for t, aim in zip(record, aims(record)):
        name, fd, result = t.name, t.fd, t.result
        counts[name] = counts.get(name, 0) + 1
        if not own:
            # The loader unmaps its cache of library paths when it is done: the tool's own
            # calls begin after that.
            own = name == "munmap"
            continue
        paths = [s.decode("utf-8", "replace") for s in t.strings]
        fd_path = fds.get(fd, "") if fd is not None else ""
        call = Call(name, counts[name], t.text, fd, fd_path, opens.get(fd, ""), paths, result, aim)
        if name in ERRNOS:
            calls.append(call)
        r = re.match(r"-?\d+", result)
        if name in ("openat", "open") and r and int(r.group()) >= 0:
            base = fd_path if name == "openat" and fd is not None else ""
            fds[int(r.group())] = os.path.join(base, paths[0]) if paths else ""
            opens[int(r.group())] = t.text
        if name == "fcntl" and "F_DUPFD" in t.text and r and int(r.group()) >= 0:
            fds[int(r.group())] = fd_path
        if name == "close" and fd is not None:
            fds.pop(fd, None)
            opens.pop(fd, None)
    return calls


# ---- Building the runs of a fixture ------------------------------------------------------

def output_sizes(clean):
    return [e for e in clean.files.values() if e.kind == "file"]


def chosen_stop_points(fixture, calls):
    """The calls of a long run that get SIGTERM: of the writes to each of the tool's own
    files, the first, the last and evenly between, stop_writes in all; every other call on
    those files and on the directory (open, read, flush, close, rename, removal); the tool's
    own files are those of its module's OWN_FILES."""
    own_files = load_tool(fixture.tool).OWN_FILES

    def own(call):
        return call.fd_path == "." or any(os.path.basename(s) in own_files for s in call.subjects())
    writes, chosen = {}, []
    for call in calls:
        if not own(call):
            continue
        if call.name == "write":
            writes.setdefault(call.fd_path, []).append(call)
        else:
            chosen.append(call)
    for group in writes.values():
        step = (len(group) - 1) / max(fixture.stop_writes - 1, 1)
        chosen += [group[i] for i in sorted({round(k * step) for k in range(fixture.stop_writes)})]
    return sorted(chosen, key=lambda c: (c.name, c.when))


def plan(fixture, calls, clean, rng):
    faults = []
    for call in (calls if fixture.strace_points else []):
        for e in ERRNOS[call.name]:
            if not call.result.startswith("-1 %s " % e):  # failing already, with that errno
                faults.append(Fault("error", call, errno=e))
        if call.name in RETRIED:
            faults.append(Fault("eintr", call))
        faults.append(Fault("kill", call))
        if fixture.interrupt:
            faults.append(Fault("int", call))
        faults += [Fault("stop", call, sig=s) for s in fixture.stops]
    if fixture.fsize:
        biggest = max([len(e.data) for e in output_sizes(clean)] + [0])
        step = fixture.fsize_step
        limits_ = set(range(0, biggest + step, step)) | {44, 300, max(biggest - 1, 0)}
        if step > 128:
            # Large blocks are few: a limit inside each one too, where its write comes back short.
            limits_ |= set(range(step // 2, biggest, step))
        limits_ = sorted(limits_)
        faults += [Fault("fsize", limit=n) for n in limits_]
    if fixture.nofile:
        opened = sum(1 for c in calls if c.name in ("openat", "open"))
        faults += [Fault("nofile", limit=n) for n in range(4, 6 + opened)]
    if shutil.which("fiu-run"):
        # Every read and every write takes less than asked for; the backend goes on.
        faults += [Fault("short", errno="posix/io/rw/%s/reduce" % rw) for rw in ("read", "write")]
    if fixture.stop_writes:
        faults += [Fault("stop", call, sig="TERM") for call in chosen_stop_points(fixture, calls)]
    for _ in range(fixture.timed_kills):
        faults.append(Fault("timed-kill", delay=rng.uniform(0.0, clean.seconds * 1.2)))
    for _ in range(fixture.timed_stops):
        faults.append(Fault("timed-stop", sig="TERM", delay=rng.uniform(0.0, clean.seconds * 1.2)))
    return faults


# The runs go to worker processes: file work in threads of one interpreter serialises on its
# lock. A worker builds its fixtures itself, from the tool module.
_worker_fixtures = {}


def _run_in_worker(job):
    program, tool, name, fault = job
    if tool not in _worker_fixtures:
        _worker_fixtures[tool] = {f.name: f for f in load_tool(tool).fixtures()}
    return run_fault(_worker_fixtures[tool][name], program, fault)


def _overlap_in_worker(job):
    return load_module("overlap").trial_in_worker(job)


def find_program(build, tool):
    for candidate in (os.path.join(build, tool, tool), os.path.join(build, "bin", tool),
                      os.path.join(build, tool)):
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return os.path.abspath(candidate)
    return None


def load_tool(tool):
    return load_module("%s_faults" % tool)


def load_module(name):
    """A module beside this file, loaded once; it imports this one as `faults`."""
    if name in sys.modules:
        return sys.modules[name]
    path = os.path.join(HERE, "%s.py" % name)
    if not os.path.exists(path):
        return None
    module_spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(module_spec)
    sys.modules["faults"] = sys.modules[__name__]
    sys.modules[name] = module
    module_spec.loader.exec_module(module)
    return module


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="build tree holding tavex/tavex, ...")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--tool", action="append", help="only this tool (repeatable)")
    parser.add_argument("-k", default="", help="only fixtures whose name contains this")
    parser.add_argument("--seed", type=int, default=6)
    parser.add_argument("--overlap-trials", type=int, default=40, help="pairs of each kind")
    parser.add_argument("-v", action="store_true", help="one line per run, not per call")
    parser.add_argument("--aim-check", action="store_true",
                        help="only check the reading of records and the aiming at calls")
    opts = parser.parse_args()
    aim_problems = aim_check_problems()
    for p in aim_problems:
        print("FAIL aiming, on a made-up record: " + p)
    if opts.aim_check:
        print("%d passed, %d failed" % (0 if aim_problems else 1, len(aim_problems)))
        return 1 if aim_problems else 0
    if shutil.which("strace") is None:
        print("skipped: strace is not installed (apt-get install strace); no fault was injected")
        print("0 passed, 0 failed (skipped)")
        return SKIP

    if shutil.which("fiu-run") is None:
        print("skipped: short reads and writes, fiu-run is not installed (apt-get install fiu-utils)")
    passed, failed = 0, len(aim_problems)
    figures = collections.Counter()
    aimed = collections.Counter()
    rng = random.Random(opts.seed)
    pool = concurrent.futures.ProcessPoolExecutor(max_workers=opts.jobs)
    for tool in opts.tool or TOOLS:
        program = find_program(opts.build, tool)
        module = load_tool(tool)
        if program is None or module is None:
            print("skipped: %s (%s)" % (tool, "not built" if module else "no fault module"))
            continue
        for fixture in module.fixtures():
            if opts.k not in fixture.name:
                continue
            clean, clean_followup, _ = run_fault(fixture, program, Fault("none"))
            problems = module.check_clean(fixture, clean, clean_followup)
            if problems:
                failed += 1
                print("FAIL %s/%s clean run" % (tool, fixture.name))
                for p in problems:
                    print("       " + p)
                continue
            calls = trace_calls(fixture, program) if fixture.strace_points or fixture.stop_writes else []
            faults = plan(fixture, calls, clean, rng)
            print("== %s/%s: %d calls of its own, %d runs" % (tool, fixture.name, len(calls), len(faults)))

            groups = {}
            jobs = [(program, tool, fixture.name, f) for f in faults]
            for fault, (outcome, followup, aiming) in zip(faults, pool.map(_run_in_worker, jobs, chunksize=4)):
                key = fault.call.short() if fault.call else fault.kind
                aimed[aiming] += 1
                if aiming == NOT_INJECTED:
                    groups.setdefault(key, []).append((fault, None, []))
                    continue
                problems = common_problems(outcome, fault)
                if not problems:
                    problems = module.check(fixture, fault, clean, outcome, clean_followup, followup)
                groups.setdefault(key, []).append((fault, outcome, problems))
                figures[fault.kind] += 1
                if outcome.status is not None and outcome.status < 0:
                    figures[fault.kind + " hit"] += 1
            for key, runs in groups.items():
                bad = [r for r in runs if any(not p.startswith(NOTE) for p in r[2])]
                judged = sum(1 for r in runs if r[1] is not None)
                passed += judged - len(bad)
                failed += len(bad)
                shown = " ".join("%s->%s" % (f.label(), o.status if o else NOT_INJECTED) for f, o, _ in runs)
                verdict = "FAIL" if bad else "ok  " if judged else "skip"
                if opts.v or bad or len(shown) < 200:
                    print("%s %s: %s" % (verdict, key, shown))
                else:
                    print("%s %s: %d runs%s" % (verdict, key, len(runs), ", %d not injected" % (
                        len(runs) - judged) if judged < len(runs) else ""))
                for f, o, problems in bad:
                    for p in problems:
                        if not p.startswith(NOTE):
                            print("       %s: %s" % (f.label(), p))
                notes = {}
                for f, o, problems in runs:
                    for p in problems:
                        if p.startswith(NOTE):
                            notes[p] = notes.get(p, 0) + 1
                for p, n in notes.items():
                    print("       %s (%d of %d runs)" % (p, n, len(runs)))
    programs = {t: find_program(opts.build, t) for t in opts.tool or TOOLS}
    p, f = load_module("overlap").stress(programs, pool, _overlap_in_worker, opts.overlap_trials,
                                         rng, opts.k, opts.v)
    passed += p
    failed += f
    pool.shutdown()
    print("figures: %d runs with faults; kill -9 at %d calls and at %d random moments (%d before "
          "the end); SIGTERM or SIGHUP at %d calls and SIGTERM at %d random moments (%d before "
          "the end); Ctrl-C at %d calls; %d failed calls" % (
              sum(n for k, n in figures.items() if not k.endswith(" hit")), figures["kill"],
              figures["timed-kill"], figures["timed-kill hit"], figures["stop"],
              figures["timed-stop"], figures["timed-stop hit"], figures["int"], figures["error"]))
    at_calls = aimed[AIMED] + aimed[RE_AIMED] + aimed[NOT_INJECTED]
    print("aiming: %d runs aimed at a call, %d re-aimed from their own record, %d not injected "
          "and not judged" % (at_calls, aimed[RE_AIMED], aimed[NOT_INJECTED]))
    if aimed[NOT_INJECTED] > UNAIMED_SHARE * at_calls:
        failed += 1
        print("FAIL aiming: more than %d %% of the runs could not be aimed at their call" % (UNAIMED_SHARE * 100))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
