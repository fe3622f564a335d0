# Sourced by the guest test and the guest benchmark: builds the guest's initramfs and
# boots Debian's kernel under QEMU (TCG, one vCPU) with an emulated printer port.

# The newest kernel in /boot; its modules come from the same package.
kernel=$(printf '%s\n' /boot/vmlinuz-* | sort -V | tail -n 1)
kernel_version=${kernel#/boot/vmlinuz-}
guest_modules="kernel/drivers/parport/parport.ko kernel/drivers/parport/parport_pc.ko
               kernel/drivers/char/ppdev.ko"

# unpack_module PATH: writes the module at PATH, or at PATH.xz or PATH.zst unpacked.
unpack_module() {
  if [ -f "$1" ]; then cat "$1"
  elif [ -f "$1.xz" ]; then xz -dc "$1.xz"
  elif [ -f "$1.zst" ]; then zstd -dcq "$1.zst"
  else return 1
  fi
}

# make_initramfs SENDER GUEST_CHECK OUTPUT: static busybox, the init script, the sender
# and the check program with the shared libraries they load, the printer-port modules
# and a small sample file to send.
make_initramfs() {
  local root program library module
  [ -e "$kernel" ] || { echo "FAIL: no kernel in /boot (linux-image-amd64 puts one there)"; return 1; }
  root=$(mktemp -d)
  install -D -m 755 "$(command -v busybox)" "$root/bin/busybox"
  install -D -m 755 "$guest_dir/guest_init.sh" "$root/init"
  install -D -m 755 "$1" "$root/bin/zorvek-send"
  install -D -m 755 "$2" "$root/bin/zorvek-guest-check"
  # ldd lists each library's path and the loader's, at the paths the binaries expect.
  for program in "$1" "$2"; do
    for library in $(ldd "$program" | grep -o '/[^ ]*'); do
      install -D -m 755 "$library" "$root$library"
    done
  done
  # Debian 12 ships them plain, Debian 13 compressed with xz (zstd is the kernel's other
  # choice); busybox's insmod takes only plain ones.
  mkdir -p "$root/modules"
  for module in $guest_modules; do
    unpack_module "/lib/modules/$kernel_version/$module" >"$root/modules/$(basename "$module")" \
      || { echo "FAIL: no $module for $kernel_version"; rm -rf "$root"; return 1; }
  done
  seq 1000 >"$root/sample.bin"
  (cd "$root" && find . | cpio -o -H newc --quiet) >"$3"
  rm -rf "$root"
}

# boot_guest INITRAMFS PORT_BASE TRACE_FILTER CONSOLE STEP...: boots the guest with its
# printer port at PORT_BASE to run the steps, leaves its console (without carriage
# returns) in CONSOLE and sends QEMU's trace of the port through the command
# TRACE_FILTER (an empty one for no trace). Returns QEMU's exit status, 124 if the guest
# did not power off within boot_limit_seconds.
boot_guest() {
  local initramfs=$1 port_base=$2 filter=$3 console=$4 status=0
  shift 4
  local trace=()
  [ -z "$filter" ] || trace=(-d 'trace:parallel_ioport_*' -D /dev/stdout)
  timeout --kill-after=5 "$boot_limit_seconds" qemu-system-x86_64 \
      -accel tcg -smp 1 -m 256 -nodefaults -display none -no-reboot \
      -chardev null,id=printer -device "isa-parallel,chardev=printer,iobase=$port_base" \
      -serial "file:$console.raw" -kernel "$kernel" -initrd "$initramfs" \
      -append "console=ttyS0 quiet panic=-1 -- $*" "${trace[@]}" \
    | ${filter:-cat} || status=${PIPESTATUS[0]}
  touch "$console.raw"
  tr -d '\r' <"$console.raw" >"$console"
  return "$status"
}
