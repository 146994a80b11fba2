"""TAVEX end to end: the import batch, its console lines, exit statuses and failures."""

from e2e import ABSENT, DIR, Case, chmod, crlf, fatal, mkfifo, symlink

CONSOLE = b"TAVEX checking for imported msg files!\r\n\r\n"
DATE = "1997-03-05 12:00:00"  # stamp 531997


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
EXAMPLE_LIST = b"MAIL\\SALES\\;IMPORT SALESDEPT\r\nMAIL\\ADMIN;IMPORT ADMIN\r\n"
EXAMPLE_FILES = {"TAVEX.NX2": EXAMPLE_LIST, "MAIL/SALES/2.msg": MSG, "MAIL/ADMIN": DIR}
SALES = block("IMPORT SALESDEPT", "SALESDE", "SALESDEPT", "MAIL\\SALES")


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
    Case("LF-only line ends: one line, its LFs blanks in the batch, never lines of their own", "tavex",
         ["SYSOP"], {"TAVEX.NX2": b"A;IMPORT ONE\nDEL *.*\nB;IMPORT TWO\n", "A/2.msg": MSG},
         faketime=DATE, needs=("faketime",), console=CONSOLE,
         after={"nximport.bat": batch(block("IMPORT ONE DEL *.* B", "ONE_DEL", "ONE DEL", "A"))}),
    Case("a Ctrl-Z ends the list, LF-only is one line", "tavex", ["SYSOP"], {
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
        console=CONSOLE, after={"nximport.bat": ABSENT}, hosts=("posix",)),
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
         {"TAVEX.NX2": b"\r\n"}, console=CONSOLE, after={"nximport.bat": ABSENT}),

    # ---- No messages: no batch ----------------------------------------------------------------
    Case("empty list: batch written and removed", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b""}, console=CONSOLE, after={"nximport.bat": ABSENT, "TAVEX.NX2": b""}),
    Case("no directory holds 2.msg: an old batch is removed too", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b"A;IMPORT A\r\nMISSING\\DIR;IMPORT B\r\n", "A/1.msg": MSG,
          "nximport.bat": b"old batch\r\n"},
         console=CONSOLE, after={"nximport.bat": ABSENT}),

    # ---- Failures -------------------------------------------------------------------------------
    Case("missing TAVEX.NX2: fatal stop 002, old batch untouched, console silent", "tavex", ["SYSOP"],
         {"nximport.bat": b"old batch\r\n"}, stdout=fatal(2), status=2, after={"nximport.bat": b"old batch\r\n"}),
    Case("TAVEX.NX2 is a directory: 005", "tavex", ["SYSOP"], {"TAVEX.NX2": DIR},
         stdout=fatal(5), status=5, after={"nximport.bat": ABSENT}),
    Case("read-only nximport.bat: 005, batch untouched", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b"A;I A\r\n", "A/2.msg": MSG, "nximport.bat": b"old\r\n"},
         setup=chmod("nximport.bat", 0o444), stdout=fatal(5), status=5,
         after={"nximport.bat": b"old\r\n"}),
    Case("full disk while writing: 101, no batch left", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b"A;IMPORT A\r\n" * 3, "A/2.msg": MSG}, fsize_limit=700,
         console=CONSOLE, stdout=fatal(101), status=101, after={"nximport.bat": ABSENT}, hosts=("posix",)),
    Case("full disk at a 128 boundary: 101, no batch left", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b"A;IMPORT A\r\n" * 3, "A/2.msg": MSG}, fsize_limit=256,
         console=CONSOLE, stdout=fatal(101), status=101, after={"nximport.bat": ABSENT}, hosts=("posix",)),
    Case("full disk on the first write: 101", "tavex", ["SYSOP"],
         {"TAVEX.NX2": b"", "A/2.msg": MSG}, fsize_limit=0,
         console=CONSOLE, stdout=fatal(101), status=101, after={"nximport.bat": ABSENT}, hosts=("posix",)),
]

