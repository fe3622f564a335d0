#!/usr/bin/env bash
# The window through long sends to the simulator, in a virtual X server, as a desktop
# user meets it. Its zorvek-send is the built one, run through a wrapper beside a copy of
# the window that notes each start. A send is held part-way by stopping zorvek-send
# (SIGSTOP) while the desktop acts on the window, then let go:
# - the window answers the window manager's ping (_NET_WM_PING) at once;
# - clicks on Send and Open, Alt+S and Alt+O start no second zorvek-send and open no
#   dialog, and a file dropped on it is refused;
# - the end of the send asks for attention (the urgency hint) when the window is not the
#   active one.
# Then: Exit during a send ends zorvek-send by SIGTERM (as root, strace's record of it)
# and the window within the helper's bound; SIGTERM to the window while its zorvek-send
# is stopped ends both; a window killed outright still sees its zorvek-send end; a window
# started with SIGCHLD ignored still sends. FILE on the command line is the file sent.
# Usage: window_during_send.sh PATH-TO-zorvek-sender PATH-TO-zorvek-send WORK-FOLDER MIB
#   MIB: the file's size, long enough a send to act during it, short enough to end well
#   within a minute once let go.
set -euo pipefail
sender=$(realpath "$1") send=$(realpath "$2") work=$3 mib=$4

if [ -z "${ZORVEK_IN_XVFB:-}" ]; then
  ZORVEK_IN_XVFB=1 exec bash "$(dirname "$0")/../../scripts/in_xvfb.sh" 800x600x24 bash "$0" "$@"
fi

source "$(dirname "$0")/window_steps.sh"
probe_script=$(realpath "$(dirname "$0")/desktop_probe.py")
probe() { /usr/bin/python3 "$probe_script" "$@"; }

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
cp "$sender" "$work/zorvek-sender"
printf '#!/bin/sh\necho "$$" >>%s/starts\nexec %s "$@"\n' "$work" "$send" >"$work/zorvek-send"
chmod 0755 "$work/zorvek-send"
head -c "${mib}M" /dev/zero >"$work/game.v64"
window_pid= helper= manager= other=
trap 'kill -KILL $window_pid $helper $manager $other 2>/dev/null || true' EXIT

# The zorvek-send the window runs now, once it runs.
running_helper() {
  for _ in $(seq 200); do
    helper=$(pgrep -P "$window_pid" -x zorvek-send || true)
    [ -n "$helper" ] && return
    sleep 0.05
  done
  fail "no zorvek-send started"
}

gauge_is_full() { [ "$(import -window "$window" -format '%[fx:p{316,204}.intensity]' info:)" = 0 ]; }

# start [LAUNCHER...]: the window from the work folder, with game.v64 named as FILE.
start() {
  rm -f "$work/starts"
  (cd "$work" && exec "$@" ./zorvek-sender --simulate game.v64) &
  window_pid=$!
  window=$(wait_for_window "$title_pattern")
  wait_for_keyboard "$window"
}

# For a failure's report: the window's and its zorvek-send's state, each thread's wait.
show_processes() {
  local pid task
  for pid in $window_pid $helper; do
    ps -o pid=,stat=,etime=,args= -p "$pid" >&2 || continue
    for task in /proc/"$pid"/task/*; do echo "  thread ${task##*/}: $(cat "$task"/wchan 2>/dev/null)" >&2; done
  done
}

# Whether process $1 has gone, within $2 tenths of a second.
gone_within() {
  for _ in $(seq "$2"); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

echo "a send held part-way:"
start
xdotool key alt+s
running_helper
kill -STOP "$helper"
stopped=$(date +%s%3N)
answer=$(probe ping "$window" 2000)
echo "  the window answered the ping after $answer ms"
[ "$answer" != "no answer" ] && [ "$answer" -lt 500 ] || fail "the window did not answer the ping at once"
for x in 237 309; do xdotool mousemove --window "$window" "$x" 260 click 1; done  # Open, Send
xdotool key alt+s alt+o
[ "$(probe drop "$window" 200 100 "file://$work/game.v64")" = refused ] || fail "a drop was taken during the send"
# The probe stood in for a window manager; now a real one, which shows the attention a
# window asks for, and the keyboard goes elsewhere: the end must be marked.
openbox --sm-disable &
manager=$!
for _ in $(seq 100); do xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_ACTIVE_WINDOW && break; sleep 0.1; done
/usr/bin/python3 "$probe_script" other-window other &
other=$!
xdotool windowactivate --sync "$(wait_for_window other)"
sleep 0.5
held=$(($(date +%s%3N) - stopped))
echo "  zorvek-send held for $held ms"
# Held past the window's silence bound, it was stopped as hung: this machine was too slow.
kill -CONT "$helper" 2>/dev/null || fail "zorvek-send was held so long that the window stopped it"
gone_within "$helper" 600 || { show_processes; fail "the send did not end"; }
gauge_is_full || fail "the send did not fill the gauge"
sleep 1  # time for a second transfer to start, were one queued
echo "  zorvek-send started $(wc -l <"$work/starts") time(s)"
[ "$(wc -l <"$work/starts")" = 1 ] || fail "input during the send started another zorvek-send"
xdotool search --onlyvisible --name '^Open$' >/dev/null && fail "input during the send opened the dialog"
[ "$(xdotool search --onlyvisible --name "^$title_pattern\$" | wc -l)" = 1 ] || fail "an error box came up"
hints=$(xprop -id "$window" WM_HINTS _NET_WM_STATE)
echo "$hints" | sed 's/^/  /'
grep -qiE 'urgency|DEMANDS_ATTENTION' <<<"$hints" || fail "the end of the send did not ask for attention"
kill "$window_pid" "$manager" "$other"
wait "$window_pid" || true

echo "Exit during a send:"
start
xdotool key alt+s
running_helper
record=
if [ "$(id -u)" = 0 ]; then
  record=$work/strace
  strace -p "$helper" -e trace=none -e signal=SIGTERM,SIGCONT,SIGKILL -o "$record" &
  sleep 0.5
fi
pressed=$(date +%s%3N)
xdotool mousemove --window "$window" 381 260 click 1
gone_within "$window_pid" 40 || fail "the window did not close"
echo "  the window closed after $(($(date +%s%3N) - pressed)) ms"
(($(date +%s%3N) - pressed < 3000)) || fail "the window took longer than the helper's bound"
wait "$window_pid" || fail "the window ended with status $?"
gone_within "$helper" 10 || fail "zorvek-send still runs"
if [ -n "$record" ]; then
  sleep 0.5
  sed 's/^/  strace: /' "$record"
  grep -q 'killed by SIGTERM' "$record" || fail "zorvek-send did not end by SIGTERM"
else
  echo "  (not root: zorvek-send's end by SIGTERM is not traced)"
fi

echo "SIGTERM to the window while its zorvek-send is stopped:"
start
xdotool key alt+s
running_helper
kill -STOP "$helper"
sleep 0.3
kill -TERM "$window_pid"
gone_within "$window_pid" 40 || fail "the window did not end"
status=0
wait "$window_pid" || status=$?
echo "  the window ended with status $status; its zorvek-send: $(gone_within "$helper" 10 && echo gone || echo left)"
[ "$status" = 143 ] || fail "the window did not end by its SIGTERM"
gone_within "$helper" 1 || fail "zorvek-send was left behind"

echo "the window killed outright:"
start
xdotool key alt+s
running_helper
kill -KILL "$window_pid"
wait "$window_pid" || true
gone_within "$helper" 50 || fail "zorvek-send outlived its window"
echo "  zorvek-send ended by itself"

echo "started with SIGCHLD ignored:"
start perl -e '$SIG{CHLD} = "IGNORE"; exec @ARGV or die'
xdotool key alt+s
for _ in $(seq 600); do gauge_is_full && break; sleep 0.1; done
gauge_is_full || fail "the send did not end"
sleep 0.5
[ "$(xdotool search --onlyvisible --name "^$title_pattern\$" | wc -l)" = 1 ] || fail "an error box came up"
echo "  sent, no error box"
kill "$window_pid"
wait "$window_pid" || true
echo PASS
