# SPDX-License-Identifier: MIT
"""TAVEX end to end: the import batch, its console lines, exit statuses, failures, stops by
the system, runs that overlap and the flush order of the batch."""
import os
import re
import signal

from e2e import (ABSENT, ANY, DEEP, DIR, TRACE, Case, about_cases, chmod, crlf, fatal, fatal_at, file_size_limited,
                 list_replaced_under_run, lock_retried, mkfifo, second_run_refused, stopped_by, symlink,
                 trace_is)

CONSOLE = b"TAVEX checking for imported msg files!\r\n\r\n"
DATE = "1997-03-05 12:00:00"  # stamp 531997
DATE_STAMP = "531997"


def block(run_args, stem, target, message_dir, stamp="531997"):
    return crlf(
        "NORPAX " + run_args,
        "IF ERRORLEVEL 3 GOTO %sA" % stem,
        "IF ERRORLEVEL 2 GOTO %sA" % stem,
        "IF ERRORLEVEL 1 GOTO %sB" % stem,
        "IF ERRORLEVEL 0 GOTO %sC" % stem,
        "GOTO %sD" % stem,
        ":%sA" % stem,
        "Echo An error occured when importing to %s >> TAVEX.RPT" % target,
        "Echo All *.msg files have been zipped into >> TAVEX.RPT",
        "Echo %s.ZIP to avoid deletion. >> TAVEX.RPT" % stamp,
        "pkzip %s\\%s %s\\*.msg" % (message_dir, stamp, message_dir),
        "GOTO %sC" % stem,
        ":%sB" % stem,
        "Echo TAVEX detected *.msg files in %s but NORPAX imported 0 >> TAVEX.RPT" % target,
        ":%sC" % stem,
        "",
    )


def batch(*blocks, recipient="SYSOP"):
    mail = crlf("NORPAX SEND MAIL -t%s -sNorpax Import -xTAVEX.RPT" % recipient) if recipient is not None else b""
    return crlf("@ECHO OFF") + b"".join(blocks) + mail + crlf("DEL TAVEX.RPT")


MSG = b"message\r\n"


# A fatal stop names the check written at the operation that failed, by its text in the run.
def stop_at(code, operation):
    return fatal_at(code, "tavex/main.cpp", operation)


OPEN_LIST = 'open_read(list, "TAVEX.NX2")'
ERASE_OLD = 'erase_if_present("nximport.bat")'
CREATE = 'open_create(batch, "nximport.tmp")'
CLOSE = "close_file(batch);"

EXAMPLE_LIST = b"MAIL\\SALES\\;IMPORT SALESDEPT\r\nMAIL\\ADMIN;IMPORT ADMIN\r\n"
EXAMPLE_FILES = {"TAVEX.NX2": EXAMPLE_LIST, "MAIL/SALES/2.msg": MSG, "MAIL/ADMIN": DIR}
SALES = block("IMPORT SALESDEPT", "SALESDE", "SALESDEPT", "MAIL\\SALES")
NO_BATCH = {"nximport.bat": ABSENT, "nximport.tmp": ABSENT}

# A list long enough that the run is still probing when a hook acts: many missing
# directories, then one with messages.
LONG_LIST = b"NOPE;IMPORT NONE\r\n" * 300000 + b"MAIL\\SALES\\;IMPORT SALESDEPT\r\n"
LONG_FILES = {"TAVEX.NX2": LONG_LIST, "MAIL/SALES/2.msg": MSG, "nximport.bat": b"old batch\r\n"}
# The same with 400 import blocks first: the batch's first 64 KiB reach nximport.tmp early,
# while the long probing after them is still to come.
EARLY_BLOCKS_FILES = {**LONG_FILES, "TAVEX.NX2": b"MAIL\\SALES\\;IMPORT SALESDEPT\r\n" * 400 + LONG_LIST}


# A list whose line to SALES crosses the edge of the first 64 KiB read block.
CROSSING_FILES = {"TAVEX.NX2": b"NOPE;IMPORT NONE\r\n" * 3640 + EXAMPLE_LIST, "MAIL/SALES/2.msg": MSG}
# A list without messages: the batch is written, then removed.
NOTHING_FILES = {"TAVEX.NX2": b"A;IMPORT A\r\n"}


def directories_closed(work):
    """A check: every directory that the traced run opened (O_DIRECTORY) was closed again, and
    one was opened at all."""
    opened, closed = [], set()
    with open(os.path.join(work, "dirs.log")) as f:
        for row in f:
            m = re.match(r"^(?:\d+\s+)?(openat|open|close)\((.*)\)\s+=\s+(-?\d+)", row)
            if not m:
                continue
            call, args, result = m.groups()
            if call != "close" and "O_DIRECTORY" in args and int(result) >= 0:
                opened.append(int(result))
                closed.discard(int(result))
            elif call == "close" and result == "0":
                closed.add(int(args))
    left = [fd for fd in set(opened) if fd not in closed]
    return None if opened and not left else "directories opened %s, left open %s" % (opened, left)


def first_flush_list(blocks, pad):
    """The (NORPAX words, target) of `blocks` import lines; the first two lines' words are `pad`
    characters longer between them."""
    return [("IMPORT T" + (" " + "p" * (part - 1) if part else ""), "T")
            for part in (min(pad, 200), pad - min(pad, 200))] + [("IMPORT T", "T")] * (blocks - 2)


def first_flush_files(blocks, pad):
    return {"TAVEX.NX2": b"".join(b"A;" + args.encode() + b"\r\n" for args, _ in first_flush_list(blocks, pad)),
            "A/2.msg": MSG}


def first_flush_line(blocks, pad):
    """Where the batch of first_flush_files holds its 65,536th character: the source, the text
    of the write that ends that line and which of its places."""
    lines = [(len(b"@ECHO OFF"), None)]
    stems = ["T"] + ["T%d" % n for n in range(2, blocks + 1)]
    for (args, target), stem in zip(first_flush_list(blocks, pad), stems):
        parts = block(args, stem, target, "A", stamp=DATE_STAMP).split(b"\r\n")[:-1]
        lines += [(len(part), ("tavex/import_block.cpp", "write_line(batch, ", n)) for n, part in enumerate(parts, 1)]
    lines += [(len(b"NORPAX SEND MAIL -tSYSOP -sNorpax Import -xTAVEX.RPT"),
               ("tavex/main.cpp", 'write_line(batch, " -sNorpax Import -xTAVEX.RPT")', None)),
              (len(b"DEL TAVEX.RPT"), ("tavex/main.cpp", 'write_line(batch, "DEL TAVEX.RPT")', None))]
    start = 0
    for size, where in lines:
        if start <= 65535 < start + size + 2:
            return where
        start += size + 2
    return None


# (blocks, pad) that put the batch's 65,536th character in each line of a block, then in the
# DEL line and in the mail line.
FIRST_FLUSH_SHAPES = [(200, pad) for pad in (351, 323, 295, 267, 239, 227, 219, 163, 106, 57, 33, 21, 13, 0, 370,
                                              368)] + [(151, 299), (151, 314)]


def first_flush_rows():
    """(blocks, pad, where) for each of FIRST_FLUSH_SHAPES; each line is met once."""
    rows = [(blocks, pad, first_flush_line(blocks, pad)) for blocks, pad in FIRST_FLUSH_SHAPES]
    assert len({where for _, _, where in rows} - {None}) == 18, rows
    return rows


def batch_ends_whole(work):
    try:
        with open(os.path.join(work, "nximport.tmp"), "rb") as f:
            data = f.read()
    except OSError:
        data = b""
    return None if data.endswith(b"\r\nDEL TAVEX.RPT\r\n") else "nximport.tmp is not a whole batch"


# ---- Line ends of the list: every form gives the batch of its CR LF twin --------------------
# C holds no 2.msg; D's line is cut to 255 characters and the rest passed over up to its line end.
LONG = "D;IMPORT " + "L" * 300
LINE_END_LISTS = [
    ("CR LF", crlf("A;IMPORT ONE", "C;IMPORT NONE", LONG, "B;IMPORT TWO")),
    ("LF", b"A;IMPORT ONE\nC;IMPORT NONE\n" + LONG.encode() + b"\nB;IMPORT TWO\n"),
    ("LF, no final line end", b"A;IMPORT ONE\nC;IMPORT NONE\n" + LONG.encode() + b"\nB;IMPORT TWO"),
    ("mixed CR LF, LF and lone CR", b"A;IMPORT ONE\r\nC;IMPORT NONE\n" + LONG.encode() + b"\rB;IMPORT TWO\n"),
    # LF CR ends two lines; the empty one between probes the root directory and adds nothing.
    ("LF CR", b"A;IMPORT ONE\n\rC;IMPORT NONE\n" + LONG.encode() + b"\n\rB;IMPORT TWO\n"),
]
LINE_END_BATCH = batch(block("IMPORT ONE", "ONE", "ONE", "A"),
                       block("IMPORT " + "L" * 246, "LLLLLLL", "L" * 246, "D"),
                       block("IMPORT TWO", "TWO", "TWO", "B"))


def line_ends_case(name, content):
    return Case("list line ends %s: the batch of the CR LF list" % name, "tavex", ["SYSOP"],
                {"TAVEX.NX2": content, "A/2.msg": MSG, "B/2.msg": MSG, "C/1.msg": MSG, "D/2.msg": MSG},
                faketime=DATE, needs=("faketime",), console=CONSOLE,
                after={"nximport.bat": LINE_END_BATCH, "TAVEX.NX2": content})


CASES = [
    # ---- The worked example and the recipient word ------------------------------------------
    Case("worked example", "tavex", ["SYSOP"], EXAMPLE_FILES, faketime=DATE, needs=("faketime",),
         console=CONSOLE, after={"nximport.bat": batch(SALES), "TAVEX.NX2": EXAMPLE_LIST},
         only_after=True),
    Case("recipient NULL leaves the mail line out", "tavex", ["NULL"], EXAMPLE_FILES, faketime=DATE,
         needs=("faketime",), console=CONSOLE, after={"nximport.bat": batch(SALES, recipient=None)}),
    Case("recipient null in small letters is a recipient", "tavex", ["null"], EXAMPLE_FILES,
         faketime=DATE, needs=("faketime",), console=CONSOLE,
         after={"nximport.bat": batch(SALES, recipient="null")}),
    Case("no word writes an empty recipient", "tavex", [], EXAMPLE_FILES, faketime=DATE,
         needs=("faketime",), console=CONSOLE, after={"nximport.bat": batch(SALES, recipient="")}),
    Case("only the first word counts, tabs separate", "tavex", ["OPER\tOTHER", "THIRD"], EXAMPLE_FILES,
         faketime=DATE, needs=("faketime",), console=CONSOLE,
         after={"nximport.bat": batch(SALES, recipient="OPER")}),
    Case("date stamp of a two-digit day and month", "tavex", ["SYSOP"], EXAMPLE_FILES,
         faketime="1997-11-14 08:00:00", needs=("faketime",), console=CONSOLE,
         after={"nximport.bat": batch(block("IMPORT SALESDEPT", "SALESDE", "SALESDEPT", "MAIL\\SALES",
                                            stamp="14111997"))}),

    # ---- Several blocks, splitting and labels -------------------------------------------------
    Case("several blocks in list order, unique stems", "tavex", ["SYSOP"], {
        "TAVEX.NX2": b"A;IMPORT SALESDEPT1\r\nB;IMPORT SALESDEPT2\r\nC;IMPORT BOX\r\nC;IMPORT BOX\r\n"
                     b"D;IMPORT\r\nD;IMPORT\r\nE;IMPORT X:Y\r\nF;IMPORT box\r\nG;IMPORT SALESD2\r\n",
        "A/2.msg": MSG, "B/2.msg": MSG, "C/2.msg": MSG, "D/2.msg": MSG, "E/2.msg": MSG, "F/2.msg": MSG,
        "G/2.msg": MSG},
        faketime=DATE, needs=("faketime",), console=CONSOLE,
        after={"nximport.bat": batch(
            block("IMPORT SALESDEPT1", "SALESDE", "SALESDEPT1", "A"),
            block("IMPORT SALESDEPT2", "SALESD2", "SALESDEPT2", "B"),
            block("IMPORT BOX", "BOX", "BOX", "C"),
            block("IMPORT BOX", "BOX2", "BOX", "C"),
            block("IMPORT", "", "", "D"),
            block("IMPORT", "2", "", "D"),
            block("IMPORT X:Y", "X_Y", "X:Y", "E"),
            block("IMPORT box", "box3", "box", "F"),
            block("IMPORT SALESD2", "SALESD3", "SALESD2", "G"))}),
    Case("targets apart only in '-' and '_' keep plain labels; letter case alone does not", "tavex",
         ["SYSOP"], {"TAVEX.NX2": b"A;IMPORT A-B\r\nB;IMPORT A_B\r\nC;IMPORT a-b\r\n",
                     "A/2.msg": MSG, "B/2.msg": MSG, "C/2.msg": MSG},
         faketime=DATE, needs=("faketime",), console=CONSOLE,
         after={"nximport.bat": batch(block("IMPORT A-B", "A-B", "A-B", "A"),
                                      block("IMPORT A_B", "A_B", "A_B", "B"),
                                      block("IMPORT a-b", "a-b2", "a-b", "C"))}),
    Case("unsafe label characters become underscores", "tavex", ["SYSOP"], {
        "TAVEX.NX2": b"A;IMPORT a=b%c&d^\te\r\n", "A/2.msg": MSG},
        faketime=DATE, needs=("faketime",), console=CONSOLE,
        after={"nximport.bat": batch(block("IMPORT a=b%c&d^\te", "a_b_c_d", "a=b%c&d^\te", "A"))}),
    Case("splitting: no ';', trailing ';', three fields, spaces", "tavex", ["SYSOP"], {
        "TAVEX.NX2": b"A\r\nB;\r\nC\\\\;RUN ONE TWO;IGNORED\r\nD ; IMPORT X\r\nE;IMPORT  Y\r\nF;ARGS\r\n",
        "A/2.msg": MSG, "B/2.msg": MSG, "C/2.msg": MSG, "D /2.msg": MSG, "E/2.msg": MSG, "F/2.msg": MSG},
        faketime=DATE, needs=("faketime",), console=CONSOLE, hosts=("posix",),
        after={"nximport.bat": batch(
            block("", "", "", "A"),
            block("", "2", "", "B"),
            block("RUN ONE TWO", "ONE", "ONE", "C\\"),
            block(" IMPORT X", "IMPORT", "IMPORT", "D "),
            block("IMPORT  Y", "3", "", "E"),
            block("ARGS", "4", "", "F"))}),
    Case("a line over 255 characters is split on its first 255", "tavex", ["SYSOP"], {
        "TAVEX.NX2": b"A;IMPORT " + b"L" * 300 + b"\r\nB;IMPORT NEXT\r\n", "A/2.msg": MSG, "B/2.msg": MSG},
        faketime=DATE, needs=("faketime",), console=CONSOLE,
        after={"nximport.bat": batch(block("IMPORT " + "L" * 246, "LLLLLLL", "L" * 246, "A"),
                                     block("IMPORT NEXT", "NEXT", "NEXT", "B"))}),
    *[line_ends_case(*row) for row in LINE_END_LISTS],
    Case("a Ctrl-Z ends the list", "tavex", ["SYSOP"], {
        "TAVEX.NX2": b"A;IMPORT ONE\r\n\x1aB;IMPORT TWO\r\n", "A/2.msg": MSG, "B/2.msg": MSG},
        faketime=DATE, needs=("faketime",), console=CONSOLE,
        after={"nximport.bat": batch(block("IMPORT ONE", "ONE", "ONE", "A"))}),

    # ---- The probe ------------------------------------------------------------------------------
    Case("probe: letter case, backslashes, directories, hidden", "tavex", ["SYSOP"], {
        "TAVEX.NX2": b"UPPER;I U\r\nNONE;I N\r\nODD;I O\r\nISDIR;I D\r\nTWO\\\\;I T\r\nGONE;I G\r\n"
                     b"LINK;I L\r\nFIFO;I F\r\n",
        "UPPER/2.MSG": MSG, "NONE": DIR, "ODD/1.msg": MSG, "ODD/3.msg": MSG, "ISDIR/2.msg": DIR,
        "TWO/2.msg": MSG, "LINK/real": MSG, "FIFO": DIR},
        setup=lambda w: (symlink("real", "LINK/2.msg")(w), mkfifo("FIFO/2.msg")(w)),
        faketime=DATE, needs=("faketime",), console=CONSOLE, hosts=("posix",),
        after={"nximport.bat": batch(block("I U", "U", "U", "UPPER"),
                                     block("I T", "T", "T", "TWO\\"),
                                     block("I L", "L", "L", "LINK"))}),
    Case("a dangling link named 2.msg is no message", "tavex", ["SYSOP"], {
        "TAVEX.NX2": b"A;I A\r\n", "A": DIR}, setup=symlink("nowhere", "A/2.msg"),
        console=CONSOLE, after=NO_BATCH, hosts=("posix",)),
    Case("a drive letter before a relative path", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b"X:MAIL\\SALES\\;IMPORT SALESDEPT\r\n", "MAIL/SALES/2.msg": MSG},
         faketime=DATE, needs=("faketime",), console=CONSOLE, hosts=("posix",),
         after={"nximport.bat": batch(block("IMPORT SALESDEPT", "SALESDE", "SALESDEPT", "X:MAIL\\SALES"))}),
    Case("a probe name over 79 characters is searched as its first 79", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b"D" * 75 + b";I LONG\r\n" + b"E" * 75 + b";I LONGER\r\n",
          "D" * 75 + "/2.m": MSG, "E" * 75 + "/2.msg": MSG},
         faketime=DATE, needs=("faketime",), console=CONSOLE,
         after={"nximport.bat": batch(block("I LONG", "LONG", "LONG", "D" * 75))}),
    Case("an empty line probes the root directory", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b"\r\n"}, console=CONSOLE, after=NO_BATCH),

    # ---- No messages: no batch ----------------------------------------------------------------
    Case("empty list: batch written and removed", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b""}, console=CONSOLE, after={"nximport.bat": ABSENT, "TAVEX.NX2": b""}),
    Case("no directory holds 2.msg: an old batch is removed too", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b"A;IMPORT A\r\nMISSING\\DIR;IMPORT B\r\n", "A/1.msg": MSG,
          "nximport.bat": b"old batch\r\n"},
         console=CONSOLE, after=NO_BATCH),

    # ---- Failures -------------------------------------------------------------------------------
    Case("missing TAVEX.NX2: fatal stop 002, old batch untouched, console silent", "tavex", ["SYSOP"],
         {"nximport.bat": b"old batch\r\n"}, stdout=stop_at(2, OPEN_LIST), status=2, after={"nximport.bat": b"old batch\r\n"}),
    Case("TAVEX.NX2 is a directory: 005", "tavex", ["SYSOP"], {"TAVEX.NX2": DIR},
         stdout=stop_at(5, OPEN_LIST), status=5, after=NO_BATCH),
    Case("read-only nximport.bat: 005, batch untouched", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b"A;I A\r\n", "A/2.msg": MSG, "nximport.bat": b"old\r\n"},
         setup=chmod("nximport.bat", 0o444), stdout=stop_at(5, ERASE_OLD), status=5,
         after={"nximport.bat": b"old\r\n"}),
    Case("full disk while writing: 101, no batch left", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b"A;IMPORT A\r\n" * 3, "A/2.msg": MSG}, fsize_limit=700,
         console=CONSOLE, stdout=stop_at(101, CLOSE), status=101, after=NO_BATCH, hosts=("posix",)),
    Case("full disk at a 128 boundary: 101, no batch left", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b"A;IMPORT A\r\n" * 3, "A/2.msg": MSG}, fsize_limit=256,
         console=CONSOLE, stdout=stop_at(101, CLOSE), status=101, after=NO_BATCH, hosts=("posix",)),
    Case("nximport.bat is a directory: 005 before the console line, it stays", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b"A;I A\r\n", "A/2.msg": MSG, "nximport.bat": DIR}, stdout=stop_at(5, ERASE_OLD), status=5,
         after={"nximport.bat": DIR, "nximport.tmp": ABSENT}),
    Case("read-only nximport.tmp in the way: 005, nothing is left", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b"A;I A\r\n", "A/2.msg": MSG, "nximport.tmp": b"x"},
         setup=chmod("nximport.tmp", 0o444), stdout=stop_at(5, CREATE), status=5,
         after={"nximport.bat": ABSENT, "nximport.tmp": b"x"}),
    Case("full disk on the first write: 101", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b"", "A/2.msg": MSG}, fsize_limit=0,
         console=CONSOLE, stdout=stop_at(101, CLOSE), status=101, after=NO_BATCH, hosts=("posix",)),

    # A failed system call stops the run at the check of the operation it belongs to; strace
    # fails the first call of its kind on the named file (the list's first or second read).
    *[Case("%s: %03d at its check" % (what, code), "tavex", ["SYSOP"], files, console=CONSOLE,
           prefix=("strace", "-f", "--quiet=all", "-o", "/dev/null", "-P", name, "-e", "trace=" + call, "-e",
                   "inject=%s:error=%s:when=%d" % (call, error, when)),
           needs=("strace",), stdout=stop_at(code, operation), status=code,
           after={"nximport.bat": ABSENT, **({"nximport.tmp": ABSENT} if code != 5 else {})}, hosts=("posix",))
      for what, files, name, call, error, when, code, operation in [
          ("a read error at the list's start", EXAMPLE_FILES, "TAVEX.NX2", "read", "EIO", 1, 161,
           "bool end = at_end(list)"),
          ("a read error inside a line across the list's read blocks", CROSSING_FILES, "TAVEX.NX2", "read", "EIO", 2,
           161, "ShortText line = read_line(list)"),
          # A file that is not there yet is known to strace by its full name only.
          ("the batch's flush to the disk fails", EXAMPLE_FILES, "{dir}/nximport.tmp", "fsync", "EIO", 1, 160, CLOSE),
          ("the list's close fails", EXAMPLE_FILES, "TAVEX.NX2", "close", "EIO", 1, 160, "close_file(list);"),
          ("the batch cannot take its name", EXAMPLE_FILES, "nximport.tmp", "renameat", "EROFS", 1, 150,
           'replace_file(batch, "nximport.bat")'),
          ("an unused batch cannot be removed", NOTHING_FILES, "nximport.tmp", "unlink", "EACCES", 1, 5,
           "erase_file(batch)"),
          ("the folder's flush after an unused batch goes fails", NOTHING_FILES, ".", "fsync", "EIO", 1, 160,
           'sync_directory_of("nximport.tmp")'),
      ]],
    # Each host error as the code the run reports: the list's open failed with every errno
    # that has a code of its own, EIO (an open is neither a read nor a write) and one without.
    *[Case("the list's open fails with %s: %03d" % (error, code), "tavex", ["SYSOP"], EXAMPLE_FILES,
           prefix=("strace", "-f", "--quiet=all", "-o", "/dev/null", "-P", "TAVEX.NX2", "-e", "trace=openat", "-e",
                   "inject=openat:error=%s:when=1" % error),
           needs=("strace",), stdout=stop_at(code, OPEN_LIST), status=code, after=NO_BATCH, hosts=("posix",))
      for error, code in [("ENOTDIR", 3), ("ENAMETOOLONG", 3), ("ELOOP", 3), ("EMFILE", 4), ("ENFILE", 4),
                          ("EACCES", 5), ("EPERM", 5), ("EISDIR", 5), ("ETXTBSY", 5), ("EEXIST", 5), ("EBUSY", 5),
                          ("EBADF", 6), ("EXDEV", 17), ("ENOSPC", 101), ("EDQUOT", 101), ("EFBIG", 101),
                          ("EROFS", 150), ("ENODEV", 152), ("ENXIO", 152), ("EIO", 162), ("EHOSTDOWN", 162),
                          ("ECONNRESET", 162)]],
    # The folder opened for its flush is closed again: every descriptor of a directory that
    # the run opens is closed before it ends.
    Case("the folder flushed after the batch's rename is closed again", "tavex", ["SYSOP"], EXAMPLE_FILES,
         prefix=("strace", "-f", "-qq", "-o", "dirs.log", "-e", "trace=openat,open,close"), needs=("strace",),
         console=CONSOLE, after={"nximport.bat": ANY, "nximport.tmp": ABSENT}, check=directories_closed,
         hosts=("posix",)),
    # The batch's first 64 KiB leave in the line that holds its 65,536th character: a full disk
    # stops the run at the check after the write that ends that line, in each line of an
    # import block and in the mail and DEL lines. Each row moves that character by the number
    # of blocks and the length of the first two blocks' NORPAX lines.
    *[Case("a full disk at the batch's first 64 KiB, in %s" % (
               "line %d of a block" % nth if nth else "the line of %s" % operation.split('"')[1].strip()),
           "tavex", ["SYSOP"], first_flush_files(blocks, pad), prefix=file_size_limited(0), faketime=DATE,
           needs=("faketime",), console=CONSOLE, stdout=fatal_at(101, source, operation, nth), status=101,
           after=NO_BATCH, hosts=("posix",))
      for blocks, pad, (source, operation, nth) in first_flush_rows()],

    Case("a probed directory and the batch in a folder whose full paths pass 260 characters", "tavex",
         ["SYSOP"], {DEEP + "/TAVEX.NX2": crlf("MAIL\\" + "M" * 68 + ";IMPORT DEEP"),
                     DEEP + "/MAIL/" + "M" * 68 + "/2.msg": MSG},
         cwd=DEEP, faketime=DATE, needs=("faketime",), console=CONSOLE,
         after={DEEP + "/nximport.bat": batch(block("IMPORT DEEP", "DEEP", "DEEP", "MAIL\\" + "M" * 68)),
                DEEP + "/nximport.tmp": ABSENT}),

    # ---- Stops by the system, runs that overlap, a crashed run's leftovers -----------------------
    # A stop by the system ends the run at once: it is sent once the batch's first block is out,
    # which follows the console's two lines, and long before the run would end by itself.
    *[Case("%s while the batch is written: none left, the old one gone, no ^C" % stop.name, "tavex",
           ["SYSOP"], EARLY_BLOCKS_FILES, during=stopped_by(stop, "nximport.tmp"), console=CONSOLE,
           status=-stop, after=NO_BATCH, hosts=("posix",)) for stop in (signal.SIGTERM, signal.SIGHUP)],
    # Sent once the batch's first block is out, which follows the console's two lines: a
    # Ctrl-C seen before them (nximport.tmp is opened first) would show "^C" alone.
    Case("Ctrl-C while the batch is written: the unfinished one removed, none left", "tavex", ["SYSOP"],
         EARLY_BLOCKS_FILES, during=stopped_by(signal.SIGINT, "nximport.tmp"), console=CONSOLE + b"^C\r\n",
         status=255, after=NO_BATCH, only_after=True),
    # nximport.tmp is there: the run holds its lock, and the long probing is still to come.
    Case("a second run while the batch is written stops with 005; the first ends as alone", "tavex",
         ["SYSOP"], LONG_FILES, during=second_run_refused(["OTHER"], "nximport.tmp", size=-1,
                                                               stdout=stop_at(5, OPEN_LIST)), faketime=DATE,
         needs=("faketime",), console=CONSOLE, only_after=True, after={"nximport.bat": batch(SALES), "nximport.tmp": ABSENT}),
    # A list that another run replaces while this one locks it is opened and locked again, up to
    # 16 times; one replaced again and again is taken as held by another run: 005, no file changed.
    Case("a list replaced under the run 16 times is locked at last; the run goes on", "tavex", ["SYSOP"],
         EXAMPLE_FILES, prefix=list_replaced_under_run("TAVEX.NX2", 16), check=lock_retried("TAVEX.NX2", 16, 17),
         needs=("strace",), console=CONSOLE, after={"nximport.bat": ANY, "nximport.tmp": ABSENT},
         hosts=("posix",)),
    Case("a list replaced under the run 17 times: 005, nothing changed", "tavex", ["SYSOP"],
         dict(EXAMPLE_FILES, **{"nximport.bat": b"old batch\r\n"}), prefix=list_replaced_under_run("TAVEX.NX2", 17),
         check=lock_retried("TAVEX.NX2", 17, 17), needs=("strace",), stdout=stop_at(5, OPEN_LIST), status=5, only_after=True,
         after={**EXAMPLE_FILES, "nximport.bat": b"old batch\r\n", "lock.log": ANY}, hosts=("posix",)),
    Case("a stale nximport.tmp of a crashed run is written anew", "tavex", ["SYSOP"],
         dict(EXAMPLE_FILES, **{"nximport.tmp": b"@ECHO OFF\r\nNORPAX IMP"}), faketime=DATE,
         needs=("faketime",), console=CONSOLE, after={"nximport.bat": batch(SALES), "nximport.tmp": ABSENT}),

    # ---- The batch reaches the disk before it takes its name ----------------------------------
    Case("flush order: the old batch goes, the new one is flushed, renamed, the directory flushed",
         "tavex", ["SYSOP"], dict(EXAMPLE_FILES, **{"nximport.bat": b"old\r\n"}), prefix=TRACE,
         needs=("strace",), console=CONSOLE, after={"nximport.bat": ANY, "nximport.tmp": ABSENT},
         check=trace_is("unlink nximport.bat", "fsync nximport.tmp", "renameat nximport.tmp nximport.bat",
                        "fsync ."), hosts=("posix",)),
    Case("flush order without messages: the batch goes and the directory is flushed", "tavex",
         ["SYSOP"], {"TAVEX.NX2": b"A;IMPORT A\r\n", "nximport.bat": b"old\r\n"}, prefix=TRACE,
         needs=("strace",), console=CONSOLE, after=NO_BATCH,
         check=trace_is("unlink nximport.bat", "fsync nximport.tmp", "unlink nximport.tmp", "fsync ."),
         hosts=("posix",)),
    Case("killed at the rename: no nximport.bat, the whole batch in nximport.tmp", "tavex", ["SYSOP"],
         EXAMPLE_FILES, prefix=("strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat", "-e",
                                "inject=renameat:signal=KILL:when=1"),
         needs=("strace",), console=CONSOLE, status=-9, after={"nximport.bat": ABSENT, "nximport.tmp": ANY},
         check=batch_ends_whole, hosts=("posix",)),
]

# ---- Usage and version: only the whole tail "--help" (Windows also "/?") or "--version" ---------
# A batch from an earlier night and a list that would remove it: an answer touches neither.
ABOUT_FILES = {"TAVEX.NX2": b"", "nximport.bat": crlf("@ECHO OFF")}
CASES += about_cases("tavex", crlf(
    "Usage: tavex [RECIPIENT]",
    "       tavex --help | --version",
    "Writes the import batch nximport.bat for the mail directories of TAVEX.NX2 that hold 2.msg.",
    "  RECIPIENT  who gets the import report by mail; NULL leaves the mail line out"), ABOUT_FILES)
# Any other tail is a recipient as before: the run goes ahead and, with nothing to import,
# removes the batch.
CASES += [
    Case("tail %r is a recipient" % " ".join(args), "tavex", args, ABOUT_FILES, console=CONSOLE,
         after={"nximport.bat": ABSENT}, hosts=hosts)
    for args, hosts in [(["--HELP"], ("posix", "windows")), (["-h"], ("posix", "windows")),
                        (["--help", "SYSOP"], ("posix", "windows")), (["--version", "--help"], ("posix", "windows")),
                        (["/?"], ("posix",))]
]
