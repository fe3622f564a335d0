#!/usr/bin/env bash
# Starts zorvek-sender --simulate at twice the scale on a 1280x800 screen, as on many
# laptops, and checks that the window lies wholly on the screen: at its stored place it
# would run past the right edge, and a borderless window cannot be dragged back.
# Usage: window_on_scaled_screen.sh PATH-TO-zorvek-sender
set -euo pipefail
sender=$1

if [ -z "${ZORVEK_IN_XVFB:-}" ]; then
  ZORVEK_IN_XVFB=1 exec bash "$(dirname "$0")/../../scripts/in_xvfb.sh" 1280x800x24 bash "$0" "$@"
fi

source "$(dirname "$0")/window_steps.sh"

QT_SCALE_FACTOR=2 "$sender" --simulate &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
window=$(wait_for_window "$title_pattern")
read -r x y w h < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF }
  /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
echo "window at $x,$y ${w}x$h on a 1280x800 screen"
((w == 848 && h == 552)) || fail "expected the window at twice its size, 848x552"
((x >= 0 && y >= 0 && x + w <= 1280 && y + h <= 800)) || fail "the window runs off the screen"
