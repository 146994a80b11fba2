#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark, not a test: the peak memory of both vemtrax passes over watch lists of growing
length. The lists are streamed a line at a time, so the figure stays flat. Needs GNU time
(Debian package time).

    python3 vemtrax/memory_bench.py BUILD/vemtrax/vemtrax
"""
import os
import shutil
import subprocess
import sys
import tempfile


def peak_kib(program, mode, lines):
    work = tempfile.mkdtemp(prefix="vemtrax_bench_")
    try:
        open(os.path.join(work, "A"), "wb").close()
        # Half the lines name a present file, half an absent one (the message path).
        with open(os.path.join(work, "vemtrax.nx2"), "wb") as f:
            for i in range(lines):
                f.write(b"A;1;EXPORT %d\r\n" % i if i % 2 else b"GONE%d;0;EXPORT %d\r\n" % (i, i))
        # GNU time measures its own child: a process forked here would carry the peak of
        # this interpreter into the figure.
        report = os.path.join(work, "peak")
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, program, mode], cwd=work,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if done.returncode != 0:
            sys.exit("vemtrax %s failed on %d lines" % (mode, lines))
        with open(report) as f:
            return int(f.read().split()[-1])
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    program = os.path.abspath(sys.argv[1])
    print("%10s %12s %12s" % ("lines", "u peak KiB", "e peak KiB"))
    for lines in (1000, 100000, 1000000):
        print("%10d %12d %12d" % (lines, peak_kib(program, "u", lines), peak_kib(program, "e", lines)))


if __name__ == "__main__":
    main()
