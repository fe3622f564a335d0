#!/bin/bash
# Every binary the build made, read as lintian and a loader would read it: no stored
# library search path (an empty entry means the current folder), relocations bound at
# start (BIND_NOW) and read-only, position-independent, a stack protector; and in the
# two programs the package ships, checked string and memory calls beside unchecked ones,
# as lintian wants (a binary whose every call is provably in bounds has none to show).
# Usage: binary_hardening.sh FILE_OR_FOLDER...
set -u

failures=0
checked=0

fail() {
    echo "FAIL $1: $2"
    failures=$((failures + 1))
}

# The calls FORTIFY replaces by checked ones where it can see the buffer's size.
fortifiable='^(memcpy|memmove|memset|strcpy|strncpy|strcat|strncat|sprintf|snprintf|vsprintf|vsnprintf|read|pread|pread64|recv|fgets|getcwd|readlink|realpath|poll|ppoll)$'

check() {
    local file=$1 dynamic symbols
    dynamic=$(readelf -d "$file") || { fail "$file" "readelf -d failed"; return; }
    symbols=$(readelf --wide --dyn-syms "$file" | awk 'NF >= 8 { sub(/@.*/, "", $8); print $8 }')
    grep -Eq '\((RPATH|RUNPATH)\)' <<<"$dynamic" && fail "$file" "stores a library search path: $(grep -E 'R(UN)?PATH' <<<"$dynamic")"
    grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "$file" "no BIND_NOW"
    grep -Eq '\(FLAGS_1\).*PIE' <<<"$dynamic" || fail "$file" "not position-independent (no PIE flag)"
    readelf --wide -l "$file" | grep -q GNU_RELRO || fail "$file" "no RELRO segment"
    grep -qx '__stack_chk_fail' <<<"$symbols" || fail "$file" "no stack protector (__stack_chk_fail)"
    case $(basename "$file") in zorvek-send | zorvek-sender) ;; *) checked=$((checked + 1)); return ;; esac
    if grep -Eq "$fortifiable" <<<"$symbols" && ! grep -Eq '^__.*_chk$' <<<"$symbols"; then
        fail "$file" "unchecked $(grep -E "$fortifiable" <<<"$symbols" | head -1) and no FORTIFY call"
    fi
    checked=$((checked + 1))
}

for target in "$@"; do
    while IFS= read -r -d '' file; do
        [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] && check "$file"
    done < <(find "$target" -type f -perm -u+x -print0)
done

if [ "$checked" -eq 0 ]; then
    echo "FAIL: no binary found in $*"
    exit 1
fi
echo "$checked binaries checked, $failures findings"
[ "$failures" -eq 0 ]
