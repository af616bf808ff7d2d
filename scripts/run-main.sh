#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the main job. Until the application
# exists, the main job is the benchmark suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
for b in build/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"
  # The 3D view's benchmark draws with OpenGL: without a display it runs on a virtual one.
  if [ -z "${DISPLAY:-}" ] && [ "$(basename "$b")" = bench_view3d ]; then
    xvfb-run -a -s "-screen 0 1920x1080x24" "$b" --benchmark_min_time=0.2
  else
    "$b" --benchmark_min_time=0.2
  fi
done
