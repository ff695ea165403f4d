// Repair of a damaged PNG file, as chunk editors offer it: bad CRCs recomputed (or the one
// flipped bit the CRC points at restored, in a chunk short enough for CRC-32 to tell), the bytes
// after IEND dropped, a missing IEND added, a chunk that cannot be read dropped, and image data cut
// short kept as far as its rows decode, the rest filled with zero rows filtered None. Beyond
// that: a signature damaged in transfer (line endings converted, the high bit stripped) is
// mended, and the bytes such a transfer changed elsewhere are restored where a chunk's CRC
// tells which; an IHDR field that is impossible is mended where the image data and the other
// chunks fit one value only; an animation cut short keeps its whole frames and acTL counts
// them. Every chunk the repair does not touch keeps its bytes.
#pragma once

#include "ChunkSequence.h"
#include "platform/Limits.h"

#include <span>
#include <string>
#include <vector>

struct TRepairedFile {
  TChunkSequence Sequence;
  std::vector<std::string> Repairs; // one line per repair, in file order; empty for a sound file
};

// Repairs File. Raises EPngError "beyond repair: REASON" for a file that has neither the PNG
// signature nor a damaged one followed by an IHDR chunk, without a readable IHDR as its first
// chunk, with an IHDR field the rest of the file does not determine, or whose inflated image
// data (or one frame's) would be larger than MaxImageDataSize bytes, which bounds the memory
// and the work the repair spends.
TRepairedFile RepairPngFile(std::span<const uint8_t> File,
                            int64_t MaxImageDataSize = MaxTranscoderImageSize);

struct TRepairedPng {
  std::vector<uint8_t> Bytes;       // the repaired file, as the order-keeping writer writes it
  std::vector<std::string> Repairs; // what was repaired, one line each; empty for a sound file
};

// The repair a program offers for a file that failed to load: File is the whole file as read
// (not only up to IEND, so that a chunk cut short is there to repair). RepairPngFile, then,
// when anything was repaired, every iDOT and mARK chunk removed (the offsets and segments they
// hold may have moved; each removal is one more line of Repairs), and the written result
// checked. Raises EPngError "beyond repair: REASON" as RepairPngFile does, and "beyond repair:
// the repaired file still breaks a PNG rule: PROBLEM" for a result the checker refuses. The
// result loads into a document.
TRepairedPng RepairPng(std::span<const uint8_t> File,
                       int64_t MaxImageDataSize = MaxTranscoderImageSize);
