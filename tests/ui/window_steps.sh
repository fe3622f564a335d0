# Steps shared by the window's tests under Xvfb, driven by xdotool; sourced by them.

fail() { echo "$*" >&2; exit 1; }

title='ZORVEK Sender by [Tavrik]'
title_pattern='ZORVEK Sender by \[Tavrik\]'

# The id of a visible window whose whole name matches $1, other than window $2, once
# it is there. The main window and the error box both bear the title.
wait_for_window() {
  local found
  for _ in $(seq 100); do
    found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -vx "${2:-}" | head -n 1 || true)
    [ -n "$found" ] && { echo "$found"; return; }
    sleep 0.1
  done
  fail "no window named $1 appeared"
}

# The window names at start each label whose text a missing font cuts short, on stderr
# (its copy in file $1): that fails the test, as the cut text would spoil the picture.
refuse_cut_labels() {
  ! grep -q 'is cut short' "$1" || fail "labels are cut short: the window's fonts are missing"
}

# Waits until window $1 has the keyboard, as a user waits for the text cursor: keys typed
# before that go to the window that had it, and one blocked by a dialog drops them.
wait_for_keyboard() {
  for _ in $(seq 100); do
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return
    sleep 0.1
  done
  fail "the window $1 did not get the keyboard"
}

