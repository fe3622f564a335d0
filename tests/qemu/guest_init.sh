#!/bin/busybox sh
# PID 1 of the test guest. Runs the sender once, reports its exit status, stdout and
# stderr on the console in "guest: " lines for the host to check, then powers off.
/bin/busybox --install -s /bin
mkdir -p /proc /dev /tmp
mount -t proc proc /proc
mount -t devtmpfs devtmpfs /dev

# One read of each printer port's status register, which the sender never touches: the
# host takes it as the point where the firmware's accesses end and the sender's begin.
for status_register in 0x379 0x279; do
  dd if=/dev/port of=/dev/null bs=1 skip=$((status_register)) count=1 2>/dev/null
done

zorvek-send "$@" /sample.bin >/tmp/stdout 2>/tmp/stderr
status=$?
echo "guest: exit status $status"
sed 's/^/guest: stdout: /' /tmp/stdout
sed 's/^/guest: stderr: /' /tmp/stderr
poweroff -f
