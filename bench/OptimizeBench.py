#!/usr/bin/env python3
"""Sizes and times of pnglumora-info --optimize against optipng -o2, pngcrush -brute, zopflipng
and advpng -z4, per class of image, as geometric means of each file's ratio to optipng -o2.

  OptimizeBench.py TOOL [--check ROUND_TRIP_CHECK] FILE...
                                     (scripts/bench-optimize runs it on the corpus)

optipng, pngcrush and zopflipng keep the file's chunks (zopflipng is given --keepchunks with the
file's ancillary chunks), so that their sizes count the same data; advpng drops some chunks
(pHYs and zTXt among them), so its sizes are not comparable, and it leaves grey, grey+alpha and
16-bit files as they are ("Unsupported bit depth/color type"), which are left out of its column.

Classes come from each file's header: icons (at most 256 x 256), palette, grey, grey+alpha,
truecolour, RGBA, and for 16-bit files "16-bit RGB" / "16-bit grey" when the samples need 16
bits and "16-bit RGB, 8-bit samples" / "16-bit grey, 8-bit samples" when every low byte repeats
its high byte (told by round_trip_check depth); images above 0.3 megapixels get "large " before
their class. A tool that is not installed is left out. Every output is checked with pngcheck
and, with --check, compared with the input's pixels by round_trip_check pixels (libpng); a
refused or different output counts as a failure of its tool. One line per file and tool (class,
file, size, seconds) goes to standard error.
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time


def header(path):
    with open(path, "rb") as f:
        data = f.read(33)
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, colour


def ancillary_chunks(path):
    """The names of the ancillary chunks in the file other than tRNS, in file order."""
    with open(path, "rb") as f:
        data = f.read()
    names, at = [], 8
    while at + 8 <= len(data):
        length = struct.unpack(">I", data[at:at + 4])[0]
        name = data[at + 4:at + 8].decode("latin-1")
        if name[0].islower() and name != "tRNS" and name not in names:
            names.append(name)
        if name == "IEND":
            break
        at += 12 + length
    return names


LARGE_PIXELS = 300000


def image_class(path, checker):
    width, height, depth, colour = header(path)
    if width <= 256 and height <= 256:
        return "icons"
    prefix = "large " if width * height > LARGE_PIXELS else ""
    name = {0: "grey", 4: "grey+alpha", 3: "palette", 2: "truecolour", 6: "RGBA"}.get(
        colour, "other")
    if depth == 16:
        name = {"truecolour": "RGB", "RGBA": "RGBA"}.get(name, name)
        needed = None
        if checker:
            needed = subprocess.run([checker, "depth", path], capture_output=True,
                                    text=True).stdout.strip()
        name = f"16-bit {name}" + (", 8-bit samples" if needed == "8" else "")
    return prefix + name


def tools(lumora):
    found = {
        "lumora normal": lambda i, o: [lumora, "--optimize", "--out", o, i],
        "lumora max": lambda i, o: [lumora, "--optimize=max", "--out", o, i],
        "optipng -o2": lambda i, o: ["optipng", "-quiet", "-o2", "-out", o, i],
        "pngcrush -brute": lambda i, o: ["pngcrush", "-q", "-brute", i, o],
        # zopflipng drops every chunk but IHDR, PLTE, tRNS, IDAT and IEND unless told to keep
        # them; the others keep the file's chunks, and so must it for the sizes to compare.
        "zopflipng": lambda i, o: ["zopflipng", "-y"]
        + ([f"--keepchunks={','.join(ancillary_chunks(i))}"] if ancillary_chunks(i) else [])
        + [i, o],
        "advpng -z4": None,  # rewrites in place: handled below
    }
    available = {}
    for name, command in found.items():
        program = name.split()[0]
        if program == "lumora" or shutil.which(program):
            available[name] = command
    return available


def run(name, command, source, out, checker):
    start = time.perf_counter()
    if command is None:  # advpng works on a copy in place
        shutil.copyfile(source, out)
        said = subprocess.run(["advpng", "-z", "-4", out], check=True, capture_output=True,
                              text=True, errors="replace")
        if "Unsupported" in said.stdout + said.stderr:
            return None  # a format advpng does not handle: nothing to compare
    else:
        subprocess.run(command(source, out), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if not os.path.exists(out) or os.path.getsize(out) == 0:
        shutil.copyfile(source, out)  # a tool that found nothing smaller may write nothing
    ok = subprocess.run(["pngcheck", "-q", out], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL).returncode == 0
    if ok and checker:
        ok = subprocess.run([checker, "pixels", source, out], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode == 0
    return os.path.getsize(out), elapsed, ok


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    lumora, files, checker = sys.argv[1], sys.argv[2:], None
    if files[:1] == ["--check"] and len(files) >= 3:
        checker, files = files[1], files[2:]
    available = tools(lumora)
    results = {}  # class -> tool -> list of (size ratio, time ratio)
    failures = {}
    with tempfile.TemporaryDirectory() as work:
        for source in files:
            cls = image_class(source, checker)
            measured = {}
            for name, command in available.items():
                out = os.path.join(work, name.replace(" ", "_") + ".png")
                if os.path.exists(out):
                    os.remove(out)
                try:
                    result = run(name, command, source, out, checker)
                    if result is None:
                        continue
                    size, elapsed, ok = result
                except subprocess.CalledProcessError:
                    size, elapsed, ok = os.path.getsize(source), 0.0, False
                if not ok:
                    failures[name] = failures.get(name, 0) + 1
                measured[name] = (size, elapsed)
                print(f"{cls}\t{os.path.basename(source)}\t{name}\t{size}\t{elapsed:.4f}"
                      + ("" if ok else "\tFAILED"), file=sys.stderr, flush=True)
            base = measured.get("optipng -o2")
            if not base:
                continue
            for name, (size, elapsed) in measured.items():
                results.setdefault(cls, {}).setdefault(name, []).append(
                    (size / base[0], max(elapsed, 1e-4) / max(base[1], 1e-4)))
    names = list(available)
    print("class                      files  " + "  ".join(f"{n:>22}" for n in names))
    for cls in sorted(results):
        row = results[cls]
        count = max(len(pairs) for pairs in row.values())
        cells = []
        for n in names:
            pairs = row.get(n, [])
            if not pairs:
                cells.append(f"{'-':>22}")
                continue
            size = math.exp(sum(math.log(s) for s, _ in pairs) / len(pairs))
            speed = math.exp(sum(math.log(t) for _, t in pairs) / len(pairs))
            cells.append(f"{size:>10.3f} / {speed:>8.2f}x")
        print(f"{cls:<26} {count:>5}  " + "  ".join(cells))
    print("(size / time, geometric means, each relative to optipng -o2 on the same file)")
    checks = "pngcheck and round_trip_check pixels" if checker else "pngcheck"
    print(f"every output was checked with {checks}")
    for name, count in failures.items():
        print(f"{name}: {count} outputs failed, were refused by pngcheck or changed pixels")
    return 0


if __name__ == "__main__":
    sys.exit(main())
