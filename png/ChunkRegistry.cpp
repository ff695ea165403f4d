// The chunk-class registry. It is filled on first use with the library's chunk classes, in a
// fixed order (the order decides which class a name finds first).
#include "ChunkFramework.h"
#include "ColorSpaceChunks.h"
#include "Crc.h"
#include "PaletteChunks.h"
#include "TextChunks.h"

#include <vector>

namespace {
// The list is a local static, built by the first call. Registration from another file's static
// initialiser therefore finds it complete, with the library's classes already in front of the
// newcomer.
std::vector<TCustomDefinedChunkWithHeaderClass>& Registry() {
  static std::vector<TCustomDefinedChunkWithHeaderClass> Classes = [] {
    // Start-up order: display-name tables (static), the CRC table, then the classes.
    CrcTable();
    return std::vector<TCustomDefinedChunkWithHeaderClass>{
        ChunkClassOf<TChunkPngImageData>("TChunkPngImageData"),
        ChunkClassOf<TChunkPngPalette>("TChunkPngPalette"),
        ChunkClassOf<TChunkPngGamma>("TChunkPngGamma"),
        ChunkClassOf<TChunkPngStandardColorSpaceRGB>("TChunkPngStandardColorSpaceRGB"),
        ChunkClassOf<TChunkPngPrimaryChromaticities>("TChunkPngPrimaryChromaticities"),
        ChunkClassOf<TChunkPngTime>("TChunkPngTime"),
        ChunkClassOf<TChunkPngTransparency>("TChunkPngTransparency"),
        ChunkClassOf<TChunkPngEmbeddedIccProfile>("TChunkPngEmbeddedIccProfile"),
        ChunkClassOf<TChunkPngPhysicalPixelDimensions>("TChunkPngPhysicalPixelDimensions"),
        ChunkClassOf<TChunkPngText>("TChunkPngText"),
        ChunkClassOf<TChunkPngCompressedText>("TChunkPngCompressedText"),
        ChunkClassOf<TChunkPngInternationalText>("TChunkPngInternationalText"),
        ChunkClassOf<TChunkPngImageHistogram>("TChunkPngImageHistogram"),
        ChunkClassOf<TChunkPngBackgroundColor>("TChunkPngBackgroundColor"),
        ChunkClassOf<TChunkPngSignificantBits>("TChunkPngSignificantBits"),
        ChunkClassOf<TChunkPngImageOffset>("TChunkPngImageOffset"),
        ChunkClassOf<TChunkPngPixelCalibrator>("TChunkPngPixelCalibrator"),
    };
  }();
  // Every caller shares this one vector, so an added class is seen by all later searches.
  return Classes;
}
} // namespace

void RegisterPngChunk(const TCustomDefinedChunkWithHeaderClass& ChunkClass) {
  // Appending can move the vector's storage: pointers from FindPngChunkByChunkName and spans from
  // RegisteredPngChunks taken earlier must not be used after it.
  Registry().push_back(ChunkClass);
}

void RegisterPngChunks(std::span<const TCustomDefinedChunkWithHeaderClass> Classes) {
  for (const auto& C : Classes)
    RegisterPngChunk(C);
}

// A linear search that stops at the first match. A class registered under a name that is already
// present is listed by RegisteredPngChunks but is not found here.
const TCustomDefinedChunkWithHeaderClass* FindPngChunkByChunkName(const TChunkName& ChunkName) {
  for (const auto& C : Registry())
    if (C.GetClassChunkName() == ChunkName)
      return &C;
  return nullptr;
}

std::span<const TCustomDefinedChunkWithHeaderClass> RegisteredPngChunks() {
  // The span is a view of the live vector, not a copy.
  return Registry();
}
