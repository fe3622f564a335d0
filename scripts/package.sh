#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package
# build/zorvek-sender_VERSION_ARCH.deb (CPack, from what `cmake --install` installs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --build build --target package
