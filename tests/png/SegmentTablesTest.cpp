// The segment tables of mARK and iDOT resolved against a file's IDAT chunks: good tables give
// every segment's rows and data, and every kind of lie gives no plan or a plan cut at the
// first bad segment, with the reason.
#include "png/SegmentTables.h"
#include "support/PngBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace {

// The file the tables are resolved against: signature and IHDR (33 bytes), a table chunk of
// 28 payload bytes at 33, then IDAT chunks of 100, 50 and 80 bytes at 73, 185 and 247, then
// IEND: 351 bytes. Ten rows.
const std::vector<TImageDataChunkFrame> Chunks = {{73, 100}, {185, 50}, {247, 80}};
// The base of the iDOT offsets: 40, 152 and 214 from here are the IDAT chunks at 73, 185 and 247.
constexpr int64_t TableAt = 33;
// The last IDAT chunk ends at 247 + 12 + 80 = 339, and IEND takes 12 more.
constexpr int64_t FileSize = 351;

// Type 0 wants Count - 1 offsets, each counted from the start of the segment before: 112 leads
// from 73 to 185, then 62 to 247. Type 1 wants none. Nothing is enforced here, so that cases can
// break either rule.
Bytes Mark(uint8_t Method, uint8_t Type, uint32_t Count, std::vector<uint32_t> Offsets = {}) {
  Bytes Out = Concat({{Method, Type}, Be32(Count)});
  for (const uint32_t O : Offsets)
    Out = Concat({Out, Be32(O)});
  return Out;
}

// Offset is unsigned 32 bits wide so that a case can hold 4000000000, beyond any signed 32-bit
// value.
struct TEntry {
  uint32_t FirstRow, Rows, Offset;
};
// The length is 4 + 12 * entries. It has no bearing on where the chunks lie: the layout handed
// over is fixed, so a table of three entries still finds the first IDAT chunk at offset 40.
Bytes Dot(std::vector<TEntry> Entries) {
  Bytes Out = Be32(static_cast<uint32_t>(Entries.size()));
  for (const TEntry& E : Entries)
    Out = Concat({Out, Be32(E.FirstRow), Be32(E.Rows), Be32(E.Offset)});
  return Out;
}

// The defaults describe the usual file, so a case names only what differs. Frames copies Chunks
// while Cases is being initialized, so Chunks must stay defined above it.
struct TCase {
  const char* Name;
  const char* Kind;
  Bytes Payload;
  std::vector<TImageSegment> Expected; // empty: no plan
  const char* Problem;                 // "" for none, else a part of the reason
  int32_t Height = 10;
  uint8_t Interlace = 0;
  bool KnownTable = true;
  std::vector<TImageDataChunkFrame> Frames = Chunks;
};

// The three segments of a good table over the three chunks: strips of 4, 3 and 3 rows.
const std::vector<TImageSegment> Three = {{0, 4, 0, 100}, {4, 3, 100, 50}, {7, 3, 150, 80}};

// A mARK table gives no row numbers: each strip gets height / count rows and the first also the
// remainder, so 10 rows in 4 make 4, 2, 2, 2. At a bad segment the plan is cut, and the segment
// before it takes all remaining rows and data. With 4 segments over 3 chunks, segment 3 has no
// chunk, so segment 2 grows from 2 rows to 4, from row 6. With offset 5 for segment 2, segment 1
// gets rows 4 to 9 and 50 + 80 = 130 bytes. A fault in the table's head, or in the first iDOT
// entry, gives no segments.
const TCase Cases[] = {
    {"mARK type 1", "mARK", Mark(0, 1, 3), Three, ""},
    {"mARK type 0", "mARK", Mark(0, 0, 3, {112, 62}), Three, ""},
    {"mARK type 0 over two chunks per segment",
     "mARK",
     Mark(0, 0, 2, {174}),
     {{0, 5, 0, 150}, {5, 5, 150, 80}},
     ""},
    {"mARK strips of 9 rows in 3",
     "mARK",
     Mark(0, 1, 3),
     {{0, 3, 0, 100}, {3, 3, 100, 50}, {6, 3, 150, 80}},
     "",
     9},
    {"mARK offset inside a chunk",
     "mARK",
     Mark(0, 0, 3, {112, 5}),
     {{0, 4, 0, 100}, {4, 6, 100, 130}},
     "offset 5 of segment 2 does not point at an IDAT chunk"},
    {"mARK offset out of the file",
     "mARK",
     Mark(0, 0, 3, {112, 100000}),
     {{0, 4, 0, 100}, {4, 6, 100, 130}},
     "offset 100000 of segment 2 lies outside the file"},
    {"mARK offset of zero",
     "mARK",
     Mark(0, 0, 3, {0, 62}),
     {{0, 10, 0, 230}},
     "offset 0 of segment 1"},
    {"mARK offset past 2^31 - 1",
     "mARK",
     Mark(0, 0, 2, {0x80000000u}),
     {{0, 10, 0, 230}},
     "not between 1 and 2^31 - 1"},
    {"mARK type 1 with fewer chunks than segments",
     "mARK",
     Mark(0, 1, 4),
     {{0, 4, 0, 100}, {4, 2, 100, 50}, {6, 4, 150, 80}},
     "segment 3 has no IDAT chunk of its own (the file has 3)"},
    {"mARK type 1 with more chunks than segments",
     "mARK",
     Mark(0, 1, 2),
     {{0, 5, 0, 100}, {5, 5, 100, 130}},
     "the file has 3 IDAT chunks for 2 segments"},
    {"mARK type 1 with an empty last chunk",
     "mARK",
     Mark(0, 1, 3),
     {{0, 4, 0, 100}, {4, 6, 100, 50}},
     "segment 2 holds no image data",
     10,
     0,
     true,
     {{73, 100}, {185, 50}, {247, 0}}},
    {"mARK method 1", "mARK", Mark(1, 1, 3), {}, "segmentation method 1 is not defined"},
    {"mARK type 2", "mARK", Mark(0, 2, 3), {}, "segmentation type 2 is not defined"},
    {"mARK count 0", "mARK", Mark(0, 1, 0), {}, "segment count 0"},
    {"mARK count of the height",
     "mARK",
     Mark(0, 1, 10),
     {},
     "segment count 10 is not below the image height 10"},
    {"mARK on an interlaced image", "mARK", Mark(0, 1, 3), {}, "interlaced", 10, 1},
    {"mARK type 0 short of an offset", "mARK", Mark(0, 0, 3, {112}), {}, "length 10, must be 14"},
    {"mARK type 1 with an offset", "mARK", Mark(0, 1, 3, {112}), {}, "length 10, must be 6"},
    {"mARK of 5 bytes", "mARK", {0, 1, 0, 0, 0}, {}, "length 5, must be at least 6"},

    {"iDOT", "iDOT", Dot({{0, 4, 40}, {4, 3, 152}, {7, 3, 214}}), Three, ""},
    {"iDOT of uneven segments",
     "iDOT",
     Dot({{0, 9, 40}, {9, 1, 214}}),
     {{0, 9, 0, 150}, {9, 1, 150, 80}},
     ""},
    {"iDOT placed by its first entry", "iDOT", Dot({{0, 4, 40}, {4, 3, 152}, {7, 3, 214}}), Three,
     "", 10, 0, false},
    {"iDOT rows overlapping",
     "iDOT",
     Dot({{0, 4, 40}, {4, 3, 152}, {6, 4, 214}}),
     {{0, 4, 0, 100}, {4, 6, 100, 130}},
     "segment 2 starts at row 6, overlapping the rows before it (up to 6)"},
    {"iDOT rows missing between segments",
     "iDOT",
     Dot({{0, 4, 40}, {4, 3, 152}, {8, 2, 214}}),
     {{0, 4, 0, 100}, {4, 6, 100, 130}},
     "rows 7 to 7 are in no segment"},
    {"iDOT rows missing at the end", "iDOT", Dot({{0, 4, 40}, {4, 3, 152}, {7, 2, 214}}), Three,
     "rows 9 to 9 are in no segment"},
    {"iDOT rows past the height",
     "iDOT",
     Dot({{0, 4, 40}, {4, 3, 152}, {7, 4, 214}}),
     {{0, 4, 0, 100}, {4, 6, 100, 130}},
     "segment 2 has 4 rows from row 7 (the image has 10)"},
    {"iDOT offset inside a chunk",
     "iDOT",
     Dot({{0, 4, 40}, {4, 3, 152}, {7, 3, 215}}),
     {{0, 4, 0, 100}, {4, 6, 100, 130}},
     "offset 215 of segment 2 does not point at an IDAT chunk"},
    {"iDOT offset out of the file",
     "iDOT",
     Dot({{0, 4, 40}, {4, 3, 4000000000u}, {7, 3, 214}}),
     {{0, 10, 0, 230}},
     "offset 4000000000 of segment 1 lies outside the file"},
    {"iDOT segments out of order",
     "iDOT",
     Dot({{0, 4, 40}, {4, 3, 214}, {7, 3, 152}}),
     {{0, 4, 0, 150}, {4, 6, 150, 80}},
     "offset 152 of segment 2 does not point past the data of segment 1"},
    {"iDOT first entry past the first chunk",
     "iDOT",
     Dot({{0, 4, 152}, {4, 6, 214}}),
     {},
     "does not point at the first IDAT chunk"},
    {"iDOT first entry after row 0",
     "iDOT",
     Dot({{1, 9, 40}}),
     {},
     "rows 0 to 0 are in no segment"},
    {"iDOT count of the height",
     "iDOT",
     Dot({{0, 1, 40}, {1, 1, 152}}),
     {},
     "segment count 2 is not below the image height 2",
     2},
    {"iDOT count 0", "iDOT", Dot({}), {}, "segment count 0"},
    {"iDOT length not of its count",
     "iDOT",
     Concat({Dot({{0, 4, 40}, {4, 6, 152}}), {0}}),
     {},
     "length 29, must be 28 for 2 segments"},
    {"iDOT on an interlaced image",
     "iDOT",
     Dot({{0, 4, 40}, {4, 6, 152}}),
     {},
     "interlaced",
     10,
     1},
    {"iDOT of 3 bytes", "iDOT", {0, 0, 0}, {}, "length 3, must be at least 4"},
    {"an image of no rows", "iDOT", Dot({{0, 4, 40}}), {}, "no rows", 0},
    {"a file of no IDAT chunk", "mARK", Mark(0, 1, 3), {}, "no IDAT chunk", 10, 0, true, {}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of TCase.
// Failures then show the case's name instead of a dump of its bytes.
void PrintTo(const TCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class SegmentTables : public testing::TestWithParam<TCase> {};

TEST_P(SegmentTables, ResolveToTheirSegmentsOrSayWhyNot) {
  const TCase& C = GetParam();
  // Exactly four characters are copied, without the terminating zero, so Kind must have at least
  // four.
  TChunkName Kind{};
  std::copy_n(C.Kind, 4, Kind.begin());
  TSegmentLayout Layout;
  Layout.Height = C.Height;
  Layout.InterlaceMethod = C.Interlace;
  Layout.Chunks = C.Frames;
  // Left unset, the table's place has to come from the first entry: 40 before the first IDAT chunk
  // at 73 is 33 again.
  if (C.KnownTable)
    Layout.TableOffset = TableAt;
  Layout.FileSize = FileSize;
  const TSegmentPlan Plan = PlanImageSegments(Kind, C.Payload, Layout);

  // Must end the test on a mismatch, since the loop indexes both lists by the expected size.
  ASSERT_EQ(Plan.Segments.size(), C.Expected.size()) << Plan.Problem;
  for (size_t I = 0; I < C.Expected.size(); ++I) {
    SCOPED_TRACE("segment " + std::to_string(I));
    EXPECT_EQ(Plan.Segments[I].FirstRow, C.Expected[I].FirstRow);
    EXPECT_EQ(Plan.Segments[I].RowCount, C.Expected[I].RowCount);
    // Counts payload bytes over all IDAT chunks joined, not file positions: the chunk at 185
    // starts at 100.
    EXPECT_EQ(Plan.Segments[I].DataStart, C.Expected[I].DataStart);
    EXPECT_EQ(Plan.Segments[I].DataSize, C.Expected[I].DataSize);
  }
  // Checked apart from the segments, because a plan can have segments and a problem at once.
  if (*C.Problem == '\0')
    EXPECT_EQ(Plan.Problem, "");
  else
    EXPECT_NE(Plan.Problem.find(C.Problem), std::string::npos) << Plan.Problem;
  // Only a mARK table that gave a plan promises that segments start with rows that do not look
  // back; iDOT does not, even when it is sound.
  EXPECT_EQ(Plan.FirstRowsIndependent, std::string(C.Kind) == "mARK" && !Plan.Segments.empty());
}

// Test names may hold only letters, digits and underscores, so "mARK type 1" becomes mARK_type_1.
// Case names must still differ after that, or the tests cannot be registered.
INSTANTIATE_TEST_SUITE_P(Tables, SegmentTables, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TCase>& Info) {
                           std::string Name;
                           for (const char* P = Info.param.Name; *P; ++P)
                             Name += std::isalnum(static_cast<unsigned char>(*P)) ? *P : '_';
                           return Name;
                         });

// A table lies in every way the reader must survive: every length, count and offset field
// read from random bytes gives segments that tile the rows and the data in order.
TEST(SegmentTablesRandom, AnyPayloadGivesSegmentsThatTileTheImage) {
  // A fixed seed makes the payloads the same in each run, so a failing round can be repeated.
  uint32_t Seed = 12345;
  auto Next = [&] {
    Seed = Seed * 1103515245u + 12345u;
    // Takes bits 16 to 23, as the low bits of such a generator repeat after short periods.
    return static_cast<uint8_t>(Seed >> 16);
  };
  for (int Round = 0; Round < 2000; ++Round) {
    // 0 to 47 bytes, so empty and cut-off tables occur too.
    Bytes Payload(Next() % 48);
    // About three bytes in four are 0, 1 or 2. Evenly random bytes would nearly always give huge
    // counts, and the tables would be turned down before their segments are looked at.
    for (uint8_t& B : Payload)
      B = Next() % 4 == 0 ? Next() : static_cast<uint8_t>(Next() % 3);
    // In every other round the mARK method is the defined one, so that more tables get past that
    // check. For iDOT this clears the top byte of the count.
    if (Payload.size() >= 2 && Round % 2 == 0)
      Payload[0] = 0;
    TSegmentLayout Layout;
    // 1 to 12 rows. Height 1 leaves no valid count, as a count must be above 0 and below the
    // height.
    Layout.Height = 1 + Next() % 12;
    Layout.Chunks = Chunks;
    Layout.TableOffset = TableAt;
    Layout.FileSize = FileSize;
    for (const char* Kind : {"mARK", "iDOT"}) {
      TChunkName Name{};
      std::copy_n(Kind, 4, Name.begin());
      const TSegmentPlan Plan = PlanImageSegments(Name, Payload, Layout);
      // Where the next segment must start, in rows and in data bytes. Equality with these in the
      // loop rules out gaps and overlaps alike.
      int32_t Row = 0;
      int64_t Data = 0;
      for (const TImageSegment& S : Plan.Segments) {
        ASSERT_EQ(S.FirstRow, Row);
        ASSERT_EQ(S.DataStart, Data);
        // An empty segment would pass the two checks above without moving the totals, so it is
        // ruled out here.
        ASSERT_GT(S.RowCount, 0);
        ASSERT_GT(S.DataSize, 0);
        Row += S.RowCount;
        Data += S.DataSize;
      }
      if (!Plan.Segments.empty()) {
        // Holds for a cut plan as well, since its last segment takes the rest. The data total is
        // 100 + 50 + 80 = 230.
        EXPECT_EQ(Row, Layout.Height);
        EXPECT_EQ(Data, 230);
      } else {
        // A table that gives no plan must come with a reason.
        EXPECT_NE(Plan.Problem, "");
      }
    }
  }
}

} // namespace
