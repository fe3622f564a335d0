#!/usr/bin/env bash
# Completes zorvek-send command lines as bash would, with bash-completion's helpers loaded:
# options (read from the program's --help), the values of --port, and file names.
# Usage: completion_test.sh COMPLETION-FILE FOLDER-OF-zorvek-send WORK-FOLDER
set -uo pipefail
completion=$1 bin_dir=$2 work=$3
PATH=$bin_dir:$PATH
source /usr/share/bash-completion/bash_completion
source "$completion"

rm -rf "$work" && mkdir -p "$work/roms" && cd "$work" && touch game.v64 notes.txt

failures=0
# expect WANTED WORD...: completing the last WORD offers exactly WANTED (sorted, spaced).
# Bash splits --port=1 into the words --port, = and 1; the line has no blanks there.
expect() {
  local wanted=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_LINE=${COMP_LINE// = /=}
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _zorvek_send zorvek-send "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
  if [ "$got" != "$wanted" ]; then
    echo "FAIL: '$*' offers '$got', not '$wanted'" >&2
    failures=$((failures + 1))
  fi
}

expect "--port --port-access=" zorvek-send --po
expect "--port-access=" zorvek-send --port-
expect "--list-ports" zorvek-send --li
expect "--quiet" zorvek-send game.v64 --q
expect "--as-is" zorvek-send game.z64 --a
expect "1 2" zorvek-send --port ""
expect "1 2" zorvek-send -p ""
expect "1 2" zorvek-send --port = ""
expect "2" zorvek-send --simulate --port 2
expect "auto dev-port instructions" zorvek-send --port-access = ""
expect "game.v64" zorvek-send ga
expect "game.v64 notes.txt roms" zorvek-send --port 1 ""
expect "" zorvek-send --version ""

[ "$failures" -eq 0 ] && echo "PASS"
