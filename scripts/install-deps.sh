#!/usr/bin/env bash
# Installs every Debian package the build, the program, the tests and the
# benchmarks need. Safe to run again.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # rendering
  libepoxy-dev libegl-dev libgl1-mesa-dri libglu1-mesa-dev libglm-dev
  # images and metadata
  libpng-dev zlib1g-dev libjpeg62-turbo-dev libexiv2-dev
  # video
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  # player
  libvlc-dev vlc-plugin-base libsdl2-dev libsdl2-image-dev
  # toolkit host
  qt6-base-dev fonts-dejavu-core fonts-wqy-microhei
  uuid-dev
  # crash log: demangling without allocation inside the signal handler
  libiberty-dev
  # fuzz targets: clang with libFuzzer and its sanitizer runtimes
  clang-14 libclang-rt-14-dev
  # tests: a FUSE file system with an SMB share's lock rules (tools/sharefs)
  libfuse3-dev fuse3
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg libimage-exiftool-perl libxml2-utils xvfb xauth xdotool libx11-dev valgrind
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
