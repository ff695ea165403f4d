// The encoder classes of the bitmap bridge: one per written PNG pixel format, each turning a
// row of 32-bit ARGB pixels into PNG row bytes; the encoder table that picks the class for an
// image header; and the colour lookups of the bitmap scan and the palette encoders.
#pragma once

#include "platform/Bitmap32.h"
#include "png/Coders.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// The palette collected while a bitmap is scanned.
using TPalette24 = std::vector<TRGB24>;

// The index of the first entry of Palette whose red, green and blue equal bits 16-23, 8-15 and
// 0-7 of Color (alpha ignored), or -1.
int32_t IndexOfColor(TColor32 Color, const TPalette24& Palette);

// A map from red-green-blue triples to palette indexes for at most 256 colours: one hash probe
// per lookup instead of a walk through the palette. The first index added for a colour is kept,
// so a lookup gives the same index as a search from the palette's start.
class TPngColorIndexMap {
public:
  static constexpr int32_t Capacity = 256;

  TPngColorIndexMap() { FKeys.fill(EmptySlot); }
  // Every entry of Palette (at most Capacity of them are taken).
  explicit TPngColorIndexMap(std::span<const TRGB24> Palette);

  // The index of the colour bits 0-23 of Color, or -1.
  int32_t Find(TColor32 Color) const {
    const uint32_t Key = Color & 0xFFFFFFu;
    for (uint32_t Slot = SlotOf(Key);; Slot = (Slot + 1) & SlotMask) {
      if (FKeys[Slot] == Key)
        return FIndexes[Slot];
      if (FKeys[Slot] == EmptySlot)
        return -1;
    }
  }
  // Adds the colour of Color with Index (0 to 255) unless it is present or the map is full.
  void Add(TColor32 Color, uint8_t Index);
  int32_t Count() const { return FCount; }

private:
  static constexpr uint32_t SlotCount = 1024; // never more than a quarter full
  static constexpr uint32_t SlotMask = SlotCount - 1;
  static constexpr uint32_t EmptySlot = 0xFFFFFFFFu; // no colour has bits above 23
  static uint32_t SlotOf(uint32_t Key) { return (Key * 0x9E3779B1u) >> 22; }

  std::array<uint32_t, SlotCount> FKeys;
  std::array<uint8_t, SlotCount> FIndexes{};
  int32_t FCount = 0;
};

// A non-interlaced encoder of one format: implements the row transfer only.
#define PNG_NON_INTERLACED_ENCODER(ClassName)                                                      \
  class ClassName final : public TCustomPngNonInterlacedEncoder {                                  \
  public:                                                                                          \
    using TCustomPngNonInterlacedEncoder::TCustomPngNonInterlacedEncoder;                          \
    void TransferRowFromBitmap(const TColor32* Source, uint8_t* Destination) override;             \
  };

// The part the four palette encoders share: the colour lookup through a map built once from
// the palette chunk, and the index of every pixel when the bitmap scan has already found them.
class TCustomPngPaletteEncoder : public TCustomPngNonInterlacedEncoder {
public:
  TCustomPngPaletteEncoder(TStream& Stream, TChunkPngImageHeader* Header, TChunkPngGamma* Gamma,
                           TChunkPngPalette* Palette);
  // The palette index of every pixel of Bitmap, row by row, as the scan found them (they must
  // be the palette chunk's indexes; Indexes holds Width × Height of them, else it is not
  // used). When the row handed over as image row Y is Bitmap's own row Y, its indexes are
  // copied from row Y of Indexes instead of looked up; any other row is looked up. Both must
  // outlive the encoding.
  void UseIndexes(const TCustomBitmap32& Bitmap, std::span<const uint8_t> Indexes);

  void TransferRow(const TColor32* Source, int32_t Y, uint8_t* Destination) override;

protected:
  int32_t IndexOf(TColor32 Color);
  // Packs the row's indexes into row bytes (8 / bit depth of them a byte).
  virtual void PackIndexes(const uint8_t* Indexes, uint8_t* Destination) = 0;

private:
  TPngColorIndexMap FColors;
  const TCustomBitmap32* FIndexedBitmap = nullptr;
  std::span<const uint8_t> FIndexes;
};

// A palette encoder: looks every pixel up in the palette chunk, or packs the scan's indexes.
#define PNG_NON_INTERLACED_PALETTE_ENCODER(ClassName)                                              \
  class ClassName final : public TCustomPngPaletteEncoder {                                        \
  public:                                                                                          \
    using TCustomPngPaletteEncoder::TCustomPngPaletteEncoder;                                      \
    void TransferRowFromBitmap(const TColor32* Source, uint8_t* Destination) override;             \
                                                                                                   \
  protected:                                                                                       \
    void PackIndexes(const uint8_t* Indexes, uint8_t* Destination) override;                       \
  };

PNG_NON_INTERLACED_ENCODER(TPngNonInterlacedGrayscale1bitEncoder)
PNG_NON_INTERLACED_ENCODER(TPngNonInterlacedGrayscale2bitEncoder)
PNG_NON_INTERLACED_ENCODER(TPngNonInterlacedGrayscale4bitEncoder)
PNG_NON_INTERLACED_ENCODER(TPngNonInterlacedGrayscale8bitEncoder)
PNG_NON_INTERLACED_ENCODER(TPngNonInterlacedTrueColor8bitEncoder)
PNG_NON_INTERLACED_PALETTE_ENCODER(TPngNonInterlacedPalette1bitEncoder)
PNG_NON_INTERLACED_PALETTE_ENCODER(TPngNonInterlacedPalette2bitEncoder)
PNG_NON_INTERLACED_PALETTE_ENCODER(TPngNonInterlacedPalette4bitEncoder)
PNG_NON_INTERLACED_PALETTE_ENCODER(TPngNonInterlacedPalette8bitEncoder)
PNG_NON_INTERLACED_ENCODER(TPngNonInterlacedGrayscaleAlpha8bitEncoder)
PNG_NON_INTERLACED_ENCODER(TPngNonInterlacedTrueColorAlpha8bitEncoder)

#undef PNG_NON_INTERLACED_ENCODER
#undef PNG_NON_INTERLACED_PALETTE_ENCODER

// One row of the encoder table: the format a class writes and its class reference. A bit depth
// of 0 stands for any depth.
struct TPngEncoderTableEntry {
  TColorType ColorType;
  uint8_t BitDepth;
  TPngEncoderClass EncoderClass;
};

// The 11 encoder classes with their formats.
std::span<const TPngEncoderTableEntry> PngEncoderTable();

// The encoder class for a colour type and bit depth, or null: colour types 0 and 3 at 1, 2, 4
// and 8 bits, colour types 2, 4 and 6 at any depth.
const TPngEncoderClass* FindPngEncoderClass(uint8_t ColorType, uint8_t BitDepth);
