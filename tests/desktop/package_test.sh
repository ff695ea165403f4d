#!/usr/bin/env bash
# Makes the Debian package of a build with its CPack configuration, unpacks it into a scratch
# root with dpkg -x and checks it: the control fields (name, version, architecture, the
# library dependencies dpkg-shlibdeps found), every file in its place under /usr, that the
# unpacked programs run, and that lintian reports no error.
#   package_test.sh BUILD-DIR APP-ID VERSION PROGRAM...
# Exits with 77 (skipped) when dpkg-deb or lintian is missing.
set -uo pipefail

BUILD=$1
ID=$2
VERSION=$3
shift 3
PROGRAMS=("$@")

for Tool in dpkg-deb dpkg-shlibdeps lintian; do
  if ! command -v $Tool >/dev/null 2>&1; then
    echo "SKIP: $Tool is not installed"
    exit 77
  fi
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/lumora-package.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

FAILURES=0
fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}

# gzip instead of the package's xz: the same contents, made faster.
if ! cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" \
  -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$WORK/cpack.log" 2>&1; then
  cat "$WORK/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
DEB=$(find "$WORK/out" -maxdepth 1 -name '*.deb' -print -quit)
if [[ -z $DEB ]]; then
  cat "$WORK/cpack.log" >&2
  echo "FAIL: cpack made no .deb" >&2
  exit 1
fi

# --- Control fields -----------------------------------------------------------------------------
field() { dpkg-deb -f "$DEB" "$1"; }
[[ $(field Package) == pnglumora ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$VERSION" ]] || fail "Version is '$(field Version)', not $VERSION"
ARCH=$(dpkg --print-architecture)
[[ $(field Architecture) == "$ARCH" ]] || fail "Architecture is '$(field Architecture)', not $ARCH"
DEPENDS=$(field Depends)
for Library in libc6 zlib1g; do
  [[ $DEPENDS == *"$Library "* || $DEPENDS == *"$Library," || $DEPENDS == *"$Library" ]] ||
    fail "Depends lacks $Library: $DEPENDS"
done
if [[ " ${PROGRAMS[*]} " == *" pnglumora "* ]]; then
  [[ $DEPENDS == *libqt6widgets6* ]] || fail "Depends lacks libqt6widgets6: $DEPENDS"
fi
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ -n $(field Description) ]] || fail "no Description"

# --- Files ---------------------------------------------------------------------------------------
ROOT=$WORK/root
dpkg -x "$DEB" "$ROOT" || fail "dpkg -x"
USR=$ROOT/usr
EXPECTED=(
  share/applications/$ID.desktop
  share/metainfo/$ID.metainfo.xml
  share/icons/hicolor/scalable/apps/$ID.svg
  share/doc/pnglumora/copyright
  share/doc/pnglumora/changelog.gz
)
for S in 16 32 48 64 128 256; do
  EXPECTED+=(share/icons/hicolor/${S}x${S}/apps/$ID.png)
done
for P in "${PROGRAMS[@]}"; do
  EXPECTED+=(bin/$P share/man/man1/$P.1.gz)
done
if [[ " ${PROGRAMS[*]} " == *" pnglumora-info "* ]]; then
  EXPECTED+=(share/pnglumora/pnglumora-info.schema.json)
fi
for F in "${EXPECTED[@]}"; do
  [[ -f $USR/$F ]] || fail "/usr/$F is missing"
done
for P in "${PROGRAMS[@]}"; do
  [[ -x $USR/bin/$P ]] || fail "/usr/bin/$P is not executable"
done
# Nothing outside /usr, and no file the list above does not expect.
OUTSIDE=$(cd "$ROOT" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[[ -z $OUTSIDE ]] || fail "files outside /usr: $OUTSIDE"
while IFS= read -r F; do
  F=${F#./}
  [[ " ${EXPECTED[*]} " == *" $F "* ]] || fail "unexpected file /usr/$F"
done < <(cd "$USR" && find . -type f)

# --- The unpacked programs run ------------------------------------------------------------------
for P in "${PROGRAMS[@]}"; do
  OUT=$(env -u DISPLAY -u WAYLAND_DISPLAY "$USR/bin/$P" --version 2>&1)
  [[ $OUT == "$P $VERSION" ]] || fail "/usr/bin/$P --version says '$OUT'"
done
if [[ -x $USR/bin/pnglumora-info ]]; then
  "$USR/bin/pnglumora-info" --decode "$USR/share/icons/hicolor/48x48/apps/$ID.png" >/dev/null ||
    fail "the unpacked pnglumora-info cannot read the packaged icon"
fi

# --- lintian --------------------------------------------------------------------------------------
# Errors fail; warnings and notes are shown for the packager.
# The hardening tags are informational, shown with -I; a hardened build (LUMORA_HARDENED=1)
# must have none of them.
if ! TMPDIR="$WORK" lintian -I --fail-on error "$DEB" >"$WORK/lintian.log" 2>&1; then
  cat "$WORK/lintian.log" >&2
  fail "lintian reports errors"
else
  cat "$WORK/lintian.log"
fi
if [[ ${LUMORA_HARDENED:-0} == 1 ]] && grep -E 'hardening-no-(bindnow|fortify-functions|relro)' "$WORK/lintian.log" >&2; then
  fail "lintian reports missing hardening"
fi

if [[ $FAILURES -gt 0 ]]; then
  echo "$FAILURES check(s) failed" >&2
  exit 1
fi
echo "package $(basename "$DEB"): all checks passed"
