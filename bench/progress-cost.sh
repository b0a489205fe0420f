#!/usr/bin/env bash
# What zqhost's progress line costs on a terminal: the same PNG -> PNG run under a pty (script), with the
# line and with --quiet, in pairs, alternating which goes first; prints for wall and CPU time the medians,
# the spread and the median of the paired ratios, and the bytes the terminal received. ZQ_BENCH_CPUS (default 2,3) pins the runs with taskset, so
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

# run QUIET_FLAG PAIR: appends "kind pair wall cpu" to $work/runs (cpu: user + system seconds of the run's
# processes, which leaves out time lost to other work on the machine); the terminal's bytes in
# $work/typescript.
run() {
  local kind=line times
  [ -z "$1" ] || kind=quiet
  times=$( { TIMEFORMAT='%R %U %S'; time taskset -c "$cpus" script -qec \
    "'$root/scripts/zqhost' apply '$work/in.png' '$work/out.png' --block 8x8 $1" "$work/typescript" \
    >/dev/null </dev/null; } 2>&1)
  echo "$kind $2 $times" | awk '{print $1, $2, $3, $4 + $5}' >>"$work/runs"
}

run --quiet 0 # warm-up: page cache, Wine's first start
: >"$work/runs"
for i in $(seq "$runs"); do
  # Which goes first alternates, so that a drift in the machine's load falls on both alike.
  if [ $((i % 2)) = 1 ]; then
    run '' "$i"
    barBytes=$(stat -c %s "$work/typescript")
    run --quiet "$i"
  else
    run --quiet "$i"
    run '' "$i"
  fi
done
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "image: ${width}x${height} PNG -> PNG, blocks 8x8, $runs runs each under a pty, pinned to CPUs $cpus"
echo "bytes to the terminal with the line: $barBytes"
python3 - "$work/runs" <<'PY'
import statistics as st, sys
runs = {}
for line in open(sys.argv[1]):
    kind, pair, wall, cpu = line.split()
    runs.setdefault(kind, {})[int(pair)] = (float(wall), float(cpu))
line, quiet = runs["line"], runs["quiet"]
for name, i in (("wall", 0), ("cpu", 1)):
    l = [line[p][i] for p in sorted(line)]
    q = [quiet[p][i] for p in sorted(quiet)]
    ratio = st.median(line[p][i] / quiet[p][i] for p in line)
    print(f"{name:4}: line median {st.median(l):.3f} s ({min(l):.3f}-{max(l):.3f}), "
          f"--quiet median {st.median(q):.3f} s ({min(q):.3f}-{max(q):.3f}), "
          f"median of the paired ratios {ratio:.3f} (cost {100 * (ratio - 1):+.1f} %)")
    print(f"      line:  {' '.join(f'{x:.2f}' for x in l)}")
    print(f"      quiet: {' '.join(f'{x:.2f}' for x in q)}")
PY
