/*
 * Tests the values inside colour chunks and reports each breach through Error or Warning; no
 * method returns a verdict or changes FState. The three raw-chunk methods read at fixed offsets
 * from the start of the data without testing its size, so the caller must have settled the length
 * first: 4 bytes for cICP, 24 for mDCV, 8 for cLLI. CheckProfileHead works instead on bytes
 * gathered while the profile was inflated, and is the one method here that needs the image header.
 */
#include "ColorSpace.h"

namespace check {

namespace {

// The colour primaries and transfer characteristics ITU-T H.273 defines (2 is "unspecified",
// defined as such); every other value is reserved.
bool PrimariesDefined(uint8_t Value) {
  return (Value >= 1 && Value <= 12 && Value != 3) || Value == 22;
}
bool TransferDefined(uint8_t Value) {
  return Value >= 1 && Value <= 18 && Value != 3;
}

uint16_t Load16(const uint8_t* P) {
  return static_cast<uint16_t>(P[0] << 8 | P[1]);
}

// A luminance in units of 0.0001 cd/m² as its decimal.
std::string Luminance(uint32_t Value) {
  std::string Text = std::to_string(Value / 10000);
  // Whole values get no decimal point: 50000 gives "5". The four-digit padding keeps the place of
  // small fractions, so 1 gives "0.0001", and 12500 goes from "1.2500" to "1.25". The fraction is
  // not 0 here, so the trimming stops at one of its digits and cannot reach the point.
  if (const uint32_t Fraction = Value % 10000) {
    char Digits[8];
    std::snprintf(Digits, sizeof Digits, ".%04u", Fraction);
    Text += Digits;
    while (Text.back() == '0')
      Text.pop_back();
  }
  return Text + " cd/m\xC2\xB2";
}

} // namespace

void TColorSpaceRules::CheckCodePoints(const TChunk& Chunk) {
  const uint8_t* P = Chunk.Data.data();
  if (!PrimariesDefined(P[0]))
    Warning(Chunk, "color primaries " + std::to_string(P[0]) + " are reserved in ITU-T H.273");
  if (!TransferDefined(P[1]))
    Warning(Chunk,
            "transfer characteristics " + std::to_string(P[1]) + " are reserved in ITU-T H.273");
  if (P[2] != 0)
    Error(Chunk, "matrix coefficients " + std::to_string(P[2]) +
                     ", must be 0 (the image holds RGB samples)");
  if (P[3] > 1)
    Error(Chunk, "video full-range flag " + std::to_string(P[3]) + " is not defined (0 or 1)");
}

void TColorSpaceRules::CheckMasteringDisplay(const TChunk& Chunk) {
  static constexpr const char* Names[4] = {"red", "green", "blue", "white point"};
  const uint8_t* P = Chunk.Data.data();
  // Each point takes four bytes, x then y, so the four points fill bytes 0 to 15 and the
  // luminances follow at 16 and 20. In units of 0.00002 the value 1 is 50000; a sum of exactly
  // 50000 passes.
  for (int I = 0; I < 4; ++I) {
    const uint32_t X = Load16(P + 4 * I), Y = Load16(P + 4 * I + 2);
    // x + y above 1 leaves z = 1 - x - y below 0: no colour has such a chromaticity.
    if (X + Y > 50000)
      Warning(Chunk, std::string(Names[I]) + " x + y exceeds 1 (" + std::to_string(X) + " + " +
                         std::to_string(Y) + " in units of 0.00002)");
  }
  const uint32_t Maximum = LoadBigEndian32(P + 16), Minimum = LoadBigEndian32(P + 20);
  if (Minimum > Maximum)
    Warning(Chunk, "the minimum luminance " + Luminance(Minimum) + " exceeds the maximum " +
                       Luminance(Maximum));
}

void TColorSpaceRules::CheckLightLevels(const TChunk& Chunk) {
  const uint8_t* P = Chunk.Data.data();
  const uint32_t Content = LoadBigEndian32(P), FrameAverage = LoadBigEndian32(P + 4);
  if (FrameAverage > Content)
    Warning(Chunk, "MaxFALL " + Luminance(FrameAverage) + " exceeds MaxCLL " + Luminance(Content));
}

void TColorSpaceRules::CheckProfileHead(const TChunk& Chunk, const TProfileHead& Head,
                                        int64_t Inflated) {
  // The size field and the colour space are read from the head below. With fewer than 128 bytes
  // held, the rest of the array is still zero and would be compared as if it came from the
  // profile.
  if (Head.Held < TProfileHead::Size) {
    Warning(Chunk, "the profile inflates to " + ByteCount(Inflated) + ", fewer than its " +
                       std::to_string(TProfileHead::Size) + "-byte header");
    return;
  }
  const uint32_t Declared = LoadBigEndian32(Head.Bytes.data());
  // The unsigned 32-bit field is widened to 64 bits for this comparison, so an inflated size above
  // 4 GiB could not wrap round to match it.
  if (Declared != Inflated)
    Warning(Chunk, "the profile's header gives its size as " + ByteCount(Declared) +
                       ", it inflates to " + std::to_string(Inflated));
  if (!FState.Header.Valid)
    return;
  // Types 0 and 4 are greyscale without and with alpha. Palette images (type 3) count as RGB,
  // since their palette entries are RGB.
  const bool Grey = FState.Header.ColorType == 0 || FState.Header.ColorType == 4;
  const std::array<uint8_t, 4> Wanted = Grey ? std::array<uint8_t, 4>{'G', 'R', 'A', 'Y'}
                                             : std::array<uint8_t, 4>{'R', 'G', 'B', ' '};
  // The colour space signature is bytes 16 to 19 of the header, padded with a space where the name
  // is shorter than four letters.
  const auto Space = std::span<const uint8_t>(Head.Bytes).subspan(16, 4);
  if (!std::equal(Space.begin(), Space.end(), Wanted.begin()))
    Warning(Chunk, "the profile's color space is \"" + Printable(Space) + "\", color type " +
                       std::to_string(FState.Header.ColorType) + " needs \"" + Printable(Wanted) +
                       "\"");
}

} // namespace check
