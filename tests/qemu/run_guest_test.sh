#!/usr/bin/env bash
# Boots Debian's kernel under QEMU (TCG, one vCPU) with a busybox initramfs whose init
# runs the sender against the guest's emulated printer port, then checks from the host
# what the sender did: every access QEMU traced at the port, its exit status and stderr.
# Usage: run_guest_test.sh PROGRAM CASE
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
boot_limit_seconds=60

# CASE        the guest's printer port   --port   trace expected after the marker
case_table="
lpt1          0x378                      1        no_answer.trace
lpt2          0x378                      2        nothing.trace
lpt2-device   0x278                      2        no_answer.trace
"

# Boots the guest; leaves its console in $work/console, the summary of the port trace
# in $work/trace and QEMU's exit status in qemu_status.
boot_guest() {
  local kernel
  kernel=$(printf '%s\n' /boot/vmlinuz-* | sort -V | tail -n 1)
  [ -e "$kernel" ] || { echo "FAIL: no kernel in /boot (linux-image-amd64 puts one there)"; exit 1; }
  # The trace goes to a pipe and is summarised as it streams: the wait's millions of
  # identical reads become one line with a count instead of a log of hundreds of MiB.
  if timeout --kill-after=5 "$boot_limit_seconds" qemu-system-x86_64 \
      -accel tcg -smp 1 -m 256 -nodefaults -display none -no-reboot \
      -chardev null,id=printer -device "isa-parallel,chardev=printer,iobase=$port_base" \
      -serial "file:$work/console.log" \
      -kernel "$kernel" -initrd "$work/initramfs.cpio" \
      -append "console=ttyS0 quiet panic=-1 -- --port $sender_port" \
      -d 'trace:parallel_ioport_*' -D /dev/stdout \
    | awk -f "$here/summarise_trace.awk" >"$work/trace"; then
    qemu_status=0
  else
    qemu_status=${PIPESTATUS[0]}
  fi
  touch "$work/console.log"
  tr -d '\r' <"$work/console.log" >"$work/console"
}

fail() {
  echo "FAIL: $*"
  failed=1
}

# Compares what the guest reported with what the sender must have done.
check_guest() {
  case $qemu_status in
    0) ;;
    124) fail "the guest did not power off within $boot_limit_seconds s" ;;
    *) fail "QEMU exited with status $qemu_status" ;;
  esac
  sed '/^#/d' "$here/$expected_trace" | diff -u - "$work/trace" \
    || fail "port accesses differ from $expected_trace (- expected, + traced)"
  grep -qx 'guest: exit status 1' "$work/console" || fail "exit status is not 1"
  [ "$(grep '^guest: stderr: ' "$work/console" | tail -n 1)" = \
    'guest: stderr: zorvek-send: Error waiting for port response' ] \
    || fail "stderr does not end with the timeout message"
  ! grep -q '^guest: stdout: ' "$work/console" || fail "stdout is not empty"
}

program=$(readlink -f "$1")
read -r _ port_base sender_port expected_trace < <(awk -v name="$2" '$1 == name' <<<"$case_table") \
  || { echo "unknown case: $2" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/make_initramfs.sh" "$program" "$work/initramfs.cpio"

failed=0
boot_guest
check_guest
if ((failed)); then
  echo "--- guest console"
  cat "$work/console"
  exit 1
fi
echo "zorvek-send --port $sender_port with the guest's printer port at $port_base: as expected"
