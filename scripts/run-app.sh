#!/usr/bin/env bash
# Installs the dependencies, builds the application and opens its main window on the simulated
# scanner: the simulator's default configuration, one "usb-A5" scanner plugged in. Without a
# display it runs on a virtual one. Arguments go to the application (Qt's own options).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh --target orvane
unset TZSIM_CONFIG
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/OrvaneApp "$@"
fi
exec build/bin/OrvaneApp "$@"
