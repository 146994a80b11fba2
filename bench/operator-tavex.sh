#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What an operator would write instead of TAVEX: a bash loop over TAVEX.NX2 that tests each
# directory for 2.msg by its exact name and prints the import block. No unique labels, no
# letter-case search, no checks: a yardstick for the benchmark, not a tool.
recipient=${1-}
stamp=$(date +%-d%-m%Y)
found=
{
  printf '@ECHO OFF\r\n'
  while IFS= read -r -d $'\r' line; do
    line=${line#$'\n'}
    [[ $line == $'\x1a'* ]] && break
    dir=${line%%;*}
    args=
    [[ $line == *\;* ]] && args=${line#*;} && args=${args%%;*}
    dir=${dir%\\}
    target=
    [[ $args == *' '* ]] && target=${args#* } && target=${target%% *}
    stem=${target:0:7}
    if [[ -f ${dir//\\//}/2.msg ]]; then
      found=1
      printf 'NORPAX %s\r\nIF ERRORLEVEL 3 GOTO %sA\r\nIF ERRORLEVEL 2 GOTO %sA\r\nIF ERRORLEVEL 1 GOTO %sB\r\n' \
        "$args" "$stem" "$stem" "$stem"
      printf 'IF ERRORLEVEL 0 GOTO %sC\r\nGOTO %sD\r\n:%sA\r\n' "$stem" "$stem" "$stem"
      printf 'Echo An error occured when importing to %s >> TAVEX.RPT\r\n' "$target"
      printf 'Echo All *.msg files have been zipped into >> TAVEX.RPT\r\n'
      printf 'Echo %s.ZIP to avoid deletion. >> TAVEX.RPT\r\npkzip %s\\%s %s\\*.msg\r\n' \
        "$stamp" "$dir" "$stamp" "$dir"
      printf 'GOTO %sC\r\n:%sB\r\n' "$stem" "$stem"
      printf 'Echo TAVEX detected *.msg files in %s but NORPAX imported 0 >> TAVEX.RPT\r\n:%sC\r\n\r\n' \
        "$target" "$stem"
    fi
  done < TAVEX.NX2
  [[ $recipient != NULL ]] && printf 'NORPAX SEND MAIL -t%s -sNorpax Import -xTAVEX.RPT\r\n' "$recipient"
  printf 'DEL TAVEX.RPT\r\n'
} > nximport.bat
[[ $found ]] || rm -f nximport.bat
