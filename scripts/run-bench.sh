#!/usr/bin/env bash
# Installs the dependencies, builds the benchmarks and runs every one (build/bench/bench_*).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh --target orvane_benchmarks
for b in build/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"
  # Several benchmarks draw with OpenGL or Qt widgets: without a display they run on a virtual one.
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1920x1080x24" "$b" --benchmark_min_time=0.2
  else
    "$b" --benchmark_min_time=0.2
  fi
done
