#!/usr/bin/env python3
"""Sizes and times of pnglumora-info --optimize against optipng -o2, pngcrush -brute, zopflipng
and advpng -z4, per class of image, as geometric means of each file's ratio to optipng -o2.

  OptimizeBench.py TOOL FILE...      (scripts/bench-optimize runs it on the corpus)

optipng, pngcrush and zopflipng keep the file's chunks (zopflipng is given --keepchunks with the
file's ancillary chunks), so that their sizes count the same data; advpng drops some chunks
(pHYs and zTXt among them), so its sizes are not comparable. Classes come from each file's header: icons (at most 256 x 256), palette, grey (with or
without alpha), truecolour, truecolour with alpha, 16-bit. A tool that is not installed is left
out. Every output is checked with pngcheck; a refused output counts as a failure of its tool.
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


def image_class(path):
    width, height, depth, colour = header(path)
    if width <= 256 and height <= 256:
        return "icons"
    if depth == 16:
        return "16-bit"
    return {0: "grey", 4: "grey", 3: "palette", 2: "truecolour", 6: "RGBA"}.get(colour, "other")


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


def run(name, command, source, out):
    start = time.perf_counter()
    if command is None:  # advpng works on a copy in place
        shutil.copyfile(source, out)
        subprocess.run(["advpng", "-q", "-z", "-4", out], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        subprocess.run(command(source, out), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if not os.path.exists(out) or os.path.getsize(out) == 0:
        shutil.copyfile(source, out)  # a tool that found nothing smaller may write nothing
    ok = subprocess.run(["pngcheck", "-q", out], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL).returncode == 0
    return os.path.getsize(out), elapsed, ok


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    lumora, files = sys.argv[1], sys.argv[2:]
    available = tools(lumora)
    results = {}  # class -> tool -> list of (size ratio, time ratio)
    failures = {}
    with tempfile.TemporaryDirectory() as work:
        for source in files:
            cls = image_class(source)
            measured = {}
            for name, command in available.items():
                out = os.path.join(work, name.replace(" ", "_") + ".png")
                if os.path.exists(out):
                    os.remove(out)
                try:
                    size, elapsed, ok = run(name, command, source, out)
                except subprocess.CalledProcessError:
                    size, elapsed, ok = os.path.getsize(source), 0.0, False
                if not ok:
                    failures[name] = failures.get(name, 0) + 1
                measured[name] = (size, elapsed)
            base = measured.get("optipng -o2")
            if not base:
                continue
            for name, (size, elapsed) in measured.items():
                results.setdefault(cls, {}).setdefault(name, []).append(
                    (size / base[0], max(elapsed, 1e-4) / max(base[1], 1e-4)))
    names = list(available)
    print("class           files  " + "  ".join(f"{n:>22}" for n in names))
    for cls in sorted(results):
        row = results[cls]
        count = len(next(iter(row.values())))
        cells = []
        for n in names:
            pairs = row.get(n, [])
            if not pairs:
                cells.append(f"{'-':>22}")
                continue
            size = math.exp(sum(math.log(s) for s, _ in pairs) / len(pairs))
            speed = math.exp(sum(math.log(t) for _, t in pairs) / len(pairs))
            cells.append(f"{size:>10.3f} / {speed:>8.2f}x")
        print(f"{cls:<15} {count:>5}  " + "  ".join(cells))
    print("(size / time, geometric means, each relative to optipng -o2 on the same file)")
    for name, count in failures.items():
        print(f"{name}: {count} outputs failed or were refused by pngcheck")
    return 0


if __name__ == "__main__":
    sys.exit(main())
