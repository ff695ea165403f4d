#!/usr/bin/env bash
# Times `pnglumora-info --check` against `pngcheck -q` on the same files, whole process (start,
# reading every file, checking, exit), on two sets:
#   - 2,000 icons from Debian icon themes (every n-th PNG of the themes, by path),
#   - the large wallpapers of the bench corpus packages (PNG files of 1 MB or more).
# Both tools get all files of a set in one command line; each command runs RUNS times and the
# median wall time is reported. It also lists every file that pngcheck accepts and the checker
# reports an error for, so a disagreement shows. Then the start-up: one file per process, the
# checker against pngcheck -q and --optimize against optipng -o2 on a sample of the icons (each
# icon timed in STARTUP_RUNS interleaved runs by bench/ProcessTimer.cpp, default 31; the median
# over the icons of each one's median). Last, viewer_open_bench times what the check adds to
# opening each 3840 x 2160 wallpaper in the window. The tool is timed as installed, a copy of
# the file the linker wrote (which starts about 0.1 ms slower, see "The checker" in
# bench/README.md), as pngcheck and optipng are.
#   bench/CheckBench.sh [RUNS]      (default 5)
# The packages are fetched with apt-get download and unpacked with dpkg-deb -x into
# build/check-bench (nothing is installed); the tool is a Release build in build/check-bench/build.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../scripts/lib/deps.sh
source "$ROOT/scripts/lib/deps.sh"
RUNS=${1:-5}
STARTUP_RUNS=${STARTUP_RUNS:-31}
WORK="$ROOT/build/check-bench"
BUILD="$WORK/build"
ICON_PACKAGES=(oxygen-icon-theme gnome-icon-theme tango-icon-theme adwaita-icon-theme)
WALLPAPER_PACKAGES=(plasma-workspace-wallpapers lomiri-wallpapers desktop-base xfdesktop4-data)
ICON_COUNT=2000

ensure_packages build-essential cmake ninja-build zlib1g-dev libdeflate-dev nlohmann-json3-dev \
  libcli11-dev libpng-dev qt6-base-dev pngcheck optipng

# unpack_packages TREE PACKAGE...: downloads and unpacks the packages once.
unpack_packages() {
  local Tree=$1
  shift
  mkdir -p "$WORK/debs" "$Tree"
  [[ -f $Tree/.unpacked ]] && return
  for P in "$@"; do
    compgen -G "$WORK/debs/${P}_*.deb" >/dev/null || (cd "$WORK/debs" && apt-get download "$P")
    dpkg-deb -x "$(compgen -G "$WORK/debs/${P}_*.deb" | head -n 1)" "$Tree"
  done
  touch "$Tree/.unpacked"
}
unpack_packages "$WORK/icons" "${ICON_PACKAGES[@]}"
unpack_packages "$WORK/wallpapers" "${WALLPAPER_PACKAGES[@]}"

mapfile -t ALL_ICONS < <(find "$WORK/icons" -type f -name '*.png' | LC_ALL=C sort)
STEP=$((${#ALL_ICONS[@]} / ICON_COUNT))
((STEP >= 1)) || STEP=1
ICONS=()
for ((I = 0; I < ${#ALL_ICONS[@]} && ${#ICONS[@]} < ICON_COUNT; I += STEP)); do
  ICONS+=("${ALL_ICONS[I]}")
done
mapfile -t WALLPAPERS < <(find "$WORK/wallpapers" -type f -name '*.png' -size +1M | LC_ALL=C sort)

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNGLUMORA_BUILD_TESTS=OFF \
  -DPNGLUMORA_BUILD_VIEWER=ON -DPNGLUMORA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target pnglumora-info viewer_open_bench process_timer >/dev/null
install -m 755 "$BUILD/tools/info/pnglumora-info" "$WORK/pnglumora-info"
TOOL="$WORK/pnglumora-info"
TIMER="$BUILD/bench/process_timer"

# median_ms COMMAND...: the median wall time of RUNS runs, in milliseconds (the exit status is
# ignored: both tools exit non-zero when a file has an error).
median_ms() {
  local Times=()
  for ((R = 0; R < RUNS; ++R)); do
    local Start End
    Start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    End=$(date +%s%N)
    Times+=($(((End - Start) / 1000000)))
  done
  printf '%s\n' "${Times[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p"
}

# compare NAME FILE...: times both tools on the files and prints one table row.
compare() {
  local Name=$1
  shift
  local Bytes
  Bytes=$(du -cb "$@" | tail -n 1 | cut -f 1)
  # Warm the page cache, so both tools read from memory.
  cat "$@" >/dev/null
  local Ours Theirs
  Ours=$(median_ms "$TOOL" --check "$@")
  Theirs=$(median_ms pngcheck -q "$@")
  printf '| %-10s | %5d | %8.1f MB | %8d ms | %8d ms | %5.2f |\n' "$Name" "$#" \
    "$(echo "$Bytes / 1000000" | bc -l)" "$Ours" "$Theirs" "$(echo "$Theirs / $Ours" | bc -l)"
}

# disagreements FILE...: files pngcheck accepts and the checker finds an error in.
disagreements() {
  for F in "$@"; do
    if pngcheck -q "$F" >/dev/null 2>&1 && ! "$TOOL" --check "$F" >/dev/null 2>&1; then
      "$TOOL" --check "$F" | grep ': error: ' || true
    fi
  done
}

echo "pnglumora-info --check against pngcheck -q, whole process, median of $RUNS runs"
echo
echo "| set        | files |       size |   --check |  pngcheck | ratio |"
echo "|------------|-------|------------|-----------|-----------|-------|"
compare icons "${ICONS[@]}"
compare wallpapers "${WALLPAPERS[@]}"
echo
echo "Files pngcheck accepts and --check reports an error for:"
disagreements "${ICONS[@]}" "${WALLPAPERS[@]}"
echo "(end of list)"

# startup NAME OURS... --- THEIRS...: for each of the sample icons (ICON in the arguments), the
# median of STARTUP_RUNS interleaved runs of both commands; prints the median over the icons
# of each side and the median of the per-icon ratios.
startup() {
  local Name=$1
  shift
  local Ours=() Theirs=() Ratios=()
  for Icon in "${SAMPLE[@]}"; do
    local Args=("${@//ICON/$Icon}")
    mapfile -t Medians < <("$TIMER" --runs "$STARTUP_RUNS" "${Args[@]}" | cut -d ' ' -f 1)
    Ours+=("${Medians[0]}")
    Theirs+=("${Medians[1]}")
    Ratios+=("$(awk -v O="${Medians[0]}" -v T="${Medians[1]}" 'BEGIN {printf "%.3f", O / T}')")
  done
  local Middle=$(((${#SAMPLE[@]} + 1) / 2))
  median() { printf '%s\n' "$@" | sort -g | sed -n "${Middle}p"; }
  printf '| %-26s | %8.3f ms | %8.3f ms | %13.2f |\n' "$Name" "$(median "${Ours[@]}")" \
    "$(median "${Theirs[@]}")" "$(median "${Ratios[@]}")"
}

# Every 80th icon of the set: 25 icons of the themes' sizes and formats.
SAMPLE=()
for ((I = 0; I < ${#ICONS[@]}; I += 80)); do
  SAMPLE+=("${ICONS[I]}")
done
OUT="$WORK/optimized.png"
echo
echo "Start-up: one icon per process, ${#SAMPLE[@]} icons, median of $STARTUP_RUNS runs each," \
  "load $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo
echo "| ours / theirs              |        ours |      theirs | ours ÷ theirs |"
echo "|----------------------------|-------------|-------------|---------------|"
startup "--check / pngcheck -q" "$TOOL" --check ICON --- pngcheck -q ICON
startup "--optimize / optipng -o2" "$TOOL" --optimize --out "$OUT" ICON --- \
  optipng -o2 -quiet -force -out "$OUT" ICON
rm -f "$OUT"

echo
echo "Opening 3840 x 2160 wallpapers in the window, and the check's share of it:"
cd "$WORK/wallpapers"
mapfile -t LARGE < <(find . -type f -name '3840x2160.png' | LC_ALL=C sort)
"$BUILD/bench/viewer_open_bench" --runs 9 "${LARGE[@]}" 2>/dev/null
