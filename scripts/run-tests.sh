#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
# The 3D view's tests draw with OpenGL: without a display they run on a virtual one.
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 600
else
  ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 600
fi
