#!/usr/bin/env bash
# N64 images through the window in a virtual X server, as a user sends them: a .z64 and
# an .n64 image, each named as the window's FILE, sent with Alt+S to the simulator. The
# window runs the real zorvek-send from its own folder behind a wrapper that keeps the
# simulator's report and its exit status: each must end "match, an N64 image in .v64
# order", with status 0, and the window's zorvek-send must have said it converts.
# Usage: images_under_xvfb.sh PATH-TO-zorvek-sender PATH-TO-zorvek-send WORK-FOLDER
set -euo pipefail
sender=$1 send=$2 work=$3

if [ -z "${ZORVEK_IN_XVFB:-}" ]; then
  ZORVEK_IN_XVFB=1 exec bash "$(dirname "$0")/../../scripts/in_xvfb.sh" 800x600x24 bash "$0" "$@"
fi

source "$(dirname "$0")/window_steps.sh"

rm -rf "$work"
mkdir -p "$work"
cp "$sender" "$work/zorvek-sender"
# The status is written whole once the send has ended, so that it is there or not.
cat >"$work/zorvek-send" <<WRAPPER
#!/bin/sh
"$send" "\$@" >"$work/report"
status=\$?
echo \$status >"$work/status.part" && mv "$work/status.part" "$work/status"
exit \$status
WRAPPER
chmod 0755 "$work/zorvek-send"

# send_image NAME HEADER: an image of 100000 bytes in the order HEADER gives, sent.
send_image() {
  local image=$work/$1 order=${1##*.}
  { printf "$2" && head -c 99996 /dev/urandom; } >"$image"
  rm -f "$work/status"
  "$work/zorvek-sender" --simulate "$image" 2>"$work/stderr" &
  local pid=$!
  local window
  window=$(wait_for_window "$title_pattern")
  wait_for_keyboard "$window"
  xdotool key alt+s
  for _ in $(seq 100); do
    [ -e "$work/status" ] && break
    sleep 0.1
  done
  kill "$pid"
  wait "$pid" || true
  [ -e "$work/status" ] || fail "$1: Alt+S sent nothing"
  echo "$1: $(cat "$work/report")"
  [ "$(cat "$work/status")" = 0 ] || fail "$1: zorvek-send ended with status $(cat "$work/status")"
  grep -qxF "[ROM     ${order^^}] 100000 bytes: match, an N64 image in .v64 order" "$work/report" ||
    fail "$1 did not arrive in .v64 order"
  grep -qF "$image: an N64 image in .$order order, sent in .v64 order" "$work/stderr" ||
    fail "$1: zorvek-send did not say it converts it"
}

send_image rom.z64 '\x80\x37\x12\x40'
send_image rom.n64 '\x40\x12\x37\x80'
