#!/usr/bin/env bash
# Starts zorvek-sender --simulate five times afresh in a virtual X server run by a window
# manager (openbox), as on a desktop, and checks each time that the error box (Send with
# no file chosen) and the open dialog appear centred over the main window: the centre of
# each within a few pixels of the main window's (odd sizes and rounding give one or two).
# Usage: placement_under_window_manager.sh PATH-TO-zorvek-sender
set -euo pipefail
sender=$1

if [ -z "${ZORVEK_IN_XVFB:-}" ]; then
  ZORVEK_IN_XVFB=1 exec bash "$(dirname "$0")/../../scripts/in_xvfb.sh" 800x600x24 bash "$0" "$@"
fi

source "$(dirname "$0")/window_steps.sh"

# x y width height of window $1 on the screen.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }'
}

# Whether the centre of window $1 lies within 3 pixels of window $2's, either way.
centred_over() {
  local x y w h mx my mw mh dx dy
  read -r x y w h < <(geometry "$1")
  read -r mx my mw mh < <(geometry "$2")
  dx=$((x + w / 2 - mx - mw / 2)) dy=$((y + h / 2 - my - mh / 2))
  echo "  $3 at $x,$y ${w}x$h, centre off the main window's ($mx,$my ${mw}x$mh) by $dx,$dy"
  ((dx * dx <= 9 && dy * dy <= 9))
}

openbox --sm-disable &
manager=$!
pid=
trap 'kill $pid $manager 2>/dev/null || true' EXIT
# The manager is ready once it lists what it supports, activation among it.
for _ in $(seq 100); do xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_ACTIVE_WINDOW && break; sleep 0.1; done

for start in 1 2 3 4 5; do
  echo "start $start:"
  "$sender" --simulate &
  pid=$!
  window=$(wait_for_window "$title_pattern")
  wait_for_keyboard "$window"
  xdotool key alt+s
  box=$(wait_for_window "$title_pattern" "$window")
  centred_over "$box" "$window" "error box" || fail "the error box is not over the main window"
  wait_for_keyboard "$box"
  xdotool key Return
  wait_for_keyboard "$window"
  xdotool key alt+o
  dialog=$(wait_for_window Open)
  centred_over "$dialog" "$window" "open dialog" || fail "the open dialog is not over the main window"
  kill "$pid"
  wait "$pid" || true
done
