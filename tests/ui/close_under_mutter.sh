#!/usr/bin/env bash
# Alt+F4 during a send closes the window under GNOME's window manager, mutter, in a
# virtual X server. mutter binds Alt+F4 and asks the window to close, but when the
# keyboard changes (as it does here at the first key a test types) it grabs its keys
# afresh, and a key pressed meanwhile goes to the window as a plain key: the window must
# close on it itself, and not drop it as it drops its other keys during a send. Each case
# starts the send with a click on Send and holds it part-way (zorvek-send stopped):
# - Alt+F4 typed 0.3 s after that click, the first key of a new session;
# - Alt+F4 as it reaches the window while mutter grabs its keys afresh (sent to it).
# Usage: close_under_mutter.sh PATH-TO-zorvek-sender WORK-FOLDER
set -euo pipefail
sender=$(realpath "$1") work=$2

# mutter as an X11 window manager; its later releases are Wayland compositors alone.
if ! mutter --help 2>/dev/null | grep -qE '^ +--x11 '; then
  echo "this mutter cannot manage an X server's windows"
  exit 77
fi
if [ -z "${ZORVEK_IN_XVFB:-}" ]; then
  ZORVEK_IN_XVFB=1 exec bash "$(dirname "$0")/../../scripts/in_xvfb.sh" 1024x768x24 \
    dbus-run-session -- bash "$0" "$@"
fi

source "$(dirname "$0")/window_steps.sh"

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
head -c 64M /dev/zero >"$work/game.v64"
window_pid= helper= manager=
trap 'kill -KILL $window_pid $helper $manager 2>/dev/null || true' EXIT

mutter --x11 --replace --sm-disable >"$work/mutter.log" 2>&1 &
manager=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { cat "$work/mutter.log" >&2; fail "mutter did not start"; }

# The window, its send started with a click on Send and held part-way.
start_held_send() {
  (cd "$work" && exec "$sender" --simulate game.v64) &
  window_pid=$!
  window=$(wait_for_window "$title_pattern")
  wait_for_keyboard "$window"
  xdotool mousemove --window "$window" 309 260 click 1
  for _ in $(seq 200); do
    helper=$(pgrep -P "$window_pid" -x zorvek-send || true)
    [ -n "$helper" ] && break
    sleep 0.05
  done
  [ -n "$helper" ] || fail "no zorvek-send started"
  kill -STOP "$helper"
}

# The window and its zorvek-send have ended within $1 tenths of a second.
closed_within() {
  local pressed=$(date +%s%3N)
  for _ in $(seq "$1"); do kill -0 "$window_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$window_pid" 2>/dev/null && fail "the window did not close"
  echo "  the window closed after $(($(date +%s%3N) - pressed)) ms"
  wait "$window_pid" || fail "the window ended with status $?"
  kill -0 "$helper" 2>/dev/null && fail "zorvek-send was left running"
  return 0
}

echo "Alt+F4 0.3 s after a click, the first key typed:"
start_held_send
sleep 0.3  # the issue's timing, not a wait for anything
xdotool key alt+F4
closed_within 30

echo "Alt+F4 as mutter lets it through to the window:"
start_held_send
# The window may be gone before the keys' release reaches it.
xdotool key --window "$window" alt+F4 2>/dev/null || true
closed_within 30
echo PASS
