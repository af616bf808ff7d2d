#!/usr/bin/env bash
# Installs the dependencies, builds the libraries and tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/ and runs the whole test suite there. The
# benchmarks and the main job use the plain Release build of scripts/build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_SANITIZE=ON \
  -DORVANE_BUILD_BENCH=OFF "$@"
cmake --build build-sanitize --parallel "$(nproc)"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
# The 3D view's tests draw with OpenGL: without a display they run on a virtual one.
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir build-sanitize --output-on-failure --parallel "$(nproc)" --timeout 600
else
  ctest --test-dir build-sanitize --output-on-failure --parallel "$(nproc)" --timeout 600
fi
