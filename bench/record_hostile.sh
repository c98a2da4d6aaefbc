#!/usr/bin/env bash
# Scan records made to take memory, and what their import takes: each record is
# written here (none is kept in the repository) and imported with the probe's
# `session import` under an address-space limit (LIMIT_KIB, default 3 GiB, as `ulimit
# -v` takes it). For each: the record's size, the import's wall time, peak resident
# memory (/usr/bin/time -v) and its ratio to the record's size, and how it ended.
#   paths-64k   1,000 deleted-file entries whose paths are 64 KiB each
#   date-1m     100 plain entries and one whose time is 1 MB
#   folders     FOLDERS (default 20,000) entries of 4 KB paths, each a chain of 2,000
#               folders of its own: within every value's bound, but whose path-tree
#               nodes would take far more than the record; the memory budget stops it
#   plain       PLAIN (default 200,000) plain deleted-file entries, for comparison
# With BEFORE=DIR (a bin folder of an older build) each import runs with its probe too.
# Usage: bench/record_hostile.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail

build=${1:-build}
work=${2:-$(mktemp -d /tmp/tovrel-hostile-XXXXXX)}
after="$build/bin/tovrel-probe"
[[ -x $after ]] || { echo "no $after: build first" >&2; exit 2; }
mkdir -p "$work"
. "$(dirname "$0")/record_common.sh"
limit=${LIMIT_KIB:-3145728}

# A source for the records' disk: any file serves, nothing is scanned.
source="$work/disk.img"
[[ -f $source ]] || truncate -s 1M "$source"

make_record() {
  bench_python "$1" "$2" "$source" "${FOLDERS:-20000}" "${PLAIN:-200000}" <<'EOF'
import sys
from record_plist import head, entry, TAIL
kind, out, source, folders, plain = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])

with open(out, 'w') as f:
    f.write(head(source))
    if kind == 'paths-64k':
        for i in range(1000):
            f.write(entry('f%d.jpg' % i, '/%d/' % i + 'p' * (65536 - len('/%d/' % i))))
    elif kind == 'date-1m':
        for i in range(100):
            f.write(entry('f%d.jpg' % i, '/mnt/x/DCIM/'))
        f.write(entry('late.jpg', '/mnt/x/DCIM/', '2' * 1000000))
    elif kind == 'folders':
        chain = '/d' * 2000 + '/'
        for i in range(folders):
            f.write(entry('f%d.jpg' % i, '/%d' % i + chain))
    else:
        for i in range(plain):
            f.write(entry('F%06d.jpg' % i, '/mnt/x/D%03d/' % (i // 1000)))
    f.write(TAIL)
EOF
}

run() {
  local label=$1 probe=$2 rec=$3 status=0
  ( ulimit -v "$limit"; /usr/bin/time -v -o "$work/time" "$probe" session import "$rec" --source "$source" \
      > /dev/null 2> "$work/stderr" ) || status=$?
  local wall rss size end
  read -r wall rss _ <<< "$(time_figures)"
  size=$(stat -c %s "$rec")
  end=$(grep -m1 -e ScanFailure -e 'skipped' "$work/stderr" || true)
  [[ -n $end ]] || end=$(grep -m1 -i -e 'signal' -e 'terminated' -e 'bad_alloc' "$work/stderr" || echo "exit $status")
  printf '  %-6s %7.2f s  peak %7.1f MiB  (x%.2f of the record)  exit %d: %s\n' "$label" "$wall" \
    "$(echo "$rss / 1024" | bc -l)" "$(echo "$rss * 1024 / $size" | bc -l)" "$status" "$end"
}

echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); address space limited to $limit KiB"
for kind in paths-64k date-1m folders plain; do
  rec="$work/$kind.dat"
  make_record "$kind" "$rec"
  printf '%-10s record %8.1f MiB\n' "$kind" "$(echo "$(stat -c %s "$rec") / 1048576" | bc -l)"
  [[ -n ${BEFORE:-} ]] && run before "$BEFORE/tovrel-probe" "$rec"
  run after "$after" "$rec"
  rm -f "$rec"
done
