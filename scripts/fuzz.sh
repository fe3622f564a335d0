#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ and runs each for FUZZ_SECONDS (45 by
# default) from its seeds in fuzz/corpus/. A crash, a sanitizer report, a broken property
# or an input that takes longer than FUZZ_INPUT_SECONDS (10) fails the run; the input
# is kept in build-fuzz/crashes/. What the fuzzer finds new goes to build-fuzz/corpus/,
# not into the tree. Expects scripts/setup.sh to have installed clang, the release's own
# (clang++ is its default version, and libclang-rt-dev that version's libFuzzer); extra
# arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-45}
input_seconds=${FUZZ_INPUT_SECONDS:-10}
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_CXX_COMPILER=clang++ -DZORVEK_FUZZ=ON "$@" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_targets

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The port-list target writes a small fake /proc for every input: memory beats disk.
if [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
mkdir -p build-fuzz/crashes
status=0
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  found=build-fuzz/corpus/$target log=build-fuzz/$target.log
  mkdir -p "$found"
  if ! "build-fuzz/bin/$target" -max_total_time="$seconds" -timeout="$input_seconds" -print_final_stats=1 \
      -artifact_prefix="build-fuzz/crashes/$target-" "$found" "$seeds" >"$log" 2>&1; then
    echo "== $target failed (build-fuzz/$target.log):" >&2
    grep -v '^#' "$log" | tail -40 >&2
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: //p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: //p' "$log")
  echo "$target: ${runs:-?} runs, ${speed:-?} exec/s in ${seconds} s"
done
exit "$status"
