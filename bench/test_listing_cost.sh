#!/usr/bin/env bash
# What starting each test program costs: CTest starts a program once per test, and each
# start registers every test of it. For every test program in the build, the processor
# time (user + system) and the peak resident memory of `--gtest_list_tests`, the least of
# three runs (MB of 1,000,000 bytes); a program past 0.1 s or 32 MB is marked.
# Usage: bench/test_listing_cost.sh [BUILD_DIR]
set -euo pipefail

build=${1:-build}
[[ -d $build ]] || { echo "no $build: build first" >&2; exit 2; }
mapfile -t programs < <(find "$build" -type f -name '*_tests' -perm -u+x | sort)
[[ ${#programs[@]} -gt 0 ]] || { echo "no test programs in $build" >&2; exit 2; }

export QT_QPA_PLATFORM=offscreen
over=0
printf '%-40s %8s %8s\n' program 'cpu s' 'max MB'
for program in "${programs[@]}"; do
  best_cpu='' best_mb=''
  for _ in 1 2 3; do
    read -r user system kb < <(/usr/bin/time -f '%U %S %M' "$program" --gtest_list_tests 2>&1 >/dev/null | tail -n 1)
    cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
    mb=$(awk -v k="$kb" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }')
    if [[ -z $best_cpu ]] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN { exit !(a < b) }'; then best_cpu=$cpu; fi
    if [[ -z $best_mb ]] || awk -v a="$mb" -v b="$best_mb" 'BEGIN { exit !(a < b) }'; then best_mb=$mb; fi
  done
  mark=''
  if awk -v c="$best_cpu" -v m="$best_mb" 'BEGIN { exit !(c > 0.1 || m > 32) }'; then
    mark='  over'
    over=1
  fi
  printf '%-40s %8s %8s%s\n' "$(basename "$program")" "$best_cpu" "$best_mb" "$mark"
done
exit $over
