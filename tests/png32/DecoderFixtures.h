// Raw images and the PNG files made from them, for the decoder tests.
#pragma once

#include "PngBuilder.h"
#include "platform/Bitmap32.h"
#include "png32/PortableNetworkGraphic32.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A raw image: packed rows of the PNG layout without filter bytes.
struct TRawImage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint8_t ColorType = 0;
  uint8_t BitDepth = 8;
  Bytes Rows;

  int BitsPerPixel() const;
  size_t RowBytes() const;
  // The BitsPerPixel bits of pixel (X, Y): a sample or index below 8 bits, else 0.
  unsigned SubBytePixel(uint32_t X, uint32_t Y) const;
};

// Filter-type byte 0 before every row.
Bytes NonInterlacedScanlines(const TRawImage& Image);
// The seven Adam7 passes, every pass row with filter-type byte 0; empty passes contribute
// nothing. Sub-byte pixels are moved bit by bit.
Bytes Adam7Scanlines(const TRawImage& Image);

using TExtraChunks = std::vector<std::pair<std::string, Bytes>>;

// The PNG file of Image: IHDR, the extra chunks, one IDAT, IEND.
Bytes PngFileOf(const TRawImage& Image, bool Interlaced, const TExtraChunks& Extra = {});

// Loads File into Document.
void LoadDocument(TPortableNetworkGraphic32& Document, const Bytes& File);

// The path and bytes of every PngSuite file a document loads, in the order of their names;
// empty without the suite.
std::vector<std::pair<std::string, Bytes>> LoadablePngSuiteFiles();

// Loads File and assigns it to Bitmap.
void DecodeFile(const Bytes& File, TBitmap32& Bitmap);

// Pixels of Bitmap in row order.
std::vector<TColor32> PixelsOf(const TBitmap32& Bitmap);

// What a draw left: every pixel of a bitmap cleared to a marker colour before it (so the rows
// drawn before a failure show), the draw's message (empty when it succeeded) and the filter
// types the document's header recorded.
struct TDrawOutcome {
  std::vector<TColor32> Pixels;
  std::string Error;
  uint8_t FiltersUsed = 0;
};
// Runs Draw on a bitmap of Document's size cleared to a marker colour.
TDrawOutcome DrawMarked(TPortableNetworkGraphic32& Document,
                        const std::function<void(TBitmap32&)>& Draw);

// Maps the colour channels of Pixels through this library's 256-level gamma table for the
// document's gAMA chunk, as its decoders map them; nothing without a gAMA chunk.
void ApplyGammaOf(TPortableNetworkGraphic32& Document, std::vector<uint32_t>& Pixels);
