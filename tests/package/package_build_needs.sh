#!/usr/bin/env bash
# Checks what scripts/package.sh and the demo's set-up (setup.sh --programs-only) would
# install and how they would configure: no test tool among the packages (test frameworks,
# the guest's QEMU and kernel, the X tools, the package checkers, the fuzzers' clang),
# and the tests left out of the build.
# Usage: package_build_needs.sh SOURCE-FOLDER
set -euo pipefail
source=$1

fail() { echo "FAIL: $*" >&2; exit 1; }

# check NAME WANTED... -- COMMAND...
check() {
  local name=$1 wanted=()
  shift
  while [ "$1" != -- ]; do wanted+=("$1"); shift; done
  shift
  local needs
  needs=$(ZORVEK_SETUP_DRY_RUN=1 "$@")
  echo "$name:"
  echo "$needs" | sed 's/^/  /'
  local test_tools
  test_tools=$(grep -E '^(libgtest|libgmock|googletest|libbenchmark|qemu|linux-image|busybox|cpio|xvfb|xauth|x11-|xdotool|imagemagick|openbox|lintian|desktop-file-utils|appstream|bash-completion|libxcb-damage|clang|libclang|python3|at-spi2|dbus|weston|qt6-wayland|strace|xdg-utils|libglib2.0-bin)' <<<"$needs" || true)
  [ -z "$test_tools" ] || fail "$name installs test tools: $(echo $test_tools)"
  for want in "${wanted[@]}" -DBUILD_TESTING=OFF; do
    grep -qx -- "$want" <<<"$needs" || fail "$name lacks $want"
  done
}

check "the package build" qt6-base-dev help2man dpkg-dev -- bash "$source/scripts/package.sh"
check "the demo's set-up" qt6-base-dev help2man -- bash "$source/scripts/setup.sh" --programs-only
echo PASS
