// What a colour type and a bit depth make of an image's pixels and rows: samples per pixel, the
// depths the colour type allows, bits per pixel and bytes per row. The header chunk, the Adam7
// pass geometry, the coders, the checker and the optimizer all take their geometry from here.
#pragma once

#include <cstdint>

// Samples per pixel of a colour type: 1 (grey, palette index), 2 (grey with alpha), 3
// (truecolour), 4 (truecolour with alpha); 0 for a colour type the PNG standard does not define.
constexpr int32_t PngChannelCount(uint8_t ColorType) {
  constexpr int32_t Channels[7] = {1, 0, 3, 1, 2, 0, 4};
  return ColorType < 7 ? Channels[ColorType] : 0;
}

// Whether the PNG standard allows BitDepth for ColorType: grey 1, 2, 4, 8, 16; palette 1, 2, 4,
// 8; truecolour and the alpha types 8 and 16. False for every depth of an undefined colour type.
constexpr bool PngDepthAllowed(uint8_t ColorType, uint8_t BitDepth) {
  const bool Packed = BitDepth == 1 || BitDepth == 2 || BitDepth == 4;
  const bool Whole = BitDepth == 8 || BitDepth == 16;
  if (ColorType == 0)
    return Packed || Whole;
  if (ColorType == 3)
    return Packed || BitDepth == 8;
  return PngChannelCount(ColorType) > 1 && Whole;
}

// The pixel geometry of one colour type and bit depth. Any byte values are accepted: an
// undefined colour type has no channels, and a depth the colour type does not allow still gives
// the arithmetic below (which the callers refuse through DepthAllowed where it matters).
class TPixelGeometry {
public:
  constexpr TPixelGeometry(uint8_t ColorType, uint8_t BitDepth)
      : FColorType(ColorType), FBitDepth(BitDepth), FChannels(PngChannelCount(ColorType)) {}

  constexpr uint8_t ColorType() const { return FColorType; }
  constexpr uint8_t BitDepth() const { return FBitDepth; }
  // 0 for an undefined colour type.
  constexpr int32_t Channels() const { return FChannels; }
  constexpr bool KnownColorType() const { return FChannels > 0; }
  constexpr bool DepthAllowed() const { return PngDepthAllowed(FColorType, FBitDepth); }
  // Channels × depth: at most 4 × 255.
  constexpr int32_t BitsPerPixel() const { return FChannels * FBitDepth; }
  // Bytes of a row of Pixels pixels packed from the most significant bit, without the filter
  // byte: (Pixels × BitsPerPixel + 7) ÷ 8. With fewer than 2^32 pixels of at most 1020 bits the
  // product stays below 2^42, so it cannot wrap.
  constexpr int64_t RowBytes(uint32_t Pixels) const {
    return (int64_t{Pixels} * BitsPerPixel() + 7) / 8;
  }
  // Whole bytes per complete pixel, at least 1: the distance of the row filters' left
  // neighbour.
  constexpr int32_t PixelBytes() const { return BitsPerPixel() < 8 ? 1 : BitsPerPixel() / 8; }

private:
  uint8_t FColorType;
  uint8_t FBitDepth;
  int32_t FChannels;
};
