"""TAVEX under faults: a complete nximport.bat or none after every failure that TAVEX can
see (a kill -9 may leave part of one), TAVEX.NX2 never touched, and a failure of its own files
always the fatal stop."""
import os

from faults import DIR, Fixture, check_clean_end, check_fatal

CONSOLE = b"TAVEX checking for imported msg files!\r\n\r\n"
HEADER = b"@ECHO OFF\r\n"
TRAILER = b"NORPAX SEND MAIL -tSYSOP -sNorpax Import -xTAVEX.RPT\r\nDEL TAVEX.RPT\r\n"
MSG = b"message\r\n"
# An earlier batch, longer than the new one, so that a batch not emptied shows its tail.
OLD_BATCH = b"".join(b"REM old batch line %04d\r\n" % i for i in range(200))
OWN_FILES = ("TAVEX.NX2", "nximport.bat")


def fixtures():
    blocks = Fixture("blocks", "tavex", ["SYSOP"], {
        "TAVEX.NX2": b"MAIL\\SALES\\;IMPORT SALESDEPT\r\n"     # 2.msg found by its name
                     b"MAIL\\ADMIN;IMPORT ADMIN\r\n"           # other messages only: a listing
                     b"MAIL\\UPPER;IMPORT UPPER\r\n"           # 2.MSG: found in the listing
                     b"MISSING\\DIR;IMPORT GONE\r\n"           # no such directory
                     b"MAIL\\SALES;IMPORT " + b"L" * 150 + b"\r\n",
        "MAIL/SALES/2.msg": MSG, "MAIL/ADMIN/1.msg": MSG, "MAIL/UPPER/2.MSG": MSG,
        "nximport.bat": OLD_BATCH})
    # Nothing to import: the batch is written whole, closed, and removed.
    empty = Fixture("no messages", "tavex", ["SYSOP"], {
        "TAVEX.NX2": b"MAIL\\ADMIN;IMPORT ADMIN\r\nMISSING;IMPORT GONE\r\n",
        "MAIL/ADMIN/1.msg": MSG, "nximport.bat": OLD_BATCH})
    return [blocks, empty]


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
    return problems


def probe_call(call):
    """A call of the presence probe: on a listed directory or its 2.msg."""
    return any(s.startswith(("MAIL", "MISSING")) for s in call.subjects())


def own_call(call):
    return any(os.path.basename(s) in OWN_FILES for s in call.subjects())


def check(fixture, fault, clean, outcome, clean_followup, followup):
    problems = []
    before = fixture.files["TAVEX.NX2"]
    nx2 = outcome.files.get("TAVEX.NX2")
    original = clean.files["TAVEX.NX2"]
    if nx2 is None or nx2.data != before or nx2.mode != original.mode or nx2.mtime_ns != original.mtime_ns:
        problems.append("TAVEX.NX2 was changed")
    extra = set(outcome.files) - set(clean.files) - {"nximport.bat"}
    if extra:
        problems.append("unexpected entries %s" % sorted(extra))
    if fault.kind in ("kill", "timed-kill") and outcome.status == -9:
        return problems  # the one end after which no program tidies

    batch = outcome.files.get("nximport.bat")
    batch = batch.data if batch else None
    clean_entry = clean.files.get("nximport.bat")
    clean_batch = clean_entry.data if clean_entry else None
    complete = complete_batch(clean)
    blocks = split_blocks(complete)
    console_prefix = CONSOLE.startswith(outcome.console)
    call = fault.call
    status = outcome.status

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
        if batch not in (None, OLD_BATCH, complete):
            problems.append("Ctrl-C left part of a batch: %s" % show(batch))
    else:
        if fault.kind in ("kill", "int") or fault.unseen():
            problems.append("status %s after %s" % (status, fault.label()))
        problems += check_fatal(outcome, fault)
        if not console_prefix:
            problems.append("console %r" % outcome.console)
        if batch not in (None, OLD_BATCH, complete):
            problems.append("the failure left part of a batch: %s" % show(batch))
    return problems


def show(data):
    if data is None:
        return "none"
    return "%d bytes, ending %r" % (len(data), data[-60:])
