#!/usr/bin/env bash
# Runs zorvek-sender --simulate in a virtual X server as a user would: photographs its
# window and checks its size, its place, that it cut no label short, and the name the
# task bar shows for it; types
# a file's path in the open dialog, presses Return and at once Alt+S, and checks that
# the gauge fills; cancels the dialog and sends, and checks that the error box comes
# up (photographed too); dismisses it and leaves with Alt+X. The window's class is the one
# its desktop entry names, so that shells match the window to its launcher.
# Usage: window_under_xvfb.sh PATH-TO-zorvek-sender OUTPUT-FOLDER DESKTOP-ENTRY
set -euo pipefail
sender=$1 out=$2 entry=$3

if [ -z "${ZORVEK_IN_XVFB:-}" ]; then
  ZORVEK_IN_XVFB=1 exec bash "$(dirname "$0")/../../scripts/in_xvfb.sh" 800x600x24 bash "$0" "$@"
fi

source "$(dirname "$0")/window_steps.sh"

wait_until_gone() {
  for _ in $(seq 100); do
    xwininfo -id "$1" 2>/dev/null | grep -q IsViewable || return 0
    sleep 0.1
  done
  fail "the window $1 did not go"
}

# A task bar that follows the window-manager hints shows _NET_WM_NAME (UTF-8); only
# where that is missing does it fall back to the older WM_NAME. Both must be $2.
check_names() {
  local names
  names=$(xprop -id "$1" WM_NAME _NET_WM_NAME)
  echo "$names" | sed 's/^/  /'
  grep -qxF "_NET_WM_NAME(UTF8_STRING) = \"$2\"" <<<"$names" || fail "_NET_WM_NAME is not exactly \"$2\""
  grep -qE "^WM_NAME\([A-Z_]+\) = \"$3\"\$" <<<"$names" || fail "WM_NAME is not exactly \"$2\""
}

photograph() {
  sleep 0.5  # let it paint
  import -window "$1" "$2"
}

# Whether the gauge's bar reaches its left end: black there, white while it is empty.
gauge_is_full() {
  [ "$(import -window "$1" -format '%[fx:p{316,204}.intensity]' info:)" = 0 ]
}

mkdir -p "$out"
game=$out/game.v64
"$sender" --simulate 2> >(tee "$out/stderr.txt" >&2) &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

window=$(wait_for_window "$title_pattern")
wait_for_keyboard "$window"
refuse_cut_labels "$out/stderr.txt"
echo "window names:"
check_names "$window" "$title" "$title_pattern"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
xprop -id "$window" WM_CLASS | grep -qF "= \"$wm_class\", " ||
  fail "WM_CLASS is not the desktop entry's \"$wm_class\": $(xprop -id "$window" WM_CLASS)"
photograph "$window" "$out/window.png"
size=$(identify -format '%wx%h' "$out/window.png")
place=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x "," y }')
echo "window: $size at $place, in $out/window.png"
[ "$size" = 424x276 ] || fail "expected 424x276"
[ "$place" = 267,121 ] || fail "expected it at 267,121"

head -c 100000 /dev/urandom >"$game"
xdotool key alt+o
dialog=$(wait_for_window Open)
wait_for_keyboard "$dialog"
echo "open dialog names:"
check_names "$dialog" Open Open
# The name field starts with *.v64 selected, so typing replaces it.
xdotool type "$game"
xdotool key Return alt+s
for _ in $(seq 50); do gauge_is_full "$window" && break; sleep 0.1; done
gauge_is_full "$window" || fail "Return and at once Alt+S in the open dialog sent nothing"
echo "Return and at once Alt+S in the open dialog: sent"

xdotool key alt+o
wait_for_keyboard "$(wait_for_window Open)"
xdotool key Escape alt+s
box=$(wait_for_window "$title_pattern" "$window")
wait_for_keyboard "$box"
echo "error box names:"
check_names "$box" "$title" "$title_pattern"
photograph "$box" "$out/error_box.png"
echo "error box after a cancelled dialog and Alt+S: in $out/error_box.png"
xdotool key Return
wait_until_gone "$box"

xdotool key alt+x
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Alt+X did not end the program"
wait "$pid" || fail "the program ended with status $?"
echo "Alt+X ended the program"
