# SPDX-License-Identifier: MIT
"""TAVEX under faults: at every moment, kill -9 included, nximport.bat is absent, the earlier
batch that the run had not yet removed, or the complete new batch, never a part of one;
nximport.tmp is left only by kill -9; TAVEX.NX2 never touched; a failure of its own files
always the fatal stop; SIGTERM and SIGHUP tidy as Ctrl-C does, silently, and the run then dies
of that signal."""
import os

from faults import DIR, Fixture, check_clean_end, check_fatal, killed, stopped

CONSOLE = b"TAVEX checking for imported msg files!\r\n\r\n"
HEADER = b"@ECHO OFF\r\n"
TRAILER = b"NORPAX SEND MAIL -tSYSOP -sNorpax Import -xTAVEX.RPT\r\nDEL TAVEX.RPT\r\n"
MSG = b"message\r\n"
# An earlier batch, longer than the new one, so that a batch not emptied shows its tail.
OLD_BATCH = b"".join(b"REM old batch line %04d\r\n" % i for i in range(200))
OWN_FILES = ("TAVEX.NX2", "nximport.bat", "nximport.tmp")
BATCH_BLOCK = 64 * 1024  # the batch reaches the disk in blocks of this size
LARGE_BLOCKS = 600  # import blocks of about 510 characters: the batch spans 5 disk blocks


def fixtures():
    blocks = Fixture("blocks", "tavex", ["SYSOP"], {
        "TAVEX.NX2": b"MAIL\\SALES\\;IMPORT SALESDEPT\r\n"     # 2.msg found by its name
                     b"MAIL\\ADMIN;IMPORT ADMIN\r\n"           # other messages only: a listing
                     b"MAIL\\UPPER;IMPORT UPPER\r\n"           # 2.MSG: found in the listing
                     b"MISSING\\DIR;IMPORT GONE\r\n"           # no such directory
                     b"MAIL\\SALES;IMPORT " + b"L" * 150 + b"\r\n",
        "MAIL/SALES/2.msg": MSG, "MAIL/ADMIN/1.msg": MSG, "MAIL/UPPER/2.MSG": MSG,
        "nximport.bat": OLD_BATCH}, stops=("TERM", "HUP"), fsize_step=BATCH_BLOCK)
    # Nothing to import: the batch is written whole, closed, and removed.
    empty = Fixture("no messages", "tavex", ["SYSOP"], {
        "TAVEX.NX2": b"MAIL\\ADMIN;IMPORT ADMIN\r\nMISSING;IMPORT GONE\r\n",
        "MAIL/ADMIN/1.msg": MSG, "nximport.bat": OLD_BATCH}, stops=("TERM",),
        fsize_step=BATCH_BLOCK)
    # A batch of some megabytes, killed or stopped at random moments and at chosen calls
    # while it is written.
    files, lines = {"nximport.bat": OLD_BATCH}, []
    for i in range(4000):
        lines.append(b"MAIL\\D%04d;IMPORT T%04d\r\n" % (i % 400, i))
        if i < 400:
            files["MAIL/D%04d/2.msg" % i] = MSG
    files["TAVEX.NX2"] = b"".join(lines)
    long_run = Fixture("long run, kill -9 and SIGTERM", "tavex", ["SYSOP"], files,
                       timed_kills=60, timed_stops=30, stop_writes=8, strace_points=False,
                       nofile=False, fsize=False, interrupt=False)
    # A batch of several large blocks, for the full disk at each of them (the calls of so
    # many probes would add nothing to the first fixture's).
    large = Fixture("large batch", "tavex", ["SYSOP"], {
        "TAVEX.NX2": b"".join(b"MAIL\\SALES\\;IMPORT TARGET%03d\r\n" % i for i in range(LARGE_BLOCKS)),
        "MAIL/SALES/2.msg": MSG, "nximport.bat": OLD_BATCH},
        fsize_step=BATCH_BLOCK, strace_points=False, nofile=False, interrupt=False)
    return [blocks, empty, long_run, large]


def split_blocks(batch):
    """The import blocks of a complete batch (each ends with its empty line)."""
    body = batch[len(HEADER):len(batch) - len(TRAILER)]
    blocks, current = [], b""
    for line in body.split(b"\r\n")[:-1]:
        current += line + b"\r\n"
        if line == b"":
            blocks.append(current)
            current = b""
    return blocks


def is_partial_import(batch, clean_blocks):
    """True when `batch` is a complete batch whose blocks are some of the clean run's, in
    order: what a run gives when some probes answered "absent"."""
    if not (batch.startswith(HEADER) and batch.endswith(TRAILER)):
        return False
    body = batch[len(HEADER):len(batch) - len(TRAILER)]
    for block in clean_blocks:
        if body.startswith(block):
            body = body[len(block):]
    return body == b""


def complete_batch(clean):
    """The batch as a clean run has it before the end: its bytes, or the blockless batch that
    the run writes and removes."""
    entry = clean.files.get("nximport.bat")
    return entry.data if entry else HEADER + TRAILER


def check_clean(fixture, clean, followup):
    problems = []
    if clean.status != 0 or clean.stdout or clean.console != CONSOLE:
        problems.append("clean run: status %s, stdout %r, console %r" % (clean.status, clean.stdout, clean.console))
    entry = clean.files.get("nximport.bat")
    if fixture.name == "blocks" and (entry is None or len(split_blocks(entry.data)) != 3):
        problems.append("clean run: expected a batch of 3 blocks")
    if fixture.name == "no messages" and entry is not None:
        problems.append("clean run: the blockless batch stayed")
    if fixture.name == "large batch" and (entry is None or len(entry.data) <= 4 * BATCH_BLOCK or
                                          len(split_blocks(entry.data)) != LARGE_BLOCKS):
        problems.append("clean run: expected a batch of %d blocks over 4 disk blocks" % LARGE_BLOCKS)
    return problems


def probe_call(call):
    """A call of the presence probe: on a listed directory or its 2.msg."""
    return any(s.startswith(("MAIL", "MISSING")) for s in call.subjects())


def own_call(call):
    return any(os.path.basename(s) in OWN_FILES for s in call.subjects())


def tidy_failed(fault):
    """A fault on the removal of nximport.tmp itself: the run cannot take it away."""
    call = fault.call
    return fault.kind == "error" and call.name in ("unlink", "unlinkat") and \
        any(os.path.basename(s) == "nximport.tmp" for s in call.subjects())


def check(fixture, fault, clean, outcome, clean_followup, followup):
    problems = []
    before = fixture.files["TAVEX.NX2"]
    nx2 = outcome.files.get("TAVEX.NX2")
    original = clean.files["TAVEX.NX2"]
    if nx2 is None or nx2.data != before or nx2.mode != original.mode or nx2.mtime_ns != original.mtime_ns:
        problems.append("TAVEX.NX2 was changed")
    extra = set(outcome.files) - set(clean.files) - {"nximport.bat", "nximport.tmp"}
    if extra:
        problems.append("unexpected entries %s" % sorted(extra))
    if "nximport.tmp" in outcome.files and not killed(fault, outcome) and not tidy_failed(fault):
        problems.append("nximport.tmp left behind (%s)" % show(outcome.files["nximport.tmp"].data))

    batch = outcome.files.get("nximport.bat")
    batch = batch.data if batch else None
    clean_entry = clean.files.get("nximport.bat")
    clean_batch = clean_entry.data if clean_entry else None
    # What an end other than a normal one may leave: no batch, the earlier one that the run
    # had not yet removed, or the complete new one (none when nothing is to be imported).
    whole = [None, fixture.files.get("nximport.bat"), clean_batch]
    if outcome.status != 0 and batch not in whole:
        problems.append("nximport.bat is part of a batch: %s" % show(batch))
    if killed(fault, outcome):
        return problems

    blocks = split_blocks(complete_batch(clean))
    call = fault.call
    status = outcome.status
    if fault.kind == "stop" and not stopped(fault, outcome):
        problems.append("status %s after SIG%s, expected the death by that signal" % (status, fault.sig))

    if status == 0:
        problems += check_clean_end(outcome, fault, own_call, CONSOLE)
        # A probe that fails counts as "absent"; any other fault must leave the clean batch.
        may_drop = fault.kind == "nofile" or (fault.kind == "error" and probe_call(call))
        if batch != clean_batch and not (may_drop and (batch is None or is_partial_import(batch, blocks))):
            problems.append("status 0 but the batch differs from the clean run's: %s" % show(batch))
    elif status == 255:
        if fault.kind != "int":
            problems.append("status 255 without Ctrl-C")
        if outcome.stdout:
            problems.append("stdout %r after Ctrl-C" % outcome.stdout)
        if not (outcome.console.endswith(b"^C\r\n") and CONSOLE.startswith(outcome.console[:-4])):
            problems.append("console %r after Ctrl-C" % outcome.console)
    elif stopped(fault, outcome):
        if outcome.stdout:
            problems.append("stdout %r after SIG%s" % (outcome.stdout, fault.sig))
        if not CONSOLE.startswith(outcome.console):
            problems.append("console %r after SIG%s" % (outcome.console, fault.sig))
    else:
        if fault.kind in ("kill", "int", "timed-stop") or fault.unseen():
            problems.append("status %s after %s" % (status, fault.label()))
        problems += check_fatal(outcome, fault)
        if not CONSOLE.startswith(outcome.console):
            problems.append("console %r" % outcome.console)
    return problems


def show(data):
    if data is None:
        return "none"
    return "%d bytes, ending %r" % (len(data), data[-60:])
