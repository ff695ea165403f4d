// Repair of a damaged PNG file, as chunk editors offer it: bad CRCs recomputed, the bytes after
// IEND dropped, a missing IEND added, a chunk that cannot be read dropped, and image data cut
// short kept as far as its rows decode, the rest filled with zero rows filtered None. Every
// chunk the repair does not touch keeps its bytes.
#pragma once

#include "ChunkSequence.h"

#include <span>
#include <string>
#include <vector>

struct TRepairedFile {
  TChunkSequence Sequence;
  std::vector<std::string> Repairs; // one line per repair, in file order; empty for a sound file
};

// Repairs File. Raises EPngError "beyond repair: REASON" for a file without the PNG signature,
// without a readable IHDR as its first chunk, or whose image would be too large to fill.
TRepairedFile RepairPngFile(std::span<const uint8_t> File);
