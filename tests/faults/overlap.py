# SPDX-License-Identifier: MIT
"""Runs that overlap: pairs of runs on long lists in one directory, the second started a few
milliseconds after the first, as a scheduler and an operator start them.

Of two runs of one tool (vemtrax u and e, e and e; TAVEX with two recipient words) one works
and leaves exactly what it leaves alone, while the other ends with the fatal stop 005, its
console cut where the tool takes its lock, having changed nothing; or the second started only
once the first had put its result in place, and the two ran one after the other. TAVEX and
PURGOX on the same list never stop each other: the purge is that of a purge alone, and the
batch is whole, with the blocks of the directories whose messages were still there.
After every pair vemtrax.nx2 is a complete watch list and nximport.bat is absent or whole.

In half of the pairs the second run is stopped while it runs (Ctrl-C, SIGTERM or kill -9), as
an operator stops the run he started by hand: the first run still leaves exactly what it
leaves alone, and the stopped run takes away nothing of another's; a run of another tool that
goes on is not disturbed.
"""
import collections
import dataclasses
import os
import shutil
import signal
import subprocess
import tempfile
import time
from typing import Callable, Optional

import faults
from faults import DIR, FATAL_RE, RUN_TIMEOUT, environment, make_fixture, scratch_root, snapshot

MAX_DELAY = 0.008        # the second run starts up to this many seconds after the first
# The second run is stopped up to this many seconds after its start: a run that finds the
# lock taken ends within some 1.5 ms; TAVEX and PURGOX on the mail installation take some
# 30 ms.
STOP_WINDOW = {True: 0.002, False: 0.035}
STOPS = ("INT", "TERM", "KILL")
WATCHED_FILES = 300
WATCH_LINES = 6000       # a pass of some tens of milliseconds
MAIL_DIRS = 300
TAVEX_LINES = 3000       # a batch of some megabytes
PURGOX_ARGS = ["TAVEX.NX2", "IMPORT.FLG"]

# What the run that finds the lock taken has written when it stops.
LOSER_CONSOLE = {"vemtrax": b"\r\nvemtrax 1.1\r\nWorking ", "tavex": b""}


@dataclasses.dataclass
class Pair:
    name: str
    runs: tuple                          # ((tool, args), (tool, args)), in starting order
    files: dict                          # path -> bytes | DIR
    setup: Optional[Callable] = None     # setup(workdir) after the files
    locked: bool = True                  # one run at a time: both are runs of one tool


@dataclasses.dataclass
class Run:
    status: Optional[int]
    stdout: bytes
    console: bytes


def watch_installation():
    """A watch list of WATCH_LINES lines over WATCHED_FILES files, each named many times: a
    quarter unchanged, half changed, a quarter missing; every export line different."""
    vem = faults.load_tool("vemtrax")
    files, times = {"WATCH": DIR}, {}
    kinds = ["unchanged", "changed", "changed", "missing"]
    for i in range(WATCHED_FILES):
        path = "WATCH/F%03d.DAT" % i
        if kinds[i % 4] != "missing":
            files[path] = b"data\r\n"
            times[path] = vem.T_UNCHANGED if kinds[i % 4] == "unchanged" else vem.T_CHANGED
    lines = []
    for n in range(WATCH_LINES):
        i = n % WATCHED_FILES
        stored = "543014781" if kinds[i % 4] == "missing" else vem.dos_stamp(vem.T_UNCHANGED)
        lines.append("WATCH\\F%03d.DAT;%s;EXPORT %05d" % (i, stored, n))
    files["vemtrax.nx2"] = vem.crlf(*lines)

    def setup(work):
        for path, when in times.items():
            os.utime(os.path.join(work, path), (when, when))
    return files, setup


def mail_installation():
    """A directory list of TAVEX_LINES lines over MAIL_DIRS directories, each with messages
    and named many times, target names unique in their first 7 characters; an earlier
    batch."""
    tav = faults.load_tool("tavex")
    files = {"nximport.bat": tav.OLD_BATCH}
    for i in range(MAIL_DIRS):
        files["MAIL/D%03d/2.msg" % i] = tav.MSG
        files["MAIL/D%03d/1.MSG" % i] = tav.MSG
    files["TAVEX.NX2"] = b"".join(b"MAIL\\D%03d;IMPORT T%04d\r\n" % (n % MAIL_DIRS, n)
                                  for n in range(TAVEX_LINES))
    return files


def pairs():
    watch, watch_setup = watch_installation()
    mail = mail_installation()
    tavex = ("tavex", ["SYSOP"])
    purgox = ("purgox", PURGOX_ARGS)
    return [
        Pair("vemtrax u, then e", (("vemtrax", ["u"]), ("vemtrax", ["e"])), watch, watch_setup),
        Pair("vemtrax e, then e", (("vemtrax", ["e"]), ("vemtrax", ["e"])), watch, watch_setup),
        # Words of different lengths, so that two batches written at once garble the tail.
        Pair("tavex SYSOP, then tavex OPERATOR", (tavex, ("tavex", ["OPERATOR"])), mail),
        Pair("tavex, then purgox", (tavex, purgox), mail, locked=False),
        Pair("purgox, then tavex", (purgox, tavex), mail, locked=False),
    ]


# ---- Running ------------------------------------------------------------------------------

def start(program, args, work, logs, k):
    out = open(os.path.join(logs, "%d.out" % k), "w+b")
    err = open(os.path.join(logs, "%d.err" % k), "w+b")
    proc = subprocess.Popen([program] + list(args), cwd=work, env=environment(),
                            stdin=subprocess.DEVNULL, stdout=out, stderr=err)
    return proc, out, err


def finish(proc, out, err):
    try:
        status = proc.wait(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        status = None
    results = []
    for f in (out, err):
        f.seek(0)
        results.append(f.read())
        f.close()
    return Run(status, results[0], results[1])


def run_together(pair, programs, runs, delay, stop=None):
    """The runs started `delay` seconds apart (None: one after the other's end), in a fresh
    copy of the pair's files; `stop` (signal name, seconds) sends the last run started that
    signal that long after its start. Returns (runs' results, files after)."""
    work = tempfile.mkdtemp(prefix="overlap_", dir=scratch_root())
    logs = tempfile.mkdtemp(prefix="overlap_logs_", dir=scratch_root())
    try:
        make_fixture(pair, work)
        results, started = [], []
        for k, (tool, args) in enumerate(runs):
            if delay is None:
                results.append(finish(*start(programs[tool], args, work, logs, k)))
                continue
            if k:
                time.sleep(delay)
            started.append(start(programs[tool], args, work, logs, k))
        if stop is not None:
            time.sleep(stop[1])
            # A run that has ended is not signalled (send_signal reaps it first).
            started[-1][0].send_signal(signal.Signals["SIG" + stop[0]])
        results += [finish(*s) for s in started]
        return results, snapshot(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(logs, ignore_errors=True)


def references(pair, programs):
    """What each run leaves alone, and what the two leave one after the other, both orders."""
    first, second = pair.runs
    return {
        "before": run_together(pair, programs, [], None)[1],
        "alone": [run_together(pair, programs, [r], None) for r in pair.runs],
        "in order": run_together(pair, programs, [first, second], None),
        "reversed": run_together(pair, programs, [second, first], None),
    }


# ---- Judging ------------------------------------------------------------------------------

def comparable(files):
    return {k: (e.kind, e.data, e.mode) for k, e in files.items()}


def file_differences(files, want):
    got, expected = comparable(files), comparable(want)
    found = []
    for name in sorted(set(got) | set(expected)):
        if got.get(name) == expected.get(name):
            continue
        if name not in got:
            found.append("%s missing" % name)
        elif name not in expected:
            found.append("%s left behind (%d bytes)" % (name, len(got[name][1])))
        else:
            found.append("%s differs (%d bytes, expected %d)" % (name, len(got[name][1]), len(expected[name][1])))
    return found


def results(refs):
    """The files as each run alone and the two one after the other leave them."""
    return [r[1] for r in refs["alone"]] + [refs["in order"][1], refs["reversed"][1]]


def whole_list_problems(files, refs, stopped=False):
    """vemtrax.nx2 and nximport.bat, the files that a reader takes at any moment, as some run
    leaves them, or (after a stop) as they were."""
    problems = []
    candidates = results(refs) + ([refs["before"]] if stopped else [])
    for name in ("vemtrax.nx2", "nximport.bat"):
        entry = files.get(name)
        if not any(name in c for c in candidates):
            continue
        if entry is None and name == "vemtrax.nx2":
            problems.append("no watch list as vemtrax.nx2 (vemtrax.tmp %s)" % (
                "%d bytes" % len(files["vemtrax.tmp"].data) if "vemtrax.tmp" in files else "none"))
        elif entry is not None and not any(c.get(name) and c[name].data == entry.data for c in candidates):
            problems.append("%s is not what any run leaves whole (%d bytes)" % (name, len(entry.data)))
    return problems


def same_run(got, want):
    problems = []
    if (got.status, got.stdout) != (want.status, want.stdout):
        problems.append("status %s, stdout %r; alone %s, %r" % (got.status, got.stdout[:80], want.status, want.stdout[:80]))
    if got.console != want.console:
        problems.append("console %d bytes, ending %r; alone %d bytes" % (len(got.console), got.console[-40:], len(want.console)))
    return problems


def fatal_005(stdout):
    """`stdout` is the fatal stop 005 alone: the lock was taken."""
    m = FATAL_RE.fullmatch(stdout)
    return m is not None and m.group(1) == b"005"


def loser_problems(tool, got):
    problems = []
    if not fatal_005(got.stdout):
        problems.append("stdout %r, expected the fatal stop 005" % got.stdout[:80])
    if got.console != LOSER_CONSOLE[tool]:
        problems.append("console %r, expected %r" % (got.console[:80], LOSER_CONSOLE[tool]))
    return problems


def judge_locked(pair, refs, results, files):
    """(class, problems) for a pair of runs of one tool started a few milliseconds apart."""
    statuses = tuple(r.status for r in results)
    problems = whole_list_problems(files, refs)
    if statuses in ((0, 5), (5, 0)):
        winner = statuses.index(0)
        loser = 1 - winner
        alone_run, alone_files = refs["alone"][winner][0][0], refs["alone"][winner][1]
        problems += ["the run that went on: " + p for p in same_run(results[winner], alone_run)]
        problems += ["the run that stopped: " + p for p in loser_problems(pair.runs[loser][0], results[loser])]
        problems += file_differences(files, alone_files)
        return ("the first ran, the second stopped" if winner == 0 else
                "the second ran, the first stopped"), problems
    if statuses == (0, 0):
        # The second took the lock once the first had replaced its list, or found the first
        # ended: one after the other, also when started close together, as a loaded machine
        # may hold a just started run back for longer than a whole run of the other takes.
        # Two runs at once would leave files of neither order.
        for key, order in (("in order", results), ("reversed", results[::-1])):
            seq_runs, seq_files = refs[key]
            if not file_differences(files, seq_files) and \
                    all(not same_run(g, w) for g, w in zip(order, seq_runs)):
                return "one after the other", problems
        problems.append("both ended with status 0, but not as one after the other: %s" %
                        "; ".join(file_differences(files, refs["in order"][1])[:4]))
        return "both went on", problems
    problems.append("exit statuses %s and %s" % statuses)
    return "other ends", problems


def judge_unlocked(pair, refs, results, files):
    """(class, problems) for TAVEX and PURGOX on the same list."""
    tav = faults.load_tool("tavex")
    problems = []
    tavex_at = 0 if pair.runs[0][0] == "tavex" else 1
    alone = refs["alone"]
    for k, r in enumerate(results):
        problems += ["%s: %s" % (pair.runs[k][0], p) for p in same_run(r, alone[k][0][0])]
    # Everything but the batch as the purge alone leaves it; the batch whole, with the blocks
    # of the directories whose messages the purge had not yet removed.
    purged = dict(alone[1 - tavex_at][1])
    kept = {k: v for k, v in files.items() if k != "nximport.bat"}
    purged.pop("nximport.bat", None)
    problems += file_differences(kept, purged)
    full = alone[tavex_at][1]["nximport.bat"].data
    batch = files.get("nximport.bat")
    if batch is None:
        return "no batch: every message already gone", problems
    if batch.data == full:
        return "the whole batch", problems
    if tav.is_partial_import(batch.data, tav.split_blocks(full)):
        return "a whole batch without the purged directories", problems
    problems.append("nximport.bat is no whole batch (%d bytes, ending %r)" % (len(batch.data), batch.data[-40:]))
    return "no whole batch", problems


def died_of(run, sig):
    """The run ended by the signal `sig` (its name): Ctrl-C shows the status 255 once the tool
    has its handler, the death by the signal before."""
    return run.status == -signal.Signals["SIG" + sig] or (sig == "INT" and run.status == 255)


def stopped_console_problems(got, sig, may_reach, loser=False):
    """A stopped run's console: a beginning of one that it writes in `may_reach`, then "^C"
    after Ctrl-C once it has its handler. Nothing on the standard output, but the fatal stop
    005 of a run that found the lock taken (`loser`) and was stopped on its way out."""
    console = got.console
    if sig == "INT" and got.status == 255:
        if not console.endswith(b"^C\r\n"):
            return ["console %r after Ctrl-C, without ^C" % console[-60:]]
        console = console[:-4]
    if got.stdout and not (loser and fatal_005(got.stdout)):
        return ["stdout %r after SIG%s" % (got.stdout[:80], sig)]
    if not any(c.startswith(console) for c in may_reach):
        return ["console %r after SIG%s" % (console[-60:], sig)]
    return []


def cut_back(text, sig):
    """`text` ends on a whole line, as a stop leaves a file that it cuts back (kill -9 cuts
    nothing)."""
    return sig == "KILL" or not text or text.endswith(b"\r\n")


def leftovers(files, refs, sig):
    """(the files without the temporary ones that a stopped run may leave, problems): kill -9
    may leave nximport.tmp; any stop may leave vemtrax.tmp, the beginning of a new list, cut
    back to whole lines unless by kill -9."""
    problems = []
    if "nximport.tmp" in files and sig != "KILL":
        problems.append("nximport.tmp left behind after SIG%s" % sig)
    tmp = files.get("vemtrax.tmp")
    lists = [c["vemtrax.nx2"].data for c in results(refs) if "vemtrax.nx2" in c]
    if tmp is not None and not (any(l.startswith(tmp.data) for l in lists) and
                                cut_back(tmp.data, sig)):
        problems.append("vemtrax.tmp left behind, no beginning of a new list cut at a line end "
                        "(%d bytes, ending %r)" % (len(tmp.data), tmp.data[-30:]))
    kept = {k: v for k, v in files.items() if k not in ("nximport.tmp", "vemtrax.tmp")}
    return kept, problems


def export_problems(files, refs, sig):
    """export.nx2 after a stopped export pass that ran before the pair's first run: a
    beginning of its export alone, cut back to whole lines, and after it, once its line is
    ended, what the first run alone exports."""
    got = files.get("export.nx2")
    first, second = (r[1].get("export.nx2") for r in refs["alone"])
    if got is None or (first is not None and got.data == first.data):
        return []
    tail = first.data if first is not None else b""
    left = got.data[:len(got.data) - len(tail)]
    pieces = [left]
    if tail and left:
        # The first run ended the piece's line: nothing after an LF, an LF after a CR, CR LF
        # after anything else.
        pieces = [p for p, added in ((left, b""), (left[:-1], b"\n"), (left[:-2], b"\r\n"))
                  if left == p + added and (p.endswith(b"\n") if not added else
                                            p.endswith(b"\r") if added == b"\n" else
                                            not p.endswith((b"\r", b"\n")))]
    if got.data.endswith(tail) and second is not None and \
            any(second.data.startswith(p) and cut_back(p, sig) for p in pieces):
        return []
    return ["export.nx2 is no beginning of the stopped pass's export, cut at a line end, and "
            "the first run's after it (%d bytes)" % len(got.data)]


def judge_stopped(pair, refs, results, files, sig):
    """(class, problems) for a pair whose second run was sent `sig` while it ran."""
    first, second = results
    if not died_of(second, sig):
        judge = judge_locked if pair.locked else judge_unlocked
        cls, problems = judge(pair, refs, results, files)
        return "not stopped by SIG%s: %s" % (sig, cls), problems
    problems = whole_list_problems(files, refs, stopped=True) if pair.locked else []
    tool = pair.runs[1][0]
    kept, found = leftovers(files, refs, sig)
    problems += found
    if pair.locked and first.status == 5:
        # The second took the lock first and was stopped in its pass: the first changed
        # nothing, and the second left what a stopped run leaves, an export file cut back to
        # whole lines (but after kill -9) among it.
        problems += ["the run that stopped: " + p for p in loser_problems(pair.runs[0][0], first)]
        exports, alone_exports = files.get("export.nx2"), refs["alone"][1][1].get("export.nx2")
        if exports is not None and not (alone_exports is not None and cut_back(exports.data, sig)
                                        and alone_exports.data.startswith(exports.data)):
            problems.append("export.nx2 is no beginning of the export alone cut at a line end "
                            "(%d bytes)" % len(exports.data))
        return "the second ran and was stopped, the first stopped", problems
    if pair.locked:
        # The second stopped at the lock; or worked on the list that the first had put in
        # place; or took the lock before the first reached it, was stopped, and the first ran
        # after it. The files are those of the first alone or of the two one after the
        # other; in the last case with what the stopped pass exported before them.
        alone_run, alone_files = refs["alone"][0][0][0], refs["alone"][0][1]
        problems += ["the run that went on: " + p for p in same_run(first, alone_run)]
        reach = [LOSER_CONSOLE[tool], refs["in order"][0][1].console, refs["alone"][1][0][0].console]
        problems += ["the stopped run: " + p for p in
                     stopped_console_problems(second, sig, reach, loser=True)]
        exports = export_problems(files, refs, sig)
        problems += exports
        if not exports:
            kept = {k: v for k, v in kept.items() if k != "export.nx2"}
            alone_files = {k: v for k, v in alone_files.items() if k != "export.nx2"}
        # A second tavex that took the lock once the first had ended removed the batch in
        # place as its first step, and was stopped before its own took the name.
        batch_taken = {k: v for k, v in alone_files.items() if k != "nximport.bat"}
        if file_differences(kept, alone_files) and file_differences(kept, refs["in order"][1]):
            if tool == "tavex" and "nximport.bat" not in kept and not file_differences(kept, batch_taken):
                return "the first ran, then the second removed its batch and was stopped", problems
            problems += file_differences(kept, alone_files)
        return "the first ran, the second was stopped", problems
    # TAVEX and PURGOX: the run that goes on as alone; of the stopped one, a beginning.
    tav = faults.load_tool("tavex")
    tavex_at = 0 if pair.runs[0][0] == "tavex" else 1
    alone = refs["alone"]
    problems += ["%s: %s" % (pair.runs[0][0], p) for p in same_run(first, alone[0][0][0])]
    problems += ["%s stopped: %s" % (tool, p) for p in
                 stopped_console_problems(second, sig, [alone[1][0][0].console])
                 if not (tool == "purgox" and p.startswith("stdout"))]
    if tool == "purgox" and not alone[1][0][0].stdout.startswith(second.stdout):
        problems.append("purgox stopped: stdout %r, no beginning of its output alone" % second.stdout[-80:])
    before, purged = refs["before"], alone[1 - tavex_at][1]
    batch_names = ("nximport.bat", "nximport.tmp")
    kept = {k: v for k, v in kept.items() if k not in batch_names}
    if tool == "purgox":
        # Some of the messages that the purge alone removes are gone, nothing else.
        gone = set(before) - set(kept) - set(batch_names)
        problems += ["purgox removed %s, which it keeps alone" % sorted(gone & set(purged))[:4]] \
            if gone & set(purged) else []
        problems += file_differences(kept, {k: v for k, v in before.items() if k in kept})
        olds = []
    else:
        problems += file_differences(kept, {k: v for k, v in purged.items() if k not in batch_names})
        olds = [before["nximport.bat"].data]
    full = alone[tavex_at][1]["nximport.bat"].data
    batch = files.get("nximport.bat")
    if batch is None:
        return "no batch", problems
    if batch.data in olds:
        return "the earlier batch", problems
    if batch.data == full or tav.is_partial_import(batch.data, tav.split_blocks(full)):
        return "a whole batch", problems
    problems.append("nximport.bat is no whole batch (%d bytes, ending %r)" % (len(batch.data), batch.data[-40:]))
    return "no whole batch", problems


def run_trial(pair, programs, refs, delay, stop):
    results, files = run_together(pair, programs, pair.runs, delay, stop)
    if any(r.status is None for r in results):
        return "hung", ["a run did not end within %d s" % RUN_TIMEOUT]
    if stop is not None:
        return judge_stopped(pair, refs, results, files, stop[0])
    judge = judge_locked if pair.locked else judge_unlocked
    return judge(pair, refs, results, files)


# ---- The stress case ----------------------------------------------------------------------

_worker_state = {}


def trial_in_worker(job):
    name, programs, delay, stop = job
    if name not in _worker_state:
        pair = {p.name: p for p in pairs()}[name]
        _worker_state[name] = (pair, references(pair, programs))
    pair, refs = _worker_state[name]
    return run_trial(pair, programs, refs, delay, stop)


def reference_problems(pair, refs):
    """The runs alone must work, or the pairs prove nothing."""
    problems = []
    for (tool, args), ((run,), _) in zip(pair.runs, refs["alone"]):
        if run.status != 0 or (run.stdout and tool != "purgox"):
            problems.append("%s %s alone: status %s, stdout %r" % (tool, " ".join(args), run.status, run.stdout[:80]))
    return problems


def stress(programs, pool, in_worker, trials, rng, name_filter, verbose):
    """Runs `trials` pairs of every kind in `pool` (`in_worker` takes a job there to
    trial_in_worker), and as many again with the second run stopped; prints one line per kind
    and the figures. Returns (passed, failed)."""
    passed = failed = 0
    total = collections.Counter()
    for pair in pairs():
        if trials <= 0 or name_filter not in "overlap/" + pair.name or \
                any(programs.get(t) is None for t, _ in pair.runs):
            continue
        refs = references(pair, programs)
        problems = reference_problems(pair, refs)
        if problems:
            failed += 1
            print("FAIL overlap/%s: %s" % (pair.name, "; ".join(problems)))
            continue
        window = STOP_WINDOW[pair.locked]
        trial_args = [(rng.uniform(0.0, MAX_DELAY), None) for _ in range(trials)] + \
            [(rng.uniform(0.0, MAX_DELAY), (STOPS[k % len(STOPS)], rng.uniform(0.0, window)))
             for k in range(trials)]
        jobs = [(pair.name, programs, d, stop) for d, stop in trial_args]
        classes = collections.Counter()
        bad = []
        for (delay, stop), (cls, problems) in zip(trial_args, pool.map(in_worker, jobs)):
            classes[cls] += 1
            total["pairs"] += 1
            if stop is not None:
                total["stops sent"] += 1
                if not cls.startswith("not stopped"):
                    total["runs stopped"] += 1
                    total["killed" if stop[0] == "KILL" else "stopped by SIG" + stop[0]] += 1
            if problems:
                bad.append((delay, stop, cls, problems))
        if pair.locked and not (classes["the first ran, the second stopped"] +
                                classes["the second ran, the first stopped"]):
            bad.append((0.0, None, "-", ["no pair overlapped: the stress tried nothing"]))
        # A second run that ends at the lock within a millisecond is often gone before its
        # stop arrives: the stress must hit running ones over all pairs, not in every kind.
        passed += 2 * trials - len([b for b in bad if b[2] != "-"])
        failed += len(bad)
        shown = ", ".join("%s %d" % (c, n) for c, n in sorted(classes.items()))
        print("%s overlap/%s: %d pairs started 0 to %d ms apart, in %d the second stopped 0 "
              "to %d ms after its start: %s" % ("FAIL" if bad else "ok  ", pair.name, 2 * trials,
                                                MAX_DELAY * 1000, trials, window * 1000, shown))
        for delay, stop, cls, problems in bad[:10 if not verbose else len(bad)]:
            when = "" if stop is None else ", SIG%s %.1f ms after" % stop
            for p in problems[:6]:
                print("       %.1f ms apart%s, %s: %s" % (delay * 1000, when, cls, p))
        if len(bad) > 10 and not verbose:
            print("       ... and %d more pairs" % (len(bad) - 10))
    if total["stops sent"] and not total["runs stopped"]:
        failed += 1
        print("FAIL overlap: no second run was stopped while it ran: the stops tried nothing")
    if total["pairs"]:
        print("overlap: %d pairs of runs; %d second runs sent a stop, %d of them stopped while "
              "they ran (%d by kill -9, %d by Ctrl-C, %d by SIGTERM); %d passed, %d failed" % (
                  total["pairs"], total["stops sent"], total["runs stopped"], total["killed"],
                  total["stopped by SIGINT"], total["stopped by SIGTERM"], passed, failed))
    return passed, failed
