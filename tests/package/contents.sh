#!/usr/bin/env bash
# Checks what the package holds against the expected list (path, mode and owner of every
# file), that `cmake --install` installs the same files, and the control fields that
# come from the project and from dpkg-shlibdeps.
# Usage: contents.sh PACKAGE.deb EXPECTED-LIST BUILD-FOLDER VERSION WORK-FOLDER
set -euo pipefail
deb=$1 expected=$2 build=$3 version=$4 work=$5

fail() { echo "FAIL: $*" >&2; exit 1; }

packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | LC_ALL=C sort)
diff -u "$expected" - <<<"$packaged" || fail "the package's files differ from $expected"

rm -rf "$work"
cmake --install "$build" --prefix "$work/usr" >/dev/null
installed=$(cd "$work" && find . ! -type d | LC_ALL=C sort)
diff -u <(awk '{ print $3 }' <<<"$packaged" | LC_ALL=C sort) - <<<"$installed" ||
  fail "cmake --install installs other files than the package holds"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | awk '{ print $1 }')
for package in libcap2-bin libc6 libstdc++6 libqt6widgets6; do
  grep -qx "$package" <<<"$depends" || fail "Depends lacks $package: $(dpkg-deb -f "$deb" Depends)"
done
echo "PASS"
