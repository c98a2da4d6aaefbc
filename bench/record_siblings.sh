#!/usr/bin/env bash
# Scan records whose files sit in many sibling folders, against the same number of
# files in one folder: each record is written here (none is kept in the repository)
# and imported with the probe's `session import`. For each: the record's size, the
# import's wall and processor time, peak resident memory (/usr/bin/time -v), its
# processor time as a multiple of the one-folder import's, and how it ended.
#   one-folder   N deleted-file entries in one folder /mnt/x/DCIM/
#   folders      N entries, each in a folder of its own below /mnt/x/ (N sibling folders)
#   prefixed     the same, the folder names sharing a first 128 bytes
#   roots        N entries, each in a first folder of its own (N path-tree roots)
# With BEFORE=DIR (a bin folder of an older build) each import runs with its probe too.
# With RUNS=N (default 1) each import is made N times and the one of median processor
# time is given.
# Usage: bench/record_siblings.sh [BUILD_DIR] [WORK_DIR] [N...]   (default N: 100000)
set -euo pipefail

build=${1:-build}
work=${2:-$(mktemp -d /tmp/tovrel-siblings-XXXXXX)}
shift $(( $# >= 2 ? 2 : $# )) || true
counts=("$@")
[[ ${#counts[@]} -gt 0 ]] || counts=(100000)
after="$build/bin/tovrel-probe"
[[ -x $after ]] || { echo "no $after: build first" >&2; exit 2; }
mkdir -p "$work"
. "$(dirname "$0")/record_common.sh"

# A source for the records' disk: any file serves, nothing is scanned.
source="$work/disk.img"
[[ -f $source ]] || truncate -s 1M "$source"

make_record() {
  bench_python "$1" "$2" "$3" "$source" <<'EOF'
import sys
from record_plist import head, entry, TAIL
kind, out, count, source = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
prefix = 'p' * 128

def folder(i):
    if kind == 'one-folder':
        return '/mnt/x/DCIM/'
    if kind == 'folders':
        return '/mnt/x/D%06d/' % i
    if kind == 'prefixed':
        return '/mnt/x/%s%06d/' % (prefix, i)
    return '/R%06d/' % i

with open(out, 'w') as f:
    f.write(head(source))
    for i in range(count):
        f.write(entry('F%06d.jpg' % i, folder(i)))
    f.write(TAIL)
EOF
}

declare -A reference
run() {
  local label=$1 probe=$2 kind=$3 n=$4 rec=$5
  local wall rss status cpu end
  read -r wall rss status cpu <<< "$(measure /dev/null "$probe" session import "$rec" --source "$source")"
  end=$(grep -m1 -e ScanFailure -e ScanComplete "$work/stderr" || echo "exit $status")
  [[ $kind == one-folder ]] && reference[$label]=$cpu
  printf '  %-6s %7.2f s (cpu %7.2f s, x%.2f of one folder)  peak %7.1f MiB  exit %d: %s\n' "$label" "$wall" "$cpu" \
    "$(echo "$cpu / ${reference[$label]}" | bc -l)" "$(echo "$rss / 1024" | bc -l)" "$status" "$end"
}

echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "${counts[@]}"; do
  for kind in one-folder folders prefixed roots; do
    rec="$work/$kind-$n.dat"
    make_record "$kind" "$rec" "$n"
    printf '%-10s %8d files  record %7.1f MiB\n' "$kind" "$n" "$(echo "$(stat -c %s "$rec") / 1048576" | bc -l)"
    [[ -n ${BEFORE:-} ]] && run before "$BEFORE/tovrel-probe" "$kind" "$n" "$rec"
    run "${LABEL:-after}" "$after" "$kind" "$n" "$rec"
    rm -f "$rec"
  done
done
