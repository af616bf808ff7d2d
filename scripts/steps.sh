# Sourced by the build and test scripts. `step NAME COMMAND...` runs COMMAND and records its
# wall time and the CPU time (user + system) that it and its children used; `steps_report`
# prints them all as a table. Nested scripts share one record through ORVANE_STEPS_FILE.
if [ -z "${ORVANE_STEPS_FILE:-}" ]; then
  ORVANE_STEPS_FILE=$(mktemp)
  export ORVANE_STEPS_FILE
fi

step() {
  local name=$1 rc=0 report
  shift
  echo "== $name"
  report=$(mktemp)
  # The time report goes to the record; the command keeps the script's own output.
  { TIMEFORMAT='%R %U %S'; time "$@" 2>&3; } 3>&2 2>"$report" || rc=$?
  printf '%s %s %s\n' "$name" "$(tail -n 1 "$report")" "$rc" >> "$ORVANE_STEPS_FILE"
  rm -f "$report"
  return "$rc"
}

steps_report() {
  [ -s "$ORVANE_STEPS_FILE" ] || return 0
  echo
  echo "Step times (wall and CPU = user + system, seconds):"
  awk '{ printf "  %-24s wall %6.0f  cpu %7.0f%s\n", $1, $2, $3 + $4,
         ($5 == 0 ? "" : "  (failed: " $5 ")"); w += $2; c += $3 + $4 }
       END { printf "  %-24s wall %6.0f  cpu %7.0f\n", "total", w, c }' "$ORVANE_STEPS_FILE"
}
