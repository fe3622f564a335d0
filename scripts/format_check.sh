#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it under
# .clang-format, and names each such file; `bash scripts/format_check.sh --fix` formats
# them in place instead. Expects scripts/setup.sh to have installed clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${sources[@]}"
  exit
fi
if ! clang-format --dry-run --Werror "${sources[@]}" 2>/dev/null; then
  echo "== not formatted as .clang-format says (bash scripts/format_check.sh --fix):" >&2
  for source in "${sources[@]}"; do
    clang-format --dry-run --Werror "$source" 2>/dev/null || echo "$source" >&2
  done
  exit 1
fi
