# SPDX-License-Identifier: MIT
"""vemtrax end to end: both passes, the watch list and export file, console bytes, exit
statuses, absent files, failures, the flush order of the list replacement, Ctrl-C, stops
by the system and runs that overlap."""
import calendar
import os
import re
import signal

from e2e import (ABSENT, CALL, DEEP, DIR, TRACE, Case, about_cases, chmod, crlf, fatal, fatal_at, mkfifo,
                 second_run_refused, steps, stopped_by, symlink, trace_is)

BANNER = b"\r\nvemtrax 1.1\r\n"

# Where a fatal stop names the failing operation: the check written at it, by its text in the
# pass (update, export) or in the watch list's own steps (watch).
SOURCES = {"update": "vemtrax/update_pass.cpp", "export": "vemtrax/export_pass.cpp", "watch": "vemtrax/watch_list.cpp"}


def stop_at(code, where, operation):
    return fatal_at(code, SOURCES[where], operation)


OPEN_LIST = "open_read(list, list_name)"
REPLACE_LIST = "common::replace_file(temp, list_name)"
# The export file's open when it probed absent: a read-only one fails there.
READ_ONLY_EXPORT = "} else if (pending_code() == 0) {\n            keep_export = true;\n        }"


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


# A relative name of 79 characters, the most that is opened, in the folder DEEP.
DEEP_NAME = "DATA\\" + "N" * 71 + "DAT"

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
# Each written back as 15 characters: the long list fills two of the new list's 64 KiB blocks
# and part of a third, the short one part of the first.
SAME_LINES = crlf(*["A;1;X"] * 10000)
SHORT_SAME_LINES = crlf(*["A;1;X"] * 30)
SAME_WRITTEN = b"A;544099162;X\r\n"
NEW_LIST_BLOCK = 64 * 1024
# 9,362 lines that fill the list's first 64 KiB read block exactly.
BLOCK_OF_LINES = crlf("A;1;XYZ") + crlf(*["A;1;X"] * 9361)


def whole_lines(path, line, most, head=b""):
    """The file holds `head`, then only complete copies of `line`, fewer than `most`."""
    def check(work):
        with open(os.path.join(work, path), "rb") as f:
            data = f.read()
        count = max(len(data) - len(head), 0) // len(line)
        if data != head + line * count or count >= most:
            return "%s holds %d bytes, not whole lines %r fewer than %d" % (path, len(data), line, most)
        return None
    return check


def all_of(*checks):
    def check(work):
        return "; ".join(m for m in (c(work) for c in checks) if m) or None
    return check


# A pass long enough that its dots fill the console pipe: the program waits inside its pass
# until the driver reads the console, after the hook.
LONG = 100000
LONG_LIST = crlf(*["A;1;X"] * LONG)
LONG_FILES = {"vemtrax.nx2": LONG_LIST, "A": b"a"}
SECOND_CONSOLE = BANNER + b"Working "
SECOND_UPDATE = stop_at(5, "update", OPEN_LIST)
SECOND_EXPORT = stop_at(5, "export", OPEN_LIST)
STOPPED_CONSOLE = re.compile(re.escape(BANNER) + rb"Working \.+")

# Under Wine a line costs about half a millisecond and the console is a file: a shorter pass
# outlasts the hook there, since the hook holds the program still.
WINDOWS_LONG = 10000


def overlapping(lines, hosts):
    """A second run while the first is inside its pass of `lines` lines."""
    files = {"vemtrax.nx2": crlf(*["A;1;X"] * lines), "A": b"a"}
    console = BANNER + b"Working " + b"." * lines + b"\r\n"
    updated = crlf(*["A;544099162;X"] * lines)
    exported = crlf(*["X"] * lines)
    return [
        Case("a second update during an export pass stops with 005; the first ends as alone", "vemtrax",
             ["e"], files, setup=A_AT_T1996,
             during=second_run_refused(["u"], "vemtrax.tmp", SECOND_CONSOLE, stdout=SECOND_UPDATE),
             console=console, only_after=True, hosts=hosts,
             after={"vemtrax.nx2": updated, "export.nx2": exported, "vemtrax.tmp": ABSENT}),
        Case("a second export during an update pass stops with 005; the first ends as alone", "vemtrax",
             ["u"], files, setup=A_AT_T1996,
             during=second_run_refused(["e"], "vemtrax.tmp", SECOND_CONSOLE, stdout=SECOND_EXPORT),
             console=console, only_after=True, hosts=hosts,
             after={"vemtrax.nx2": updated, "vemtrax.tmp": ABSENT, "export.nx2": ABSENT}),
        Case("two export passes: the second stops with 005 and leaves the export file alone", "vemtrax",
             ["e"], dict(files, **{"export.nx2": b"OLD\r\n"}), setup=A_AT_T1996,
             during=second_run_refused(["e"], "vemtrax.tmp", SECOND_CONSOLE, stdout=SECOND_EXPORT), console=console,
             only_after=True,
             hosts=hosts,
             after={"vemtrax.nx2": updated, "export.nx2": b"OLD\r\n" + exported, "vemtrax.tmp": ABSENT}),
    ]


OLD_EXPORT = b"OLD-LINE\r\n" * 50  # 500 characters
LONG_EXPORT = "E" * 60


def export_disk_full(lines):
    return {"vemtrax.nx2": crlf(*["A;x;" + LONG_EXPORT] * lines), "A": b"a", "export.nx2": OLD_EXPORT}


# ---- The flush order of the list replacement, seen by strace ------------------------------
REPLACE = ("renameat vemtrax.tmp vemtrax.nx2", "fsync .")


# ---- The console's text in few writes: the same bytes, a write per 4 KiB or per wait --------
CONSOLE_TRACE = ("strace", "-f", "--seccomp-bpf", "-qq", "-o", "trace.log", "-e", "trace=write")
BURST = 10000  # list lines, one in ten of a missing file
BURST_LIST = crlf(*(["A;1;X"] * 9 + ["GONE;1;Y"]) * (BURST // 10))


def console_writes_at_most(most):
    """At most `most` writes to the console (the standard error) in trace.log."""
    def check(work):
        with open(os.path.join(work, "trace.log")) as f:
            calls = [CALL.match(row) for row in f]
        n = sum(1 for m in calls if m and m.group(1) == "write" and re.match(r"2\b", m.group(2)))
        return None if n <= most else "%d console writes, expected at most %d" % (n, most)
    return check


# ---- Watch lists with LF line ends: read line by line, written back with CR LF --------------
def lf(*lines):
    return b"".join(l.encode("latin-1") + b"\n" for l in lines)


EXAMPLE_LINES = ("DATA\\PRICES.DAT;544099162;PRICES", "DATA\\ORDERS.DAT;544114853;ORDERS",
                 "DATA\\GONE.DAT;543014781;GONE")
EXAMPLE_AFTER_LINES = ("DATA\\PRICES.DAT;544099162;PRICES", "DATA\\ORDERS.DAT;544163122;ORDERS",
                       "DATA\\GONE.DAT;0;GONE")
OLD_LF_EXPORT = b"OLD1\nOLD2\n"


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

    Case("a watched file and the lists in a folder whose full paths pass 260 characters", "vemtrax", ["e"],
         {DEEP + "/vemtrax.nx2": crlf(DEEP_NAME + ";1;EXP"), DEEP + "/" + DEEP_NAME.replace("\\", "/"): b"x"},
         cwd=DEEP, setup=written(**{DEEP.replace("/", "__") + "__" + DEEP_NAME.replace("\\", "__"): T1996}),
         console=MODE_CONSOLE, only_after=True,
         after={DEEP + "/vemtrax.nx2": crlf(DEEP_NAME + ";544099162;EXP"), DEEP + "/export.nx2": crlf("EXP")}),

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

    # ---- Line ends of the watch list ----------------------------------------------------------
    Case("update: an LF watch list keeps every line, written back with CR LF", "vemtrax", ["u"], **example(
        files={"vemtrax.nx2": lf(*EXAMPLE_LINES)},
        after={"vemtrax.nx2": EXAMPLE_AFTER, "vemtrax.tmp": ABSENT, "export.nx2": ABSENT}, only_after=True)),
    Case("export: an LF watch list keeps every line; CR LF lines follow an LF export file", "vemtrax", ["e"],
         **example(files={"vemtrax.nx2": lf(*EXAMPLE_LINES), "export.nx2": OLD_LF_EXPORT},
                   after={"vemtrax.nx2": EXAMPLE_AFTER, "export.nx2": OLD_LF_EXPORT + EXAMPLE_EXPORT,
                          "vemtrax.tmp": ABSENT}, only_after=True)),
    Case("export: unchanged lines of an LF watch list, no final line end, written back with CR LF", "vemtrax", ["e"],
         **example(files={"vemtrax.nx2": lf(*EXAMPLE_AFTER_LINES)[:-1], "export.nx2": OLD_LF_EXPORT},
                   after={"vemtrax.nx2": EXAMPLE_AFTER, "export.nx2": OLD_LF_EXPORT, "vemtrax.tmp": ABSENT},
                   only_after=True)),
    Case("update: mixed line ends, LF CR two of them, no final line end", "vemtrax", ["u"], {
        "vemtrax.nx2": b"A;1;X\r\nA;2;Y\nA;3;Z\rA;4;W\n\rA;5;V", "A": b"a"},
        setup=A_AT_T1996, console=BANNER + b"Working ....." + missing("") + b".\r\n",
        after={"vemtrax.nx2": crlf("A;544099162;X", "A;544099162;Y", "A;544099162;Z", "A;544099162;W", ";0;",
                                   "A;544099162;V"), "vemtrax.tmp": ABSENT}),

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
         console=BANNER + b"Working ", stdout=stop_at(2, "update", OPEN_LIST), status=2, only_after=True),
    Case("export: no watch list: fatal stop 002, export file untouched", "vemtrax", ["e"],
         {"export.nx2": b"OLD\x1a"}, console=BANNER + b"Working ", stdout=stop_at(2, "export", OPEN_LIST), status=2,
         after={"export.nx2": b"OLD\x1a"}, only_after=True),
    *[Case("%s: read-only vemtrax.tmp: 005, nothing changed" % pass_name, "vemtrax", [pass_name[0]],
           {"vemtrax.nx2": MODE_LIST, "A": b"a", "vemtrax.tmp": b"OLD"}, setup=chmod("vemtrax.tmp", 0o444),
           console=BANNER + b"Working ", stdout=stop_at(5, pass_name, "open_create(temp, temp_name)"), status=5,
           after={"vemtrax.nx2": MODE_LIST, "vemtrax.tmp": b"OLD"}, only_after=True)
      for pass_name in ("update", "export")],
    Case("update: read-only vemtrax.nx2: the pass runs, 005, the new list in vemtrax.tmp", "vemtrax", ["u"],
         **example(setup=steps(EXAMPLE_TIMES, chmod("vemtrax.nx2", 0o444)), stdout=stop_at(5, "watch", REPLACE_LIST),
                   status=5,
                   after={"vemtrax.nx2": EXAMPLE_LIST, "vemtrax.tmp": EXAMPLE_AFTER, "export.nx2": ABSENT})),
    Case("export: read-only vemtrax.nx2: 005, export lines written, the new list in vemtrax.tmp", "vemtrax",
         ["e"], **example(setup=steps(EXAMPLE_TIMES, chmod("vemtrax.nx2", 0o444)),
                          stdout=stop_at(5, "watch", REPLACE_LIST), status=5,
                          after={"vemtrax.nx2": EXAMPLE_LIST, "vemtrax.tmp": EXAMPLE_AFTER,
                                 "export.nx2": EXAMPLE_EXPORT})),
    Case("read-only export.nx2: 005, vemtrax.tmp empty, the list unchanged", "vemtrax", ["e"],
         **example(files={"export.nx2": b"OLD\r\n"}, setup=steps(EXAMPLE_TIMES, chmod("export.nx2", 0o444)),
                   console=BANNER + b"Working ", stdout=stop_at(5, "export", READ_ONLY_EXPORT), status=5,
                   after={"vemtrax.nx2": EXAMPLE_LIST, "vemtrax.tmp": b"", "export.nx2": b"OLD\r\n"})),
    # A full disk leaves vemtrax.tmp cut back to the last whole line of the blocks that reached
    # it. A limit inside the second block stops the pass at line 8,739, whose write fills that
    # block; at the end of the second block, the write of the rest at the close fails; a short
    # list goes out in one write at its close, which leaves no line.
    # The export pass writes a changed line's new stamp and an unchanged line as it was: each at
    # a check of its own.
    *[Case("full disk %s: 101, the list unchanged" % where, "vemtrax", [pass_name[0]],
           {"vemtrax.nx2": old, "A": b"a"}, setup=A_AT_T1996, fsize_limit=limit,
           console=BANNER + b"Working " + dots, stdout=stop_at(101, pass_name, operation), status=101,
           after={"vemtrax.nx2": old, "vemtrax.tmp": SAME_WRITTEN * kept}, hosts=("posix",))
      for where, pass_name, old, limit, dots, kept, operation in [
          ("within a block", "update", SAME_LINES, NEW_LIST_BLOCK + 200, b"." * 8739, NEW_LIST_BLOCK // 15,
           "write_watch_line(temp, entry, stamp)"),
          ("at a block boundary", "update", SAME_LINES, 2 * NEW_LIST_BLOCK, b"." * 10000 + b"\r\n",
           2 * NEW_LIST_BLOCK // 15, "close_file(temp)"),
          ("within the one block of a short list", "update", SHORT_SAME_LINES, 200, b"." * 30 + b"\r\n", 0,
           "close_file(temp)"),
          ("in an export pass, within a block of changed lines", "export", SAME_LINES, NEW_LIST_BLOCK + 200,
           b"." * 8739, NEW_LIST_BLOCK // 15, "write_watch_line(temp, entry, current_stamp)"),
          ("in an export pass, within a block of unchanged lines", "export", SAME_WRITTEN * 10000,
           NEW_LIST_BLOCK + 200, b"." * 8739, NEW_LIST_BLOCK // 15, "write_line(temp, view(line))"),
          ("in an export pass, at a block boundary", "export", SAME_LINES, 2 * NEW_LIST_BLOCK,
           b"." * 10000 + b"\r\n", 2 * NEW_LIST_BLOCK // 15, "close_file(temp)"),
      ]],
    # The export file starts at 500 characters and takes 62 a line; 700 is its limit.
    Case("full disk on the export file in the pass: it keeps whole lines", "vemtrax", ["e"],
         export_disk_full(6), setup=A_AT_T1996, fsize_limit=700,
         console=BANNER + b"Working .....", stdout=stop_at(101, "export", "write_line(exports, view(entry.export_line))"),
         status=101,
         after={"vemtrax.nx2": export_disk_full(6)["vemtrax.nx2"], "export.nx2": OLD_EXPORT + crlf(LONG_EXPORT) * 2,
                "vemtrax.tmp": crlf("A;544099162;" + LONG_EXPORT) * 4}, hosts=("posix",)),
    Case("full disk on the export file at its close: it keeps whole lines", "vemtrax", ["e"],
         export_disk_full(4), setup=A_AT_T1996, fsize_limit=700,
         console=BANNER + b"Working ....\r\n", stdout=stop_at(101, "export", "close_file(exports)"), status=101,
         after={"vemtrax.nx2": export_disk_full(4)["vemtrax.nx2"], "export.nx2": OLD_EXPORT + crlf(LONG_EXPORT) * 2,
                "vemtrax.tmp": crlf("A;544099162;" + LONG_EXPORT) * 4}, hosts=("posix",)),
    # Ctrl-C once the new list has its first block: vemtrax is early in its pass and ends at its
    # next console write.
    Case("Ctrl-C during a long pass: 255, the list unchanged", "vemtrax", ["u"],
         {"vemtrax.nx2": crlf(*["A;1;X"] * 200000), "A": b"a"}, setup=A_AT_T1996,
         during=stopped_by(signal.SIGINT, "vemtrax.tmp"),
         console=re.compile(re.escape(BANNER) + rb"Working \.+\^C\r\n"), status=255,
         after={"vemtrax.nx2": crlf(*["A;1;X"] * 200000)},
         check=whole_lines("vemtrax.tmp", b"A;544099162;X\r\n", 200000)),

    # ---- Stops by the system: tidied as for Ctrl-C, silently, and the process dies by it ------
    Case("SIGTERM during an update pass: the list unchanged, the new one whole lines, no ^C",
         "vemtrax", ["u"], LONG_FILES, setup=A_AT_T1996, during=stopped_by(signal.SIGTERM, "vemtrax.tmp"),
         console=STOPPED_CONSOLE, status=-signal.SIGTERM, after={"vemtrax.nx2": LONG_LIST},
         check=whole_lines("vemtrax.tmp", b"A;544099162;X\r\n", LONG), hosts=("posix",)),
    Case("SIGHUP during an export pass: both files cut back to whole lines", "vemtrax", ["e"],
         dict(LONG_FILES, **{"export.nx2": b"OLD\r\n"}), setup=A_AT_T1996, during=stopped_by(signal.SIGHUP, "vemtrax.tmp"),
         console=STOPPED_CONSOLE, status=-signal.SIGHUP, after={"vemtrax.nx2": LONG_LIST},
         check=all_of(whole_lines("vemtrax.tmp", b"A;544099162;X\r\n", LONG),
                      whole_lines("export.nx2", b"X\r\n", LONG, head=b"OLD\r\n")),
         hosts=("posix",)),

    # ---- Runs that overlap: one pass at a time in a directory ---------------------------------
    *overlapping(LONG, ("posix",)),
    *overlapping(WINDOWS_LONG, ("windows",)),
    Case("a stale vemtrax.tmp of a crashed run is no lock: written anew", "vemtrax", ["u"],
         dict(MODE_FILES, **{"vemtrax.tmp": b"A;5;HALF-WRITTEN\r\nB;"}), setup=A_AT_T1996,
         console=MODE_CONSOLE, after=UPDATED),

    # ---- Export lines are never glued to a line cut short -------------------------------------
    *[Case("export file %s: its last line completed before the new one" % name, "vemtrax", ["e"],
           dict(MODE_FILES, **{"export.nx2": old}), setup=A_AT_T1996, console=MODE_CONSOLE,
           after={"export.nx2": new, "vemtrax.nx2": crlf("A;544099162;EXP")})
      for name, old, new in [
          ("ending inside a line", b"OLD\r\nHAL", b"OLD\r\nHAL\r\nEXP\r\n"),
          ("ending in a lone CR", b"OLD\r", b"OLD\r\nEXP\r\n"),
          ("ending in CR LF", b"OLD\r\n", b"OLD\r\nEXP\r\n"),
          ("of LF lines", b"OLD\n", b"OLD\nEXP\r\n"),
          ("cut at its end mark inside a line", b"OLD\r\nHAL\x1a\x1a", b"OLD\r\nHAL\r\nEXP\r\n"),
          ("emptied by its end mark", b"\x1aJUNK", b"EXP\r\n"),
          ("empty", b"", b"EXP\r\n"),
          ("whose end mark lies 128 characters back", b"X" * 120 + b"\x1a" + b"Y" * 128,
           b"X" * 120 + b"\x1a" + b"Y" * 128 + b"\r\nEXP\r\n"),
          ("cut at a mark that begins the last 128 characters", b"X" * 40 + b"\x1a" + b"Y" * 127,
           b"X" * 40 + b"\r\nEXP\r\n"),
      ]],
    Case("export file ending inside a line, nothing changed: the line is completed", "vemtrax", ["e"],
         {"vemtrax.nx2": crlf("A;544099162;EXP"), "A": b"a", "export.nx2": b"OLD"}, setup=A_AT_T1996,
         console=MODE_CONSOLE, after={"export.nx2": b"OLD\r\n", "vemtrax.nx2": crlf("A;544099162;EXP")}),

    # About 60 KiB of console text: 15 full blocks, and a write after each 50 ms of a slow run.
    Case("a long pass: the console text goes out in few writes, the same bytes", "vemtrax", ["u"],
         {"vemtrax.nx2": BURST_LIST, "A": b"a"}, setup=A_AT_T1996, prefix=CONSOLE_TRACE, needs=("strace",),
         console=BANNER + b"Working " + (b"." * 10 + missing("GONE")) * (BURST // 10) + b"\r\n",
         after={"vemtrax.nx2": crlf(*(["A;544099162;X"] * 9 + ["GONE;0;Y"]) * (BURST // 10))},
         check=console_writes_at_most(BURST // 50), hosts=("posix",)),

    # ---- Flushes and the order of the list replacement ----------------------------------------
    Case("update: the new list is flushed, then put in the old one's place by one rename", "vemtrax", ["u"],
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
    # A failed read or close of the list stops either pass at the check of that operation; the
    # list stays. strace fails the list's first read (a line's read), its second (the test for
    # more lines, when the first block ended with a line) or its close.
    *[Case("%s: %s: %03d at its check, the list unchanged" % (pass_name, what, code), "vemtrax", [pass_name[0]],
           {"vemtrax.nx2": listed, "A": b"a"}, setup=A_AT_T1996,
           prefix=("strace", "-f", "--quiet=all", "-o", "/dev/null", "-P", "vemtrax.nx2", "-e", "trace=" + call,
                   "-e", "inject=%s:error=EIO:when=%d" % (call, when)),
           needs=("strace",), console=BANNER + b"Working " + dots, stdout=stop_at(code, pass_name, operation),
           status=code, after={"vemtrax.nx2": listed}, hosts=("posix",))
      for pass_name in ("update", "export")
      for what, listed, call, when, code, operation, dots in [
          ("a read error in a line", MODE_LIST, "read", 1, 161, "read_line(list)", b"."),
          ("a read error after the first block's last line", BLOCK_OF_LINES, "read", 2, 161, "at_end(list)",
           b"." * 9362),
          ("the list's close fails", MODE_LIST, "close", 1, 160, "close_file(list)", b".\r\n"),
      ]],
    Case("update: a watched file's close fails after its stamp is read: 160 at that close", "vemtrax", ["u"],
         MODE_FILES, setup=A_AT_T1996,
         prefix=("strace", "-f", "--quiet=all", "-o", "/dev/null", "-P", "A", "-e", "trace=close", "-e",
                 "inject=close:error=EIO:when=1"),
         needs=("strace",), console=BANNER + b"Working .",
         stdout=stop_at(160, "watch", "if (int code = host::close(file)) common::set_pending"), status=160,
         after={"vemtrax.nx2": MODE_LIST}, hosts=("posix",)),
    # An export pass that exports nothing removes the export file it made; a removal refused
    # stops it there.
    Case("export: the unused export file cannot be removed: 005 at its removal", "vemtrax", ["e"],
         {"vemtrax.nx2": crlf("A;544099162;EXP"), "A": b"a"}, setup=A_AT_T1996,
         prefix=("strace", "-f", "--quiet=all", "-o", "/dev/null", "-P", "export.nx2", "-e", "trace=unlink,unlinkat",
                 "-e", "inject=unlink,unlinkat:error=EACCES"),
         needs=("strace",), console=MODE_CONSOLE, stdout=stop_at(5, "export", "erase_file(exports)"), status=5,
         after={"vemtrax.nx2": crlf("A;544099162;EXP")}, hosts=("posix",)),
    # A file system that cannot lock lets the pass go on without the lock; a lock that another
    # run holds is access denied, before anything is written.
    *[Case("lock %s: %s" % (errno_name, what), "vemtrax", ["u"],
           **example(prefix=("strace", "-qq", "-o", "/dev/null", "-e", "trace=flock", "-e",
                             "inject=flock:error=%s" % errno_name), needs=("strace",), hosts=("posix",),
                     **outcome))
      for errno_name, what, outcome in [
          ("ENOLCK", "the pass goes on unlocked", dict(after={"vemtrax.nx2": EXAMPLE_AFTER, "vemtrax.tmp": ABSENT})),
          ("EOPNOTSUPP", "the pass goes on unlocked", dict(after={"vemtrax.nx2": EXAMPLE_AFTER})),
          ("EINVAL", "the pass goes on unlocked", dict(after={"vemtrax.nx2": EXAMPLE_AFTER})),
          ("ENOSYS", "the pass goes on unlocked", dict(after={"vemtrax.nx2": EXAMPLE_AFTER})),
          ("EAGAIN", "held by another run, 005, nothing written",
           dict(console=BANNER + b"Working ", stdout=stop_at(5, "update", OPEN_LIST), status=5, only_after=True,
                after={"vemtrax.nx2": EXAMPLE_LIST, "vemtrax.tmp": ABSENT})),
          # Any other failure of the lock is no licence to run unlocked.
          ("EIO", "another failure of the lock, 162, nothing written",
           dict(console=BANNER + b"Working ", stdout=stop_at(162, "update", OPEN_LIST), status=162, only_after=True,
                after={"vemtrax.nx2": EXAMPLE_LIST, "vemtrax.tmp": ABSENT})),
      ]],
    # Ctrl-C as the list opens: the console text collected so far still goes out before "^C".
    *[Case("Ctrl-C at the %s pass's open of the list: the banner and 'Working' kept, ^C, 255" % pass_name, "vemtrax",
           [pass_name[0]], MODE_FILES, setup=A_AT_T1996,
           prefix=("strace", "--quiet=all", "-o", "/dev/null", "-P", "vemtrax.nx2", "-e", "trace=openat", "-e",
                   "inject=openat:signal=INT:when=1"),
           needs=("strace",), console=BANNER + b"Working ^C\r\n", status=255,
           after={"vemtrax.nx2": MODE_LIST, "vemtrax.tmp": ABSENT, "export.nx2": ABSENT}, hosts=("posix",))
      for pass_name in ("update", "export")],
    Case("killed at the rename: the old list is still in its place, the new one whole beside it",
         "vemtrax", ["u"],
         **example(prefix=("strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat", "-e",
                           "inject=renameat:signal=KILL:when=1"),
                   needs=("strace",), status=-9,
                   after={"vemtrax.nx2": EXAMPLE_FILES["vemtrax.nx2"], "vemtrax.tmp": EXAMPLE_AFTER},
                   hosts=("posix",))),
]

# ---- Usage and version: only the whole tail "--help" (Windows also "/?") or "--version" ---------
ABOUT_FILES = {"vemtrax.nx2": MODE_LIST, "A": b"a"}
CASES += about_cases("vemtrax", crlf(
    "Usage: vemtrax U|E",
    "       vemtrax --help | --version",
    "Keeps the watch list vemtrax.nx2 of file stamps; only the word's first letter counts.",
    "  U  records the current stamp of every watched file",
    "  E  appends the export line of every changed file to export.nx2 and records its stamp"), ABOUT_FILES)
# Any other tail is a mode word as before: its first letter is no mode, status 1.
CASES += [
    Case("tail %r is a mode word" % " ".join(args), "vemtrax", args, ABOUT_FILES, console=BANNER, status=1,
         after=dict(ABOUT_FILES), only_after=True, hosts=hosts)
    for args, hosts in [(["--HELP"], ("posix", "windows")), (["-h"], ("posix", "windows")),
                        (["--version", "u"], ("posix", "windows")), (["/?"], ("posix",))]
]
