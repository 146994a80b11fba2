#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What an operator would write instead of vemtrax: a bash loop over vemtrax.nx2 that asks
# stat(1) for each file's time (seconds, not the packed stamp) and rewrites the list through
# vemtrax.tmp; with e it appends the export line of each file whose time changed to
# export.nx2. A yardstick for the benchmark, not a tool.
mode=${1-u}
echo 'Working' >&2
while IFS= read -r -d $'\r' line; do
  line=${line#$'\n'}
  name=${line%%;*}
  rest=${line#*;}
  stored=${rest%%;*}
  export=${rest#*;}
  export=${export%%;*}
  if ! now=$(stat -c %Y -- "${name//\\//}" 2>/dev/null); then
    now=0
    printf '\r\nThe file %s does not exist or the path is incorrect.\r\n' "$name" >&2
  fi
  if [[ $mode == e && $now != "$stored" ]]; then
    printf '%s\r\n' "$export" >> export.nx2
  fi
  printf '%s;%s;%s\r\n' "$name" "$now" "$export"
done < vemtrax.nx2 > vemtrax.tmp && mv -f vemtrax.tmp vemtrax.nx2
