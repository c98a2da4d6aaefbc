#!/usr/bin/env bash
# Installs every Debian package Tovrel needs to build, test and run. Idempotent; run as root.
set -euo pipefail

BUILD_PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
)
ENGINE_PACKAGES=(
  zlib1g-dev libjsoncpp-dev libopencore-amrnb-dev
)
PLATFORM_PACKAGES=(
  libblkid-dev libssl-dev libplist-dev libxml2-dev libseccomp-dev
)
GUI_PACKAGES=(
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-pdf-dev qt6-svg-dev
  qt6-image-formats-plugins gstreamer1.0-plugins-good gstreamer1.0-libav
  libgl-dev libxkbcommon-dev fonts-noto-cjk fonts-dejavu-core
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libpulse-dev
  policykit-1 xdg-utils qt6-translations-l10n
)
TEST_PACKAGES=(
  xvfb xauth dosfstools mtools ntfs-3g exfatprogs exfat-fuse fdisk util-linux dbus-daemon
  imagemagick sox zip python3 xdotool ffmpeg openbox x11-utils
  sleuthkit ghostscript qpdf groff-base python3-docx python3-openpyxl python3-odf python3-xlwt python3-pil
  genisoimage sqlite3 gnupg openssl qemu-utils p7zip-full gcab squashfs-tools par2
  zstd xz-utils bzip2 cpio libtiff-tools pandoc libxml2-utils flac wavpack opus-tools
  vorbis-tools fonts-dejavu-extra fonts-noto-core woff2 binutils
  djvulibre-bin icnsutils libimage-exiftool-perl python3-ezdxf arj mktorrent lzop dar
  pulseaudio pulseaudio-utils
)
DEV_PACKAGES=(
  clang libclang-rt-14-dev ccache libc6-dbg
)

packages=("${BUILD_PACKAGES[@]}" "${ENGINE_PACKAGES[@]}" "${PLATFORM_PACKAGES[@]}"
          "${GUI_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DEV_PACKAGES[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
