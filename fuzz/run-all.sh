#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/build.sh), runs each for SECONDS (default 600) on its
# corpus in build-fuzz/, at most FUZZ_PARALLEL (default 3) at once, and prints per target the
# inputs run, the corpus size and the findings of this run (files written to
# build-fuzz/findings_<target>/; a run stops at its first finding). The log of each run is
# build-fuzz/log_<target>.txt.
#   bash fuzz/run-all.sh [SECONDS] [TARGET...]      e.g. bash fuzz/run-all.sh 240 fuzz_config_xml
# fuzz/<target>.options, when present, holds flags for that target's runs (lines not starting
# with '#'), such as a maximum input length beyond libFuzzer's default 4 KB. FUZZ_FLAGS adds
# libFuzzer flags to every run (e.g. "-ignore_crashes=1 -fork=1" to go on past a known
# finding). FUZZ_NO_BUILD=1 skips the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
seconds=${1:-600}
shift || true
[ -n "${FUZZ_NO_BUILD:-}" ] || sh "$root/fuzz/build.sh"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$out"/fuzz/fuzz_*; do [ -f "$exe" ] && [ -x "$exe" ] && targets+=("$(basename "$exe")"); done
fi

run_one() {
  local t=$1 name=${1#fuzz_} options=
  mkdir -p "$out/corpus_$name" "$out/findings_$t"
  [ -f "$root/fuzz/$t.options" ] && options=$(grep -v '^#' "$root/fuzz/$t.options")
  "$out/fuzz/$t" "$out/corpus_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$out/findings_$t/" $options ${FUZZ_FLAGS:-} \
    >"$out/log_$t.txt" 2>&1 || true
}
stamp="$out/run-all.stamp"
touch "$stamp"
export -f run_one
export root out seconds
printf '%s\n' "${targets[@]}" | xargs -P "${FUZZ_PARALLEL:-3}" -I{} bash -c 'run_one {}'

printf '%-24s %12s %8s %9s\n' target runs corpus findings
for t in "${targets[@]}"; do
  # The final statistics, or with -fork the last progress line's count.
  runs=$( { grep -ao 'stat::number_of_executed_units: *[0-9]*' "$out/log_$t.txt" || true; } | grep -o '[0-9]*$' | tail -1 || true)
  [ -n "$runs" ] || runs=$( { grep -ao '^#[0-9]*' "$out/log_$t.txt" || true; } | tail -1 | tr -d '#')
  corpus=$(find "$out/corpus_${t#fuzz_}" -maxdepth 1 -type f | wc -l)
  findings=$(find "$out/findings_$t" -maxdepth 1 -type f -newer "$stamp" | wc -l)
  printf '%-24s %12s %8s %9s\n' "$t" "${runs:-?}" "$corpus" "$findings"
done
