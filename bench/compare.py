#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Two builds of one tool against each other and the floor, on one workload of bench.py: in
each round the two builds and the floor run one after another, the order turned by one each
round, so that a busy or drifting machine weighs on all three alike. Prints, per pass, each
build's wall time (fastest and median) and the median of its ratios to the floor taken round
by round, in wall and in processor time.

Usage: python3 bench/compare.py --build OLD --build NEW --floor FLOOR --where DIR
           [--tool vemtrax] [--n 200000] [--rounds 21]
(OLD and NEW: release build trees, as bench/run.sh makes them; FLOOR: the built bench/floor.c)
"""
import argparse
import os
import shutil
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the workloads, resets and the stopwatch)


def passes(tool, builds, floor, n):
    """(label, {contender: command}, reset) of each pass of `tool` over bench.py's workload."""
    programs = {"build %d" % (i + 1): os.path.abspath(os.path.join(b, tool, tool)) for i, b in enumerate(builds)}
    if tool == "vemtrax":
        return [("vemtrax " + m, dict({k: [p, m] for k, p in programs.items()}, floor=[floor, "vemtrax", m]),
                 bench.reset_vemtrax) for m in "ue"]
    if tool == "tavex":
        return [("tavex", dict({k: [p, "SYSOP"] for k, p in programs.items()}, floor=[floor, "tavex", "SYSOP"]),
                 bench.reset_tavex)]
    words = ["PURGE.LST", "IMPORT.FLG"]
    return [("purgox", dict({k: [p] + words for k, p in programs.items()}, floor=[floor, "purgox"] + words),
             bench.reset_purge(n // 100))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", action="append", required=True, help="release build tree (twice)")
    parser.add_argument("--floor", required=True)
    parser.add_argument("--where", required=True, help="folder to run in")
    parser.add_argument("--tool", default="vemtrax", choices=("tavex", "vemtrax", "purgox"))
    parser.add_argument("--n", type=int, default=200_000)
    parser.add_argument("--rounds", type=int, default=21)
    opts = parser.parse_args()
    floor = os.path.abspath(opts.floor)
    bench.STOPWATCH = floor
    work = os.path.join(opts.where, "compare-%s-%d" % (opts.tool, opts.n))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if opts.tool == "vemtrax":
        bench.make_vemtrax(work, opts.n, opts.n)
    elif opts.tool == "tavex":
        bench.make_tavex(work, opts.n, opts.n)
    else:
        bench.make_purge_list(work, opts.n // 100)
    print("machine: %s; %s (%s); %d rounds" % (bench.machine(), opts.where, bench.fs_type(work), opts.rounds))
    for label, commands, reset in passes(opts.tool, opts.build, floor, opts.n):
        walls = {k: [] for k in commands}
        cpus = {k: [] for k in commands}
        names = list(commands)
        for r in range(opts.rounds):
            for k in names[r % len(names):] + names[:r % len(names)]:
                reset(work)
                wall, _, status, cpu = bench.run(commands[k], work)
                if status != 0:
                    raise SystemExit("%s %s ended with status %d" % (label, k, status))
                walls[k].append(wall)
                cpus[k].append(cpu)

        def ratio(k, xs):
            return statistics.median(a / b for a, b in zip(xs[k], xs["floor"]))
        print("%s: floor %.3f s (fastest %.3f s)" % (label, statistics.median(walls["floor"]), min(walls["floor"])))
        for k, b in zip(names, opts.build):
            print("  %s (%s): %.3f s (fastest %.3f s), over the floor %.2f in wall time, %.2f in processor time"
                  % (k, b, statistics.median(walls[k]), min(walls[k]), ratio(k, walls), ratio(k, cpus)), flush=True)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
