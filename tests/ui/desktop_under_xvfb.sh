#!/usr/bin/env bash
# The window as the desktop reaches it, in a virtual X server with a session bus and Qt's
# accessibility bridge on. Started with FILE as a relative path, it has that file chosen.
# Over AT-SPI, as a screen reader reads it: a frame named by the application title, the
# gauge a named progress bar from 0 to 100 that announces its value as a send goes on,
# the port box and its text field labelled "Printer Port", the box the one focused
# object, and no object without a name. By XDND: a single local file dropped on the
# window is chosen, also over the port box; two files, a folder or a file elsewhere are
# refused.
# Usage: desktop_under_xvfb.sh PATH-TO-zorvek-sender
set -euo pipefail
sender=$(realpath "$1")

if [ -z "${ZORVEK_IN_XVFB:-}" ]; then
  ZORVEK_IN_XVFB=1 exec bash "$(dirname "$0")/../../scripts/in_xvfb.sh" 800x600x24 \
    dbus-run-session -- bash "$0" "$@"
fi

source "$(dirname "$0")/window_steps.sh"
probe_script=$(realpath "$(dirname "$0")/desktop_probe.py")
probe() { /usr/bin/python3 "$probe_script" "$@"; }

work=$(mktemp -d)
pid=
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/folder"
head -c 32M /dev/zero >"$work/game.v64"
head -c 1000 /dev/urandom >"$work/other.v64"

cd "$work"
QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$sender" --simulate game.v64 &
pid=$!
window=$(wait_for_window "$title_pattern")
echo "started with game.v64 in $work:"
probe accessible --file "$work/game.v64" | sed 's/^/  /'

# drop EXPECTED X Y URI...
drop() {
  local expected=$1 got
  shift
  got=$(probe drop "$window" "$@")
  echo "  ${*:3} at $1,$2: $got"
  [ "$got" = "$expected" ] || fail "expected the drop $expected"
}
echo "drops:"
drop refused 200 100 "file://$work/game.v64" "file://$work/other.v64"
drop refused 200 100 "file://$work/folder"
drop refused 200 100 "https://example.org/game.v64"
drop accepted 100 258 "file://$work/other.v64"  # over the port box
probe accessible --file "$work/other.v64" | grep -F "port box" | sed 's/^/  /'
drop accepted 200 100 "file://$work/game.v64"
probe accessible --file "$work/game.v64" >/dev/null

echo "the gauge's values, as announced during a send:"
wait_for_keyboard "$window"
values=$(probe gauge-values 120 xdotool key alt+s)
echo "  $(echo $values)"
[ "$(tail -n 1 <<<"$values")" = 100 ] || fail "the gauge did not announce 100"
[ "$(sort -n -u <<<"$values" | wc -l)" -ge 3 ] || fail "the gauge announced fewer than three values"
sort -n -c <<<"$values" || fail "the announced values went back"
echo PASS
