/*
 * Checks the row-by-row listing that WalkFileLayout makes of a PNG file, from a byte buffer or
 * from a stream. The tests build files in memory, walk them and compare offsets, stored lengths,
 * CRCs and summaries, mostly through the LayoutRowText form of a row. Damaged files have to end in
 * one row that takes up the bytes left over, so that the rows still cover the file. Two
 * hand-written streams show that the walk copes with tiny reads and keeps its own requests small.
 * AttachProblems comes after the walk and spreads the findings of ValidatePng over the finished
 * rows.
 */
#include "png/FileLayout.h"

#include "PngBuilder.h"
#include "png/PngValidator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Raw image data as PNG wants it before compression: Height rows, each a filter byte followed by
// Width * BytesPerPixel sample bytes. A 4x3 image with 3 bytes per pixel gives 3 * (1 + 12) = 39
// bytes.
Bytes Scanlines(uint32_t Width, uint32_t Height, uint8_t BytesPerPixel) {
  Bytes Rows;
  for (uint32_t Y = 0; Y < Height; ++Y) {
    // Filter type 0 (None): the samples of the row stand as they are.
    Rows.push_back(0);
    for (uint32_t X = 0; X < Width * BytesPerPixel; ++X)
      Rows.push_back(static_cast<uint8_t>(X * 7 + Y));
  }
  return Rows;
}

// The 26 bytes of an APNG frame control chunk: five 32-bit fields, a delay of 1/10 second as two
// 16-bit numbers, then the dispose and blend bytes, both 0. Sequence numbers are shared with fdAT,
// so callers count through both kinds of chunk.
Bytes FcTL(uint32_t Sequence, uint32_t Width, uint32_t Height, uint32_t X, uint32_t Y) {
  return Concat(
      {Be32(Sequence), Be32(Width), Be32(Height), Be32(X), Be32(Y), Be16(1), Be16(10), {0, 0}});
}

// Turns a layout into one string per row, so that two layouts compare with a single EXPECT_EQ and
// a failure prints readable rows.
std::vector<std::string> Lines(const TFileLayout& Layout) {
  std::vector<std::string> Result;
  for (const TLayoutRow& Row : Layout.Rows)
    Result.push_back(LayoutRowText(Row));
  return Result;
}

// A stream that hands out a file it makes up as it goes: a signature, an IHDR, one IDAT of
// DataLength bytes of zeros and an IEND, never held anywhere. It keeps the largest read asked
// of it.
class TGeneratedStream : public TStream {
public:
  // Only the two ends are stored: 33 bytes of signature and IHDR plus the 8 bytes of the IDAT's
  // length and type in front, and 16 bytes behind. The size is summed in 64 bits, since a
  // DataLength near 2^31 takes the total past the 32-bit signed range.
  explicit TGeneratedStream(uint32_t DataLength) : FDataLength(DataLength) {
    FHead = PngBuilder().Ihdr(1 << 16, 1 << 14, 8, 6).Data();
    const Bytes Frame = Concat({Be32(DataLength), Text("IDAT")});
    FHead.insert(FHead.end(), Frame.begin(), Frame.end());
    FTail = Concat({Be32(0), PngBuilder(false).Iend().Data()}); // the IDAT's CRC (wrong), IEND
    FSize = static_cast<int64_t>(FHead.size()) + DataLength + static_cast<int64_t>(FTail.size());
  }
  // Fills the buffer from whichever of the three regions FPos is in, and goes round again when a
  // request crosses a border. It therefore returns less than Count only at the end of the file,
  // unlike TTrickleStream.
  int64_t Read(void* Buffer, int64_t Count) override {
    // Notes the size asked for, not the size delivered, because the request is what shows how
    // large a buffer the reader uses.
    LargestRead = std::max(LargestRead, Count);
    auto* Out = static_cast<uint8_t*>(Buffer);
    int64_t Done = 0;
    while (Done < Count && FPos < FSize) {
      const int64_t Head = static_cast<int64_t>(FHead.size());
      const int64_t DataEnd = Head + FDataLength;
      int64_t N;
      if (FPos < Head) {
        N = std::min(Count - Done, Head - FPos);
        std::memcpy(Out + static_cast<size_t>(Done), FHead.data() + static_cast<size_t>(FPos),
                    static_cast<size_t>(N));
      } else if (FPos < DataEnd) {
        // The zeros are written straight into the caller's buffer, so the length of the IDAT costs
        // this stream no memory.
        N = std::min(Count - Done, DataEnd - FPos);
        std::memset(Out + static_cast<size_t>(Done), 0, static_cast<size_t>(N));
      } else {
        N = std::min(Count - Done, FSize - FPos);
        std::memcpy(Out + static_cast<size_t>(Done),
                    FTail.data() + static_cast<size_t>(FPos - DataEnd), static_cast<size_t>(N));
      }
      Done += N;
      FPos += N;
    }
    return Done;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  // Moves nothing and answers with the current position, whatever is asked; a reader gets through
  // this stream only by reading on.
  int64_t Seek(int64_t, TSeekOrigin) override { return FPos; }
  void SetSize(int64_t) override {}

  int64_t LargestRead = 0;
  int64_t FSize = 0;

private:
  int64_t FDataLength;
  int64_t FPos = 0;
  Bytes FHead, FTail;
};

// A pipe: every read gives at most 3 bytes.
class TTrickleStream : public TStream {
public:
  explicit TTrickleStream(const Bytes& Data) : FData(Data) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    // The smallest of the request, 3 and what is left. A reader that wants 8 bytes gets 3, 3 and 2
    // from three calls; at the end N is 0, which tells the reader to stop.
    const int64_t N = std::min<int64_t>({Count, 3, static_cast<int64_t>(FData.size()) - FPos});
    std::memcpy(Buffer, FData.data() + static_cast<size_t>(FPos), static_cast<size_t>(N));
    FPos += N;
    return N;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return FPos; }
  void SetSize(int64_t) override {}

private:
  // A reference, not a copy: the bytes given to the constructor must outlive the stream, so a
  // temporary must not be passed.
  const Bytes& FData;
  int64_t FPos = 0;
};

} // namespace

TEST(FileLayout, ListsEveryChunkInFileOrderWithItsSummary) {
  const Bytes File = PngBuilder()
                         .Ihdr(4, 3, 8, 2)
                         .Chunk("acTL", Concat({Be32(2), Be32(0)}))
                         .Chunk("tEXt", Concat({Text("Title"), {0}, Text("A picture")}))
                         .Chunk("fcTL", FcTL(0, 4, 3, 0, 0))
                         .ImageData(Scanlines(4, 3, 3), 2)
                         .Chunk("fcTL", FcTL(1, 2, 1, 1, 2))
                         .Chunk("fdAT", Concat({Be32(2), Bytes(5, 0)}))
                         .Chunk("prVt", {1, 2, 3})
                         .Iend()
                         .Data();
  const TFileLayout Layout = WalkFileLayout(File);
  // Signature, IHDR, acTL, tEXt, fcTL, two IDATs, fcTL, fdAT, prVt and IEND. The row indexes below
  // depend on this order and on ImageData making two IDATs.
  ASSERT_EQ(Layout.Rows.size(), 11u);
  EXPECT_FALSE(Layout.StoppedEarly());
  EXPECT_EQ(Layout.FileSize, static_cast<int64_t>(File.size()));
  EXPECT_EQ(LayoutRowText(Layout.Rows[0]), "0\t8\tsignature\tok");
  const TLayoutRow& Ihdr = Layout.Rows[1];
  EXPECT_EQ(Ihdr.Offset, 8);
  EXPECT_EQ(Ihdr.StoredLength, 13);
  EXPECT_EQ(LayoutRowText(Ihdr),
            "8\t13\tIHDR\t" + LayoutCrcText(Ihdr) + "\t----\t4x3, depth 8, colour type 2");
  // A CRC that matches is shown once, as eight hex digits; a mismatch has a longer form, tested
  // further down.
  EXPECT_EQ(LayoutCrcText(Ihdr).size(), 8u);
  EXPECT_EQ(Layout.Rows[2].Summary, "2 frames, 0 plays");
  EXPECT_EQ(Layout.Rows[3].Summary, "Title");
  // One letter for each type byte with bit 5 set, that is, each lower-case letter, and a dash for
  // the others: t gives a, E and X give dashes, t gives s. For prVt below, the lower-case r adds
  // the p.
  EXPECT_EQ(LayoutPropertyText(Layout.Rows[3]), "a--s");
  EXPECT_EQ(Layout.Rows[4].Summary, "frame 0, 4x3 at 0,0, sequence 0");
  // The compressed sizes depend on the deflater, so the expected percentage is worked out from the
  // stored lengths instead of being written down.
  const int64_t Idat1 = Layout.Rows[5].StoredLength, Idat2 = Layout.Rows[6].StoredLength;
  char Share[64];
  std::snprintf(Share, sizeof Share, "1 of 2, %.1f%% of the image data",
                100.0 * static_cast<double>(Idat1) / static_cast<double>(Idat1 + Idat2));
  EXPECT_EQ(Layout.Rows[5].Summary, Share);
  EXPECT_EQ(Layout.Rows[7].Summary, "frame 1, 2x1 at 1,2, sequence 1");
  // The sequence number is the first four bytes of the fdAT payload; the frame number is that of
  // the fcTL before it.
  EXPECT_EQ(Layout.Rows[8].Summary, "frame 1 data, sequence 2");
  EXPECT_EQ(LayoutPropertyText(Layout.Rows[9]), "ap-s");
  EXPECT_TRUE(Layout.Rows[10].Is("IEND"));
  // Every row starts where the one before ends.
  for (size_t I = 1; I < Layout.Rows.size(); ++I)
    EXPECT_EQ(Layout.Rows[I].Offset, Layout.Rows[I - 1].End());
  for (const TLayoutRow& Row : Layout.Rows)
    EXPECT_TRUE(!Row.IsChunk() || Row.CrcMatches()) << LayoutRowText(Row);
}

TEST(FileLayout, TypeBytesAndPropertyBitsAsText) {
  const Bytes File =
      PngBuilder().Ihdr(1, 1, 8, 0).Chunk(std::string("a\tz\xFF", 4), {}).Iend().Data();
  const TFileLayout Layout = WalkFileLayout(File);
  ASSERT_EQ(Layout.Rows.size(), 4u);
  // The tab and the 0xFF byte come out as escapes with two hex digits, so a damaged type cannot
  // break the tab-separated row text.
  EXPECT_EQ(LayoutTypeText(Layout.Rows[2].Type), "a\\x09z\\xFF");
  EXPECT_EQ(LayoutPropertyText(Layout.Rows[2]), "a-rs"); // 0x09 has bit 5 clear, 0xFF set
}

TEST(FileLayout, ACrcErrorDoesNotStopTheWalk) {
  const Bytes File = PngBuilder()
                         .Ihdr(1, 1, 8, 0)
                         .Chunk("gAMA", Be32(45455), 0x12345678)
                         .ImageData({0, 0})
                         .Iend()
                         .Data();
  const TFileLayout Layout = WalkFileLayout(File);
  ASSERT_EQ(Layout.Rows.size(), 5u);
  const TLayoutRow& Gama = Layout.Rows[2];
  EXPECT_FALSE(Gama.CrcMatches());
  EXPECT_EQ(Gama.StoredCrc, 0x12345678u);
  // The CRC of a PNG chunk covers its type and data but not its length field, hence the two parts
  // joined here.
  EXPECT_EQ(Gama.ComputedCrc, Crc32(Concat({Text("gAMA"), Be32(45455)})));
  char Expected[32];
  std::snprintf(Expected, sizeof Expected, "12345678!=%08x", Gama.ComputedCrc);
  EXPECT_EQ(LayoutCrcText(Gama), Expected);
  EXPECT_TRUE(Layout.Rows[4].Is("IEND"));
}

TEST(FileLayout, TruncationEndsTheWalkAtTheLastWholeChunk) {
  const Bytes Whole = PngBuilder().Ihdr(1, 1, 8, 0).Data(); // signature + IHDR: 33 bytes
  // Left counts everything from the start of the broken chunk to the end of the file. For the
  // first case that is 4 bytes of length, 4 of type and the 10 data bytes present: 18, although
  // the chunk claims 100.
  struct TCase {
    const char* Name;
    Bytes Tail;
    int64_t Left; // the bytes of the truncated row
  } Cases[] = {
      {"inside the data", Concat({Be32(100), Text("IDAT"), Bytes(10, 1)}), 18},
      {"inside the CRC", Concat({Be32(2), Text("IDAT"), {1, 2}, {0, 0}}), 12},
      {"inside the length and type", Concat({Be32(2), Text("ID")}), 6},
      {"a length above 2^31 - 1", Concat({Be32(0x80000000u), Text("IDAT"), Bytes(20, 0)}), 28},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const Bytes File = Concat({Whole, Case.Tail});
    const TFileLayout Layout = WalkFileLayout(File);
    ASSERT_EQ(Layout.Rows.size(), 3u);
    EXPECT_TRUE(Layout.StoppedEarly());
    // The row starts at 33, right behind the last whole chunk, and not at the point inside the
    // broken chunk where the bytes ran out.
    EXPECT_EQ(LayoutRowText(Layout.Rows[2]), "33\t" + std::to_string(Case.Left) + "\t(truncated)");
    EXPECT_EQ(Layout.FileSize, static_cast<int64_t>(File.size()));
  }
}

TEST(FileLayout, BytesAfterIendAreOneLastRow) {
  const Bytes Png = PngBuilder().Ihdr(1, 1, 8, 0).ImageData({0, 0}).Iend().Data();
  // Even a whole chunk after IEND is only bytes after it.
  const Bytes File = Concat({Png, PngBuilder(false).Chunk("tEXt", Text("a\0b")).Data(), {7}});
  const TFileLayout Layout = WalkFileLayout(File);
  ASSERT_EQ(Layout.Rows.size(), 5u);
  // Extra bytes behind IEND do not count as an early stop, since every chunk up to IEND was read
  // whole.
  EXPECT_FALSE(Layout.StoppedEarly());
  EXPECT_EQ(LayoutRowText(Layout.Rows[4]), std::to_string(Png.size()) + "\t" +
                                               std::to_string(File.size() - Png.size()) +
                                               "\t(after IEND)");
}

TEST(FileLayout, SignatureProblems) {
  const Bytes Png = PngBuilder().Ihdr(1, 1, 8, 0).Iend().Data();
  {
    SCOPED_TRACE("a changed signature before an IHDR: the chunks are walked");
    Bytes File = Png;
    // Only the P of the signature changes. The IHDR at offset 8 is intact, and that is what lets
    // the walk go on.
    File[1] = 'Q';
    const TFileLayout Layout = WalkFileLayout(File);
    ASSERT_EQ(Layout.Rows.size(), 3u);
    EXPECT_EQ(LayoutRowText(Layout.Rows[0]), "0\t8\tsignature\tnot the PNG signature");
    EXPECT_TRUE(Layout.Rows[2].Is("IEND"));
  }
  {
    SCOPED_TRACE("not a PNG file: the walk stops after the signature");
    const Bytes File = Text("GIF89a, as it happens, and then some");
    const TFileLayout Layout = WalkFileLayout(File);
    // The first 8 bytes still make the signature row; with no IHDR behind them, all the rest
    // becomes a single truncated row.
    ASSERT_EQ(Layout.Rows.size(), 2u);
    EXPECT_EQ(LayoutRowText(Layout.Rows[1]),
              "8\t" + std::to_string(File.size() - 8) + "\t(truncated)");
  }
  {
    SCOPED_TRACE("too short for a signature");
    const TFileLayout Layout = WalkFileLayout(Bytes{0x89, 'P', 'N'});
    // Even here a first row precedes the truncated one. That one starts at offset 0, not 8,
    // because no whole signature was there to step over.
    ASSERT_EQ(Layout.Rows.size(), 2u);
    EXPECT_EQ(LayoutRowText(Layout.Rows[1]), "0\t3\t(truncated)");
  }
  {
    SCOPED_TRACE("an empty file");
    const TFileLayout Layout = WalkFileLayout(Bytes{});
    ASSERT_EQ(Layout.Rows.size(), 2u);
    EXPECT_EQ(LayoutRowText(Layout.Rows[1]), "0\t0\t(truncated)");
  }
}

TEST(FileLayout, AStreamThatTricklesGivesTheSameLayout) {
  const Bytes File = PngBuilder()
                         .Ihdr(5, 5, 8, 6)
                         .Chunk("zTXt", Concat({Text("Comment"), {0, 0}, Deflate(Text("hello"))}))
                         .ImageData(Scanlines(5, 5, 4), 3)
                         .BadCrcChunk("IEND", {})
                         .Raw({1, 2, 3})
                         .Data();
  // With at most 3 bytes per read, even a 4-byte length or CRC arrives in parts, so the walker has
  // to collect them. The file also has a wrong CRC and trailing bytes, to take those paths through
  // the stream as well.
  TTrickleStream Stream(File);
  EXPECT_EQ(Lines(WalkFileLayout(Stream)), Lines(WalkFileLayout(File)));
}

TEST(FileLayout, TheCheckersProblemsGoToTheirRows) {
  Bytes File = PngBuilder()
                   .Ihdr(1, 1, 8, 0)
                   .BadCrcChunk("gAMA", Be32(45455))
                   .ImageData({0, 0})
                   .Iend()
                   .Raw({9, 9})
                   .Data();
  // The third defect next to the gAMA CRC and the two trailing bytes, so that problems fall on the
  // first, a middle and the last row.
  File[1] = 'p';
  TFileLayout Layout = WalkFileLayout(File);
  const TPngValidation Validation = ValidatePng(File);
  AttachProblems(Layout, Validation.Problems);
  ASSERT_EQ(Layout.Rows.size(), 6u);
  size_t Attached = 0;
  for (const TLayoutRow& Row : Layout.Rows) {
    Attached += Row.Problems.size();
    // A problem belongs to the row whose half-open range Offset to End() holds its offset. The max
    // gives an empty row a width of one, so a problem exactly at its offset still counts as
    // inside.
    for (const TPngProblem& Problem : Row.Problems)
      EXPECT_TRUE(Problem.Offset >= Row.Offset &&
                  Problem.Offset < std::max(Row.End(), Row.Offset + 1))
          << Problem.Message;
  }
  // Equal totals mean that no problem was dropped and none was attached twice.
  EXPECT_EQ(Attached, Validation.Problems.size());
  EXPECT_TRUE(Layout.Rows[2].HasErrors()); // the CRC error
  EXPECT_FALSE(Layout.Rows[1].HasErrors());
  ASSERT_FALSE(Layout.Rows[0].Problems.empty());
  EXPECT_EQ(Layout.Rows[0].Summary, Layout.Rows[0].Problems.front().Message);
  EXPECT_FALSE(Layout.Rows[5].Problems.empty()); // the bytes after IEND
}

// A 2 GB IDAT is walked through a bounded buffer: the stream is never asked for more than a
// piece at a time, and the CRC still covers every byte.
TEST(FileLayout, AHugeChunkIsReadInBoundedPieces) {
  // 0x7FFFFFF0 is 15 below 2^31 - 1, the largest length PNG allows, so the walk accepts it, while
  // the end of the chunk lies beyond 2^31.
  TGeneratedStream Stream(0x7FFFFFF0u);
  const TFileLayout Layout = WalkFileLayout(Stream);
  ASSERT_EQ(Layout.Rows.size(), 4u);
  EXPECT_EQ(Layout.Rows[2].StoredLength, 0x7FFFFFF0);
  // The tail stores 0 as the CRC, so a mismatch with a computed value other than 0 shows that a
  // CRC really was calculated.
  EXPECT_FALSE(Layout.Rows[2].CrcMatches());
  EXPECT_NE(Layout.Rows[2].ComputedCrc, 0u);
  EXPECT_TRUE(Layout.Rows[3].Is("IEND"));
  EXPECT_EQ(Layout.FileSize, Stream.FSize);
  EXPECT_LE(Stream.LargestRead, 1 << 20);
}

TEST(FileLayout, PngSuiteFilesAreWalkedToTheirEnd) {
  const auto Files = PngSuiteFiles();
  if (Files.empty())
    GTEST_SKIP() << "PngSuite not found";
  for (const std::string& Path : Files) {
    SCOPED_TRACE(Path);
    const Bytes File = ReadFileBytes(Path);
    const TFileLayout Layout = WalkFileLayout(File);
    ASSERT_GE(Layout.Rows.size(), 2u);
    // Holds for the damaged files of the suite too: where a walk stops early, its last row takes
    // the remaining bytes.
    EXPECT_EQ(Layout.Rows.back().End(), static_cast<int64_t>(File.size()));
    // The problems go into a copy, so that the checks below see the layout just as the walk left
    // it.
    TFileLayout Attached = Layout;
    const TPngValidation Validation = ValidatePng(File);
    AttachProblems(Attached, Validation.Problems);
    // A file the checker finds no error in walks without a CRC mismatch or a stop.
    if (!Validation.HasErrors()) {
      EXPECT_FALSE(Layout.StoppedEarly());
      for (const TLayoutRow& Row : Layout.Rows)
        EXPECT_TRUE(!Row.IsChunk() || Row.CrcMatches()) << LayoutRowText(Row);
    }
  }
}
