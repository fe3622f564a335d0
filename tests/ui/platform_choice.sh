#!/usr/bin/env bash
# Where the window runs, with a virtual X server (Xvfb) and a headless Wayland compositor
# (weston) both up, as on a Wayland desktop with XWayland: on X11 when DISPLAY is set and
# the user chose no platform (at its stored place, which a compositor would not keep);
# natively on Wayland when only Wayland is there; and on the platform the user chose
# (QT_QPA_PLATFORM) whatever else is set. The platform is read from the Qt plugin the
# window loaded.
# Usage: platform_choice.sh PATH-TO-zorvek-sender
set -euo pipefail
sender=$1

if [ -z "${ZORVEK_IN_XVFB:-}" ]; then
  ZORVEK_IN_XVFB=1 exec bash "$(dirname "$0")/../../scripts/in_xvfb.sh" 800x600x24 bash "$0" "$@"
fi

source "$(dirname "$0")/window_steps.sh"

runtime=$(mktemp -d)
chmod 0700 "$runtime"
compositor= pid=
trap 'kill $pid $compositor 2>/dev/null || true; wait; rm -rf "$runtime"' EXIT
# weston 10 (Debian 12) names its back ends by their module.
backend=headless
[ "$(weston --version | grep -oE '[0-9]+' | head -n 1)" -gt 10 ] || backend=headless-backend.so
XDG_RUNTIME_DIR=$runtime weston --backend="$backend" --socket=wayland-test --idle-time=0 \
  >"$runtime/weston.log" 2>&1 &
compositor=$!
for _ in $(seq 100); do [ -S "$runtime/wayland-test" ] && break; sleep 0.1; done
[ -S "$runtime/wayland-test" ] || fail "weston did not start: $(cat "$runtime/weston.log")"

# The platform plugin window $1's process loaded, once it has loaded one.
platform_of() {
  local plugin
  for _ in $(seq 100); do
    plugin=$(grep -oE 'platforms/libq[a-z-]+\.so' "/proc/$1/maps" | sort -u || true)
    [ -n "$plugin" ] && { echo "$plugin"; return; }
    kill -0 "$1" 2>/dev/null || fail "the window ended: $(cat "$runtime/window.log")"
    sleep 0.1
  done
  fail "the window loaded no platform plugin"
}

# start EXPECTED-PLUGIN ENV...: the window with that environment must load that plugin
# and keep running.
start() {
  local expected=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" "$@" \
    "$sender" --simulate >"$runtime/window.log" 2>&1 &
  pid=$!
  local plugin
  plugin=$(platform_of "$pid")
  echo "  $*: $plugin"
  [ "$plugin" = "platforms/$expected" ] || fail "expected platforms/$expected"
  sleep 1
  kill -0 "$pid" 2>/dev/null || fail "the window ended: $(cat "$runtime/window.log")"
}

stop() {
  kill "$pid"
  wait "$pid" || true
  pid=
}

echo "X11 and Wayland, no platform chosen: X11, at the stored place"
start libqxcb.so DISPLAY="$DISPLAY" WAYLAND_DISPLAY=wayland-test
window=$(wait_for_window "$title_pattern")
place=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x "," y }')
[ "$place" = 267,121 ] || fail "the window stands at $place, not 267,121"
stop

echo "X11 and Wayland, an empty choice: as none"
start libqxcb.so DISPLAY="$DISPLAY" WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=
stop

echo "Wayland alone: natively"
start libqwayland-generic.so WAYLAND_DISPLAY=wayland-test
stop

echo "X11 and Wayland, Wayland chosen: the user's choice"
start libqwayland-generic.so DISPLAY="$DISPLAY" WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland
stop
echo PASS
