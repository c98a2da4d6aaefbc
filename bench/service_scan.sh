#!/usr/bin/env bash
# A deep scan through the disk-scan service against the same scan in process, on the same
# cached images, in the same run: `tovrel-probe session deep IMAGE` and `... --service`,
# best of three runs each (taken in turns), and the ratio service / in process. Two
# images of SIZE_MIB (default 600) MiB: "sparse", real files (JPEG, PNG, WAV, PDF made by
# ImageMagick, sox and Ghostscript) between stretches of random data, and "dense", a
# small JPEG every 8 KiB, whose many records fill the service's batches. The trees the
# two back-ends print must be the same.
# Usage: bench/service_scan.sh [BUILD_DIR] [WORK_DIR] [SIZE_MIB]
set -euo pipefail

build=${1:-build}
work=${2:-$(mktemp -d /tmp/tovrel-bench-XXXXXX)}
size_mib=${3:-600}
probe="$build/bin/tovrel-probe"
[[ -x $probe ]] || { echo "no $probe: build first" >&2; exit 2; }
[[ -x $build/bin/com.tovrel.data.Scan ]] || { echo "no disk-scan service in $build/bin: build first" >&2; exit 2; }
convert=/usr/bin/convert-im6.q16
mkdir -p "$work/files" "$work/tiny"

make_files() {
  local i
  for i in 1 2 3 4; do
    "$convert" -seed "$i" -size 320x240 plasma:fractal -quality 85 "$work/files/j$i.jpg"
    "$convert" -seed "$i" -size 200x150 plasma:fractal "$work/files/p$i.png"
    sox -n -r 22050 -c 1 "$work/files/w$i.wav" synth 1 sine $((200 + 50 * i))
    "$convert" -seed "$i" -size 64x64 plasma:fractal -quality 80 "$work/tiny/t$i.jpg"
  done
  gs -q -sDEVICE=pdfwrite -o "$work/files/d1.pdf" -c "/Helvetica findfont 14 scalefont setfont 72 700 moveto (A report) show showpage"
}

# IMAGE SIZE_MIB FOLDER GAP: the folder's files in turn, each on a 4 KiB boundary and
# followed by GAP (or, when GAP is 0, 4 to 64 KiB of) random bytes.
make_image() {
  python3 - "$@" <<'EOF'
import os, random, sys
out, size_mib, folder, gap = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
files = [open(os.path.join(folder, n), 'rb').read() for n in sorted(os.listdir(folder))]
rng = random.Random(7)
size = size_mib << 20
with open(out + '.part', 'wb') as f:
    pos, k = 0, 0
    while pos < size:
        data = files[k % len(files)]
        k += 1
        fill = gap - len(data) if gap else rng.randrange(1, 17) * 4096 + (-len(data)) % 4096
        blob = data + os.urandom(max(fill, 0))
        f.write(blob[: size - pos])
        pos += len(blob)
os.rename(out + '.part', out)
EOF
}

[[ -f $work/files/d1.pdf ]] || make_files
[[ -f $work/sparse.img ]] || make_image "$work/sparse.img" "$size_mib" "$work/files" 0
[[ -f $work/dense.img ]] || make_image "$work/dense.img" "$size_mib" "$work/tiny" 8192

seconds() { local s e; s=$(date +%s.%N); "$@" > /dev/null 2>&1 || true; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
min() { printf '%s\n' "$@" | sort -g | head -1; }

printf '%-8s %9s %9s %8s  %s\n' image "in proc" service ratio "files, trees"
for name in sparse dense; do
  image="$work/$name.img"
  cat "$image" > /dev/null  # warm the page cache
  "$probe" session deep "$image" > "$work/$name.local.txt" 2> /dev/null
  "$probe" session deep "$image" --service > "$work/$name.service.txt" 2> "$work/$name.service.err"
  grep -q '^backend service' "$work/$name.service.err" || { echo "the service did not run the scan" >&2; exit 1; }
  same=identical
  cmp -s <(grep -v '^【日志】' "$work/$name.local.txt") <(grep -v '^【日志】' "$work/$name.service.txt") || same=DIFFERENT
  local_runs=() service_runs=()
  for _ in 1 2 3; do
    local_runs+=("$(seconds "$probe" session deep "$image")")
    service_runs+=("$(seconds "$probe" session deep "$image" --service)")
  done
  t_local=$(min "${local_runs[@]}")
  t_service=$(min "${service_runs[@]}")
  printf '%-8s %8.3fs %8.3fs %8.2f  %s files, %s\n' "$name" "$t_local" "$t_service" \
    "$(echo "$t_service / $t_local" | bc -l)" "$(sed -n 's/^files //p' "$work/$name.local.txt")" "$same"
done
