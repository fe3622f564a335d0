#!/usr/bin/env bash
# Makes a git history in a scratch folder and checks that the package version of each
# commit is above the one before it in dpkg's order, from the 9th to the 10th commit too
# (a count compared as text would put it lower), and above the release it starts from;
# and that a shallow clone, whose count would be too small, gets no version.
# Usage: version_rises.sh PACKAGE-VERSION-SCRIPT WORK-FOLDER
set -euo pipefail
version_of=$1 work=$2

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
git init -q "$work/history"
commit() {
  git -C "$work/history" -c user.name=t -c user.email=t@example.org commit -q --allow-empty -m "$1"
}
previous=0.1.0
for count in $(seq 10); do
  commit "commit $count"
  version=$(bash "$version_of" "$work/history" 0.1.0)
  [[ $version =~ ^0\.1\.0\+git$count\.[0-9a-f]{7}$ ]] || fail "commit $count: version $version"
  dpkg --compare-versions "$version" gt "$previous" || fail "$version is not above $previous"
  previous=$version
done
dpkg --compare-versions 0.1.1 gt "$previous" || fail "release 0.1.1 is not above $previous"
echo "versions rise: ... $previous"

git clone -q --depth 1 "file://$work/history" "$work/shallow"
! bash "$version_of" "$work/shallow" 0.1.0 2>/dev/null || fail "a shallow clone got a version"
echo PASS
