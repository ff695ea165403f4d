#!/usr/bin/env bash
# The programs of a hardened build carry Debian's hardening, as lintian looks for it: read-only
# relocations (GNU_RELRO) bound at start (BIND_NOW; lintian: hardening-no-bindnow), fortified C
# library calls (__*_chk; hardening-no-fortify-functions) and the stack protector.
#   hardening_test.sh PROGRAM...
set -euo pipefail

FAILURES=0
fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}

for Program in "$@"; do
  Name=$(basename "$Program")
  readelf -lW "$Program" | grep -q GNU_RELRO || fail "$Name: no read-only relocations (GNU_RELRO)"
  readelf -dW "$Program" | grep -qE '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|Flags:.*\bNOW\b' ||
    fail "$Name: relocations are not bound at start (BIND_NOW)"
  Symbols=$(readelf --dyn-syms -W "$Program")
  grep -qE ' __[a-z0-9_]+_chk(@|$)' <<<"$Symbols" || fail "$Name: no fortified library call (__*_chk)"
  grep -q '__stack_chk_fail' <<<"$Symbols" || fail "$Name: no stack protector (__stack_chk_fail)"
done

[[ $FAILURES -eq 0 ]] || exit 1
echo "hardening: $# programs checked"
