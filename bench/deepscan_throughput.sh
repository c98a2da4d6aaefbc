#!/usr/bin/env bash
# Deep-scan throughput on a 1 GiB image of real files and random data, next to
# `cat IMAGE > /dev/null` and foremost on the same (cached) image, in the same run
# (cat and the deep scan: best of three runs; foremost: one). Every format class and
# every carving module is on (no --categories). Also: how many planted files each
# tool reports at their exact offset and size, and each one's peak memory.
# Usage: bench/deepscan_throughput.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail

build=${1:-build}
work=${2:-$(mktemp -d /tmp/tovrel-bench-XXXXXX)}
probe="$build/bin/tovrel-probe"
[[ -x $probe ]] || { echo "no $probe: build first" >&2; exit 2; }
if ! command -v foremost >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends foremost >/dev/null
fi
convert=/usr/bin/convert-im6.q16
py=/usr/bin/python3
image="$work/mixed.img"
manifest="$work/manifest.txt"
size=$((1024 * 1024 * 1024))

make_files() {
  local f="$work/files" i
  mkdir -p "$f" "$work/in"
  head -c 40000 /dev/urandom > "$work/in/one.bin"
  head -c 90000 /dev/urandom > "$work/in/two.bin"
  for i in $(seq 1 8); do
    "$convert" -seed "$i" -size 640x480 plasma:fractal "$f/p$i.png"
    "$convert" -seed "$i" -size 800x600 plasma:fractal -quality 85 "$f/j$i.jpg"
    "$convert" -seed "$i" -size 200x150 plasma:fractal "$f/b$i.bmp"
    "$convert" -seed "$i" -size 160x120 plasma:fractal "$f/g$i.gif"
    "$convert" -seed "$i" -size 160x120 plasma:fractal "$f/t$i.tif"
    sox -n -r 22050 -c 1 "$f/w$i.wav" synth 2 sine $((200 + 50 * i))
    sox -n -r 44100 -c 1 "$f/o$i.ogg" synth 2 sine $((300 + 50 * i))
    ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=$((400 + 50 * i)):duration=2" \
      -c:a libmp3lame -id3v2_version 3 "$f/m$i.mp3"
  done
  for i in $(seq 1 4); do
    ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc=size=160x120:rate=10:duration=$i" \
      -pix_fmt yuv420p -c:v mpeg4 "$f/v$i.mp4"
    ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc=size=160x120:rate=10:duration=$i" \
      -pix_fmt yuv420p -c:v mpeg4 "$f/q$i.mov"
    gs -q -sDEVICE=pdfwrite -o "$f/d$i.pdf" -c "1 1 $((2 * i)) { /Helvetica findfont 14 scalefont setfont \
      0 1 30 { 20 mul 100 add 72 exch moveto (The quick brown fox jumps over the lazy dog) show } for showpage pop } for"
    "$py" -c "import sys, docx
d = docx.Document()
for k in range(20 * $i): d.add_paragraph('Paragraph %d of the report.' % k)
d.save(sys.argv[1])" "$f/x$i.docx"
    "$py" -c "import sys, openpyxl
b = openpyxl.Workbook()
for r in range(1, 50 * $i): b.active.cell(row=r, column=1, value=r * r)
b.save(sys.argv[1])" "$f/s$i.xlsx"
    "$py" -c "import sys, xlwt
w = xlwt.Workbook(); s = w.add_sheet('S')
for r in range(60 * $i): s.write(r, 0, 'row %d' % r)
w.save(sys.argv[1])" "$f/l$i.xls"
    sqlite3 "$f/q$i.db" "create table t(x); insert into t values (randomblob(4000)); insert into t select randomblob(4000) from t;"
    zip -q -j "$f/z$i.zip" "$work/in/one.bin" "$work/in/two.bin"
    7z a -bd -bso0 "$f/z$i.7z" "$work/in/one.bin" >/dev/null
    gcab -c -n "$f/c$i.cab" "$work/in/one.bin" "$work/in/two.bin"
    gzip -c -n "$work/in/two.bin" > "$f/g$i.gz"
    genisoimage -quiet -o "$f/i$i.iso" "$work/in"
  done
}

if [[ ! -f $image ]]; then
  make_files
  # Random data everywhere, then the files at 8 MiB steps, each followed by the zeros
  # that fill its last 4 KiB cluster, as a file system leaves them.
  head -c "$size" /dev/urandom > "$image"
  : > "$manifest"
  offset=$((1024 * 1024))
  for f in "$work"/files/*; do
    bytes=$(stat -c %s "$f")
    dd if="$f" of="$image" bs=512 seek=$((offset / 512)) conv=notrunc status=none
    end=$((offset + bytes))
    pad=$(((end + 16 + 4095) / 4096 * 4096 - end))
    head -c "$pad" /dev/zero | dd of="$image" bs=1 seek="$end" conv=notrunc status=none
    echo "$offset $bytes $(basename "$f")" >> "$manifest"
    offset=$((offset + 8 * 1024 * 1024))
  done
fi

# Other benchmarks use the image only.
[[ -n ${TOVREL_BENCH_IMAGE_ONLY:-} ]] && exit 0
cat "$image" > /dev/null  # warm the page cache
seconds() { local s e; s=$(date +%s.%N); "$@" > /dev/null 2>&1 || true; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
# The best of three runs: the machine may be shared, and the others only add noise.
best3() { local a b c; a=$(seconds "$@"); b=$(seconds "$@"); c=$(seconds "$@"); printf '%s\n' "$a" "$b" "$c" | sort -g | head -1; }
# Peak resident memory in MiB of one run.
peak() { /usr/bin/time -f %M -o "$work/rss" "$@" > /dev/null 2>&1 || true; echo "$(cat "$work/rss") / 1024" | bc -l; }

t_cat=$(best3 cat "$image")
t_scan=$(best3 "$probe" scan deep "$image")
# The same without the carving modules (category OTHER): what they cost.
t_nocarve=$(best3 "$probe" scan deep "$image" --categories IMAGE,DOCUMENT,PACKAGE,AUDIO,VIDEO)
"$probe" scan deep "$image" > "$work/scan.jsonl" 2>/dev/null
m_scan=$(peak "$probe" scan deep "$image")
rm -rf "$work/foremost-out"
t_foremost=$(seconds foremost -Q -i "$image" -o "$work/foremost-out")
rm -rf "$work/foremost-out2"
m_foremost=$(peak foremost -Q -i "$image" -o "$work/foremost-out2")

# Planted files reported at their exact offset and size: the probe's records, and
# foremost's output files (named by their first sector).
read -r exact_scan exact_foremost found_foremost < <("$py" - "$manifest" "$work/scan.jsonl" "$work/foremost-out" <<'EOF'
import json, os, sys
planted = set()
for line in open(sys.argv[1]):
    offset, size, _ = line.split()
    planted.add((int(offset), int(size)))
scan = set()
for line in open(sys.argv[2]):
    r = json.loads(line)
    scan.add((int(r["Base"]) + int(r["Offset"]), int(r["FileSize"])))
fm = set()
for root, _, files in os.walk(sys.argv[3]):
    for name in files:
        stem = name.split(".")[0]
        if stem.isdigit():
            fm.add((int(stem) * 512, os.path.getsize(os.path.join(root, name))))
print(len(planted & scan), len(planted & fm), len(fm))
EOF
)
planted=$(wc -l < "$manifest")
found=$(wc -l < "$work/scan.jsonl")

mib=$(echo "$size / 1048576" | bc -l)
printf '%-22s %8.3f s %10.1f MiB/s\n' "cat" "$t_cat" "$(echo "$mib / $t_cat" | bc -l)"
printf '%-22s %8.3f s %10.1f MiB/s  %4d files, %3d of %d planted exact, peak %.0f MiB\n' "tovrel-probe scan deep" \
  "$t_scan" "$(echo "$mib / $t_scan" | bc -l)" "$found" "$exact_scan" "$planted" "$m_scan"
printf '%-22s %8.3f s %10.1f MiB/s\n' "  without OTHER" "$t_nocarve" "$(echo "$mib / $t_nocarve" | bc -l)"
printf '%-22s %8.3f s %10.1f MiB/s  %4d files, %3d of %d planted exact, peak %.0f MiB\n' "foremost" \
  "$t_foremost" "$(echo "$mib / $t_foremost" | bc -l)" "$found_foremost" "$exact_foremost" "$planted" "$m_foremost"
printf 'deep scan / cat: %.2f   deep scan / foremost speed: %.2f\n' \
  "$(echo "$t_cat / $t_scan" | bc -l)" "$(echo "$t_foremost / $t_scan" | bc -l)"
