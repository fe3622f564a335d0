#!/usr/bin/env bash
# Where the window runs, with a virtual X server (Xvfb) and a headless Wayland compositor
# (weston) both up, as on a Wayland desktop with XWayland: on X11 when DISPLAY is set and
# the user chose no platform (at its stored place, which a compositor would not keep);
# natively on Wayland when only Wayland is there; and on the platform the user chose
# (QT_QPA_PLATFORM) whatever else is set. The platform is told by what the window made:
# a window on the X display, or a Wayland surface of its own (from libwayland's log of
# the protocol, WAYLAND_DEBUG) and no X window.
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

# The window's Wayland toplevel bears its title, and has had a picture attached
# (libwayland names objects interface@id up to 1.21, interface#id after).
shown_on_wayland() {
  grep -qF "set_title(\"$title\")" "$runtime/window.log" &&
    grep -qE 'wl_surface[@#][0-9]+\.attach\(wl_buffer[@#]' "$runtime/window.log"
}

# start PLATFORM ENV...: the window with that environment must show itself on PLATFORM
# (x11 or wayland), on it alone, and keep running.
start() {
  local platform=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" WAYLAND_DEBUG=1 "$@" \
    "$sender" --simulate >"$runtime/window.log" 2>&1 &
  pid=$!
  echo "  $*: expecting $platform"
  if [ "$platform" = x11 ]; then
    window=$(wait_for_window "$title_pattern")
    ! grep -q 'create_surface' "$runtime/window.log" || fail "the window made a Wayland surface too"
  else
    for _ in $(seq 100); do
      shown_on_wayland && break
      kill -0 "$pid" 2>/dev/null || fail "the window ended: $(cat "$runtime/window.log")"
      sleep 0.1
    done
    shown_on_wayland || fail "the window showed no Wayland surface: $(tail -n 20 "$runtime/window.log")"
    [ -z "$(xdotool search --name "^$title_pattern\$" 2>/dev/null)" ] || fail "the window made an X window too"
  fi
  sleep 1
  kill -0 "$pid" 2>/dev/null || fail "the window ended: $(cat "$runtime/window.log")"
}

stop() {
  kill "$pid"
  wait "$pid" || true
  pid=
}

echo "X11 and Wayland, no platform chosen: X11, at the stored place"
start x11 DISPLAY="$DISPLAY" WAYLAND_DISPLAY=wayland-test
place=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x "," y }')
[ "$place" = 267,121 ] || fail "the window stands at $place, not 267,121"
stop

echo "X11 and Wayland, an empty choice: as none"
start x11 DISPLAY="$DISPLAY" WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=
stop

echo "Wayland alone: natively"
start wayland WAYLAND_DISPLAY=wayland-test
stop

echo "X11 and Wayland, Wayland chosen: the user's choice"
start wayland DISPLAY="$DISPLAY" WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland
stop
echo PASS
