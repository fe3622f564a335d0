#!/usr/bin/env bash
# Makes the README's picture of the window, docs/window.png, from the real program: in a
# virtual X server, zorvek-sender --simulate with port 1 chosen and a file opened, taken
# while a send of it is part-way (zorvek-send, which the window runs for it, is stopped
# once the gauge has passed its first third). A label cut short by a missing font fails
# it. Needs the build (build/bin) and the tests' X tools (scripts/setup.sh installs them).
# Usage: scripts/window_picture.sh [OUTPUT.png [PATH-TO-zorvek-sender]]
set -euo pipefail
out=$(realpath -m "${1:-docs/window.png}")
program=$(realpath -m "${2:-build/bin/zorvek-sender}")
cd "$(dirname "$0")/.."

if [ -z "${ZORVEK_IN_XVFB:-}" ]; then
  ZORVEK_IN_XVFB=1 exec bash scripts/in_xvfb.sh 800x600x24 bash "$0" "$out" "$program"
fi

source tests/ui/window_steps.sh

# The gauge (89 pixels wide from x 312) is black at x once its bar has reached it.
bar_reaches() {
  [ "$(import -window "$window" -format "%[fx:p{$1,204}.intensity]" info:)" = 0 ]
}

# A fixed folder, so that each picture shows the same path, taken in turn: another run's
# file, written again or removed mid-send, would fail this one's send. Where it is not
# this user's own (another user could put a link where the file is written), a folder of
# this run's own stands in, and the picture shows its path.
files=/tmp/zorvek-picture own=
mkdir -p -m 0700 "$files" 2>/dev/null || true
if [ -d "$files" ] && [ ! -L "$files" ] && [ -O "$files" ]; then
  chmod 0700 "$files"
  exec 9>"$files/lock"
  flock -w 600 9 || fail "another picture was still being made in $files"
else
  files=$(mktemp -d) own=1
fi
sender= helper=
errors=$(mktemp)
trap 'kill -KILL $helper 2>/dev/null; kill $sender 2>/dev/null; rm -f "$files/game.v64" "$errors"; [ -z "$own" ] || rm -rf "$files"' EXIT
# Big enough that the simulator takes a few seconds for it.
head -c 100M /dev/zero >"$files/game.v64"

"$program" --simulate 2> >(tee "$errors" >&2) &
sender=$!
window=$(wait_for_window "$title_pattern")
wait_for_keyboard "$window"
refuse_cut_labels "$errors"
xdotool type 1
xdotool key alt+o
wait_for_keyboard "$(wait_for_window Open)"
xdotool type "$files/game.v64"
xdotool key Return
wait_for_keyboard "$window"
xdotool key alt+s
# A build with sanitizers sends many times slower: the wait allows for it.
deadline=$((SECONDS + 120))
until [ -n "$helper" ] && bar_reaches 342; do
  ((SECONDS < deadline)) || fail "the gauge did not reach its first third"
  helper=$(pgrep -P "$sender" -x zorvek-send || true)
  sleep 0.05
done
kill -STOP "$helper"
sleep 0.5  # the gauge's last value is drawn
import -window "$window" "$out"
bar_reaches 396 && fail "the gauge was full before the picture"
echo "$out: $(identify -format '%wx%h' "$out")"
