#!/usr/bin/env bash
# Guest benchmark, not a test (CI does not run it): the cost of one port read on each
# access path, in a QEMU guest (TCG, no port trace), measured over zorvek-send's
# no-device wait of SyncPollLimit reads, beside a bare inline-inb loop of as many reads
# in the same guest run. Each round runs each once; the fastest round counts.
# Usage: bash bench/guest_port_bench.sh [ROUNDS]   (default 9)
# Needs zorvek-send and zorvek-guest-check built in build/ and what tests/qemu needs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
guest_dir=$root/tests/qemu
source "$guest_dir/guest.sh"
rounds=${1:-9}
boot_limit_seconds=$((60 + rounds * 120))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_initramfs "$root/build/bin/zorvek-send" "$root/build/bin/zorvek-guest-check" "$work/initramfs.cpio"
boot_guest "$work/initramfs.cpio" 0x378 "" "$work/console" "bench:$rounds" \
  || { echo "the guest failed"; cat "$work/console"; exit 1; }

# "guest: bench ROUND WHAT SECONDS": the fastest round of each counts, as the one the
# rest of the machine disturbed least. A read costs the run's time less the program's
# start and end (a run with no reads), divided by the reads.
awk -v reads=3000000 '
  $2 == "bench" && (!($4 in best) || $5 < best[$4]) { best[$4] = $5 }
  function row(name, start, per_read) {
    printf "%-13s %8.2f s %8.2f s %10.0f ns %8.3f\n", name, best[name], best[start], per_read, per_read / bare
  }
  END {
    bare = (best["bare-loop"] - best["bare-start"]) / reads * 1e9
    printf "%-13s %10s %10s %13s %8s\n", "path", "run", "no reads", "per read", "÷ bare"
    row("bare-loop", "bare-start", bare)
    row("instructions", "sender-start", (best["instructions"] - best["sender-start"]) / reads * 1e9)
    row("dev-port", "sender-start", (best["dev-port"] - best["sender-start"]) / reads * 1e9)
  }' "$work/console"
