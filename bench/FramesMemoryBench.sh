#!/usr/bin/env bash
# The peak resident size of `pnglumora-info --frames-pam DIR` and `--frames DIR` on a generated
# animation of four frames of a 3840 x 2160 RGBA photo-like image (frame 0 the image data, then
# a full frame disposed to the background, a quarter-size frame blended over, a full frame),
# against libpng's decoding of the file's image (libpng reads the image data only). Composing
# holds two images at once, the canvas and the frame being decoded (this animation has no
# frame disposed to "previous", which would add a copy of the canvas), so the goal compares
# with twice libpng's peak for the one image. Whole process, peak less that of a run that only
# starts (`--version`, and compare_bench's child that only starts), each the smallest of RUNS.
#   bench/FramesMemoryBench.sh BUILD [RUNS]   (BUILD: a Release build with the bench targets,
#                                              e.g. build/bench64; RUNS default 3)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "$1" && pwd)
RUNS=${2:-3}
TOOL="$BUILD/tools/info/pnglumora-info"
COMPARE="$BUILD/bench/compare_bench"
WORK="$ROOT/build/frames-memory-bench"
mkdir -p "$WORK"
FILE="$WORK/animated-8mp.png"

# Written with Python's zlib, no imaging library needed: rows filtered Sub, image data in IDAT
# and fdAT chunks of at most 4 MiB.
python3 - "$FILE" <<'PY'
import os, random, struct, sys, zlib
path = sys.argv[1]
if os.path.exists(path):
    sys.exit(0)
W, H = 3840, 2160
def chunk(name, data):
    return struct.pack(">I", len(data)) + name + data + struct.pack(">I", zlib.crc32(name + data))
random.seed(7)
noise = bytes(random.getrandbits(8) & 0x1F for _ in range(W * 4 + 8192))
def rows(width, height, seed, alpha):
    for y in range(height):
        if y % 32 == 0:
            base = bytes(((x * 255) // width + y + seed) & 0xFF for x in range(width))
            row = bytearray(width * 4)
            row[0::4] = base
            row[1::4] = base[::-1]
            row[2::4] = bytes((b + 64 + seed) & 0xFF for b in base)
            row[3::4] = bytes(alpha(x, y) for x in range(width))
            value = int.from_bytes(row, "big")
        start = (y * 13 + seed) % 8192
        mask = bytearray(noise[start:start + width * 4])
        mask[3::4] = bytes(width)  # the alpha keeps its value
        pixels = (value ^ int.from_bytes(mask, "big")).to_bytes(width * 4, "big")
        # Sub filter: each byte less the byte of the pixel before it.
        filtered = bytes(pixels[:4]) + bytes((pixels[i] - pixels[i - 4]) & 0xFF
                                             for i in range(4, len(pixels)))
        yield b"\x01" + filtered
def stream(width, height, seed, alpha=lambda x, y: 255):
    z = zlib.compressobj(6)
    data = b"".join(z.compress(r) for r in rows(width, height, seed, alpha)) + z.flush()
    return [data[i:i + (4 << 20)] for i in range(0, len(data), 4 << 20)]
sequence = 0
def fctl(width, height, x, y, dispose, blend):
    global sequence
    data = struct.pack(">IIIIIHHBB", sequence, width, height, x, y, 1, 10, dispose, blend)
    sequence += 1
    return chunk(b"fcTL", data)
frames = [(W, H, 0, 0, 0, 0, 0), (W, H, 0, 0, 1, 0, 40),
          (W // 2, H // 2, W // 4, H // 4, 0, 1, 80), (W, H, 0, 0, 0, 0, 120)]
with open(path + ".part", "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n")
    out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)))
    out.write(chunk(b"acTL", struct.pack(">II", len(frames), 0)))
    for index, (w, h, x, y, dispose, blend, seed) in enumerate(frames):
        out.write(fctl(w, h, x, y, dispose, blend))
        alpha = (lambda x, y: (x + y) & 0xFF) if blend else (lambda x, y: 255)
        for piece in stream(w, h, seed, alpha):
            if index == 0:
                out.write(chunk(b"IDAT", piece))
            else:
                out.write(chunk(b"fdAT", struct.pack(">I", sequence) + piece))
                sequence += 1
    out.write(chunk(b"IEND", b""))
os.replace(path + ".part", path)
PY

# peak COMMAND...: the smallest peak resident size of RUNS runs, in KB; the command must succeed.
peak() {
  local Best=
  for ((R = 0; R < RUNS; R++)); do
    /usr/bin/time -o "$WORK/time.txt" -f "%M" "$@" >/dev/null
    local Now
    Now=$(tail -n 1 "$WORK/time.txt")
    if [[ -z $Best || $Now -lt $Best ]]; then Best=$Now; fi
  done
  echo "$Best"
}

OUT="$WORK/frames"
rm -rf "$OUT"
mkdir -p "$OUT"
trap 'rm -rf "$OUT"' EXIT
Start=$(peak "$TOOL" --version)
Pam=$(peak "$TOOL" --frames-pam "$OUT" "$FILE")
Png=$(peak "$TOOL" --frames "$OUT" "$FILE")
Count=$(find "$OUT" -name 'frame-*.png' | wc -l)
LibStart=$(peak "$COMPARE" --child none "$FILE")
LibPng=$(peak "$COMPARE" --child libpng "$FILE")
Image=$((LibPng - LibStart))
Twice=$((2 * Image))
ratio() { awk -v A="$1" -v B="$2" 'BEGIN { printf "%.2f", A / B }'; }
printf '%s: %s x 2160 RGBA, %d frames written, %.1f MB\n' "$(basename "$FILE")" 3840 "$Count" \
  "$(awk -v S="$(stat -c %s "$FILE")" 'BEGIN { print S / 1e6 }')"
printf '  libpng, the image alone: %.1f MB above the start (twice: %.1f MB)\n' \
  "$(awk -v K=$Image 'BEGIN { print K / 1000 }')" "$(awk -v K=$Twice 'BEGIN { print K / 1000 }')"
for Way in Pam Png; do
  Peak=$((${!Way} - Start))
  Name=$([[ $Way == Pam ]] && echo --frames-pam || echo --frames)
  printf '  %-12s %.1f MB above the start: %s of twice libpng'"'"'s\n' "$Name" \
    "$(awk -v K=$Peak 'BEGIN { print K / 1000 }')" "$(ratio $Peak $Twice)"
  R=$(ratio $Peak $Twice)
  Verdict=$(awk -v R="$R" 'BEGIN { print (R <= 1.1 ? "met" : "missed") }')
  echo "goal: 5 | $Name peak memory / (2 x libpng's one image), 8 MP APNG | $R | <= 1.1 | $Verdict"
done
