#!/usr/bin/env bash
# Deep-scan speed with every format class and carving module on, on a 1 GiB image of
# real files of every category in random data, next to `cat IMAGE` and foremost (default
# configuration) on the same image in the same run, on a warm page cache: wall time,
# user and system time, MB/s (10^6 bytes) and the ratios. Also the scan through the
# disk-scan service (`session deep --service`), and the peak resident memory of scans of
# the 1 GiB image and of a 4 GiB one (the same image followed by 3 GiB of holes). And the
# deep scan of a 1 GiB image of the same files packed close, each followed at once by
# random data (no zeros after a file's end: the ends the classes search for lie far off).
# Usage: bench/deepscan_speed.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail

build=${1:-build}
work=${2:-$(mktemp -d /tmp/tovrel-speed-XXXXXX)}
probe="$build/bin/tovrel-probe"
[[ -x $probe ]] || { echo "no $probe: build first" >&2; exit 2; }
if ! command -v foremost >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends foremost >/dev/null
fi
here=$(cd "$(dirname "$0")" && pwd)
image="$work/mixed.img"
size=$((1024 * 1024 * 1024))

if [[ ! -f $image ]]; then
  # The throughput benchmark makes the same image: real files of every category at
  # 8 MiB steps in random data.
  TOVREL_BENCH_IMAGE_ONLY=1 "$here/deepscan_throughput.sh" "$build" "$work" > /dev/null
fi
dense="$work/packed.img"
if [[ ! -f $dense ]]; then
  /usr/bin/python3 - "$work/files" "$dense" "$size" <<'EOF2'
import os, random, sys
folder, out, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = [open(os.path.join(folder, n), 'rb').read() for n in sorted(os.listdir(folder))]
rng = random.Random(5)
with open(out, 'wb') as image:
    for _ in range(size >> 26):
        image.write(os.urandom(1 << 26))
    at, i = 0, 0
    while at < size - (16 << 20):
        image.seek(at)
        image.write(files[i % len(files)])
        at = (at + len(files[i % len(files)]) + rng.randint(4096, 65536) + 4095) // 4096 * 4096
        i += 1
EOF2
fi
big="$work/big.img"
if [[ ! -f $big ]]; then
  cp "$image" "$big"
  truncate -s $((4 * size)) "$big"
fi

cat "$image" > /dev/null  # warm the page cache
cat "$image" > /dev/null

# One run: "wall user system peak-KiB".
run() { /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" > /dev/null 2>&1 || true; cat "$work/time"; }
# The best wall time of three runs, with that run's user and system time.
best3() { { run "$@"; run "$@"; run "$@"; } | sort -g | head -1; }

r_cat=$(best3 cat "$image")
r_scan=$(best3 "$probe" scan deep "$image")
r_service=$(best3 "$probe" session deep "$image" --service)
rm -rf "$work/fm"
r_foremost=$(run foremost -Q -i "$image" -o "$work/fm")
rm -rf "$work/fm"
r_big=$(run "$probe" scan deep "$big")
cat "$dense" > /dev/null
r_packed=$(best3 "$probe" scan deep "$dense")
found=$("$probe" scan deep "$image" 2>/dev/null | wc -l)

load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "image: 1 GiB ($size bytes), $found files found by the deep scan; $(nproc) cores, load average $load"
line() {
  local name=$1 wall user sys rss
  read -r wall user sys rss <<< "$2"
  printf '%-34s %7.3f s  (user %6.3f s, system %6.3f s) %8.0f MB/s  peak %5.0f MiB\n' "$name" "$wall" "$user" "$sys" \
    "$(echo "$size / $wall / 1000000" | bc -l)" "$(echo "$rss / 1024" | bc -l)"
}
line "cat" "$r_cat"
line "foremost" "$r_foremost"
line "tovrel-probe scan deep" "$r_scan"
line "tovrel-probe session deep --service" "$r_service"
line "tovrel-probe scan deep (packed)" "$r_packed"
wall() { echo "$1" | cut -d' ' -f1; }
printf 'deep scan: %.2f x foremost, %.0f %% of cat; through the service: %.2f x foremost, %.0f %% of cat\n' \
  "$(echo "$(wall "$r_foremost") / $(wall "$r_scan")" | bc -l)" "$(echo "100 * $(wall "$r_cat") / $(wall "$r_scan")" | bc -l)" \
  "$(echo "$(wall "$r_foremost") / $(wall "$r_service")" | bc -l)" "$(echo "100 * $(wall "$r_cat") / $(wall "$r_service")" | bc -l)"
read -r _ _ _ rss1 <<< "$r_scan"
read -r _ _ _ rss4 <<< "$r_big"
printf 'peak resident memory of the deep scan: 1 GiB image %.0f MiB, 4 GiB image %.0f MiB\n' \
  "$(echo "$rss1 / 1024" | bc -l)" "$(echo "$rss4 / 1024" | bc -l)"
