#!/usr/bin/env bash
# Starts zorvek-sender --simulate in a virtual X server, photographs its window to a PNG
# and checks that the window has its stored size and place.
# Usage: window_screenshot.sh PATH-TO-zorvek-sender OUTPUT.png
set -euo pipefail
sender=$1 png=$2

if [ -z "${ZORVEK_IN_XVFB:-}" ]; then
  ZORVEK_IN_XVFB=1 exec xvfb-run --auto-servernum --server-args="-screen 0 800x600x24" "$0" "$@"
fi

"$sender" --simulate &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

window=
for _ in $(seq 100); do
  window=$(xwininfo -root -tree | awk '/"ZORVEK DOCTOR SENDER by \[Tavrik\]/ { print $1; exit }')
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the window did not appear" >&2; exit 1; }
sleep 1  # let it paint

import -window "$window" "$png"
size=$(identify -format '%wx%h' "$png")
place=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x "," y }')
echo "window $window: $size at $place, picture in $png"
[ "$size" = 424x276 ] || { echo "expected 424x276" >&2; exit 1; }
[ "$place" = 267,121 ] || { echo "expected it at 267,121" >&2; exit 1; }
