// The file's layout: every chunk in file order as the bytes frame it (offset of the length
// field, stored length, type, stored and computed CRC, property bits, a short summary), read
// from a stream in bounded pieces, so that a chunk's data is never held whole. Independent of
// document loading: a file that fails to load is listed up to where its framing ends. The
// checker's problems can be attached to the rows they concern.
#pragma once

#include "PngValidator.h"
#include "platform/Streams.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class TLayoutRowKind : uint8_t {
  Signature, // the first 8 bytes
  Chunk,     // a whole chunk: length, type, data and CRC
  AfterIend, // the bytes after IEND, as one row
  Truncated, // the bytes from where the framing broke to the end of the file
};

struct TLayoutRow {
  TLayoutRowKind Kind = TLayoutRowKind::Chunk;
  int64_t Offset = 0; // of the length field (of the first byte for the other kinds)
  // The stored length of a chunk; 8 for the signature; the byte count of the other kinds.
  int64_t StoredLength = 0;
  std::array<uint8_t, 4> Type{};
  uint32_t StoredCrc = 0;
  uint32_t ComputedCrc = 0;
  // A text chunk's keyword, a frame's number and size, an IDAT's share of the image data, ...;
  // for the signature "ok" or what is wrong with it.
  std::string Summary;
  std::vector<TPngProblem> Problems; // attached by AttachProblems

  bool IsChunk() const { return Kind == TLayoutRowKind::Chunk; }
  bool CrcMatches() const { return StoredCrc == ComputedCrc; }
  bool Is(const char (&Name)[5]) const;
  // The property bits: bit 5 of each type byte (a lower-case letter).
  bool Ancillary() const { return (Type[0] & 0x20) != 0; }
  bool Private() const { return (Type[1] & 0x20) != 0; }
  bool Reserved() const { return (Type[2] & 0x20) != 0; }
  bool SafeToCopy() const { return (Type[3] & 0x20) != 0; }
  // The first byte after the row.
  int64_t End() const { return Offset + (IsChunk() ? StoredLength + 12 : StoredLength); }
  bool HasErrors() const;
};

struct TFileLayout {
  std::vector<TLayoutRow> Rows; // in file order; the signature first
  int64_t FileSize = 0;         // the bytes the walk read

  // The framing broke before the end of the file (or the signature was not a PNG's).
  bool StoppedEarly() const {
    return !Rows.empty() && Rows.back().Kind == TLayoutRowKind::Truncated;
  }
};

// Walks Stream from its position (the file's first byte) to its end, reading it once, in
// pieces of a bounded size, front to back (a pipe will do). A CRC mismatch does not stop the
// walk; a chunk that runs past the end of the file, or a length above 2^31 - 1, ends it with a
// Truncated row; the bytes after IEND are one AfterIend row. After a signature that is not a
// PNG's the walk goes on only when an IHDR follows where it should, as the checker does.
// Raises what Stream's reads raise.
TFileLayout WalkFileLayout(TStream& Stream);
TFileLayout WalkFileLayout(std::span<const uint8_t> File);

// Attaches each problem to the row it concerns: the row that starts at its offset, else the
// row that holds it. A signature problem's message becomes the signature row's summary.
void AttachProblems(TFileLayout& Layout, std::span<const TPngProblem> Problems);

// The type as text: bytes outside 0x20 to 0x7E as \xNN.
std::string LayoutTypeText(std::span<const uint8_t, 4> Type);
// "a", "p", "r", "s" for the set bits, "-" for the others: "a--s".
std::string LayoutPropertyText(const TLayoutRow& Row);
// The stored CRC as 8 lower-case hex digits, with "!=" and the computed one when they differ.
std::string LayoutCrcText(const TLayoutRow& Row);
// One tab-separated line (without its newline), as pnglumora-info --layout prints it.
std::string LayoutRowText(const TLayoutRow& Row);
