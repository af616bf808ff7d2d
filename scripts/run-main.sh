#!/usr/bin/env bash
# The main job: installs the dependencies, builds, and scans the synthetic object of the
# simulated scanner end to end without a user (build/bin/orvane_scan): the project folder under
# ~/tessarydata/<yyyyMM>/<name>, the exports in scan-output/, and the summary with the mesh's
# accuracy against the object's true surface. Without a display it runs on a virtual one.
# Arguments go to orvane_scan (--profile FILE, --frames N, --name NAME, --out FOLDER,
# --no-texture).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Only the scan tool and what it needs (its settings, translations and the object profile).
bash scripts/build.sh --target orvane_scan
out=scan-output
args=("$@")
for ((i = 0; i < ${#args[@]}; ++i)); do
  if [ "${args[$i]}" = "--out" ] && [ $((i + 1)) -lt ${#args[@]} ]; then out="${args[$((i + 1))]}"; fi
done
unset TZSIM_CONFIG
status=0
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/orvane_scan "$@" || status=$?
else
  build/bin/orvane_scan "$@" || status=$?
fi
echo
echo "Summary: $out/summary.txt"
echo "Exports: $(cd "$out" 2>/dev/null && pwd || echo "$out")"
exit "$status"
