#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed tree: the programs, the
# desktop entry, the AppStream metainfo and the hicolor icons, that they name each other
# consistently, that they validate, that the desktop database maps image/png to the entry, and
# that the installed programs run.
#   install_test.sh BUILD-DIR APP-ID PROGRAM...
set -uo pipefail

BUILD=$1
ID=$2
shift 2
PROGRAMS=("$@")
SIZES=(16 32 48 64 128 256)

PREFIX=$(mktemp -d "${TMPDIR:-/tmp}/lumora-install.XXXXXX")
trap 'rm -rf "$PREFIX"' EXIT

FAILURES=0
fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}

if ! cmake --install "$BUILD" --prefix "$PREFIX" >"$PREFIX.log" 2>&1; then
  cat "$PREFIX.log" >&2
  rm -f "$PREFIX.log"
  echo "FAIL: cmake --install" >&2
  exit 1
fi
rm -f "$PREFIX.log"

SHARE=$PREFIX/share
DESKTOP=$SHARE/applications/$ID.desktop
METAINFO=$SHARE/metainfo/$ID.metainfo.xml

# --- Files in their places ----------------------------------------------------------------------
[[ ${#PROGRAMS[@]} -gt 0 ]] || fail "the build defines no program to install"
for P in "${PROGRAMS[@]}"; do
  [[ -f $PREFIX/bin/$P && -x $PREFIX/bin/$P ]] || fail "bin/$P is missing or not executable"
done
[[ -f $DESKTOP ]] || fail "share/applications/$ID.desktop is missing"
[[ -f $METAINFO ]] || fail "share/metainfo/$ID.metainfo.xml is missing"
[[ -f $SHARE/icons/hicolor/scalable/apps/$ID.svg ]] || fail "the scalable icon is missing"

# Width and height from a PNG's IHDR chunk (bytes 16 to 23), as "W H".
png_size() {
  local Bytes
  Bytes=$(od -An -tu1 -j16 -N8 "$1" | tr -s ' \n' ' ')
  read -r W0 W1 W2 W3 H0 H1 H2 H3 <<<"$Bytes"
  echo "$(((W0 << 24) | (W1 << 16) | (W2 << 8) | W3)) $(((H0 << 24) | (H1 << 16) | (H2 << 8) | H3))"
}
for S in "${SIZES[@]}"; do
  ICON=$SHARE/icons/hicolor/${S}x${S}/apps/$ID.png
  if [[ ! -f $ICON ]]; then
    fail "icon ${S}x${S} is missing"
    continue
  fi
  [[ $(head -c8 "$ICON" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
    fail "icon ${S}x${S} is not a PNG file"
  [[ $(png_size "$ICON") == "$S $S" ]] || fail "icon ${S}x${S} is $(png_size "$ICON") pixels"
done

# --- The files name each other ------------------------------------------------------------------
entry() { sed -n "s/^$1=//p" "$DESKTOP" | head -n1; }
if [[ -f $DESKTOP ]]; then
  [[ $(entry Icon) == "$ID" ]] || fail "the desktop entry's Icon is '$(entry Icon)', not $ID"
  EXEC=$(entry Exec)
  [[ $EXEC == "pnglumora %f" ]] || fail "the desktop entry's Exec is '$EXEC'"
  [[ -x $PREFIX/bin/${EXEC%% *} ]] || fail "the desktop entry runs ${EXEC%% *}, which is not installed"
  [[ $(entry MimeType) == *image/png\;* ]] || fail "the desktop entry does not offer image/png"
fi
if [[ -f $METAINFO ]]; then
  grep -q "<id>$ID</id>" "$METAINFO" || fail "the metainfo's id is not $ID"
  grep -q "<launchable type=\"desktop-id\">$ID.desktop</launchable>" "$METAINFO" ||
    fail "the metainfo does not launch $ID.desktop"
  while read -r B; do
    [[ -x $PREFIX/bin/$B ]] || fail "the metainfo provides the binary $B, which is not installed"
  done < <(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$METAINFO")
fi

# --- Validation ---------------------------------------------------------------------------------
desktop-file-validate "$DESKTOP" || fail "desktop-file-validate"
appstreamcli validate --no-net "$METAINFO" || fail "appstreamcli validate"
appstreamcli validate-tree --no-net "$PREFIX" || fail "appstreamcli validate-tree"

# The desktop database of the prefix maps image/png to the entry (what "Open With" reads).
if update-desktop-database "$SHARE/applications"; then
  grep -qx "image/png=$ID.desktop;" "$SHARE/applications/mimeinfo.cache" ||
    fail "mimeinfo.cache does not map image/png to $ID.desktop"
else
  fail "update-desktop-database"
fi

# --- Manual pages: one per program, compressed, rendered by man without a warning ---------------
for P in "${PROGRAMS[@]}"; do
  PAGE=$SHARE/man/man1/$P.1.gz
  if [[ ! -f $PAGE ]]; then
    fail "share/man/man1/$P.1.gz is missing"
    continue
  fi
  if command -v man >/dev/null 2>&1; then
    WARNINGS=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$PAGE" 2>&1 >/dev/null)
    [[ -z $WARNINGS ]] || fail "man reports on $P.1: $WARNINGS"
  fi
done

# --- The installed programs run -----------------------------------------------------------------
ICON256=$SHARE/icons/hicolor/256x256/apps/$ID.png
for P in "${PROGRAMS[@]}"; do
  case $P in
  pnglumora)
    # Opens the installed icon and saves a picture of the window.
    SHOT=$PREFIX/window.png
    # Qt's runtime folder goes into the scratch prefix, not into the temporary directory.
    mkdir -m 700 "$PREFIX/runtime"
    XDG_RUNTIME_DIR=$PREFIX/runtime QT_QPA_PLATFORM=offscreen \
      "$PREFIX/bin/pnglumora" --screenshot "$SHOT" "$ICON256" ||
      fail "the installed pnglumora did not run"
    [[ -s $SHOT ]] || fail "the installed pnglumora saved no window picture"
    ;;
  pnglumora-info)
    "$PREFIX/bin/pnglumora-info" --decode "$ICON256" >/dev/null ||
      fail "the installed pnglumora-info cannot read the installed icon"
    [[ -f $SHARE/pnglumora/pnglumora-info.schema.json ]] ||
      fail "share/pnglumora/pnglumora-info.schema.json is missing"
    ;;
  esac
done

if [[ $FAILURES -gt 0 ]]; then
  echo "$FAILURES check(s) failed" >&2
  exit 1
fi
echo "install tree under a temporary prefix: all checks passed"
