#!/usr/bin/env bash
# Checks that the tests catch a wrong sender: applies each mutation below, one at a time,
# to a scratch copy of the sources (never to this tree), rebuilds there only what the
# mutated file reaches, runs the test suites until one fails and lists its failing
# tests. The scratch copy is configured and built once; after each mutant every file it
# changed is put back from this tree. A mutation that no test catches is reported as
# SURVIVED, and the script then exits 1, as it does when a mutation no longer applies.
# CI runs it after the tests.
# Usage: bash scripts/mutation_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
Source=$PWD
Scratch=$(mktemp -d /tmp/zorvek-mutation-XXXXXX)
trap 'rm -rf "$Scratch"' EXIT
# The slow suites last: a mutant is caught by the first suite that fails.
Tests=(descriptor_test device_simulator_test image_order_test file_transfer_test parallel_link_test failure_status_test send_command_test port_check_test
       simulation_report_test progress_display_test port_claim_test port_policy_test port_session_test
       port_user_test port_mode_test ending_signals_test progress_channel_test helper_test sleep_inhibitor_test
       stall_watch_test)

mkdir "$Scratch"/src
tar -C "$Source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$Scratch"/src -xf -
# Optimised as the project builds, without the debug information that no mutant needs
# and every link of every suite would pay for. The scratch copy is no git checkout: its
# package keeps the project's version.
cmake -S "$Scratch"/src -B "$Scratch"/build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DZORVEK_PACKAGE_VERSION=0 >/dev/null

# Rebuilds what changed; a mutant that does not build has gone stale, and ends the run.
build_tests() {
    cmake --build "$Scratch"/build -j"$(nproc)" --target "${Tests[@]}" >"$Scratch"/build.log 2>&1 ||
        { cat "$Scratch"/build.log; echo "the tests do not build"; exit 1; }
}

# Prints the failing tests of the first suite that has any, or nothing: one suite that
# fails catches a mutant, and the slow suites come last.
failing_tests() {
    local Test Failed
    for Test in "${Tests[@]}"; do
        Failed=$("$Scratch"/build/bin/"$Test" --gtest_brief=1 2>&1 |
            sed -n "s/^\[  FAILED  \] \([^ ,]*\).*/$Test: \1/p" | sort -u || true)
        if [ -n "$Failed" ]; then
            echo "$Failed"
            return
        fi
    done
}

echo "== unmutated"
build_tests
[ -z "$(failing_tests)" ] || { echo "the unmutated tests fail already"; exit 1; }

# Replaces Old by New, which must occur exactly once, in a file of the scratch copy.
Mutated=()
mutate() {
    Mutated+=("$1")
    python3 - "$Scratch/src/$1" "$2" "$3" <<'PYTHON'
import sys
path, old, new = sys.argv[1:]
text = open(path).read()
if text.count(old) != 1:
    sys.exit(f"mutation does not apply to {path}: {old!r}")
open(path, "w").write(text.replace(old, new))
PYTHON
}

Survived=0
# The mutants applied since the last check, under one name: run the tests, then put back
# every file they changed.
check() {
    echo "== $1"
    build_tests
    local Failed
    Failed=$(failing_tests)
    if [ -z "$Failed" ]; then
        echo "SURVIVED: no test failed"
        Survived=1
    else
        echo "$(wc -l <<<"$Failed") tests of the first suite that failed, among them:"
        head -n 5 <<<"$Failed"
    fi
    for File in "${Mutated[@]}"; do cp "$Source/$File" "$Scratch/src/$File"; done
    Mutated=()
}

# A mutant: mutant NAME FILE OLD NEW.
mutant() {
    mutate "$2" "$3" "$4"
    check "$1"
}

mutant "data written before the wait for the answer" transfer/parallel_link.cpp \
    "        if (++Byte == Bytes.end()) return;" \
    "        if (++Byte == Bytes.end()) return;
        Port.WriteByte(Base + DataOffset, *Byte);"

mutant "a file counted as sent on one answer, which a dead device's line can fake" transfer/parallel_link.cpp \
    "FTransferProgress.FilesSent = std::exchange(FFilesOutAtLastCall, FFilesOut);" \
    "FTransferProgress.FilesSent = FFilesOut;"

mutant "control written as 07/06" transfer/parallel_link.cpp \
    "Port.WriteByte(Base + ControlOffset, StrobeHigh ? ControlRest : ControlStrobeHigh);" \
    "Port.WriteByte(Base + ControlOffset, (StrobeHigh ? ControlRest : ControlStrobeHigh) | 0x02);"

mutant "a stray status read" transfer/parallel_link.cpp \
    "    const bool StrobeHigh = (FPortAccess.ReadByte(Control) & StrobeBit) != 0;" \
    "    const bool StrobeHigh = (FPortAccess.ReadByte(Control) & StrobeBit) != 0;
    FPortAccess.ReadByte(FPortBase + 1);"

mutant "sync pulse written as 08" transfer/parallel_link.cpp \
    "    WritePortByte(Control, ControlInitLow);" \
    "    WritePortByte(Control, ControlInitLow | SyncAnswerBit);"

mutant "the sync's opening wait removed" transfer/parallel_link.cpp \
    "    WritePortByte(Control, ControlRest);
    WaitUntilClear(Control, SyncAnswerBit, SyncPollLimit);
    for" \
    "    WritePortByte(Control, ControlRest);
    for"

mutant "the simulator's take-back of the strobe fall after an odd-length stream removed" \
    device/device_simulator.cpp \
    "if (SyncOpenedByLastByte) --FTransfers.back().BytesBeyondStream;" \
    ""

# The port policy: who may drive a port.
mutant "a user outside group lp let drive a port" port/port_policy.cpp \
    "if (!User.InGroupLp)" \
    "if (false)"

mutant "a user namespace of its own let through the policy" port/port_policy.cpp \
    "if (!User.InInitialNamespace)" \
    "if (false)"

mutant "user 0 of any user namespace taken for root" port/port_user.cpp \
    "User.InInitialNamespace = InSystemUserNamespace(ProcRoot);" \
    "User.InInitialNamespace = true;"

mutant "the user namespace read through a mount over /proc" port/port_user.cpp \
    "How.resolve = RESOLVE_NO_XDEV;" \
    "How.resolve = 0;"

mutant "a port that cannot be held driven unheld by a user other than root" port/port_claim.cpp \
    "if (Fd < 0 && FNeed == TClaimNeed::Required)" \
    "if (false)"

mutant "a port the kernel does not list driven unheld by a user other than root" port/port_claim.cpp \
    "    if (Port) return Hold(*Port);
    if (FNeed == TClaimNeed::Required)" \
    "    if (Port) return Hold(*Port);
    if (false)"

# The port session: the order of its privileged steps, and the port put back.
mutant "privileges kept once port access is open" port/port_session.cpp \
    "    RunOr(FSystem.DropPrivileges, DropPrivileges);" \
    ""

mutant "the process left open to its user's debugger" port/port_session.cpp \
    "    RunOr(FSystem.ForbidInspection, ForbidInspection);" \
    ""

# The signals that put the ECR back.
mutant "SIGTRAP left to end the program with the ECR switched" port/ending_signals.cpp \
    "SIGTRAP," \
    "SIGQUIT,"

mutant "SIGSYS left to end the program with the ECR switched" port/ending_signals.cpp \
    "SIGSYS};" \
    "SIGPWR};"

mutant "a real fault taken for a signal a user sent, and the port written after it" port/ending_signals.cpp \
    "return Info.si_code <= 0;" \
    "return true;"

mutant "the ECR not put back when a signal ends the transfer" port/port_mode.cpp \
    "if (TPortModeSwitch* Switch = ActiveSwitch.exchange(nullptr)) Switch->RestoreNow();" \
    "ActiveSwitch.exchange(nullptr);"

# A stalled transfer: ended, past every wait of the link, with the port put back.
mutant "the stall bound counting only a byte's wait, not the sync's" cli/stall_watch.h \
    "std::chrono::duration_cast<std::chrono::seconds>(TGameDoctor::LongestQuietReads * SlowestPortRead)" \
    "std::chrono::duration_cast<std::chrono::seconds>(TGameDoctor::BytePollLimit * SlowestPortRead)"

mutant "bytes counted as moved a block at a time, so a slow device looks stalled" transfer/parallel_link.cpp \
    "Moved.store(++Count, std::memory_order_relaxed);" \
    "++Count;"

mutant "a stalled transfer ended with the ECR left switched" cli/stall_watch.cpp \
    "    PutBackBeforeEnding();" \
    ""

mutant "the heartbeat's thread deaf to the ending signals" channel/progress_channel.cpp \
    "    pthread_setname_np(pthread_self(), \"heartbeat\");" \
    "    pthread_setname_np(pthread_self(), \"heartbeat\");
    sigset_t All;
    sigfillset(&All);
    pthread_sigmask(SIG_BLOCK, &All, nullptr);"

mutant "a port thread stuck in the kernel left with the ECR switched" port/port_mode.cpp \
    "        nanosleep(&Millisecond, nullptr);
    PutBackHere();" \
    "        nanosleep(&Millisecond, nullptr);"

# The progress channel: what a child may make the window hold.
mutant "the window's reader without its line limit" channel/progress_channel.cpp \
    "    if (FUnfinished.size() + std::min(Bytes.size(), MaxProgressLineLength) >= MaxProgressLineLength)" \
    "    if (false)"

# The window's runner: what it believes of a child's lines.
mutant "a sent believed without waiting and connected before it" helper/helper_game_doctor.cpp \
    "case TProgressLine::Sent: return Advance(Line, FStage == TStage::Connected, TStage::Ended);" \
    "case TProgressLine::Sent: return Advance(Line, FStage != TStage::Ended, TStage::Ended);"

mutant "a percentage that goes back believed" helper/helper_game_doctor.cpp \
    "FStage == TStage::Connected && Line.Progress >= FPercent;" \
    "FStage == TStage::Connected;"

# The one owner of a descriptor.
mutant "a moved descriptor closed by both owners" process/descriptor.h \
    "FFd(std::exchange(Other.FFd, -1))" \
    "FFd(Other.FFd)"

# N64 images: what the device gets of a file in another order than its own.
mutant "a .z64 image sent as it is, not in the device's order" transfer/image_order.cpp \
    "    if (Order == TImageOrder::Z64) SwapEach<SwapBytePairs>(Bytes);" \
    ""

mutant "a .z64 image converted as an .n64 one, and an .n64 one as a .z64 one" transfer/image_order.cpp \
    "    if (Order == TImageOrder::Z64) SwapEach<SwapBytePairs>(Bytes);
    if (Order == TImageOrder::N64) SwapEach<SwapPairsInGroups>(Bytes);" \
    "    if (Order == TImageOrder::Z64) SwapEach<SwapPairsInGroups>(Bytes);
    if (Order == TImageOrder::N64) SwapEach<SwapBytePairs>(Bytes);"

# The sleep inhibitor: a system bus that accepts and hangs must not hold the transfer.
mutant "the inhibitor waited for without the deadline" cli/sleep_inhibitor.cpp \
    "Result = sd_bus_wait(Bus.get(), static_cast<std::uint64_t>(Left.count()));" \
    "Result = sd_bus_wait(Bus.get(), UINT64_MAX);"

mutant "the window waiting without bound for a child stuck in the kernel" helper/helper_game_doctor.cpp \
    "        EndsWithin(THelperGameDoctor::KillBound);" \
    "        EndsWithin(std::chrono::hours(1));"

# The failure the window shows.
mutant "an open failure that names no file shown without its reason" cli/failure_status.cpp \
    "return OpenError && OpenError->FileName().empty() ? DescribeFailure(Error) : QuotedMessage(Error);" \
    "return OpenError && OpenError->Reason().empty() ? DescribeFailure(Error) : QuotedMessage(Error);"

exit $Survived
