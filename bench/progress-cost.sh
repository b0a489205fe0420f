#!/usr/bin/env bash
# What zqhost's progress line costs on a terminal: the same PNG -> PNG run under a pty (script), with the
# line and with --quiet, alternating which goes first in each pair; prints the medians, their ratio, the
# spread and the bytes the terminal received. ZQ_BENCH_CPUS (default 2,3) pins the runs with taskset, so
# that both kinds share the same cores (the persistent wineserver is not pinned).
# Usage: bench/progress-cost.sh [WIDTH HEIGHT [RUNS]]   (default 6000 4000, 5 runs each)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
width=${1:-6000} height=${2:-4000} runs=${3:-5}
cpus=${ZQ_BENCH_CPUS:-2,3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
harness="$root/build/windows/harness"
"$root/tests/harness/wine-setup" "$harness" >/dev/null
ZQ_HARNESS_DIR="$harness" "$root/tests/harness/wine-run" "$root/build/windows/bin/make_sample.exe" \
  "$work/in.png" "$width" "$height" >/dev/null

run() { # run QUIET_FLAG -> seconds; the terminal's bytes in $work/typescript
  local start end
  start=$(date +%s.%N)
  taskset -c "$cpus" script -qec "'$root/scripts/zqhost' apply '$work/in.png' '$work/out.png' --block 8x8 $1" "$work/typescript" \
    >/dev/null </dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

run --quiet >/dev/null # warm-up: page cache, Wine's first start
bar=() quiet=()
for i in $(seq "$runs"); do
  if [ $((i % 2)) = 1 ]; then
    bar+=("$(run '')")
    barBytes=$(stat -c %s "$work/typescript")
    quiet+=("$(run --quiet)")
  else
    quiet+=("$(run --quiet)")
    bar+=("$(run '')")
  fi
done
b=$(printf '%s\n' "${bar[@]}" | median)
q=$(printf '%s\n' "${quiet[@]}" | median)
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "image: ${width}x${height} PNG -> PNG, blocks 8x8, $runs runs each under a pty, pinned to CPUs $cpus"
range() { sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo "-" hi}'; }
echo "with the progress line: median ${b} s (range $(printf '%s\n' "${bar[@]}" | range)), ${barBytes} bytes to the terminal"
echo "with --quiet:           median ${q} s (range $(printf '%s\n' "${quiet[@]}" | range))"
echo "runs, line:  ${bar[*]}"
echo "runs, quiet: ${quiet[*]}"
echo "cost of the line: $(echo "scale=2; ($b - $q) * 100 / $q" | bc) %"
