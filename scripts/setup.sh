#!/usr/bin/env bash
# Installs what the project needs from Debian's packages (only what is missing), then
# configures and builds it in build/. Extra arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  util-linux
  qemu-system-x86 linux-image-amd64 busybox-static cpio
  qt6-base-dev libfontconfig-dev libxcb-damage0-dev fonts-liberation fonts-paratype fonts-yanone-kaffeesatz
  xvfb xauth x11-utils xdotool imagemagick
  dpkg-dev file help2man lintian desktop-file-utils appstream libcap2-bin bash-completion
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j"$(nproc)"
