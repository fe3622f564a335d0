#!/usr/bin/env bash
# Builds the guest's initramfs: static busybox, the init script, the program under test
# with the shared libraries it loads, and a small sample file to send.
# Usage: make_initramfs.sh PROGRAM OUTPUT
set -euo pipefail
program=$1
output=$2
here=$(dirname "$(readlink -f "$0")")

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

install -D -m 755 "$(command -v busybox)" "$root/bin/busybox"
install -D -m 755 "$here/guest_init.sh" "$root/init"
install -D -m 755 "$program" "$root/bin/zorvek-send"
# ldd lists each library's path and the loader's, at the paths the binary expects.
for library in $(ldd "$program" | grep -o '/[^ ]*'); do
  install -D -m 755 "$library" "$root$library"
done
seq 1000 >"$root/sample.bin"

(cd "$root" && find . | cpio -o -H newc --quiet) >"$output"
