// The checker's value rules of the colour-space chunks beyond their lengths: cICP's code
// points, mDCV's chromaticities and luminances, cLLI's light levels, and the header of an
// iCCP profile (its size field and colour space). The field stage calls them for each chunk.
#pragma once

#include "CheckState.h"

namespace check {

// The first bytes of an inflated ICC profile, collected piece by piece.
struct TProfileHead {
  static constexpr size_t Size = 128; // an ICC profile's header
  std::array<uint8_t, Size> Bytes{};
  size_t Held = 0;

  void Feed(const uint8_t* Data, size_t Count) {
    const size_t Take = std::min(Count, Size - Held);
    std::copy_n(Data, Take, Bytes.begin() + static_cast<std::ptrdiff_t>(Held));
    Held += Take;
  }
};

class TColorSpaceRules : public TCheckStage {
public:
  using TCheckStage::TCheckStage;
  // cICP: the matrix coefficients are 0 (the image holds RGB, not luma and chroma), the
  // full-range flag 0 or 1; primaries and transfer characteristics H.273 leaves reserved are
  // named.
  void CheckCodePoints(const TChunk& Chunk);
  // mDCV: each chromaticity a colour can have (x + y at most 1), the minimum luminance not above
  // the maximum.
  void CheckMasteringDisplay(const TChunk& Chunk);
  // cLLI: the frame-average light level not above the content's maximum.
  void CheckLightLevels(const TChunk& Chunk);
  // iCCP: the profile's size field says how many bytes it inflated to (Inflated), and its colour
  // space is the one of the image's colour type (GRAY for greyscale, RGB otherwise).
  void CheckProfileHead(const TChunk& Chunk, const TProfileHead& Head, int64_t Inflated);
};

} // namespace check
