/*
 * Does the scanline work shared by PNG decoders, encoders and transcoders: mapping colour levels,
 * choosing and reversing row filters, and looping over non-interlaced rows. The base constructor
 * builds the mapping table and picks the filter kernels; constructors further down then size the
 * two row buffers. Decoding reads rows in batches, unfilters each against the one before it and
 * passes it to a subclass's transfer method, while encoding fetches raw rows, filters them and
 * writes them out. Both directions filter against the previous row's unfiltered bytes, so those
 * must survive until the next row is done.
 */
#include "Coders.h"

#include "ColorSpaceChunks.h"
#include "PaletteChunks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// The set member of filter types 1 to 4 (Sub, Up, Average, Paeth), index type - 1; the
// adaptive choice tries them in this order.
constexpr TAvailableAdaptiveFilterMethod AdaptiveMethodOfFilter[4] = {aafmSub, aafmUp, aafmAverage,
                                                                      aafmPaeth};

// Gamma arithmetic runs in the build's extended type: the level c maps to
// round(power(c / 255, 1 / (G × 0.000022)) × 255) with ties to even.
#if defined(PNGLUMORA_BUILD32) && PNGLUMORA_BUILD32
constexpr TExtendedFloat GammaFactor = 0.000022L;
constexpr TExtendedFloat LevelScale = 0.00392156862745098L;
#else
constexpr TExtendedFloat GammaFactor = 0.000022;
// About 1 / 255: turns a level into the fraction that GammaLevel takes.
constexpr TExtendedFloat LevelScale = 0.00392156862745098;
#endif

// nearbyint follows the current rounding mode; in the default one ties go to the even neighbour,
// so 2.5 gives 2 and 3.5 gives 4.
uint8_t RoundToLevel(TExtendedFloat Value) {
  const TExtendedFloat R = std::nearbyint(Value);
  // Written as a negation so that NaN also ends here; it would pass a test for R <= 0 and reach
  // the cast.
  if (!(R > 0))
    return 0;
  return R >= 255 ? 255 : static_cast<uint8_t>(R);
}

// The gamma mapping of a fraction 0..1.
uint8_t GammaLevel(TExtendedFloat Fraction, TExtendedFloat Exponent) {
  if (Fraction <= 0)
    return 0;
  return RoundToLevel(std::pow(Fraction, Exponent) * 255);
}

constexpr int32_t IndexedTableEntries = 256;

// The gamma mapping of every 8-bit level for one stored gamma value. The thread keeps the last
// one it computed: decoding many small images of one source costs 256 powers once, not per
// image.
const std::array<uint8_t, 256>& GammaLevels(uint32_t Gamma, TExtendedFloat Exponent) {
  struct TCache {
    uint32_t Gamma = 0;
    // Tells an unfilled cache from one filled for a gamma of 0.
    bool Valid = false;
    std::array<uint8_t, 256> Levels{};
  };
  // The returned reference points into this cache, so its contents change when the same thread
  // next asks for another gamma. Use the table before that or copy it.
  thread_local TCache Cache;
  // Gamma alone is the key because the caller derives Exponent from it. A different exponent for
  // the same gamma would get the old table.
  if (!Cache.Valid || Cache.Gamma != Gamma) {
    for (int32_t I = 0; I < 256; ++I)
      Cache.Levels[static_cast<size_t>(I)] = GammaLevel(I * LevelScale, Exponent);
    Cache.Gamma = Gamma;
    Cache.Valid = true;
  }
  return Cache.Levels;
}

} // namespace

// --- TCustomPngCoder -------------------------------------------------------------------------

TCustomPngCoder::TCustomPngCoder(TStream& Stream, TChunkPngImageHeader* Header,
                                 TChunkPngGamma* Gamma, TChunkPngPalette* Palette)
    : FStream(Stream), FHeader(Header), FGamma(Gamma), FPalette(Palette) {
  if (!FHeader)
    throw EPngError("The provided header is not valid!");
  // The header is first used here, after the null test. The kernels have to be set before any row
  // is filtered or unfiltered.
  FKernelsStep = FHeader->PixelByteSize();
  FKernels = &RowFilterKernels(FKernelsStep);
  TCustomPngCoder::ComputeMappingTable();
}

void TCustomPngCoder::ComputeMappingTable() {
  FMappingTable.clear();
  // A stored gamma of 0 counts as no gamma for every colour type.
  const bool HasGamma = FGamma && FGamma->GetGamma() != 0;
  // A stored gamma of 100000 gives 100000 × 0.000022 = 2.2 and so an exponent of about 0.4545,
  // which maps level 128 to 186.
  const TExtendedFloat Exponent =
      HasGamma ? TExtendedFloat(1) / (static_cast<TExtendedFloat>(FGamma->GetGamma()) * GammaFactor)
               : TExtendedFloat(1);
  // A null pointer stands for the identity mapping. The cached table is only read within this
  // call, so a later gamma on this thread cannot disturb the result.
  const std::array<uint8_t, 256>* Levels =
      HasGamma ? &GammaLevels(FGamma->GetGamma(), Exponent) : nullptr;
  auto MapLevel = [&](uint8_t Level) -> uint8_t { return Levels ? (*Levels)[Level] : Level; };

  if (FHeader->GetColorType() != ctIndexedColor) {
    FMappingTable.resize(256);
    for (int32_t I = 0; I < 256; ++I)
      FMappingTable[I] = MapLevel(static_cast<uint8_t>(I));
    return;
  }

  if (FPalette) {
    const auto Entries = FPalette->Entries();
    // Padding to 256 entries keeps a lookup by any byte inside the table even when the palette is
    // shorter: 16 entries still give 768 bytes, and those from 48 on stay 0.
    const size_t Count = std::max<size_t>(Entries.size(), IndexedTableEntries);
    FMappingTable.assign(Count * 3, 0);
    for (size_t K = 0; K < Entries.size(); ++K) {
      FMappingTable[3 * K] = MapLevel(Entries[K].R);
      FMappingTable[3 * K + 1] = MapLevel(Entries[K].G);
      FMappingTable[3 * K + 2] = MapLevel(Entries[K].B);
    }
    return;
  }

  // No palette chunk: a grey ramp over the 2^BitDepth indexes. Depths above 8 have no more
  // indexes than fit a byte; depth 0 has no ramp.
  FMappingTable.assign(IndexedTableEntries * 3, 0);
  // The cap keeps Top at 255 or below, so the ramp fits the 256 entries allocated above.
  const int32_t Depth = std::min<int32_t>(FHeader->GetBitDepth(), 8);
  if (Depth == 0)
    return;
  // Depth 2 gives Top = 3 and the levels 0, 85, 170 and 255; depth 1 gives 0 and 255. Depth 0 has
  // to leave earlier, as Top would be 0 and Step a division by zero.
  const int32_t Top = (1 << Depth) - 1;
  const float Step = 1.0f / static_cast<float>(Top);
  for (int32_t I = 0; I <= Top; ++I) {
    const float Fraction = static_cast<float>(I) * Step;
    uint8_t V;
    // The curve is applied to the fraction itself and not through the 8-bit table, so the value is
    // rounded once instead of twice.
    if (HasGamma)
      V = GammaLevel(static_cast<TExtendedFloat>(Fraction), Exponent);
    else
      V = static_cast<uint8_t>(std::clamp(std::nearbyint(Fraction * 255.0f), 0.0f, 255.0f));
    FMappingTable[3 * I] = FMappingTable[3 * I + 1] = FMappingTable[3 * I + 2] = V;
  }
}

// Looks the kernels up again only when the pixel size differs from the last one asked for, so
// calling this for each row is cheap.
const TRowFilterKernels& TCustomPngCoder::KernelsFor(int32_t PixelByteSize) {
  if (PixelByteSize != FKernelsStep) {
    FKernelsStep = PixelByteSize;
    FKernels = &RowFilterKernels(PixelByteSize);
  }
  return *FKernels;
}

void TCustomPngCoder::UnfilterRow(uint8_t FilterType, uint8_t* Row, const uint8_t* AboveRow,
                                  int32_t BytesPerRow, int32_t PixelByteSize) {
  uint8_t Type = FilterType;
  // Here a type byte of 130 is handled as 2 (Up), whereas the other build refuses it below.
  if constexpr (IsBuild32)
    Type = static_cast<uint8_t>(Type % 128);
  if (Type == pftNone)
    return;
  if (Type > pftPaeth)
    throw EPngError("Unsupported Filter");
  // None has no kernel, so the table starts with Sub: type 1 is at index 0 and Paeth, type 4, at
  // index 3.
  KernelsFor(PixelByteSize).Unfilter[Type - 1](Row, AboveRow, BytesPerRow, PixelByteSize);
}

void TCustomPngCoder::ChooseAdaptiveFilter(const uint8_t* RawRow, const uint8_t* AboveRow,
                                           uint8_t* FilteredRow, uint8_t* ScratchRow,
                                           int32_t BytesPerRow, int32_t PixelByteSize) {
  const size_t N = BytesPerRow > 0 ? static_cast<size_t>(BytesPerRow) : 0;
  // The unfiltered row is the first candidate and is built directly in FilteredRow, so the output
  // is already complete if no other filter is allowed or none is cheaper.
  FilteredRow[0] = pftNone;
  if (N > 0)
    std::memcpy(FilteredRow + 1, RawRow + 1, N);
  uint32_t Best = FilterCost(FilteredRow, BytesPerRow);
  const TAvailableAdaptiveFilterMethods Allowed = FHeader->GetAdaptiveFilterMethods();
  if (Allowed.Empty())
    return;
  const TRowFilterKernels& Kernels = KernelsFor(PixelByteSize);
  for (int32_t M = 0; M < 4; ++M) {
    if (!Allowed.Contains(AdaptiveMethodOfFilter[M]))
      continue;
    Kernels.Filter[M](RawRow, AboveRow, ScratchRow, BytesPerRow, PixelByteSize);
    const uint32_t Cost = FilterCost(ScratchRow, BytesPerRow);
    // On a tie the earlier filter stays: with costs of 900 for None and 700 for both Sub and Up,
    // Sub is kept.
    if (Cost < Best) {
      Best = Cost;
      // Byte 0 is left out of the copy because the type comes from the loop index: M = 3 is
      // written as 4, Paeth.
      std::memcpy(FilteredRow + 1, ScratchRow + 1, N);
      FilteredRow[0] = static_cast<uint8_t>(M + 1);
    }
  }
}

void TCustomPngCoder::ReadRow(uint8_t* Row, int64_t Count) {
  if (FStream.Read(Row, Count) < Count)
    throw EPngError("Data not complete");
}

size_t TCustomPngCoder::ReadBufferSize(int32_t BytesPerRow) const {
  // Widened to 64 bits before the filter byte is added, so the largest 32-bit row size does not
  // overflow.
  const int64_t Row = static_cast<int64_t>(std::max<int32_t>(BytesPerRow, 0)) + 1;
  // Rows of 300 bytes need 301, but with 50 bytes left in the stream the result is 50. Readers
  // recognise such a short buffer as missing data.
  return static_cast<size_t>(std::min<int64_t>(Row, std::max<int64_t>(FStream.Remaining(), 1)));
}

void TCustomPngCoder::AllocateRowBuffers(size_t Size) {
  FRowBuffer[0].assign(Size, 0);
  FRowBuffer[1].assign(Size, 0);
}

// --- TCustomPngDecoder -----------------------------------------------------------------------

void TCustomPngDecoder::SelectRowFilter(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, int32_t,
                                        int32_t) {
  // The base class declares both filter directions pure virtual, so a decoder has to define this
  // one to be instantiable.
  throw Exception("Class is only meant for decoding");
}

void TCustomPngDecoder::ReverseRowFilter(uint8_t FilterType, uint8_t* Row, const uint8_t* AboveRow,
                                         int32_t BytesPerRow, int32_t PixelByteSize) {
  UnfilterRow(FilterType, Row, AboveRow, BytesPerRow, PixelByteSize);
}

// Type 0 and values above 4 add nothing, since the set has members only for the four real filters.
void TCustomPngDecoder::RecordFilterType(TAvailableAdaptiveFilterMethods& Set, uint8_t FilterType) {
  if (FilterType >= pftSub && FilterType <= pftPaeth)
    Set.Include(AdaptiveMethodOfFilter[FilterType - pftSub]);
}

// --- TCustomPngEncoder -----------------------------------------------------------------------

void TCustomPngEncoder::SelectRowFilter(const uint8_t* RawRow, const uint8_t* AboveRow,
                                        uint8_t* FilteredRow, uint8_t* ScratchRow,
                                        int32_t BytesPerRow, int32_t PixelByteSize) {
  ChooseAdaptiveFilter(RawRow, AboveRow, FilteredRow, ScratchRow, BytesPerRow, PixelByteSize);
}

void TCustomPngEncoder::ReverseRowFilter(uint8_t, uint8_t*, const uint8_t*, int32_t, int32_t) {
  throw Exception("Class is only meant for encoding");
}

// --- TCustomPngTranscoder --------------------------------------------------------------------

TCustomPngTranscoder::TCustomPngTranscoder(TStream& Stream, TChunkPngImageHeader* Header,
                                           TChunkPngGamma* Gamma, TChunkPngPalette* Palette)
    : TCustomPngCoder(Stream, Header, Gamma, Palette) {
  // The base constructor has already refused a null header, so FHeader can be used here.
  AllocateRowBuffers(ReadBufferSize(FHeader->BytesPerRow()));
}

void TCustomPngTranscoder::SelectRowFilter(const uint8_t* RawRow, const uint8_t* AboveRow,
                                           uint8_t* FilteredRow, uint8_t* ScratchRow,
                                           int32_t BytesPerRow, int32_t PixelByteSize) {
  ChooseAdaptiveFilter(RawRow, AboveRow, FilteredRow, ScratchRow, BytesPerRow, PixelByteSize);
}

void TCustomPngTranscoder::ReverseRowFilter(uint8_t FilterType, uint8_t* Row,
                                            const uint8_t* AboveRow, int32_t BytesPerRow,
                                            int32_t PixelByteSize) {
  UnfilterRow(FilterType, Row, AboveRow, BytesPerRow, PixelByteSize);
}

// --- TCustomPngNonInterlacedDecoder ----------------------------------------------------------

TCustomPngNonInterlacedDecoder::TCustomPngNonInterlacedDecoder(TStream& Stream,
                                                               TChunkPngImageHeader* Header,
                                                               TChunkPngGamma* Gamma,
                                                               TChunkPngPalette* Palette)
    : TCustomPngDecoder(Stream, Header, Gamma, Palette), FBytesPerRow(FHeader->BytesPerRow()),
      FRowByteSize(FBytesPerRow + 1) {
  // When the stream holds less than one row these buffers come out shorter than FRowByteSize,
  // which DecodeToScanline tests before it touches them.
  AllocateRowBuffers(ReadBufferSize(FBytesPerRow));
}

int64_t TCustomPngNonInterlacedDecoder::RowsPerRead(int64_t RowSize, int32_t Height,
                                                    int64_t Remaining) {
  // Also keeps a zero RowSize out of the divisions below.
  if (Height <= 0 || RowSize <= 0 || Remaining < RowSize)
    return 0;
  // Rows of 1001 bytes give 262144 / 1001 = 261 per batch. A row larger than BatchBytes would give
  // 0 and is raised to 1, and a small image is capped at its Height.
  const int64_t BatchRows = std::clamp<int64_t>(int64_t(BatchBytes) / RowSize, 1, Height);
  // Only whole rows count: with 100000 bytes remaining, the 261 rows of 1001 bytes shrink to 99.
  return std::min(BatchRows * RowSize, Remaining) / RowSize;
}

std::vector<int64_t>
TCustomPngNonInterlacedDecoder::PlannedReads(const TChunkPngImageHeader& Header,
                                             int64_t StreamSize) {
  const int64_t RowSize = int64_t(Header.BytesPerRow()) + 1;
  const int32_t Height = Header.GetHeight();
  // Settled once from the full stream size, as DecodeToScanline does before its loop, so the two
  // must keep using the same function to agree.
  const int64_t Rows = RowsPerRead(RowSize, Height, StreamSize);
  std::vector<int64_t> Reads;
  if (Rows <= 0)
    return Reads;
  // Rounds up to count a shorter last read: 1000 rows at 261 a time make 4 reads, of 261, 261, 261
  // and 217 rows.
  Reads.reserve(static_cast<size_t>((Height + Rows - 1) / Rows));
  for (int64_t Y = 0; Y < Height; Y += Rows)
    Reads.push_back(std::min<int64_t>(Rows, Height - Y) * RowSize);
  return Reads;
}

void TCustomPngNonInterlacedDecoder::DecodeToScanline(TPersistent* Bitmap,
                                                      const TScanLineCallback& ScanLineCallback) {
  const int32_t PixelSize = FHeader->PixelByteSize();
  const int32_t Height = FHeader->GetHeight();
  // Buffers shorter than a row mean the stream cannot hold the first row.
  if (Height > 0 && FRowBuffer[0].size() < static_cast<size_t>(FRowByteSize))
    throw EPngError("Data not complete");
  // Rows are read a batch at a time into a buffer of the decoder's own and unfiltered there
  // in place, each against the row before it (the zero row for the first; the last row of a
  // batch is kept for the next one): the stream's bytes are never changed, and one large read
  // lets an inflating stream inflate straight into the batch.
  const int64_t RowSize = FRowByteSize;
  std::vector<uint8_t>& Batch = FRowBuffer[0];
  std::vector<uint8_t>& Above = FRowBuffer[1];
  std::fill(Above.begin(), Above.end(), 0);
  // Never more than the stream can still deliver, so a header alone sizes no buffer.
  const int64_t RowsPerRead =
      TCustomPngNonInterlacedDecoder::RowsPerRead(RowSize, Height, FStream.Remaining());
  // For a single row the buffer is large enough already, as the length test above has shown.
  if (RowsPerRead > 1)
    Batch.resize(static_cast<size_t>(RowsPerRead * RowSize));
  TAvailableAdaptiveFilterMethods Used;
  const uint8_t* Previous = Above.data();
  for (int32_t Y = 0; Y < Height;) {
    const int64_t Rows = std::min<int64_t>(RowsPerRead, Height - Y);
    const int64_t Got = FStream.Read(Batch.data(), Rows * RowSize);
    // A trailing partial row is dropped by the division and shows up as Complete < Rows below.
    const int64_t Complete = Got / RowSize;
    // Y advances with each finished row, so it is always the image row passed to the callback,
    // across batches too.
    for (int64_t K = 0; K < Complete; ++K, ++Y) {
      uint8_t* Row = Batch.data() + K * RowSize;
      // Runs even when the callback returns no destination, because the next row is reconstructed
      // from this one.
      ReverseRowFilter(Row[0], Row, Previous, FBytesPerRow, PixelSize);
      RecordFilterType(Used, Row[0]);
      TColor32* Destination = ScanLineCallback ? ScanLineCallback(Bitmap, Y) : nullptr;
      if (Destination)
        TransferRowToBitmap(Row + 1, Destination);
      Previous = Row;
    }
    // Raised only after the complete rows of the batch were handed over, so the bitmap keeps what
    // could be decoded.
    if (Complete < Rows)
      throw EPngError("Data not complete");
    if (Y < Height && Complete > 0) {
      // Previous points into Batch, which the next read overwrites, so the row is saved first.
      // After the last row there is nothing left to save it for.
      std::memcpy(Above.data(), Previous, static_cast<size_t>(RowSize));
      Previous = Above.data();
    }
  }
  // Reached only when all rows decoded; after an exception the header keeps its former set.
  FHeader->SetAdaptiveFilterMethods(Used);
}

// --- TCustomPngNonInterlacedEncoder ----------------------------------------------------------

TCustomPngNonInterlacedEncoder::TCustomPngNonInterlacedEncoder(TStream& Stream,
                                                               TChunkPngImageHeader* Header,
                                                               TChunkPngGamma* Gamma,
                                                               TChunkPngPalette* Palette)
    : TCustomPngEncoder(Stream, Header, Gamma, Palette), FBytesPerRow(FHeader->BytesPerRow()),
      FRowByteSize(FBytesPerRow + 1) {
  // Full size without asking the stream, since an encoder writes to it and its remaining bytes say
  // nothing about the rows.
  AllocateRowBuffers(static_cast<size_t>(FRowByteSize));
}

void TCustomPngNonInterlacedEncoder::EncodeFromScanline(TPersistent* Bitmap,
                                                        const TScanLineCallback& ScanLineCallback) {
  // The second buffer is the row above the first one, which PNG filtering takes as all zero.
  std::fill(FRowBuffer[1].begin(), FRowBuffer[1].end(), 0);
  int32_t I = 0;
  const int32_t Height = FHeader->GetHeight();
  const size_t N = static_cast<size_t>(FBytesPerRow);

  // Fills the raw bytes of row Y into Row[1..N].
  auto FetchRow = [&](uint8_t* Row, int32_t Y) {
    // From the third row on the buffer still holds the raw bytes of two rows before. Only the last
    // byte is cleared here, so TransferRow has to write all the others.
    const TColor32* Source = ScanLineCallback ? ScanLineCallback(Bitmap, Y) : nullptr;
    if (N > 0)
      Row[N] = 0; // bits of the last byte that hold no pixel stay 0
    if (Source)
      TransferRow(Source, Y, Row + 1);
    else if (N > 0)
      std::memset(Row + 1, 0, N);
  };

  if (FHeader->GetColorType() == ctIndexedColor) {
    for (int32_t Y = 0; Y < Height; ++Y) {
      uint8_t* Row = FRowBuffer[I].data();
      FetchRow(Row, Y);
      // The row goes out straight from the raw buffer, so the filter byte is set in place.
      Row[0] = pftNone;
      FStream.WriteBuffer(Row, FRowByteSize);
      I = 1 - I;
    }
    return;
  }

  const int32_t PixelSize = FHeader->PixelByteSize();
  // Filtered bytes need a buffer of their own: the raw row must stay intact to be the row above
  // for the next one.
  std::vector<uint8_t> Output(static_cast<size_t>(FRowByteSize));
  std::vector<uint8_t> Scratch(static_cast<size_t>(FRowByteSize));
  for (int32_t Y = 0; Y < Height; ++Y) {
    uint8_t* Row = FRowBuffer[I].data();
    FetchRow(Row, Y);
    SelectRowFilter(Row, FRowBuffer[1 - I].data(), Output.data(), Scratch.data(), FBytesPerRow,
                    PixelSize);
    FStream.WriteBuffer(Output.data(), FRowByteSize);
    // Swaps the roles of the buffers: the row just written becomes the row above, and the older
    // one is overwritten next.
    I = 1 - I;
  }
}

// A linear search from the start, so of duplicate colours the lowest index wins. 0xFF8000 is
// looked up as red 255, green 128 and blue 0.
int32_t TCustomPngNonInterlacedEncoder::FindPaletteIndex(uint32_t Color) {
  if (!FPalette)
    return -1;
  const uint8_t R = static_cast<uint8_t>(Color >> 16);
  const uint8_t G = static_cast<uint8_t>(Color >> 8);
  const uint8_t B = static_cast<uint8_t>(Color);
  const auto Entries = FPalette->Entries();
  for (size_t K = 0; K < Entries.size(); ++K)
    if (Entries[K].R == R && Entries[K].G == G && Entries[K].B == B)
      return static_cast<int32_t>(K);
  return -1;
}
