#!/usr/bin/env bash
# The window in a virtual X server with stand-ins for zorvek-send beside it, each
# pressing Send once: one that floods its progress pipe with an endless line (an error
# box, and the window's peak memory under 100 MiB), one that fails with a message of
# 16 KiB (the error box wholly on the screen), one that closes its pipe and lives on
# (an error box within the window's bound, and the child gone), and one that is slow but
# alive, writing only "alive 0" once a second, for longer than the window's silence bound
# (no error box, and the gauge full at its end).
# Usage: stand_in_helpers_under_xvfb.sh PATH-TO-zorvek-sender WORK-FOLDER PATH-TO-silence_bound
set -euo pipefail
sender=$1 work=$2
silence=$("$3")

if [ -z "${ZORVEK_IN_XVFB:-}" ]; then
  ZORVEK_IN_XVFB=1 exec bash "$(dirname "$0")/../../scripts/in_xvfb.sh" 800x600x24 bash "$0" "$@"
fi

source "$(dirname "$0")/window_steps.sh"

rm -rf "$work"
mkdir -p "$work"
# The window runs the zorvek-send in its own folder.
cp "$sender" "$work/zorvek-sender"
pid_file=$work/child-pid

# Starts the window with the stand-in whose shell body is $1 and presses Send; sets
# $window, $window_pid and $pressed (when Send was pressed, in ms).
send_with() {
  printf '#!/bin/sh\necho $$ >%s\n%s\n' "$pid_file" "$1" >"$work/zorvek-send"
  chmod 0755 "$work/zorvek-send"
  rm -f "$pid_file"
  "$work/zorvek-sender" &
  window_pid=$!
  window=$(wait_for_window "$title_pattern")
  wait_for_keyboard "$window"
  pressed=$(date +%s%3N)
  xdotool key alt+s
}

# The error box over the window, once it is there; then the child must be gone.
expect_box_and_no_child() {
  wait_for_window "$title_pattern" "$window" >/dev/null
  echo "  error box after $(($(date +%s%3N) - pressed)) ms"
  kill -0 "$(cat "$pid_file")" 2>/dev/null && fail "the stand-in still runs"
  return 0
}

end_window() {
  kill "$window_pid"
  wait "$window_pid" || true
}

echo "flooding child:"
send_with "exec tr '\\0' x </dev/zero >&3"
expect_box_and_no_child
peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$window_pid/status")
echo "  window's peak memory: $peak KiB"
[ "$peak" -lt $((100 * 1024)) ] || fail "the window reached $peak KiB"
end_window

echo "a failure message of 16 KiB, the longest the channel allows:"
send_with "echo waiting >&3; { printf 'failed Cannot open file /'; head -c 14700 /dev/zero | tr '\\0' x | fold -w 9 | tr '\\n' ' '; echo; } >&3; exit 1"
box=$(wait_for_window "$title_pattern" "$window")
read -r x y w h < <(xwininfo -id "$box" | awk '/Absolute upper-left X/ { x = $NF }
  /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
echo "  error box at $x,$y ${w}x$h on an 800x600 screen"
((x >= 0 && y >= 0 && x + w <= 800 && y + h <= 600)) || fail "the error box runs off the screen"
end_window

echo "child that closes its pipe and lives on:"
send_with "echo waiting >&3; exec sleep 600 3>&-"
expect_box_and_no_child
# The window waits 2 s for it to end, then ends it: SIGTERM, and SIGKILL 1 s later.
[ $(($(date +%s%3N) - pressed)) -lt 6000 ] || fail "the box took longer than the window's bound"
end_window

echo "slow but alive for longer than the window's silence bound ($silence s):"
send_with "echo waiting >&3; echo connected >&3
for i in \$(seq $((silence + 3))); do sleep 1; echo alive 0 >&3; done
echo 'sending 1 100' >&3; echo sent >&3; touch $work/done"
for _ in $(seq $((silence + 13))); do [ -e "$work/done" ] && break; sleep 1; done
[ -e "$work/done" ] || fail "the stand-in did not finish"
sleep 0.5
[ "$(xdotool search --onlyvisible --name "^$title_pattern\$" | wc -l)" = 1 ] || fail "an error box came up"
gauge=$(import -window "$window" -format '%[fx:p{316,204}.intensity]' info:)
[ "$gauge" = 0 ] || fail "the gauge is not full"
end_window
echo PASS
