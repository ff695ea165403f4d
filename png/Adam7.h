// Adam7 interlacing: the pass table and pass geometry, the base of the Adam7 decoders, and the
// two transcoders between the non-interlaced and the Adam7 layout of the image data.
#pragma once

#include "Coders.h"
#include "platform/Limits.h"

#include <cstdint>
#include <span>
#include <vector>

// Passes 0 to 6 (1 to 7 in the PNG standard).
inline constexpr int32_t Adam7PassCount = 7;
inline constexpr int32_t Adam7RowStart[7] = {0, 0, 4, 0, 2, 0, 1};
inline constexpr int32_t Adam7ColumnStart[7] = {0, 4, 0, 2, 0, 1, 0};
inline constexpr int32_t Adam7RowIncrement[7] = {8, 8, 8, 4, 4, 2, 2};
inline constexpr int32_t Adam7ColumnIncrement[7] = {8, 8, 4, 4, 2, 2, 1};

// Pixels per row of pass Pass (0 to 6) in an image Width pixels wide, and its rows in an image
// Height rows high: 0 when the image does not reach the pass's first column or row. In 64 bits,
// so that any 32-bit size, signed or not, is counted without wrapping.
constexpr int64_t Adam7PassColumns(int64_t Width, int32_t Pass) {
  const int64_t Start = Adam7ColumnStart[Pass], Increment = Adam7ColumnIncrement[Pass];
  return Width > Start ? (Width - Start + Increment - 1) / Increment : 0;
}
constexpr int64_t Adam7PassRows(int64_t Height, int32_t Pass) {
  const int64_t Start = Adam7RowStart[Pass], Increment = Adam7RowIncrement[Pass];
  return Height > Start ? (Height - Start + Increment - 1) / Increment : 0;
}

// The shape of one pass of an image.
struct TAdam7PassGeometry {
  int32_t PixelsPerRow = 0; // PW; 0 when the width does not reach the pass's first column
  int32_t BytesPerRow = 0;  // PB, without the filter byte
  int32_t RowCount = 0;     // pass rows; 0 when the height does not reach the first row
  // A pass without pixels or rows contributes no bytes at all (no filter bytes either); so
  // does every pass of an unknown colour type.
  bool IsEmpty() const { return PixelsPerRow == 0 || RowCount == 0; }
  // The image row of pass row R.
  static int32_t ImageRow(int32_t Pass, int32_t R) {
    return Adam7RowStart[Pass] + R * Adam7RowIncrement[Pass];
  }
};

// The geometry of pass Pass (0 to 6). Colour types other than 0, 2, 3, 4 and 6 give an empty
// pass. Computed in 64 bits; a pass row whose byte count does not fit a signed 32-bit count
// raises EPngError "Image dimensions are too large". A negative width or height counts as 0.
TAdam7PassGeometry Adam7PassGeometryOf(int32_t Width, int32_t Height, uint8_t ColorType,
                                       uint8_t BitDepth, int32_t Pass);
TAdam7PassGeometry Adam7PassGeometryOf(const TChunkPngImageHeader& Header, int32_t Pass);

// Bytes of the whole Adam7 image data of Header (every non-empty pass row with its filter
// byte), in 64 bits.
int64_t Adam7ImageDataSize(const TChunkPngImageHeader& Header);

// The pass loop of every Adam7 decoder.
class TCustomPngAdam7Decoder : public TCustomPngDecoder {
public:
  // Allocates both row buffers with the header's BytesPerRow + 1 bytes, which bounds every
  // pass row, or with what the stream still holds when that is less (ReadBufferSize): a pass
  // whose rows do not fit then ends decoding with "Data not complete".
  TCustomPngAdam7Decoder(TStream& Stream, TChunkPngImageHeader* Header, TChunkPngGamma* Gamma,
                         TChunkPngPalette* Palette);

  // Reads the seven passes, unfilters every pass row (each pass against an all-zero row above
  // its first row), hands it to TransferRowToBitmap with the bitmap row it lies on, and
  // finally replaces the header's AdaptiveFilterMethods with the filters the rows used.
  // Raises EPngError "Unsupported Format" when a pass row would be longer than the header's
  // BytesPerRow (a bit depth that does not belong to the colour type).
  void DecodeToScanline(TPersistent* Bitmap, const TScanLineCallback& ScanLineCallback) override;
  // The sizes of the reads DecodeToScanline makes, in order, when every read is served in
  // full: one per pass row; empty when decoding would fail before its first read.
  static std::vector<int64_t> PlannedReads(const TChunkPngImageHeader& Header);

  // Converts the PixelsPerRow pixels of a reconstructed row of pass Pass, starting at Source
  // (the byte after the filter byte), into the bitmap row at Destination (column 0), writing
  // only the pass's columns.
  virtual void TransferRowToBitmap(int32_t Pass, const uint8_t* Source, TColor32* Destination) = 0;
};

// The transcoders hold the whole raw image (BytesPerRow × Height bytes). Before allocating it
// they check that the stream holds the whole source image, so the buffer never exceeds the
// data at hand; a buffer above MaxTranscoderImageSize bytes raises EPngError "Image
// dimensions are too large", one within it that cannot be allocated EPngError "Out of memory
// while allocating the raw image (BYTES-PER-ROW x HEIGHT bytes)". Rows at bit depths below 8 are
// assembled from and taken apart into single pixels at the bit level; bits of a row's last byte
// that hold no pixel are written as 0. A bit depth that does not belong to the colour type raises
// EPngError "Unsupported Format". Indexed colour, or an empty adaptive set, writes every row
// with filter type 0. The header is not changed.

class TPngNonInterlacedToAdam7Transcoder : public TCustomPngTranscoder {
public:
  using TCustomPngTranscoder::TCustomPngTranscoder;
  void ConvertInterlacing() override;
};

class TPngAdam7ToNonInterlacedTranscoder : public TCustomPngTranscoder {
public:
  using TCustomPngTranscoder::TCustomPngTranscoder;
  void ConvertInterlacing() override;
};

// One row of the transcoder table: the interlace method of the image data a class reads, the
// method it writes, and its class reference.
struct TPngTranscoderTableEntry {
  TInterlaceMethod SourceMethod;
  TInterlaceMethod TargetMethod;
  TPngTranscoderClass TranscoderClass;
};

// The two transcoders: non-interlaced to Adam7, and Adam7 to non-interlaced.
std::span<const TPngTranscoderTableEntry> PngTranscoderTable();

// The transcoder class for image data laid out by SourceMethod, or null when no class reads
// that layout.
const TPngTranscoderClass* FindPngTranscoderClass(uint8_t SourceMethod);
