#!/bin/bash
# Screenshots of the home window's whole flow over the fixture images (developer aid,
# needs root for the loop devices and Xvfb):
#   app/home/tests/home_screens.sh [BUILD_DIR] [OUT_DIR]
# Each fixture is attached read-only to a loop device, the home window picks it, runs the
# scan through the real session and saves a PNG per step under OUT_DIR/<case>-<language>/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../../.." && pwd)"
build="${1:-$source_dir/build}"
out="${2:-/work/shots/home}"
display="${TOVREL_SHOW_DISPLAY:-:97}"
work="$(mktemp -d)"
loops=()
xvfb=""

cleanup() {
    for l in "${loops[@]+"${loops[@]}"}"; do losetup -d "$l" 2>/dev/null || true; done
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1

attach() {  # attach IMAGE_NAME: sets $disk to the loop device's kernel name
    local img
    img="$("$source_dir/tests/fixtures/unpack.sh" "$1" "$work")"
    local dev
    dev="$(losetup -f --show -r "$img")"
    loops+=("$dev")  # not in a subshell: the cleanup must see it
    disk="$(basename "$dev")"
}

# case name, image, mode (0 deleted, 1 deep, 2 formatted), extra environment
run_case() {
    local name="$1" image="$2" mode="$3" extra="${4:-}"
    attach "$image"
    sleep 1  # let the disk layer see the new device
    for lang in 0 7; do
        local tag=en
        [ "$lang" = 7 ] && tag=ar
        echo "== $name ($image on $disk, mode $mode, $tag)"
        env DISPLAY="$display" QT_QPA_PLATFORM=xcb TOVREL_SHOW_HOME=1 TOVREL_SHOW_DISK="$disk" \
            TOVREL_SHOW_MODE="$mode" TOVREL_SHOW_LANGUAGE="$lang" TOVREL_SHOW_OUT="$out/$name-$tag" $extra \
            "$build/tests/app_home_tests" --gtest_filter='HomeShow.*' 2>/dev/null | grep -E '^(shot|found|notice|\[  )' || true
    done
}

run_case fat32-deleted fat32 0
run_case ntfs-formatted ntfs-formatted 2
run_case exfat-deep exfat 1
run_case fat32-notype fat32 0 TOVREL_SHOW_NOTYPE=1
