#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzz stage: builds the libFuzzer targets (the "fuzz" preset, clang, address and undefined-
# behaviour sanitizers) in build/fuzz and runs each for a short, bounded time over its seed
# corpus (fuzz/corpus/<target>); new inputs go to a scratch folder, never into the repository.
# Closing line "N passed, M failed"; without clang's libFuzzer the stage is skipped.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
seconds=${FUZZ_SECONDS:-10}
if ! command -v clang++ >/dev/null || ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
  echo "skipped: clang++ with libFuzzer is not installed (apt-get install clang libclang-rt-14-dev); nothing fuzzed"
  exit 0
fi
if ! { cmake --preset fuzz >/dev/null && cmake --build build/fuzz -j"$(nproc)" >/dev/null; }; then
  echo "the fuzz build failed"
  echo "0 passed, 1 failed"
  exit 1
fi
exec bash fuzz/run-long.sh "$seconds"
