#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test once, two at a time: the window's
# tests under Xvfb take turns, and never run beside a guest boot (resource locks).
# Arguments go to the CMake configure step (CI adds -DZORVEK_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh "$@"
ctest --test-dir build --output-on-failure -j2
