#!/usr/bin/env bash
# Runs zorvek-sender with command lines that end before any window: help, version and
# usage errors (more than one FILE, a FILE's name that is not UTF-8), each with its exit
# status and its words on stdout or stderr. Qt's own options are refused like any other
# unknown option. Help that cannot be written fails. Without a display the window cannot
# open: one line says so and the status is 1.
# Usage: command_line_test.sh PATH-TO-zorvek-sender VERSION
set -uo pipefail
sender=$1 version=$2
export QT_QPA_PLATFORM=offscreen  # a case that wrongly opens the window times out

failures=0
launch=()  # what runs the program: nothing, or env with the display taken away
# expect STATUS STDOUT-PATTERN STDERR-PATTERN ARG...: a pattern as [[ == ]] takes it.
expect() {
  local status=$1 out_pattern=$2 err_pattern=$3
  shift 3
  local out err got
  out=$(timeout 10 "${launch[@]}" "$sender" "$@" 2>"$err_file")
  got=$?
  err=$(<"$err_file")
  if [ "$got" -ne "$status" ] || [[ $out != $out_pattern ]] || [[ $err != $err_pattern ]]; then
    printf 'FAIL: %s\n  status %s (want %s)\n  stdout: %s\n  stderr: %s\n' "$*" "$got" "$status" "$out" "$err" >&2
    failures=$((failures + 1))
  fi
}
err_file=$(mktemp)
trap 'rm -f "$err_file"' EXIT

usage_hint="*Try 'zorvek-sender --help' for more information."
expect 0 "Usage: zorvek-sender [[]OPTIONS[]] [[]FILE[]]*--simulate*--version*FILE*" "" --help
expect 0 "Usage: zorvek-sender*" "" -h --simulate
expect 0 "zorvek-sender $version" "" --version
expect 2 "" "zorvek-sender: unknown option '--bogus'$usage_hint" --simulate --bogus
expect 2 "" "zorvek-sender: unknown option '-x'$usage_hint" -x
expect 2 "" "zorvek-sender: unknown option '-p'$usage_hint" -platform offscreen
expect 2 "" "zorvek-sender: unknown option '--platformpluginpath'$usage_hint" --platformpluginpath /tmp
expect 2 "" "zorvek-sender: *--simulate*$usage_hint" --simulate=yes
expect 2 "" "zorvek-sender: unexpected argument 'b.v64': the window takes one FILE$usage_hint" a.v64 --simulate b.v64
expect 2 "" "zorvek-sender: unexpected argument '--': the window takes one FILE$usage_hint" -- a.v64 --
# Qt holds names as UTF-8: another name would be read as a file it does not name.
expect 2 "" "zorvek-sender: FILE's name is not valid UTF-8*zorvek-send$usage_hint" --simulate $'caf\xe9.v64'

# Help or version that cannot be written fails, as zorvek-send's does.
for option in --help --version; do
  timeout 10 "$sender" "$option" >/dev/full 2>"$err_file"
  got=$?
  if [ "$got" -ne 1 ] || [ "$(<"$err_file")" != "zorvek-sender: write error: No space left on device" ]; then
    printf 'FAIL: %s >/dev/full\n  status %s (want 1)\n  stderr: %s\n' "$option" "$got" "$(<"$err_file")" >&2
    failures=$((failures + 1))
  fi
done

launch=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
expect 1 "" "zorvek-sender: cannot open the window: no display (DISPLAY is not set)" --simulate
launch=(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:4095)  # no server there
expect 1 "" "zorvek-sender: cannot open the window: no display at :4095" --simulate

[ "$failures" -eq 0 ] && echo "PASS"
