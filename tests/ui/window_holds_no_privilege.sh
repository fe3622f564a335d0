#!/usr/bin/env bash
# The window as the package installs it (zorvek-send beside it with the port capability,
# or set-user-ID root where the file system holds no capabilities; the window plain),
# started by an ordinary user with a style plugin of the user's own in QT_PLUGIN_PATH.
# The plugin, run inside the window, must find no way to a port: ioperm and /dev/port
# refused, no port's descriptor open, no capability. A file sent from that window must
# still reach the simulator whole, through the zorvek-send beside it: a decoy first in
# PATH must go unused.
# Usage: window_holds_no_privilege.sh zorvek-sender zorvek-send PLUGIN-FOLDER
set -euo pipefail
sender=$1 send=$2 plugins=$3

if [ "$(id -u)" != 0 ]; then
  echo "needs root, to install the programs as the package does and run the window as another user"
  exit 77
fi
# The window's user may not read root's X authority: the server lets every local client in.
if [ -z "${ZORVEK_IN_XVFB:-}" ]; then
  ZORVEK_IN_XVFB=1 exec bash "$(dirname "$0")/../../scripts/in_xvfb.sh" --ac 800x600x24 bash "$0" "$@"
fi

fail() { echo "FAIL: $*" >&2; exit 1; }

# What the window's user runs and reads is copied into a folder of its own: the build tree
# may lie where that user cannot enter (a home folder is 0700 on Debian).
work=$(mktemp -d /tmp/zorvek-without-privilege.XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/home" "$work/decoy"
printf '#!/bin/sh\necho "failed the decoy in PATH ran" >&3\nexit 1\n' >"$work/decoy/zorvek-send"
cp "$sender" "$send" "$work/bin/"
cp -r "$plugins" "$work/plugins"
# LeakSanitizer, in a sanitizer build, reads its suppressions as the window's user.
if [[ ${LSAN_OPTIONS:-} =~ suppressions=([^:]*) ]]; then
  cp "${BASH_REMATCH[1]}" "$work/leak_suppressions.txt"
  export LSAN_OPTIONS=${LSAN_OPTIONS/"${BASH_REMATCH[1]}"/$work/leak_suppressions.txt}
fi
chmod -R a+rX "$work"
chmod 0755 "$work/decoy/zorvek-send"
if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$work/bin/zorvek-sender"; then
  echo "user nobody cannot run programs from $work (/tmp closed to it, or mounted noexec)"
  exit 77
fi
setcap cap_sys_rawio+ep "$work/bin/zorvek-send" 2>/dev/null || chmod u+s "$work/bin/zorvek-send"
chmod 0777 "$work/home"
record=$work/home/record
game=$work/home/game.v64
head -c 100000 /dev/urandom >"$game"
chmod 0644 "$game"

cd "$work/home"
setpriv --reuid=65534 --regid=65534 --clear-groups \
  env HOME="$work/home" PATH="$work/decoy:$PATH" QT_PLUGIN_PATH="$work/plugins" QT_STYLE_OVERRIDE=recorder ZORVEK_PLUGIN_RECORD="$record" \
  "$work/bin/zorvek-sender" --simulate &
pid=$!

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^ZORVEK Sender by \[Tavrik\]$' | head -n 1)
[ -s "$record" ] || fail "the plugin was not loaded into the window"
echo "what the plugin reached inside the window:"
sed 's/^/  /' "$record"
# Refused for want of the capability, or because this kernel has no such way at all.
grep -qxE 'ioperm 0x378: (EPERM|ENOSYS)' "$record" || fail "ioperm was not refused"
grep -qxE 'iopl 3: (EPERM|ENOSYS)' "$record" || fail "iopl was not refused"
grep -qxE 'open /dev/port: (EACCES|EPERM|ENOENT)' "$record" || fail "/dev/port was not refused"
! grep -E '^fd [0-9]+: /dev/(port|mem|parport|ppdev|kmem)' "$record" || fail "a port's descriptor is open in the window"
for set in CapInh CapPrm CapEff CapAmb; do
  grep -qxP "$set:\t0{16}" "$record" || fail "$set is not empty"
done

# Sent through zorvek-send, which fails the send (an error box, an empty gauge) unless
# the simulator received the file whole and by the link's rules.
gauge_is_full() { [ "$(import -window "$window" -format '%[fx:p{316,204}.intensity]' info:)" = 0 ]; }
xdotool key alt+o
timeout 20 xdotool search --sync --onlyvisible --name '^Open$' >/dev/null
xdotool type "$game"
xdotool key Return alt+s
for _ in $(seq 100); do gauge_is_full && break; sleep 0.1; done
gauge_is_full || fail "the send did not fill the gauge"
echo "sent from the window through $(getcap "$work/bin/zorvek-send" | grep -q rawio && echo "zorvek-send with the capability" || echo "set-user-ID zorvek-send")"

xdotool key alt+x
wait "$pid" || fail "the window ended with status $?"
pid=
echo PASS
