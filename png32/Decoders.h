// The decoder classes of the bitmap bridge: one per PNG pixel format and interlace method,
// each turning unfiltered rows into 32-bit ARGB pixels, and the decoder table that picks the
// class for an image header.
#pragma once

#include "png/Adam7.h"
#include "png/Coders.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

// Finished pixels precomputed once per decoder from its mapping table, so that a transfer does
// one lookup per sample and no arithmetic on levels. Only the tables of the header's colour
// type are filled; the others are left unset and never read.
struct TPngPixelTables {
  // Colour types 0 and 4: the grey of each 8-bit sample. Colour type 3: the colour of each
  // index; indexes without a table entry are black. Alpha 0 (the transfer adds it).
  std::array<TColor32, 256> Level;
  // Colour types 2 and 6: the mapped sample moved into its channel, alpha 0.
  std::array<TColor32, 256> Red;
  std::array<TColor32, 256> Green;
  std::array<TColor32, 256> Blue;
  // Samples of 1, 2 and 4 bits, opaque: for colour type 0 the grey of each sample scaled to 8
  // bits first, for colour type 3 the first 16 palette colours.
  std::array<TColor32, 16> Packed;
  // Colour types 0, 2, 4 and 6: the mapping table leaves every level as it is (no gamma), so
  // 8-bit samples can be moved into their channels without lookups.
  bool Identity = false;

  explicit TPngPixelTables(const TCustomPngCoder& Coder);
};

// A class name cannot be put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
// A non-interlaced decoder of one format: implements the row transfer only.
#define PNG_NON_INTERLACED_DECODER(ClassName)                                                      \
  class ClassName : public TCustomPngNonInterlacedDecoder {                                        \
  public:                                                                                          \
    using TCustomPngNonInterlacedDecoder::TCustomPngNonInterlacedDecoder;                          \
    void TransferRowToBitmap(const uint8_t* Source, TColor32* Destination) override;               \
                                                                                                   \
  private:                                                                                         \
    const TPngPixelTables FPixels{*this};                                                          \
  };

// An Adam7 decoder of one format: implements the pass-row transfer only.
#define PNG_ADAM7_DECODER(ClassName)                                                               \
  class ClassName : public TCustomPngAdam7Decoder {                                                \
  public:                                                                                          \
    using TCustomPngAdam7Decoder::TCustomPngAdam7Decoder;                                          \
    void TransferRowToBitmap(int32_t Pass, const uint8_t* Source, TColor32* Destination) override; \
                                                                                                   \
  private:                                                                                         \
    const TPngPixelTables FPixels{*this};                                                          \
  };
// NOLINTEND(bugprone-macro-parentheses)

PNG_NON_INTERLACED_DECODER(TPngNonInterlacedGrayscale1bitDecoder)
PNG_NON_INTERLACED_DECODER(TPngNonInterlacedGrayscale2bitDecoder)
PNG_NON_INTERLACED_DECODER(TPngNonInterlacedGrayscale4bitDecoder)
PNG_NON_INTERLACED_DECODER(TPngNonInterlacedGrayscale8bitDecoder)
PNG_NON_INTERLACED_DECODER(TPngNonInterlacedGrayscale16bitDecoder)
PNG_NON_INTERLACED_DECODER(TPngNonInterlacedTrueColor8bitDecoder)
PNG_NON_INTERLACED_DECODER(TPngNonInterlacedTrueColor16bitDecoder)
PNG_NON_INTERLACED_DECODER(TPngNonInterlacedPalette8bitDecoder)
PNG_NON_INTERLACED_DECODER(TPngNonInterlacedGrayscaleAlpha8bitDecoder)
PNG_NON_INTERLACED_DECODER(TPngNonInterlacedGrayscaleAlpha16bitDecoder)
PNG_NON_INTERLACED_DECODER(TPngNonInterlacedTrueColorAlpha8bitDecoder)
PNG_NON_INTERLACED_DECODER(TPngNonInterlacedTrueColorAlpha16bitDecoder)

// Palette indexes of 1, 2 and 4 bits: one class for the three depths; the row kernel for the
// header's depth is picked once, when the decoder is created.
class TPngNonInterlacedPaletteDecoder : public TCustomPngNonInterlacedDecoder {
public:
  TPngNonInterlacedPaletteDecoder(TStream& Stream, TChunkPngImageHeader* Header,
                                  TChunkPngGamma* Gamma, TChunkPngPalette* Palette);
  void TransferRowToBitmap(const uint8_t* Source, TColor32* Destination) override;

  using TRowKernel = void (*)(const TPngPixelTables& Pixels, const uint8_t* Source,
                              TColor32* Destination, int32_t Count);
  using TByteRowKernel = void (*)(const TColor32* ByteTable, const TPngPixelTables& Pixels,
                                  const uint8_t* Source, TColor32* Destination, int32_t Count);

private:
  const TPngPixelTables FPixels{*this};
  TRowKernel FRowKernel;
  // Images of many pixels: for each value of a byte of indexes its 8 / depth pixels, so that a
  // row takes one lookup and one copy per byte instead of one per pixel. Built once per image
  // (smaller ones would spend more on the table than on their rows), null when not used.
  std::unique_ptr<TColor32[]> FByteTable;
  TByteRowKernel FByteRowKernel = nullptr;
};

PNG_ADAM7_DECODER(TPngAdam7Grayscale1bitDecoder)
PNG_ADAM7_DECODER(TPngAdam7Grayscale2bitDecoder)
PNG_ADAM7_DECODER(TPngAdam7Grayscale4bitDecoder)
PNG_ADAM7_DECODER(TPngAdam7Grayscale8bitDecoder)
PNG_ADAM7_DECODER(TPngAdam7Grayscale16bitDecoder)
PNG_ADAM7_DECODER(TPngAdam7TrueColor8bitDecoder)
PNG_ADAM7_DECODER(TPngAdam7TrueColor16bitDecoder)
PNG_ADAM7_DECODER(TPngAdam7Palette1bitDecoder)
PNG_ADAM7_DECODER(TPngAdam7Palette2bitDecoder)
PNG_ADAM7_DECODER(TPngAdam7Palette4bitDecoder)
PNG_ADAM7_DECODER(TPngAdam7Palette8bitDecoder)
PNG_ADAM7_DECODER(TPngAdam7GrayscaleAlpha8bitDecoder)
PNG_ADAM7_DECODER(TPngAdam7GrayscaleAlpha16bitDecoder)
PNG_ADAM7_DECODER(TPngAdam7TrueColorAlpha8bitDecoder)
PNG_ADAM7_DECODER(TPngAdam7TrueColorAlpha16bitDecoder)

#undef PNG_NON_INTERLACED_DECODER
#undef PNG_ADAM7_DECODER

// One row of the decoder table: the format a class decodes and its class reference.
struct TPngDecoderTableEntry {
  TInterlaceMethod InterlaceMethod;
  TColorType ColorType;
  uint8_t BitDepth;
  TPngDecoderClass DecoderClass;
};

// Every format with its decoder class: 15 non-interlaced rows (the 1, 2 and 4-bit palette rows
// share one class) and 15 Adam7 rows.
std::span<const TPngDecoderTableEntry> PngDecoderTable();

// The decoder class for a header's interlace method, colour type and bit depth, or null when
// no class decodes that format.
const TPngDecoderClass* FindPngDecoderClass(uint8_t InterlaceMethod, uint8_t ColorType,
                                            uint8_t BitDepth);
