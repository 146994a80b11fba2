"""vemtrax end to end: both passes, the watch list and export file, console bytes, exit
statuses, absent files, failures, the flush order of the list replacement and Ctrl-C."""
import calendar
import os
import re

from e2e import ABSENT, DIR, Case, chmod, crlf, fatal, mkfifo, steps, symlink

BANNER = b"\r\nvemtrax 1.1\r\n"


def missing(name):
    """What an absent file adds to the console: the end of the progress line, the message."""
    return b"\r\nThe file " + name.encode("latin-1") + b" does not exist or the path is incorrect.\r\n"


def utc(*fields):
    return calendar.timegm(fields + (0,) * (6 - len(fields)))


def written(**times):
    """Sets last-write times; keys are paths with "__" for "/" and "_" for "."."""
    def apply(work):
        for key, when in times.items():
            path = os.path.join(work, key.replace("__", "/").replace("_", "."))
            os.utime(path, (when, when))
    return apply


T1996 = utc(1996, 3, 14, 9, 26, 52)  # stamp 544099162
T1996B = utc(1996, 3, 15, 8, 41, 36)  # stamp 544163122
A_AT_T1996 = written(A=T1996)

# ---- The worked example, with relative paths ------------------------------------------------
EXAMPLE_LIST = crlf("DATA\\PRICES.DAT;544099162;PRICES", "DATA\\ORDERS.DAT;544114853;ORDERS",
                    "DATA\\GONE.DAT;543014781;GONE")
EXAMPLE_FILES = {"vemtrax.nx2": EXAMPLE_LIST, "DATA/PRICES.DAT": b"prices\r\n", "DATA/ORDERS.DAT": b"orders\r\n"}
EXAMPLE_TIMES = written(DATA__PRICES_DAT=T1996, DATA__ORDERS_DAT=T1996B)
EXAMPLE_AFTER = crlf("DATA\\PRICES.DAT;544099162;PRICES", "DATA\\ORDERS.DAT;544163122;ORDERS",
                     "DATA\\GONE.DAT;0;GONE")
EXAMPLE_CONSOLE = BANNER + b"Working ..." + missing("DATA\\GONE.DAT") + b"\r\n"
EXAMPLE_EXPORT = crlf("ORDERS", "GONE")


def example(**change):
    files = dict(EXAMPLE_FILES, **change.pop("files", {}))
    return dict(dict(files=files, setup=EXAMPLE_TIMES, console=EXAMPLE_CONSOLE), **change)


# ---- Mode letters: one list that the two passes leave differently -------------------------
MODE_LIST = crlf("A;1;EXP")
MODE_FILES = {"vemtrax.nx2": MODE_LIST, "A": b"a"}
MODE_CONSOLE = BANNER + b"Working .\r\n"
UPDATED = {"vemtrax.nx2": crlf("A;544099162;EXP"), "export.nx2": ABSENT, "vemtrax.tmp": ABSENT}
EXPORTED = {"vemtrax.nx2": crlf("A;544099162;EXP"), "export.nx2": crlf("EXP"), "vemtrax.tmp": ABSENT}


def mode_case(word, after):
    args = [word] if word is not None else []
    return Case("mode word %r" % word, "vemtrax", args, MODE_FILES, setup=A_AT_T1996,
                console=MODE_CONSOLE, after=after, only_after=True)


def refused(args):
    """A word that selects no pass: the banner, status 1, nothing touched."""
    files = {"vemtrax.nx2": MODE_LIST, "A": b"a", "export.nx2": b"OLD\x1a"}
    return Case("no pass for %r" % (args,), "vemtrax", args, files, console=BANNER, status=1,
                after=files, only_after=True)


# ---- Failures --------------------------------------------------------------------------------
SAME_LINES = crlf(*["A;1;X"] * 30)  # each written back as 15 characters


def whole_lines(path, line, most):
    """The file holds only complete copies of `line`, fewer than `most`."""
    def check(work):
        with open(os.path.join(work, path), "rb") as f:
            data = f.read()
        count = len(data) // len(line)
        if data != line * count or count >= most:
            return "%s holds %d bytes, not whole lines %r fewer than %d" % (path, len(data), line, most)
        return None
    return check


OLD_EXPORT = b"OLD-LINE\r\n" * 50  # 500 characters
LONG_EXPORT = "E" * 60


def export_disk_full(lines):
    return {"vemtrax.nx2": crlf(*["A;x;" + LONG_EXPORT] * lines), "A": b"a", "export.nx2": OLD_EXPORT}


# ---- The flush order of the list replacement, seen by strace ------------------------------
TRACE = ("strace", "-f", "-qq", "-y", "-o", "trace.log", "-e",
         "trace=fsync,unlinkat,unlink,renameat2,rename")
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
                flags = ["RENAME_NOREPLACE"] if "RENAME_NOREPLACE" in args else []
                words = [call.replace("unlinkat", "unlink")] + names + flags
            if result != "0":
                words.append("failed")
            events.append(" ".join(words))
    return events


def trace_is(*expected):
    def check(work):
        got = traced(work)
        return None if got == list(expected) else "traced %s, expected %s" % (got, list(expected))
    return check


REPLACE = ("fsync .", "unlink vemtrax.nx2", "renameat2 vemtrax.tmp vemtrax.nx2 RENAME_NOREPLACE", "fsync .")


CASES = [
    # ---- The worked examples -----------------------------------------------------------------
    Case("update pass of the example", "vemtrax", ["u"], **example(
        after={"vemtrax.nx2": EXAMPLE_AFTER, "vemtrax.tmp": ABSENT, "export.nx2": ABSENT},
        only_after=True)),
    Case("export pass of the example", "vemtrax", ["e"], **example(
        after={"vemtrax.nx2": EXAMPLE_AFTER, "export.nx2": EXAMPLE_EXPORT, "vemtrax.tmp": ABSENT},
        only_after=True)),
    Case("second export run: nothing added, export file kept, list as it was", "vemtrax", ["e"], **example(
        files={"vemtrax.nx2": EXAMPLE_AFTER, "export.nx2": EXAMPLE_EXPORT},
        after={"vemtrax.nx2": EXAMPLE_AFTER, "export.nx2": EXAMPLE_EXPORT, "vemtrax.tmp": ABSENT},
        only_after=True)),
    Case("second export run without the export file: created and removed", "vemtrax", ["e"], **example(
        files={"vemtrax.nx2": EXAMPLE_AFTER},
        after={"vemtrax.nx2": EXAMPLE_AFTER, "export.nx2": ABSENT, "vemtrax.tmp": ABSENT},
        only_after=True)),
    Case("a drive letter before a relative path", "vemtrax", ["u"],
         {"vemtrax.nx2": crlf("X:DATA\\PRICES.DAT;1;P"), "DATA/PRICES.DAT": b"p"},
         setup=written(DATA__PRICES_DAT=T1996), console=BANNER + b"Working .\r\n",
         after={"vemtrax.nx2": crlf("X:DATA\\PRICES.DAT;544099162;P")}, hosts=("posix",)),

    # ---- Mode letters ------------------------------------------------------------------------
    mode_case("U", UPDATED),
    mode_case("u", UPDATED),
    mode_case("Update", UPDATED),
    mode_case("E", EXPORTED),
    mode_case("e", EXPORTED),
    mode_case("exit", EXPORTED),
    refused([]),
    refused(["x"]),
    refused(["help"]),
    refused(["/u"]),
    refused(["x", "u"]),

    # ---- Absent files --------------------------------------------------------------------------
    Case("absent: missing, read-only, directory, empty name, fifo, device, missing path", "vemtrax", ["u"], {
        "vemtrax.nx2": crlf("MISSING.DAT;1;M", "RO.DAT;1;R", "FOLDER;1;F", ";1;E", "FIFO;1;P",
                            "\\dev\\null;1;D", "NOPATH\\X.DAT;1;N", "LINK;1;L", "A;1;A"),
        "RO.DAT": b"read only", "FOLDER": DIR, "A": b"a"},
        setup=steps(chmod("RO.DAT", 0o444), mkfifo("FIFO"), symlink("A", "LINK"), A_AT_T1996),
        console=BANNER + b"Working ." + missing("MISSING.DAT") + b"." + missing("RO.DAT") + b"." +
        missing("FOLDER") + b"." + missing("") + b"." + missing("FIFO") + b"." + missing("\\dev\\null") +
        b"." + missing("NOPATH\\X.DAT") + b"..\r\n",
        after={"vemtrax.nx2": crlf("MISSING.DAT;0;M", "RO.DAT;0;R", "FOLDER;0;F", ";0;E", "FIFO;0;P",
                                   "\\dev\\null;0;D", "NOPATH\\X.DAT;0;N", "LINK;544099162;L",
                                   "A;544099162;A"),
               "RO.DAT": b"read only", "vemtrax.tmp": ABSENT},
        hosts=("posix",)),
    Case("a name over 79 characters: 79 opened, the message shows all", "vemtrax", ["u"], {
        "vemtrax.nx2": crlf("L" * 79 + "EXTRA67890;1;LONG", "M" * 200 + ";1;X"), "L" * 79: b"l"},
        setup=written(**{"L" * 79: T1996}),
        console=BANNER + b"Working .." + missing("M" * 200) + b"\r\n",
        after={"vemtrax.nx2": crlf("L" * 79 + "EXTRA67890;544099162;LONG", "M" * 200 + ";0;X")}),
    Case("export pass: a file gone is exported once, one come back again", "vemtrax", ["e"], {
        "vemtrax.nx2": crlf("GONE;0;STILL GONE", "GONE;5;NOW GONE", "A;0;BACK"), "A": b"a"},
        setup=A_AT_T1996,
        console=BANNER + b"Working ." + missing("GONE") + b"." + missing("GONE") + b".\r\n",
        after={"vemtrax.nx2": crlf("GONE;0;STILL GONE", "GONE;0;NOW GONE", "A;544099162;BACK"),
               "export.nx2": crlf("NOW GONE", "BACK")}),

    # ---- Stamps ------------------------------------------------------------------------------------
    Case("stamps from 2044 on are negative; times out of range are 0 without a message", "vemtrax", ["u"], {
        "vemtrax.nx2": crlf("A2044;;", "A2107;;", "A1979;;", "A2108;;"),
        "A2044": b"", "A2107": b"", "A1979": b"", "A2108": b""},
        setup=written(A2044=utc(2044, 1, 1), A2107=utc(2107, 12, 31, 23, 59, 59),
                      A1979=utc(1979, 12, 31, 23, 59, 59), A2108=utc(2108, 1, 1)),
        console=BANNER + b"Working ....\r\n",
        after={"vemtrax.nx2": crlf("A2044;-2145320960;", "A2107;-6307971;", "A1979;0;", "A2108;0;")}),

    # ---- Forms of lines ----------------------------------------------------------------------------
    Case("update: no ';', other stamp forms, a third ';', long lines, a final empty line", "vemtrax", ["u"], {
        "vemtrax.nx2": crlf("A", "A;0544099162;X;MORE", "A;;" + "X" * 252) + b"\r\n",
        "A": b"a", "vemtrax.tmp": b"LEFTOVER"},
        setup=A_AT_T1996, console=BANNER + b"Working ...." + missing("") + b"\r\n",
        after={"vemtrax.nx2": crlf("A;544099162;", "A;544099162;X", "A;544099162;" + "X" * 252, ";0;"),
               "vemtrax.tmp": ABSENT}),
    Case("export: stamps of another form change, unchanged lines are kept as read", "vemtrax", ["e"], {
        "vemtrax.nx2": crlf("A;544099162;SAME;MORE", "A;0544099162;ZERO;MORE", "A; 544099162;LEAD",
                            "A;544099162 ;TRAIL", "A;x;") + b"A;544099162",
        "A": b"a"},
        setup=A_AT_T1996, console=BANNER + b"Working ......\r\n",
        after={"vemtrax.nx2": crlf("A;544099162;SAME;MORE", "A;544099162;ZERO", "A;544099162;LEAD",
                                   "A;544099162;TRAIL", "A;544099162;", "A;544099162"),
               "export.nx2": crlf("ZERO", "LEAD", "TRAIL", "")}),
    Case("update: an empty watch list is one empty line", "vemtrax", ["u"], {"vemtrax.nx2": b""},
         console=BANNER + b"Working ." + missing("") + b"\r\n",
         after={"vemtrax.nx2": crlf(";0;")}, only_after=True),
    Case("export: an empty watch list exports one empty line", "vemtrax", ["e"], {"vemtrax.nx2": b""},
         console=BANNER + b"Working ." + missing("") + b"\r\n",
         after={"vemtrax.nx2": crlf(";0;"), "export.nx2": crlf("")}, only_after=True),
    Case("export: the line of an empty name is then unchanged", "vemtrax", ["e"], {"vemtrax.nx2": crlf(";0;")},
         console=BANNER + b"Working ." + missing("") + b"\r\n",
         after={"vemtrax.nx2": crlf(";0;"), "export.nx2": ABSENT}, only_after=True),

    # ---- The export file -----------------------------------------------------------------------
    Case("export file: cut at a Ctrl-Z among its last 128 characters", "vemtrax", ["e"],
         {"vemtrax.nx2": MODE_LIST, "A": b"a", "export.nx2": b"OLD\r\n\x1aJUNK"}, setup=A_AT_T1996,
         console=MODE_CONSOLE, after={"export.nx2": crlf("OLD", "EXP")}),
    Case("export file: a Ctrl-Z further back stays", "vemtrax", ["e"],
         {"vemtrax.nx2": MODE_LIST, "A": b"a", "export.nx2": b"OLD\r\n\x1a" + b"y" * 200 + b"\r\n"},
         setup=A_AT_T1996, console=MODE_CONSOLE,
         after={"export.nx2": b"OLD\r\n\x1a" + b"y" * 200 + crlf("", "EXP")}),
    Case("export file: the mark goes also when nothing is added", "vemtrax", ["e"],
         {"vemtrax.nx2": crlf("A;544099162;EXP"), "A": b"a", "export.nx2": b"OLD\r\n\x1a"},
         setup=A_AT_T1996, console=MODE_CONSOLE,
         after={"export.nx2": crlf("OLD"), "vemtrax.nx2": crlf("A;544099162;EXP")}),

    # ---- Failures -------------------------------------------------------------------------------
    Case("update: no watch list: fatal stop 002, no file created", "vemtrax", ["u"], {},
         console=BANNER + b"Working ", stdout=fatal(2), status=2, only_after=True),
    Case("export: no watch list: fatal stop 002, export file untouched", "vemtrax", ["e"],
         {"export.nx2": b"OLD\x1a"}, console=BANNER + b"Working ", stdout=fatal(2), status=2,
         after={"export.nx2": b"OLD\x1a"}, only_after=True),
    Case("read-only vemtrax.tmp: 005, nothing changed", "vemtrax", ["u"],
         {"vemtrax.nx2": MODE_LIST, "A": b"a", "vemtrax.tmp": b"OLD"}, setup=chmod("vemtrax.tmp", 0o444),
         console=BANNER + b"Working ", stdout=fatal(5), status=5,
         after={"vemtrax.nx2": MODE_LIST, "vemtrax.tmp": b"OLD"}, only_after=True),
    Case("update: read-only vemtrax.nx2: the pass runs, 005, the new list in vemtrax.tmp", "vemtrax", ["u"],
         **example(setup=steps(EXAMPLE_TIMES, chmod("vemtrax.nx2", 0o444)), stdout=fatal(5), status=5,
                   after={"vemtrax.nx2": EXAMPLE_LIST, "vemtrax.tmp": EXAMPLE_AFTER, "export.nx2": ABSENT})),
    Case("export: read-only vemtrax.nx2: 005, export lines written, the new list in vemtrax.tmp", "vemtrax",
         ["e"], **example(setup=steps(EXAMPLE_TIMES, chmod("vemtrax.nx2", 0o444)), stdout=fatal(5), status=5,
                          after={"vemtrax.nx2": EXAMPLE_LIST, "vemtrax.tmp": EXAMPLE_AFTER,
                                 "export.nx2": EXAMPLE_EXPORT})),
    Case("read-only export.nx2: 005, vemtrax.tmp empty, the list unchanged", "vemtrax", ["e"],
         **example(files={"export.nx2": b"OLD\r\n"}, setup=steps(EXAMPLE_TIMES, chmod("export.nx2", 0o444)),
                   console=BANNER + b"Working ", stdout=fatal(5), status=5,
                   after={"vemtrax.nx2": EXAMPLE_LIST, "vemtrax.tmp": b"", "export.nx2": b"OLD\r\n"})),
    # With 15-character lines, a limit of 200 takes a block and part of the next; a limit of
    # 256 two whole blocks. Either way vemtrax.tmp is left with whole lines only.
    Case("full disk within a block: 101, the list unchanged", "vemtrax", ["u"],
         {"vemtrax.nx2": SAME_LINES, "A": b"a"}, setup=A_AT_T1996, fsize_limit=200,
         console=BANNER + b"Working " + b"." * 18, stdout=fatal(101), status=101,
         after={"vemtrax.nx2": SAME_LINES, "vemtrax.tmp": b"A;544099162;X\r\n" * 8}, hosts=("posix",)),
    Case("full disk at a block boundary: 101, the list unchanged", "vemtrax", ["u"],
         {"vemtrax.nx2": SAME_LINES, "A": b"a"}, setup=A_AT_T1996, fsize_limit=256,
         console=BANNER + b"Working " + b"." * 26, stdout=fatal(101), status=101,
         after={"vemtrax.nx2": SAME_LINES, "vemtrax.tmp": b"A;544099162;X\r\n" * 17}, hosts=("posix",)),
    # The export file starts at 500 characters and takes 62 a line; 700 is its limit.
    Case("full disk on the export file in the pass: it keeps whole lines", "vemtrax", ["e"],
         export_disk_full(6), setup=A_AT_T1996, fsize_limit=700,
         console=BANNER + b"Working .....", stdout=fatal(101), status=101,
         after={"vemtrax.nx2": export_disk_full(6)["vemtrax.nx2"], "export.nx2": OLD_EXPORT + crlf(LONG_EXPORT) * 2,
                "vemtrax.tmp": crlf("A;544099162;" + LONG_EXPORT) * 4}, hosts=("posix",)),
    Case("full disk on the export file at its close: it keeps whole lines", "vemtrax", ["e"],
         export_disk_full(4), setup=A_AT_T1996, fsize_limit=700,
         console=BANNER + b"Working ....\r\n", stdout=fatal(101), status=101,
         after={"vemtrax.nx2": export_disk_full(4)["vemtrax.nx2"], "export.nx2": OLD_EXPORT + crlf(LONG_EXPORT) * 2,
                "vemtrax.tmp": crlf("A;544099162;" + LONG_EXPORT) * 4}, hosts=("posix",)),
    # The console pipe fills long before the list ends (under Wine the pass itself outlasts
    # the second), so vemtrax is still in the pass when the signal comes; it ends at its next
    # console write.
    Case("Ctrl-C during a long pass: 255, the list unchanged", "vemtrax", ["u"],
         {"vemtrax.nx2": crlf(*["A;1;X"] * 200000), "A": b"a"}, setup=A_AT_T1996, interrupt_after=1.0,
         console=re.compile(re.escape(BANNER) + rb"Working \.+\^C\r\n"), status=255,
         after={"vemtrax.nx2": crlf(*["A;1;X"] * 200000)},
         check=whole_lines("vemtrax.tmp", b"A;544099162;X\r\n", 200000)),

    # ---- Flushes and the order of the list replacement ----------------------------------------
    Case("update: the new list is flushed, then the directory, before the old list goes", "vemtrax", ["u"],
         MODE_FILES, setup=A_AT_T1996, prefix=TRACE, needs=("strace",), console=MODE_CONSOLE,
         after=UPDATED, check=trace_is("fsync vemtrax.tmp", *REPLACE), hosts=("posix",)),
    Case("export: both files flushed as they close, then the replacement", "vemtrax", ["e"],
         dict(MODE_FILES, **{"export.nx2": b"OLD\r\n"}), setup=A_AT_T1996, prefix=TRACE, needs=("strace",),
         console=MODE_CONSOLE, after={"export.nx2": crlf("OLD", "EXP"), "vemtrax.nx2": crlf("A;544099162;EXP")},
         check=trace_is("fsync vemtrax.tmp", "fsync export.nx2", *REPLACE), hosts=("posix",)),
    Case("export: an export file created and left empty goes before the replacement", "vemtrax", ["e"],
         {"vemtrax.nx2": crlf("A;544099162;EXP"), "A": b"a"}, setup=A_AT_T1996, prefix=TRACE,
         needs=("strace",), console=MODE_CONSOLE, after={"export.nx2": ABSENT},
         check=trace_is("fsync vemtrax.tmp", "fsync export.nx2", "unlink export.nx2", *REPLACE),
         hosts=("posix",)),
    Case("killed between the delete and the rename: the whole new list is in vemtrax.tmp", "vemtrax", ["u"],
         **example(prefix=("strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat2", "-e",
                           "inject=renameat2:signal=KILL:when=1"),
                   needs=("strace",), status=-9,
                   after={"vemtrax.nx2": ABSENT, "vemtrax.tmp": EXAMPLE_AFTER}, hosts=("posix",))),
]
