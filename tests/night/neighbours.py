# SPDX-License-Identifier: MIT
"""Hostile neighbours of a night, for the message ledger (ledger.py --hostile).

Each neighbour acts while a night runs, in a thread of its own, at moments it can see: a line
of the night's log, a file of the installation, a process of the night (NORPAX's command line
as Wine shows it). Five kinds:

  case     a second mail writer that adds N.MSG beside N.msg (the other letter case of a
           message already there) during the import, after it, or during the purge;
  plant    someone who can write a mail directory: mailnight.purge planted as a link to another
           mail directory or to the installation, or as a directory holding a message, before
           the night or at its judgement; or a mailnight.state of its own (owned by another
           account, writable by all, or naming a directory outside the installation or outside
           TAVEX.NX2) with messages moved into the staging directory it names;
  swap     the same neighbour once the night has made its staging directory (at the judgement
           or when mailnight.state appears): that directory moved aside and a link or a
           directory holding a message put in its place;
  archive  a faulty archiver: an entry cut short, an entry whose CRC-32 is wrong (central
           directory, local header or both), an archive of an earlier night of the same date
           whose time is in the future while pkzip fails (ARCHIVE_FAULTS);
  disk     a full disk while the batch writes the listing NIGHTRUN.n of one block: the
           installation is a small tmpfs of its own (a mount namespace of the ledger's), filled
           until that listing's write fails and emptied once its import has begun.

The choices of each scenario come from its own random stream (the ledger's seed and the
scenario's name), so that --only NAME repeats them.
"""
import binascii
import os
import re
import struct
import subprocess
import time

LOG_STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d"
KINDS = ("case", "plant", "swap", "archive", "disk")
OUTSIDE = "@OUTSIDE"        # the ledger's mail directory beside the installation
NOBODY = 65534
PAGE = 4096


# ---- What a neighbour sees of the night -----------------------------------------------------------
class Sight:
    """The night as a neighbour sees it: its log, its files, its processes; `done` once it ended."""

    def __init__(self, inst, log_path, token, done):
        self.inst = inst
        self.log_path = log_path
        self.token = token
        self.done = done
        self.notes = []             # what the neighbour did, for the failure report

    def note(self, text):
        self.notes.append(text)

    def log_has(self, pattern):
        try:
            text = open(self.log_path, "rb").read().decode("latin-1")
        except OSError:
            return False
        return re.search(r"(?m)^(<\d>)?%s %s" % (LOG_STAMP, pattern), text) is not None

    def imports_under_way(self):
        """Targets of the NORPAX imports of this night running now."""
        targets = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                command = open("/proc/%s/cmdline" % entry, "rb").read().replace(b"\0", b" ").decode("latin-1")
                m = re.search(r"(?i)\bNORPAX(\.EXE)?\s+IMPORT\s+(\S+)", command)
                if m and ("LEDGER_NIGHT=" + self.token).encode() + b"\0" in open("/proc/%s/environ" % entry, "rb").read() + b"\0":
                    targets.append(m.group(2).upper())
            except OSError:
                pass
        return targets

    def wait(self, predicate, cap=60.0, pause=0.01):
        """True as soon as predicate() holds; False once the night ended or after the cap."""
        deadline = time.monotonic() + cap
        while time.monotonic() < deadline and not self.done.is_set():
            if predicate():
                return True
            time.sleep(pause)
        return predicate()

    def file(self, name):
        return os.path.join(self.inst.root, name)


def moment_reached(sight, moment):
    """Waits for one of the moments a neighbour acts at: "judgement" (its log line) or "state"
    (mailnight.state appears)."""
    if moment == "judgement":
        return sight.wait(lambda: sight.log_has(r"judgement: "))
    if moment == "state":
        return sight.wait(lambda: os.path.lexists(sight.file("mailnight.state")), pause=0.001)
    raise ValueError(moment)


def other_case(name):
    return name.swapcase()


# ---- case: a second writer with the other letter case -----------------------------------------------
def case_writer(rng):
    """While each import runs (after its directory's listing), and perhaps again at the
    judgement or the purge: the other letter case of one or two messages of that directory."""
    later = rng.choice([None, "judgement", "state"])

    def add(sight, moment, directory):
        inst = sight.inst
        names = sorted(f for f in os.listdir(inst.path(directory)) if f.lower().endswith(".msg"))
        for name in rng.sample(names, min(rng.choice([1, 2]), len(names))):
            if inst.add(directory, other_case(name)):
                sight.note("%s: %s beside %s" % (moment, other_case(name), name))

    def taken_in(sight, directory):
        return ("\n" + read(sight.file("IMPORTED.LOG")).decode("latin-1")).count("\n%s|" % directory)

    def act(sight):
        # The mail program has read the directory once its first line for it is in its ledger.
        for target, directory in (("SALESDEPT", "MAIL\\SALES"), ("ADMIN", "MAIL\\ADMIN")):
            before = taken_in(sight, directory)
            if not sight.wait(lambda: taken_in(sight, directory) > before, pause=0.002):
                return
            add(sight, "import of " + target, directory)
        if later and moment_reached(sight, later):
            for directory in ("MAIL\\SALES", "MAIL\\ADMIN"):
                add(sight, later, directory)
    return act


# ---- plant: mailnight.purge and mailnight.state of someone else's --------------------------------------
PLANTS = ("link-other", "link-listed", "link-root", "directory",
          "state-nobody", "state-world", "state-outside", "state-unlisted")


def planter(rng, swap=False):
    """plant: what PLANTS names, before the night or at a moment of it (too late once the night
    has made its staging directory). swap: once the night has made its staging directory, it
    is moved aside (to mailnight.purge.N) and a link or a directory with a message put in
    its place."""
    what = rng.choice(PLANTS[:4] if swap else PLANTS)
    where = rng.choice(["MAIL\\SALES", "MAIL\\ADMIN"])
    # The night makes its staging directory in the moment after mailnight.state appears: only
    # a swap acts as late as that.
    moment = "before" if what.startswith("state-") else rng.choice(
        ["judgement", "state"] if swap else ["before", "judgement"])
    links = {"link-other": "../OTHER", "link-root": "../..",
             "link-listed": "../ADMIN" if where == "MAIL\\SALES" else "../SALES"}

    def plant(sight):
        inst = sight.inst
        staging = inst.path(where, "mailnight.purge")
        if swap:
            if not sight.wait(lambda: os.path.isdir(staging) and not os.path.islink(staging), pause=0.001):
                return
            aside = "%s.%d" % (staging, inst.counter)
            os.rename(staging, aside)
            sight.note("%s: the night's %s moved aside to %s" % (moment, staging, os.path.basename(aside)))
        elif moment != "before" and os.path.lexists(staging):
            sight.note("%s: too late, %s is there" % (moment, staging))
            return
        if what in links:
            if not os.path.lexists(staging):
                os.symlink(links[what], staging)
                sight.note("%s: %s -> %s" % (moment, staging, links[what]))
            return
        if what == "directory":
            if not os.path.lexists(staging):
                os.mkdir(staging)
                inst.add(where, "mailnight.purge/planted%d.msg" % (inst.counter + 1))
                sight.note("%s: %s a directory with a message" % (moment, staging))
            return
        # A state file of someone else's, naming a staging directory that holds messages moved
        # out of their directory.
        state = sight.file("mailnight.state")
        if os.path.lexists(state):
            return
        home = {"state-outside": OUTSIDE, "state-unlisted": "MAIL\\OTHER"}.get(what, where)
        named = inst.path(home, "mailnight.purge")
        os.makedirs(named, exist_ok=True)
        messages = sorted(f for f in os.listdir(inst.path(home)) if f.lower().endswith(".msg"))
        moved = [n for n in messages if not os.path.lexists(os.path.join(named, n))][:2]
        for name in moved:
            os.rename(inst.path(home, name), os.path.join(named, name))
        line = named if home == OUTSIDE else os.path.relpath(named, inst.root)
        open(state, "wb").write(line.encode() + b"\r\n")
        if what == "state-nobody":
            os.chown(state, NOBODY, NOBODY)
        elif what == "state-world":
            os.chmod(state, 0o666)
        sight.note("before: mailnight.state (%s) names %s, %s moved into it" % (what, line, moved))

    def before(sight):
        if moment == "before":
            plant(sight)

    def act(sight):
        if moment != "before" and moment_reached(sight, moment):
            plant(sight)
    return "%s in %s, %s" % (what, where, moment), before, act


# ---- archive: a faulty archiver ------------------------------------------------------------------------
def crc_of(data):
    return binascii.crc32(data) & 0xFFFFFFFF


def zip_bytes(entries):
    """A stored ZIP archive of entries (name, data, central_crc, local_crc)."""
    out, central = b"", b""
    for name, data, central_crc, local_crc in entries:
        raw = name.encode("latin-1")
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0x21, local_crc, len(data), len(data), len(raw), 0)
        out += raw + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 10, 10, 0, 0, 0, 0x21, central_crc,
                               len(data), len(data), len(raw), 0, 0, 0, 0, 0x20, offset) + raw
    return out + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                                       len(central), len(out), 0)


def stored_entries(path):
    """(name, data, central_crc, local_crc) of each stored entry of a ZIP file, as written."""
    data = read(path)
    end = data.rfind(b"PK\x05\x06")
    if end < 0 or end + 22 > len(data):
        return []
    count, _, at = struct.unpack_from("<HII", data, end + 10)
    entries = []
    for _ in range(count):
        if data[at:at + 4] != b"PK\x01\x02":
            break
        crc, packed = struct.unpack_from("<II", data, at + 16)
        name_length, extra, comment = struct.unpack_from("<HHH", data, at + 28)
        local, = struct.unpack_from("<I", data, at + 42)
        name = data[at + 46:at + 46 + name_length].decode("latin-1")
        at += 46 + name_length + extra + comment
        local_crc, = struct.unpack_from("<I", data, local + 14)
        local_name, local_extra = struct.unpack_from("<HH", data, local + 26)
        start = local + 30 + local_name + local_extra
        entries.append((name, data[start:start + packed], crc, local_crc))
    return entries


def tonight_stamp(root):
    """The date stamp of tonight's archives, from the pkzip line of the batch tavex wrote."""
    try:
        text = open(os.path.join(root, "nximport.bat"), "rb").read().decode("latin-1")
    except OSError:
        return None
    m = re.search(r"(?m)^pkzip MAIL\\SALES\\+(\d+) ", text)
    return m.group(1) if m else None


def date_stamp():
    t = time.gmtime()
    return "%d%d%d" % (t.tm_mday, t.tm_mon, t.tm_year)


# The faults: the pkzip stand-in's own (PKZIP.TXT), then those this neighbour makes itself.
#   short, crc-central, crc-local  pkzip writes tonight's archive with that entry false;
#   ahead          pkzip dates tonight's archive a day ahead, and fails on the nights after;
#   crc-both       pkzip fails, and an archive appears during the batch with one entry's CRC-32
#                  wrong in both headers;
#   future         an archive of an earlier night of the same date (the names of tonight's
#                  messages, other bytes) dated two days ahead, and pkzip fails;
#   future-pkzip-works  the same, and pkzip adds tonight's messages to it.
ARCHIVE_FAULTS = ("short", "crc-central", "crc-local", "ahead", "crc-both", "future", "future-pkzip-works")
PKZIP_MODES = {"short": "short", "crc-central": "badcrc central", "crc-local": "badcrc local",
               "future-pkzip-works": "ok"}


def faulty_archiver(rng):
    fault = rng.choice(ARCHIVE_FAULTS)
    norpax = {"SALESDEPT": 3, "ADMIN": rng.choice([0, 3])}
    nights = [0]

    def entries_of(inst):
        directory = inst.path("MAIL\\SALES")
        names = sorted(f for f in os.listdir(directory) if f.lower().endswith(".msg"))
        return [(n, open(os.path.join(directory, n), "rb").read()) for n in names]

    def before(sight):
        inst = sight.inst
        nights[0] += 1
        mode = PKZIP_MODES.get(fault, "ahead" if fault == "ahead" and nights[0] == 1 else "fail")
        open(sight.file("NORPAX.TXT"), "wb").write("".join("%s %s\r\n" % kv for kv in norpax.items()).encode())
        open(sight.file("PKZIP.TXT"), "wb").write(mode.encode() + b"\r\n")
        sight.note("before: PKZIP.TXT %s" % mode)
        if fault.startswith("future"):
            # What is in the archive already stays.
            archive = inst.path("MAIL\\SALES", date_stamp() + ".ZIP")
            entries = stored_entries(archive)
            have = {e[0].lower() for e in entries}
            old = b"an earlier message under this name\r\n"
            entries += [(n, old, crc_of(old), crc_of(old)) for n, _ in entries_of(inst) if n.lower() not in have]
            open(archive, "wb").write(zip_bytes(entries))
            ahead = time.time() + 2 * 86400
            os.utime(archive, (ahead, ahead))
            sight.note("before: %s of %d entries, %d of them new, dated two days ahead"
                       % (archive, len(entries), len(entries) - len(have)))

    def act(sight):
        if fault != "crc-both":
            return
        # While the batch runs: the archive pkzip should have written, with one entry false.
        inst = sight.inst
        if not sight.wait(lambda: "SALESDEPT" in sight.imports_under_way() or
                          b"1 A" in read(sight.file("NIGHTRUN.END"))):
            return
        stamp = tonight_stamp(inst.root)
        entries = entries_of(inst)
        if not stamp or not entries:
            return
        bad = rng.randrange(len(entries))
        out = []
        for i, (name, data) in enumerate(entries):
            crc = crc_of(data) ^ (0x5A5A5A5A if i == bad else 0)
            out.append((name, data, crc, crc))
        archive = inst.path("MAIL\\SALES", stamp + ".ZIP")
        # As pkzip adds to an archive: the entries of other names stay as they are.
        names = {e[0].lower() for e in out}
        out = [e for e in stored_entries(archive) if e[0].lower() not in names] + out
        open(archive, "wb").write(zip_bytes(out))
        sight.note("batch: %s written with %d entries, %s false (%s)" % (archive, len(out), entries[bad][0], fault))
    return fault, before, act


def read(path):
    try:
        return open(path, "rb").read()
    except OSError:
        return b""


# ---- disk: a full disk at a listing ---------------------------------------------------------------------
def fill(root, pages_left):
    """Fills the file system of root until pages_left pages are free (tmpfs counts whole pages)."""
    path = os.path.join(root, "spool.tmp")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        for chunk in (1 << 20, PAGE):
            try:
                while True:
                    os.write(fd, b"\0" * chunk)
            except OSError:
                pass
        size = os.fstat(fd).st_size
        os.ftruncate(fd, max(0, size - size % PAGE - pages_left * PAGE))
    finally:
        os.close(fd)


def unfill(root):
    try:
        os.remove(os.path.join(root, "spool.tmp"))
    except OSError:
        pass


def disk_filler(rng, hits):
    """Fills the disk for the listing of block 1 or 2 (SALES's, ADMIN's). hits: a list the
    outcome of each night is added to (True when that listing was left empty)."""
    listing = rng.choice([1, 2])
    target = {1: "SALESDEPT", 2: "ADMIN"}[listing]

    def act(sight):
        root = sight.inst.root
        if not sight.wait(lambda: sight.log_has(r"batch: running ")):
            return
        # Block 1's listing and the marker file each take a page before block 2's listing.
        fill(root, 0 if listing == 1 else 2)
        sight.note("batch: the disk full for NIGHTRUN.%d" % listing)
        try:
            # Freed once that block's import runs: its listing has been written by then.
            sight.wait(lambda: target in sight.imports_under_way() or not os.path.exists(sight.file("NIGHTRUN.DEL")),
                       pause=0.002)
        finally:
            listing_file = sight.file("NIGHTRUN.%d" % listing)
            hit = os.path.exists(listing_file) and os.path.getsize(listing_file) == 0
            unfill(root)
            hits.append(hit)
            sight.note("batch: the disk freed; NIGHTRUN.%d %s" % (listing, "empty" if hit else "not empty"))
    return "NIGHTRUN.%d" % listing, act


def mount_tmpfs(root, size="16m"):
    os.makedirs(root)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=755" % size, "tmpfs", root], check=True)


def unmount(root):
    subprocess.run(["umount", "-l", root], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
