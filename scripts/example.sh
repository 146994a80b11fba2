#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the tools and the night runner and previews one night of the bundled installation
# (examples/night), in a scratch copy under build/example. A fresh machine has no mail program
# for the import batch, so the night runs as a preview (mailnight --dry-run): it shows the
# batch, the directories it would import and the messages the purge would remove, changes
# nothing, and ends with status 4 as the night would: the checks find no NORPAX and no pkzip.
set -euo pipefail
cd "$(dirname "$0")/.."
# On a fresh machine, as root, the build's Debian packages come first.
missing=()
for p in cmake g++ make; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})) && [ "$(id -u)" = 0 ]; then
  echo "== installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The release preset: build/release, the programs without their tests.
cmake --workflow --preset release >/dev/null
rm -rf build/example && cp -r examples/night build/example
export PATH=$PWD/build/release/mailnight:$PWD/build/release/tavex:$PWD/build/release/vemtrax:$PWD/build/release/purgox:$PATH
echo "\$ mailnight --dry-run build/example"
status=0
mailnight --dry-run build/example </dev/null || status=$?
echo "(exit status $status)"
