#!/usr/bin/env bash
# The main job: installs the dependencies, builds, and scans the synthetic object of the
# simulated scanner end to end without a user (build/bin/orvane_scan): the project folder under
# ~/tessarydata/<yyyyMM>/<name>, the exports in scan-output/, and the summary with the mesh's
# accuracy against the object's true surface. Without a display it runs on a virtual one.
# Arguments go to orvane_scan (--profile FILE, --frames N, --name NAME, --replace,
# --out FOLDER, --no-texture); relative paths in them are the caller's.
set -euo pipefail
caller="$(pwd)"
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Only the scan tool and what it needs (its settings, translations and the object profile).
bash scripts/build.sh --target orvane_scan
out=scan-output
args=("$@")
for ((i = 0; i < ${#args[@]}; ++i)); do
  case "${args[$i]}" in
    --out | --profile)
      if [ $((i + 1)) -lt ${#args[@]} ]; then
        value="${args[$((i + 1))]}"
        # The script runs from the repository; a relative path names the caller's folder.
        case "$value" in /*) ;; *) value="$caller/$value" ;; esac
        args[$((i + 1))]="$value"
        if [ "${args[$i]}" = "--out" ]; then out="$value"; fi
        i=$((i + 1))
      fi
      ;;
  esac
done
unset TZSIM_CONFIG
status=0
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/orvane_scan "${args[@]}" || status=$?
else
  build/bin/orvane_scan "${args[@]}" || status=$?
fi
# The summary and exports exist only after a scan that ran to its end: one whose figures hold
# their gates (0) or one whose summary names the figures that miss them (3).
if [ "$status" -eq 0 ] || [ "$status" -eq 3 ]; then
  echo
  out="$(cd "$out" 2>/dev/null && pwd || echo "$out")"
  echo "Summary: $out/summary.txt"
  echo "Exports: $out"
fi
exit "$status"
