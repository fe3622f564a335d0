#!/usr/bin/env bash
# Per-byte benchmark, not a test (CI does not run it): the time zorvek-send --quiet
# --port-access=dev-port takes to send a 24 MiB file, against the minimal sender's
# (bench/minimal_sender.cpp), both through the same model of /dev/port
# (bench/dev_port_model.cpp, loaded with LD_PRELOAD: the device simulator behind
# /dev/port's pread and pwrite, in memory). Runs alternate, ROUNDS of each; each one's
# least processor time counts, and their ratio is the figure. Each run must send the
# same stream through the model, keeping the link's rules, which is checked.
# No run reaches an I/O port: the model stands in for /dev/port, and where the machine
# has one, each run sees a file in its place (a mount namespace of its own).
# Needs root: zorvek-send lets only root, or a member of group lp on a port the kernel
# lists and lets it claim, drive a port, and the model is no such port.
# With --instructions it counts, once each, the instructions both senders execute
# (valgrind's callgrind, which counts the same in every run, however busy the machine),
# over MIB (default 4), and their ratio is the figure. It needs a valgrind that knows
# openat2, which zorvek-send's check of its user namespace uses: Debian 12's (3.19)
# answers ENOSYS, so zorvek-send refuses to run under it, and the run fails saying so.
# With --image it measures what sending an N64 image in .z64 order costs beyond the same
# bytes in .v64 order: zorvek-send sends the file as a .z64 image (converting it as it
# goes) against the same file in .v64 order, both under the same name so that the
# device must receive the same stream, and the ratio of their least times is the figure.
# Usage: bash bench/dev_port_bench.sh [--image] [ROUNDS] [MIB]   (defaults 5 and 24)
#        bash bench/dev_port_bench.sh --instructions [MIB]
# ZORVEK_SEND names another zorvek-send to measure (an earlier build's, to compare).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=()
image=
if [ "${1:-}" = --image ]; then
  image=1
  shift
fi
if [ "${1:-}" = --instructions ]; then
  count=(valgrind --tool=callgrind --callgrind-out-file=/dev/null)
  set -- 1 "${2:-4}"
fi
rounds=${1:-5}
mib=${2:-24}
bin=$root/build/bin
model=$root/build/bench/libzorvek_dev_port_model.so
[ "$(id -u)" -eq 0 ] || { echo "needs root: only root may drive an unlisted port" >&2; exit 77; }
sender=${ZORVEK_SEND:-$bin/zorvek-send}
for needed in "$sender" "$bin/zorvek_minimal_sender" "$model"; do
  [ -e "$needed" ] || { echo "missing $needed: cmake --build build --target dev_port_bench" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/dev/shm}/zorvek-dev-port-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# In memory, so that reading it costs both senders alike and little. An N64 image's
# header first, so that the same bytes with each pair swapped are one in .z64 order.
{ printf '\x37\x80\x40\x12' && head -c $(((mib << 20) - 4)) /dev/urandom; } >"$work/game.v64"
mkdir "$work/z64"
dd if="$work/game.v64" of="$work/z64/game.v64" conv=swab status=none
: >"$work/no-port"
# What is measured, and against what.
send=("$sender" --quiet --port-access=dev-port --port=1 --)
if [ -n "$image" ]; then
  measured=("${send[@]}" "$work/z64/game.v64") measured_name="zorvek-send of .z64"
  baseline=("${send[@]}" "$work/game.v64") baseline_name="zorvek-send of .v64"
else
  measured=("${send[@]}" "$work/game.v64") measured_name=zorvek-send
  baseline=("$bin/zorvek_minimal_sender" "$work/game.v64") baseline_name="minimal sender"
fi

# run REPORT COMMAND...: the processor time, user and system, in seconds, that COMMAND
# takes with the model in place of /dev/port. Time spent waiting for a processor that
# other work on the machine holds is not counted.
run() {
  local report=$1 TIMEFORMAT='%3U %3S'
  shift
  # The failure is told on the script's stderr (3), not in the time's file.
  { time unshare --mount --propagation private bash -c '
    if [ -e /dev/port ]; then mount --bind "$0" /dev/port; fi
    exec env LD_PRELOAD="$1" ZORVEK_PORT_MODEL_REPORT="$2" "${@:3}"' \
    "$work/no-port" "$model" "$report" "${count[@]}" "$@" >/dev/null 2>"$work/stderr" ||
    { echo "failed: $*" >&3; cat "$work/stderr" >&3; exit 1; }; } 3>&2 2>"$work/time"
  [ -s "$report" ] || { echo "the model of /dev/port was not used: $*" >&2; exit 1; }
  if ((${#count[@]})); then
    sed -n 's/.*refs: *//p' "$work/stderr" | tr -d ,
  else
    awk '{ printf "%.3f\n", $1 + $2 }' "$work/time"
  fi
}

# The least of the times: the run that other work on the machine disturbed least.
least() { sort -n | head -n 1; }

: >"$work/sender.times" && : >"$work/minimal.times"
for round in $(seq "$rounds"); do
  run "$work/sender.report" "${measured[@]}" >>"$work/sender.times"
  run "$work/minimal.report" "${baseline[@]}" >>"$work/minimal.times"
  # What the device received, and how: the same, with no break of the link's rules.
  stream() { grep -v '^accesses ' "$1"; }
  if [ "$(stream "$work/sender.report")" != "$(stream "$work/minimal.report")" ] ||
    grep -q '^violation: \|incomplete' "$work/sender.report"; then
    echo "the senders' streams differ, or break the link's rules:" >&2
    tail -n +1 "$work"/*.report >&2
    exit 1
  fi
  ((${#count[@]})) ||
    echo "round $round: $measured_name $(tail -n 1 "$work/sender.times") s, $baseline_name $(tail -n 1 "$work/minimal.times") s of processor time" >&2
done
sender_time=$(least <"$work/sender.times")
minimal_time=$(least <"$work/minimal.times")
echo "$measured_name: $(head -n 1 "$work/sender.report"), $baseline_name: $(head -n 1 "$work/minimal.report")"
stream "$work/sender.report"
if ((${#count[@]})); then
  echo "instructions, $mib MiB: $measured_name $sender_time, $baseline_name $minimal_time"
else
  echo "least processor time of $rounds runs, $mib MiB: $measured_name $sender_time s, $baseline_name $minimal_time s"
fi
awk -v s="$sender_time" -v m="$minimal_time" 'BEGIN { printf "ratio: %.3f\n", s / m }'
