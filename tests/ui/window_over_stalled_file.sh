#!/usr/bin/env bash
# The window in a virtual X server while its zorvek-send is stuck in the kernel, in a
# read from a FUSE file whose server stops answering (tests/cli/stalling_file_system.cpp),
# where no signal reaches it:
# - Exit during the send closes the window within 2 s, the built zorvek-send still stuck,
#   and SIGTERM ends it within 2 s;
# - a failure the child reports while stuck (as its stall watch does, here from a
#   stand-in beside a copy of the window) shows its error box within 2 s, the child still
#   stuck.
# Once the server goes, the child ends. Needs root and /dev/fuse (exit 77 otherwise).
# Usage: window_over_stalled_file.sh PATH-TO-zorvek-sender PATH-TO-stalling-file-system WORK-FOLDER
set -euo pipefail
sender=$(realpath "$1") server=$(realpath "$2") work=$3

if [ "$(id -u)" != 0 ] || [ ! -w /dev/fuse ]; then
  echo "needs root and /dev/fuse to mount a FUSE file system"
  exit 77
fi
if [ -z "${ZORVEK_IN_XVFB:-}" ]; then
  ZORVEK_IN_XVFB=1 exec bash "$(dirname "$0")/../../scripts/in_xvfb.sh" 800x600x24 bash "$0" "$@"
fi

source "$(dirname "$0")/window_steps.sh"

rm -rf "$work"
mkdir -p "$work/mount" "$work/stand-in"
work=$(realpath "$work")
file=$work/mount/stall.v64
window_pid= mount_pid=
trap 'kill -KILL $window_pid $mount_pid 2>/dev/null || true; umount -l "$work/mount" 2>/dev/null || true' EXIT

# Mounts the stalling file system; fails where this system mounts none.
mount_stalling() {
  "$server" "$work/mount" 2>/dev/null &
  mount_pid=$!
  for _ in $(seq 100); do [ "$(stat -c %s "$file" 2>/dev/null)" = 1048576 ] && return; sleep 0.1; done
  return 1
}

release_stalling() {
  kill -KILL "$mount_pid"
  wait "$mount_pid" 2>/dev/null || true
  umount -l "$work/mount"
}

# Whether process $1 is stuck on the file: a thread of it waits for the server's answer,
# and it has read past the part the server answers (a wait before it is over at once).
stuck() {
  grep -qx request_wait_answer /proc/"$1"/task/*/wchan 2>/dev/null || return 1
  local fd
  for fd in /proc/"$1"/fd/*; do
    [ "$(readlink "$fd")" = "$file" ] || continue
    [ "$(awk '/^pos:/ { print $2 }' /proc/"$1"/fdinfo/"${fd##*/}")" -ge 65536 ] && return 0
  done
  return 1
}

# The window $1 with the stalling file as FILE, its send started; sets $window,
# $window_pid and $child once the child is stuck, $since (ms) when it was seen so.
send_stuck() {
  "$1" --simulate "$file" &
  window_pid=$!
  window=$(wait_for_window "$title_pattern")
  wait_for_keyboard "$window"
  xdotool key alt+s
  child=
  for _ in $(seq 200); do
    child=$(pgrep -P "$window_pid" || true)
    [ -n "$child" ] && stuck "$child" && break
    sleep 0.05
  done
  [ -n "$child" ] && stuck "$child" || fail "zorvek-send did not get stuck on the file"
  since=$(date +%s%3N)
}

# The window has gone from the screen within 2 s of its child getting stuck, and its
# process has ended (the sanitizers' own checks at its end may take a while).
closed_within_2_s() {
  for _ in $(seq 50); do xdotool search --onlyvisible --name "^$title_pattern\$" >/dev/null || break; sleep 0.05; done
  local took=$(($(date +%s%3N) - since))
  xdotool search --onlyvisible --name "^$title_pattern\$" >/dev/null && fail "the window did not close"
  echo "  the window closed after $took ms"
  ((took < 2000)) || fail "the window took longer than 2 s to close"
  for _ in $(seq 100); do kill -0 "$window_pid" 2>/dev/null || return 0; sleep 0.1; done
  fail "the window's process did not end"
}

echo "Exit while zorvek-send is stuck:"
mount_stalling || { echo "this system mounts no FUSE file system"; exit 77; }
send_stuck "$sender"
xdotool mousemove --window "$window" 381 260 click 1
closed_within_2_s
wait "$window_pid" || fail "the window ended with status $?"
stuck "$child" || fail "zorvek-send was no longer stuck, so the close proves nothing"
release_stalling
for _ in $(seq 50); do stuck "$child" || break; sleep 0.1; done
stuck "$child" && fail "zorvek-send stayed stuck once the file system had gone"

echo "SIGTERM to the window while zorvek-send is stuck:"
mount_stalling || fail "the stalling file system did not mount again"
send_stuck "$sender"
kill -TERM "$window_pid"
closed_within_2_s
status=0
wait "$window_pid" || status=$?
[ "$status" = 143 ] || fail "the window ended with status $status, not by its SIGTERM"
stuck "$child" || fail "zorvek-send was no longer stuck, so the close proves nothing"
release_stalling

echo "a failure while the child is stuck:"
cp "$sender" "$work/stand-in/zorvek-sender"
cat >"$work/stand-in/zorvek-send" <<'STAND_IN'
#!/bin/sh
for file; do :; done
echo waiting >&3
(until grep -qx request_wait_answer /proc/$$/wchan && [ $(awk '/^pos:/ { print $2 }' /proc/$$/fdinfo/0) -ge 65536 ]
 do sleep 0.02; done
 echo "failed Transfer stalled: no byte of $file was read or sent for 60 s, so it was stopped" >&3) &
exec cat <"$file" >/dev/null
STAND_IN
chmod 0755 "$work/stand-in/zorvek-send"
mount_stalling || fail "the stalling file system did not mount again"
send_stuck "$work/stand-in/zorvek-sender"
wait_for_window "$title_pattern" "$window" >/dev/null
took=$(($(date +%s%3N) - since))
echo "  the error box came after $took ms"
((took < 2000)) || fail "the error box took longer than 2 s"
stuck "$child" || fail "the child was not stuck any more"
release_stalling
kill "$window_pid"
wait "$window_pid" || true
echo PASS
