#!/usr/bin/env bash
# Round trip of real files through the library's writers: for every PNG file of a corpus that
# PNG Lumora loads, pnglumora-info writes it five ways
#   --interlace adam7 --out, --interlace none --out, --level 9 --out, --level 1 --out,
#   --reencode (with --pam, the decoded bitmap the re-encoding starts from)
# and each output is checked:
#   1. pngcheck -q accepts the output whenever it accepts the input;
#   2. libpng (bench/RoundTripCheck.cpp, not PNG Lumora's decoder) decodes the output to the
#      input's pixels, animation frames (fdAT) included; a re-encoding to the decoded bitmap;
#   3. every ancillary chunk of the input is in the output with the same bytes (compressed
#      texts by their fields and inflated text), in an order the PNG rules allow (not checked
#      for --reencode, which writes a new document from the bitmap alone);
#   4. the run ends within the time limit, without a signal, and within the memory bound.
# Usage:
#   bench/RoundTripCorpus.sh [--jobs N] [--32] [FOLDER-OR-FILE...]
# Without arguments the corpus is every *.png under /usr /opt /var /etc /root /home, the
# benchmark corpus (build/bench-corpus/images) and /work/shared/pngsuite (or, where there is
# none, tests/data/pngsuite). The Release build of
# pnglumora-info is made in build/roundtrip-release (with --32: the 32-bit build, in
# build/roundtrip-release32); outputs go to build/roundtrip (and are
# deleted as the run goes). Results: build/roundtrip/results.tsv, one line per file and mode
#   STATUS  MODE  FILE  DETAIL
# where STATUS is ok, FAIL, refused (a write refused an input that pngcheck refuses too, with
# the library's message) or skip (not loaded, with the loading message); a summary of the
# counts is printed at the end. Run it under taskset to keep it on your cores.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=3
if [[ ${1:-} == --jobs ]]; then
  JOBS=$2
  shift 2
fi
BUILD="$ROOT/build/roundtrip-release"
CMAKE_ARGS=()
if [[ ${1:-} == --32 ]]; then
  shift
  BUILD+=32
  CMAKE_ARGS+=("-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/toolchain-i386.cmake")
fi
OUTDIR="$ROOT/build/roundtrip"
mkdir -p "$OUTDIR/work"

if ! command -v pngcheck >/dev/null; then
  echo "pngcheck is missing (Debian: pngcheck)" >&2
  exit 1
fi
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNGLUMORA_BUILD_TESTS=OFF \
  -DPNGLUMORA_BUILD_VIEWER=OFF "${CMAKE_ARGS[@]}" >"$OUTDIR/configure.log"
cmake --build "$BUILD" --parallel "$JOBS" --target pnglumora-info >"$OUTDIR/build.log"
g++ -O2 -std=c++20 -Wall -Wextra "$ROOT/bench/RoundTripCheck.cpp" -lpng -lz \
  -o "$OUTDIR/RoundTripCheck"

export INFO="$BUILD/tools/info/pnglumora-info" CHECK="$OUTDIR/RoundTripCheck" OUTDIR
# Limits of one pnglumora-info run: seconds, and the peak memory above which a run is reported:
# 96 MiB for the compressor (up to 8 threads, each with its own compressor state and block
# buffers; level 9 takes about 85 MiB at most) plus 16 bytes per pixel (the decoded bitmap,
# the raw image, up to 8 bytes a pixel, and the compressed data).
export TIME_LIMIT=120 MEMORY_BASE_KB=98304 MEMORY_KB_PER_MPIXEL=15625

# check_file FILE: all five writes of one file; appends its result lines to results.tsv.
check_file() {
  local F=$1 W Err Lines=() Rc Mode Out Args Detail Rss Pixels Bound InCheck OutCheck
  W=$(mktemp -d "$OUTDIR/work/f.XXXXXX")
  Err="$W/err"
  emit() { Lines+=("$1"$'\t'"$2"$'\t'"$F"$'\t'"${3//$'\n'/; }"); }
  if ! timeout "$TIME_LIMIT" "$INFO" "$F" >/dev/null 2>"$Err"; then
    emit skip load "$(head -c 300 "$Err")"
  else
    pngcheck -q "$F" >/dev/null 2>&1 && InCheck=0 || InCheck=1
    # Width and height from the header, for the memory bound.
    read -r Pixels < <(od -An -tu1 -j16 -N8 "$F" | awk '{w=$1*16777216+$2*65536+$3*256+$4;
      h=$5*16777216+$6*65536+$7*256+$8; printf "%.0f\n", w*h}')
    Bound=$((MEMORY_BASE_KB + Pixels * MEMORY_KB_PER_MPIXEL / 1000000))
    for Mode in adam7 none level9 level1 reencode; do
      Out="$W/out.png"
      case $Mode in
      adam7 | none) Args=(--interlace "$Mode" --out "$Out") ;;
      level9) Args=(--level 9 --out "$Out") ;;
      level1) Args=(--level 1 --out "$Out") ;;
      reencode) Args=(--pam "$W/in.pam" --reencode "$Out") ;;
      esac
      Rc=0
      /usr/bin/time -f %M -o "$W/rss" timeout "$TIME_LIMIT" "$INFO" "${Args[@]}" "$F" \
        >/dev/null 2>"$Err" || Rc=$?
      Rss=$(tail -n 1 "$W/rss" 2>/dev/null || echo 0)
      [[ $Rss =~ ^[0-9]+$ ]] || Rss=0
      if [[ $Rc -eq 124 ]]; then
        emit FAIL "$Mode" "hang: no end within $TIME_LIMIT s"
      elif [[ $Rc -gt 1 ]]; then
        emit FAIL "$Mode" "crash: exit status $Rc: $(head -c 300 "$Err")"
      elif [[ $Rc -eq 1 || ! -s $Out ]]; then
        # An input that pngcheck refuses may be refused by the writer too, with its message.
        if [[ $InCheck -ne 0 ]]; then
          emit refused "$Mode" "invalid input: $(head -c 300 "$Err")"
        else
          emit FAIL "$Mode" "write failed: $(head -c 300 "$Err")"
        fi
      else
        Detail=""
        if [[ $InCheck -eq 0 ]] && ! pngcheck -q "$Out" >"$W/pc" 2>&1; then
          Detail+="pngcheck: $(head -c 300 "$W/pc"); "
        fi
        if [[ $Mode == reencode ]]; then
          Detail+=$("$CHECK" reencode "$F" "$W/in.pam" "$Out" 2>&1 | tr '\n' ';' || true)
        elif [[ $Mode == adam7 || $Mode == none ]]; then
          Detail+=$("$CHECK" same "$F" "$Out" "$Mode" 2>&1 | tr '\n' ';' || true)
        else
          Detail+=$("$CHECK" same "$F" "$Out" 2>&1 | tr '\n' ';' || true)
        fi
        if [[ $Rss -gt $Bound ]]; then
          Detail+="memory: ${Rss} KiB, bound ${Bound} KiB; "
        fi
        # A problem libpng has with the input itself is a note, not a failure.
        if [[ -z $Detail || $Detail == "pixels: libpng cannot decode the input"*";" ]]; then
          emit ok "$Mode" "rss=${Rss}KiB $Detail"
        else
          emit FAIL "$Mode" "rss=${Rss}KiB $Detail"
        fi
      fi
      rm -f "$Out" "$W/in.pam"
    done
  fi
  printf '%s\n' "${Lines[@]}" >>"$OUTDIR/results.tsv"
  rm -rf "$W"
}
export -f check_file

if [[ $# -eq 0 ]]; then
  # The shared PngSuite where there is one, else the tests' copy.
  Suite=/work/shared/pngsuite
  [[ -d $Suite ]] || Suite="$ROOT/tests/data/pngsuite"
  for Dir in /usr /opt /var /etc /root /home "$ROOT/build/bench-corpus/images/" "$Suite"; do
    [[ -d $Dir ]] && set -- "$@" "$Dir"
  done
fi
: >"$OUTDIR/results.tsv"
# Folders that cannot be read are passed over.
{ find "$@" -path /proc -prune -o -name '*.png' -type f -print0 2>/dev/null || true; } |
  sort -z | xargs -0 -r -n 1 -P "$JOBS" bash -c 'check_file "$1"' _

echo "=== Files: $(cut -f3 "$OUTDIR/results.tsv" | sort -u | wc -l)"
echo "=== Not loaded by the library: $(awk -F'\t' '$1 == "skip"' "$OUTDIR/results.tsv" | wc -l)"
echo "=== Writes per mode (ok / refused / FAIL):"
awk -F'\t' '$1 != "skip" { n[$2 " " $1]++ } END { for (k in n) print "  " k ": " n[k] }' \
  "$OUTDIR/results.tsv" | sort
echo "=== Files with a failure: $(awk -F'\t' '$1 == "FAIL" { print $3 }' "$OUTDIR/results.tsv" |
  sort -u | wc -l) (details: grep FAIL $OUTDIR/results.tsv)"
