#!/usr/bin/env bash
# Installs what the project needs from Debian's packages (only what is missing), then
# configures and builds it in build/. With --programs-only as the first argument, only
# what building and running zorvek-send and zorvek-sender needs, and only they are built
# (the demo); the tests, benchmarks and the package need the rest. Other arguments go to
# the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

programs=(
  cmake g++ make pkg-config
  qt6-base-dev libfontconfig-dev fonts-liberation fonts-paratype fonts-yanone-kaffeesatz
)
tests_and_package=(
  libgtest-dev libgmock-dev libbenchmark-dev
  util-linux
  qemu-system-x86 linux-image-amd64 busybox-static cpio
  libxcb-damage0-dev xvfb xauth x11-utils xdotool imagemagick openbox
  dpkg-dev file help2man lintian desktop-file-utils appstream libcap2-bin bash-completion
  clang-14 libclang-rt-14-dev  # the fuzz targets only (scripts/fuzz.sh)
)
if [ "${1:-}" = --programs-only ]; then
  shift
  packages=("${programs[@]}") programs_only=ON
else
  packages=("${programs[@]}" "${tests_and_package[@]}") programs_only=OFF
fi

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

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEK_PROGRAMS_ONLY=$programs_only "$@" >/dev/null
cmake --build build -j"$(nproc)"
