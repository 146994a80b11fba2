#!/usr/bin/env bash
# Builds the tools and runs TAVEX on the bundled installation (examples/night), in a scratch
# copy under build/example, then shows the import batch it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release -j"$(nproc)" >/dev/null
rm -rf build/example && cp -r examples/night build/example
cd build/example
echo "\$ tavex SYSOP"
../release/tavex/tavex SYSOP 2>&1
echo "(exit status $?)"
echo "\$ cat nximport.bat"
cat nximport.bat
