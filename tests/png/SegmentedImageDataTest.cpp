// The pieces of segmented image data as the encoder makes them: the strips of method 0, the
// refiltered first rows, and the IDAT chunks with the mARK payload that finds them.
#include "png/SegmentedImageData.h"
#include "png/PngError.h"
#include "support/ChunkTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Four rows of six grey bytes each, filter bytes first; strips of two rows.
const std::vector<TSegmentStrip> TwoStrips = {{0, 2}, {2, 2}};

Bytes Rows(const Bytes& Third) {
  Bytes R = {0, 5, 5, 5, 5, 5, 5, 2, 0, 0, 0, 0, 0, 0};
  R.insert(R.end(), Third.begin(), Third.end());
  Bytes Last = {0, 9, 9, 9, 9, 9, 9};
  R.insert(R.end(), Last.begin(), Last.end());
  return R;
}

} // namespace

TEST(SegmentStrips, EqualHeightsTheFirstTallerByTheRemainder) {
  EXPECT_EQ(SegmentStrips(23, 3), (std::vector<TSegmentStrip>{{0, 9}, {9, 7}, {16, 7}}));
  EXPECT_EQ(SegmentStrips(10, 2), (std::vector<TSegmentStrip>{{0, 5}, {5, 5}}));
  EXPECT_EQ(SegmentStrips(3, 2), (std::vector<TSegmentStrip>{{0, 2}, {2, 1}}));
  for (const auto& [Height, Count] : {std::pair{5, 5}, {5, 6}, {5, 1}, {5, 0}, {0, 2}})
    EXPECT_EQ(MessageOf([&] { SegmentStrips(Height, Count); }),
              "Segment count " + std::to_string(Count) +
                  " needs an image height above it (the height is " + std::to_string(Height) + ")");
}

TEST(SegmentFirstRows, AFirstRowThatLooksUpTakesTheCheaperOfNoneAndSub) {
  // Row 2 is filtered Up over row 1 (raw 5 5 5 5 5 5): its raw bytes are 5 more than stored.
  struct TCase {
    const char* Name;
    Bytes Stored; // row 2 as stored
    Bytes Expected;
  };
  const TCase Cases[] = {
      // A ramp: Sub gives small differences.
      {"ramp", {2, 5, 15, 25, 35, 45, 55}, {1, 10, 10, 10, 10, 10, 10}},
      // Alternating bytes: Sub costs more than the raw bytes.
      {"alternating", {2, 252, 195, 252, 195, 252, 195}, {0, 1, 200, 1, 200, 1, 200}},
      // Already None or Sub: kept as it is.
      {"none", {0, 3, 1, 4, 1, 5, 9}, {0, 3, 1, 4, 1, 5, 9}},
      {"sub", {1, 200, 1, 1, 1, 1, 1}, {1, 200, 1, 1, 1, 1, 1}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Bytes R = Rows(Case.Stored);
    const Bytes Before = R;
    EXPECT_EQ(SegmentFirstRowsStandAlone(R, 6, TwoStrips), Case.Stored[0] <= 1);
    FilterSegmentFirstRows(R, 6, 1, TwoStrips);
    EXPECT_TRUE(SegmentFirstRowsStandAlone(R, 6, TwoStrips));
    Bytes Want = Before;
    std::copy(Case.Expected.begin(), Case.Expected.end(), Want.begin() + 14);
    EXPECT_EQ(R, Want);
  }
}

TEST(SegmentFirstRows, AnUnknownFilterOnTheWayChangesNothing) {
  Bytes R = Rows({2, 5, 15, 25, 35, 45, 55});
  R[0] = 7; // row 0: no such filter type (the 32-bit build reads it modulo 128 as well)
  const Bytes Before = R;
  EXPECT_EQ(MessageOf([&] { FilterSegmentFirstRows(R, 6, 1, TwoStrips); }), "Unsupported Filter");
  EXPECT_EQ(R, Before);
  Bytes Short(R.begin(), R.begin() + 20); // the last strip's rows are not all there
  EXPECT_EQ(MessageOf([&] { FilterSegmentFirstRows(Short, 6, 1, TwoStrips); }),
            "Data not complete");
}

TEST(SegmentChunks, OneChunkPerSegmentOrOffsetsBetweenTheirFirstChunks) {
  const Bytes Stream = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<int64_t> Offsets = {0, 4, 7};
  // Every segment fits: type 1, no offsets.
  TSegmentedChunks Laid = LaySegmentChunks(Stream, Offsets, 4);
  EXPECT_EQ(Laid.Table, (Bytes{0, 1, 0, 0, 0, 3}));
  ASSERT_EQ(Laid.Chunks.size(), 3u);
  EXPECT_EQ(Bytes(Laid.Chunks[1].begin(), Laid.Chunks[1].end()), (Bytes{5, 6, 7}));
  // The first segment needs two chunks of at most 3 bytes: type 0, each distance counting
  // every chunk's 12 framing bytes.
  Laid = LaySegmentChunks(Stream, Offsets, 3);
  EXPECT_EQ(Laid.Table, Concat({{0, 0}, Be32(3), Be32(12 + 3 + 12 + 1), Be32(12 + 3)}));
  ASSERT_EQ(Laid.Chunks.size(), 4u);
  EXPECT_EQ(Bytes(Laid.Chunks[1].begin(), Laid.Chunks[1].end()), (Bytes{4}));
  EXPECT_EQ(Bytes(Laid.Chunks[3].begin(), Laid.Chunks[3].end()), (Bytes{8, 9, 10}));
  // Layouts that describe no segments.
  for (const std::vector<int64_t>& Bad :
       {std::vector<int64_t>{0}, {1, 4}, {0, 4, 4}, {0, 7, 4}, {0, 10}})
    EXPECT_EQ(MessageOf([&] { LaySegmentChunks(Stream, Bad, 4); }), "Invalid segment layout");
}
