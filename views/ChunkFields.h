// A chunk's values as typed fields, for machine-readable reports: numbers stay numbers,
// colours are "#RRGGBB", a modification time is "YYYY-MM-DDThh:mm:ss", texts are UTF-8.
// Unlike the detail views nothing here follows the user's locale, and nothing fails: a field
// shows what the chunk holds, also where the view cannot format it.
//
// One ChunkFieldsOf overload per chunk class; the view table in ChunkViews.cpp picks the
// overload of a chunk's class, so a new chunk kind adds its overload here and its entry there.
#pragma once

#include "png/ColorSpaceChunks.h"
#include "png/PaletteChunks.h"
#include "png/PortableNetworkGraphic.h"
#include "png/TextChunks.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// A number, a string, or a list of either.
using TFieldValue =
    std::variant<int64_t, double, std::string, std::vector<int64_t>, std::vector<std::string>>;

struct TChunkField {
  std::string Name; // lower case with underscores, e.g. "bit_depth"
  TFieldValue Value;

  bool operator==(const TChunkField&) const = default;
};

using TChunkFields = std::vector<TChunkField>;

// Every list starts with "length": the payload size the chunk writes. Then, by class:
TChunkFields ChunkFieldsOf(const TChunkPngImageHeader& Chunk);
TChunkFields ChunkFieldsOf(const TChunkPngPalette& Chunk);
TChunkFields ChunkFieldsOf(const TChunkPngGamma& Chunk);
TChunkFields ChunkFieldsOf(const TChunkPngTime& Chunk);
// tEXt (and any other text chunk without an overload of its own).
TChunkFields ChunkFieldsOf(const TCustomChunkPngText& Chunk);
// zTXt and iTXt add "text_state" ("inflated", "unknown_method", "over_limit", "over_budget")
// and have "text" only while it is "inflated".
TChunkFields ChunkFieldsOf(const TChunkPngCompressedText& Chunk);
TChunkFields ChunkFieldsOf(const TChunkPngInternationalText& Chunk);
TChunkFields ChunkFieldsOf(const TChunkPngStandardColorSpaceRGB& Chunk);
TChunkFields ChunkFieldsOf(const TChunkPngImageHistogram& Chunk);
TChunkFields ChunkFieldsOf(const TChunkPngBackgroundColor& Chunk);
TChunkFields ChunkFieldsOf(const TChunkPngPrimaryChromaticities& Chunk);
TChunkFields ChunkFieldsOf(const TChunkPngPhysicalPixelDimensions& Chunk);
TChunkFields ChunkFieldsOf(const TChunkPngSignificantBits& Chunk);
TChunkFields ChunkFieldsOf(const TChunkPngTransparency& Chunk);
TChunkFields ChunkFieldsOf(const TChunkPngEmbeddedIccProfile& Chunk);
TChunkFields ChunkFieldsOf(const TChunkPngImageOffset& Chunk);
TChunkFields ChunkFieldsOf(const TChunkPngPixelCalibrator& Chunk);
// Any other chunk (an unknown one): its length only.
TChunkFields ChunkFieldsOf(const TCustomChunk& Chunk);

// The tIME fields as "YYYY-MM-DDThh:mm:ss", digits as stored (a year above 9999 has more
// digits; out-of-range months or seconds are written as they are).
std::string FormatIsoTime(const TChunkPngTime& Chunk);
