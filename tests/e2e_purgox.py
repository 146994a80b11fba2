# SPDX-License-Identifier: MIT
"""PURGOX end to end: the busy test, the purge list, what is removed and what stays."""
import os
import sys

from e2e import ABSENT, DIR, Case, about_cases, chmod, crlf, steps, symlink

BUSY = b"System importing files now, cannot delete *.msg's\r\n"
MSG = b"message\r\n"


def purged(*dirs):
    return b"".join(b"Deleting *.msg files in " + d.encode("latin-1") + b"\r\n" for d in dirs)


# ---- The worked example ---------------------------------------------------------------------

def example_list(inbox, end=b"\r\n"):
    return b"MAIL\\SALES;IMPORT SALES" + end + b"   MAIL\\STAFF\\;IMPORT STAFF" + end + inbox + end


EXAMPLE_FILES = {
    "MAIL/SALES/a.msg": MSG, "MAIL/SALES/B.MSG": MSG, "MAIL/SALES/notes.txt": MSG,
    "MAIL/STAFF/c.Msg": MSG, "MAIL/STAFF/c.msgx": MSG, "INBOX/d.msg": MSG,
}
EXAMPLE_GONE = {"MAIL/SALES/a.msg": ABSENT, "MAIL/SALES/B.MSG": ABSENT, "MAIL/STAFF/c.Msg": ABSENT,
                "INBOX/d.msg": ABSENT}
EXAMPLE_KEPT = {"MAIL/SALES/notes.txt": MSG, "MAIL/STAFF/c.msgx": MSG}


def example(name, inbox, hosts, end=b"\r\n"):
    files = dict(EXAMPLE_FILES, **{"PURGE.LST": example_list(inbox, end)})
    return Case(name, "purgox", ["PURGE.LST", "IMPORT.FLG"], files,
                stdout=purged("MAIL\\SALES", "MAIL\\STAFF\\", inbox.decode()),
                after=dict(EXAMPLE_GONE, **EXAMPLE_KEPT, **{"PURGE.LST": example_list(inbox, end), "INBOX": DIR}),
                only_after=True, hosts=hosts)


# A purge list with one directory, for the cases about the command line.
ONE = {"PURGE.LST": b"A;IMPORT A\r\n", "A/a.msg": MSG}
ONE_PURGED = dict(stdout=purged("A"), after={"A/a.msg": ABSENT})
ONE_KEPT = dict(stdout=BUSY, after={"A/a.msg": MSG})


# ---- A read-only file stops the removal in its directory ------------------------------------
# The search returns entries in directory order, which the file system chooses: the order is
# read before the run, and the files before the read-only one must go, it and those after stay.

ORDER = {}


def record_order(work):
    os.chmod(os.path.join(work, "R/r.msg"), 0o444)
    ORDER[work] = os.listdir(os.path.join(work, "R"))


def removal_stopped_at_read_only(work):
    order = ORDER.pop(work)
    stop = order.index("r.msg")
    wrong = [n for i, n in enumerate(order) if os.path.lexists(os.path.join(work, "R", n)) != (i >= stop)]
    return "in R, order %s, wrongly kept or removed: %s" % (order, wrong) if wrong else None


# ---- Names of any script: code page 1252 spells only the first three, UTF-16 needs two
# units for the last -------------------------------------------------------------------------
WORLD_NAMES = ["1.msg", "z.msg", "été.msg", "Жук.msg", "日本.MSG", "𝄞.msg", "zz.msg"]


# ---- The end of the list --------------------------------------------------------------------

END_RULES = [
    # (name, list bytes or None for no list, purge lines, directories purged)
    ("a final CR LF gives no further pass", b"A\r\nB\r\n", ["A", "B"], "AB"),
    ("a last line without a line end", b"A\r\nB", ["A", "B"], "AB"),
    ("CR alone ends a line", b"A\rB\r", ["A", "B"], "AB"),
    ("CR LF CR LF gives one more pass, empty", b"A\r\n\r\n", ["A", ""], "A"),
    ("Ctrl-Z ends the list", b"A\r\n\x1aB\r\n", ["A"], "A"),
    ("Ctrl-Z inside a line ends the line and the list", b"A;IMPORT\x1aB\r\nB\r\n", ["A"], "A"),
    ("LF alone ends a line", b"A\nB\n", ["A", "B"], "AB"),
    ("LF-only without a final line end", b"A\nB", ["A", "B"], "AB"),
    ("LF CR is two line ends", b"A\n\rB", ["A", "", "B"], "AB"),
    ("mixed line ends", b"A\r\nX\nB\r", ["A", "X", "B"], "AB"),
    ("Ctrl-Z after an LF ends the list", b"A\n\x1aB\n", ["A"], "A"),
    ("an empty list: one empty pass", b"", [""], ""),
    ("a missing list: one empty pass", None, [""], ""),
]


def end_rule(name, content, lines, gone):
    files = {"A/a.msg": MSG, "B/b.msg": MSG}
    if content is not None:
        files["L"] = content
    return Case("end of list: " + name, "purgox", ["L", "IMPORT.FLG"], files, stdout=purged(*lines),
                after={"A/a.msg": ABSENT if "A" in gone else MSG, "B/b.msg": ABSENT if "B" in gone else MSG})


# ---- Long names -------------------------------------------------------------------------------

D, E, F = "D" * 100, "E" * 100, "F" * 100
LONG_DIR = D + "\\" + E + "\\" + F  # 302 characters; its first 255 name another directory

# The standard output a pipe whose reader has gone: the first write fails.
CLOSED_STDOUT = ("import os, signal, sys\nr, w = os.pipe()\nos.close(r)\nos.dup2(w, 1)\n"
                 "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\nos.execvp(sys.argv[1], sys.argv[1:])\n")


CASES = [
    # ---- The worked example -----------------------------------------------------------------
    example("worked example", b"X:INBOX", ("posix",)),
    example("worked example without a drive", b"INBOX", ("windows",)),
    example("worked example, LF line ends", b"X:INBOX", ("posix",), end=b"\n"),
    example("worked example without a drive, LF line ends", b"INBOX", ("windows",), end=b"\n"),
    Case("worked example, busy: only the busy message, nothing removed", "purgox", ["PURGE.LST", "IMPORT.FLG"],
         dict(EXAMPLE_FILES, **{"PURGE.LST": example_list(b"INBOX"), "IMPORT.FLG": b""}),
         stdout=BUSY, after=dict(EXAMPLE_FILES, **{"IMPORT.FLG": b""}), only_after=True),

    # ---- The busy marker ----------------------------------------------------------------------
    Case("busy: a wildcard in a directory matches a hidden file, any letter case", "purgox",
         ["PURGE.LST", "RUN\\*.flg"], dict(ONE, **{"RUN/.busy.FLG": b""}), **ONE_KEPT),
    # A name is matched on its UTF-16 characters on Windows, a surrogate pair one character.
    Case("busy: '?' takes one character of any script", "purgox", ["PURGE.LST", "RUN\\?.FLG"],
         dict(ONE, **{"RUN/𝄞.flg": b""}), **ONE_KEPT, hosts=("windows",)),
    # "*.*" is every name, one without a dot too, as DOS has it.
    Case("busy: '*.*' matches a name without a dot", "purgox", ["PURGE.LST", "RUN\\*.*"],
         dict(ONE, **{"RUN/BUSY": b""}), **ONE_KEPT),
    Case("busy: a marker without wildcards, in other letters", "purgox", ["PURGE.LST", "import.flg"],
         dict(ONE, **{"IMPORT.FLG": b""}), **ONE_KEPT),
    Case("busy: a marker that names a directory is absent", "purgox", ["PURGE.LST", "IMPORT.FLG"],
         dict(ONE, **{"IMPORT.FLG": DIR}), **ONE_PURGED),
    Case("busy: a wildcard matching only a directory and a dangling link is absent", "purgox",
         ["PURGE.LST", "*.FLG"], dict(ONE, **{"X.FLG": DIR}), setup=symlink("nowhere", "Y.FLG"),
         **ONE_PURGED, hosts=("posix",)),
    Case("busy: a link to a file counts", "purgox", ["PURGE.LST", "IMPORT.FLG"],
         dict(ONE, **{"real": b""}), setup=symlink("real", "IMPORT.FLG"), **ONE_KEPT, hosts=("posix",)),
    # A device is no file, also where the system reports its name as an entry (Windows: NUL).
    Case("busy: a marker that names a device is absent", "purgox", ["PURGE.LST", "/dev/null"], ONE,
         **ONE_PURGED, hosts=("posix",)),
    Case("busy: a marker that names a device is absent", "purgox", ["PURGE.LST", "NUL"], ONE,
         **ONE_PURGED, hosts=("windows",)),
    Case("no second word: the purge runs", "purgox", ["PURGE.LST"], ONE, **ONE_PURGED),
    Case("no words: one empty pass, nothing removed here", "purgox", [],
         dict(ONE, **{"x.msg": MSG}), stdout=purged(""), after={"A/a.msg": MSG, "x.msg": MSG}),

    # ---- The command tail -----------------------------------------------------------------------
    Case("tail: blanks in front and several blanks between the words", "purgox",
         ["", "PURGE.LST", "", "", "IMPORT.FLG"], dict(ONE, **{"IMPORT.FLG": b""}), **ONE_KEPT),
    Case("tail: blanks and tabs in front of each word are passed over", "purgox",
         ["\t PURGE.LST \t IMPORT.FLG"], dict(ONE, **{"IMPORT.FLG": b""}), **ONE_KEPT),
    Case("tail: a tab with no blank makes one word, no marker", "purgox", ["PURGE.LST\tIMPORT.FLG"],
         {"PURGE.LST\tIMPORT.FLG": b"A\r\n", "A/a.msg": MSG, "IMPORT.FLG": b""}, **ONE_PURGED,
         hosts=("posix",)),
    Case("tail: a third word is ignored", "purgox", ["PURGE.LST", "NOFLAG", "IMPORT.FLG"],
         dict(ONE, **{"IMPORT.FLG": b""}), **ONE_PURGED),

    # ---- purge_dir ------------------------------------------------------------------------------
    Case("purge_dir: blanks and tabs in front, backslash or none, first field only, empty ones",
         "purgox", ["L"], {
             "L": b" \tA;IMPORT A\r\nC1\\;X\r\nC2;X\r\nD;E;F\r\nG\r\n;H\r\n\t \r\n",
             "A/a.msg": MSG, "C1/c.msg": MSG, "C2/c.msg": MSG, "D/d.msg": MSG, "E/e.msg": MSG,
             "G/g.msg": MSG, "H/h.msg": MSG, "x.msg": MSG},
         stdout=purged("A", "C1\\", "C2", "D", "G", "", ""),
         after={"A/a.msg": ABSENT, "C1/c.msg": ABSENT, "C2/c.msg": ABSENT, "D/d.msg": ABSENT,
                "G/g.msg": ABSENT, "E/e.msg": MSG, "H/h.msg": MSG, "x.msg": MSG}),
    Case("purge_dir: a blank or a tab before ';' belongs to the directory", "purgox", ["L"], {
        "L": b"B ;IMPORT B\r\nT\t;IMPORT T\r\n", "B /b.msg": MSG, "B/b.msg": MSG, "T\t/t.msg": MSG, "T/t.msg": MSG},
        stdout=purged("B ", "T\t"),
        after={"B /b.msg": ABSENT, "B/b.msg": MSG, "T\t/t.msg": ABSENT, "T/t.msg": MSG}, hosts=("posix",)),
    Case("the same directory twice: purged twice, two lines", "purgox", ["L"],
         {"L": b"A\r\nA\r\n", "A/a.msg": MSG}, stdout=purged("A", "A"), after={"A/a.msg": ABSENT}),
    Case("a missing directory: its line, and the run goes on", "purgox", ["L"],
         {"L": b"NONE\\SUCH\r\nA\r\n", "A/a.msg": MSG}, stdout=purged("NONE\\SUCH", "A"),
         after={"A/a.msg": ABSENT}),

    # ---- What is removed ------------------------------------------------------------------------
    Case("removal: *.MSG in any letter case, nothing else", "purgox", ["L"], {
        "L": b"A\r\n", "A/a.msg": MSG, "A/B.MSG": MSG, "A/c.Msg": MSG, "A/a.msgx": MSG, "A/a.txt": MSG,
        "A/msg": MSG, "A/a.ms": MSG, "A/SUB/s.msg": MSG},
        stdout=purged("A"), only_after=True,
        after={"A/a.msg": ABSENT, "A/B.MSG": ABSENT, "A/c.Msg": ABSENT, "A/a.msgx": MSG, "A/a.txt": MSG,
               "A/msg": MSG, "A/a.ms": MSG, "A/SUB/s.msg": MSG}),
    Case("removal: hidden files go; links go, their targets stay; directories stay", "purgox", ["L"], {
        "L": b"A\r\n", "A/.h.msg": MSG, "A/d.msg/inner.msg": MSG, "outside.msg": MSG, "OUT/o.msg": MSG},
        setup=steps(symlink("../outside.msg", "A/x.msg"), symlink("../OUT", "A/l.msg"),
                    symlink("nowhere", "A/y.msg"), chmod("outside.msg", 0o444)),
        stdout=purged("A"),
        after={"A/.h.msg": ABSENT, "A/x.msg": ABSENT, "outside.msg": MSG, "A/d.msg": DIR,
               "A/d.msg/inner.msg": MSG, "A/l.msg": DIR, "OUT/o.msg": MSG},
        check=lambda w: None if os.path.islink(os.path.join(w, "A/y.msg")) else "dangling A/y.msg removed",
        hosts=("posix",)),
    Case("removal: a read-only file stops its directory only", "purgox", ["L"], dict(
        {"L": b"R\r\nS\r\n", "S/s.msg": MSG, "R/r.msg": MSG}, **{"R/%d.msg" % i: MSG for i in range(6)}),
        setup=record_order, check=removal_stopped_at_read_only, stdout=purged("R", "S"),
        after={"S/s.msg": ABSENT, "R/r.msg": MSG}, hosts=("posix",)),
    # Windows lists a directory in an order of its own: the read-only file alone in its own.
    Case("removal: a read-only file stays, also for an administrator; the next line goes on", "purgox", ["L"],
         {"L": b"R\r\nS\r\n", "S/s.msg": MSG, "R/r.msg": MSG}, setup=chmod("R/r.msg", 0o444),
         stdout=purged("R", "S"), after={"S/s.msg": ABSENT, "R/r.msg": MSG}, hosts=("windows",)),

    # Every name a directory holds is matched and removed, also names that the system's ANSI
    # code page cannot spell (Windows); a removal never stops at them.
    Case("removal: names outside the ANSI code page go, and the removal goes on", "purgox", ["L"],
         dict({"L": b"A\r\nB\r\n", "A/Жук.txt": MSG, "B/b.msg": MSG}, **{"A/" + n: MSG for n in WORLD_NAMES}),
         stdout=purged("A", "B"), only_after=True,
         after=dict({"A/Жук.txt": MSG, "B": DIR, "B/b.msg": ABSENT}, **{"A/" + n: ABSENT for n in WORLD_NAMES})),

    # ---- End of the list ------------------------------------------------------------------------
    *[end_rule(*rule) for rule in END_RULES],
    Case("end of list: a list that is a directory: one empty pass", "purgox", ["L"],
         {"L": DIR, "A/a.msg": MSG}, stdout=purged(""), after={"A/a.msg": MSG}),

    # ---- Long lines and names are used whole ----------------------------------------------------
    # Past 260 characters (MAX_PATH) Windows takes a path only in its long form.
    Case("a line over 255 characters is used whole", "purgox", ["L"], {
        "L": LONG_DIR.encode() + b";IMPORT " + b"R" * 40 + b"\r\nA\r\n",
        "%s/%s/%s/m.msg" % (D, E, F): MSG, "%s/%s/%s/n.msg" % (D, E, "F" * 53): MSG, "A/a.msg": MSG},
        stdout=purged(LONG_DIR, "A"),
        after={"%s/%s/%s/m.msg" % (D, E, F): ABSENT, "%s/%s/%s/n.msg" % (D, E, "F" * 53): MSG,
               "A/a.msg": ABSENT}),
    Case("a list name and a marker over 79 characters are used whole", "purgox", ["L" * 100, "M" * 100],
         {"L" * 100: b"A\r\n", "L" * 79: b"B\r\n", "M" * 79: b"", "A/a.msg": MSG, "B/b.msg": MSG},
         stdout=purged("A"), after={"A/a.msg": ABSENT, "B/b.msg": MSG}),
    Case("a marker over 79 characters that exists is busy", "purgox", ["PURGE.LST", "N" * 100],
         dict(ONE, **{"N" * 100: b""}), **ONE_KEPT),

    # ---- Console failures are ignored -----------------------------------------------------------
    Case("the standard output a closed pipe: every directory purged, status 0", "purgox", ["L"],
         {"L": b"A\r\nB\r\n", "A/a.msg": MSG, "B/b.msg": MSG},
         prefix=(sys.executable, "-c", CLOSED_STDOUT), after={"A/a.msg": ABSENT, "B/b.msg": ABSENT},
         hosts=("posix",)),
    Case("the standard output a full disk: every directory purged, status 0", "purgox", ["L"],
         {"L": b"A\r\nB\r\n", "A/a.msg": MSG, "B/b.msg": MSG},
         prefix=("sh", "-c", 'exec "$@" >/dev/full', "sh"), after={"A/a.msg": ABSENT, "B/b.msg": ABSENT},
         hosts=("posix",)),
]

# ---- Usage and version: only the whole tail "--help" (Windows also "/?") or "--version" ---------
# A purge list named like each word: an answer removes nothing.
ABOUT_FILES = {"--help": b"MAIL\r\n", "--version": b"MAIL\r\n", "MAIL/a.msg": MSG}
CASES += about_cases("purgox", crlf(
    "Usage: purgox PURGE-LIST BUSY-MARKER",
    "       purgox --help | --version",
    "Removes the *.MSG files of every directory of PURGE-LIST, unless a file matches BUSY-MARKER.",
    "  PURGE-LIST   the list of directories, in the line form of TAVEX.NX2",
    "  BUSY-MARKER  a file name, wildcards * and ? allowed: while one matches, nothing is removed"),
    ABOUT_FILES)
# Any other tail names a purge list as before: with a busy marker after it the list is read;
# alone, a list of that name that does not exist.
CASES += [
    Case("tail %r names a purge list" % " ".join(args), "purgox", args, ABOUT_FILES, stdout=purged("MAIL"),
         after={"MAIL/a.msg": ABSENT})
    for args in (["--help", "BUSY"], ["--version", "BUSY"])
] + [
    Case("tail %r names a missing purge list" % " ".join(args), "purgox", args, ABOUT_FILES, stdout=purged(""),
         after=dict(ABOUT_FILES), only_after=True, hosts=hosts)
    for args, hosts in [(["--HELP"], ("posix",)), (["-h"], ("posix", "windows")), (["/?"], ("posix",))]
] + [
    # Windows names ignore letter case: "--HELP" is the list "--help".
    Case("tail '--HELP' names the purge list --help on Windows", "purgox", ["--HELP"], ABOUT_FILES,
         stdout=purged("MAIL"), after={"MAIL/a.msg": ABSENT}, hosts=("windows",)),
]
