#!/usr/bin/env bash
# Deep-scan throughput on a 1 GiB image of real files and random data, next to
# `cat IMAGE > /dev/null` and foremost on the same (cached) image, in the same run
# (cat and the deep scan: best of three runs; foremost: one).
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
image="$work/mixed.img"
size=$((1024 * 1024 * 1024))

if [[ ! -f $image ]]; then
  mkdir -p "$work/files"
  for i in $(seq 1 8); do
    "$convert" -seed "$i" -size 640x480 plasma:fractal "$work/files/p$i.png"
    "$convert" -seed "$i" -size 800x600 plasma:fractal -quality 85 "$work/files/j$i.jpg"
    "$convert" -seed "$i" -size 200x150 plasma:fractal "$work/files/b$i.bmp"
    sox -n -r 22050 -c 1 "$work/files/w$i.wav" synth 2 sine $((200 + 50 * i))
    sox -n -r 44100 -c 1 "$work/files/o$i.ogg" synth 2 sine $((300 + 50 * i))
    ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=$((400 + 50 * i)):duration=2" \
      -c:a libmp3lame -id3v2_version 3 "$work/files/m$i.mp3"
  done
  # Random data everywhere, then the files at 1 MiB steps through the image.
  head -c "$size" /dev/urandom > "$image"
  offset=$((1024 * 1024))
  for f in "$work"/files/*; do
    dd if="$f" of="$image" bs=512 seek=$((offset / 512)) conv=notrunc status=none
    offset=$((offset + 21 * 1024 * 1024))
    ((offset < size - 4 * 1024 * 1024)) || offset=$((offset % (size / 2) + 4096))
  done
fi

cat "$image" > /dev/null  # warm the page cache
seconds() { local s e; s=$(date +%s.%N); "$@" > /dev/null 2>&1 || true; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
# The best of three runs: the machine may be shared, and the others only add noise.
best3() { local a b c; a=$(seconds "$@"); b=$(seconds "$@"); c=$(seconds "$@"); printf '%s\n' "$a" "$b" "$c" | sort -g | head -1; }

t_cat=$(best3 cat "$image")
t_scan=$(best3 "$probe" scan deep "$image")
# The same without the carving modules (category OTHER): what they cost.
t_nocarve=$(best3 "$probe" scan deep "$image" --categories IMAGE,DOCUMENT,PACKAGE,AUDIO,VIDEO)
found=$("$probe" scan deep "$image" 2>/dev/null | wc -l)
rm -rf "$work/foremost-out"
t_foremost=$(seconds foremost -Q -i "$image" -o "$work/foremost-out")

mib=$(echo "$size / 1048576" | bc -l)
printf '%-22s %8.3f s %10.1f MiB/s\n' "cat" "$t_cat" "$(echo "$mib / $t_cat" | bc -l)"
printf '%-22s %8.3f s %10.1f MiB/s  (%d files)\n' "tovrel-probe scan deep" "$t_scan" "$(echo "$mib / $t_scan" | bc -l)" "$found"
printf '%-22s %8.3f s %10.1f MiB/s\n' "  without OTHER" "$t_nocarve" "$(echo "$mib / $t_nocarve" | bc -l)"
printf '%-22s %8.3f s %10.1f MiB/s\n' "foremost" "$t_foremost" "$(echo "$mib / $t_foremost" | bc -l)"
printf 'deep scan / cat: %.2f   deep scan / foremost speed: %.2f\n' \
  "$(echo "$t_cat / $t_scan" | bc -l)" "$(echo "$t_foremost / $t_scan" | bc -l)"
