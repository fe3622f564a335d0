#!/usr/bin/env bash
# "Open With": the package's desktop entry, installed in a scratch data folder as a
# desktop would find it, makes the window the program for the shared MIME database's
# type of *.v64 files, and hands it the file (%f). Nothing on this machine changes.
# Usage: open_with.sh CONTENTS-FOLDER APP-ID WORK-FOLDER
set -euo pipefail
contents=$1 app_id=$2 work=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/data/applications" "$work/config"
cp "$contents/usr/share/applications/$app_id.desktop" "$work/data/applications/"
update-desktop-database "$work/data/applications"
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_DATA_DIRS=$work/data:/usr/share
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID

# A file manager types a file through the shared MIME database, as GIO does.
head -c 64 /dev/urandom >"$work/game.v64"
type=$(gio info --attributes=standard::content-type "$work/game.v64" | sed -n 's/^ *standard::content-type: //p')
echo "game.v64 is $type"
[ "$type" = application/x-n64-rom ] || fail "the MIME database does not take *.v64 for application/x-n64-rom"
default=$(xdg-mime query default application/x-n64-rom)
echo "opened by default with: $default"
[ "$default" = "$app_id.desktop" ] || fail "the desktop entry is not offered for application/x-n64-rom"
grep -qx 'Exec=zorvek-sender %f' "$work/data/applications/$app_id.desktop" || fail "the entry does not pass the file"
echo PASS
