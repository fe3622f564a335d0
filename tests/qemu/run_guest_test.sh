#!/usr/bin/env bash
# Boots Debian's kernel under QEMU (TCG, one vCPU) with a busybox initramfs whose init
# runs a list of steps against the guest's emulated printer port (see guest_init.sh),
# then checks from the host what each step did: every access QEMU traced at the port
# between the step's marker and the next, and what the step reported on the console.
# Usage: run_guest_test.sh SENDER GUEST_CHECK BOOT
set -euo pipefail
guest_dir=$(dirname "$(readlink -f "$0")")
source "$guest_dir/guest.sh"
boot_limit_seconds=300

# One line a step: the step, the trace expected in its part ("-": not checked), and
# the check of what it reported. The port is shared between two ppdev programs only
# without its interrupt: the guest kernel hangs when it hands the port to a waiting
# program while QEMU's port raises the interrupt (the first control write of the hand-over).
case ${3:-} in
  lpt1)
    port_base=0x378
    steps="
      send:1:instructions        no_answer.trace  timed_out
      send:1:dev-port            no_answer.trace  timed_out
      send:2:instructions        nothing.trace    timed_out
      send:2:dev-port            nothing.trace    timed_out
      check:1                    check.trace      check_got_no_answer
      check:0x3BC                nothing.trace    check_found_no_port
      fault:0x378                fault.trace      faulted
      modules:parport,parport_pc -                loaded
      send:1:auto:unheld         no_answer.trace  timed_out_unheld
      modules:ppdev              nothing.trace    loaded
      send:1:auto:held           held.trace       timed_out
      without-irq                -                loaded
      shared                     shared.trace     held_while_shared
      busy                       busy.trace       refused_at_once_on_busy
      check-held                 check_held.trace check_found_held"
    ;;
  users)
    # Who may drive the port: user 1000 in group lp or not, from the command line or as
    # the window does, with the port free or held by another ppdev program. Only a
    # member sends, and only to a free port; a held port is never written by the sender.
    # Last, the member's own attempts to look into its running zorvek-send are refused,
    # with the capability and set-user-ID root alike, and at every system call of the
    # set-user-ID copy's drop.
    port_base=0x378
    steps="
      modules:parport,parport_pc,ppdev -              loaded
      users                            nothing.trace  loaded
      user:cli:member:free             held.trace     timed_out
      user:cli:other:free              nothing.trace  refused_outside_lp
      user:cli:member:held             held_elsewhere.trace refused_held
      user:cli:other:held              held_elsewhere.trace refused_outside_lp
      user:window:member:free          held.trace     window_timed_out
      user:window:other:free           nothing.trace  window_refused_outside_lp
      user:window:member:held          held_elsewhere.trace window_refused_held
      user:window:other:held           held_elsewhere.trace window_refused_outside_lp
      inspect                          held.trace     refused_inspection
      inspect:setuid                   held.trace     refused_inspection
      watch-drop                       held.trace     refused_during_drop"
    ;;
  lpt2)
    # QEMU traces only where its port is: this puts it at 0x278 to see what --port 2 does.
    port_base=0x278
    steps="
      send:2:instructions        no_answer.trace  timed_out
      send:2:dev-port            no_answer.trace  timed_out"
    ;;
  *) echo "usage: run_guest_test.sh SENDER GUEST_CHECK lpt1|lpt2|users" >&2; exit 2 ;;
esac

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# The console lines a step reported about KIND ("exit status", "stderr: ", ...).
reported() {
  grep "^guest: $1 $2" "$work/console" | sed "s/^guest: $1 $2//" || true
}

expect_status() {
  [ "$(reported "$1" 'exit status ')" = "$2" ] || fail "$1: exit status is not $2"
}

expect_last_error() {
  [ "$(reported "$1" 'stderr: ' | tail -n 1)" = "zorvek-send: $2" ] || fail "$1: stderr does not end with: $2"
}

unheld_warning="zorvek-send: Not holding printer port parport0 (0x378) during the transfer, so the kernel's \
printer driver may use it meanwhile: cannot open /dev/parport0: No such file or directory (to allow it, \
load ppdev: sudo modprobe ppdev)"

# The sender's no-device wait ran out, with nothing on stdout.
timed_out_quietly() {
  expect_status "$1" 1
  expect_last_error "$1" "Error waiting for port response"
  [ -z "$(reported "$1" 'stdout: ')" ] || fail "$1: stdout is not empty"
}

timed_out() {
  timed_out_quietly "$1"
  ! reported "$1" 'stderr: ' | grep -q 'Not holding' || fail "$1: warned about the hold"
}

timed_out_unheld() {
  timed_out_quietly "$1"
  [ "$(reported "$1" 'stderr: ' | grep -c 'Not holding')" = 1 ] \
    && reported "$1" 'stderr: ' | grep -qxF "$unheld_warning" \
    || fail "$1: no single warning that the port is not held"
}

faulted() {
  expect_status "$1" 0
  [ "$(reported "$1" 'stdout: ')" = "control reads 0xC4
inb 0x379 faults
inb 0x37B faults
inb 0x80 faults
ioperm 0x379 Operation not permitted" ] || fail "$1: ports not granted did not all fault"
}

loaded() {
  expect_status "$1" 0
}

held_while_shared() {
  timed_out "$1"
  [ "$(reported "$1" 'holder: ')" = "claimed after waiting" ] \
    || fail "$1: the other program did not wait for the port"
}

held_message="Printer port parport0 (0x378) is held by ppdev0, another program that claimed it through ppdev: \
end that program or wait for it"
outside_lp_message="Only root and the members of group lp may drive a printer port: add the user to the group \
(sudo adduser \"\$USER\" lp), then log in again"

# Refused at once, before any claim, naming the holder.
refused_at_once_on_busy() {
  expect_status "$1" 1
  expect_last_error "$1" "$held_message"
  local waited
  waited=$(reported "$1" 'waited ' | sed 's/ s$//')
  echo "$waited" | awk '{ exit !($1 < 2) }' || fail "$1: took $waited s, not at once"
  [ "$(reported "$1" 'holder: ')" = "claimed at once" ] || fail "$1: the other program did not hold the port"
}

refused_held() {
  expect_status "$1" 1
  expect_last_error "$1" "$held_message"
}

refused_outside_lp() {
  expect_status "$1" 1
  expect_last_error "$1" "$outside_lp_message"
}

# The window's component reports on stdout: its events, then the error box's message.
window_reported() {
  expect_status "$1" 1
  [ "$(reported "$1" 'stdout: ')" = "$2" ] || fail "$1: the window did not report: $2"
}

window_timed_out() {
  window_reported "$1" "event waiting 1 0
error: Error waiting for port response"
}

window_refused_held() {
  window_reported "$1" "error: $held_message"
}

window_refused_outside_lp() {
  window_reported "$1" "error: $outside_lp_message"
}

# The same user could not look into the zorvek-send that held the port with the
# capability, and that zorvek-send ran on to its end.
refused_inspection() {
  if grep -q "^guest: $1 skipped" "$work/console"; then
    echo "SKIP: $1: $(grep "^guest: $1 skipped" "$work/console" | sed "s/^guest: $1 skipped: //")"
    return
  fi
  expect_status "$1" 0
  [ "$(reported "$1" 'stdout: ')" = "fd Permission denied
mem Permission denied
environ Permission denied
ptrace Operation not permitted" ] || fail "$1: its user could look into the running zorvek-send"
  [ "$(reported "$1" 'sender: ' | tail -n 1)" = "zorvek-send: Error waiting for port response" ] \
    || fail "$1: the sender did not run to its end"
}

# At no stop during the set-user-ID copy's drop could its user open its memory, and the
# sender ran on to its end.
refused_during_drop() {
  if grep -q "^guest: $1 skipped" "$work/console"; then
    echo "SKIP: $1: $(grep "^guest: $1 skipped" "$work/console" | sed "s/^guest: $1 skipped: //")"
    return
  fi
  expect_status "$1" 0
  [ "$(reported "$1" 'stdout: ')" = "watched the drop" ] || fail "$1: its user could look into it during the drop"
  expect_last_error "$1" "Error waiting for port response"
}

# The check's last line on stdout is its finding at the step that stopped it.
expect_check() {
  expect_status "$1" "$2"
  reported "$1" 'stdout: ' | tail -n 1 | grep -qF "$3" || fail "$1: the last line does not say: $3"
  [ -z "$(reported "$1" 'stderr: ')" ] || fail "$1: stderr is not empty"
}

check_got_no_answer() {
  expect_check "$1" 6 "device: no answer to the AA pulse: "
}

check_found_no_port() {
  expect_check "$1" 4 "port: data 0x55 and 0xAA read back as 0xFF and 0xFF, control 0x04 as 0xFF: no port at 0x3BC"
}

check_found_held() {
  expect_check "$1" 5 "held by ppdev0, another program that claimed it through ppdev: "
}

summarise() {
  awk -f "$guest_dir/summarise_trace.awk" >"$work/trace"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_initramfs "$1" "$2" "$work/initramfs.cpio"

read -r -d '' -a step_names < <(awk '{ print $1 }' <<<"$steps") || true
qemu_status=0
boot_guest "$work/initramfs.cpio" "$port_base" summarise "$work/console" "${step_names[@]}" || qemu_status=$?
case $qemu_status in
  0) ;;
  124) fail "the guest did not power off within $boot_limit_seconds s" ;;
  *) fail "QEMU exited with status $qemu_status" ;;
esac

# Part N of the trace: what came between marker N and marker N + 1.
awk -v folder="$work" '/^marker$/ { part++; printf "" >(folder "/part." part); next }
                       { print >(folder "/part." part) }' "$work/trace"
part=0
while read -r step expected_trace check; do
  part=$((part + 1))
  if [ "$expected_trace" != - ]; then
    sed '/^#/d' "$guest_dir/$expected_trace" | diff -u - "$work/part.$part" \
      || fail "$step: port accesses differ from $expected_trace (- expected, + traced)"
  fi
  "$check" "$step"
done <<<"$(sed '/^ *$/d' <<<"$steps")"

if ((failed)); then
  echo "--- guest console"
  cat "$work/console"
  exit 1
fi
echo "${#step_names[@]} steps with the guest's printer port at $port_base: as expected"
