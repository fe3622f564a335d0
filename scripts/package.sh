#!/usr/bin/env bash
# Installs what building and packaging the two programs needs (only what is missing),
# builds them without the tests, and makes the Debian package
# build/zorvek-sender_VERSION_ARCH.deb (CPack, from what `cmake --install` installs).
# ZORVEK_SETUP_DRY_RUN=1 prints what it would install and configure (see setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --package "$@"
[ -z "${ZORVEK_SETUP_DRY_RUN:-}" ] || exit 0
cmake --build build --target package
