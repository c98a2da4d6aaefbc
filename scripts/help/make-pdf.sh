#!/bin/sh
# Writes the disk-access help document into the resources (groff and ghostscript).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../../resources"
groff -man -Tps "$here/disk-access.man" | ps2pdf -dPDFSETTINGS=/ebook - "$out/MacSIP_CN.pdf"
cp "$out/MacSIP_CN.pdf" "$out/M1SIP_CN.pdf"
