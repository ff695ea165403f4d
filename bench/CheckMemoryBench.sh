#!/usr/bin/env bash
# Times `pnglumora-info --check` against `pngcheck -q` and reports each one's peak resident size,
# whole process, on files made here: the PngSuite (176 small files in one command line), a
# 24 MP RGB photo-like image (a gradient with noise, 8 MiB of rows per IDAT chunk), a 64 MP
# flat palette image and the same small image followed by a 4 GiB sparse tail after IEND
# (pngcheck reads the tail too: it reports the bytes after IEND as an error).
# Times are medians of interleaved runs (bench/ProcessTimer.cpp): RUNS for the two large files,
# SMALL_RUNS (default 201) for the PngSuite and the tail, whose time is mostly the start.
#   bench/CheckMemoryBench.sh [RUNS]      (default 5; the tool is a Release build in
#                                          build/check-memory-bench/build, timed as installed)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUNS=${1:-5}
SMALL_RUNS=${SMALL_RUNS:-201}
WORK="$ROOT/build/check-memory-bench"
BUILD="$WORK/build"
mkdir -p "$WORK"
command -v pngcheck >/dev/null || {
  echo "pngcheck is needed: sudo apt-get install pngcheck" >&2
  exit 1
}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNGLUMORA_BUILD_TESTS=OFF \
  -DPNGLUMORA_BUILD_VIEWER=ON -DPNGLUMORA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target pnglumora-info process_timer --parallel "${JOBS:-6}" >/dev/null
# The tool as installed: a copy. The file the linker wrote starts about 0.1 ms slower (see "The
# checker" in bench/README.md), and pngcheck is timed as installed too.
install -m 755 "$BUILD/tools/info/pnglumora-info" "$WORK/pnglumora-info"
TOOL="$WORK/pnglumora-info"
TIMER="$BUILD/bench/process_timer"

# The generated files: written with Python's zlib, no imaging library needed.
python3 - "$WORK" <<'PY'
import os, struct, sys, zlib, random
work = sys.argv[1]
def chunk(name, data):
    return struct.pack(">I", len(data)) + name + data + struct.pack(">I", zlib.crc32(name + data))
def png(path, width, height, depth, colour, rows, plte=b"", piece=8 << 20):
    if os.path.exists(path):
        return
    z = zlib.compressobj(6)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)))
        if plte:
            out.write(chunk(b"PLTE", plte))
        pending = b""
        for row in rows:
            pending += z.compress(row)
            while len(pending) >= piece:
                out.write(chunk(b"IDAT", pending[:piece]))
                pending = pending[piece:]
        pending += z.flush()
        out.write(chunk(b"IDAT", pending))
        out.write(chunk(b"IEND", b""))
random.seed(1)
noise = bytes(random.getrandbits(8) & 0x0F for _ in range(6000 * 3 + 4096))
def photo_rows(width, height):
    for y in range(height):
        if y % 64 == 0:
            base = bytes(((x * 255) // width + y) & 0xFF for x in range(width))
            row = bytearray(width * 3)
            row[0::3] = base
            row[1::3] = base[::-1]
            row[2::3] = bytes((b + 64) & 0xFF for b in base)
            value = int.from_bytes(row, "big")
        start = (y * 7) % 4096
        mixed = value ^ int.from_bytes(noise[start:start + width * 3], "big")
        yield b"\x01" + mixed.to_bytes(width * 3, "big")
png(os.path.join(work, "photo-24mp.png"), 6000, 4000, 8, 2, photo_rows(6000, 4000))
flat = b"\x00" + bytes(8192)
png(os.path.join(work, "flat-64mp.png"), 8192, 8192, 8, 3, (flat for _ in range(8192)),
    plte=bytes(range(48)))
PY
TAIL="$WORK/tail-4gib.png"
cp "$ROOT/tests/data/pngsuite/basn2c08.png" "$TAIL"
truncate -s +4G "$TAIL"
trap 'rm -f "$TAIL"' EXIT

# peak COMMAND...: the largest peak resident size of RUNS runs, in KiB, into $WORK/peak.last
# (the exit status is ignored: both tools fail files with errors).
peak() {
  local Peak=0
  for ((R = 0; R < RUNS; R++)); do
    /usr/bin/time -o "$WORK/time.txt" -f "%M" "$@" >/dev/null 2>&1 || true
    local Kb
    Kb=$(tail -n 1 "$WORK/time.txt")
    ((Kb > Peak)) && Peak=$Kb
  done
  echo "$Peak" >"$WORK/peak.last"
}

Goals=()
mapfile -t SUITE < <(find "$ROOT/tests/data/pngsuite" -name '*.png' | LC_ALL=C sort)
printf '%-28s %-24s   %-24s\n' "file set" "--check" "pngcheck -q"
for Set in suite "$WORK/photo-24mp.png" "$WORK/flat-64mp.png" "$TAIL"; do
  if [[ $Set == suite ]]; then
    Files=("${SUITE[@]}")
    Name="PngSuite (${#SUITE[@]} files)"
  else
    Files=("$Set")
    Name=$(basename "$Set")
  fi
  Runs=$RUNS
  [[ $Set == suite || $Set == "$TAIL" ]] && Runs=$SMALL_RUNS
  # Medians of interleaved runs, in milliseconds: ours on the first line, pngcheck's on the second.
  mapfile -t Medians < <("$TIMER" --runs "$Runs" "$TOOL" --check "${Files[@]}" --- \
    pngcheck -q "${Files[@]}" | cut -d ' ' -f 1)
  OursMs=${Medians[0]}
  TheirMs=${Medians[1]}
  peak "$TOOL" --check "${Files[@]}"
  OursKb=$(cat "$WORK/peak.last")
  peak pngcheck -q "${Files[@]}"
  TheirKb=$(cat "$WORK/peak.last")
  printf '%-28s %9.2f ms %7.1f MB   %9.2f ms %7.1f MB\n' "$Name" "$OursMs" \
    "$(awk -v K="$OursKb" 'BEGIN {print K / 1024}')" "$TheirMs" \
    "$(awk -v K="$TheirKb" 'BEGIN {print K / 1024}')"
  # The checker's goals: at most 32 MiB whatever the file, and at or ahead of pngcheck -q.
  Goals+=("$(awk -v N="$Name" -v K="$OursKb" 'BEGIN {
    printf "goal: 4 | --check peak memory (MiB), %s | %.1f | <= 32.00 | %s", N, K / 1024,
      K / 1024 <= 32 ? "met" : "missed" }')")
  Goals+=("$(awk -v N="$Name" -v O="$OursMs" -v T="$TheirMs" 'BEGIN {
    R = T > 0 ? O / T : 0
    printf "goal: 4 | --check time / pngcheck -q, %s | %.2f | <= 1.00 | %s", N, R,
      R <= 1 ? "met" : "missed" }')")
done
printf '%s\n' "${Goals[@]}"
