#!/usr/bin/env bash
# Installs the dependencies, builds the libraries and tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/ and runs the whole test suite there, except
# the end-to-end scans (label e2e): those build in the plain Release tree of scripts/build.sh
# (build/, only what they need) and run there afterwards, alone. Each step's time is printed at
# the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
[ -n "${ORVANE_STEPS_OWNER:-}" ] || { export ORVANE_STEPS_OWNER=$$; trap steps_report EXIT; }
step install-deps bash scripts/install-deps.sh
step configure-sanitize cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DORVANE_SANITIZE=ON -DORVANE_BUILD_BENCH=OFF "$@"
step build-sanitize cmake --build build-sanitize --parallel "$(nproc)"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
# The 3D view's tests draw with OpenGL: without a display they run on a virtual one. An X server
# resets when its last client leaves and drops the connections still being set up then, so a
# test starting as the only other one ends could not open the display: never reset.
display=()
[ -z "${DISPLAY:-}" ] && display=(xvfb-run -a -s "-noreset -screen 0 1920x1080x24")
step test-sanitize "${display[@]}" ctest --test-dir build-sanitize --output-on-failure \
  --parallel "$(nproc)" --timeout 600 -LE e2e

# CI keeps one tree on disk at a time (ORVANE_PRUNE_TREES, set by .ci/run): a small disk held
# the sanitized tree and failed in the next build.
if [ -n "${ORVANE_PRUNE_TREES:-}" ]; then rm -rf build-sanitize; fi

# A whole scan takes minutes, and a sanitized one beside the other tests many more.
step configure-release cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
step build-release cmake --build build --parallel "$(nproc)" --target orvane_headless_gui_tests \
  orvane_app_mainwindow_scan_tests
step test-e2e "${display[@]}" ctest --test-dir build --output-on-failure -L e2e --timeout 900
if [ -n "${ORVANE_PRUNE_TREES:-}" ]; then rm -rf build; fi
