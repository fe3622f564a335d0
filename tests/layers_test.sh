#!/usr/bin/env bash
# Each library sees the headers of the libraries below it and none above: a file compiled
# with a library's include path must find the headers it may use and not the others.
# Usage: layers_test.sh COMPILER [LIBRARY INCLUDE-DIRS(;-separated) SEEN NOT-SEEN]...
set -euo pipefail
compiler=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
compiles() {
  local dirs=$1 header=$2 flags=()
  IFS=';' read -ra list <<<"$dirs"
  for dir in "${list[@]}"; do flags+=(-I"$dir"); done
  printf '#include "%s"\n' "$header" >"$scratch/probe.cpp"
  "$compiler" -std=c++20 -fsyntax-only "${flags[@]}" "$scratch/probe.cpp" 2>/dev/null
}
while (($#)); do
  library=$1 dirs=$2 seen=$3 unseen=$4
  shift 4
  compiles "$dirs" "$seen" || { echo "FAIL: $library cannot include $seen"; status=1; }
  ! compiles "$dirs" "$unseen" || { echo "FAIL: $library can include $unseen, a layer above it"; status=1; }
  ((status)) || echo "ok: $library sees $seen, not $unseen"
done
exit "$status"
