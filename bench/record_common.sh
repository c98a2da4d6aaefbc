# shellcheck shell=bash
# What the record benches share; sourced by them once $work is set.

# Runs Python from standard input with bench/record_plist.py importable.
bench_python() {
  PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")" /usr/bin/python3 -B - "$@"
}

# "wall-seconds peak-KiB cpu-seconds" of the run /usr/bin/time -v reported in $work/time
# (cpu: user + system, which a loaded machine disturbs less than the wall time).
time_figures() {
  local wall rss cpu
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s}' "$work/time")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$work/time")
  echo "$wall $rss $cpu"
}

# "wall-seconds peak-KiB exit-status cpu-seconds" of one run of COMMAND...; its standard
# output goes to OUT, its standard error to $work/stderr.
#   measure_once OUT COMMAND...
measure_once() {
  local out=$1
  shift
  local status=0
  /usr/bin/time -v -o "$work/time" "$@" > "$out" 2> "$work/stderr" || status=$?
  local wall rss cpu
  read -r wall rss cpu <<< "$(time_figures)"
  echo "$wall $rss $status $cpu"
}

# The same, of the run of median CPU time among RUNS (default 1) runs.
measure() {
  local runs=${RUNS:-1} i
  [[ $runs -gt 1 ]] || { measure_once "$@"; return; }
  for ((i = 0; i < runs; ++i)); do measure_once "$@"; done | sort -g -k4 | sed -n "$(((runs + 1) / 2))p"
}
