# SPDX-License-Identifier: MIT
"""PURGOX under faults: exit status 0 and nothing reported whatever fails; only matching files
of listed directories go; nothing at all goes while the busy marker exists."""
import os

from faults import DIR, NOTE

MSG = b"message\r\n"
LIST = (b"MAIL\\SALES\r\n"
        b"   MAIL\\STAFF\\;IMPORT STAFF\r\n"
        b"MAIL\\RO;IMPORT RO\r\n"
        b"MISSING;IMPORT GONE\r\n"
        b"\r\n"
        b"MAIL\\SALES;AGAIN\r\n")
FILES = {
    "PURGE.LST": LIST,
    "MAIL/SALES/a.msg": MSG, "MAIL/SALES/B.MSG": MSG, "MAIL/SALES/.hidden.msg": MSG,
    "MAIL/SALES/keep.txt": MSG, "MAIL/SALES/msg.bak": MSG,
    "MAIL/STAFF/x.Msg": MSG, "MAIL/STAFF/notes.txt": MSG, "MAIL/STAFF/sub.msg": DIR,
    "MAIL/STAFF/sub.msg/inner.msg": MSG,
    "MAIL/RO/ro.msg": MSG, "MAIL/RO/z.msg": MSG,
    "OTHER/o.msg": MSG,                   # not listed
    "KEEP/target.msg": MSG,               # reached only through a link
}
# What may go: matching files of listed directories (a link itself, never its target),
# read-only ones excepted.
REMOVABLE = {"MAIL/SALES/a.msg", "MAIL/SALES/B.MSG", "MAIL/SALES/.hidden.msg",
             "MAIL/STAFF/x.Msg", "MAIL/STAFF/link.msg", "MAIL/RO/z.msg"}
BUSY_LINE = b"System importing files now, cannot delete *.msg's\r\n"


def setup(work):
    os.symlink("../../KEEP/target.msg", os.path.join(work, "MAIL/STAFF/link.msg"))
    os.chmod(os.path.join(work, "MAIL/RO/ro.msg"), 0o444)


def fixtures():
    from faults import Fixture
    return [
        Fixture("purge", "purgox", ["PURGE.LST", "IMPORT.FLG"], FILES, setup),
        Fixture("busy marker", "purgox", ["PURGE.LST", "IMPORT.FLG"],
                dict(FILES, **{"IMPORT.FLG": b""}), setup, fsize=False),
        Fixture("busy marker, hidden, by wildcard", "purgox", ["PURGE.LST", "BUSY\\*.F?G"],
                dict(FILES, **{"BUSY/.run.flg": b""}), setup, fsize=False),
    ]


def busy(fixture):
    return fixture.name.startswith("busy")


def is_subsequence(lines, of):
    it = iter(of)
    return all(any(line == x for x in it) for line in lines)


def check_clean(fixture, clean, followup):
    gone = set(fixture_entries(fixture)) - set(clean.files)
    problems = []
    if clean.status != 0 or clean.console:
        problems.append("clean run: status %s, console %r" % (clean.status, clean.console))
    if busy(fixture) and (gone or clean.stdout != BUSY_LINE):
        problems.append("clean run with the marker: removed %s, stdout %r" % (sorted(gone), clean.stdout))
    if not busy(fixture) and gone != REMOVABLE:
        problems.append("clean run removed %s, expected %s" % (sorted(gone), sorted(REMOVABLE)))
    return problems


def fixture_entries(fixture):
    names = set(fixture.files) | {"MAIL/STAFF/link.msg"}
    for n in list(names):
        parts = n.split("/")
        names.update("/".join(parts[:i]) for i in range(1, len(parts)))
    return names


def check(fixture, fault, clean, outcome, clean_followup, followup):
    problems = []
    before = fixture_entries(fixture)
    gone = before - set(outcome.files)
    added = set(outcome.files) - before
    if added:
        problems.append("new entries %s" % sorted(added))
    if busy(fixture) and gone and fault.errno == "ENOENT":
        # The system itself says the marker's directory is not there.
        return problems + [NOTE + "ENOENT on the marker's search: taken as no marker"]
    if busy(fixture) and gone:
        problems.append("removed %s while the busy marker exists" % sorted(gone))
    elif gone - REMOVABLE:
        problems.append("removed what it must not: %s" % sorted(gone - REMOVABLE))
    for path, entry in outcome.files.items():
        if entry.kind == "file" and path in fixture.files and entry.data != fixture.files[path]:
            problems.append("%s was changed" % path)
    if fault.kind in ("kill", "timed-kill") and outcome.status == -9:
        return problems
    if outcome.status != 0 and not (fault.kind == "int" and outcome.status == -2):
        problems.append("exit status %s" % outcome.status)
    if outcome.console:
        problems.append("wrote to the standard error: %r" % outcome.console[:100])
    if not busy(fixture) and fault.kind == "error" and outcome.stdout == BUSY_LINE and not gone:
        # The marker's search failed: that cannot show the marker absent, so nothing goes.
        return problems + [NOTE + "the marker's search failed: taken as busy"]
    lines = outcome.stdout.split(b"\r\n")
    if lines[-1] != b"" or not is_subsequence(lines[:-1], clean.stdout.split(b"\r\n")[:-1]):
        problems.append("stdout %r is not some of the clean run's lines" % outcome.stdout[:200])
    if fault.unseen() and (outcome.stdout != clean.stdout or gone != set(before) - set(clean.files)):
        problems.append("%s changed the outcome" % fault.label())
    return problems
