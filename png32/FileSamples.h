// The file's own samples: the unfiltered rows of the image data at the file's bit depth, the
// transparency a tRNS chunk gives them, and the samples of one pixel. DrawToBitmap32 turns the
// same rows into 8-bit ARGB (16-bit samples cut to their high byte, gamma applied, tRNS left
// out); what is here keeps the numbers as the file holds them.
#pragma once

#include "platform/Bitmap32.h"
#include "png/PaletteChunks.h"
#include "png/PixelGeometry.h" // PngChannelCount
#include "png/PortableNetworkGraphic.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// One unfiltered row of the image data: Count pixels that lie on image row Y at columns
// FirstColumn, FirstColumn + Step, ... (0 and 1 for a non-interlaced row, the pass's first
// column and column step for an Adam7 pass row). Bytes holds them packed as the file stores
// them: samples of 1, 2 and 4 bits from the most significant bit, 16-bit samples big-endian.
struct TPngSampleRun {
  int32_t Y = 0;
  int32_t FirstColumn = 0;
  int32_t Step = 1;
  int32_t Count = 0;
  const uint8_t* Bytes = nullptr;
};
using TPngSampleRunVisitor = std::function<void(const TPngSampleRun& Run)>;

// Inflates and unfilters the document's image data and hands every row (every pass row of an
// Adam7 image) to Visit, in file order. Raises what DrawToBitmap32 raises for the same data
// ("Unsupported Format", "Data not complete", the inflation's errors; the rows before the
// failure have been visited). The header's record of the filters the rows use stays as it was.
void ForEachPngSampleRun(TPortableNetworkGraphic& Document, const TPngSampleRunVisitor& Visit);

// Sample K (pixel × channels + channel) of a row packed at Depth bits (1, 2, 4, 8 or 16).
// Inline: the optimizer and the sample views call it for every sample of an image.
inline uint16_t PackedSample(const uint8_t* Row, int64_t K, uint8_t Depth) {
  switch (Depth) {
  case 16:
    return static_cast<uint16_t>(Row[2 * K] << 8 | Row[2 * K + 1]);
  case 8:
    return Row[K];
  default: {
    const int64_t Bit = K * Depth;
    const unsigned Shift = 8 - Depth - static_cast<unsigned>(Bit % 8);
    return static_cast<uint16_t>(Row[Bit / 8] >> Shift & ((1u << Depth) - 1));
  }
  }
}

// The transparency of a tRNS chunk for an image of colour type 0, 2 or 3.
struct TPngTransparencyKey {
  uint8_t ColorType = 0;
  // Colour types 0 and 2: the key colour at the file's bit depth (grey in Key[0]; red, green,
  // blue). A key the bit depth cannot hold matches no pixel.
  std::array<uint16_t, 3> Key{};
  // Colour type 3: the alpha of every index; 255 past the chunk's entries.
  std::array<uint8_t, 256> Alphas{};

  // The alpha a pixel of these samples takes (a grey sample, red, green and blue, or an index).
  uint8_t AlphaOf(const uint16_t* Samples) const;
};

// The key of the document's first tRNS chunk whose format fits its colour type; nothing for
// colour types 4 and 6 (their alpha is in the samples) and without such a chunk. As libpng
// reads a file, a chunk that comes after the image data, and palette alphas that come before
// the palette, number none or outnumber the palette's entries, give no key.
std::optional<TPngTransparencyKey> PngTransparencyKeyOf(const TPortableNetworkGraphic& Document);

// Gives the pixels of Bitmap that the image covers the alpha the document's tRNS chunk gives
// them, as PNG decoders apply it: a grey or RGB pixel whose samples equal the key (compared at
// the file's bit depth, before any gamma mapping) alpha 0, every other one its alpha as it is;
// a palette pixel the alpha of its index. Colours are not touched. Nothing happens without a
// key. Raises as ForEachPngSampleRun.
void ApplyPngTransparency(TPortableNetworkGraphic& Document, TCustomBitmap32& Bitmap);

// The samples of one pixel as the file holds them.
struct TPngPixelSamples {
  uint8_t ColorType = 0;
  uint8_t BitDepth = 0;
  // Grey; grey, alpha; red, green, blue; red, green, blue, alpha; or the palette index.
  int32_t Count = 0;
  std::array<uint16_t, 4> Values{};
  // Colour type 3: the palette entry of the index, when the palette has one.
  std::optional<TRGB24> Entry;
  // Colour types 0, 2 and 3 with a tRNS chunk: the alpha it gives this pixel.
  std::optional<uint8_t> TransparencyAlpha;
};

// Every sample of a document's image, kept de-interlaced, with the palette and the tRNS key
// they were read with; independent of the document afterwards.
class TPngFileSamples {
public:
  // Reads the image data of Document. Raises as ForEachPngSampleRun, and EOutOfResources
  // "Image dimensions are too large" when the rows would take more than MaxBytes. The rows are
  // allocated only when the image data could inflate to them.
  explicit TPngFileSamples(TPortableNetworkGraphic& Document, uint64_t MaxBytes = DefaultMaxBytes);

  // Twice the pixel store of the largest bitmap a desktop viewer usually shows.
  static constexpr uint64_t DefaultMaxBytes = uint64_t(1) << 30;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  // The samples of pixel (X, Y); nothing outside the image.
  std::optional<TPngPixelSamples> At(int32_t X, int32_t Y) const;

private:
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  uint8_t FColorType = 0;
  uint8_t FBitDepth = 0;
  size_t FRowBytes = 0;
  std::vector<uint8_t> FRows;
  std::vector<TRGB24> FPalette;
  std::optional<TPngTransparencyKey> FKey;
};
