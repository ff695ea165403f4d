/*
 * Prepares image data for decoding in strips and lays the finished stream out in chunks.
 * SegmentStrips divides the rows, and its strips feed the three functions that work on filtered
 * rows: one finds where strips begin, one tests their first rows and one refilters them. The
 * refiltering has to happen before the rows are compressed, since it changes their bytes.
 * LaySegmentChunks comes last and works on the compressed stream, so its offsets are not the ones
 * SegmentStarts returns. Input that does not fit raises EPngError.
 */
#include "SegmentedImageData.h"

#include "PngError.h"
#include "RowFilters.h"
#include "SegmentTables.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

constexpr int64_t MaxTableDistance = 0x7FFFFFFF;
// A chunk's length, name and CRC.
constexpr int64_t ChunkFrameSize = 12;

// The filter byte counts as part of the row, and a negative BytesPerRow counts as 0, so the result
// is at least 1.
size_t RowSize(int32_t BytesPerRow) {
  return static_cast<size_t>(std::max(BytesPerRow, 0)) + 1;
}

bool StandsAlone(uint8_t FilterType) {
  return FilterType == pftNone || FilterType == pftSub;
}

void PutBe32(std::vector<uint8_t>& Out, uint32_t Value) {
  for (int Shift = 24; Shift >= 0; Shift -= 8)
    Out.push_back(static_cast<uint8_t>(Value >> Shift));
}

} // namespace

// Height 10 with Count 3 gives strips starting at rows 0, 4 and 7 with 4, 3 and 3 rows. Each strip
// ends where the next begins and the last at Height, so there are no gaps.
std::vector<TSegmentStrip> SegmentStrips(int32_t Height, int32_t Count) {
  if (Count < 2 || Count >= Height)
    throw EPngError(Format("Segment count %d needs an image height above it (the height is %d)",
                           Count, Height));
  // The rows of each strip as the segment tables' reader computes them.
  const uint32_t N = static_cast<uint32_t>(Count);
  std::vector<TSegmentStrip> Strips;
  Strips.reserve(N);
  for (uint32_t I = 0; I < N; ++I) {
    const int32_t First = StripFirstRow(Height, N, I);
    const int32_t Next = I + 1 < N ? StripFirstRow(Height, N, I + 1) : Height;
    Strips.push_back({First, Next - First});
  }
  return Strips;
}

// With 30 bytes per row a strip starting at row 4 begins at 4 * 31 = 124, the position of its
// filter byte.
std::vector<size_t> SegmentStarts(std::span<const TSegmentStrip> Strips, int32_t BytesPerRow) {
  std::vector<size_t> Starts;
  Starts.reserve(Strips.size());
  for (const TSegmentStrip& Strip : Strips)
    Starts.push_back(static_cast<size_t>(Strip.FirstRow) * RowSize(BytesPerRow));
  return Starts;
}

bool SegmentFirstRowsStandAlone(std::span<const uint8_t> Rows, int32_t BytesPerRow,
                                std::span<const TSegmentStrip> Strips) {
  // A start beyond Rows gives false before the byte is read; no strips at all give true.
  for (const size_t Start : SegmentStarts(Strips, BytesPerRow))
    if (Start >= Rows.size() || !StandsAlone(Rows[Start]))
      return false;
  return true;
}

void FilterSegmentFirstRows(std::span<uint8_t> Rows, int32_t BytesPerRow, int32_t PixelByteSize,
                            std::span<const TSegmentStrip> Strips) {
  const size_t Size = RowSize(BytesPerRow);
  // The last strip's end bounds the whole array only because strips come in row order. This has to
  // precede the loop below, which indexes Rows unchecked.
  if (Strips.empty() ||
      static_cast<size_t>(Strips.back().FirstRow + Strips.back().Rows) * Size > Rows.size())
    throw EPngError("Data not complete");
  // The last row to refilter: the rows up to it are unfiltered in turn, as a decoder does.
  int64_t LastRow = -1;
  for (const TSegmentStrip& Strip : Strips)
    if (!StandsAlone(Rows[static_cast<size_t>(Strip.FirstRow) * Size]))
      LastRow = Strip.FirstRow;
  if (LastRow < 0)
    return;

  // A refiltered row still decodes to the same pixels, so the rows below it, whose filters refer
  // to those pixels, stay valid with their old bytes.
  const TRowFilterKernels& Kernels = RowFilterKernels(PixelByteSize);
  // Above starts as zeros because PNG treats the row before the first one as all zero.
  std::vector<uint8_t> Above(Size, 0), Current(Size), Sub(Size);
  // The new first rows, written only once every row before them unfiltered.
  std::vector<std::pair<size_t, std::vector<uint8_t>>> Refiltered;
  size_t Next = 0; // the next strip whose first row may need a new filter
  for (int64_t Y = 0; Y <= LastRow; ++Y) {
    const uint8_t* Filtered = Rows.data() + static_cast<size_t>(Y) * Size;
    std::memcpy(Current.data(), Filtered, Size);
    uint8_t Type = Current[0];
    if constexpr (IsBuild32)
      Type = static_cast<uint8_t>(Type % 128);
    if (Type > pftPaeth)
      throw EPngError("Unsupported Filter");
    // None has no kernel, so the table starts at Sub, hence Type - 1. Current holds raw pixels
    // afterwards.
    if (Type != pftNone)
      Kernels.Unfilter[Type - 1](Current.data(), Above.data(), BytesPerRow, PixelByteSize);
    while (Next < Strips.size() && Strips[Next].FirstRow < Y)
      ++Next;
    if (Next < Strips.size() && Strips[Next].FirstRow == Y && !StandsAlone(Filtered[0])) {
      // None is the raw row; Sub wins only when strictly cheaper.
      std::vector<uint8_t> Row = Current;
      Row[0] = pftNone;
      FilterSub(Current.data(), Above.data(), Sub.data(), BytesPerRow, PixelByteSize);
      Sub[0] = pftSub;
      if (FilterCost(Sub.data(), BytesPerRow) < FilterCost(Row.data(), BytesPerRow))
        Row = Sub;
      Refiltered.emplace_back(static_cast<size_t>(Y) * Size, std::move(Row));
    }
    // The raw row becomes the next row's Above; the old buffer is overwritten by the next copy.
    std::swap(Above, Current);
  }
  for (const auto& [Offset, Row] : Refiltered)
    std::memcpy(Rows.data() + Offset, Row.data(), Size);
}

TSegmentedChunks LaySegmentChunks(std::span<const uint8_t> Stream, std::span<const int64_t> Offsets,
                                  int64_t MaxChunkSize) {
  const int64_t Total = static_cast<int64_t>(Stream.size());
  const bool Ascending =
      std::adjacent_find(Offsets.begin(), Offsets.end(), std::greater_equal<>()) == Offsets.end();
  // Offsets must rise strictly and stay below Total, so no segment is empty. A MaxChunkSize below
  // 1 would keep the cutting loop from advancing.
  if (Offsets.size() < 2 || Offsets.front() != 0 || !Ascending || Offsets.back() >= Total ||
      MaxChunkSize < 1)
    throw EPngError("Invalid segment layout");
  auto SegmentEnd = [&](size_t I) { return I + 1 < Offsets.size() ? Offsets[I + 1] : Total; };
  bool OneChunkEach = true;
  for (size_t I = 0; I < Offsets.size(); ++I)
    OneChunkEach = OneChunkEach && SegmentEnd(I) - Offsets[I] <= MaxChunkSize;

  TSegmentedChunks Laid;
  Laid.Table = {0, static_cast<uint8_t>(OneChunkEach ? 1 : 0)};
  PutBe32(Laid.Table, static_cast<uint32_t>(Offsets.size()));
  // With offsets 0 and 250, Total 300 and MaxChunkSize 100, the first segment becomes pieces of
  // 100, 100 and 50, a distance of 250 + 3 * 12 = 286. The last segment gets no entry, as no
  // segment follows it.
  for (size_t I = 0; I < Offsets.size(); ++I) {
    int64_t Distance = 0;
    for (int64_t At = Offsets[I]; At < SegmentEnd(I);) {
      const int64_t Piece = std::min(SegmentEnd(I) - At, MaxChunkSize);
      Laid.Chunks.push_back(Stream.subspan(static_cast<size_t>(At), static_cast<size_t>(Piece)));
      Distance += ChunkFrameSize + Piece;
      At += Piece;
    }
    if (OneChunkEach || I + 1 == Offsets.size())
      continue;
    // Checked before the cast to 32 bits, which would silently drop the high bits.
    if (Distance > MaxTableDistance)
      throw EPngError("A segment is too large for the segment table: use more segments");
    PutBe32(Laid.Table, static_cast<uint32_t>(Distance));
  }
  return Laid;
}
