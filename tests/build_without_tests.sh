#!/usr/bin/env bash
# Configures the sources with -DBUILD_TESTING=OFF, as a packager does, in a folder of its
# own, and checks that the build has the two programs and the package but no test or
# benchmark, no test to run, and looked for no test tool (GoogleTest, Google Benchmark,
# Qt Test).
# Usage: build_without_tests.sh SOURCE-FOLDER WORK-FOLDER GENERATOR
set -euo pipefail
source=$1 work=$2 generator=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
cmake -S "$source" -B "$work" -G "$generator" -DBUILD_TESTING=OFF >/dev/null
targets=$(cmake --build "$work" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p; s/^\([^ :]*\): .*/\1/p')
for wanted in zorvek-send zorvek-sender package install; do
  grep -qx "$wanted" <<<"$targets" || fail "no target $wanted"
done
unwanted=$(grep -E '(^|[_-])(tests?|bench|benchmark|gtest|gmock)([_-]|$)|guest|recording_style' <<<"$targets" || true)
[ -z "$unwanted" ] || fail "test targets: $(echo $unwanted)"
ctest --test-dir "$work" -N | grep -qx 'Total Tests: 0' || fail "tests to run: $(ctest --test-dir "$work" -N)"
tools=$(grep -E '^(GTest|GMock|benchmark|Qt6Test)_DIR:' "$work/CMakeCache.txt" || true)
[ -z "$tools" ] || fail "looked for test tools: $tools"
echo PASS
