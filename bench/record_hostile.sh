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
limit=${LIMIT_KIB:-3145728}

# A source for the records' disk: any file serves, nothing is scanned.
source="$work/disk.img"
[[ -f $source ]] || truncate -s 1M "$source"

make_record() {
  /usr/bin/python3 - "$1" "$2" "$source" "${FOLDERS:-20000}" "${PLAIN:-200000}" <<'EOF'
import sys
kind, out, source, folders, plain = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
head = ('<?xml version="1.0" encoding="UTF-8"?>\n'
        '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
        '<plist version="1.0">\n<dict>\n\t<key>DiskInfo</key>\n\t<dict>\n'
        '\t\t<key>EndScanPoint</key>\n\t\t<string>1048576</string>\n'
        '\t\t<key>MediaName</key>\n\t\t<string>%s</string>\n'
        '\t\t<key>RecoveryType</key>\n\t\t<string>E_Scan_File</string>\n'
        '\t\t<key>ScanCurrentPost</key>\n\t\t<string>1048576</string>\n'
        '\t\t<key>ScanFileType</key>\n\t\t<array/>\n'
        '\t\t<key>StartScanPoint</key>\n\t\t<string>0</string>\n'
        '\t\t<key>VolumeKind</key>\n\t\t<string>msdos</string>\n'
        '\t\t<key>getGBSizeFormatString</key>\n\t\t<string>1048576</string>\n'
        '\t</dict>\n\t<key>ScanData</key>\n\t<array>\n') % source
tail = '\t</array>\n\t<key>Version</key>\n\t<string>300</string>\n</dict>\n</plist>\n'

def entry(name, path, time='2024-05-06 07:08:09'):
    return ('\t\t<dict><key>DeleteMark</key><string>1</string><key>FileName</key><string>%s</string>'
            '<key>FileRecord</key><string>5</string><key>FileSize</key><string>100</string>'
            '<key>Path</key><string>%s</string><key>PerRecoverSuccess</key><string>-1</string>'
            '<key>StartCluster</key><string>3</string><key>Type</key><string>DeletedFile</string>'
            '<key>WriteTime</key><string>%s</string></dict>\n') % (name, path, time)

with open(out, 'w') as f:
    f.write(head)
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
    f.write(tail)
EOF
}

run() {
  local label=$1 probe=$2 rec=$3 status=0
  ( ulimit -v "$limit"; /usr/bin/time -v -o "$work/time" "$probe" session import "$rec" --source "$source" \
      > /dev/null 2> "$work/stderr" ) || status=$?
  local wall rss size end
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s}' "$work/time")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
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
