#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The message ledger: nights of a small installation, every message accounted for.

Each scenario runs nights of a fresh installation (three listed directories, one of them
without 2.msg) with the stand-ins for NORPAX and pkzip in the installation's directory, in the
behaviours it chooses: NORPAX ending 0, 1, 2 or 3, missing, hanging or slow while messages
arrive; pkzip writing a real archive, failing, missing or leaving a file out; the night
stopped by SIGTERM or SIGKILL at a step (seen by its log line), at a state of the batch (a
stand-in's marker file) or at a random moment. Every night of a scenario is followed by the
nights an operator would run: one more as it is (which must refuse to import while the busy
marker of a cut import is there), then, once the operator has removed the marker, a night with
every program working.

Afterwards every message file that was in a listed directory when a night started must be in
the NORPAX stand-in's ledger (IMPORTED.LOG), by name and CRC-32 in a .ZIP of its directory
(read from the archive's central directory), or still in its directory. None may be lost, and
none imported twice unless the night of its first import ended in failure naming its directory
as kept, or was stopped. Each scenario also holds the night against what the night promises an
operator: its status, the lines of its log, the files it leaves.

Waits are for states that can be seen (a log line, a marker file, the end of a process), each
with a cap that only turns a hang into a failure. Under SIGKILL nothing of the night can tidy,
so the harness then does what a service manager does: it ends every process of the night (found
by a variable in their environment) and the night's Wine server.

With --hostile, the nights run beside hostile neighbours instead (neighbours.py: a second
writer with the other letter case, a planter of links and state files, a faulty archiver, a
full disk at a listing), the first night of each scenario perhaps stopped by SIGTERM or SIGKILL
at a random moment or step. Then every message any writer made (a directory outside
TAVEX.NX2 and one outside the installation included) must be in the ledger under its own
directory, in a .ZIP of its directory with its very bytes (sizes and CRC-32 in the central
directory and the local header), or still in its directory; and no night that lost one, or
left one that was there at its start in a directory its batch imported, may end with status
0. The figures are given for each kind of neighbour.

The interpreter is Wine's cmd (NIGHT_BATCH unset: the night's default), or DOSBox through a
wrapper (--dosbox), with the DOS stand-ins. Closing line "N passed, M failed, K skipped"; exit
status 0, 1 when a check failed, 77 when the interpreter or a stand-in is missing.
"""
import argparse
import binascii
import glob
import os
import random
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import neighbours

SKIP = 77
CAP = 60.0          # seconds any single wait may take before it counts as a hang
LISTED = [("MAIL\\SALES\\", "SALESDEPT"), ("MAIL\\ADMIN", "ADMIN"), ("MAIL\\QUIET", "QUIET")]
IMPORTED = ("MAIL\\SALES", "MAIL\\ADMIN")   # the directories that get 2.msg, so a block
STEPS = ["lock", "recover", "marker", "tavex", "checks", "batch", "judgement", "vemtrax", "purge", "after", "summary"]
HOSTILE_SPAN = 2.5                          # seconds: random stops beside a neighbour fall within
OUTSIDE = neighbours.OUTSIDE
STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d"


def crc_of(data):
    return "%08x" % (binascii.crc32(data) & 0xFFFFFFFF)


def host_path(directory):
    return directory.rstrip("\\").replace("\\", "/")


# ---- The archive ------------------------------------------------------------------------------
def zip_members(path):
    """(name, crc) of each entry of the central directory of a ZIP file; None when the file is
    not a ZIP archive."""
    try:
        data = open(path, "rb").read()
    except OSError:
        return None
    end = data.rfind(b"PK\x05\x06")
    if end < 0 or end + 22 > len(data):
        return None
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    members, at = [], offset
    for _ in range(count):
        if data[at:at + 4] != b"PK\x01\x02":
            return None
        crc, = struct.unpack_from("<I", data, at + 16)
        name_length, extra, comment = struct.unpack_from("<HHH", data, at + 28)
        name = data[at + 46:at + 46 + name_length].decode("latin-1")
        members.append((name.replace("/", "\\").split("\\")[-1].lower(), "%08x" % crc))
        at += 46 + name_length + extra + comment
    return members


def sound_entries(path):
    """name (lower case) -> [bytes] of each entry of a ZIP file that an archiver can give back:
    stored or deflated, its sizes and CRC-32 in the central directory and its local header
    those of its bytes. {} when the file is not a ZIP archive."""
    try:
        data = open(path, "rb").read()
    except OSError:
        return {}
    end = data.rfind(b"PK\x05\x06")
    if end < 0 or end + 22 > len(data):
        return {}
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    entries, at = {}, offset
    for _ in range(count):
        if data[at:at + 4] != b"PK\x01\x02":
            break
        method, = struct.unpack_from("<H", data, at + 10)
        crc, packed, length = struct.unpack_from("<III", data, at + 16)
        name_length, extra, comment = struct.unpack_from("<HHH", data, at + 28)
        local, = struct.unpack_from("<I", data, at + 42)
        name = data[at + 46:at + 46 + name_length].decode("latin-1")
        at += 46 + name_length + extra + comment
        if data[local:local + 4] != b"PK\x03\x04":
            continue
        flags, local_method = struct.unpack_from("<HH", data, local + 6)
        local_crc, local_packed, local_length = struct.unpack_from("<III", data, local + 14)
        local_name, local_extra = struct.unpack_from("<HH", data, local + 26)
        start = local + 30 + local_name + local_extra
        if flags & 8 == 0 and (local_crc, local_packed, local_length, local_method) != (crc, packed, length, method):
            continue
        raw = data[start:start + packed]
        try:
            body = raw if method == 0 else zlib.decompress(raw, -15) if method == 8 else None
        except zlib.error:
            body = None
        if body is None or len(body) != length or binascii.crc32(body) & 0xFFFFFFFF != crc:
            continue
        entries.setdefault(name.replace("/", "\\").split("\\")[-1].lower(), []).append(body)
    return entries


# ---- The processes of a night ----------------------------------------------------------------
def night_processes(token):
    """Pids of every process whose environment holds LEDGER_NIGHT=token."""
    found = []
    needle = ("LEDGER_NIGHT=" + token).encode() + b"\0"
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if needle in f.read() + b"\0":
                    found.append(int(entry))
        except OSError:
            pass
    return found


def describe(pid):
    try:
        return "%d %s" % (pid, open("/proc/%d/cmdline" % pid, "rb").read().replace(b"\0", b" ").decode("latin-1"))
    except OSError:
        return str(pid)


def wait_until(predicate, cap=CAP):
    """True as soon as predicate() holds; False after the cap."""
    deadline = time.monotonic() + cap
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()


# ---- The installation -------------------------------------------------------------------------
class Installation:
    def __init__(self, root, standins, interpreter):
        self.root = root
        self.counter = 0
        self.messages = {}          # crc -> (directory, name)
        self.data = {}              # crc -> the message's bytes
        self.born = {}              # crc -> when it was written
        self.seen = set()           # crcs of messages in a listed directory at a night's start
        self.homes = [d.rstrip("\\") for d, _ in LISTED]
        self.lock = threading.Lock()
        os.makedirs(root, exist_ok=True)
        lines = ["%s;IMPORT %s" % (d, t) for d, t in LISTED]
        open(os.path.join(root, "TAVEX.NX2"), "wb").write(("\r\n".join(lines) + "\r\n").encode())
        open(os.path.join(root, "vemtrax.nx2"), "wb").write(b"TAVEX.NX2;;TAVEX.NX2\r\n")
        for directory, _ in LISTED:
            os.makedirs(self.path(directory))
        self.standins = standins
        self.interpreter = interpreter
        self.put_programs(norpax=True, pkzip=True)

    def path(self, directory, name=""):
        if directory == OUTSIDE:
            return os.path.join(self.root + ".outside", name)
        return os.path.join(self.root, host_path(directory), name)

    def add_neighbours(self):
        """Mail directories a night must never touch: MAIL\\OTHER, not in TAVEX.NX2, and one
        outside the installation, with two messages each."""
        for home in ("MAIL\\OTHER", OUTSIDE):
            os.makedirs(self.path(home))
            self.homes.append(home)
            for _ in range(2):
                self.add(home, "o%d.msg" % (self.counter + 1))

    def put_programs(self, norpax, pkzip):
        suffix = ".COM" if self.interpreter == "dosbox" else ".EXE"
        for program, wanted in (("NORPAX", norpax), ("PKZIP", pkzip)):
            target = os.path.join(self.root, program + suffix)
            if wanted and not os.path.exists(target):
                shutil.copy(os.path.join(self.standins, program + suffix), target)
            if not wanted and os.path.exists(target):
                os.remove(target)

    def dos_status_files(self):
        """The DOS stand-ins take a status a call, in order: NORPAX.ST gets one line for each
        block the batch will hold ("<status> <dir>"), PKZIP.ST the status of a failing pkzip."""
        table = {}
        if os.path.exists(os.path.join(self.root, "NORPAX.TXT")):
            for line in open(os.path.join(self.root, "NORPAX.TXT")).read().splitlines():
                target, behaviour = line.split(" ", 1)
                table[target] = int(behaviour) if behaviour.isdigit() else 0
        lines = ["%d %s" % (table.get(t, 0), d.rstrip("\\")) for d, t in LISTED
                 if d.rstrip("\\") in IMPORTED and os.path.exists(self.path(d, "2.msg"))]
        open(os.path.join(self.root, "NORPAX.ST"), "wb").write("".join(l + "\r\n" for l in lines).encode())
        pkzip = os.path.join(self.root, "PKZIP.TXT")
        words = open(pkzip).read().split() if os.path.exists(pkzip) else ["ok"]
        status = (words[1] if len(words) > 1 else "1") if words[0] == "fail" else "0"
        open(os.path.join(self.root, "PKZIP.ST"), "wb").write(("%s\r\n" % status).encode() * len(LISTED))

    def add(self, directory, name):
        """A new message file with content of its own; False when the name is taken."""
        with self.lock:
            self.counter += 1
            data = ("message %d for %s, %s\r\n" % (self.counter, directory, name)).encode()
            try:
                with open(self.path(directory, name), "xb") as f:
                    f.write(data)
            except FileExistsError:
                return False
            self.messages[crc_of(data)] = (directory.rstrip("\\"), name)
            self.data[crc_of(data)] = data
            self.born[crc_of(data)] = time.time()
            return True

    def mail_arrives(self):
        """Mail of a day: 2.msg where it is not (so tavex writes a block) and one more message
        in each listed directory."""
        for directory, _ in LISTED:
            if directory.rstrip("\\") in IMPORTED and not os.path.exists(self.path(directory, "2.msg")):
                self.add(directory, "2.msg")
            self.add(directory, "m%d.msg" % (self.counter + 1))

    def present(self):
        """crc -> path of every message file under the listed directories (staging ones too)."""
        found = {}
        for directory in self.homes:
            for dirpath, _, files in os.walk(self.path(directory)):
                for f in files:
                    if f.lower().endswith(".msg"):
                        p = os.path.join(dirpath, f)
                        try:
                            found[crc_of(open(p, "rb").read())] = p
                        except OSError:
                            pass
        return found

    def note_start(self):
        self.seen.update(self.present())

    def ledger(self):
        try:
            return open(os.path.join(self.root, "IMPORTED.LOG"), "rb").read().decode("latin-1").splitlines()
        except OSError:
            return []

    def tree(self):
        """Every file and directory with its bytes and times: what a night must not change."""
        state = {}
        for dirpath, dirs, files in os.walk(self.root):
            if os.path.basename(dirpath) == ".wine":
                dirs[:] = []
                continue
            for name in dirs + files:
                p = os.path.join(dirpath, name)
                st = os.lstat(p)
                data = open(p, "rb").read() if os.path.isfile(p) else b""
                state[os.path.relpath(p, self.root)] = (st.st_mode, st.st_mtime_ns, data)
        return state


def archived(inst, home):
    """name (lower case) -> [bytes] of the sound entries of the .ZIP files of a directory."""
    entries = {}
    directory = inst.path(home)
    for f in (os.listdir(directory) if os.path.isdir(directory) else []):
        if f.lower().endswith(".zip"):
            for entry, bodies in sound_entries(os.path.join(directory, f)).items():
                entries.setdefault(entry, []).extend(bodies)
    return entries


def watch_batch(inst, started, done, seen):
    """Keeps in seen[0] the text of nximport.bat as tavex wrote it tonight (the night removes it
    once the batch ran through), until done is set."""
    path = os.path.join(inst.root, "nximport.bat")
    while True:
        try:
            if os.stat(path).st_mtime >= started - 1:
                seen[0] = open(path, "rb").read().decode("latin-1")
        except OSError:
            pass
        if done.is_set():
            return
        time.sleep(0.02)


def blocks_of(batch):
    """The listed directories that a batch imports."""
    targets = set(re.findall(r"(?m)^NORPAX IMPORT (\S+)", batch or ""))
    return [d.rstrip("\\") for d, t in LISTED if t in targets]


# ---- One night ---------------------------------------------------------------------------------
class Night:
    """The outcome of one night: status (negative: the signal it died of), log lines, and what
    the stop did."""

    def __init__(self):
        self.status = None
        self.lines = []
        self.stopped = None         # "SIGTERM" / "SIGKILL" when the harness stopped it
        self.stop_reached = True
        self.leftovers = []         # processes of the night alive after it ended
        self.imports = (0, 0)       # ledger lines before and after the night
        self.before = {}            # crc -> path of each message file when the night started
        self.after = {}             # the same when it had ended
        self.blocks = []            # the directories the night's batch had an import block for
        self.notes = []             # what a neighbour did during the night
        self.span = (0.0, 0.0)      # when it started and ended (time.time())
        self.archives = {}          # directory -> the sound entries of its archives after the night


class Harness:
    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch
        self.runner = shlex.split(args.runner)
        if os.path.exists(self.runner[0]):
            self.runner[0] = os.path.abspath(self.runner[0])
        args.tools = [os.path.abspath(t) for t in args.tools]
        args.standins = os.path.abspath(args.standins)
        self.passed = self.failed = self.skipped = 0
        self.nights = self.stops = 0
        self.accounted = self.lost = self.twice = 0
        self.rng = random.Random(args.seed)
        self.tokens = 0
        self.running = 0            # nights under way (one beside another in the lock's case)
        self.night_time = None      # seconds of the last whole first night: the span of random stops
        self.kinds = {}             # the figures of the hostile scenarios, by kind of neighbour

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("  pass  %s" % name)
        else:
            self.failed += 1
            print("  FAIL  %s" % name)
            for line in detail.splitlines():
                print("        %s" % line)
        sys.stdout.flush()
        return ok

    def environment(self, inst, extra):
        env = dict(os.environ)
        env["PATH"] = os.pathsep.join(self.args.tools + [env.get("PATH", "/usr/bin:/bin")])
        env.update({"TZ": "UTC", "LC_ALL": "C", "WINEDEBUG": "-all"})
        for name in ("NIGHT_RECIPIENT", "NIGHT_BATCH", "NIGHT_PATH", "NIGHT_TIME_LIMIT", "NIGHT_LOG", "JOURNAL_STREAM"):
            env.pop(name, None)
        if self.args.dosbox:
            env["NIGHT_BATCH"] = self.args.dosbox
        env.update(extra)
        self.tokens += 1
        env["LEDGER_NIGHT"] = "%d-%d" % (os.getpid(), self.tokens)
        return env

    def end_wine(self, env, words=("-k", "-w")):
        """The night's Wine server asked to end (-k), then waited for until it is gone (-w), as
        the night itself does: a server on its way out still holds the prefix, and a night that
        starts Wine then meets it."""
        if shutil.which("wineserver") and not self.args.dosbox:
            for word in words:
                subprocess.run(["wineserver", word], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=CAP)

    def night(self, inst, extra=None, words=(), stop=None, during=None, neighbour=None):
        """Runs one night of inst. stop: (signal, moment) with moment a step name, "file:NAME"
        (a file in the installation), or a float (seconds after the start). during: called once
        the stop's moment (or, with no stop, the file moment) is reached. neighbour: (before,
        act), each None or called with a neighbours.Sight: before the night starts, and in a
        thread of its own while it runs."""
        done = threading.Event()
        sight = neighbours.Sight(inst, None, None, done)
        if neighbour and neighbour[0]:
            neighbour[0](sight)
        inst.note_start()
        started = time.time()
        if self.args.dosbox:
            inst.dos_status_files()
        env = self.environment(inst, extra or {})
        result = Night()
        result.before = inst.present()
        batch = [None]
        batch_watch = threading.Thread(target=watch_batch, args=(inst, started, done, batch), daemon=True)
        batch_watch.start()
        before = len(inst.ledger())
        log_path = os.path.join(self.scratch, "night-%d.log" % self.tokens)
        with open(log_path, "wb") as log:
            child = subprocess.Popen(self.runner + list(words) + [inst.root], cwd=self.scratch, env=env,
                                     stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
            self.nights += 1
            self.running += 1
            thread = None
            if neighbour and neighbour[1]:
                sight.log_path, sight.token = log_path, env["LEDGER_NIGHT"]

                def watch():
                    try:
                        neighbour[1](sight)
                    except Exception as e:      # a neighbour that broke is named, not hidden
                        sight.note("the neighbour broke: %r" % e)
                thread = threading.Thread(target=watch, daemon=True)
                thread.start()

            def lines():
                return open(log_path, "rb").read().decode("latin-1").splitlines()

            if stop is not None or during is not None:
                signum, moment = stop if stop is not None else (None, during[0])
                if isinstance(moment, float):
                    # A random moment: the night is stopped wherever it is then.
                    wait_until(lambda: child.poll() is not None, moment)
                    reached = True
                elif moment.startswith("file:"):
                    name = os.path.join(inst.root, moment[5:])
                    reached = wait_until(lambda: os.path.exists(name) or child.poll() is not None) and child.poll() is None
                else:
                    pattern = re.compile(r"^(<\d>)?%s %s[:|] " % (STAMP, re.escape(moment)))
                    reached = wait_until(lambda: child.poll() is not None or any(pattern.match(l) for l in lines())) \
                        and any(pattern.match(l) for l in lines())
                result.stop_reached = bool(reached) and child.poll() is None
                if during is not None:
                    during[1]()
                if signum is not None and child.poll() is None:
                    child.send_signal(signum)
                    result.stopped = signal.Signals(signum).name
                    self.stops += 1
            try:
                child.wait(timeout=CAP)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
                result.lines.append("(the night did not end: killed by the ledger)")
        result.status = child.returncode
        token = env["LEDGER_NIGHT"]
        if result.stopped != "SIGKILL" and not wait_until(lambda: not night_processes(token), 10.0):
            # The processes of the night end with it (a Wine server may take a moment to go).
            result.leftovers = [describe(pid) for pid in night_processes(token)]
        # As a service manager does after a stop: the night's Wine server and every process
        # left, again until none is left (a dying Wine client may start another).
        for _ in range(20):
            if not night_processes(token):
                break
            self.end_wine(env)
            for pid in night_processes(token):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            wait_until(lambda: not night_processes(token), 0.5)
        # The scan by environment misses a Wine process between its exec steps (it shows none
        # yet) and one that is exiting: such a process of a killed night lives on in the
        # prefix's server, and -w alone would wait on it. So, as the night does, -k ends the
        # server and every process of it, then -w waits until it is gone; the next night
        # starts only once no server holds the prefix. A night run beside another (the lock's
        # case) leaves the server to the other, which is still using it.
        self.running -= 1
        if self.running == 0:
            self.end_wine(env)
        done.set()
        batch_watch.join(CAP)
        if thread is not None:
            thread.join(CAP)
        result.notes = sight.notes
        result.lines = open(log_path, "rb").read().decode("latin-1").splitlines() + result.lines
        result.imports = (before, len(inst.ledger()))
        result.after = inst.present()
        result.archives = {home: archived(inst, home) for home in inst.homes}
        result.span = (started, time.time())
        result.blocks = blocks_of(batch[0])
        return result

    # ---- Accounting ----------------------------------------------------------------------------
    def account(self, name, inst, nights):
        """Every message seen at a night's start: imported, archived or still there; none twice
        but where a night said it kept its directory."""
        ledger = inst.ledger()
        imports = {}                # crc -> [night index of each import]
        for index, night in enumerate(nights):
            for line in ledger[night.imports[0]:night.imports[1]]:
                parts = line.split("|")
                if len(parts) == 4:
                    imports.setdefault(parts[3].lower(), []).append(index)
        archived = set()
        for directory in IMPORTED:
            for archive in glob.glob(os.path.join(inst.path(directory), "*")):
                if archive.lower().endswith(".zip"):
                    for member, crc in zip_members(archive) or []:
                        archived.add((directory.lower(), member, crc))
        present = inst.present()
        lost, twice = [], []
        for crc in sorted(inst.seen):
            directory, message = inst.messages[crc]
            found = crc in imports or crc in present or (directory.lower(), message.lower(), crc) in archived
            if not found:
                lost.append("%s\\%s (%s)" % (directory, message, crc))
            times = imports.get(crc, [])
            if len(times) > 1 and not all(self.excused(nights[i], directory) for i in times[:-1]):
                twice.append("%s\\%s imported in nights %s" % (directory, message, [i + 1 for i in times]))
        self.accounted += len(inst.seen)
        self.lost += len(lost)
        self.twice += len(twice)
        self.check("%s: %d messages accounted, none lost, none imported twice" % (name, len(inst.seen)),
                   not lost and not twice,
                   self.logs(nights) + "\n" + "\n".join(["lost: " + l for l in lost] + ["twice: " + t for t in twice]))

    @staticmethod
    def excused(night, directory):
        if night.stopped or night.status is None or night.status < 0 or night.status == 4:
            return True
        if night.status == 0:
            return False
        # A failed night that says the directory was kept, or that messages remained in it.
        forms = (directory.lower(), host_path(directory).lower())
        return any(("kept" in l.lower() or "remained" in l.lower()) and any(f in l.lower() for f in forms)
                   for l in night.lines)

    @staticmethod
    def logs(nights):
        out = []
        for i, n in enumerate(nights):
            out.append("night %d: status %s%s" % (i + 1, n.status, " (stopped by %s)" % n.stopped if n.stopped else ""))
            out += ["  " + l for l in n.lines]
        return "\n".join(out)

    # ---- A scenario: the night, the nights after, the accounting -------------------------------
    def scenario(self, name, setup=None, extra=None, stop=None, during=None, expect=None):
        """setup(inst) before the first night; during: (moment, act(inst)) as Harness.night has it;
        expect(harness, inst, night) checks the first night.
        Then the nights after, as an operator runs them, and the accounting."""
        inst = Installation(os.path.join(self.scratch, name), self.args.standins,
                            "dosbox" if self.args.dosbox else "wine")
        inst.mail_arrives()
        if setup:
            setup(inst)
        if during is not None:
            during = (during[0], lambda act=during[1]: act(inst))
        started = time.monotonic()
        first = self.night(inst, extra=extra, stop=stop, during=during)
        if stop is None and during is None:
            self.night_time = time.monotonic() - started
        nights = [first]
        if expect:
            expect(self, inst, first)
        # The night after, as it is: a busy marker that a cut import left stops it.
        inst.put_programs(norpax=True, pkzip=True)
        for f in ("NORPAX.TXT", "PKZIP.TXT"):
            if os.path.exists(os.path.join(inst.root, f)):
                os.remove(os.path.join(inst.root, f))
        marker = os.path.join(inst.root, "IMPORT.FLG")
        if os.path.exists(marker):
            inst.mail_arrives()
            held = self.night(inst)
            nights.append(held)
            self.check("%s: the night after, the busy marker left: status 5, nothing imported" % name,
                       held.status == 5 and held.imports[0] == held.imports[1] and os.path.exists(marker),
                       self.logs(nights))
            if os.path.exists(marker):
                os.remove(marker)
        inst.mail_arrives()
        morning = self.night(inst)
        nights.append(morning)
        self.check("%s: the next night, every program working: status 0" % name, morning.status == 0, self.logs(nights))
        self.account(name, inst, nights)
        return inst, nights

    # ---- A hostile scenario: nights beside a neighbour ---------------------------------------------
    def hostile(self, kind, name):
        """The nights of one installation beside a neighbour of the kind (neighbours.py): the
        first night perhaps stopped at a random moment or step, the night the busy marker then
        holds, the operator's next night; the neighbour acts on each. Then every message any
        writer made must be accounted for, and no night that lost one or kept one back may end
        with status 0."""
        rng = random.Random("%d:%s" % (self.args.seed, name))
        figures = self.kinds.setdefault(kind, dict(scenarios=0, nights=0, stops=0, messages=0, lost=0, twice=0,
                                                   kept0=0, lost0=0, hits=0, misses=0, acts=0))
        root = os.path.join(self.scratch, name)
        if kind == "disk":
            neighbours.mount_tmpfs(root)
        try:
            inst = Installation(root, self.args.standins, "wine")
            if kind == "disk":
                # The mail program's own store is elsewhere: only the runner's files and the
                # batch's fill the installation's disk.
                store = root + ".store"
                os.makedirs(store)
                os.symlink(os.path.join(store, "IMPORTED.LOG"), os.path.join(root, "IMPORTED.LOG"))
            inst.add_neighbours()
            self.hostile_nights(kind, name, rng, inst, figures)
        finally:
            if kind == "disk":
                neighbours.unmount(root)

    def hostile_nights(self, kind, name, rng, inst, figures):
        hits = []
        what = ""

        def neighbour():
            nonlocal what
            if kind == "case":
                what = "N.MSG beside N.msg"
                return None, neighbours.case_writer(rng)
            if kind in ("plant", "swap"):
                what, before, act = neighbours.planter(rng, swap=kind == "swap")
                return before, act
            if kind == "archive":
                what, before, act = neighbours.faulty_archiver(rng)
                return before, act
            what, act = neighbours.disk_filler(rng, hits)
            return None, act

        nb = neighbour()
        inst.mail_arrives()
        stop = None
        how = rng.choice(["none", "random", "step"])
        if how != "none":
            signum = rng.choice([signal.SIGTERM, signal.SIGKILL])
            moment = rng.uniform(0.0, HOSTILE_SPAN) if how == "random" else \
                rng.choice(["tavex", "batch", "judgement", "purge", "summary"])
            stop = (signum, moment)
        nights = [self.night(inst, stop=stop, neighbour=nb)]
        marker = os.path.join(inst.root, "IMPORT.FLG")
        if os.path.exists(marker):
            inst.mail_arrives()
            nights.append(self.night(inst, neighbour=nb))
            if os.path.exists(marker):
                os.remove(marker)
        inst.mail_arrives()
        nights.append(self.night(inst, neighbour=nb))

        # Every message any writer made: imported from its own directory, archived there with
        # its very bytes, or still in its directory (a staging directory in it included).
        ledger = inst.ledger()
        by_night = []
        for night in nights:
            lines = set()
            for line in ledger[night.imports[0]:night.imports[1]]:
                parts = line.split("|")
                if len(parts) == 4:
                    lines.add((parts[0].lower(), parts[1], parts[3].lower()))
            by_night.append(lines)
        imported = set().union(*by_night)

        # An archive counts as it was when a night ended: pkzip replaces an entry of the same
        # name on a later night of the same date.
        archives = {home: {} for home in inst.homes}
        for night in nights + [None]:
            for home, entries in (night.archives if night else {h: archived(inst, h) for h in inst.homes}).items():
                for entry, bodies in entries.items():
                    archives[home].setdefault(entry, []).extend(bodies)

        def at_home(crc, found):
            home = inst.messages[crc][0]
            path = found.get(crc)
            return path is not None and path.startswith(inst.path(home).rstrip("/") + "/")

        def in_reach(crc, found):
            # In its directory or in the night's staging directory there: a night leaves alone
            # any other directory that a neighbour made inside.
            home = inst.path(inst.messages[crc][0]).rstrip("/")
            path = found.get(crc)
            return path is not None and os.path.dirname(path) in (home, os.path.join(home, "mailnight.purge"))

        def taken_in(crc, lines):
            home, message = inst.messages[crc]
            return (home.lower(), message.split("/")[-1], crc) in lines

        def accounted(crc, found):
            home, message = inst.messages[crc]
            return taken_in(crc, imported) or at_home(crc, found) or \
                inst.data[crc] in archives[home].get(message.split("/")[-1].lower(), [])

        present = inst.present()
        lost = []
        for crc in sorted(inst.messages):
            if accounted(crc, present):
                continue
            home, message = inst.messages[crc]
            seen = present.get(crc)
            lost.append("%s\\%s (%s)%s" % (home, message, crc,
                                            ", found at %s" % os.path.relpath(seen, inst.root) if seen else ""))
        # The nights that lost or kept back a message present at their start.
        wrong = []
        for i, night in enumerate(nights):
            # Kept back: in a directory the night's batch imported, there before it and after it
            # (imported and not purged, or not imported at all).
            kept = [c for c in night.before if inst.messages[c][0] in night.blocks and in_reach(c, night.before)
                    and in_reach(c, night.after)]
            made = [c for c, t in inst.born.items() if night.span[0] <= t <= night.span[1]]
            gone = [c for c in list(night.before) + made if not at_home(c, night.after) and not accounted(c, present)]
            if night.status == 0 and kept:
                figures["kept0"] += 1
                wrong.append("night %d ends 0 and kept back %s" % (i + 1, ", ".join(
                    os.path.relpath(night.before[c], inst.root) + (" (imported)" if taken_in(c, by_night[i]) else "")
                    for c in kept)))
            if night.status == 0 and gone:
                figures["lost0"] += 1
                wrong.append("night %d ends 0 and lost %d messages" % (i + 1, len(gone)))
        twice = []
        times = {}
        for i, lines in enumerate(by_night):
            for _, _, crc in lines:
                times.setdefault(crc, []).append(i)
        for crc, when in times.items():
            if crc in inst.messages and len(when) > 1 and \
                    not all(self.excused(nights[i], inst.messages[crc][0]) for i in when[:-1]):
                twice.append("%s\\%s imported in nights %s" % (inst.messages[crc] + ([i + 1 for i in when],)))
        figures["scenarios"] += 1
        figures["nights"] += len(nights)
        figures["stops"] += sum(1 for n in nights if n.stopped)
        figures["acts"] += sum(len(n.notes) for n in nights)
        figures["messages"] += len(inst.messages)
        figures["lost"] += len(lost)
        figures["twice"] += len(twice)
        figures["hits"] += sum(1 for h in hits if h)
        figures["misses"] += sum(1 for h in hits if not h)
        self.accounted += len(inst.messages)
        self.lost += len(lost)
        self.twice += len(twice)
        stopped = " (stopped by %s at %s)" % (signal.Signals(stop[0]).name,
                                              "%.2f s" % stop[1] if isinstance(stop[1], float) else stop[1]) if stop else ""
        detail = "reproduce: python3 tests/night/ledger.py --runner %s %s --standins %s --hostile %s --only %s --seed %d\n%s%s\n" % (
            shlex.quote(" ".join(self.runner)), " ".join("--tools " + shlex.quote(t) for t in self.args.tools),
            shlex.quote(self.args.standins), kind, name, self.args.seed, what, stopped)
        detail += "\n".join(["lost: " + l for l in lost] + ["twice: " + t for t in twice] + wrong)
        detail += "\n" + self.hostile_logs(nights)
        results = [("%s (%s%s): %d messages accounted, none lost, none imported twice"
                    % (name, what, stopped, len(inst.messages)), not lost and not twice),
                   ("%s: no night that lost or kept back a message ends with status 0" % name, not wrong)]
        if kind in ("plant", "swap"):
            own = ["TAVEX.NX2", "vemtrax.nx2", "NORPAX.EXE", "PKZIP.EXE", "IMPORTED.LOG"]
            gone = [f for f in own if not os.path.lexists(os.path.join(inst.root, f))]
            results.append(("%s: the installation's own files stay where they are%s"
                            % (name, " (gone: %s)" % ", ".join(gone) if gone else ""), not gone))
        if self.args.verbose:
            print("\n".join("        " + l for l in detail.splitlines()))
        shown = self.args.verbose
        for text, ok in results:
            self.check(text, ok, "" if shown else detail)
            shown = shown or not ok

    def report(self):
        print("ledger: %d nights, %d stops, %d messages accounted, lost %d, imported twice %d"
              % (self.nights, self.stops, self.accounted, self.lost, self.twice))
        print("%d passed, %d failed, %d skipped" % (self.passed, self.failed, self.skipped))
        return 1 if self.failed else 0

    def hostile_report(self):
        for kind in neighbours.KINDS:
            f = self.kinds.get(kind)
            if f:
                print("ledger: hostile %s: %d scenarios, %d nights, %d stops, %d messages, lost %d, imported twice %d, "
                      "nights ending 0 that kept back %d, that lost %d; the neighbour's acts %d%s"
                      % (kind, f["scenarios"], f["nights"], f["stops"], f["messages"], f["lost"], f["twice"], f["kept0"],
                         f["lost0"], f["acts"], ", listings left empty %d of %d" % (f["hits"], f["hits"] + f["misses"])
                         if kind == "disk" else ""))
        return self.report()

    @staticmethod
    def hostile_logs(nights):
        out = []
        for i, n in enumerate(nights):
            out.append("night %d: status %s%s" % (i + 1, n.status, " (stopped by %s)" % n.stopped if n.stopped else ""))
            out += ["  neighbour: " + t for t in n.notes]
            out += ["  " + l for l in n.lines if not re.search(r" (tavex|vemtrax|batch)\| ", l)]
        return "\n".join(out)

# ---- Checks of a first night -------------------------------------------------------------------
def dir_re(directory):
    """A pattern for a directory's name in the log, written with either separator."""
    return r"[\\/]".join(re.escape(part) for part in directory.rstrip("\\").split("\\"))


def has(night, pattern):
    return any(re.search(pattern, l) for l in night.lines)


def step_line(step, text):
    return r"^%s %s: .*%s" % (STAMP, step, text)


def status_is(expected):
    def expect(h, inst, night):
        h.check("%s: status %s" % (inst_name(inst), expected), night.status == expected, h.logs([night]))
    return expect


def inst_name(inst):
    return os.path.basename(inst.root)


def behaviours(norpax=None, pkzip=None, missing=()):
    """A setup: NORPAX.TXT lines {target: behaviour}, PKZIP.TXT's mode, programs missing."""
    def setup(inst):
        if norpax:
            open(os.path.join(inst.root, "NORPAX.TXT"), "wb").write(
                "".join("%s %s\r\n" % kv for kv in norpax.items()).encode())
        if pkzip:
            open(os.path.join(inst.root, "PKZIP.TXT"), "wb").write((pkzip + "\r\n").encode())
        inst.put_programs(norpax="NORPAX" not in missing, pkzip="PKZIP" not in missing)
    return setup


def all_of(*expects):
    def expect(h, inst, night):
        for e in expects:
            e(h, inst, night)
    return expect


def kept(directory, why):
    def expect(h, inst, night):
        d = dir_re(directory)
        h.check("%s: %s is kept (%s), named in the summary; its messages stay" % (inst_name(inst), directory, why),
                has(night, r"summary: .*%s.*kept.*%s" % (d, why)) and
                os.path.exists(inst.path(directory, "2.msg")), h.logs([night]))
    return expect


def purged(directory):
    def expect(h, inst, night):
        left = [f for f in os.listdir(inst.path(directory)) if f.lower().endswith(".msg")]
        h.check("%s: %s purged" % (inst_name(inst), directory), not left, "left: %s\n%s" % (left, h.logs([night])))
    return expect


def no_batch_named(program):
    def expect(h, inst, night):
        h.check("%s: %s missing: status 4, named, no batch, no busy marker, nothing purged" % (inst_name(inst), program),
                night.status == 4 and has(night, r"%s is not in NIGHT_PATH" % program)
                and not os.path.exists(os.path.join(inst.root, "IMPORT.FLG"))
                and os.path.exists(inst.path("MAIL\\SALES", "2.msg")) and night.imports[0] == night.imports[1],
                h.logs([night]))
    return expect


def stopped_by(signum):
    name = signal.Signals(signum).name

    def expect(h, inst, night):
        # A stop that came when the night had ended (its end line written) found nothing to stop.
        ended = bool(night.lines) and night.status is not None and night.status >= 0 and \
            re.search(r" summary: night ends", night.lines[-1]) is not None
        if not night.stop_reached or ended:
            return
        h.check("%s: the night dies by %s" % (inst_name(inst), name), night.status == -signum, h.logs([night]))
        if signum != signal.SIGKILL:
            h.check("%s: no process of the night outlives it" % inst_name(inst), not night.leftovers,
                    "left: %s\n%s" % (night.leftovers, h.logs([night])))
            h.check("%s: the end line names the stop" % inst_name(inst),
                    bool(night.lines) and re.search(r"night stopped by %s" % name, night.lines[-1]) is not None,
                    h.logs([night]))
    return expect


def marker_stays(h, inst, night):
    h.check("%s: the cut import leaves IMPORT.FLG" % inst_name(inst),
            os.path.exists(os.path.join(inst.root, "IMPORT.FLG")), h.logs([night]))


def dated_log(h, inst, night):
    pattern = re.compile(r"^%s [a-z]+[:|] " % STAMP)
    undated = [l for l in night.lines if not pattern.match(l)]
    h.check("%s: every line dated with its step, the first the start, the last the end" % inst_name(inst),
            not undated and bool(night.lines) and re.search(r" lock: night starts in ", night.lines[0]) is not None
            and re.search(r" summary: night ends: every step ran through$", night.lines[-1]) is not None,
            "undated: %s\n%s" % (undated[:5], h.logs([night])))
    h.check("%s: the tools' and the batch's own lines in the log, in order" % inst_name(inst),
            has(night, r" tavex\| ") and (h.args.dosbox or has(night, r" batch\| NORPAX: IMPORT SALESDEPT")) and
            has(night, r" purge\| "), h.logs([night]))
    h.check("%s: a summary line for each directory" % inst_name(inst),
            all(has(night, r" summary: .*%s.*imported" % dir_re(d)) for d in IMPORTED) and
            has(night, r" summary: .*%s.*not imported" % dir_re("MAIL\\QUIET")), h.logs([night]))


# ---- The matrix ---------------------------------------------------------------------------------
def scenarios(h, quick):
    """(name, keyword arguments of Harness.scenario) for every case."""
    s = []
    s.append(("good", dict(expect=all_of(status_is(0), purged("MAIL\\SALES"), purged("MAIL\\ADMIN"), dated_log))))
    if h.args.dosbox:
        s.append(("archived", dict(setup=behaviours(norpax={"SALESDEPT": 2}),
                                   expect=all_of(status_is(0), purged("MAIL\\SALES"), purged("MAIL\\ADMIN")))))
        return s
    s += [
        ("nothing-imported", dict(setup=behaviours(norpax={"SALESDEPT": 1}),
                                  expect=all_of(status_is(1), kept("MAIL\\SALES", "imported nothing"), purged("MAIL\\ADMIN")))),
        ("archived", dict(setup=behaviours(norpax={"SALESDEPT": 2, "ADMIN": 3}),
                          expect=all_of(status_is(0), purged("MAIL\\SALES"), purged("MAIL\\ADMIN")))),
        ("archive-not-written", dict(setup=behaviours(norpax={"SALESDEPT": 3}, pkzip="fail"),
                                     expect=all_of(status_is(1), kept("MAIL\\SALES", "missing")))),
        ("archive-lacks-a-file", dict(setup=behaviours(norpax={"SALESDEPT": 2}, pkzip="lack"),
                                      expect=all_of(status_is(1), kept("MAIL\\SALES", "lacks 1 of")))),
        ("pkzip-missing", dict(setup=behaviours(norpax={"SALESDEPT": 2}, missing=("PKZIP",)), expect=no_batch_named("pkzip"))),
        ("norpax-missing", dict(setup=behaviours(missing=("NORPAX",)), expect=no_batch_named("NORPAX"))),
        ("hang-time-limit", dict(setup=behaviours(norpax={"ADMIN": "hang"}), extra={"NIGHT_TIME_LIMIT": "3"},
                                 expect=all_of(status_is(4), marker_stays))),
        ("hang-sigterm", dict(setup=behaviours(norpax={"ADMIN": "hang"}), stop=(signal.SIGTERM, "file:NORPAX.HNG"),
                              expect=all_of(stopped_by(signal.SIGTERM), marker_stays))),
        ("hang-sigkill", dict(setup=behaviours(norpax={"ADMIN": "hang"}), stop=(signal.SIGKILL, "file:NORPAX.HNG"),
                              expect=all_of(stopped_by(signal.SIGKILL), marker_stays))),
        ("hang-sighup", dict(setup=behaviours(norpax={"SALESDEPT": "hang"}), stop=(signal.SIGHUP, "file:NORPAX.HNG"),
                             expect=all_of(stopped_by(signal.SIGHUP), marker_stays))),
    ]
    s.append(("slow-while-mail-arrives", dict(setup=behaviours(norpax={"SALESDEPT": "slow GO"}),
                                              during=("file:NORPAX.WAI", mail_during_import), expect=slow_expect)))
    # Each step that writes a line on every night; recover, marker and after write only when
    # they have something to do, and the random moments fall between the lines.
    moments = [m for m in STEPS if m not in ("recover", "marker", "after")]
    if quick:
        moments = ["batch", "purge"]
    for signum in (signal.SIGTERM, signal.SIGKILL):
        for step in moments:
            s.append(("%s-at-%s" % (signal.Signals(signum).name.lower(), step),
                      dict(stop=(signum, step), expect=stopped_by(signum))))
    for i in range(2 if quick else 4):
        signum = signal.SIGKILL if i % 2 else signal.SIGTERM
        s.append(("%s-at-random-%d" % (signal.Signals(signum).name.lower(), i + 1),
                  dict(stop=(signum, "random"), expect=stopped_by(signum))))
    return s


def mail_during_import(inst):
    """Mail arrives in the directory being imported and in one still to come; then the slow
    import may end."""
    inst.add("MAIL\\SALES\\", "late1.msg")
    inst.add("MAIL\\ADMIN", "late2.msg")
    open(os.path.join(inst.root, "GO"), "wb").close()


def slow_expect(h, inst, night):
    """late1.msg came after its directory's import began: it stays. late2.msg came before
    its directory's import: it stays, or its import took it in."""
    late2 = [l for l in inst.ledger() if "|late2.msg|" in l.lower()]
    h.check("%s: the mail that arrived during the import stays unless its import took it in" % inst_name(inst),
            os.path.exists(inst.path("MAIL\\SALES", "late1.msg")) and
            (os.path.exists(inst.path("MAIL\\ADMIN", "late2.msg")) or late2) and night.status in (0, 1), h.logs([night]))


# ---- Single checks of the night ------------------------------------------------------------------
def single_checks(h):
    """What the matrix does not show: one night at a time, the busy marker of an earlier night,
    the preview, a tool's failure explained, a purge that cannot remove, a missing directory."""
    def fresh(name, setup=None):
        inst = Installation(os.path.join(h.scratch, name), h.args.standins, "wine")
        inst.mail_arrives()
        if setup:
            setup(inst)
        return inst

    # One night at a time: a second night while the first waits in a slow import.
    inst = fresh("lock", behaviours(norpax={"SALESDEPT": "slow GO"}))
    holder = {}

    def second():
        before = inst.tree()
        holder["night"] = h.night(inst)
        holder["same"] = before == inst.tree()
        open(os.path.join(inst.root, "GO"), "wb").close()
    first = h.night(inst, during=("file:NORPAX.WAI", second))
    other = holder.get("night")
    h.check("lock: a second night beside the first: status 75, says so, touches nothing",
            other is not None and other.status == 75 and holder["same"] and
            any("another night holds the installation" in l for l in other.lines),
            h.logs([n for n in (other, first) if n]))
    h.check("lock: the first night runs through undisturbed", first.status == 0, h.logs([first]))

    # The busy marker of an earlier night: nothing imported or purged, on every night, with its date.
    inst = fresh("stale-marker")
    marker = os.path.join(inst.root, "IMPORT.FLG")
    open(marker, "wb").write(b"import of the night of 2026-12-20\r\n")
    os.utime(marker, (time.time() - 25 * 3600,) * 2)
    since = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(os.stat(marker).st_mtime))
    nights = [h.night(inst), h.night(inst)]
    h.check("marker: IMPORT.FLG at the start: status 5 on every night, since when and what to check, nothing imported",
            all(n.status == 5 and n.imports[0] == n.imports[1] and has(n, since) and has(n, r"remove .*IMPORT\.FLG")
                for n in nights) and os.path.exists(inst.path("MAIL\\SALES", "2.msg")), h.logs(nights))
    h.check("marker: the night still runs vemtrax e",
            all(has(n, r" vemtrax: ") or has(n, r" vemtrax\| ") for n in nights), h.logs(nights))

    # The preview changes nothing.
    inst = fresh("dry-run")
    before = inst.tree()
    preview = h.night(inst, words=["--dry-run"])
    h.check("--dry-run: status 0, the batch shown, each directory and the messages the purge would remove named",
            preview.status == 0 and has(preview, r"NORPAX IMPORT SALESDEPT") and
            all(has(preview, dir_re(d)) for d in IMPORTED) and has(preview, r"2\.msg"), h.logs([preview]))
    h.check("--dry-run: no file of the installation changes", before == inst.tree(), h.logs([preview]))

    # A tool's fatal stop, explained.
    inst = fresh("tavex-fails")
    os.remove(os.path.join(inst.root, "TAVEX.NX2"))
    n = h.night(inst)
    h.check("tavex fails: status 3, its code explained with the file, no import",
            n.status == 3 and has(n, r"Runtime error 002 means a file was not found: TAVEX\.NX2 not found") and
            n.imports == (0, 0), h.logs([n]))
    inst = fresh("vemtrax-fails")
    os.remove(os.path.join(inst.root, "vemtrax.nx2"))
    n = h.night(inst)
    h.check("vemtrax fails: status 3, vemtrax.nx2 named", n.status == 3 and has(n, r"vemtrax.*vemtrax\.nx2"), h.logs([n]))

    # A message the purge cannot remove: the night fails and names it as read-only.
    inst = fresh("read-only-message")
    os.chmod(inst.path("MAIL\\ADMIN", "2.msg"), 0o444)
    n = h.night(inst)
    h.check("a message the purge cannot remove: status 1, named as read-only in the summary",
            n.status == 1 and has(n, r" summary: MAIL\\ADMIN: 1 message files kept, not purged: 2\.msg \(it is read-only")
            and os.path.exists(inst.path("MAIL\\ADMIN", "2.msg")), h.logs([n]))

    # A listed directory that does not exist.
    inst = fresh("missing-directory")
    with open(os.path.join(inst.root, "TAVEX.NX2"), "ab") as f:
        f.write(b"MAIL\\GONE;IMPORT GONE\r\n")
    n = h.night(inst)
    h.check("a listed directory that does not exist is named", has(n, dir_re("MAIL\\GONE")) and n.status in (0, 1), h.logs([n]))


def hostile_work(args, kinds):
    """(kind, scenario name) of this part's hostile scenarios: the kinds in turn, so that each
    part has some of each."""
    if args.only:
        return [(k, args.only) for k in kinds if re.fullmatch(r"%s-\d+" % k, args.only)]
    part, parts = (int(n) for n in args.part.split("/"))
    work = [(kind, "%s-%d" % (kind, i + 1)) for i in range(args.rounds) for kind in kinds]
    return [(k, n) for index, (k, n) in enumerate(work) if index % parts == part - 1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runner", required=True, help="the night's command; the installation's directory is added")
    parser.add_argument("--tools", action="append", default=[], help="a directory with tavex, vemtrax and purgox")
    parser.add_argument("--standins", required=True, help="NORPAX.EXE and PKZIP.EXE, or NORPAX.COM and PKZIP.COM")
    parser.add_argument("--dosbox", help="NIGHT_BATCH that runs a batch under DOSBox (the main paths only)")
    parser.add_argument("--quick", action="store_true", help="stops at two steps and two random moments only")
    parser.add_argument("--only", help="scenarios whose names contain this text")
    parser.add_argument("--seed", type=int, default=int(os.environ.get("LEDGER_SEED", "1225")))
    parser.add_argument("--part", default="1/1", help="K/N: the K-th of N parts of the cases, for N runs at once "
                        "(each with a Wine prefix of its own)")
    parser.add_argument("--hostile", help="instead of the matrix, scenarios beside hostile neighbours of these kinds "
                        "(comma-separated: %s, or all)" % ",".join(neighbours.KINDS))
    parser.add_argument("--verbose", action="store_true", help="with --hostile: every scenario's nights shown")
    parser.add_argument("--rounds", type=int, default=1, help="with --hostile: scenarios of each kind")
    args = parser.parse_args()

    suffix = ".COM" if args.dosbox else ".EXE"
    needed = [os.path.join(args.standins, p + suffix) for p in ("NORPAX", "PKZIP")]
    interpreter = shlex.split(args.dosbox)[0] if args.dosbox else "wine"
    if not shutil.which(interpreter) or not all(os.path.exists(p) for p in needed):
        print("skipped: %s or the stand-ins (%s) missing" % (interpreter, ", ".join(needed)))
        return SKIP

    kinds = []
    if args.hostile:
        kinds = list(neighbours.KINDS) if args.hostile == "all" else args.hostile.split(",")
        unknown = [k for k in kinds if k not in neighbours.KINDS]
        if unknown:
            parser.error("unknown kinds of neighbour: %s" % ", ".join(unknown))
    work = hostile_work(args, kinds)
    mounts = any(kind == "disk" for kind, _ in work)
    if mounts and os.geteuid() == 0 and os.environ.get("LEDGER_MOUNTS") != "private" and shutil.which("unshare") and \
            subprocess.run(["unshare", "-m", "--propagation", "private", "true"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL).returncode == 0:
        # The full disk is a tmpfs for each installation, mounted in a namespace of the
        # ledger's own, which its nights and their Wine servers share.
        os.environ["LEDGER_MOUNTS"] = "private"
        os.execvp("unshare", ["unshare", "-m", "--propagation", "private", "--", sys.executable,
                              os.path.abspath(__file__)] + sys.argv[1:])
    if mounts and os.environ.get("LEDGER_MOUNTS") == "private" and "WINEPREFIX" in os.environ:
        # A Wine server started outside the namespace would open the nights' files there.
        subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=CAP)

    scratch = tempfile.mkdtemp(prefix="ledger-")
    if not args.dosbox and "WINEPREFIX" not in os.environ:
        # One prefix for every night; else each night would boot one of its own.
        os.environ["WINEPREFIX"] = os.path.join(scratch, "wine")
        subprocess.run(["wineboot", "-i"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
    h = Harness(args, scratch)
    print("ledger: seed %d, %s" % (args.seed, "DOSBox" if args.dosbox else "Wine's cmd"))
    try:
        part, parts = (int(n) for n in args.part.split("/"))
        if args.hostile:
            for kind, name in work:
                if kind == "disk" and os.environ.get("LEDGER_MOUNTS") != "private":
                    h.skipped += 1
                    print("  skip  %s: a full disk needs root and unshare" % name)
                    continue
                h.hostile(kind, name)
            return h.hostile_report()
        # The single checks count as one case, the last.
        for index, (name, kw) in enumerate(scenarios(h, args.quick)):
            if (args.only and args.only not in name) or index % parts != part - 1:
                continue
            if kw.get("stop") and kw["stop"][1] == "random":
                kw["stop"] = (kw["stop"][0], h.rng.uniform(0.0, h.night_time or 3.0))
            h.scenario(name, **kw)
        if not args.dosbox and not args.only and len(scenarios(h, args.quick)) % parts == part - 1:
            single_checks(h)
    finally:
        if os.environ.get("WINEPREFIX", "").startswith(scratch):
            subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=CAP)
        shutil.rmtree(scratch, ignore_errors=True)
    return h.report()


if __name__ == "__main__":
    sys.exit(main())
