#!/usr/bin/env bash
# Checks that the tests catch a wrong sender: applies each mutation below to a scratch
# copy of the sources (never to this tree), rebuilds the tests there and lists the
# tests that fail. A mutation that no test catches is reported as SURVIVED, and the
# script then exits 1. Run by hand (it takes some minutes): bash scripts/mutation_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
Source=$PWD
Scratch=$(mktemp -d /tmp/zorvek-mutation-XXXXXX)
trap 'rm -rf "$Scratch"' EXIT
Tests=(device_simulator_test file_transfer_test parallel_link_test cli_test send_command_test)

mkdir "$Scratch"/src
tar -C "$Source" --exclude=./build --exclude=./.git -cf - . | tar -C "$Scratch"/src -xf -
cmake -S "$Scratch"/src -B "$Scratch"/build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Replaces Old by New, which must occur exactly once, in a file of the scratch copy.
mutate() {
    python3 - "$Scratch/src/$1" "$2" "$3" <<'EOF'
import sys
path, old, new = sys.argv[1:]
text = open(path).read()
if text.count(old) != 1:
    sys.exit(f"mutation does not apply to {path}: {old!r}")
open(path, "w").write(text.replace(old, new))
EOF
}

restore() {
    cp "$Source/transfer/parallel_link.cpp" "$Scratch/src/transfer/parallel_link.cpp"
    cp "$Source/device/device_simulator.cpp" "$Scratch/src/device/device_simulator.cpp"
}

# Prints the failing tests of every suite, or nothing.
failing_tests() {
    cmake --build "$Scratch"/build -j2 --target "${Tests[@]}" >/dev/null
    for Test in "${Tests[@]}"; do
        "$Scratch"/build/bin/"$Test" --gtest_brief=1 2>&1 | sed -n "s/^\[  FAILED  \] \([^ ,]*\).*/$Test: \1/p" |
            sort -u || true
    done
}

Survived=0
check() {
    local Name=$1
    echo "== $Name"
    local Failed
    Failed=$(failing_tests)
    if [ -z "$Failed" ]; then
        echo "SURVIVED: no test failed"
        Survived=1
    else
        echo "$(wc -l <<<"$Failed") tests failed:"
        echo "$Failed"
    fi
    restore
}

echo "== unmutated"
[ -z "$(failing_tests)" ] || { echo "the unmutated tests fail already"; exit 1; }

mutate transfer/parallel_link.cpp \
    "        if (++Byte == Buffer.end()) return;
        AwaitByteAnswer(Port, Control, StrobeHigh);" \
    "        if (++Byte == Buffer.end()) return;
        Port.WriteByte(Data, *Byte);
        AwaitByteAnswer(Port, Control, StrobeHigh);"
check "data written before the wait for the answer"

mutate transfer/parallel_link.cpp \
    "FTransferProgress.FilesSent = std::exchange(FFilesOutAtLastCall, FFilesOut);" \
    "FTransferProgress.FilesSent = FFilesOut;"
check "a file counted as sent on one answer, which a dead device's line can fake"

mutate transfer/parallel_link.cpp \
    "Port.WriteByte(Control, StrobeHigh ? ControlRest : ControlStrobeHigh);" \
    "Port.WriteByte(Control, (StrobeHigh ? ControlRest : ControlStrobeHigh) | 0x02);"
check "control written as 07/06"

mutate transfer/parallel_link.cpp \
    "    bool StrobeHigh = (Port.ReadByte(Control) & StrobeBit) != 0;" \
    "    bool StrobeHigh = (Port.ReadByte(Control) & StrobeBit) != 0;
    Port.ReadByte(FPortBase + 1);"
check "a stray status read"

mutate transfer/parallel_link.cpp \
    "constexpr std::uint8_t ControlInitLow = 0x00;" \
    "constexpr std::uint8_t ControlInitLow = 0x08;"
check "sync pulse written as 08"

mutate transfer/parallel_link.cpp \
    "    WritePortByte(Control, ControlRest);
    WaitUntilClear(Control, SyncAnswerBit, SyncPollLimit);
    for" \
    "    WritePortByte(Control, ControlRest);
    for"
check "the sync's opening wait removed"

mutate device/device_simulator.cpp \
    "if (SyncOpenedByLastByte) --FTransfers.back().BytesBeyondStream;" \
    ""
check "the simulator's take-back of the strobe fall after an odd-length stream removed"

exit $Survived
