// The pixel geometry of every colour type and depth, and the readers that must agree with it on
// which depths a colour type allows: the header chunk and the checker.

#include "png/PixelGeometry.h"
#include "png/ChunkFramework.h"
#include "png/PngValidator.h"
#include "support/ChunkTesting.h"
#include "support/PngBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

struct TColorTypeCase {
  uint8_t ColorType;
  int32_t Channels;
  std::vector<int> Depths; // the depths the PNG standard allows
};

const std::vector<TColorTypeCase>& ColorTypeCases() {
  static const std::vector<TColorTypeCase> Cases = {
      {0, 1, {1, 2, 4, 8, 16}},
      {1, 0, {}},
      {2, 3, {8, 16}},
      {3, 1, {1, 2, 4, 8}},
      {4, 2, {8, 16}},
      {5, 0, {}},
      {6, 4, {8, 16}},
      {7, 0, {}},
      {8, 0, {}},
      {255, 0, {}},
  };
  return Cases;
}

bool HasProblem(const TPngValidation& Result, const std::string& Message) {
  return std::any_of(Result.Problems.begin(), Result.Problems.end(),
                     [&](const TPngProblem& P) { return P.Message == Message; });
}

TEST(PixelGeometry, ChannelsAndAllowedDepthsOfEveryColourType) {
  for (const TColorTypeCase& C : ColorTypeCases()) {
    EXPECT_EQ(PngChannelCount(C.ColorType), C.Channels) << int(C.ColorType);
    for (int Depth = 0; Depth < 256; ++Depth) {
      const TPixelGeometry Pixel(C.ColorType, static_cast<uint8_t>(Depth));
      const bool Allowed = std::find(C.Depths.begin(), C.Depths.end(), Depth) != C.Depths.end();
      ASSERT_EQ(Pixel.DepthAllowed(), Allowed) << int(C.ColorType) << "/" << Depth;
      ASSERT_EQ(Pixel.KnownColorType(), C.Channels > 0);
      ASSERT_EQ(Pixel.BitsPerPixel(), C.Channels * Depth);
    }
  }
}

// The header chunk refuses a depth its colour type does not allow, and leaves an undefined
// colour type to later stages; the checker names either fault. Both must say what the helper
// says, for every byte value of the depth.
TEST(PixelGeometry, HeaderReaderAndCheckerAgreeOnTheAllowedDepths) {
  for (const TColorTypeCase& C : ColorTypeCases()) {
    for (int Depth = 0; Depth < 256; ++Depth) {
      SCOPED_TRACE(std::to_string(C.ColorType) + "/" + std::to_string(Depth));
      const uint8_t D = static_cast<uint8_t>(Depth);
      const bool Refused = C.Channels > 0 && !PngDepthAllowed(C.ColorType, D);

      TChunkPngImageHeader Header;
      const auto Payload = StreamOf({0, 0, 0, 1, 0, 0, 0, 1, D, C.ColorType, 0, 0, 0});
      ASSERT_EQ(MessageOf([&] { Header.ReadFromStream(*Payload, 13); }),
                Refused ? "Wrong Bitdepth" : "<nothing raised>");

      const TPngValidation Check =
          ValidatePng(PngBuilder().Ihdr(1, 1, D, C.ColorType).Iend().Data());
      ASSERT_EQ(HasProblem(Check, "bit depth " + std::to_string(Depth) +
                                      " is not allowed for color type " +
                                      std::to_string(C.ColorType)),
                Refused);
      ASSERT_EQ(HasProblem(Check, "color type " + std::to_string(C.ColorType) + " is not defined"),
                C.Channels == 0);
    }
  }
}

TEST(PixelGeometry, RowBytesPackPixelsAndCannotWrap) {
  constexpr uint32_t MaxPixels = std::numeric_limits<uint32_t>::max();
  struct TCase {
    uint8_t ColorType, Depth;
    uint32_t Pixels;
    int64_t RowBytes;
  } Cases[] = {
      {0, 1, 0, 0},
      {0, 1, 1, 1},
      {0, 1, 8, 1},
      {0, 1, 9, 2},
      {0, 2, 3, 1},
      {0, 2, 5, 2},
      {3, 4, 3, 2},
      {3, 8, 7, 7},
      {0, 16, 3, 6},
      {2, 8, 10, 30},
      {2, 16, 10, 60},
      {4, 8, 3, 6},
      {4, 16, 3, 12},
      {6, 8, 10, 40},
      {6, 16, 10, 80},
      {5, 8, 10, 0},
      // The widest rows a 32-bit width can ask for.
      {0, 1, MaxPixels, 536870912},
      {6, 16, MaxPixels, int64_t{MaxPixels} * 8},
      {2, 16, MaxPixels, int64_t{MaxPixels} * 6},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(TPixelGeometry(C.ColorType, C.Depth).RowBytes(C.Pixels), C.RowBytes)
        << int(C.ColorType) << "/" << int(C.Depth) << " x " << C.Pixels;
}

TEST(PixelGeometry, PixelBytesAreTheFilterDistance) {
  struct TCase {
    uint8_t ColorType, Depth;
    int32_t PixelBytes;
  } Cases[] = {{0, 1, 1}, {0, 4, 1},  {0, 8, 1}, {0, 16, 2}, {3, 2, 1}, {3, 8, 1},
               {2, 8, 3}, {2, 16, 6}, {4, 8, 2}, {4, 16, 4}, {6, 8, 4}, {6, 16, 8}};
  for (const TCase& C : Cases)
    EXPECT_EQ(TPixelGeometry(C.ColorType, C.Depth).PixelBytes(), C.PixelBytes)
        << int(C.ColorType) << "/" << int(C.Depth);
}

} // namespace
