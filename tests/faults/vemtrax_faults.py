# SPDX-License-Identifier: MIT
"""vemtrax under faults: at every moment, kill -9 included, vemtrax.nx2 is the old watch list
or the new one, never missing; every watched file that changed is exported at least once over
the failed run and the clean run after it, and the clean run's export lines are lines of their
own, never glued to a piece of a line that a killed run left; export.nx2 ends on a whole line
but after kill -9; a failure of its own files is always the fatal stop; SIGTERM and SIGHUP
tidy as Ctrl-C does, silently, and the run then dies of that signal."""
import os
import time

from faults import DIR, NOTE, Fixture, check_clean_end, check_fatal, killed, stopped

BANNER = b"\r\nvemtrax 1.1\r\n"
OWN_FILES = ("vemtrax.nx2", "vemtrax.tmp", "export.nx2")
T_UNCHANGED = 829560412  # 1996-04-15 07:26:52 UTC
T_CHANGED = 855060000    # 1997-02-04 12:40:00 UTC
NEW_LIST_BLOCK = 64 * 1024  # vemtrax.tmp reaches the disk in blocks of this size


def dos_stamp(seconds):
    t = time.gmtime(seconds)
    date = (t.tm_year - 1980) << 9 | t.tm_mon << 5 | t.tm_mday
    clock = t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2
    packed = date << 16 | clock
    return str(packed - (1 << 32) if packed >= 1 << 31 else packed)


def crlf(*lines):
    return b"".join(l.encode("latin-1") + b"\r\n" for l in lines)


def installation(count, long_export=False):
    """A watch list of `count` lines over WATCH/: every third file unchanged, every fifth one
    missing, every seventh read-only (absent to the probe), the rest changed; with export
    lines long enough that the export file crosses many 128-character boundaries."""
    lines, files, times, read_only = [], {"WATCH": DIR}, {}, []
    for i in range(count):
        name = "WATCH\\F%05d.DAT" % i
        path = "WATCH/F%05d.DAT" % i
        export = ("EXPORT %05d " % i) + ("x" * (i % 40) if long_export else "")
        if i % 5 == 4:
            stored = "543014781"          # gone since: exported once with stamp 0
        elif i % 7 == 6:
            files[path] = b"read-only\r\n"
            read_only.append(path)
            stored = "0"                  # absent to the probe, as it was: not exported
        elif i % 3 == 0:
            files[path] = b"same\r\n"
            times[path] = T_UNCHANGED
            stored = dos_stamp(T_UNCHANGED)
        else:
            files[path] = b"changed\r\n"
            times[path] = T_CHANGED
            stored = dos_stamp(T_UNCHANGED)
        extra = ";AFTER THIRD" if i % 11 == 10 else ""
        lines.append("%s;%s;%s%s" % (name, stored, export, extra))

    def setup(work):
        for path, when in times.items():
            os.utime(os.path.join(work, path), (when, when))
        for path in read_only:
            os.chmod(os.path.join(work, path), 0o444)
    files["vemtrax.nx2"] = crlf(*lines)
    return files, setup


def fixtures():
    small, small_setup = installation(9, long_export=True)
    with_export = dict(small, **{"export.nx2": b"EARLIER LINE\r\n\x1a"})
    big, big_setup = installation(4000)
    return [
        Fixture("export, new export file", "vemtrax", ["e"], small, small_setup, followup=["e"],
                stops=("TERM", "HUP")),
        Fixture("export, export file there", "vemtrax", ["E"], with_export, small_setup,
                followup=["e"], stops=("TERM",)),
        Fixture("update", "vemtrax", ["u"], small, small_setup, followup=["u"], stops=("TERM",)),
        Fixture("export, long run, kill -9 and SIGTERM", "vemtrax", ["e"], big, big_setup,
                followup=["e"], timed_kills=100, timed_stops=30, stop_writes=8,
                strace_points=False, nofile=False, fsize=False, interrupt=False),
        # A new list of several large blocks, for the full disk at each of them; the export
        # file beside it keeps its 128-character blocks and meets the limits between.
        Fixture("export, large list, full disk", "vemtrax", ["e"], big, big_setup, followup=["e"],
                fsize_step=NEW_LIST_BLOCK, strace_points=False, nofile=False, interrupt=False),
    ]


def data(outcome, name):
    entry = outcome.files.get(name)
    return entry.data if entry and entry.kind == "file" else None


def lines_of(text):
    return text.split(b"\r\n")[:-1] if text else []


def check_clean(fixture, clean, followup):
    problems = []
    if clean.status != 0 or clean.stdout or not clean.console.startswith(BANNER + b"Working ."):
        problems.append("clean run: status %s, stdout %r, console %r" % (clean.status, clean.stdout, clean.console[:80]))
    if data(clean, "vemtrax.tmp") is not None:
        problems.append("clean run left vemtrax.tmp")
    if fixture.args[0] in "eE" and not lines_of(data(clean, "export.nx2")):
        problems.append("clean run exported nothing")
    if followup.status != 0 or data(followup, "vemtrax.nx2") != data(clean, "vemtrax.nx2"):
        problems.append("a second clean run changed the watch list (status %s)" % followup.status)
    return problems


def probe_call(call):
    """A call of a probe open (never blocking, which no other open is) or on a watched file:
    its failure makes the file count as absent, which is no failure of the run."""
    opening = call.text if call.name in ("openat", "open") else call.fd_open
    return "O_NONBLOCK" in opening or any(s.startswith("WATCH") for s in call.subjects())


def own_call(call):
    return not probe_call(call) and any(os.path.basename(s) in OWN_FILES for s in call.subjects())


def without_end_mark(text):
    """What an append keeps of a file: the text before a Ctrl-Z among its last 128."""
    mark = text.find(b"\x1a", max(len(text) - 128, 0))
    return text if mark < 0 else text[:mark]


def stamp_lost(line, clean_line):
    """`line` is `clean_line` written anew with the stamp "0": the probe of its file failed."""
    name, _, rest = clean_line.partition(b";")
    export = rest.partition(b";")[2].split(b";")[0]
    return line == name + b";0;" + export


def whole_new_lines(got, clean, probe_fault):
    """vemtrax.tmp cut back to whole lines: the first lines of the new list, any of them with
    the stamp "0" where a probe answered absent."""
    a, b = lines_of(got), lines_of(clean)
    return not got or (got.endswith(b"\r\n") and len(a) <= len(b) and
                       all(x == y or (probe_fault and stamp_lost(x, y)) for x, y in zip(a, b)))


def list_after_probe_fault(got, clean):
    """A watch list that a pass gives when one probe answered absent."""
    a, b = lines_of(got), lines_of(clean)
    return len(a) == len(b) and got.endswith(b"\r\n") and \
        all(x == y or stamp_lost(x, y) for x, y in zip(a, b))


def check(fixture, fault, clean, outcome, clean_followup, followup):
    problems = []
    old = fixture.files["vemtrax.nx2"]
    new = data(clean, "vemtrax.nx2")
    nx2, tmp = data(outcome, "vemtrax.nx2"), data(outcome, "vemtrax.tmp")
    exports = data(outcome, "export.nx2")
    call = fault.call
    status = outcome.status
    probe_fault = fault.kind in ("error", "nofile") and (call is None or probe_call(call))
    exporting = fixture.args[0] in "eE"

    # One complete watch list, whatever happened.
    if status == 0 and probe_fault:
        if not (nx2 == new or (nx2 is not None and list_after_probe_fault(nx2, new))):
            problems.append("status 0, watch list neither the clean one nor one probe short")
    elif status == 0:
        if nx2 != new:
            problems.append("status 0 but the watch list differs from the clean run's")
    elif nx2 not in (old, new):
        problems.append("vemtrax.nx2 is neither the old list nor the new one: vemtrax.nx2 %s, vemtrax.tmp %s" % (show(nx2), show(tmp)))
    if status == 0 and tmp is not None:
        problems.append("status 0 left vemtrax.tmp")

    # The export file: what it held stays, whole lines, and nothing lost over this run and
    # the next.
    earlier = fixture.files.get("export.nx2")
    if earlier is not None and status is not None and status >= 0 and \
            not (exports or b"").startswith(without_end_mark(earlier)):
        problems.append("export.nx2 lost what it held before the run (%s)" % show(exports))
    if exports is not None and exports and not exports.endswith(b"\r\n") and \
            not exports.endswith(b"\x1a"):
        if killed(fault, outcome):
            # The 128-character blocks reach the file wherever they end; after a kill no one
            # cuts the piece of a line off: the next pass must end it before its own lines.
            problems.append(NOTE + "kill -9 left export.nx2 ending inside a line")
        else:
            problems.append("export.nx2 ends inside a line: ...%r" % exports[-40:])
    if exporting and followup is not None:
        after = data(followup, "export.nx2") or b""
        have = set(lines_of(after))
        earlier = fixture.files.get("export.nx2", b"")
        wanted = set(lines_of(data(clean, "export.nx2"))) - set(lines_of(earlier))
        lost = sorted(wanted - have)
        if lost:
            problems.append("exported neither by the failed run nor by the next: %s" % lost[:4])
        if followup.status != 0:
            problems.append("the clean run after it ended with %s" % followup.status)
        elif nx2 is not None:
            problems += appended_problems(exports, after, still_to_export(nx2, new))
    elif not exporting and exports != fixture.files.get("export.nx2"):
        problems.append("the update pass touched export.nx2")

    if killed(fault, outcome):
        return problems

    if tmp is not None and not whole_new_lines(tmp, new, probe_fault):
        problems.append("vemtrax.tmp holds %s, not whole lines of the new list" % show(tmp))
    if fault.kind == "stop" and not stopped(fault, outcome):
        problems.append("status %s after SIG%s, expected the death by that signal" % (status, fault.sig))
    console_prefix = clean.console.startswith(outcome.console)
    if status == 0:
        problems += check_clean_end(outcome, fault, own_call, clean.console, console_may_differ=probe_fault)
        if exporting and not probe_fault and exports != data(clean, "export.nx2"):
            problems.append("status 0 but export.nx2 differs from the clean run's")
    elif status == 255:
        if fault.kind != "int":
            problems.append("status 255 without Ctrl-C")
        if outcome.stdout:
            problems.append("stdout %r after Ctrl-C" % outcome.stdout)
        if not (outcome.console.endswith(b"^C\r\n") and clean.console.startswith(outcome.console[:-4])):
            problems.append("console %r after Ctrl-C" % outcome.console[-120:])
    elif stopped(fault, outcome):
        if outcome.stdout:
            problems.append("stdout %r after SIG%s" % (outcome.stdout, fault.sig))
        if not console_prefix:
            problems.append("console %r after SIG%s" % (outcome.console[-120:], fault.sig))
    else:
        if fault.kind in ("kill", "int", "timed-stop") or fault.unseen():
            problems.append("status %s after %s" % (status, fault.label()))
        problems += check_fatal(outcome, fault)
        if not console_prefix and not probe_fault:
            problems.append("console %r" % outcome.console[-120:])
    return problems


def still_to_export(left, new):
    """The export lines, in order, that a clean pass over the watch list `left` writes: those
    of the lines whose stamp is not yet the one that the clean pass recorded in `new`."""
    return [(n.split(b";") + [b"", b""])[2]
            for l, n in zip(lines_of(left), lines_of(new)) if l != n]


def appended_problems(left, after, wanted):
    """What the clean pass after a faulty one added to the export file `left` it found: first
    the line end that a piece of a line lacks (LF after a final CR, CR LF otherwise), then
    the export lines `wanted`, each a line of its own."""
    kept = without_end_mark(left or b"")
    if kept and not kept.endswith(b"\n"):
        kept += b"\n" if kept.endswith(b"\r") else b"\r\n"
    after = after or b""
    if not after.startswith(kept):
        if after.startswith(kept.rstrip(b"\r\n")):
            return ["the next pass glued its first export line to the piece %r: %r" %
                    (kept.rstrip(b"\r\n")[-30:], after[len(kept.rstrip(b"\r\n")) - 30:][:70])]
        return ["the next pass did not keep what export.nx2 held (%s, then %s)" % (show(left), show(after))]
    added = after[len(kept):]
    if added and not added.endswith(b"\r\n"):
        return ["the next pass left export.nx2 ending inside a line: ...%r" % added[-40:]]
    got = lines_of(added)
    if got != wanted:
        missing = [l for l in wanted if l not in set(got)]
        strange = [l for l in got if l not in set(wanted)]
        return ["the next pass exported %d lines, expected %d: missing %r, other %r" %
                (len(got), len(wanted), missing[:3], strange[:3])]
    return []


def show(b):
    if b is None:
        return "none"
    return "%d bytes" % len(b)
