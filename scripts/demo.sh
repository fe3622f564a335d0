#!/usr/bin/env bash
# The first command on a fresh Debian 12 or 13 machine: installs what building and
# running the two programs needs (only what is missing), builds them without the tests,
# makes a sample file of 4 MiB (random bytes, never committed) and sends it to the device
# simulator with zorvek-send, which ends with what the device received.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --programs-only
head -c 4M /dev/urandom > build/sample.v64
build/bin/zorvek-send --simulate build/sample.v64
