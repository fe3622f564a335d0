#!/usr/bin/env bash
# Installs what the project needs from Debian's packages (only what is missing), then
# configures and builds it in build/. The first argument may name a smaller need:
#   --programs-only  building and running zorvek-send and zorvek-sender (the demo)
#   --package        that, and making their Debian package (scripts/package.sh)
# both built without the tests and benchmarks (-DBUILD_TESTING=OFF); without either,
# everything the tests, the benchmarks and the package need. Other arguments go to the
# CMake configure step. With ZORVEK_SETUP_DRY_RUN=1 it only prints the packages it
# needs and the configure options, one a line, and changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

programs=(
  cmake g++ make pkg-config help2man
  qt6-base-dev libfontconfig-dev libsystemd-dev fonts-paratype fonts-yanone-kaffeesatz  # and the narrow face, below
)
# CPack's Debian generator reads the binaries with file and dpkg-shlibdeps.
package=(dpkg-dev file)
tests=(
  libgtest-dev libgmock-dev libbenchmark-dev
  util-linux
  qemu-system-x86 linux-image-amd64 busybox-static cpio xz-utils zstd  # the kernel's modules may be packed
  libxcb-damage0-dev xvfb xauth x11-utils xdotool imagemagick openbox
  lintian desktop-file-utils appstream libcap2-bin bash-completion
  # the window on the desktop: drops and pings, screen readers, Wayland, Open With;
  # dbus-daemon also gives the stand-in logind its private system bus
  python3-xlib python3-pyatspi at-spi2-core dbus-daemon weston qt6-wayland strace xdg-utils libglib2.0-bin
  libfuse3-dev  # a FUSE file that stops answering, for the stall watch's and the window's tests
  mutter  # GNOME's window manager: Alt+F4 during a send
  clang-format  # scripts/format_check.sh
  python3  # scripts/mutation_check.sh
  clang libclang-rt-dev  # the fuzz targets only (scripts/fuzz.sh): the release's clang and libFuzzer
)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
# Where a package differs between Debian 12 and 13, the package lists tell which this
# release has; a fresh system may have read none yet.
if [ -z "${ZORVEK_SETUP_DRY_RUN:-}" ] && ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
  "${as_root[@]}" apt-get update -qq
fi
has_package() { apt-cache show "$1" >/dev/null 2>&1; }
# Liberation Sans Narrow stands in for the window's "MS Sans Serif": Debian 13 gives it a
# package of its own, which fonts-liberation only recommends; Debian 12 has it there.
if has_package fonts-liberation-sans-narrow; then
  programs+=(fonts-liberation-sans-narrow)
else
  programs+=(fonts-liberation)
fi
case "${1:-}" in
  --programs-only) shift; packages=("${programs[@]}") testing=OFF ;;
  --package) shift; packages=("${programs[@]}" "${package[@]}") testing=OFF ;;
  *) packages=("${programs[@]}" "${package[@]}" "${tests[@]}") testing=ON ;;
esac
configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=$testing "$@")
if [ -n "${ZORVEK_SETUP_DRY_RUN:-}" ]; then
  printf '%s\n' "${packages[@]}" "${configure[@]}"
  exit
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

cmake -S . -B build "${configure[@]}" >/dev/null
cmake --build build -j"$(nproc)"
