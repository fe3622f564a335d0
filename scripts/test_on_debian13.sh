#!/usr/bin/env bash
# Proves the project on Debian 13 from a Debian 12 (or 13) machine: makes a fresh Debian 13
# system from Debian's archive (mmdebstrap; the mirror is this machine's own apt source),
# clones this checkout's commit into it, and there, as a newcomer would:
#   1. the README's first command, bash scripts/demo.sh, whose last line must be the
#      simulator's "match";
#   2. the README's test command, bash scripts/test.sh, built with warnings as errors:
#      every test, the guest tests on Debian 13's kernel among them;
#   3. the layout and picture tests again without the narrow font's package: they must
#      fail, naming the cut labels;
#   4. bash scripts/package.sh, the package installed without Recommends (its Depends
#      must bring the narrow font back), the installed zorvek-send --simulate sending,
#      the installed window photographed, and the package purged, leaving nothing;
#   5. with --debian12-deb FILE, the same install, send and purge of a package built on
#      Debian 12.
# With --release testing or sid, the same steps on Debian's next release instead, to see
# the project ready for it before it comes out; their archive's Release file is accepted
# after its date of validity, as a copy of it on a mirror may be out of date.
# Each step's time is printed. Whatever happens, everything mounted into the system is
# unmounted, every process left in it is ended and the system is deleted.
# Usage: bash scripts/test_on_debian13.sh [--release trixie|testing|sid] [--debian12-deb FILE.deb]
# ZORVEK_DEBIAN13_DIR: the folder to make the system in (default: a new one in /var/tmp).
# ZORVEK_DEBIAN13_CLANG=1: after the tests, everything built again with Debian 13's clang
# and warnings as errors (CI leaves it out for time: its fuzz build uses clang on Debian 12).
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  inside=true
else
  inside=false
fi

step_started=
# step NAME: ends the previous step with its time, and starts the next.
step() {
  [ -z "$step_started" ] || echo "== time: $((SECONDS - step_started)) s"
  step_started=$SECONDS
  [ -z "${1:-}" ] || echo "== debian13: $1"
}
fail() { echo "FAIL: $*" >&2; exit 1; }

# The steps inside the Debian 13 system, as root, in the clone.
run_inside() {
  cd "$(dirname "$0")/.."
  export DEBIAN_FRONTEND=noninteractive
  step "the demo: bash scripts/demo.sh"
  bash scripts/demo.sh | tee /tmp/demo.log
  [ "$(tail -n 1 /tmp/demo.log)" = "[SAMPLE  V64] 4194304 bytes: match" ] ||
    fail "the demo's last line is not the simulator's match"

  step "every test: bash scripts/test.sh -DZORVEK_WERROR=ON"
  bash scripts/test.sh -DZORVEK_WERROR=ON

  if [ -n "${ZORVEK_DEBIAN13_CLANG:-}" ]; then
    step "everything built again with clang++ and warnings as errors (build-clang/)"
    cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DZORVEK_WERROR=ON >/dev/null
    cmake --build build-clang -j"$(nproc)" >/dev/null
  fi

  step "the layout and picture tests without the narrow font"
  apt-get purge -y -qq fonts-liberation-sans-narrow >/dev/null
  local cut
  cut=$(ctest --test-dir build -R '^(ui_tests|ui_window_under_xvfb|ui_readme_picture)$' --output-on-failure 2>&1) &&
    fail "the layout and picture tests passed without the narrow font: $cut"
  grep -E 'Label1|Printer Port|does not fit|cut short' <<<"$cut" | head -n 12
  grep -q 'tests failed out of 3' <<<"$cut" || fail "not every one of them failed: $cut"

  step "the package: built, installed, sending, purged"
  bash scripts/package.sh
  try_package build/zorvek-sender_*.deb
  if [ -n "${ZORVEK_DEBIAN12_DEB:-}" ]; then
    step "the package built on Debian 12: installed, sending, purged"
    try_package "$ZORVEK_DEBIAN12_DEB"
  fi
  step
}

# try_package FILE.deb: installs it without Recommends, sends to the simulator and shows
# the window with the installed programs, purges it, and checks nothing is left.
try_package() {
  apt-get install -y -qq --no-install-recommends "./$1" >/dev/null
  dpkg-query -W -f='${Version} ${Status}\n' zorvek-sender
  dpkg-query -W -f='${Status}' fonts-liberation-sans-narrow | grep -q 'ok installed' ||
    fail "the package did not bring the narrow font"
  getcap /usr/bin/zorvek-send
  head -c 1M /dev/urandom >/tmp/game.v64
  local report
  report=$(zorvek-send --simulate /tmp/game.v64)
  echo "$report"
  [ "$report" = "[GAME    V64] 1048576 bytes: match" ] || fail "the installed zorvek-send: $report"
  bash scripts/window_picture.sh /tmp/installed_window.png /usr/bin/zorvek-sender
  local files
  files=$(dpkg -L zorvek-sender | grep -v -e '^/\.$' -e '^/usr$' -e '^/usr/[^/]*$')
  apt-get purge -y -qq zorvek-sender >/dev/null
  ! dpkg-query -W zorvek-sender 2>/dev/null | grep -q . || fail "dpkg still knows zorvek-sender"
  local file left=
  for file in $files; do [ ! -e "$file" ] || [ -d "$file" ] || left+=" $file"; done
  [ -z "$left" ] || fail "left after the purge:$left"
  echo "purged: nothing left"
}

if $inside; then
  run_inside
  exit
fi

# Outside: make the system, run the steps in it, and take it all down again.
debian12_deb=
release=trixie
while [ $# -gt 0 ]; do
  case "$1" in
    --debian12-deb)
      debian12_deb=$(realpath "${2:-}")
      [ -f "$debian12_deb" ] || fail "no package ${2:-}"
      ;;
    --release)
      release=${2:-}
      [[ "$release" =~ ^(trixie|testing|sid)$ ]] || fail "--release takes trixie, testing or sid, not '$release'"
      ;;
    *) fail "usage: bash $0 [--release trixie|testing|sid] [--debian12-deb FILE.deb]" ;;
  esac
  shift 2
done
release_options=()
[ "$release" = trixie ] || release_options=(--aptopt='Acquire::Check-Valid-Until "false"')
source=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || fail "making and entering the system takes root: sudo bash $0"

# The first archive this machine's own apt sources name, the security archive aside.
mirror=$({
  sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | tr ' ' '\n'
  sed -e 's/\[[^]]*\]//' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" { print $2 }'
} | grep -v -e security -e '^$' | head -n 1 || true)
[ -n "$mirror" ] || fail "no Debian archive among this machine's apt sources"

command -v mmdebstrap >/dev/null || {
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
}

root=$(mktemp -d "${ZORVEK_DEBIAN13_DIR:-/var/tmp}/zorvek-debian13-XXXXXX")
mounts=()
# Ends what is left running in the system, unmounts in reverse order (lazily where
# something still holds a mount), and deletes the system only once nothing is mounted.
take_down() {
  local status=$? pid mount
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" != "$root" ] || kill -KILL "$pid" 2>/dev/null || true
  done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    mount=${mounts[i]}
    umount "$mount" 2>/dev/null || umount -l "$mount" || true
  done
  if grep -qF " $root/" /proc/self/mounts; then
    echo "FAIL: still mounted in $root, which is kept:" >&2
    grep -F " $root/" /proc/self/mounts >&2
    status=1
  else
    rm -rf --one-file-system "$root"
  fi
  [ -z "$step_started" ] || echo "== time: $((SECONDS - step_started)) s"
  echo "== debian13: $([ "$status" = 0 ] && echo passed || echo "FAILED ($status)") in $SECONDS s"
  exit "$status"
}
trap take_down EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

step "a fresh Debian $release system from $mirror"
# git and the CA certificates are what a newcomer has who cloned the project.
mmdebstrap --quiet --variant=minbase --include=git,ca-certificates "${release_options[@]}" "$release" "$root" \
  "deb $mirror $release main"
# Packages install their services, but none starts in it.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone --quiet --no-hardlinks "$source" "$root/root/zorvek"
[ -z "$debian12_deb" ] || cp "$debian12_deb" "$root/root/zorvek/debian12.deb"

# mount_in TARGET MOUNT-ARGUMENTS...
mount_in() {
  local target=$root$1
  shift
  mount "$@" "$target"
  mounts+=("$target")
}
mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /dev/shm -t tmpfs tmpfs
mount_in /tmp -t tmpfs -o mode=1777 tmpfs

step "the steps inside it, all together"
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb \
  ${debian12_deb:+ZORVEK_DEBIAN12_DEB=debian12.deb} ${ZORVEK_DEBIAN13_CLANG:+ZORVEK_DEBIAN13_CLANG=1} bash /root/zorvek/scripts/test_on_debian13.sh --inside
