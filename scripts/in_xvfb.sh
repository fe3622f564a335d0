#!/usr/bin/env bash
# Runs COMMAND in a virtual X server (Xvfb) of its own, which it starts and ends, and
# exits with COMMAND's status. The server chooses a free display itself (-displayfd),
# so runs started together, in this tree or another, never share one, as two runs of
# xvfb-run --auto-servernum may. Clients need the server's cookie (XAUTHORITY is set).
# Usage: in_xvfb.sh [--ac] WIDTHxHEIGHTxDEPTH COMMAND [ARG...]
#   --ac  any local client may connect, even without the cookie (another user's)
set -euo pipefail
access=()
if [ "${1:-}" = --ac ]; then
  access=(-ac)
  shift
fi
screen=$1
shift

work=$(mktemp -d)
server=
end_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap end_server EXIT

# The server takes every cookie in its file, whatever display the entry names; clients
# look theirs up by display, which is known only once the server has chosen it.
cookie=$(mcookie)
touch "$work/server" "$work/client"
xauth -q -f "$work/server" add :0 . "$cookie"
mkfifo "$work/display"
# -noreset: a client that leaves (a look with xdotool, a closed window) would otherwise
# reset the server just as the next connects.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset -auth "$work/server" "${access[@]}" \
  3>"$work/display" </dev/null >"$work/log" 2>&1 &
server=$!
# Written once the server takes connections; nothing, at its end, if it cannot start.
read -r display <"$work/display" || true
if [ -z "${display:-}" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/log" >&2
  exit 1
fi
export DISPLAY=:$display XAUTHORITY=$work/client
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
status=0
"$@" || status=$?
exit "$status"
