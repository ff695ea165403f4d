/*
 * Turns the payload of a mARK or iDOT chunk, together with the positions of the IDAT chunks, into
 * a list of segments, each a range of rows paired with a range of the joined image data. Both
 * parsers check the payload length, the layout and the segment count before they read an entry; a
 * failure there gives a plan without segments. File offsets become chunk indexes and then data
 * positions through TChunkIndex, and TPlanBuilder collects the starts and derives the sizes at the
 * end. A bad entry stops the reading but keeps the segments found so far, with the last one
 * stretched to the end of the image, so a plan can carry both segments and a problem.
 */
#include "SegmentTables.h"

#include "ByteOrder.h"

#include <algorithm>

namespace {

constexpr int64_t ChunkFrameBytes = 12; // length, name and CRC around a payload
constexpr uint32_t LargestOffset = 0x7FFFFFFF;

// Where the IDAT chunks are and where their payloads start within the image data.
class TChunkIndex {
public:
  // Running sums of the payload lengths, with one entry more than there are chunks: lengths 100, 0
  // and 50 give 0, 100, 100, 150. The extra entry is the total size and exists even without
  // chunks.
  explicit TChunkIndex(const TSegmentLayout& Layout) : FChunks(Layout.Chunks) {
    FDataStart.reserve(FChunks.size() + 1);
    int64_t At = 0;
    for (const TImageDataChunkFrame& Chunk : FChunks) {
      FDataStart.push_back(At);
      At += Chunk.Length;
    }
    FDataStart.push_back(At);
    FFileEnd = Layout.FileSize;
    // A negative file size means it is not known; the end of the last chunk then stands in for it.
    // A last chunk at 1000 with 50 bytes of payload gives 1062.
    if (FFileEnd < 0 && !FChunks.empty())
      FFileEnd = FChunks.back().Offset + ChunkFrameBytes + FChunks.back().Length;
  }

  size_t Count() const { return FChunks.size(); }
  int64_t DataEnd() const { return FDataStart.back(); }
  int64_t DataStart(size_t Chunk) const { return FDataStart[Chunk]; }
  int64_t ChunkOffset(size_t Chunk) const { return FChunks[Chunk].Offset; }
  bool InFile(int64_t Offset) const { return Offset >= 0 && Offset < FFileEnd; }
  // The chunk whose length field is at Offset.
  std::optional<size_t> ChunkAt(int64_t Offset) const {
    // The binary search needs the chunks in ascending order of Offset. It finds the first chunk at
    // or after the offset, so the equality test below is what refuses an offset into the middle of
    // a chunk.
    const auto It =
        std::lower_bound(FChunks.begin(), FChunks.end(), Offset,
                         [](const TImageDataChunkFrame& C, int64_t O) { return C.Offset < O; });
    if (It == FChunks.end() || It->Offset != Offset)
      return std::nullopt;
    return static_cast<size_t>(It - FChunks.begin());
  }

private:
  // A view of the layout's chunks, not a copy: the layout must outlive the index.
  std::span<const TImageDataChunkFrame> FChunks;
  std::vector<int64_t> FDataStart;
  int64_t FFileEnd = 0;
};

// Builds the plan segment by segment: each new segment closes the one before it, and the last
// one runs to the end of the rows and of the data.
class TPlanBuilder {
public:
  TPlanBuilder(const TChunkIndex& Index, int32_t Height, TSegmentPlan& Plan)
      : FIndex(Index), FHeight(Height), FPlan(Plan) {}

  // Starts a segment at row FirstRow and at chunk Chunk; false when it holds no row or no
  // data of its own (the caller reports it).
  bool Add(int32_t FirstRow, size_t Chunk) {
    const int64_t Start = FIndex.DataStart(Chunk);
    if (!FPlan.Segments.empty()) {
      TImageSegment& Last = FPlan.Segments.back();
      // Compares data positions, not chunk indexes, so a segment made of empty chunks is refused
      // too. With lengths 100, 0 and 50, chunks 1 and 2 both start at 100 and cannot start two
      // successive segments.
      if (FirstRow <= Last.FirstRow || Start <= Last.DataStart)
        return false;
    }
    // The row count and data size stay 0 until Close fills them in.
    FPlan.Segments.push_back({FirstRow, 0, Start, 0});
    return true;
  }
  // Closes the plan: every segment's rows and data run to the next one's start, the last
  // one's to the end. A last segment left without data (empty IDAT chunks at the end) is
  // merged into the one before it.
  void Finish() {
    auto& Segments = FPlan.Segments;
    Close();
    // Add notices an empty segment when the next one arrives, so the last one has to be checked
    // here. Removing one is enough: data starts rise strictly, so the segment before it has data.
    // If the only segment is empty, the plan ends up with none. A problem found earlier is kept.
    if (!Segments.empty() && Segments.back().DataSize <= 0) {
      if (FPlan.Problem.empty())
        FPlan.Problem = "segment " + std::to_string(Segments.size() - 1) + " holds no image data";
      Segments.pop_back();
      Close();
    }
  }

private:
  // Works from the starts alone, so it can run again after a segment has been removed.
  void Close() {
    auto& Segments = FPlan.Segments;
    for (size_t I = 0; I < Segments.size(); ++I) {
      const bool Last = I + 1 == Segments.size();
      const int32_t EndRow = Last ? FHeight : Segments[I + 1].FirstRow;
      const int64_t EndData = Last ? FIndex.DataEnd() : Segments[I + 1].DataStart;
      Segments[I].RowCount = EndRow - Segments[I].FirstRow;
      Segments[I].DataSize = EndData - Segments[I].DataStart;
    }
  }

  const TChunkIndex& FIndex;
  int32_t FHeight;
  TSegmentPlan& FPlan;
};

std::string Segment(size_t Index) {
  return "segment " + std::to_string(Index);
}

TSegmentPlan NoPlan(std::string Problem) {
  TSegmentPlan Plan;
  Plan.Problem = std::move(Problem);
  return Plan;
}

// What every table needs before its entries are read.
std::optional<std::string> LayoutProblem(const TSegmentLayout& Layout) {
  // Must pass before CountProblem, which casts the height to unsigned, and before the parsers ask
  // for the offset of chunk 0.
  if (Layout.InterlaceMethod != 0)
    return "the image is interlaced: segments are defined for non-interlaced images only";
  if (Layout.Height <= 0)
    return "the image has no rows";
  if (Layout.Chunks.empty())
    return "the file has no IDAT chunk";
  return std::nullopt;
}

std::optional<std::string> CountProblem(uint32_t Count, int32_t Height) {
  if (Count == 0)
    return "segment count 0";
  // A count below the height gives every strip of StripFirstRow at least one row. An image of one
  // row therefore never gets a plan.
  if (Count >= static_cast<uint32_t>(Height))
    return "segment count " + std::to_string(Count) + " is not below the image height " +
           std::to_string(Height);
  return std::nullopt;
}

TSegmentPlan PlanMark(std::span<const uint8_t> Payload, const TSegmentLayout& Layout) {
  if (Payload.size() < 6)
    return NoPlan("length " + std::to_string(Payload.size()) + ", must be at least 6");
  const uint8_t Method = Payload[0], Type = Payload[1];
  const uint32_t Count = LoadBigEndian32(Payload.data() + 2);
  if (Method != 0)
    return NoPlan("segmentation method " + std::to_string(Method) + " is not defined (0)");
  if (Type > 1)
    return NoPlan("segmentation type " + std::to_string(Type) + " is not defined (0 or 1)");
  if (const auto Problem = LayoutProblem(Layout))
    return NoPlan(*Problem);
  if (const auto Problem = CountProblem(Count, Layout.Height))
    return NoPlan(*Problem);
  // Type 0 stores a 4-byte offset for each segment but the first, so 3 segments need 14 bytes;
  // type 1 stores none. Count is at least 1 here, so the subtraction cannot wrap, and the exact
  // length keeps the reads in the loop within the payload.
  const uint64_t Expected = Type == 0 ? 6 + 4 * (uint64_t{Count} - 1) : 6;
  if (Payload.size() != Expected)
    return NoPlan("length " + std::to_string(Payload.size()) + ", must be " +
                  std::to_string(Expected) + " for " + std::to_string(Count) +
                  (Count == 1 ? " segment" : " segments") + " of type " + std::to_string(Type));

  const TChunkIndex Index(Layout);
  TSegmentPlan Plan;
  Plan.FirstRowsIndependent = true;
  TPlanBuilder Builder(Index, Layout.Height, Plan);
  // The first segment cannot be refused, since there is none before it to compare with.
  Builder.Add(0, 0);
  size_t Chunk = 0;
  for (uint32_t K = 1; K < Count; ++K) {
    const int32_t FirstRow = StripFirstRow(Layout.Height, Count, K);
    if (Type == 1) {
      Chunk = K;
      if (Chunk >= Index.Count()) {
        Plan.Problem = Segment(K) + " has no IDAT chunk of its own (the file has " +
                       std::to_string(Index.Count()) + ")";
        break;
      }
    } else {
      const uint32_t Offset = LoadBigEndian32(Payload.data() + 6 + 4 * (K - 1));
      // Chunk still names the start of the previous segment, so each offset counts from that
      // segment's first chunk and not from the table. If that segment is one chunk with 100 bytes
      // of payload and the next chunk follows directly, the offset is 112.
      const int64_t At = Index.ChunkOffset(Chunk) + Offset;
      const std::string What = "offset " + std::to_string(Offset) + " of " + Segment(K);
      if (Offset == 0 || Offset > LargestOffset) {
        Plan.Problem = What + " is not between 1 and 2^31 - 1";
        break;
      }
      if (!Index.InFile(At)) {
        Plan.Problem = What + " lies outside the file";
        break;
      }
      const auto Found = Index.ChunkAt(At);
      if (!Found) {
        Plan.Problem = What + " does not point at an IDAT chunk";
        break;
      }
      Chunk = *Found;
    }
    // Strip starts always rise here, so a refusal can only mean that the data position did not
    // move on, which is the previous segment's lack of data.
    if (!Builder.Add(FirstRow, Chunk)) {
      Plan.Problem = Segment(K - 1) + " holds no image data";
      break;
    }
  }
  // The segments are kept in this case; the last one takes in the surplus chunks.
  if (Plan.Problem.empty() && Type == 1 && Index.Count() > Count)
    Plan.Problem = "the file has " + std::to_string(Index.Count()) + " IDAT chunks for " +
                   std::to_string(Count) + " segments";
  Builder.Finish();
  return Plan;
}

TSegmentPlan PlanDot(std::span<const uint8_t> Payload, const TSegmentLayout& Layout) {
  if (Payload.size() < 4)
    return NoPlan("length " + std::to_string(Payload.size()) + ", must be at least 4");
  const uint32_t Count = LoadBigEndian32(Payload.data());
  // A 4-byte count and 12 bytes per entry, computed in 64 bits because a large count would
  // overflow 32. With a count of at least 1, the first entry's offset at byte 12 is sure to be
  // there.
  const uint64_t Expected = 4 + 12 * uint64_t{Count};
  if (Payload.size() != Expected)
    return NoPlan("length " + std::to_string(Payload.size()) + ", must be " +
                  std::to_string(Expected) + " for " + std::to_string(Count) +
                  (Count == 1 ? " segment" : " segments"));
  if (const auto Problem = LayoutProblem(Layout))
    return NoPlan(*Problem);
  if (const auto Problem = CountProblem(Count, Layout.Height))
    return NoPlan(*Problem);

  const TChunkIndex Index(Layout);
  // Offsets count from the iDOT chunk; without its place, from where the first entry puts it.
  const uint32_t FirstOffset = LoadBigEndian32(Payload.data() + 12);
  // With the first IDAT chunk at 100 and a first offset of 40, the base is 60. The first entry
  // then matches the first chunk by construction, and only the later entries are really tested.
  const int64_t Base =
      Layout.TableOffset ? *Layout.TableOffset : Index.ChunkOffset(0) - FirstOffset;
  TSegmentPlan Plan;
  TPlanBuilder Builder(Index, Layout.Height, Plan);
  // The first row not yet covered. Each entry must start exactly there, which rules out both
  // overlaps and gaps.
  int64_t ExpectedRow = 0;
  for (uint32_t K = 0; K < Count; ++K) {
    const uint8_t* Entry = Payload.data() + 4 + 12 * size_t{K};
    const uint32_t FirstRow = LoadBigEndian32(Entry);
    const uint32_t Rows = LoadBigEndian32(Entry + 4);
    const uint32_t Offset = LoadBigEndian32(Entry + 8);
    const std::string Name = Segment(K);
    if (FirstRow < ExpectedRow) {
      Plan.Problem = Name + " starts at row " + std::to_string(FirstRow) +
                     ", overlapping the rows before it (up to " + std::to_string(ExpectedRow - 1) +
                     ")";
      break;
    }
    if (FirstRow > ExpectedRow) {
      Plan.Problem = "rows " + std::to_string(ExpectedRow) + " to " + std::to_string(FirstRow - 1) +
                     " are in no segment";
      break;
    }
    // The sum is taken in 64 bits: 10 plus 0xFFFFFFFF rows would wrap to 9 in 32 bits and pass.
    // The check also makes the later cast of FirstRow to int32_t lossless.
    if (Rows == 0 || int64_t{FirstRow} + Rows > Layout.Height) {
      Plan.Problem = Name + " has " + std::to_string(Rows) + " rows from row " +
                     std::to_string(FirstRow) + " (the image has " + std::to_string(Layout.Height) +
                     ")";
      break;
    }
    const int64_t At = Base + Offset;
    const std::string What = "offset " + std::to_string(Offset) + " of " + Name;
    if (!Index.InFile(At)) {
      Plan.Problem = What + " lies outside the file";
      break;
    }
    const auto Chunk = Index.ChunkAt(At);
    if (!Chunk) {
      Plan.Problem = What + " does not point at an IDAT chunk";
      break;
    }
    if (K == 0 && *Chunk != 0) {
      Plan.Problem = What + " does not point at the first IDAT chunk";
      break;
    }
    // Rows have advanced by now, so a refusal means the data start did not. It cannot happen for
    // the first entry, so K - 1 does not wrap.
    if (!Builder.Add(static_cast<int32_t>(FirstRow), *Chunk)) {
      Plan.Problem = What + " does not point past the data of " + Segment(K - 1);
      break;
    }
    ExpectedRow = int64_t{FirstRow} + Rows;
  }
  if (Plan.Problem.empty() && ExpectedRow < Layout.Height)
    Plan.Problem = "rows " + std::to_string(ExpectedRow) + " to " +
                   std::to_string(Layout.Height - 1) + " are in no segment";
  Builder.Finish();
  return Plan;
}

} // namespace

int32_t StripFirstRow(int32_t Height, uint32_t N, uint32_t Index) {
  if (Index == 0 || N == 0)
    return 0;
  // Strip 0 takes the remainder on top of its share: height 10 in 3 strips gives starts 0, 4 and
  // 7, so 4, 3 and 3 rows. An Index equal to N yields the height.
  const int64_t Base = Height / int64_t{N};
  const int64_t Remainder = Height % int64_t{N};
  return static_cast<int32_t>(Remainder + Base * Index);
}

TSegmentPlan PlanImageSegments(const TChunkName& Kind, std::span<const uint8_t> Payload,
                               const TSegmentLayout& Layout) {
  if (Kind == ChunkNameOf("mARK"))
    return PlanMark(Payload, Layout);
  if (Kind == ChunkNameOf("iDOT"))
    return PlanDot(Payload, Layout);
  return NoPlan("not a segment table");
}
