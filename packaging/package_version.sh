#!/usr/bin/env bash
# Prints the Debian package's version for the commit checked out in SOURCE-FOLDER: the
# project's version, then +git, the number of commits up to it and its short hash, such
# as 0.1.0+git214.1a2b3c4. Each commit adds one to the count, so dpkg orders the builds
# of one branch as they were made, and any later release (0.1.1) above them all. Fails
# outside a git checkout and in a shallow clone, whose count would be too small.
# Usage: package_version.sh SOURCE-FOLDER PROJECT-VERSION
set -euo pipefail
source=$1 project_version=$2

git() { command git -C "$source" "$@"; }
git rev-parse --verify -q HEAD >/dev/null 2>&1 || { echo "$source: no git commit to version" >&2; exit 1; }
if [ "$(git rev-parse --is-shallow-repository)" = true ]; then
  echo "$source: a shallow clone cannot count its commits (git fetch --unshallow)" >&2
  exit 1
fi
echo "$project_version+git$(git rev-list --count HEAD).$(git rev-parse --short=7 HEAD)"
