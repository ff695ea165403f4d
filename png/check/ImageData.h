// The last stage of the checker: the image data inflated through the rows of the header's
// layout, its size and each row's filter type.
#pragma once

#include "Streams.h"
#include "platform/Limits.h"
#include "png/Adam7.h"

#include <limits>
#include <optional>
#include <utility>

namespace check {

// Rows of one size: the whole image, or one Adam7 pass.
struct TRowRun {
  int64_t RowBytes = 0; // with the filter byte
  int64_t Rows = 0;
  int Pass = -1; // 1..7 for an interlaced image
};

// The rows of a valid header, in 64 bits throughout: the checker sizes rows of any valid width.
inline std::vector<TRowRun> ImageLayout(const THeader& Header) {
  const TPixelGeometry Pixel(Header.ColorType, Header.BitDepth);
  std::vector<TRowRun> Runs;
  if (Header.Interlace == 0) {
    Runs.push_back({Pixel.RowBytes(Header.Width) + 1, Header.Height, -1});
    return Runs;
  }
  for (int Pass = 0; Pass < Adam7PassCount; ++Pass) {
    const int64_t Columns = Adam7PassColumns(Header.Width, Pass);
    const int64_t Rows = Adam7PassRows(Header.Height, Pass);
    if (Columns > 0 && Rows > 0)
      Runs.push_back({Pixel.RowBytes(static_cast<uint32_t>(Columns)) + 1, Rows, Pass + 1});
  }
  return Runs;
}

// Follows inflated image data through the rows of the layout, checking each filter byte.
class TRowWalker {
public:
  explicit TRowWalker(std::vector<TRowRun> Runs) : FRuns(std::move(Runs)) {
    // A hostile header (width and height up to 2^32 - 1) can ask for more bytes than 64 bits
    // count: each run saturates at a size no file can hold, so the sum cannot overflow.
    constexpr int64_t Saturated = std::numeric_limits<int64_t>::max() / 8;
    for (const TRowRun& Run : FRuns)
      FExpected +=
          Run.Rows > 0 && Run.RowBytes > Saturated / Run.Rows ? Saturated : Run.RowBytes * Run.Rows;
  }

  int64_t Expected() const { return FExpected; }
  int64_t Total() const { return FTotal; }
  // Returns false once the extra data after the last row exceeds what is counted.
  bool Consume(const uint8_t* Data, size_t Size) {
    size_t I = 0;
    while (I < Size) {
      if (FRun == FRuns.size()) {
        FTotal += static_cast<int64_t>(Size - I);
        return FTotal - FExpected <= MaxCheckedExtraImageData;
      }
      const TRowRun& Run = FRuns[FRun];
      if (FInRow == 0) {
        CheckFilter(Data[I]);
        if (FWatch < FWatched.size() && FRow == FWatched[FWatch])
          Watch(Data[I]);
      }
      const int64_t Take = std::min<int64_t>(static_cast<int64_t>(Size - I), Run.RowBytes - FInRow);
      I += static_cast<size_t>(Take);
      FInRow += Take;
      FTotal += Take;
      if (FInRow == Run.RowBytes) {
        FInRow = 0;
        if (++FRow == Run.Rows) {
          FRow = 0;
          ++FRun;
        }
      }
    }
    return true;
  }

  // The filter problem, if any row had an undefined filter type.
  std::optional<std::string> FilterProblem() const {
    if (FBadRows == 0)
      return std::nullopt;
    std::string Message =
        (FBadPass > 0 ? "pass " + std::to_string(FBadPass) + " row " : std::string("row ")) +
        std::to_string(FBadRow) + " has filter type " + std::to_string(FBadFilter) +
        " (0 to 4 are defined)";
    if (FBadRows > 1)
      Message += ", and " + std::to_string(FBadRows - 1) + " more rows have undefined filters";
    return Message;
  }

  // Rows of a non-interlaced image, ascending, whose filter must not look at the row above (the
  // first rows of a mARK table's segments after the first).
  void WatchRows(std::vector<int64_t> Rows) { FWatched = std::move(Rows); }
  // The first watched row filtered Up, Average or Paeth, and its filter type.
  std::optional<std::pair<int64_t, uint8_t>> RowLookingUp() const { return FLookingUp; }

private:
  void Watch(uint8_t Filter) {
    if (!FLookingUp && Filter >= 2 && Filter <= 4)
      FLookingUp = std::pair{FRow, Filter};
    ++FWatch;
  }
  void CheckFilter(uint8_t Filter) {
    if (Filter <= 4)
      return;
    if (FBadRows++ == 0) {
      FBadFilter = Filter;
      FBadRow = FRow;
      FBadPass = FRuns[FRun].Pass;
    }
  }

  std::vector<TRowRun> FRuns;
  int64_t FExpected = 0;
  int64_t FTotal = 0;
  size_t FRun = 0;
  int64_t FRow = 0;
  int64_t FInRow = 0;
  int64_t FBadRows = 0;
  int64_t FBadRow = 0;
  int FBadPass = -1;
  uint8_t FBadFilter = 0;
  std::vector<int64_t> FWatched;
  size_t FWatch = 0;
  std::optional<std::pair<int64_t, uint8_t>> FLookingUp;
};

// How the size and filter problems of rows name their data: the image data the header asks
// for, or an animation frame's data its fcTL asks for (whose problems are warnings).
struct TRowsNaming {
  std::string What = "image data";
  std::string Asker = "the header";
  std::string FilterPrefix; // before "row N has filter type ..."
  TPngProblemSeverity Severity = psError;
};

// Checks the IDAT stream; runs once, after the fields.
class TImageDataStage : public TStreamStage {
public:
  using TStreamStage::TStreamStage;
  void CheckImageData();

private:
  // The quick way for the common case: the image data inflates in one call into a buffer of
  // exactly the image's size, with nothing left over. Returns false, having reported nothing,
  // whenever anything else happens; the streaming inflate then finds the exact problem.
  bool InflateInOneBuffer(const std::vector<const TChunk*>& Idats, int64_t CompressedSize,
                          TRowWalker& Walker);
  // The quick way for image data too large for one buffer: ISA-L's streaming inflate, several
  // times faster than zlib's, through the same 64 KiB window. It serves image data that
  // inflates cleanly to the end of its zlib stream, Adler-32 included, with nothing after it
  // and no more extra data than the walker counts; whenever anything else happens it returns
  // false, having reported nothing, and the caller starts over with zlib, which finds the exact
  // problem.
  bool InflateQuickly(const std::vector<const TChunk*>& Idats, TRowWalker& Walker);
  void ReportImageStream(const TChunk& Chunk, const TInflateOutcome& Outcome, bool LayoutKnown);
  // The walker of the header's rows, watching the first rows of a mARK table's segments.
  TRowWalker MakeWalker();
  // A mARK segment whose first row the walker saw filtered with the row above.
  void ReportSegmentRows(const TRowWalker& Walker);

  const TChunk* FMark = nullptr;
  std::vector<int64_t> FSegmentRows;

protected:
  void ReportImageSize(const TChunk& First, const TRowWalker& Walker,
                       const TRowsNaming& Naming = {});
};

} // namespace check
