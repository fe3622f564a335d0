#!/usr/bin/env bash
# Installs the package into a scratch root with dpkg's --root and runs its maintainer
# scripts there (chrootless: they act on $DPKG_ROOT, with this machine's setcap). Shows
# that zorvek-send gets the capability, or becomes set-user-ID root where setcap fails,
# while zorvek-sender stays plain 0755 (and loses what an older version gave it); that
# an administrator's dpkg-statoverride is kept; that the installed zorvek-send and
# zorvek-sender run; that ppdev is listed for loading at boot, and not loaded into this
# machine's kernel from a scratch root; and that purging leaves nothing, not even a
# privileged hard link.
# This machine's own file system and dpkg database are left as they were.
# Usage: scratch_install.sh PACKAGE.deb VERSION WORK-FOLDER
set -euo pipefail
deb=$1 version=$2 work=$3
root=$work/root
privileged=/usr/bin/zorvek-send
window=/usr/bin/zorvek-sender

fail() { echo "FAIL: $*" >&2; exit 1; }

host_state() {
  dpkg-query -W -f='${Status}\n' zorvek-sender 2>&1 || true
  dpkg-statoverride --list '*zorvek*' || true
  ls -l "$privileged" "$window" 2>&1 || true
}

# dpkg on the scratch root only. Its database there holds no other package, so the
# dependencies (present on this machine) cannot be checked.
scratch_dpkg() {
  dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-script-chrootless \
    --force-depends "$@"
}

# A setcap that fails as it does on a file system without extended attributes.
failing_setcap_dir=$work/failing-setcap
with_failing_setcap() { PATH="$failing_setcap_dir:$PATH" "$@"; }

mode_of() { stat -c '%A %U:%G' "$root$1"; }
capability_of() { getcap "$root$1" | sed "s|^$root||"; }

expect_granted() {  # capability or set-user-ID, as this file system allows
  local program=$1
  if $setcap_works; then
    [ "$(capability_of "$program")" = "$program cap_sys_rawio=ep" ] ||
      fail "$program has no cap_sys_rawio: '$(capability_of "$program")'"
    [ "$(mode_of "$program")" = "-rwxr-xr-x root:root" ] || fail "$program: $(mode_of "$program")"
  else
    expect_setuid "$program"
  fi
}

expect_plain() {
  [ "$(mode_of "$1")" = "-rwxr-xr-x root:root" ] || fail "$1 is not plain 0755 root:root: $(mode_of "$1")"
  [ -z "$(capability_of "$1")" ] || fail "$1 holds a capability: $(capability_of "$1")"
}

expect_setuid() {
  [ "$(mode_of "$1")" = "-rwsr-xr-x root:root" ] || fail "$1 is not set-user-ID root: $(mode_of "$1")"
  [ -z "$(capability_of "$1")" ] || fail "$1 has a capability besides: $(capability_of "$1")"
}

before=$(host_state)
rm -rf "$work"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log" "$failing_setcap_dir"
touch "$root/var/lib/dpkg/status"
printf '#!/bin/sh\necho "Failed to set capabilities on file '"'"'$2'"'"' (Operation not supported)" >&2\nexit 1\n' \
  > "$failing_setcap_dir/setcap"
chmod 755 "$failing_setcap_dir/setcap"
cp /bin/true "$work/probe"
setcap_works=false
setcap cap_sys_rawio+ep "$work/probe" 2>/dev/null && setcap_works=true
echo "file capabilities on this file system: $setcap_works"

echo "== install"
ppdev_before=$(grep -c '^ppdev ' /proc/modules || true)
scratch_dpkg -i "$deb"
expect_granted "$privileged"
expect_plain "$window"
[ "$(grep -v '^#' "$root/usr/lib/modules-load.d/zorvek-sender.conf")" = ppdev ] ||
  fail "modules-load.d does not list ppdev alone"
[ "$(grep -c '^ppdev ' /proc/modules || true)" = "$ppdev_before" ] ||
  fail "installing into a scratch root loaded ppdev into this machine's kernel"
[ "$("$root/usr/bin/zorvek-send" --version)" = "zorvek-send $version" ] ||
  fail "the installed zorvek-send --version"
[ "$("$root/usr/bin/zorvek-sender" --version)" = "zorvek-sender $version" ] ||
  fail "the installed zorvek-sender --version"

echo "== reinstall where setcap fails: set-user-ID root"
with_failing_setcap scratch_dpkg -i "$deb"
expect_setuid "$privileged"
expect_plain "$window"

echo "== reinstall with setcap again: the set-user-ID bit goes"
scratch_dpkg -i "$deb"
expect_granted "$privileged"
expect_plain "$window"

echo "== the postinst takes from the window what an older version gave it"
chmod u+s,g+s "$root$window"
! $setcap_works || setcap cap_sys_rawio+ep "$root$window"
DPKG_ROOT=$root sh "$root/var/lib/dpkg/info/zorvek-sender.postinst" configure
expect_plain "$window"

echo "== an administrator's dpkg-statoverride is kept"
dpkg-statoverride --root="$root" --add root adm 0750 /usr/bin/zorvek-send
scratch_dpkg -i "$deb"
[ "$(mode_of /usr/bin/zorvek-send)" = "-rwxr-x--- root:adm" ] || fail "override: $(mode_of /usr/bin/zorvek-send)"
! $setcap_works || [ -n "$(capability_of /usr/bin/zorvek-send)" ] || fail "override: no capability"
with_failing_setcap scratch_dpkg -i "$deb"
[ "$(mode_of /usr/bin/zorvek-send)" = "-rwxr-x--- root:adm" ] ||
  fail "override changed where setcap fails: $(mode_of /usr/bin/zorvek-send)"
dpkg-statoverride --root="$root" --remove /usr/bin/zorvek-send

echo "== purge leaves nothing"
scratch_dpkg -i "$deb"
ln "$root/usr/bin/zorvek-send" "$work/hard-link"
scratch_dpkg --purge zorvek-sender
[ -z "$(getcap "$work/hard-link")" ] || fail "a hard link kept the capability"
[ ! -u "$work/hard-link" ] || fail "a hard link kept the set-user-ID bit"
left=$(cd "$root" && find . -mindepth 1 | grep -v -e '^./var/lib/dpkg' -e '^./var/log' -e '^./var$' -e '^./var/lib$' || true)
[ -z "$left" ] || fail "left behind after purge: $left"
! ls "$root"/var/lib/dpkg/info/zorvek-sender.* 2>/dev/null || fail "dpkg still knows the package's files"

[ "$(host_state)" = "$before" ] || fail "this machine changed: $(host_state)"
echo "PASS"
