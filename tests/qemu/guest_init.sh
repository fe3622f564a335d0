#!/bin/busybox sh
# PID 1 of the test guest. Runs the steps named on the kernel's command line, in order,
# reports each on the console in "guest: STEP ..." lines for the host to check, then
# powers off. A step is one word, its arguments joined by colons:
#   send:PORT:PATH[:LABEL]  zorvek-send --port-access=PATH --port PORT on the sample
#                    file; a label tells apart two steps that run the same command
#   check:PORT       zorvek-send --check --port PORT
#   check-held       zorvek-send --check --port 1 while another ppdev program holds the port
#   fault:BASE       zorvek-guest-check fault BASE
#   modules:A,B      insmod the kernel modules A and B, in that order
#   without-irq      reload parport_pc with the port at 0x378 and no interrupt, and ppdev
#   shared           zorvek-send --port 1 while another ppdev program asks for the port
#   busy             zorvek-send --port 1 while another ppdev program holds the port
#   bench:RUNS       RUNS timed rounds of the bare inb loop and zorvek-send on each path
#   users            sets the system up as Debian and the package do: group lp (gid 7)
#                    owns /dev/parport0, mode 0660; zorvek-send has the port capability
#   user:HOW:WHO:PORT
#                    user 1000 sends --port 1 from the command line (HOW cli) or as the
#                    window does (window), as a member of lp (WHO member) or not
#                    (other), with the port free or held by another ppdev program (held)
#   inspect[:setuid] user 1000, in lp, sends --port 1 with the port capability (or a
#                    set-user-ID root copy); while it holds the port, the same user tries
#                    to look into it
#   watch-drop       user 1000 sends --port 1 with the set-user-ID copy, stopped at each
#                    system call from its change of user to its claim, where the same
#                    user tries to open its memory
/bin/busybox --install -s /bin
mkdir -p /proc /dev /tmp
mount -t proc proc /proc
mount -t devtmpfs devtmpfs /dev

# A read of offset 7 of each printer port, which neither the sender, the kernel's printer
# drivers nor the firmware touch: the host splits the port trace there, one part a step.
marker() {
  for base in 0x378 0x278; do
    dd if=/dev/port of=/dev/null bs=1 skip=$((base + 7)) count=1 2>/dev/null
  done
}

# report STEP STATUS: the exit status, then the step's stdout and stderr.
report() {
  echo "guest: $1 exit status $2"
  sed "s/^/guest: $1 stdout: /" /tmp/stdout
  sed "s/^/guest: $1 stderr: /" /tmp/stderr
}

# load MODULE [PARAMETER...]
load() {
  module=$1
  shift
  insmod "/modules/$module.ko" "$@"
}

load_each() {
  for module; do load "$module" || return; done
}

send() {
  zorvek-send "$@" /sample.bin >/tmp/stdout 2>/tmp/stderr
}

# Waits (at most 10 s) until a ppdev program holds parport0.
await_claim() {
  for _ in $(seq 100); do
    grep -qv '^none' /proc/sys/dev/parport/parport0/devices/active && return
    usleep 100000
  done
  echo "guest: nobody claimed parport0"
}

# The sender holds the port; the other program asks for it in the middle of the wait.
shared() {
  send --port 1 &
  sender=$!
  await_claim
  zorvek-guest-check hold /dev/parport0 0 >/tmp/holder &
  holder=$!
  wait $sender
  report shared $?
  wait $holder
  sed 's/^/guest: shared holder: /' /tmp/holder
}

# The other program holds the port for longer than the sender waits for it.
busy() {
  zorvek-guest-check hold /dev/parport0 8 >/tmp/holder &
  holder=$!
  await_claim
  start=$(cut -d ' ' -f 1 /proc/uptime)
  send --port 1
  status=$?
  end=$(cut -d ' ' -f 1 /proc/uptime)
  report busy $status
  echo "guest: busy waited $(echo "$end - $start" | bc) s"
  wait $holder
  sed 's/^/guest: busy holder: /' /tmp/holder
}

# The initramfs's root folder comes as the host's private scratch folder (0700).
users() {
  chmod 0755 / && mkdir -p /etc && printf 'root:x:0:\nlp:x:7:\n' >/etc/group &&
    chown 0:7 /dev/parport0 && chmod 0660 /dev/parport0 && zorvek-guest-check setcap /bin/zorvek-send &&
    cp /bin/zorvek-send /bin/zorvek-send-setuid && chown 0:0 /bin/zorvek-send-setuid &&
    chmod 4755 /bin/zorvek-send-setuid && touch /tmp/users-ready
}

# user STEP HOW WHO PORT
user() {
  groups=
  [ "$3" = member ] && groups=7
  if [ "$4" = held ]; then
    zorvek-guest-check hold /dev/parport0 60 >/tmp/holder &
    holder=$!
    await_claim
  fi
  case $2 in
    cli) program="/bin/zorvek-send --port 1 /sample.bin" ;;
    window) program="/bin/zorvek-guest-check window 1 /sample.bin" ;;
  esac
  zorvek-guest-check as 1000 1000 $groups -- $program >/tmp/stdout 2>/tmp/stderr
  report "$1" $?
  if [ "$4" = held ]; then
    kill $holder
    wait $holder
  fi
}

# Only a copy of zorvek-send that holds the capability shows what dropping it leaves; a
# set-user-ID copy's drop changes its user, which sets the dumpable flag anew.
# inspect STEP [setuid]
inspect() {
  if [ ! -e /tmp/users-ready ]; then
    echo "guest: $1 skipped: the port capability or user 1000 could not be set up"
    return
  fi
  program=/bin/zorvek-send
  [ "$2" = setuid ] && program=/bin/zorvek-send-setuid
  # The kernel's most lenient settings, which some systems use for debugging: a process
  # that gained capabilities at exec stays dumpable, and any process of the same user
  # may be attached to. Only the program's own guard is left to refuse.
  echo 1 >/proc/sys/fs/suid_dumpable
  [ ! -e /proc/sys/kernel/yama/ptrace_scope ] || echo 0 >/proc/sys/kernel/yama/ptrace_scope
  zorvek-guest-check as 1000 1000 7 -- $program --port 1 /sample.bin >/tmp/sender 2>&1 &
  sender=$!
  await_claim
  zorvek-guest-check as 1000 1000 7 -- /bin/zorvek-guest-check inspect $sender >/tmp/stdout 2>/tmp/stderr
  report "$1" $?
  wait $sender
  sed "s/^/guest: $1 sender: /" /tmp/sender
}

# The change of user in a set-user-ID copy's drop sets the dumpable flag to the lenient
# setting too: at no system call after it may the user look into the sender.
watch_drop() {
  if [ ! -e /tmp/users-ready ]; then
    echo "guest: watch-drop skipped: the port capability or user 1000 could not be set up"
    return
  fi
  echo 1 >/proc/sys/fs/suid_dumpable
  zorvek-guest-check watch-drop 1000 /bin/zorvek-send-setuid --port 1 /sample.bin >/tmp/stdout 2>/tmp/stderr
  report watch-drop $?
}

# The other program holds the port while the check looks at it.
check_held() {
  zorvek-guest-check hold /dev/parport0 3 >/tmp/holder &
  holder=$!
  await_claim
  zorvek-send --check --port 1 >/tmp/stdout 2>/tmp/stderr
  report check-held $?
  wait $holder
}

# seconds COMMAND...: how long the command took, from the guest's clock.
seconds() {
  start=$(cut -d ' ' -f 1 /proc/uptime)
  "$@" >/dev/null 2>&1
  end=$(cut -d ' ' -f 1 /proc/uptime)
  echo "$end - $start" | bc
}

# Each round times the bare loop over as many reads as the sender's no-device wait
# (SyncPollLimit), then the sender on each path, and each program doing no reads (its
# start and end alone).
bench() {
  for round in $(seq "$1"); do
    echo "guest: bench $round bare-loop $(seconds zorvek-guest-check bare-loop 0x378 3000000)"
    echo "guest: bench $round bare-start $(seconds zorvek-guest-check bare-loop 0x378 0)"
    for path in instructions dev-port; do
      echo "guest: bench $round $path $(seconds zorvek-send --port-access=$path --port 1 --quiet /sample.bin)"
    done
    echo "guest: bench $round sender-start $(seconds zorvek-send --version)"
  done
}

for step in "$@"; do
  marker
  set -- $(echo "$step" | tr ':,' '  ')
  case $1 in
    send)
      send --port-access="$3" --port "$2"
      report "$step" $?
      ;;
    check)
      zorvek-send --check --port "$2" >/tmp/stdout 2>/tmp/stderr
      report "$step" $?
      ;;
    check-held) check_held ;;
    fault)
      zorvek-guest-check fault "$2" >/tmp/stdout 2>/tmp/stderr
      report "$step" $?
      ;;
    modules)
      shift
      load_each "$@" >/tmp/stdout 2>/tmp/stderr
      report "$step" $?
      ;;
    without-irq)
      { rmmod ppdev parport_pc && load parport_pc io=0x378 irq=none && load ppdev; } >/tmp/stdout 2>/tmp/stderr
      report "$step" $?
      ;;
    shared) shared ;;
    busy) busy ;;
    bench) bench "$2" ;;
    users)
      users >/tmp/stdout 2>/tmp/stderr
      report "$step" $?
      ;;
    user) user "$step" "$2" "$3" "$4" ;;
    inspect) inspect "$step" "$2" ;;
    watch-drop) watch_drop ;;
    *) echo "guest: unknown step $step" ;;
  esac
done
marker
poweroff -f
