#!/usr/bin/env bash
# Measures again the figures of docs/DEVELOPING.md's table "Measured figures" and prints
# them as rows of that table, dated, for this machine and Debian release. Each argument
# names a group of rows (all of them without one):
#   suite     every test through CTest from build/, one at a time and two at a time
#             (as scripts/test.sh runs them); the tests are built first
#   ci        each step of .ci/run, timed as CI runs it (from this tree, builds reused)
#   per-byte  zorvek-send against a minimal sender through the same model of /dev/port,
#             instructions and processor time (bench/dev_port_bench.sh; needs root, as a
#             send to a port does, and the benchmarks built); and an N64 image in .z64
#             order against the same bytes in .v64 order (--image)
# Run it alone on the machine (flock /tmp/zorvek-fullrun.lock ...): the figures are
# times, and other work beside them changes them.
# Usage: bash scripts/figures.sh [suite|ci|per-byte]...
set -euo pipefail
cd "$(dirname "$0")/.."
groups=("$@")
((${#groups[@]})) || groups=(suite ci per-byte)

release=$(. /etc/os-release && echo "${NAME%% *} ${VERSION_ID:-}")
machine="$(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg) at the start"
row() { printf '| %s | %s | %s | %s | %s |\n' "$(date +%F)" "$release, $machine" "$1" "$2" "\`bash scripts/figures.sh $3\`"; }

# Seconds COMMAND... takes, on stdout; its own output goes to stderr.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >&2
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f\n", e - s }'
}
minutes() { printf '%d min %02d s' "$(($1 / 60))" "$(($1 % 60))"; }

suite() {
  cmake --build build -j"$(nproc)" >&2
  local count serial parallel
  count=$(ctest --test-dir build -N | sed -n 's/^Total Tests: //p')
  serial=$(seconds ctest --test-dir build --output-on-failure)
  parallel=$(seconds ctest --test-dir build --output-on-failure -j2)
  row "every test, one at a time (\`ctest\`)" "$count tests in $(printf %.0f "$serial") s" suite
  row "every test, two at a time (\`ctest -j2\`, as \`scripts/test.sh\` runs them)" \
    "$count tests in $(printf %.0f "$parallel") s: $(awk -v s="$serial" -v p="$parallel" 'BEGIN { printf "%.2f", s / p }')× as fast" suite
}

ci() {
  local step time
  for step in test.sh sanitize.sh mutation_check.sh fuzz.sh format_check.sh; do
    time=$(seconds bash "scripts/$step")
    row "CI step \`bash scripts/$step\`" "$(minutes "$(printf %.0f "$time")")" ci
  done
}

per_byte() {
  local time instructions
  time=$(bash bench/dev_port_bench.sh 9 24 | sed -n 's/^ratio: //p')
  # Counted only where valgrind knows openat2 (not Debian 12's).
  if instructions=$(bash bench/dev_port_bench.sh --instructions 24 | sed -n 's/^ratio: //p'); then
    instructions="instructions ${instructions}×"
  else
    instructions="instructions not counted (this valgrind lacks openat2)"
  fi
  row "per byte: \`zorvek-send --quiet --port-access=dev-port\` against the minimal sender, 24 MiB through the model of \`/dev/port\` (\`bench/dev_port_bench.sh\`)" \
    "${instructions}, processor time ${time}× (least of 9 runs) the minimal sender's" per-byte
  time=$(bash bench/dev_port_bench.sh --image 9 24 | sed -n 's/^ratio: //p')
  row "per byte: \`zorvek-send\` sending an N64 image in .z64 order, converted to .v64 as it goes, against the same bytes in .v64 order, 24 MiB through the model of \`/dev/port\` (\`bench/dev_port_bench.sh --image\`)" \
    "processor time ${time}× (least of 9 runs) the .v64 file's" per-byte
}

for group in "${groups[@]}"; do
  case $group in
    suite) suite ;;
    ci) ci ;;
    per-byte) per_byte ;;
    *) echo "unknown group '$group': use suite, ci or per-byte" >&2; exit 2 ;;
  esac
done
