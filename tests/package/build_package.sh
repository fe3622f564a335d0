#!/usr/bin/env bash
# Makes the package from the build folder, as `cmake --build BUILD --target package`
# does, and unpacks it for the checks that look inside it.
# Usage: build_package.sh BUILD-FOLDER PACKAGE.deb CONTENTS-FOLDER
set -euo pipefail
build=$1 deb=$2 contents=$3
rm -f "$deb"
(cd "$build" && cpack)
rm -rf "$contents"
dpkg-deb -x "$deb" "$contents"
