#!/usr/bin/env bash
# Benchmarks (not part of the test suite): builds the tools (release, build/bench) and the
# floor (bench/floor.c), then times each tool against the floor and the operator's way on
# tmpfs (/dev/shm) and on disk (build/bench/work), and prints the tables for the README.
# Usage: bash bench/run.sh [N [ROUNDS [OPTIONS]]]   (defaults: N = 100000, 7 rounds; about 25
# minutes, most of them in the bash loop of vemtrax, which starts stat(1) once per file).
# OPTIONS go to bench/bench.py: --only TOOL, --no-loops, --no-10n.
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-100000}
rounds=${2:-7}
shift $(($# < 2 ? $# : 2))
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench -j"$(nproc)" >/dev/null
cc -O2 -Wall -Wextra -Werror -o build/bench/floor bench/floor.c
where=(build/bench/work)
if [ -d /dev/shm ] && [ -w /dev/shm ]; then where=(/dev/shm/mailtidy-bench "${where[@]}"); fi
args=()
for w in "${where[@]}"; do mkdir -p "$w"; args+=(--where "$w"); done
python3 bench/bench.py --build build/bench --floor build/bench/floor --n "$n" --rounds "$rounds" "${args[@]}" "$@"
rm -rf /dev/shm/mailtidy-bench build/bench/work
