#!/usr/bin/env bash
# Deleted-file scan of a large NTFS volume: times `tovrel-probe scan deleted`
# against The Sleuth Kit's `fls -r -d` on the same image, in the same run, and
# prints the ratio (probe time / fls time; below 1 means the probe is faster).
#
#   bench/ntfs_scan.sh [BUILD_DIR] [FILES]
#
# BUILD_DIR defaults to build/ (the probe is BUILD_DIR/bin/tovrel-probe); FILES
# (default 120000) files are made in 200 folders and every second one is deleted,
# so the MFT holds more than FILES records. The image is made once with mkfs.ntfs
# and ntfs-3g (root and FUSE needed) and kept in BUILD_DIR/bench-data.
set -euo pipefail
export LC_ALL=C.UTF-8 TZ=UTC

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
files=${2:-120000}
probe=$build/bin/tovrel-probe
data=$build/bench-data
image=$data/ntfs-$files.img

[ -x "$probe" ] || { echo "ntfs_scan.sh: no probe at $probe (build first)" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "ntfs_scan.sh: needs root (loop-free FUSE mount of the image)" >&2; exit 1; }
for t in mkfs.ntfs ntfs-3g python3; do
    command -v "$t" >/dev/null || { echo "ntfs_scan.sh: missing $t (scripts/setup.sh installs it)" >&2; exit 1; }
done
if ! command -v fls >/dev/null; then
    echo "ntfs_scan.sh: installing sleuthkit for fls" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=300 update -qq && apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends sleuthkit >/dev/null
fi

wait_closed() {  # the FUSE daemon writes the image out after umount returns
    local target i fd
    target=$(readlink -f "$1")
    for i in $(seq 600); do
        for fd in /proc/[0-9]*/fd/*; do
            [ "$(readlink "$fd" 2>/dev/null)" = "$target" ] && { sleep 0.1; continue 2; }
        done
        return 0
    done
    echo "ntfs_scan.sh: $target still open" >&2; return 1
}

if [ ! -s "$image" ]; then
    mkdir -p "$data"
    mnt=$(mktemp -d)
    trap 'umount "$mnt" 2>/dev/null || true; rmdir "$mnt" 2>/dev/null || true' EXIT
    echo "making $image ($files files)..." >&2
    rm -f "$image.tmp"
    truncate -s 1G "$image.tmp"
    mkfs.ntfs -F -Q -q -c 4096 -L Bench "$image.tmp" 2>/dev/null
    ntfs-3g "$image.tmp" "$mnt"
    python3 - "$mnt" "$files" <<'EOF'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
folders = 200
for d in range(folders):
    os.makedirs(os.path.join(root, "dir%03d" % d, "sub"), exist_ok=True)
for i in range(count):
    d = i % folders
    path = os.path.join(root, "dir%03d" % d, "sub", "file%06d.txt" % i)
    with open(path, "wb") as f:
        # Most files resident, every 16th one with data in clusters.
        f.write((b"%d " % i) * (2000 if i % 16 == 0 else 20))
for i in range(0, count, 2):
    os.unlink(os.path.join(root, "dir%03d" % (i % folders), "sub", "file%06d.txt" % i))
EOF
    umount "$mnt"
    wait_closed "$image.tmp"
    mv "$image.tmp" "$image"
fi

cat "$image" > /dev/null  # both tools read from the page cache
records=$(python3 - "$image" <<'EOF'
import struct, sys
with open(sys.argv[1], "rb") as f:
    boot = f.read(512)
bps, spc = struct.unpack_from("<HB", boot, 11)
cluster = bps * spc
mft = struct.unpack_from("<Q", boot, 48)[0] * cluster
rec = struct.unpack_from("<b", boot, 64)[0]
recsize = rec * cluster if rec > 0 else 1 << -rec
with open(sys.argv[1], "rb") as f:
    f.seek(mft)
    r = bytearray(f.read(recsize))
a = struct.unpack_from("<H", r, 20)[0]
while a < recsize:
    t, l = struct.unpack_from("<II", r, a)
    if t == 0xFFFFFFFF or l == 0:
        break
    if t == 0x80 and r[a + 8]:
        print(struct.unpack_from("<Q", r, a + 48)[0] // recsize)
        break
    a += l
EOF
)
python3 - "$probe" "$image" "$records" <<'EOF'
import subprocess, sys, time
probe, image, records = sys.argv[1:4]
def best(argv):
    """Best wall time of 3 runs and the line count of the output."""
    times, lines = [], 0
    for _ in range(3):
        start = time.perf_counter()
        out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        times.append(time.perf_counter() - start)
        lines = out.count(b"\n")
    return min(times), lines
t_probe, found = best([probe, "scan", "deleted", image, "--kind", "ntfs"])
t_fls, listed = best(["fls", "-r", "-d", image])
ratio = t_probe / t_fls
print(f"image {image}: {records} MFT records")
print(f"tovrel-probe scan deleted: {t_probe:7.3f} s, {found} files")
print(f"fls -r -d:                 {t_fls:7.3f} s, {listed} entries")
print(f"ratio probe/fls: {ratio:.3f} ({'not slower' if ratio <= 1 else 'SLOWER'})")
EOF
