#!/usr/bin/env python3
"""Keeps the README's commands runnable.

Every transcript block (lines starting with "$ ") is run in a scratch folder holding the files
it names, with the built pnglumora-info first on PATH; where the block shows the output, what
the command prints (standard output and error) must be exactly that. Every line of a ```sh block must name a program that exists: a
script or built program of the repository (executable), or a command on PATH; ctest name
patterns and gtest filters of the build at hand must match a test, and the manual page it
shows must exist in the build.

    readme_test.py SOURCE-DIR BUILD-DIR PNGLUMORA-INFO
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SOURCE, BUILD, INFO = sys.argv[1:4]
README = os.path.join(SOURCE, "README.md")
SUITE = os.path.join(SOURCE, "tests", "data", "pngsuite")
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def blocks(text):
    """The fenced code blocks: (info string, lines)."""
    found, lines, info = [], None, None
    for line in text.splitlines():
        if line.startswith("```"):
            if lines is None:
                info, lines = line[3:].strip(), []
            else:
                found.append((info, lines))
                lines = None
        elif lines is not None:
            lines.append(line)
    return found


def chunk(name, data):
    return struct.pack(">I", len(data)) + name + data + struct.pack(">I", zlib.crc32(name + data))


def write_fixtures(folder, text):
    """The files the transcripts name: PngSuite files by their names, and logo.png."""
    for name in sorted(set(re.findall(r"\b[a-z0-9]+\.png\b", text))):
        if os.path.isfile(os.path.join(SUITE, name)):
            shutil.copy(os.path.join(SUITE, name), folder)
    # logo.png: the broken file of the --check example. Its image data (3 x 1 grey, a stored
    # deflate block) is split over two IDAT chunks with a tEXt between them, gAMA comes after
    # them with a gamma of 0, and IEND is missing.
    raw = b"\0\1\2\3"
    stream = b"\x78\x01" + b"\x01" + struct.pack("<HH", len(raw), 0xFFFF ^ len(raw)) + raw
    stream += struct.pack(">I", zlib.adler32(raw))
    logo = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 1, 8, 0, 0, 0, 0))
    logo += chunk(b"IDAT", stream[:10]) + chunk(b"tEXt", b"Title \0Logo")
    logo += chunk(b"IDAT", stream[10:]) + chunk(b"gAMA", struct.pack(">I", 0))
    with open(os.path.join(folder, "logo.png"), "wb") as out:
        out.write(logo)
    os.mkdir(os.path.join(folder, "assets"))
    for name in ("basn0g01.png", "basn2c08.png", "xcsn0g01.png", "cm0n0g04.png"):
        shutil.copy(os.path.join(SUITE, name), os.path.join(folder, "assets"))
    os.mkdir(os.path.join(folder, "web"))


def transcripts(lines):
    """The commands of a transcript block with the output shown after each."""
    commands = []
    for line in lines:
        if line.startswith("$ "):
            commands.append([line[2:], []])
        elif commands and commands[-1][0].rstrip().endswith("|") and not commands[-1][1]:
            commands[-1][0] += "\n" + line  # a pipe continued on the next line
        elif commands:
            commands[-1][1].append(line)
    return commands


def run_transcripts(text):
    folder = tempfile.mkdtemp(prefix="lumora-readme.")
    try:
        write_fixtures(folder, text)
        env = dict(os.environ, LC_ALL="C")
        env["PATH"] = os.path.dirname(os.path.abspath(INFO)) + os.pathsep + env["PATH"]
        count = 0
        for info, lines in blocks(text):
            if not any(line.startswith("$ ") for line in lines):
                continue
            for command, shown in transcripts(lines):
                count += 1
                # The output shown is what the terminal shows: standard output and error.
                done = subprocess.run(["bash", "-c", "set -o pipefail; " + command], cwd=folder,
                                      env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True)
                done.stderr = done.stdout
                # 1 is the inspector's "a file failed" (the examples show broken files too),
                # 123 xargs's way of passing it on; anything else (bad usage, a missing
                # program) is a broken example.
                accepted = (0, 1, 123) if "xargs" in command else (0, 1)
                if done.returncode not in accepted or "command not found" in done.stderr:
                    fail(f"{command!r} exits with {done.returncode}: {done.stderr.strip()}")
                elif shown and done.stdout != "\n".join(shown) + "\n":
                    fail(f"{command!r} prints\n{done.stdout}\ninstead of\n" + "\n".join(shown))
        return count
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def command_lines(lines):
    """The commands of a ```sh block: comments dropped, continued lines joined."""
    joined, current = [], ""
    for line in lines:
        line = re.sub(r"\s+#.*$", "", line).rstrip()
        if line.endswith("\\"):
            current += line[:-1] + " "
            continue
        current += line
        if current.strip():
            joined.append(current.strip())
        current = ""
    return joined


def build_path(path):
    """A path of the README's build folders in the build at hand, or None for another build."""
    for name in ("build/release", "build/test64", "build/test32"):
        if path == name or path.startswith(name + "/"):
            if name == "build/release" or os.path.basename(BUILD.rstrip("/")) == name.split("/")[1]:
                return os.path.join(BUILD, path[len(name) + 1:])
            return None
    return os.path.join(SOURCE, path)


def check_command(command):
    words = command.split()
    while words and (re.match(r"^[A-Z_]+=", words[0]) or words[0] == "sudo"):
        words.pop(0)  # environment assignments, and sudo, which runs the command after it
    program = words[0]
    if program.startswith("./") or program.startswith("build/"):
        path = build_path(program[2:] if program.startswith("./") else program)
        if path is None:
            return  # a program of the other build
        full = path
        if not (os.path.isfile(full) and os.access(full, os.X_OK)):
            fail(f"{command!r}: {program} is no executable of the repository or the build")
            return
        filters = [w.split("=", 1)[1].strip("'") for w in words if w.startswith("--gtest_filter=")]
        for pattern in filters:
            listed = subprocess.run([full, "--gtest_list_tests", "--gtest_filter=" + pattern],
                                    capture_output=True, text=True)
            if not re.search(r"^  \S", listed.stdout, re.M):
                fail(f"{command!r}: the filter {pattern} matches no test")
        return
    if shutil.which(program) is None:
        fail(f"{command!r}: {program} is not installed")
        return
    if program == "ctest" and "-R" in words:
        folder = build_path(words[words.index("--test-dir") + 1])
        if folder is not None:
            pattern = words[words.index("-R") + 1]
            listed = subprocess.run(["ctest", "--test-dir", folder, "-N", "-R", pattern],
                                    capture_output=True, text=True)
            if not re.search(r"Total Tests: [1-9]", listed.stdout):
                fail(f"{command!r}: the pattern {pattern} matches no test")
    if program == "man" and "-l" in words:
        page = build_path(words[words.index("-l") + 1])
        if page is not None and not os.path.isfile(page):
            fail(f"{command!r}: the build has no {page}")


with open(README, encoding="utf-8") as f:
    text = f.read()
ran = run_transcripts(text)
checked = 0
for info, lines in blocks(text):
    if info == "sh":
        for command in command_lines(lines):
            check_command(command)
            checked += 1
if failures:
    sys.exit(1)
print(f"README: {ran} transcript commands ran, {checked} commands checked")
