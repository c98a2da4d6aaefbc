#!/usr/bin/env bash
# Scan records at scale. For each count N (default 100000 and 1000000): an image of N
# small PNG files made by ImageMagick, written back to back (one per 512-byte sector)
# from the start of a sparse image; a deep scan of it through the scan session (`session deep`), the same with the
# running record kept (`--autosave REC`), and the import of that record (`session
# import REC`). Wall time and peak resident memory of each (/usr/bin/time -v), the
# record's size, the ratios the record work is held to (import / scan memory, import /
# scan time, autosave / scan time and memory), and whether the import lists the same
# records in the same order as the scan, byte for byte (`--records`).
# Then the same for a deleted-file scan: an NTFS image (made through ntfs-3g) in which
# DELETED (default 210000) small files were written and deleted again, scanned with
# `session deleted --export REC` and imported.
# With BEFORE=DIR (a bin folder of an older build) the same runs are made with its
# probe too, for figures before and after; an older probe lacks `--records`.
# With RUNS=N (default 1) each run is made N times and the one of median CPU time is
# given, as a shared machine's load disturbs single runs. The import's wall time holds
# the second a resumed scan with nothing left to scan waits before it completes.
# Usage: bench/record_scale.sh [BUILD_DIR] [WORK_DIR] [COUNT...]   (COUNT 0: no carved scan)
set -euo pipefail

build=${1:-build}
work=${2:-$(mktemp -d /tmp/tovrel-records-XXXXXX)}
shift $(( $# >= 2 ? 2 : $# )) || true
counts=("$@")
[[ ${#counts[@]} -gt 0 ]] || counts=(100000 1000000)
after="$build/bin/tovrel-probe"
[[ -x $after ]] || { echo "no $after: build first" >&2; exit 2; }
mkdir -p "$work"
. "$(dirname "$0")/record_common.sh"

pngs="$work/pngs"
if [[ ! -d $pngs ]]; then
  mkdir -p "$pngs"
  # Small enough to take two sectors each, large enough for the PNG class to keep.
  for i in $(seq 1 16); do
    /usr/bin/convert-im6.q16 -seed "$i" -size $((8 + i % 2))x$((8 + i % 2)) plasma:fractal "$pngs/p$(printf %02d "$i").png"
  done
fi

image_of() {
  local n=$1 image="$work/png-$1.img"
  if [[ ! -f $image ]]; then
    /usr/bin/python3 - "$pngs" "$image" "$n" <<'EOF'
import os, sys
folder, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
# Each file starts a 512-byte sector (where the deep scan looks for signatures), the
# next one right after its last sector.
files = [open(os.path.join(folder, n), 'rb').read() for n in sorted(os.listdir(folder))]
files = [f + bytes(-len(f) % 512) for f in files]
with open(out, 'wb') as image:
    for start in range(0, count, 4096):
        image.write(b''.join(files[i % len(files)] for i in range(start, min(count, start + 4096))))
    # A sparse tail: the scan's last window reads holes.
    image.truncate(image.tell() + (16 << 20))
EOF
  fi
  echo "$image"
}

report() {
  local label=$1 probe=$2 n=$3 image=$4 records=$5
  local rec="$work/rec-$label-$n.dat" scan auto import
  rm -f "$rec"
  cat "$image" > /dev/null
  scan=$(measure /dev/null "$probe" session deep "$image" $records)
  auto=$(measure "$work/scan-$label.out" "$probe" session deep "$image" --autosave "$rec" $records)
  local size=0
  [[ -f $rec ]] && size=$(stat -c %s "$rec")
  import=$(measure "$work/import-$label.out" "$probe" session import "$rec" $records)
  local failure=""
  read -r _ _ s _ <<< "$import"
  [[ $s == 0 ]] || failure=" ($(grep -m1 ScanFailure "$work/stderr" || echo "exit $s"))"
  read -r sw sr _ sc <<< "$scan"
  read -r aw ar _ ac <<< "$auto"
  read -r iw ir _ ic <<< "$import"
  printf '%-6s %8d files  record %7.1f MiB\n' "$label" "$n" "$(echo "$size / 1048576" | bc -l)"
  printf '  scan              %7.2f s (cpu %7.2f s)  peak %6.0f MiB\n' "$sw" "$sc" "$(echo "$sr / 1024" | bc -l)"
  printf '  scan + autosave   %7.2f s (cpu %7.2f s)  peak %6.0f MiB  (of the plain scan: cpu x%.2f, memory x%.2f)\n' \
    "$aw" "$ac" "$(echo "$ar / 1024" | bc -l)" "$(echo "$ac / $sc" | bc -l)" "$(echo "$ar / $sr" | bc -l)"
  printf '  import            %7.2f s (cpu %7.2f s)  peak %6.0f MiB  (of the autosaving scan: cpu x%.2f, memory x%.2f)%s\n' \
    "$iw" "$ic" "$(echo "$ir / 1024" | bc -l)" "$(echo "$ic / $ac" | bc -l)" "$(echo "$ir / $ar" | bc -l)" "$failure"
  if [[ -n $records && $s == 0 ]]; then
    # Log lines aside (the scan's start is logged on standard output).
    if cmp -s <(grep -v '^【日志】' "$work/scan-$label.out") <(grep -v '^【日志】' "$work/import-$label.out"); then
      echo "  listing: the import lists the same $(grep -c '^{' "$work/import-$label.out") records in the same order, byte for byte"
    else
      echo "  listing: DIFFERS"
    fi
  fi
  if command -v xmllint > /dev/null && [[ -f $rec ]]; then
    xmllint --noout --huge "$rec" && echo "  xmllint: the record is well-formed"
  fi
  rm -f "$rec"
}

deleted_image() {
  local n=$1 image="$work/ntfs-deleted-$1.img" mnt="$work/mnt"
  if [[ ! -f $image ]]; then
    truncate -s 1G "$image.tmp"
    mkfs.ntfs -F -Q -L DELETED "$image.tmp" > /dev/null 2>&1
    mkdir -p "$mnt"
    ntfs-3g "$image.tmp" "$mnt"
    /usr/bin/python3 - "$mnt" "$n" <<'EOF'
import os, sys
base, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(base, 'D%03d' % (i // 1050))
    if i % 1050 == 0:
        os.mkdir(folder)
    with open(os.path.join(folder, 'F%05d.txt' % (i % 1050)), 'wb') as f:
        f.write(b'file %d\n' % i)
EOF
    find "$mnt" -type f -delete
    umount "$mnt"
    mv "$image.tmp" "$image"
  fi
  echo "$image"
}

report_deleted() {
  local label=$1 probe=$2 n=$3 image=$4 records=$5
  local rec="$work/deleted-$label-$n.dat" scan import size=0
  rm -f "$rec"
  scan=$(measure "$work/dscan-$label.out" "$probe" session deleted "$image" --kind ntfs --root /mnt/x/ --export "$rec" $records)
  [[ -f $rec ]] && size=$(stat -c %s "$rec")
  import=$(measure "$work/dimport-$label.out" "$probe" session import "$rec" --source "$image" --root /mnt/x/ $records)
  local s sw sr sc iw ir ic failure=""
  read -r sw sr _ sc <<< "$scan"
  read -r iw ir s ic <<< "$import"
  [[ $s == 0 ]] || failure=" ($(grep -m1 ScanFailure "$work/stderr" || echo "exit $s"))"
  printf '%-6s deleted-file scan of %d deleted files: %s found, record %.1f MiB\n' "$label" "$n" \
    "$(grep -m1 '^files ' "$work/dscan-$label.out" | cut -d' ' -f2)" "$(echo "$size / 1048576" | bc -l)"
  printf '  scan + export     %7.2f s (cpu %7.2f s)  peak %6.0f MiB\n' "$sw" "$sc" "$(echo "$sr / 1024" | bc -l)"
  printf '  import            %7.2f s (cpu %7.2f s)  peak %6.0f MiB  (cpu x%.2f, memory x%.2f)%s\n' "$iw" "$ic" \
    "$(echo "$ir / 1024" | bc -l)" "$(echo "$ic / $sc" | bc -l)" "$(echo "$ir / $sr" | bc -l)" "$failure"
  if [[ -n $records && $s == 0 ]]; then
    if cmp -s <(grep -v '^【日志】' "$work/dscan-$label.out") <(grep -v '^【日志】' "$work/dimport-$label.out"); then
      echo "  listing: the import lists the same $(grep -c '^{' "$work/dimport-$label.out") records in the same order, byte for byte"
    else
      echo "  listing: DIFFERS"
    fi
  fi
  rm -f "$rec"
}

echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

for n in "${counts[@]}"; do
  [[ $n -gt 0 ]] || continue  # 0: the deleted-file scan only
  image=$(image_of "$n")
  [[ -n ${BEFORE:-} ]] && report before "$BEFORE/tovrel-probe" "$n" "$image" ""
  report "${LABEL:-after}" "$after" "$n" "$image" "--records"
done
deleted=${DELETED:-210000}
if [[ $deleted -gt 0 ]]; then
  image=$(deleted_image "$deleted")
  [[ -n ${BEFORE:-} ]] && report_deleted before "$BEFORE/tovrel-probe" "$deleted" "$image" ""
  report_deleted "${LABEL:-after}" "$after" "$deleted" "$image" "--records"
fi
