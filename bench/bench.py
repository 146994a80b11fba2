#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmarks of the three tools as whole processes, each against the floor (bench/floor.c:
only the system calls a correct tool cannot avoid) and against what an operator would use
otherwise, timed in turn within one run on the same workload.

Workloads, generated the same way every time (fixed seed):
  tavex        a TAVEX.NX2 of N lines, one directory each, half of them with 2.msg, the others
               with 1.msg only (so that the probe reads the directory)
  vemtrax u/e  a watch list of N files in directories of 100: half changed since their stamp,
               one in twenty missing
  purgox       N/100 directories of 100 message files each, all listed
Wall time is the median of --rounds runs, and each ratio the median of the ratios taken round by
round (the contenders run one after another in each round, so a machine whose speed drifts
moves both sides of a ratio alike); peak memory (ru_maxrss of the process) is taken at N and at
10N lines or files on tmpfs (the 10N lists name the N directories or files ten times over, the
10N purge has ten times the directories). Each figure says which file system it ran on.
"""
import argparse
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import time

SEED = 6
T_OLD = 1_600_000_000   # the stamp that the watch list holds
T_NEW = 1_650_000_000   # the time of a changed file


def dos_stamp(seconds):
    t = time.gmtime(seconds)
    packed = ((t.tm_year - 1980) << 9 | t.tm_mon << 5 | t.tm_mday) << 16 | \
        (t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2)
    return str(packed - (1 << 32) if packed >= 1 << 31 else packed)


def base36(i, width):
    digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    s = ""
    for _ in range(width):
        s = digits[i % 36] + s
        i //= 36
    return s


# ---- Workloads ---------------------------------------------------------------------------

def make_tavex(root, n, lines):
    """N directories under MAIL, half with 2.msg; a list of `lines` lines over them."""
    rng = random.Random(SEED)
    mail = os.path.join(root, "MAIL")
    os.makedirs(mail)
    for i in range(n):
        d = os.path.join(mail, "D%06d" % i)
        os.mkdir(d)
        with open(os.path.join(d, "2.msg" if rng.random() < 0.5 else "1.msg"), "wb") as f:
            f.write(b"message\r\n")
    with open(os.path.join(root, "TAVEX.NX2"), "wb") as f:
        f.write(b"".join(b"MAIL\\D%06d\\;IMPORT T%s\r\n" % (i % n, base36(i, 6).encode())
                         for i in range(lines)))


def make_vemtrax(root, n, lines):
    """N files in directories of 100; a watch list of `lines` lines over them."""
    rng = random.Random(SEED)
    kinds = []
    for i in range(n):
        r = rng.random()
        kinds.append("missing" if r < 0.05 else "changed" if r < 0.55 else "same")
    for d in range(0, n, 100):
        os.makedirs(os.path.join(root, "W", "d%04d" % (d // 100)))
    for i, kind in enumerate(kinds):
        if kind == "missing":
            continue
        path = os.path.join(root, "W", "d%04d" % (i // 100), "f%02d.dat" % (i % 100))
        with open(path, "wb") as f:
            f.write(b"data\r\n")
        t = T_NEW if kind == "changed" else T_OLD
        os.utime(path, (t, t))
    old = dos_stamp(T_OLD).encode()
    with open(os.path.join(root, "vemtrax.nx2"), "wb") as f:
        f.write(b"".join(b"W\\d%04d\\f%02d.dat;%s;EXPORT LINE %07d\r\n" % ((i % n) // 100, i % 100, old, i)
                         for i in range(lines)))
    shutil.copy(os.path.join(root, "vemtrax.nx2"), os.path.join(root, "vemtrax.orig"))


def make_purge_list(root, dirs):
    with open(os.path.join(root, "PURGE.LST"), "wb") as f:
        f.write(b"".join(b"M\\P%05d;IMPORT P%05d\r\n" % (d, d) for d in range(dirs)))


def fill_purge(root, dirs):
    """100 message files in each directory (again after a purge), and a few other files."""
    names = ["m%02d.%s" % (k, "MSG" if k % 2 else "msg") for k in range(100)]
    flags = os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC
    for d in range(dirs):
        p = os.path.join(root, "M", "P%05d" % d)
        os.makedirs(p, exist_ok=True)
        fd = os.open(p, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for name in names + (["keep.txt"] if d == 0 else []):
                os.close(os.open(name, flags, 0o644, dir_fd=fd))
        finally:
            os.close(fd)


# ---- Running -------------------------------------------------------------------------------

STOPWATCH = None  # the floor program, which also times a process (floor measure ...)


def run(command, cwd):
    """(wall seconds, peak KiB, status, processor seconds) of one process, started by the
    small stopwatch so that its peak memory is its own; its output goes to /dev/null."""
    env = dict(os.environ, TZ="UTC", LC_ALL="C")
    out = subprocess.run([STOPWATCH, "measure"] + command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, check=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2]), float(out[3])


class Contender:
    def __init__(self, name, command, reset, slow_once=False):
        self.name = name
        self.command = command
        self.reset = reset        # reset(workdir) before each run, not timed
        self.slow_once = slow_once
        self.walls = []
        self.cpus = []
        self.rounds = []  # the round of each wall time, to pair it with the others'
        self.peak = 0


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def measure(contenders, work, rounds):
    for r in range(rounds):
        order = contenders[r % len(contenders):] + contenders[:r % len(contenders)]
        for c in order:
            if c.slow_once and c.walls and sum(c.walls) > 10:
                continue  # a reference that takes this long is timed once
            c.reset(work)
            wall, peak, status, cpu = run(c.command, work)
            if status != 0:
                raise SystemExit("%s ended with status %d in %s" % (c.name, status, work))
            c.walls.append(wall)
            c.cpus.append(cpu)
            c.rounds.append(r)
            c.peak = max(c.peak, peak)


def paired_ratio(a, b):
    """The median of a's wall time over b's, round by round (rounds where both ran)."""
    theirs = dict(zip(b.rounds, b.walls))
    return median([w / theirs[r] for r, w in zip(a.rounds, a.walls) if r in theirs])


def reset_tavex(work):
    for name in ("nximport.bat",):
        p = os.path.join(work, name)
        if os.path.exists(p):
            os.remove(p)


def reset_vemtrax(work):
    for name in ("export.nx2", "vemtrax.tmp"):
        p = os.path.join(work, name)
        if os.path.exists(p):
            os.remove(p)
    shutil.copy(os.path.join(work, "vemtrax.orig"), os.path.join(work, "vemtrax.nx2"))


def reset_purge(dirs):
    return lambda work: fill_purge(work, dirs)


def same_output(work, a, b, files):
    """The tool and the floor leave the same files: the floor does the tool's work."""
    got = []
    for c in (a, b):
        c.reset(work)
        run(c.command, work)
        got.append([open(os.path.join(work, f), "rb").read() if os.path.exists(os.path.join(work, f)) else None
                    for f in files])
    return got[0] == got[1]


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return "%d CPUs (nproc), %s, Linux %s" % (os.cpu_count(), model, platform.release())


def fs_type(path):
    out = subprocess.run(["df", "-T", path], capture_output=True, text=True).stdout.splitlines()
    return out[-1].split()[1] if len(out) > 1 else "?"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="release build tree of the tools")
    parser.add_argument("--floor", required=True, help="the built bench/floor.c")
    parser.add_argument("--where", action="append", required=True, help="folder to run in (tmpfs, disk)")
    parser.add_argument("--n", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", default="", help="tavex, vemtrax or purgox")
    parser.add_argument("--no-loops", action="store_true", help="leave out the bash loops (minutes each)")
    parser.add_argument("--no-10n", action="store_true", help="leave out the memory runs at 10N")
    opts = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    tool = {t: os.path.abspath(os.path.join(opts.build, t, t)) for t in ("tavex", "vemtrax", "purgox")}
    floor = os.path.abspath(opts.floor)
    global STOPWATCH
    STOPWATCH = floor
    n = opts.n
    rows = []
    print("machine: " + machine())
    for where in opts.where:
        fs = "%s (%s)" % (where, fs_type(os.path.dirname(os.path.abspath(where)) if not os.path.exists(where) else where))
        for scale in (1, 10):
            lines = n * scale
            for workload in ("tavex", "vemtrax", "purgox"):
                if opts.only and workload != opts.only:
                    continue
                if scale == 10 and (opts.no_10n or not fs.endswith("(tmpfs)")):
                    continue  # memory at 10N is a property of the program, measured on tmpfs
                work = os.path.join(where, "%s-%d" % (workload, lines))
                shutil.rmtree(work, ignore_errors=True)
                os.makedirs(work)
                started = time.monotonic()
                if workload == "tavex":
                    make_tavex(work, n, lines)
                    sets = [("tavex", [
                        Contender("tavex", [tool["tavex"], "SYSOP"], reset_tavex),
                        Contender("floor", [floor, "tavex", "SYSOP"], reset_tavex),
                        Contender("bash loop", ["bash", os.path.join(here, "operator-tavex.sh"), "SYSOP"],
                                  reset_tavex, slow_once=True)], ["nximport.bat"])]
                elif workload == "vemtrax":
                    make_vemtrax(work, n, lines)
                    sets = [("vemtrax " + m, [
                        Contender("vemtrax", [tool["vemtrax"], m], reset_vemtrax),
                        Contender("floor", [floor, "vemtrax", m], reset_vemtrax),
                        Contender("bash loop", ["bash", os.path.join(here, "operator-vemtrax.sh"), m],
                                  reset_vemtrax, slow_once=True)], ["vemtrax.nx2", "export.nx2"]) for m in "ue"]
                else:
                    dirs = lines // 100
                    make_purge_list(work, dirs)
                    listed = ["M/P%05d" % d for d in range(dirs)]
                    sets = [("purgox", [
                        Contender("purgox", [tool["purgox"], "PURGE.LST", "IMPORT.FLG"], reset_purge(dirs)),
                        Contender("floor", [floor, "purgox", "PURGE.LST", "IMPORT.FLG"], reset_purge(dirs)),
                        Contender("find -delete", ["find"] + listed + ["-maxdepth", "1", "-type", "f", "-iname",
                                                                      "*.msg", "-delete"], reset_purge(dirs))],
                             [])]
                made = time.monotonic() - started
                for name, contenders, outputs in sets:
                    if scale == 10 or (opts.no_loops and contenders[2].name == "bash loop"):
                        contenders = contenders[:2]
                    if outputs and scale == 1 and not same_output(work, contenders[0], contenders[1], outputs):
                        raise SystemExit("%s: the floor does not write what the tool writes" % name)
                    measure(contenders, work, opts.rounds if scale == 1 else 1)
                    rows.append((name, fs, lines, contenders))
                    print("%-11s %-22s %8d lines: %s   (workload made in %.1fs)" % (
                        name, fs, lines, "   ".join("%s %.3fs (cpu %.3fs) %dKiB" % (
                            c.name, median(c.walls), median(c.cpus), c.peak) for c in contenders), made), flush=True)
                shutil.rmtree(work, ignore_errors=True)
    report(rows, n)


def report(rows, n):
    print()
    print("| workload | file system | tool | floor | operator's way | tool/floor | tool/operator | "
          "processor time tool/floor |")
    print("|---|---|---|---|---|---|---|---|")
    for name, fs, lines, cs in rows:
        if lines != n:
            continue
        t, f = cs[0], cs[1]
        o = cs[2] if len(cs) > 2 else None
        print("| %s | %s | %.3f s | %.3f s | %s | %.2f | %s | %.2f |" % (
            name, fs, median(t.walls), median(f.walls),
            "%.3f s (%s)" % (median(o.walls), o.name) if o else "-",
            paired_ratio(t, f),
            "%.2f" % paired_ratio(t, o) if o else "-",
            median(t.cpus) / median(f.cpus)))
    print()
    print("| workload | peak memory at N | at 10N | 10N/N | floor at N | floor at 10N |")
    print("|---|---|---|---|---|---|")
    peaks = {}
    for name, fs, lines, cs in rows:
        if fs.endswith("(tmpfs)"):
            peaks.setdefault(name, {})[lines] = (cs[0].peak, cs[1].peak)
    for name, by in peaks.items():
        if n in by and 10 * n in by:
            (t1, f1), (t10, f10) = by[n], by[10 * n]
            print("| %s | %d KiB | %d KiB | %.2f | %d KiB | %d KiB |" % (name, t1, t10, t10 / t1, f1, f10))


if __name__ == "__main__":
    sys.exit(main())
