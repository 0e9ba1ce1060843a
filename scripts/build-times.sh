#!/usr/bin/env bash
# Prints where a build folder's time went, from Ninja's log of its last builds:
# the sum of all steps' times (about the CPU seconds of a build on one core)
# and the slowest steps (default 10), in seconds.
#
#   scripts/build-times.sh build/release [count]
set -euo pipefail
dir=${1:?usage: scripts/build-times.sh BUILD_DIR [count]}
count=${2:-10}
log=$dir/.ninja_log
[[ -f $log ]] || { echo "build-times.sh: no $log" >&2; exit 1; }
# A step built again appears again: keep the last entry of each output.
awk -F'\t' -v count="$count" '
  !/^#/ { time[$4] = ($2 - $1) / 1000 }
  END {
    for (out in time) { total += time[out]; n++ }
    printf "%d steps, %.0f s in all\n", n, total
    cmd = "sort -rn | head -n " count
    for (out in time) printf "%7.1f  %s\n", time[out], out | cmd
    close(cmd)
  }' "$log"
