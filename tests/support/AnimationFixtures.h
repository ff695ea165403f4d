// Animated PNG fixtures built in the test, and a reference compositor written straight from
// the APNG rules, independent of the library: each frame is given by its pixels' samples, the
// file is written from them, and the frames a player must show follow from the same samples.
#pragma once

#include "PngBuilder.h"

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace animation_fixtures {

using TSamples = std::array<uint16_t, 4>; // one pixel's samples in file order
using TPixels = std::vector<uint32_t>;    // ARGB, row by row
using TChunks = std::vector<std::pair<std::string, Bytes>>;

// The pixels of one image (the default image or a frame) at the file's format.
struct TTestImage {
  uint32_t Width = 0, Height = 0;
  std::vector<TSamples> Samples; // row by row
};

struct TTestFrame {
  TTestImage Image;
  uint32_t X = 0, Y = 0;
  uint16_t DelayNumerator = 1, DelayDenominator = 10;
  uint8_t Dispose = 0, Blend = 0;
};

struct TTestAnimation {
  std::string Name;
  uint32_t Width = 0, Height = 0;
  uint8_t BitDepth = 8, ColorType = 6, Interlace = 0;
  Bytes Palette;                     // PLTE payload (colour type 3)
  std::optional<Bytes> Transparency; // tRNS payload
  bool DefaultImageIsFrame = true;   // frame 0 is the default image (its fcTL before IDAT)
  TTestImage DefaultImage;           // when it is no frame
  std::vector<TTestFrame> Frames;    // in play order
  uint32_t Plays = 0;
  bool PillowFollowsRules = false; // RGB or RGBA, blend source or alpha 0 and 255 only

  // The chunks after IHDR and before IEND: PLTE, tRNS, acTL, the default image's fcTL and
  // IDAT, then each frame's fcTL and fdAT chunks (every other frame's stream in two).
  TChunks Chunks() const;
  // The file: IHDR, Chunks, IEND.
  Bytes File() const { return FileOf(Chunks()); }
  Bytes FileOf(const TChunks& Chunks) const;
  // The ARGB pixels a decoder gives for Samples, tRNS applied (no gamma in these files).
  uint32_t Pixel(const TSamples& Samples) const;

  // Test names print the fixture's name.
  friend void PrintTo(const TTestAnimation& Animation, std::ostream* Out) {
    *Out << Animation.Name;
  }
};

// The filtered rows (filter type 0, or varying) of Image at the animation's format and
// interlace method.
Bytes Scanlines(const TTestAnimation& Animation, const TTestImage& Image);

// The frames in play order as the APNG rules compose them.
std::vector<TPixels> ReferenceFrames(const TTestAnimation& Animation);

// The fixture set: every dispose and blend operation, offsets, a default image that is no
// frame, 1-bit palette frames with tRNS, 16-bit RGBA frames, every colour type, Adam7.
std::vector<TTestAnimation> AnimationFixtures();

} // namespace animation_fixtures
