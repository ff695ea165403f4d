// The scanline coder family: the base coder with its mapping table, the decoder, encoder and
// transcoder bases, the non-interlaced row loops, and the class references through which the
// bitmap bridge and the document create coders.
#pragma once

#include "ChunkFramework.h"
#include "PngError.h"
#include "PngTypes.h"
#include "RowFilters.h"
#include "platform/Persistent.h"
#include "platform/Streams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class TChunkPngGamma;
class TChunkPngPalette;

// Returns the address of the first pixel of row Y of Bitmap. The coders never look at Bitmap;
// they only pass it back. A null result means the bitmap has no such row: decoders then skip
// the row's transfer and encoders write the row as zero bytes.
using TScanLineCallback = std::function<TColor32*(TPersistent* Bitmap, int32_t Y)>;

// Base of every coder. It does not own the stream, the header or the chunks; the creator keeps
// them alive while the coder exists.
class TCustomPngCoder {
public:
  // Stores the four references and builds the mapping table. Raises EPngError "The provided
  // header is not valid!" when Header is null. Gamma and Palette may be null.
  TCustomPngCoder(TStream& Stream, TChunkPngImageHeader* Header, TChunkPngGamma* Gamma,
                  TChunkPngPalette* Palette);
  TCustomPngCoder(const TCustomPngCoder&) = delete;
  TCustomPngCoder& operator=(const TCustomPngCoder&) = delete;
  virtual ~TCustomPngCoder() = default;

  // Builds FMappingTable from FHeader, FGamma and FPalette:
  // - colour type other than 3: 256 bytes, entry i the gamma mapping of level i when there is
  //   a gamma chunk with a non-zero value, else i;
  // - colour type 3: three bytes (red, green, blue) per entry, with room for at least 256
  //   entries so that any 8-bit index can be looked up; with a palette chunk, entry k is the
  //   palette's entry k (gamma-mapped when there is a gamma chunk with a non-zero value) and
  //   entries past the palette's Count are black; without one, the first 2^BitDepth entries
  //   are a grey ramp (gamma-mapped likewise) and the rest are black.
  // The base constructor runs this base implementation (C++ does not dispatch to overrides
  // during construction); a subclass that overrides it calls it again from its own
  // constructor.
  virtual void ComputeMappingTable();

  // Chooses the filter for one row (see the encoder). RawRow and AboveRow hold raw bytes at
  // 1..N; FilteredRow receives the chosen type at 0 and the filtered bytes at 1..N; ScratchRow
  // (N + 1 bytes) is work space.
  virtual void SelectRowFilter(const uint8_t* RawRow, const uint8_t* AboveRow, uint8_t* FilteredRow,
                               uint8_t* ScratchRow, int32_t BytesPerRow, int32_t PixelByteSize) = 0;
  // Reconstructs bytes 1..BytesPerRow of Row in place against AboveRow.
  virtual void ReverseRowFilter(uint8_t FilterType, uint8_t* Row, const uint8_t* AboveRow,
                                int32_t BytesPerRow, int32_t PixelByteSize) = 0;

  TChunkPngImageHeader* GetHeader() const { return FHeader; }
  TChunkPngGamma* GetGamma() const { return FGamma; }
  TChunkPngPalette* GetPalette() const { return FPalette; }
  std::span<const uint8_t> GetMappingTable() const { return FMappingTable; }

protected:
  // The unfilter dispatch shared by decoders and transcoders: 0 leaves the row, 1 to 4
  // reconstruct, anything else raises EPngError "Unsupported Filter". The 32-bit build first
  // takes the type modulo 128.
  void UnfilterRow(uint8_t FilterType, uint8_t* Row, const uint8_t* AboveRow, int32_t BytesPerRow,
                   int32_t PixelByteSize);
  // The adaptive choice shared by encoders and transcoders, over the header's
  // AdaptiveFilterMethods as it is at the call: None first, then Sub, Up, Average, Paeth;
  // a candidate wins only when strictly cheaper than the best so far.
  void ChooseAdaptiveFilter(const uint8_t* RawRow, const uint8_t* AboveRow, uint8_t* FilteredRow,
                            uint8_t* ScratchRow, int32_t BytesPerRow, int32_t PixelByteSize);
  // Reads exactly Count bytes from FStream into Row; fewer raise EPngError "Data not complete".
  void ReadRow(uint8_t* Row, int64_t Count);
  // Sizes both row buffers to Size bytes, zero-filled.
  void AllocateRowBuffers(size_t Size);
  // The row-buffer size for reading rows of BytesPerRow bytes and their filter byte from
  // FStream: never more than the stream still holds (but at least 1 byte), so a header alone
  // cannot make a reader allocate rows the data at hand could never fill. A row longer than
  // this buffer is necessarily incomplete.
  size_t ReadBufferSize(int32_t BytesPerRow) const;
  // The filter kernels for PixelByteSize, cached from the header's step at construction.
  const TRowFilterKernels& KernelsFor(int32_t PixelByteSize);

  TStream& FStream;
  TChunkPngImageHeader* FHeader;
  TChunkPngGamma* FGamma;
  TChunkPngPalette* FPalette;
  std::vector<uint8_t> FRowBuffer[2];
  std::vector<uint8_t> FMappingTable;

private:
  const TRowFilterKernels* FKernels;
  int32_t FKernelsStep;
};

// Base of every decoder.
class TCustomPngDecoder : public TCustomPngCoder {
public:
  using TCustomPngCoder::TCustomPngCoder;

  // Raises Exception "Class is only meant for decoding".
  void SelectRowFilter(const uint8_t* RawRow, const uint8_t* AboveRow, uint8_t* FilteredRow,
                       uint8_t* ScratchRow, int32_t BytesPerRow, int32_t PixelByteSize) override;
  void ReverseRowFilter(uint8_t FilterType, uint8_t* Row, const uint8_t* AboveRow,
                        int32_t BytesPerRow, int32_t PixelByteSize) override;

  // Reads the whole image from FStream's position and hands every row to Bitmap. Called once.
  virtual void DecodeToScanline(TPersistent* Bitmap, const TScanLineCallback& ScanLineCallback) = 0;

protected:
  // Adds the set member of a row's filter-type byte (1 Sub, 2 Up, 3 Average, 4 Paeth) to Set.
  static void RecordFilterType(TAvailableAdaptiveFilterMethods& Set, uint8_t FilterType);
};

// Base of every encoder.
class TCustomPngEncoder : public TCustomPngCoder {
public:
  using TCustomPngCoder::TCustomPngCoder;

  void SelectRowFilter(const uint8_t* RawRow, const uint8_t* AboveRow, uint8_t* FilteredRow,
                       uint8_t* ScratchRow, int32_t BytesPerRow, int32_t PixelByteSize) override;
  // Raises Exception "Class is only meant for encoding".
  void ReverseRowFilter(uint8_t FilterType, uint8_t* Row, const uint8_t* AboveRow,
                        int32_t BytesPerRow, int32_t PixelByteSize) override;

  // Writes the whole image to FStream at its position. Called once.
  virtual void EncodeFromScanline(TPersistent* Bitmap,
                                  const TScanLineCallback& ScanLineCallback) = 0;
};

// Base of the interlace transcoders: unfilters like a decoder and filters like an encoder.
class TCustomPngTranscoder : public TCustomPngCoder {
public:
  // Allocates both row buffers with the header's BytesPerRow + 1 bytes, or with what the
  // stream still holds when that is less (ReadBufferSize): ConvertInterlacing refuses such a
  // stream before it reads a row.
  TCustomPngTranscoder(TStream& Stream, TChunkPngImageHeader* Header, TChunkPngGamma* Gamma,
                       TChunkPngPalette* Palette);

  void SelectRowFilter(const uint8_t* RawRow, const uint8_t* AboveRow, uint8_t* FilteredRow,
                       uint8_t* ScratchRow, int32_t BytesPerRow, int32_t PixelByteSize) override;
  void ReverseRowFilter(uint8_t FilterType, uint8_t* Row, const uint8_t* AboveRow,
                        int32_t BytesPerRow, int32_t PixelByteSize) override;

  // Reads the whole image data in the source layout from FStream's position, then rewrites the
  // stream from position 0 in the other layout and cuts it after the last row. Called once.
  virtual void ConvertInterlacing() = 0;
};

// The non-interlaced row loop of the decoders.
class TCustomPngNonInterlacedDecoder : public TCustomPngDecoder {
public:
  // Allocates both row buffers with BytesPerRow + 1 bytes, or with what the stream still
  // holds when that is less (ReadBufferSize): decoding then ends with "Data not complete".
  TCustomPngNonInterlacedDecoder(TStream& Stream, TChunkPngImageHeader* Header,
                                 TChunkPngGamma* Gamma, TChunkPngPalette* Palette);

  // Reads Height rows, unfilters each, hands it to TransferRowToBitmap and finally replaces
  // the header's AdaptiveFilterMethods with the filters the rows used. The stream is only
  // read: its bytes are the same afterwards, so the same data decodes again alike.
  void DecodeToScanline(TPersistent* Bitmap, const TScanLineCallback& ScanLineCallback) override;

  // The rows read from the stream at a time: as many as fit this many bytes (at least one).
  static constexpr size_t BatchBytes = 256 * 1024;
  // The rows of RowSize bytes each read of DecodeToScanline asks for, for an image of Height
  // rows from a stream of Remaining bytes: a batch, never more than the stream can still
  // deliver; 0 when it cannot deliver one row.
  static int64_t RowsPerRead(int64_t RowSize, int32_t Height, int64_t Remaining);
  // The sizes of the reads DecodeToScanline makes of a stream of StreamSize bytes, in order,
  // when every read is served in full; empty when decoding would fail before its first read.
  static std::vector<int64_t> PlannedReads(const TChunkPngImageHeader& Header, int64_t StreamSize);

  // Converts the row bytes at Source (the byte after the filter byte) into pixels at
  // Destination (the address the callback returned).
  virtual void TransferRowToBitmap(const uint8_t* Source, TColor32* Destination) = 0;

protected:
  int32_t FBytesPerRow;
  int32_t FRowByteSize;
};

// The non-interlaced row loop of the encoders.
class TCustomPngNonInterlacedEncoder : public TCustomPngEncoder {
public:
  // Allocates both row buffers with BytesPerRow + 1 bytes.
  TCustomPngNonInterlacedEncoder(TStream& Stream, TChunkPngImageHeader* Header,
                                 TChunkPngGamma* Gamma, TChunkPngPalette* Palette);

  // Writes Height rows: indexed colour always with filter type 0, every other colour type
  // through the adaptive choice. The row above is the previous row's raw bytes. The last byte
  // of each row is cleared before the transfer, so bits that hold no pixel are written as 0.
  void EncodeFromScanline(TPersistent* Bitmap, const TScanLineCallback& ScanLineCallback) override;

  // The first palette entry whose red, green and blue equal bits 16-23, 8-15 and 0-7 of Color
  // (alpha ignored), or -1; -1 as well when there is no palette chunk.
  virtual int32_t FindPaletteIndex(uint32_t Color);
  // Converts the bitmap row at Source into row bytes starting at Destination (the byte after
  // the filter byte).
  virtual void TransferRowFromBitmap(const TColor32* Source, uint8_t* Destination) = 0;
  // The same for the row the scan-line callback handed over as image row Y; an encoder that
  // knows more about row Y than its pixels (the palette encoders) takes it from here.
  virtual void TransferRow(const TColor32* Source, int32_t Y, uint8_t* Destination) {
    (void)Y;
    TransferRowFromBitmap(Source, Destination);
  }

protected:
  int32_t FBytesPerRow;
  int32_t FRowByteSize;
};

// A class reference of a coder family: the class name and its constructor, taking the same
// four arguments for every class.
template <class TBase> struct TPngCoderClassOf {
  const char* ClassName;
  std::unique_ptr<TBase> (*Create)(TStream& Stream, TChunkPngImageHeader* Header,
                                   TChunkPngGamma* Gamma, TChunkPngPalette* Palette);
};

using TPngCoderClass = TPngCoderClassOf<TCustomPngCoder>;
using TPngDecoderClass = TPngCoderClassOf<TCustomPngDecoder>;
using TPngEncoderClass = TPngCoderClassOf<TCustomPngEncoder>;
using TPngTranscoderClass = TPngCoderClassOf<TCustomPngTranscoder>;

// The class reference of the concrete class T, seen through the family base TBase.
template <class T, class TBase> constexpr TPngCoderClassOf<TBase> CoderClassOf(const char* Name) {
  return {Name,
          [](TStream& Stream, TChunkPngImageHeader* Header, TChunkPngGamma* Gamma,
             TChunkPngPalette* Palette) -> std::unique_ptr<TBase> {
            return std::make_unique<T>(Stream, Header, Gamma, Palette);
          }};
}
