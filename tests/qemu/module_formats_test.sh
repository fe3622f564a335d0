#!/usr/bin/env bash
# The guest's modules as kernel packages ship them: plain (Debian 12), xz (Debian 13) or
# zstd, each unpacked for busybox's insmod; one in none of these forms is an error.
# Usage: module_formats_test.sh
set -euo pipefail
guest_dir=$(dirname "$(readlink -f "$0")")
source "$guest_dir/guest.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c 100000 /dev/urandom >"$work/module"
cp "$work/module" "$work/plain.ko"
xz -c "$work/module" >"$work/xz.ko.xz"
zstd -qc "$work/module" >"$work/zstd.ko.zst"
failed=0
for form in plain xz zstd; do
  if unpack_module "$work/$form.ko" | cmp -s - "$work/module"; then
    echo "$form: unpacked"
  else
    echo "FAIL: the $form module did not unpack to the module" >&2
    failed=1
  fi
done
if unpack_module "$work/absent.ko" >/dev/null 2>&1; then
  echo "FAIL: a module in none of the forms was taken" >&2
  failed=1
fi
exit "$failed"
