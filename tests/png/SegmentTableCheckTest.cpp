// The checker reads the mARK and iDOT tables against the IDAT chunks where the walk found them:
// a sound table is clean, and the first inconsistency of one that lies is a warning on it.
#include "png/PngValidator.h"
#include "support/PngBuilder.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace {

// Four rows of a 4 × 4 grey image (the third filtered ThirdFilter, the others None), deflated
// and cut into two IDAT payloads.
struct TData {
  // The two halves of one zlib stream. Neither inflates alone, so they must go into the file in
  // this order.
  Bytes First, Second;
};
TData Data(uint8_t ThirdFilter = 0) {
  Bytes Rows;
  for (int Y = 0; Y < 4; ++Y)
    Rows.insert(Rows.end(), {Y == 2 ? ThirdFilter : uint8_t{0}, static_cast<uint8_t>(Y), 9, 8, 7});
  const Bytes Z = Deflate(Rows);
  const size_t Half = Z.size() / 2;
  return {Bytes(Z.begin(), Z.begin() + static_cast<ptrdiff_t>(Half)),
          Bytes(Z.begin() + static_cast<ptrdiff_t>(Half), Z.end())};
}

// The method byte is fixed at 0. Count and Offsets are not held against each other, so a case can
// lie: count 3 of type 0 with one offset makes 6 + 4 = 10 bytes where 6 + 2 * 4 = 14 are due.
Bytes Mark(uint8_t Type, uint32_t Count, std::vector<uint32_t> Offsets = {}) {
  Bytes Out = Concat({{0, Type}, Be32(Count)});
  for (const uint32_t O : Offsets)
    Out = Concat({Out, Be32(O)});
  return Out;
}

// Each entry is first row, row count and offset, the offset counted from the start of the table
// chunk. With two entries that chunk takes 12 + 4 + 2 * 12 = 40 bytes, so the first IDAT chunk
// lies at 40.
Bytes Dot(std::vector<std::array<uint32_t, 3>> Entries) {
  Bytes Out = Be32(static_cast<uint32_t>(Entries.size()));
  for (const auto& E : Entries)
    Out = Concat({Out, Be32(E[0]), Be32(E[1]), Be32(E[2])});
  return Out;
}

// The file: IHDR, the table chunk right before the two IDAT chunks, IEND.
Bytes FileWith(const std::string& Kind, const Bytes& Table, uint8_t Interlace = 0,
               uint8_t ThirdFilter = 0) {
  const TData D = Data(ThirdFilter);
  return PngBuilder()
      .Ihdr(4, 4, 8, 0, Interlace)
      .Chunk(Kind, Table)
      .Idat(D.First)
      .Idat(D.Second)
      .Iend()
      .Data();
}

// Make runs inside the test loop, so a file is built only when its case comes up.
struct TCase {
  const char* Name;
  std::function<Bytes()> Make;
  const char* Warning; // "" for a clean check
};

// The distance from the first IDAT chunk's start to the second's.
uint32_t FirstSpan() {
  // The 12 bytes are the length, type and CRC fields around the payload. Data() is taken with
  // filter 0 here, so the result fits a file of another ThirdFilter only while its stream is cut
  // at the same length.
  return 12 + static_cast<uint32_t>(Data().First.size());
}

const TCase Cases[] = {
    {"mARK type 1", [] { return FileWith("mARK", Mark(1, 2)); }, ""},
    {"mARK type 0", [] { return FileWith("mARK", Mark(0, 2, {FirstSpan()})); }, ""},
    {"iDOT",
     [] {
       return FileWith("iDOT", Dot({{0, 2, 40}, {2, 2, 40 + FirstSpan()}}));
     },
     ""},
    {"mARK offset inside a chunk", [] { return FileWith("mARK", Mark(0, 2, {FirstSpan() - 1})); },
     "does not point at an IDAT chunk"},
    {"mARK offset out of the file", [] { return FileWith("mARK", Mark(0, 2, {100000})); },
     "offset 100000 of segment 1 lies outside the file"},
    {"mARK type 1 over one chunk too many",
     [] {
       // The empty chunk adds nothing to the zlib stream, so the pixels stay intact and just the
       // number of chunks is off.
       const TData D = Data();
       return PngBuilder()
           .Ihdr(4, 4, 8, 0)
           .Chunk("mARK", Mark(1, 2))
           .Idat(D.First)
           .Idat({})
           .Idat(D.Second)
           .Iend()
           .Data();
     },
     "the file has 3 IDAT chunks for 2 segments"},
    {"mARK count of the height", [] { return FileWith("mARK", Mark(1, 4)); },
     "segment count 4 is not below the image height 4"},
    {"mARK of the wrong length", [] { return FileWith("mARK", Mark(0, 3, {1})); },
     "length 10, must be 14 for 3 segments of type 0"},
    {"mARK method 1",
     [] {
       // Written out by hand because Mark() has no way to set the method byte.
       return FileWith("mARK", Concat({{1, 1}, Be32(2)}));
     },
     "segmentation method 1 is not defined"},
    {"mARK on an interlaced image", [] { return FileWith("mARK", Mark(1, 2), 1); },
     "the image is interlaced"},
    {"mARK segment starting with a row filtered Up",
     [] { return FileWith("mARK", Mark(1, 2), 0, 2); },
     "segment 1 starts at row 2, filtered Up: it looks at the segment before it"},
    {"mARK segment starting with a row filtered Paeth",
     [] { return FileWith("mARK", Mark(1, 2), 0, 4); }, "filtered Paeth"},
    {"mARK segment starting with a row filtered Sub",
     [] { return FileWith("mARK", Mark(1, 2), 0, 1); }, ""},
    {"iDOT segment starting with a row filtered Up",
     [] {
       // The same row filter draws a warning under mARK; an iDOT table is not held to it.
       return FileWith("iDOT", Dot({{0, 2, 40}, {2, 2, 40 + FirstSpan()}}), 0, 2);
     },
     ""},
    {"a table too long to be read",
     [] {
       // 6 bytes of table and 4194304 of filling give the 4194310 in the message.
       return FileWith("mARK", Concat({Mark(0, 2), Bytes(size_t(4) << 20, 1)}));
     },
     "the segment table of 4194310 bytes is too long to be checked"},
    {"iDOT rows overlapping",
     [] {
       // Segment 0 takes rows 0 and 1, so the next may not start before row 2.
       return FileWith("iDOT", Dot({{0, 2, 40}, {1, 3, 40 + FirstSpan()}}));
     },
     "segment 1 starts at row 1, overlapping the rows before it"},
    {"iDOT rows missing",
     [] {
       // The second entry covers row 2 alone, which leaves row 3 out.
       return FileWith("iDOT", Dot({{0, 2, 40}, {2, 1, 40 + FirstSpan()}}));
     },
     "rows 3 to 3 are in no segment"},
    {"iDOT first offset before the first chunk",
     [] {
       // 33 + 28 = 61 falls inside the table chunk itself, which ends at 73.
       return FileWith("iDOT", Dot({{0, 2, 28}, {2, 2, 40 + FirstSpan()}}));
     },
     "offset 28 of segment 0 does not point at an IDAT chunk"},
};

TEST(SegmentTableCheck, TablesThatLieAreWarnedOfOnTheirChunk) {
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TPngValidation Result = ValidatePng(Case.Make());
    std::string All;
    for (const TPngProblem& P : Result.Problems)
      All += FormatPngProblem(P) + "\n";
    // A clean case allows no problem anywhere in the file, not just none on the table.
    if (*Case.Warning == '\0') {
      EXPECT_TRUE(Result.Problems.empty()) << All;
      continue;
    }
    // The table's problem alone is on its chunk (an interlaced file's rows have their own).
    std::vector<TPngProblem> OnTable;
    for (const TPngProblem& P : Result.Problems)
      if (P.Chunk == "mARK" || P.Chunk == "iDOT")
        OnTable.push_back(P);
    // Guards the index below. A failure here ends the whole test, so the cases after it are not
    // tried.
    ASSERT_EQ(OnTable.size(), 1u) << All;
    const TPngProblem& P = OnTable[0];
    EXPECT_EQ(P.Severity, psWarning) << All;
    // 8 bytes of signature and 25 of IHDR chunk come before the table.
    EXPECT_EQ(P.Offset, 33) << All;
    EXPECT_NE(P.Message.find(Case.Warning), std::string::npos) << All;
  }
}

} // namespace
