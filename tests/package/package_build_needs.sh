#!/usr/bin/env bash
# Checks what scripts/package.sh would install and how it would configure: no test tool
# among the packages (test frameworks, the guest's QEMU and kernel, the X tools, the
# package checkers), and the tests left out of the build.
# Usage: package_build_needs.sh SOURCE-FOLDER
set -euo pipefail
source=$1

fail() { echo "FAIL: $*" >&2; exit 1; }

needs=$(ZORVEK_SETUP_DRY_RUN=1 bash "$source/scripts/package.sh")
echo "$needs" | sed 's/^/  /'
test_tools=$(grep -E '^(libgtest|libgmock|googletest|libbenchmark|qemu|linux-image|busybox|cpio|xvfb|xauth|x11-|xdotool|imagemagick|openbox|lintian|desktop-file-utils|appstream|bash-completion|libxcb-damage)' <<<"$needs" || true)
[ -z "$test_tools" ] || fail "the package build installs test tools: $(echo $test_tools)"
for wanted in qt6-base-dev help2man dpkg-dev -DBUILD_TESTING=OFF; do
  grep -qx -- "$wanted" <<<"$needs" || fail "the package build lacks $wanted"
done
echo PASS
