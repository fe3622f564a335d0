#!/usr/bin/env bash
# The printer port's facts are written in transfer/printer_port.h alone: no other source,
# script or build file writes a standard or legacy base, an address of their registers,
# a high base or an ECR, an offset added to a base, a register window's size or the
# bound of the bases a card may have. Aside, as they state the facts to check them or
# to tell users: the tests, the docs and the README, the man pages' text, the changelog,
# the fuzz seeds, the mutation check's wrong senders and the guest benchmark, which
# places QEMU's emulated port as the guest tests do.
# Usage: port_facts_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
table=transfer/printer_port.h
# A literal's suffix (8u, 0x37aUL): what follows the number, read case-blind as the rest.
suffix='[ul]*\b'
# An address of a standard or legacy port's registers (base to base + 7, high base to
# high base + 2), the legacy high base's and ECR's offsets, and the last card base.
addresses="\\b0x0*(37[89a-f]|27[89a-f]|3b[c-f]|3c[0-3]|77[89a]|67[89a]|7b[cde]|40[02]|fffc)$suffix"
# A number, decimal or hex, added to something named a base: base + 2 is ControlOffset's
# to say.
offsets="[a-z_]*base(hi)?[[:space:]]*\\+[[:space:]]*(0x[0-9a-f]+|[0-9]+)$suffix"
# A constant named for an offset, a base, a port's registers or window, or an alignment,
# given a number.
constants='constexpr [^=;{]*(offset|bases?|basehi|registers?|window|alignment)[[:space:]]*(=|\{)[[:space:]]*(0x)?[0-9]'
pattern="$addresses|$offsets|$constants"

status=0
# The patterns must find the facts where they stand, or they would find nothing anywhere.
for fact in 0x378 0x278 0x3BC 0x400 0xFFFC; do
  grep -qiwF "$fact" "$table" || { echo "FAIL: $table does not write $fact: the test is out of date"; status=1; }
done
grep -qiE "$addresses" "$table" || { echo "FAIL: the address pattern finds nothing in $table"; status=1; }
# Nor may a suffix or a hex number hide a fact from them.
for written in 'Base + 8u' 'Port.BaseHi + 3U' 'Base + 0x8' 'BaseHi + 2ul' 'Address = 0x37au' 'Ecr{0x77AUL}'; do
  grep -qiE "$pattern" <<<"$written" || { echo "FAIL: the patterns miss '$written'"; status=1; }
done

found=$(find . \( -path ./.git -o -path './build*' -o -path ./tests -o -path ./docs -o -path ./fuzz/corpus \
                  -o -path ./packaging/man \) -prune -o -type f \
             ! -path "./$table" ! -name README.md ! -name changelog ! -name '*.png' \
             ! -path ./scripts/mutation_check.sh ! -path ./bench/guest_port_bench.sh -print0 |
        xargs -0 grep -HnIiE "$pattern" || true)
if [ -n "$found" ]; then
  echo "FAIL: port facts written outside $table:"
  echo "$found"
  status=1
fi
((status)) || echo "ok: the port's facts are written in $table alone"
exit "$status"
