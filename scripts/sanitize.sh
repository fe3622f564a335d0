#!/usr/bin/env bash
# Builds every test but the guest ones with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan/ and runs them. A failed test or any sanitizer report fails the run, also
# one from a process whose end no test looks at. Expects scripts/setup.sh to have
# installed the tools; extra arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZORVEK_SANITIZE=ON "$@" >/dev/null
cmake --build build-asan -j"$(nproc)"

# AddressSanitizer and LeakSanitizer write each report to a file of its own here;
# UndefinedBehaviorSanitizer writes only to stderr, which CTest keeps for every test.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
chmod 1777 "$reports"  # the privilege tests' children write as other users
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:log_path=$reports/report
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1
status=0
ctest --test-dir build-asan --output-on-failure || status=$?
for report in "$reports"/report.*; do
  [ -e "$report" ] || continue
  echo "== sanitizer report of process ${report##*.}" >&2
  cat "$report" >&2
  status=1
done
if grep -q 'runtime error:' build-asan/Testing/Temporary/LastTest.log; then
  echo "== undefined behaviour reported (build-asan/Testing/Temporary/LastTest.log):" >&2
  grep -A12 'runtime error:' build-asan/Testing/Temporary/LastTest.log >&2
  status=1
fi
exit "$status"
