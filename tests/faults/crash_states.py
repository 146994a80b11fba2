#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Power cuts: every state that a power cut during a clean run could leave on the disk, built
in a scratch directory and checked.

For each fixture (the fixture builders of the <tool>_faults.py modules beside this file):
- a clean run is recorded with strace (file and descriptor calls, every written byte);
- the recorded calls are replayed on a model of the fixture's directories and files, which
  turns them into operations on objects: the data of each file (one object per file, under
  whatever names it has) and the entries of each directory;
- the run is cut after every operation. The disk is modelled weakly: a flush (fsync or
  fdatasync) of an object keeps every earlier operation on it; of an object's later operations
  any prefix persists, a write also in part, independently of every other object. A crash
  state picks one such prefix for every object;
- each state is built from the fixture's files in a scratch directory and checked: tavex
  leaves nximport.bat absent, the clean run's batch or the old batch untouched; vemtrax leaves
  vemtrax.nx2 as the old list or the new one, and a clean run after the cut exports every
  change as a line of its own; purgox removes only matching files of listed directories. A
  clean run of the tool on the state must then end as a clean run alone would. A cut after
  the run's end, when it has told its caller that it is done, must leave the batch, the watch
  list and the export file as the clean run left them.

--drop-flushes is the explorer's check of itself: the runs are recorded with every fsync and
fdatasync made a no-op (strace answers 0 in place of the call), as if the tools were built
without their flushes, and the explorer must then find failed states, in every tool whose run
flushes. Prints the states explored per tool and "N passed, M failed" of the states; exit
status 0 only when no state failed (with --drop-flushes: only when states failed in each tool
that flushes), 1 otherwise, 2 when a run could not be modelled, 77 when strace is missing.
"""
import argparse
import concurrent.futures
import dataclasses
import itertools
import os
import random
import re
import shutil
import stat
import sys
import tempfile
import time
from typing import Optional

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import faults  # noqa: E402  (the fault runs' fixtures, runner and snapshots)

SKIP = 77
UNMODELLED = 2
STRACE_SET = "trace=%file,%desc,fsync,fdatasync"
# With --drop-flushes strace answers these calls with 0 without making them.
NO_FLUSHES = "inject=fsync,fdatasync:retval=0"
# A write that persists in part keeps one of these prefixes of its bytes (besides none and
# all); with more, every fixture's states would multiply without showing more.
SPLITS_SHOWN = "1 byte, up to its last line end, half, all but 1 byte"
# Beyond this many states for one cut, a seeded sample of this many is explored.
STATES_PER_CUT = 3000


# ---- Fixtures and what each tool must leave -------------------------------------------------

def tavex_fixtures():
    # Several directories with messages, over an old batch; no messages at all; a long batch.
    named = {f.name: f for f in faults.load_tool("tavex").fixtures()}
    blocks, empty, large = named["blocks"], named["no messages"], named["large batch"]
    # What a cut run can leave: a piece of a batch under the temporary name, no batch.
    stale = dict(blocks.files, **{"nximport.tmp": b"@ECHO OFF\r\nNORPAX IMP"})
    del stale["nximport.bat"]
    # A batch of several 64 KiB writes, so that a cut falls between and inside them.
    return [blocks, empty, large, faults.Fixture("stale nximport.tmp, no batch", "tavex", blocks.args, stale)]


def vemtrax_fixtures():
    # Both passes over a small installation, with and without an export file.
    module = faults.load_tool("vemtrax")
    named = {f.name: f for f in module.fixtures()}
    new_export, export_there, update = (named["export, new export file"],
                                        named["export, export file there"], named["update"])
    small, small_setup = new_export.files, new_export.setup
    # An export file that a killed run left inside a line, and a list half written by one.
    cut_line = dict(small, **{"export.nx2": b"EARLIER LINE\r\nCUT LI"})
    stale = dict(small, **{"vemtrax.tmp": small["vemtrax.nx2"][:50]})
    # An export file of many 128-character blocks: a cut falls between them and inside the
    # new list's one write; a new list of several 64 KiB writes: a cut falls between them.
    longer, longer_setup = module.installation(60, long_export=True)
    large, large_setup = module.installation(4000)
    fx = faults.Fixture
    return [
        new_export,
        export_there,
        fx("export, export file ending inside a line", "vemtrax", ["e"], cut_line, small_setup,
           followup=["e"]),
        fx("export, stale vemtrax.tmp", "vemtrax", ["e"], stale, small_setup, followup=["e"]),
        fx("export, 60 watched files", "vemtrax", ["e"], longer, longer_setup, followup=["e"]),
        fx("update, 4000 watched files", "vemtrax", ["u"], large, large_setup, followup=["u"]),
        update,
        fx("update, export file there", "vemtrax", ["u"], export_there.files, small_setup,
           followup=["u"]),
    ]


def purgox_fixtures():
    module = faults.load_tool("purgox")
    return [f for f in module.fixtures() if f.name == "purge"]


FIXTURES = {"tavex": tavex_fixtures, "vemtrax": vemtrax_fixtures, "purgox": purgox_fixtures}
# The files a run of each tool may change; every other file of the fixture stays as it was.
# They are also the files whose state a run that ended 0 has made lasting with its flushes:
# after its end, a power cut leaves them as the clean run left them. (PURGOX flushes nothing:
# a file it removed may come back, and goes in the next purge.)
OWN_FILES = {
    "tavex": ("nximport.bat", "nximport.tmp"),
    "vemtrax": ("vemtrax.nx2", "vemtrax.tmp", "export.nx2"),
    "purgox": (),
}


# ---- Reading the recorded calls -------------------------------------------------------------

@dataclasses.dataclass
class Call:
    line: int          # line number in the log
    pid: int
    name: str
    args: list         # the raw argument texts
    result: int        # None when not a number (a call that did not return)
    result_path: Optional[str]  # the path strace gives for a returned descriptor
    text: str          # the line, decoded for reading
    injected: bool = False  # strace answered in place of the call, which was never made

    def failed(self):
        return self.result is None or self.result < 0


HEX_RE = re.compile(r"((?:\\x[0-9a-f]{2})+)")
CALL_RE = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\w+)(<[^>]*>)?")
UNFINISHED_RE = re.compile(r"^(\d+)\s+(\w+)\((.*) <unfinished \.\.\.>$")
RESUMED_RE = re.compile(r"^(\d+)\s+<\.\.\. (\w+) resumed>(.*)$")


def unhex(text):
    """The bytes of a -xx string body: nothing but \\xNN escapes."""
    return bytes.fromhex(text.replace("\\x", ""))


def readable(text):
    return HEX_RE.sub(lambda m: repr(unhex(m.group(1)))[2:-1], text)


def split_args(text):
    """The top-level arguments of a call: commas inside quotes, braces, brackets, angle
    brackets (descriptor paths) and comments do not split."""
    args, depth, start, i, quoted = [], 0, 0, 0, False
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\":
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif text.startswith("/*", i):
            i = text.index("*/", i) + 1
        elif c in "{[(<":
            depth += 1
        elif c in "}])>":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
        i += 1
    tail = text[start:].strip()
    if tail:
        args.append(tail)
    return args


def parse_log(lines):
    calls, pending = [], {}
    for number, raw in enumerate(lines, 1):
        raw = raw.rstrip("\n")
        m = UNFINISHED_RE.match(raw)
        if m:
            pending[m.group(1)] = (m.group(2), m.group(3))
            continue
        m = RESUMED_RE.match(raw)
        if m and m.group(1) in pending:
            name, head = pending.pop(m.group(1))
            raw = "%s %s(%s%s" % (m.group(1), name, head, m.group(3))
        m = CALL_RE.match(raw)
        if not m:
            continue
        pid, name, args, result, annotation = m.groups()
        try:
            value = int(result, 0)
        except ValueError:
            value = None
        path = os.fsdecode(unhex(annotation[1:-1])) if annotation else None
        calls.append(Call(number, int(pid), name, split_args(args), value, path, readable(raw),
                          raw.endswith(" (INJECTED)")))
    return calls


def string_arg(arg):
    """The bytes of a quoted argument, or None."""
    if len(arg) >= 2 and arg[0] == '"' and arg[-1] == '"':
        return unhex(arg[1:-1])
    return None


def fd_arg(arg):
    """(descriptor number or "AT_FDCWD", its path) of a descriptor argument, or None."""
    m = re.fullmatch(r"(\d+|AT_FDCWD)(?:<(.*)>)?", arg)
    if not m:
        return None
    path = os.fsdecode(unhex(m.group(2))) if m.group(2) and m.group(2).startswith("\\x") else m.group(2)
    return (int(m.group(1)) if m.group(1).isdigit() else m.group(1)), path


# ---- The model: objects and their operations ------------------------------------------------

class ModelError(Exception):
    """A recorded call that the model cannot turn into operations."""


@dataclasses.dataclass
class Op:
    obj: tuple          # ("file", inode) or ("dir", relative path)
    kind: str           # write | truncate | link | unlink | rename | flush
    offset: int = 0     # write
    data: bytes = b""   # write
    size: int = 0       # truncate
    name: str = ""      # link, unlink, rename: the entry; rename: the old name
    new: str = ""       # rename: the new name
    inode: str = ""     # link, rename: the file the entry names
    call: Optional[Call] = None

    def describe(self):
        what = self.obj[1] or "."
        if self.kind == "write":
            return "write %d bytes at %d to %s" % (len(self.data), self.offset, what)
        if self.kind == "truncate":
            return "truncate %s to %d" % (what, self.size)
        if self.kind == "rename":
            return "rename %s to %s in %s" % (self.name, self.new, what)
        if self.kind == "flush":
            return "flush %s" % what
        return "%s %s in %s" % (self.kind, self.name, what)


@dataclasses.dataclass
class Description:
    """An open file description: what it refers to, where it is, how it writes."""
    obj: Optional[tuple]   # None: outside the fixture
    offset: int = 0
    append: bool = False


# Calls that change nothing on the disk: they are passed over.
READ_ONLY = {
    "read", "pread64", "readv", "preadv", "preadv2", "newfstatat", "fstat", "stat", "lstat",
    "statx", "access", "faccessat", "faccessat2", "getdents64", "getdents", "flock", "ioctl",
    "readlink", "readlinkat", "statfs", "fstatfs", "fadvise64", "poll", "ppoll", "select",
    "pselect6", "execve", "execveat", "getcwd", "pipe", "pipe2",
    "munmap", "mprotect", "close_range", "getxattr", "lgetxattr", "fgetxattr", "listxattr",
    "llistxattr", "flistxattr", "epoll_create1", "epoll_ctl", "epoll_wait", "eventfd2",
    "socket", "connect", "sendto", "recvfrom", "sendmsg", "recvmsg", "memfd_create",
}
OPENS = {"open", "openat", "creat"}
DUPS = {"dup", "dup2", "dup3"}
UNLINKS = {"unlink", "unlinkat"}
RENAMES = {"rename", "renameat", "renameat2"}
LINKS = {"link", "linkat"}
FLUSHES = {"fsync", "fdatasync"}


class Model:
    """The fixture's directories and files as the run changes them, and the operations that
    the changes are made of."""

    def __init__(self, root, initial):
        self.root = root
        self.dirs = {}      # relative dir path -> {name: inode id, or ("dir", path)}
        self.sizes = {}     # inode id -> size
        self.fds = {}       # (pid, fd) -> Description
        self.ops = []
        self.new_inodes = 0
        for path, entry in initial.items():
            self.dirs.setdefault(os.path.dirname(path), {})
            if entry.kind == "dir":
                self.dirs.setdefault(path, {})
                self.dirs[os.path.dirname(path)][os.path.basename(path)] = ("dir", path)
            else:
                self.dirs[os.path.dirname(path)][os.path.basename(path)] = path
                self.sizes[path] = len(entry.data)
        self.dirs.setdefault("", {})
        self.initial_dirs = {d: dict(e) for d, e in self.dirs.items()}

    # -- names

    def relative(self, full):
        """The path inside the fixture, or None for one outside it."""
        if full is None:
            return None
        full = os.path.normpath(full)
        if full == self.root:
            return ""
        if full.startswith(self.root + os.sep):
            return full[len(self.root) + 1:]
        return None

    def resolve(self, call, dir_arg, path_arg):
        """(directory, name) inside the fixture of a path argument relative to a descriptor
        argument, or None for a path outside it."""
        raw = string_arg(path_arg)
        if raw is None:
            raise ModelError("no path in %s" % call.text)
        path = os.fsdecode(raw)
        if not os.path.isabs(path):
            # The tools never change their directory: a plain path is the fixture's.
            base = fd_arg(dir_arg) if dir_arg is not None else (None, self.root)
            if base is None or base[1] is None:
                raise ModelError("no directory path in %s" % call.text)
            path = os.path.join(base[1], path)
        rel = self.relative(path)
        if rel is None or rel == "":
            return None
        return os.path.dirname(rel), os.path.basename(rel)

    def entry(self, where):
        d, name = where
        if d not in self.dirs:
            raise ModelError("directory %r not in the fixture" % d)
        return self.dirs[d].get(name)

    def description(self, call, arg):
        fd = fd_arg(arg)
        if fd is None:
            raise ModelError("no descriptor in %s" % call.text)
        found = self.fds.get((call.pid, fd[0]))
        if found is not None:
            return found
        # A descriptor this process did not open itself (inherited): known by its path.
        rel = self.relative(fd[1])
        if rel is None:
            return Description(None)
        raise ModelError("descriptor of %r not opened in the record: %s" % (rel, call.text))

    # -- operations

    def add(self, op):
        self.ops.append(op)

    def replay(self, calls):
        for call in calls:
            if call.injected or (call.failed() and call.name not in ("close",)):
                continue
            handler = getattr(self, "call_" + call.name, None)
            if handler is not None:
                handler(call)
            elif call.name in OPENS:
                self.call_open(call)
            elif call.name in DUPS:
                self.dup(call)
            elif call.name in UNLINKS:
                self.unlink(call)
            elif call.name in RENAMES:
                self.rename(call)
            elif call.name in LINKS:
                self.link(call)
            elif call.name in FLUSHES:
                self.flush(call)
            elif call.name not in READ_ONLY:
                self.unknown(call)

    def unknown(self, call):
        """A call the model does not know: harmless outside the fixture, an error inside."""
        for arg in call.args:
            fd = fd_arg(arg)
            if fd is not None and (fd[0] != "AT_FDCWD" or len(call.args) == 1):
                inside = self.fds.get((call.pid, fd[0]))
                if inside is not None and inside.obj is not None:
                    raise ModelError("cannot model %s" % call.text)
            raw = string_arg(arg)
            if raw:
                path = os.fsdecode(raw)
                if self.relative(os.path.join(self.root, path)) is not None:
                    raise ModelError("cannot model %s" % call.text)

    def call_open(self, call):
        # The opened file is known by the path strace gives for the new descriptor.
        flags = {"creat": "O_CREAT|O_WRONLY|O_TRUNC", "open": call.args[1]}.get(call.name)
        flags = flags or call.args[2]
        rel = self.relative(call.result_path)
        if rel is None:
            self.fds[(call.pid, call.result)] = Description(None)
            return
        if rel == "":
            self.fds[(call.pid, call.result)] = Description(("dir", ""))
            return
        where = (os.path.dirname(rel), os.path.basename(rel))
        current = self.entry(where)
        if current is None:
            if "O_CREAT" not in flags:
                raise ModelError("opened a file the model does not have: %s" % call.text)
            self.new_inodes += 1
            current = "new %d: %s" % (self.new_inodes, rel)
            self.sizes[current] = 0
            self.dirs[where[0]][where[1]] = current
            self.add(Op(("dir", where[0]), "link", name=where[1], inode=current, call=call))
        if isinstance(current, tuple):
            self.fds[(call.pid, call.result)] = Description(current)
            return
        if "O_TRUNC" in flags and self.sizes[current] > 0:
            self.add(Op(("file", current), "truncate", size=0, call=call))
            self.sizes[current] = 0
        self.fds[(call.pid, call.result)] = Description(("file", current), append="O_APPEND" in flags)

    def call_close(self, call):
        fd = fd_arg(call.args[0])
        if fd is not None:
            self.fds.pop((call.pid, fd[0]), None)

    def dup(self, call):
        self.fds[(call.pid, call.result)] = self.description(call, call.args[0])

    def call_fcntl(self, call):
        if call.args[1].startswith("F_DUPFD"):
            self.dup(call)

    def call_mmap(self, call):
        # A shared writable mapping writes without a call that the record shows.
        prot, flags = call.args[2], call.args[3]
        if "PROT_WRITE" in prot and "MAP_SHARED" in flags and "MAP_ANONYMOUS" not in flags and \
                self.description(call, call.args[4]).obj is not None:
            raise ModelError("cannot model a shared writable mapping: %s" % call.text)

    def call_lseek(self, call):
        self.description(call, call.args[0]).offset = call.result

    def call_read(self, call):
        self.description(call, call.args[0]).offset += call.result

    call_readv = call_read

    def write_at(self, call, desc, offset, data):
        inode = desc.obj[1]
        self.add(Op(desc.obj, "write", offset=offset, data=data, call=call))
        self.sizes[inode] = max(self.sizes[inode], offset + len(data))

    def call_write(self, call):
        desc = self.description(call, call.args[0])
        if desc.obj is None or call.result == 0:
            return
        if desc.obj[0] != "file":
            raise ModelError("write to a directory: %s" % call.text)
        data = string_arg(call.args[1])[:call.result]
        if desc.append:
            desc.offset = self.sizes[desc.obj[1]]
        self.write_at(call, desc, desc.offset, data)
        desc.offset += len(data)

    def call_pwrite64(self, call):
        desc = self.description(call, call.args[0])
        if desc.obj is not None and call.result > 0:
            self.write_at(call, desc, int(call.args[3]), string_arg(call.args[1])[:call.result])

    def call_ftruncate(self, call):
        desc = self.description(call, call.args[0])
        if desc.obj is not None:
            self.add(Op(desc.obj, "truncate", size=int(call.args[1]), call=call))
            self.sizes[desc.obj[1]] = int(call.args[1])

    def call_truncate(self, call):
        where = self.resolve(call, None, call.args[0])
        if where is not None:
            inode = self.entry(where)
            self.add(Op(("file", inode), "truncate", size=int(call.args[1]), call=call))
            self.sizes[inode] = int(call.args[1])

    def flush(self, call):
        desc = self.description(call, call.args[0])
        if desc.obj is not None:
            self.add(Op(desc.obj, "flush", call=call))

    def call_syncfs(self, call):
        for obj in self.objects():
            self.add(Op(obj, "flush", call=call))

    def two_paths(self, call):
        """(old, new) of a rename or link call, each (directory, name) or None."""
        a = call.args
        if call.name in ("rename", "link"):
            return self.resolve(call, None, a[0]), self.resolve(call, None, a[1])
        return self.resolve(call, a[0], a[1]), self.resolve(call, a[2], a[3])

    def unlink(self, call):
        where = self.resolve(call, None, call.args[0]) if call.name == "unlink" else \
            self.resolve(call, call.args[0], call.args[1])
        if where is None:
            return
        if isinstance(self.entry(where), tuple):
            raise ModelError("cannot model the removal of a directory: %s" % call.text)
        del self.dirs[where[0]][where[1]]
        self.add(Op(("dir", where[0]), "unlink", name=where[1], call=call))

    def rename(self, call):
        if len(call.args) > 4 and "RENAME_EXCHANGE" in call.args[4]:
            raise ModelError("cannot model %s" % call.text)
        old, new = self.two_paths(call)
        if old is None or new is None:
            if old or new:
                raise ModelError("rename across the fixture's edge: %s" % call.text)
            return
        inode = self.entry(old)
        if isinstance(inode, tuple) or isinstance(self.entry(new), tuple):
            raise ModelError("cannot model the rename of a directory: %s" % call.text)
        del self.dirs[old[0]][old[1]]
        self.dirs[new[0]][new[1]] = inode
        if old[0] == new[0]:
            self.add(Op(("dir", old[0]), "rename", name=old[1], new=new[1], inode=inode, call=call))
        else:  # two directories: each keeps its half on its own
            self.add(Op(("dir", old[0]), "unlink", name=old[1], call=call))
            self.add(Op(("dir", new[0]), "link", name=new[1], inode=inode, call=call))

    def link(self, call):
        old, new = self.two_paths(call)
        if old is None or new is None:
            return
        inode = self.entry(old)
        self.dirs[new[0]][new[1]] = inode
        self.add(Op(("dir", new[0]), "link", name=new[1], inode=inode, call=call))

    def objects(self):
        found = [("dir", d) for d in sorted(self.dirs)]
        found += [("file", i) for i in sorted(self.sizes)]
        return found


# ---- Crash states ---------------------------------------------------------------------------

def split_points(data):
    """Where a write that persists in part may end: a few prefixes of its bytes."""
    n = len(data)
    points = {1, n // 2, n - 1}
    last_line_end = data.rfind(b"\n")
    if last_line_end >= 0:
        points.add(last_line_end + 1)
    return sorted(p for p in points if 0 < p < n)


def enumerate_states(ops, by_object, rng, stats):
    """Every crash state, cut after each operation: a dict object -> (operations kept, bytes
    kept of the next one when it is a write, else 0), `by_object` holding each object's
    operations but the flushes. Yields (cut, state), each state once before the run's end and
    once after it."""
    objects = sorted(by_object)
    done = {o: 0 for o in objects}      # operations of the object up to the cut
    kept = {o: 0 for o in objects}      # of those, how many a flush keeps for certain
    seen = set()
    for cut in range(len(ops) + 1):
        if cut > 0:
            op = ops[cut - 1]
            if op.kind == "flush":
                if op.obj in done:
                    kept[op.obj] = done[op.obj]
            else:
                done[op.obj] += 1
        choices = []
        for o in objects:
            options = []
            for n in range(kept[o], done[o] + 1):
                options.append((n, 0))
                if n < done[o] and by_object[o][n].kind == "write":
                    options += [(n, k) for k in split_points(by_object[o][n].data)]
            choices.append(options)
        total = 1
        for c in choices:
            total *= len(c)
        if total > STATES_PER_CUT:
            stats["sampled cuts"] += 1
            combos = (tuple(rng.choice(c) for c in choices) for _ in range(STATES_PER_CUT))
        else:
            combos = itertools.product(*choices)
        # A state once seen is not explored again, but after the run's end it is: there the
        # run has told its caller that it is done, which more states must then show.
        if cut == len(ops):
            seen = set()
        for combo in combos:
            if combo in seen:
                continue
            seen.add(combo)
            yield cut, dict(zip(objects, combo))


def apply_data(content, op, part=None):
    if op.kind == "truncate":
        return content[:op.size] + b"\0" * max(0, op.size - len(content))
    data = op.data if part is None else op.data[:part]
    if op.offset > len(content):
        content += b"\0" * (op.offset - len(content))
    return content[:op.offset] + data + content[op.offset + len(data):]


def build_tree(model, initial, by_object, state):
    """What the crash state holds, as the scratch directory must be made: a sorted tuple of
    (path, entry); entry ("keep",) is the fixture's file untouched at its own place,
    ("file", bytes, mode, mtime) a file written anew. Fixture files not listed are gone."""
    dirs = {d: dict(e) for d, e in model.initial_dirs.items()}
    contents, touched = {}, set()
    for obj, (n, part) in state.items():
        ops = by_object[obj]
        if obj[0] == "dir":
            entries = dirs[obj[1]]
            for op in ops[:n]:
                if op.kind == "link":
                    entries[op.name] = op.inode
                elif op.kind == "unlink":
                    entries.pop(op.name, None)
                elif op.kind == "rename":
                    entries.pop(op.name, None)
                    entries[op.new] = op.inode
            continue
        inode = obj[1]
        content = initial[inode].data if inode in initial else b""
        for op in ops[:n]:
            content = apply_data(content, op)
        if part:
            content = apply_data(content, ops[n], part)
        if n or part:
            touched.add(inode)
        contents[inode] = content
    tree = []
    for d, entries in dirs.items():
        for name, inode in entries.items():
            if isinstance(inode, tuple):
                continue
            path = os.path.join(d, name)
            if inode == path and inode not in touched:
                tree.append((path, ("keep",)))
                continue
            if inode in initial:
                source = initial[inode]
                if source.kind == "link":
                    tree.append((path, ("link", source.data)))
                    continue
                data = contents.get(inode, source.data)
                mtime = None if inode in touched else source.mtime_ns
                tree.append((path, ("file", data, stat.S_IMODE(source.mode), mtime)))
            else:
                tree.append((path, ("file", contents.get(inode, b""), 0o644, None)))
    return tuple(sorted(tree))


def describe_state(ops, by_object, cut, state):
    """The cut and what persisted beyond the flushes, for a failure message."""
    where = "cut after %s" % (ops[cut - 1].describe() if cut else "nothing")
    if cut and ops[cut - 1].call is not None:
        where += " (log line %d)" % ops[cut - 1].call.line
    persisted = []
    for obj, (n, part) in sorted(state.items()):
        total = sum(1 for op in ops[:cut] if op.obj == obj and op.kind != "flush")
        if total == 0:
            continue
        name = obj[1] or "."
        if obj[0] == "file" and name.startswith("new "):
            name = name.split(": ", 1)[1] + " (new)"
        text = "%s %d of %d" % (name, n, total)
        if part:
            text += " + %d of %d bytes" % (part, len(by_object[obj][n].data))
        persisted.append(text)
    return "%s; persisted: %s" % (where, ", ".join(persisted) or "nothing")


# ---- Building and checking one state --------------------------------------------------------

@dataclasses.dataclass
class Context:
    tool: str
    fixture: str
    program: str
    initial: dict        # path -> faults.Entry, the fixture before the run
    clean: dict          # path -> faults.Entry, after the clean run
    date: str            # the clean run's date as the batch writes it (ddmmyyyy)


_fixtures = {}


def fixture_named(tool, name):
    if tool not in _fixtures:
        _fixtures[tool] = {f.name: f for f in FIXTURES[tool]()}
    return _fixtures[tool][name]


def materialize(fixture, tree, work):
    faults.make_fixture(fixture, work)
    wanted = dict(tree)
    for top, dirs, names in os.walk(work):
        for n in names:
            full = os.path.join(top, n)
            if wanted.get(os.path.relpath(full, work)) != ("keep",):
                os.unlink(full)
    for path, entry in tree:
        full = os.path.join(work, path)
        if entry[0] == "link":
            os.symlink(entry[1], full)
        elif entry[0] == "file":
            _, data, mode, mtime = entry
            with open(full, "wb") as f:
                f.write(data)
            os.chmod(full, mode)
            if mtime is not None:
                os.utime(full, ns=(mtime, mtime))


def data_of(files, path):
    entry = files.get(path)
    return entry.data if entry is not None and entry.kind == "file" else None


def others_changed(ctx, files):
    """Problems with the fixture's files that the tool does not own: each as it was."""
    own = OWN_FILES[ctx.tool]
    problems = []
    for path, entry in ctx.initial.items():
        if path in own:
            continue
        now = files.get(path)
        if now is None:
            problems.append("%s is gone" % path)
        elif (now.kind, now.data, now.mode) != (entry.kind, entry.data, entry.mode):
            problems.append("%s was changed" % path)
    extra = sorted(set(files) - set(ctx.initial) - set(own))
    if extra:
        problems.append("unexpected entries (%s)" % extra)
    return problems


def today():
    return time.strftime("%d%m%Y", time.gmtime())


def check_tavex(ctx, fixture, tree, work):
    files = faults.snapshot(work)
    problems = others_changed(ctx, files)
    batch = data_of(files, "nximport.bat")
    clean_batch = data_of(ctx.clean, "nximport.bat")
    untouched_old = dict(tree).get("nximport.bat") == ("keep",)
    if batch is not None and batch != clean_batch and not untouched_old:
        problems.append("nximport.bat is part of a batch (%d bytes, ending %r)" % (len(batch), batch[-40:]))
    # The next night's run must not mind what the cut left.
    first = today()
    after = faults.run_program([ctx.program] + fixture.args, work)
    dates = {first, today()}
    files = faults.snapshot(work)
    batch = data_of(files, "nximport.bat")
    # The batch names the pkzip archive by the date of the run.
    wanted = [clean_batch.replace(ctx.date.encode(), d.encode()) for d in dates] if clean_batch else [None]
    if after.status != 0:
        problems.append("the next run did not end with status 0 (%s)" % after.status)
    elif batch not in wanted:
        problems.append("the next run left a batch unlike the clean run's (%s)" % (
            "none" if batch is None else "%d bytes" % len(batch)))
    if "nximport.tmp" in files:
        problems.append("the next run left nximport.tmp")
    return problems


def check_vemtrax(ctx, fixture, tree, work):
    vem = faults.load_tool("vemtrax")
    files = faults.snapshot(work)
    problems = others_changed(ctx, files)
    old, new = data_of(ctx.initial, "vemtrax.nx2"), data_of(ctx.clean, "vemtrax.nx2")
    nx2 = data_of(files, "vemtrax.nx2")
    if nx2 not in (old, new):
        problems.append("vemtrax.nx2 is neither the old list nor the new one (%s)" % (
            "absent" if nx2 is None else "%d bytes" % len(nx2)))
    exporting = fixture.args[0] in "eE"
    earlier = data_of(ctx.initial, "export.nx2")
    if not exporting and data_of(files, "export.nx2") != earlier:
        problems.append("the update pass changed export.nx2")
    kept = vem.without_end_mark(earlier or b"")
    if exporting and not (data_of(files, "export.nx2") or b"").startswith(kept):
        problems.append("export.nx2 lost what it held before the run")
    after = faults.run_program([ctx.program] + fixture.followup, work)
    files = faults.snapshot(work)
    if after.status != 0:
        problems.append("the next run did not end with status 0 (%s)" % after.status)
    elif data_of(files, "vemtrax.nx2") != new:
        problems.append("after the next run vemtrax.nx2 is not the new list")
    if "vemtrax.tmp" in files:
        problems.append("the next run left vemtrax.tmp")
    exports = data_of(files, "export.nx2")
    if exporting:
        wanted = set(vem.lines_of(data_of(ctx.clean, "export.nx2"))) - set(vem.lines_of(earlier))
        lost = sorted(wanted - set(vem.lines_of(exports)))
        if lost:
            problems.append("export lines not found as lines of their own (%d, first %s)" % (len(lost), lost[:3]))
    elif exports != earlier:
        problems.append("the next update pass changed export.nx2")
    return problems


def check_purgox(ctx, fixture, tree, work):
    removable = faults.load_tool("purgox").REMOVABLE
    files = faults.snapshot(work)
    problems = []
    gone = set(ctx.initial) - set(files)
    if gone - removable:
        problems.append("removed what it must not (%s)" % sorted(gone - removable))
    added = set(files) - set(ctx.initial)
    if added:
        problems.append("new entries (%s)" % sorted(added))
    for path, entry in files.items():
        if path in ctx.initial and entry.data != ctx.initial[path].data:
            problems.append("%s was changed" % path)
    faults.run_program([ctx.program] + fixture.args, work)
    if set(faults.snapshot(work)) != set(ctx.clean):
        problems.append("a run after the cut left other files than a clean run")
    return problems


CHECKS = {"tavex": check_tavex, "vemtrax": check_vemtrax, "purgox": check_purgox}


def check_ended(ctx, tree):
    """Problems with a state cut after the run's last operation, when it has ended 0: each of
    the files it made lasting is there as after the clean run, or absent as there."""
    problems = []
    held = dict(tree)
    for path in OWN_FILES[ctx.tool]:
        entry = held.get(path)
        if entry is None:
            data = None
        elif entry == ("keep",):
            data = data_of(ctx.initial, path)
        else:
            data = entry[1]
        if data != data_of(ctx.clean, path):
            problems.append("after the run ended %s is not as it left it (%s)" % (
                path, "absent" if data is None else "%d bytes" % len(data)))
    return problems


def check_state(job):
    ctx, tree = job
    fixture = fixture_named(ctx.tool, ctx.fixture)
    work = tempfile.mkdtemp(prefix="crash_", dir=faults.scratch_root())
    try:
        materialize(fixture, tree, work)
        return CHECKS[ctx.tool](ctx, fixture, tree, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---- Recording a clean run ------------------------------------------------------------------

def record(fixture, program, no_flushes=False):
    """The clean run's calls, the fixture before it, the files after it and its date."""
    parent = tempfile.mkdtemp(prefix="crash_rec_", dir=faults.scratch_root())
    try:
        work = os.path.realpath(os.path.join(parent, "work"))
        log = os.path.join(parent, "strace.log")
        for _ in range(3):  # a run that crosses midnight is recorded again
            shutil.rmtree(work, ignore_errors=True)
            os.mkdir(work)
            faults.make_fixture(fixture, work)
            initial = faults.snapshot(work)
            date = today()
            outcome = faults.run_program(
                ["strace", "-qq", "-f", "-y", "-xx", "-s", "1000000", "-e", STRACE_SET] +
                (["-e", NO_FLUSHES] if no_flushes else []) +
                ["-o", log, program] + list(fixture.args), work)
            if today() == date:
                break
        with open(log, encoding="latin-1") as f:
            calls = parse_log(f)
        return work, calls, initial, outcome, faults.snapshot(work), date
    finally:
        shutil.rmtree(parent, ignore_errors=True)


def explore(tool, fixture, program, opts, pool, rng):
    """Explores one fixture and prints what failed; returns (states, failed states, of those
    the states that break an invariant, flushes the run asked for), or None when the recorded
    run itself did not end cleanly."""
    work, calls, initial, outcome, clean, date = record(fixture, program, opts.drop_flushes)
    label = "%s/%s" % (tool, fixture.name)
    if outcome.status != 0:
        print("FAIL %s: the recorded run ended with status %s" % (label, outcome.status))
        return None
    model = Model(work, initial)
    model.replay(calls)
    ops = model.ops
    flushes = sum(1 for op in ops if op.kind == "flush")
    no_ops = sum(1 for c in calls if c.injected and c.name in FLUSHES)
    by_object = {}
    for op in ops:
        if op.kind != "flush":
            by_object.setdefault(op.obj, []).append(op)
    stats = {"sampled cuts": 0}
    states = list(enumerate_states(ops, by_object, rng, stats))
    ctx = Context(tool, fixture.name, program, initial, clean, date)
    trees = [build_tree(model, initial, by_object, s) for _, s in states]
    distinct = sorted(set(trees))
    results = dict(zip(distinct, pool.map(check_state, [(ctx, s) for s in distinct], chunksize=8)))
    print("== %s: %d calls, %d operations on %d objects (%s), %d cuts, "
          "%d crash states (%d distinct trees)%s" % (
              label, len(calls), len(ops), len(by_object),
              "%d flushes made no-ops" % no_ops if opts.drop_flushes else "%d flushes" % flushes,
              len(ops) + 1, len(states), len(distinct),
              ", %d cuts sampled" % stats["sampled cuts"] if stats["sampled cuts"] else ""))
    # Failures are grouped by their kind, the text before any details in brackets.
    failures = {}
    failed = broken = 0
    for (cut, state), tree in zip(states, trees):
        problems = results[tree] + (check_ended(ctx, tree) if cut == len(ops) else [])
        failed += bool(problems)
        broken += bool(results[tree])
        for problem in problems:
            failures.setdefault(problem.split(" (")[0], []).append((problem, cut, state))
    # Without the flushes failures are what the explorer looks for: "found", not "FAIL".
    mark = "found" if opts.drop_flushes else "FAIL"
    for kind, where in sorted(failures.items(), key=lambda kv: -len(kv[1])):
        problem, cut, state = where[0]
        print("%s %s: %s in %d states; first: %s" % (mark, label, kind, len(where), problem))
        print("       %s" % describe_state(ops, by_object, cut, state))
    return len(states), failed, broken, no_ops if opts.drop_flushes else flushes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="build tree holding tavex/tavex, ...")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--tool", action="append", help="only this tool (repeatable)")
    parser.add_argument("--seed", type=int, default=10)
    parser.add_argument("--drop-flushes", action="store_true",
                        help="record the runs with every fsync and fdatasync made a no-op; "
                             "the explorer must then find failed states")
    opts = parser.parse_args()
    if shutil.which("strace") is None:
        print("skipped: strace is not installed (apt-get install strace); no crash state was explored")
        print("0 passed, 0 failed (skipped)")
        return SKIP
    print("bounds: a write that persists in part ends after %s; beyond %d states a cut is "
          "sampled (seed %d)" % (SPLITS_SHOWN, STATES_PER_CUT, opts.seed))
    rng = random.Random(opts.seed)
    unmodelled_run = False
    figures = {}  # tool -> [states, failed states, states breaking an invariant, flushes]
    with concurrent.futures.ProcessPoolExecutor(max_workers=opts.jobs) as pool:
        for tool in opts.tool or list(FIXTURES):
            program = faults.find_program(opts.build, tool)
            if program is None:
                print("skipped: %s (not built)" % tool)
                continue
            for fixture in FIXTURES[tool]():
                try:
                    found = explore(tool, fixture, program, opts, pool, rng)
                except ModelError as e:
                    print("ERROR %s/%s: %s" % (tool, fixture.name, e))
                    return UNMODELLED
                if found is None:
                    unmodelled_run = True
                    continue
                total = figures.setdefault(tool, [0, 0, 0, 0])
                for i, n in enumerate(found):
                    total[i] += n
    for tool, (states, bad, unsafe, flushes) in figures.items():
        print("%s: %d crash states explored, %d failed%s%s" % (
            tool, states, bad,
            " (%d breaking an invariant, %d losing only what the ended run had made lasting)" % (
                unsafe, bad - unsafe) if bad else "",
            "; %d flushes made no-ops" % flushes if opts.drop_flushes else ""))
    passed = sum(f[0] - f[1] for f in figures.values())
    failed = sum(f[1] for f in figures.values())
    if not opts.drop_flushes:
        print("%d passed, %d failed" % (passed, failed))
        return 1 if failed or unmodelled_run or passed == 0 else 0
    # The check of the explorer: in every tool whose run flushes, the invariants themselves
    # must break without the flushes.
    missed = [t for t, (_, _, unsafe, flushes) in figures.items() if flushes and not unsafe]
    if missed:
        print("self-check FAILED: without flushes no invariant broke in %s" % ", ".join(missed))
    ok = failed > 0 and not missed and not unmodelled_run
    print("self-check %s: without flushes %d of %d states failed, %d of them breaking an invariant" % (
        "passed" if ok else "FAILED", failed, passed + failed, sum(f[2] for f in figures.values())))
    print("%d passed, %d failed" % (passed, failed))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
