#!/usr/bin/env bash
# Runs zorvek-sender --simulate in a virtual X server as a user would: photographs its
# window and checks its size and place; presses Alt+S with no file chosen and checks
# that the error box comes up (photographed too); dismisses it and leaves with Alt+X.
# Usage: window_under_xvfb.sh PATH-TO-zorvek-sender OUTPUT-FOLDER
set -euo pipefail
sender=$1 out=$2

if [ -z "${ZORVEK_IN_XVFB:-}" ]; then
  ZORVEK_IN_XVFB=1 exec xvfb-run --auto-servernum --server-args="-screen 0 800x600x24" "$0" "$@"
fi

fail() { echo "$*" >&2; exit 1; }

# The id of the visible window whose whole name is $1, once it is there.
wait_for_window() {
  timeout 10 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1 ||
    fail "no window named $1 appeared"
}

wait_until_gone() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null || return 0
    sleep 0.1
  done
  fail "the window $1 did not go"
}

photograph() {
  sleep 0.5  # let it paint
  import -window "$1" "$2"
}

mkdir -p "$out"
"$sender" --simulate &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

window=$(wait_for_window "ZORVEK DOCTOR SENDER by \\[Tavrik\\].*")
photograph "$window" "$out/window.png"
size=$(identify -format '%wx%h' "$out/window.png")
place=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x "," y }')
echo "window: $size at $place, in $out/window.png"
[ "$size" = 424x276 ] || fail "expected 424x276"
[ "$place" = 267,121 ] || fail "expected it at 267,121"

xdotool key alt+s
box=$(wait_for_window "ZORVEK Sender by \\[Tavrik\\]")
photograph "$box" "$out/error_box.png"
echo "error box: in $out/error_box.png"
xdotool key Return
wait_until_gone "ZORVEK Sender by \\[Tavrik\\]"

xdotool key alt+x
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Alt+X did not end the program"
wait "$pid" || fail "the program ended with status $?"
echo "Alt+X ended the program"
