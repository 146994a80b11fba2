#!/bin/sh
# SPDX-License-Identifier: MIT
# One night of the mail installation in DIR (default: this script's folder) by the night
# runner, for cron: nightly.sh [--dry-run] [DIR]. See mailnight(8).
for last; do :; done
case ${last:---dry-run} in --dry-run) set -- "$@" "$(dirname "$0")" ;; esac
exec mailnight "$@"
