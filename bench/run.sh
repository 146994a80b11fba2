#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Benchmarks (not part of the test suite): builds the tools (release, build/bench) and the
# floor (bench/floor.c), then times each tool against the floor and the operator's way on
# tmpfs and on disk (build/bench/work), and prints the tables for the README.
# Usage: bash bench/run.sh [N [ROUNDS [OPTIONS]]]   (defaults: N = 100000, 7 rounds; about 25
# minutes, most of them in the bash loop of vemtrax, which starts stat(1) once per file).
# OPTIONS go to bench/bench.py: --only TOOL, --no-loops, --no-10n.
# The README's figures: bash bench/run.sh 200000 3 --no-loops   (about 8 minutes); two builds of
# one tool side by side: bench/compare.py.
# tmpfs: as root, one of its own without a limit on the number of files (the 10N purge of
# N = 1,000,000 makes 10 million), mounted in a mount namespace of the run's own, so that it
# goes when the run ends; otherwise /dev/shm.
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-100000}
rounds=${2:-7}
shift $(($# < 2 ? $# : 2))
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench -j"$(nproc)" >/dev/null
cc -O2 -Wall -Wextra -Werror -o build/bench/floor bench/floor.c
mkdir -p build/bench/work
run=(python3 bench/bench.py --build build/bench --floor build/bench/floor --n "$n" --rounds "$rounds")
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
  mkdir -p build/bench/tmpfs
  unshare -m --propagation private sh -c 'mount -t tmpfs -o nr_inodes=0,size=90% mailtidy-bench build/bench/tmpfs &&
    exec "$@"' sh "${run[@]}" --where build/bench/tmpfs --where build/bench/work "$@"
elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
  mkdir -p /dev/shm/mailtidy-bench
  "${run[@]}" --where /dev/shm/mailtidy-bench --where build/bench/work "$@"
else
  "${run[@]}" --where build/bench/work "$@"
fi
rm -rf /dev/shm/mailtidy-bench build/bench/work
