#!/usr/bin/env bash
# The PDF end search on 64 MiB images shaped against its bounds, next to the deep scan of
# 64 MiB of random bytes in the same run, on a warm page cache: the best wall time of
# three PDF-only deep scans of each, with the peak resident memory, and each one's ratio
# to the random image's. The shapes: a document whose one stream holds a header at
# every sector and no file end (the documents held there share one search back for a
# file end); a document at every sector referring for its length to an object among
# 64 MiB of objects of distinct numbers (the objects are examined once for all of
# them); a document holding an uncompressed tar of 300 small documents before a 64 MiB
# member. Then ghostscript's plain document of 136,000 pages (about 40 MB, its end taken
# from its trailer without a walk of its items) against as many random bytes, and a
# 32 MiB document of small streams each holding "startxref 9 %%EOF" and zeros, the offset
# leading to a cross-reference table with a 12 KiB trailer (the trailer is read once for
# the document, not for each file end), against 32 MiB of random bytes. Last, 200 documents
# at consecutive sectors, each held in the stream of the one before and referring for its
# length to an object stated nowhere, their common end and a stream whose length object is
# missing too, then 256 MiB of zeros (each document asks about a length over the zeros),
# against that stream and the zeros alone.
# Usage: bench/pdf_end_search.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail

build=${1:-build}
work=${2:-$(mktemp -d /tmp/tovrel-pdf-XXXXXX)}
probe="$build/bin/tovrel-probe"
[[ -x $probe ]] || { echo "no $probe: build first" >&2; exit 2; }
size=$((64 * 1024 * 1024))
marks=$((32 * 1024 * 1024))
zeros=$((256 * 1024 * 1024))

if [[ ! -f $work/small.pdf ]]; then
  echo '/Helvetica findfont 14 scalefont setfont 1 1 9 { 72 720 moveto (A small document, page ) show 5 string cvs show showpage } for' \
    > "$work/small.ps"
  gs -q -sDEVICE=pdfwrite -dSAFER -dCompressPages=false -dCompressStreams=false -dOmitID -dOmitXMP -dOmitInfoDate \
    -o "$work/small.pdf" "$work/small.ps"
fi
if [[ ! -f $work/held.tar ]]; then
  mkdir -p "$work/members"
  for i in $(seq 1 300); do cp "$work/small.pdf" "$work/members/small$i.pdf"; done
  head -c "$size" /dev/urandom > "$work/members/zz-large.bin"
  (cd "$work/members" && tar --format=ustar -cf "$work/held.tar" $(seq -f 'small%g.pdf' 1 300) zz-large.bin)
fi

if [[ ! -f $work/plain.pdf ]]; then
  echo '1 1 136000 { pop showpage } for' > "$work/plain.ps"
  gs -q -sDEVICE=pdfwrite -dSAFER -dCompressPages=false -dCompressStreams=false -dOmitID -dOmitXMP -dOmitInfoDate \
    -o "$work/plain.pdf" "$work/plain.ps"
fi

/usr/bin/python3 - "$work" "$size" "$marks" "$zeros" <<'EOF'
import os, random, sys
work, size, marks, zeros = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def write(name, data, zeros=0):
    path = os.path.join(work, name)
    if not os.path.exists(path):
        with open(path, 'wb') as f:
            f.write(data)
            for _ in range(zeros // (1 << 20)):
                f.write(bytes(1 << 20))
            f.truncate(len(data) + zeros + 65536)
write('random.img', random.Random(1).randbytes(size))
plain = open(os.path.join(work, 'plain.pdf'), 'rb').read()
write('plain.img', plain)
write('random-plain.img', random.Random(2).randbytes(len(plain)))
# One stream of stated length holding a header at every sector, no file end in it.
head = b'%%PDF-1.4\n1 0 obj<</Length %d>>stream\n' % size
data = bytearray(b' ' * size)
first = (len(head) + 511) // 512 * 512 - len(head)
for at in range(first, size - 9, 512):
    data[at:at + 9] = b'%PDF-1.4\n'
write('stream.img', head + bytes(data) + b'\nendstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n')
# A document at every sector referring to the first of the objects after it.
out, number = bytearray(), 3
for at in range(0, size, 512):
    sector = b'%%PDF-1.4\n1 0 obj<</Length %d 0 R>>stream\n' % number
    while True:
        o = b'%d 0 obj 7 endobj\n' % number
        if len(sector) + len(o) > 512:
            break
        sector += o
        number += 1
    out += sector + b' ' * (512 - len(sector))
write('objects.img', bytes(out))
# A document holding the tar archive from a sector start.
tar = open(os.path.join(work, 'held.tar'), 'rb').read()
stream = b'1 0 obj\n<< /Type /EmbeddedFile /Length ' + str(len(tar)).encode() + b' >>\nstream\n'
pad = (512 - (9 + 2 + len(stream)) % 512) % 512
start = b'%PDF-1.7\n%' + b'x' * pad + b'\n' + stream
write('tar.img', start + tar + b'\nendstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n')
# Small streams full of file ends whose offset 9 leads to a table with a 12 KiB trailer.
out = bytearray(b'%PDF-1.4\nxref\n0 1\n0000000000 65535 f \ntrailer\n<< /Filler (' + b'f' * 12288 + b') >>\n')
data = b'startxref 9 %%EOF\n' + bytes(30)
number = 1
while len(out) < marks:
    out += b'%d 0 obj\n<< /Length %d >>\nstream\n' % (number, len(data)) + data + b'\nendstream\nendobj\n'
    number += 1
write('marks.img', bytes(out[:marks]))
write('random-marks.img', random.Random(3).randbytes(marks))
# 200 documents nested at consecutive sectors, their common end, a stream of missing length.
head = b'%PDF-1.4\n1 0 obj<</Length 2 0 R>>stream\n'
stream = b'\nendstream endobj\n3 0 obj<</Length 4 0 R>>stream\n'
write('nested.img', (head + b' ' * (512 - len(head))) * 200 + stream, zeros)
write('nested-alone.img', stream, zeros)
EOF

for image in random stream objects tar plain random-plain marks random-marks nested nested-alone; do
  cat "$work/$image.img" > /dev/null
done
# One run: "wall user system peak-KiB".
run() { /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" > /dev/null 2>&1 || true; cat "$work/time"; }
best3() { { run "$@"; run "$@"; run "$@"; } | sort -g | head -1; }
wall() { echo "$1" | cut -d' ' -f1; }

scan() { best3 "$probe" scan deep "$work/$1.img" --types FILE_TYPE_PDF; }
# One row: NAME, its figures, the reference's, and what the reference is.
row() {
  read -r w u s rss <<< "$2"
  printf '%-8s %7.3f s  (user %6.3f s, system %6.3f s)  peak %5.0f MiB  %6.2f x %s\n' "$1" "$w" "$u" "$s" \
    "$(echo "$rss / 1024" | bc -l)" "$(echo "$w / $(wall "$3")" | bc -l)" "$4"
}

reference=$(scan random)
echo "64 MiB images, PDF-only deep scan; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for image in random stream objects tar; do
  row "$image" "$([[ $image == random ]] && echo "$reference" || scan "$image")" "$reference" random
done
plainReference=$(scan random-plain)
echo "ghostscript's 136,000 pages ($(stat -c %s "$work/plain.pdf") B)," \
  "against as many random bytes ($(wall "$plainReference") s):"
row plain "$(scan plain)" "$plainReference" random
marksReference=$(scan random-marks)
echo "32 MiB of small streams of file ends, against as many random bytes ($(wall "$marksReference") s):"
row marks "$(scan marks)" "$marksReference" random
nestedReference=$(scan nested-alone)
echo "200 nested documents then 256 MiB of zeros, against the zeros alone ($(wall "$nestedReference") s):"
row nested "$(scan nested)" "$nestedReference" zeros
