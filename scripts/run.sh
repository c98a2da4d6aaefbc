#!/usr/bin/env bash
# Starts Tovrel from the build tree. Without the application (a build without the
# GUI), runs the developer probe on a fixture image instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVREL_BUILD_DIR:-$top/build}
if [ -x "$build/bin/Tovrel" ]; then
  exec "$build/bin/Tovrel" "$@"
fi
image=$(mktemp --suffix=.img)
trap 'rm -f "$image"' EXIT
gunzip -c "$top/tests/fixtures/images/ntfs.img.gz" > "$image"
"$build/bin/tovrel-probe" scan deleted "$image"
