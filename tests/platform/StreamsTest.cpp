// Streams, the persistent copy protocol and date-time values of the platform layer.
#include "platform/Streams.h"
#include "PngBuilder.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Persistent.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::unique_ptr<TMemoryStream> CountingStream(int Size) {
  auto S = std::make_unique<TMemoryStream>();
  for (int I = 0; I < Size; ++I) {
    const uint8_t B = static_cast<uint8_t>(I);
    S->WriteBuffer(&B, 1);
  }
  S->SetPosition(0);
  return S;
}

// A file in the test process's own folder, which goes with everything in it when the process
// ends.
std::string TempPath(const std::string& Name) {
  return TestTempDir() + "/" + Name;
}

// An existing file is replaced. The destructor of Out flushes and closes it, so a caller can open
// the path as soon as this returns.
void WriteFile(const std::string& Path, const std::vector<uint8_t>& Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

// E must be given, F is deduced. Only E and types derived from it are caught; another exception
// escapes and fails the test. A call that throws nothing gives the marker text, which matches none
// of the expected messages.
template <class E, class F> std::string MessageOf(F&& Call) {
  try {
    Call();
  } catch (const E& Error) {
    return Error.Message();
  }
  return "<no exception>";
}

// --- Reading and copying -------------------------------------------------------------------

TEST(MemoryStream, ReadReturnsTheCountActuallyRead) {
  auto S = CountingStream(5);
  uint8_t Buf[10] = {};
  EXPECT_EQ(S->Read(Buf, 3), 3);
  EXPECT_EQ(Buf[2], 2);
  // Two of the five bytes are left after the first read, so a request for ten gives those two and
  // no error.
  EXPECT_EQ(S->Read(Buf, 10), 2);
  EXPECT_EQ(Buf[0], 3);
  EXPECT_EQ(Buf[1], 4);
  EXPECT_EQ(S->Read(Buf, 10), 0);
  // A position past the end reads nothing.
  S->SetPosition(100);
  EXPECT_EQ(S->Read(Buf, 1), 0);
}

TEST(MemoryStream, ReadBufferRaisesOnShortRead) {
  auto S = CountingStream(3);
  uint8_t Buf[4];
  EXPECT_THROW(S->ReadBuffer(Buf, 4), EReadError);
}

// CopyFrom from a memory stream (the direct path) and from a file stream (the block path).
class CopyFromTest : public ::testing::TestWithParam<bool> {
protected:
  // The parameter picks the source: true writes the bytes to a file and opens it, false fills a
  // memory stream. Both hold the same 100000 bytes, counting up and wrapping after 255, and
  // Expected keeps them for comparison.
  void SetUp() override {
    std::vector<uint8_t> Data(100000);
    std::iota(Data.begin(), Data.end(), 0);
    Expected = Data;
    if (GetParam()) {
      Path = TempPath("copy-source.bin");
      WriteFile(Path, Data);
      Source = std::make_unique<TFileStream>(Path, TFileMode::fmOpenRead);
    } else {
      auto M = std::make_unique<TMemoryStream>();
      M->WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
      M->SetPosition(0);
      Source = std::move(M);
    }
  }
  // The source goes first, so the file is closed before it is removed. Path stays empty for the
  // memory source, which has no file to delete.
  void TearDown() override {
    Source.reset();
    if (!Path.empty())
      std::filesystem::remove(Path);
  }
  std::vector<uint8_t> Expected;
  std::string Path;
  std::unique_ptr<TStream> Source;
};

// The copy lands at the destination's own position, after "ab": 2 + 70000 = 70002 bytes. The
// source moves on from 10 to 70010. With blocks of 65536 bytes, the second one carries the
// remaining 4464.
TEST_P(CopyFromTest, CopiesExactlyCountBytesFromThePosition) {
  Source->SetPosition(10);
  TMemoryStream Dest;
  Dest.WriteBuffer("ab", 2);
  // More than one 64 KiB block, so the block loop runs twice.
  EXPECT_EQ(Dest.CopyFrom(*Source, 70000), 70000);
  EXPECT_EQ(Source->GetPosition(), 70010);
  ASSERT_EQ(Dest.DataSize(), 70002);
  EXPECT_EQ(std::memcmp(Dest.Memory(), "ab", 2), 0);
  EXPECT_EQ(std::memcmp(Dest.Memory() + 2, Expected.data() + 10, 70000), 0);
}

// Zero is a plain count here, not a request for the whole source, so neither stream changes.
TEST_P(CopyFromTest, CountZeroCopiesNothing) {
  Source->SetPosition(5);
  TMemoryStream Dest;
  EXPECT_EQ(Dest.CopyFrom(*Source, 0), 0);
  EXPECT_EQ(Dest.DataSize(), 0);
  EXPECT_EQ(Source->GetPosition(), 5);
}

// Ten bytes remain after position 99990, so a count of 11 is the smallest that must fail.
TEST_P(CopyFromTest, MoreThanTheSourceHoldsRaisesReadError) {
  Source->SetPosition(99990);
  TMemoryStream Dest;
  EXPECT_THROW(Dest.CopyFrom(*Source, 11), EReadError);
}

INSTANTIATE_TEST_SUITE_P(Sources, CopyFromTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "File" : "Memory"; });

// --- Memory stream buffer ------------------------------------------------------------------

TEST(MemoryStream, MemoryGivesTheWholeBufferWhateverThePosition) {
  auto S = CountingStream(300);
  S->SetPosition(123);
  ASSERT_EQ(S->DataSize(), 300);
  // The cast wraps the index as CountingStream does: byte 299 holds 43.
  for (int I = 0; I < 300; ++I)
    ASSERT_EQ(S->Memory()[I], static_cast<uint8_t>(I));
  EXPECT_EQ(S->Bytes().size(), 300u);
  EXPECT_EQ(S->GetPosition(), 123);
}

// Shrinking to 4 pulls the position back from 8 to the new end, while growing leaves both the
// position and the old bytes alone. A negative size counts as zero.
TEST(MemoryStream, SetSizeShrinksClampsThePositionAndGrows) {
  auto S = CountingStream(10);
  S->SetPosition(8);
  S->SetSize(4);
  EXPECT_EQ(S->GetSize(), 4);
  EXPECT_EQ(S->GetPosition(), 4);
  EXPECT_EQ(S->Memory()[3], 3);
  S->SetPosition(1);
  S->SetSize(1000);
  EXPECT_EQ(S->GetSize(), 1000);
  EXPECT_EQ(S->GetPosition(), 1);
  EXPECT_EQ(S->Memory()[3], 3);
  S->SetSize(-5);
  EXPECT_EQ(S->GetSize(), 0);
}

// Bytes 1 to 4 were never written and must read as zero. The comparison takes an explicit length,
// since a string comparison would stop at the first zero.
TEST(MemoryStream, WriteAfterSeekPastTheEndZeroFillsTheGap) {
  TMemoryStream S;
  S.WriteBuffer("x", 1);
  S.SetPosition(5);
  S.WriteBuffer("y", 1);
  ASSERT_EQ(S.DataSize(), 6);
  EXPECT_EQ(std::memcmp(S.Memory(), "x\0\0\0\0y", 6), 0);
}

// Seek returns the resulting position: 10 - 3 = 7, then 7 - 20 = -13, which is held at 0.
TEST(MemoryStream, SeekClampsBeforeTheStart) {
  auto S = CountingStream(10);
  EXPECT_EQ(S->Seek(-3, TSeekOrigin::soEnd), 7);
  EXPECT_EQ(S->Seek(-20, TSeekOrigin::soCurrent), 0);
  EXPECT_EQ(S->Remaining(), 10);
}

// The source's position of 30 is ignored and the old content is replaced, so the size is 50, not
// 20 or 53.
TEST(MemoryStream, LoadFromStreamTakesTheWholeSourceAndRewinds) {
  auto Source = CountingStream(50);
  Source->SetPosition(30);
  TMemoryStream S;
  S.WriteBuffer("old", 3);
  S.LoadFromStream(*Source);
  EXPECT_EQ(S.DataSize(), 50);
  EXPECT_EQ(S.GetPosition(), 0);
  EXPECT_EQ(S.Memory()[49], 49);
}

// Two streams sharing one block, each with half of it, as loading puts image data.
struct TSharedHalves {
  std::shared_ptr<uint8_t[]> Block{new uint8_t[8]};
  TMemoryStream First, Second;
  TSharedHalves() {
    // The filler differs from all the letters written below, so a byte that a stream failed to
    // write in place shows up.
    std::memset(Block.get(), 0xEE, 8);
    // The attached range is room to write in, not content: the stream starts empty at position 0,
    // and the four bytes written next fill it exactly.
    First.AttachBlock(Block, {Block.get(), 4});
    Second.AttachBlock(Block, {Block.get() + 4, 4});
    First.WriteBuffer("abcd", 4);
    Second.WriteBuffer("wxyz", 4);
  }
};

// Takes the bytes from the buffer rather than by reading, so the stream's position neither matters
// nor changes.
std::string Content(const TMemoryStream& S) {
  return std::string(S.Bytes().begin(), S.Bytes().end());
}

TEST(MemoryStream, AttachedStreamsFillTheirOwnRangesOfTheBlock) {
  TSharedHalves H;
  EXPECT_EQ(std::string(H.Block.get(), H.Block.get() + 8), "abcdwxyz");
  EXPECT_EQ(H.First.SharedBlock(), H.Block.get());
  EXPECT_EQ(H.Second.Memory(), H.First.Memory() + 4);
  // Rewriting within the range stays in place.
  H.First.SetSize(0);
  H.First.SetPosition(0);
  H.First.WriteBuffer("ABC", 3);
  EXPECT_EQ(H.First.Memory(), H.Block.get());
  // Three bytes fit in the range of four. The old "d" stays in the block, although it now lies
  // past the end of First.
  EXPECT_EQ(std::string(H.Block.get(), H.Block.get() + 8), "ABCdwxyz");
}

// First has room for 4 bytes and needs 6. Written in place, "ef" would overwrite "wx" of Second,
// so the stream takes a buffer of its own, brings "abcd" along and lets go of the block.
TEST(MemoryStream, GrowingPastTheRangeMovesOutAndLeavesTheNeighbourAlone) {
  TSharedHalves H;
  H.First.WriteBuffer("ef", 2);
  EXPECT_EQ(Content(H.First), "abcdef");
  EXPECT_EQ(H.First.SharedBlock(), nullptr);
  EXPECT_EQ(Content(H.Second), "wxyz");
  EXPECT_EQ(std::string(H.Block.get(), H.Block.get() + 8), "abcdwxyz");

  // Reserving more than the range holds is enough to move out, even with nothing written, and the
  // content comes along.
  H.Second.Reserve(64);
  EXPECT_EQ(Content(H.Second), "wxyz");
  EXPECT_EQ(H.Second.SharedBlock(), nullptr);
}

TEST(MemoryStream, TheBlockLivesAsLongAsAStreamUsesIt) {
  auto H = std::make_unique<TSharedHalves>();
  // A weak pointer watches the block without keeping it alive; a shared one would make the last
  // check fail.
  const std::weak_ptr<uint8_t[]> Watch = H->Block;
  TMemoryStream Keeper;
  Keeper.AttachBlock(H->Block, {H->Block.get() + 2, 2});
  // Drops Block and both of its streams, which leaves Keeper as the only owner.
  H.reset();
  ASSERT_FALSE(Watch.expired());
  Keeper.WriteBuffer("!", 1);
  EXPECT_EQ(Content(Keeper), "!");
  // Clearing gives up the block as well as the content, so the last owner is gone while Keeper
  // itself still exists.
  Keeper.Clear();
  EXPECT_TRUE(Watch.expired());
}

// Under an address-space limit the buffer still grows by half its capacity at a time and fails
// at once when a step cannot be had. Settling for the exact size instead would make every later
// write reallocate and copy the whole buffer: under a limit that spins for minutes.
TEST(MemoryStream, GrowthStaysGeometricAndFailsAtOnceWhenTheMemoryEnds) {
  if (UnderAddressSanitizer)
    GTEST_SKIP() << "an address-space limit cannot work under AddressSanitizer; the 32-bit "
                    "build runs this test";
  // The limit holds for a whole process, so it is set in a child and the other tests keep their
  // memory. The child's outcome comes back as text.
  const std::string Result = RunInChild([] {
    // The limit is what the process already uses plus 256 MiB, so the room for growth does not
    // depend on how large the test program is.
    if (!LimitAddressSpace(AddressSpaceSize() + (int64_t(256) << 20)))
      return std::string("cannot limit the address space");
    TMemoryStream Stream;
    const std::vector<uint8_t> Piece(size_t(64) << 10, 1);
    int64_t Capacity = 0;
    try {
      for (;;) {
        Stream.WriteBuffer(Piece.data(), static_cast<int64_t>(Piece.size()));
        // Most writes fit in the present capacity; only a change of capacity is a growth step to
        // check.
        if (Stream.Capacity() == Capacity)
          continue;
        // A step from 1000 bytes must reach at least 1500. The first allocation, from zero, has
        // nothing to be measured against.
        if (Capacity > 0 && Stream.Capacity() < Capacity + Capacity / 2)
          return "grew from " + std::to_string(Capacity) + " to only " +
                 std::to_string(Stream.Capacity()) + " bytes";
        Capacity = Stream.Capacity();
      }
    } catch (const EStreamError& E) {
      // The loop ends only by a step that is too small or by this exception, whose message is the
      // expected result.
      return E.Message();
    }
  });
  EXPECT_EQ(Result, "Out of memory while expanding memory stream");
}

// --- File streams --------------------------------------------------------------------------

TEST(FileStream, OpenOfAMissingFileRaisesOpenErrorNamingTheFile) {
  const std::string Path = TempPath("does-not-exist.png");
  const std::string Msg =
      MessageOf<EFOpenError>([&] { TFileStream F(Path, TFileMode::fmOpenRead); });
  // Searching backwards from index 0 can match only at the start, so this tests for a prefix. The
  // text that may follow the file name is left open.
  EXPECT_EQ(Msg.rfind("Cannot open file \"" + Path + "\".", 0), 0u) << Msg;
}

// The parent of a path in the test folder is the folder itself, which surely exists. FileExists
// must still say no, since it answers for files and not for folders.
TEST(FileStream, OpenOfADirectoryRaisesOpenError) {
  const std::string Dir = std::filesystem::path(TempPath("x")).parent_path().string();
  EXPECT_THROW(TFileStream(Dir, TFileMode::fmOpenRead), EFOpenError);
  EXPECT_FALSE(FileExists(Dir));
}

TEST(FileStream, CreateInAMissingFolderRaisesCreateErrorNamingTheFile) {
  const std::string Path = TempPath("no-such-folder/out.png");
  const std::string Msg =
      MessageOf<EFCreateError>([&] { TFileStream F(Path, TFileMode::fmCreate); });
  EXPECT_EQ(Msg.rfind("Cannot create file \"" + Path + "\".", 0), 0u) << Msg;
}

// The new content is shorter than the old, so a size of 3 shows that the file was emptied and not
// just overwritten at its start.
TEST(FileStream, CreateReplacesAnExistingFileAndReadsBack) {
  const std::string Path = TempPath("replace.bin");
  WriteFile(Path, std::vector<uint8_t>(1000, 7));
  {
    TFileStream F(Path, TFileMode::fmCreate);
    F.WriteBuffer("abc", 3);
    F.Close();
  }
  EXPECT_TRUE(FileExists(Path));
  TFileStream F(Path, TFileMode::fmOpenRead);
  EXPECT_EQ(F.GetSize(), 3);
  // One zeroed byte more than the file holds: it ends the string for the comparison, and asking
  // for 4 bytes also checks the short read.
  char Buf[4] = {};
  EXPECT_EQ(F.Read(Buf, 4), 3);
  EXPECT_STREQ(Buf, "abc");
  std::filesystem::remove(Path);
}

// --- Persistent copy protocol --------------------------------------------------------------

class TAlpha : public TPersistent {};
class TBeta : public TPersistent {
public:
  int Value = 0;
  // Copies only into another TBeta. For other targets the base version raises the error that names
  // both classes.
  void AssignTo(TPersistent& Dest) const override {
    if (auto* D = dynamic_cast<TBeta*>(&Dest))
      D->Value = Value;
    else
      TPersistent::AssignTo(Dest);
  }
};

// Assign is called on the destination, but the work is done by the source's AssignTo, which gets
// the destination as its argument.
TEST(Persistent, AssignAsksTheSourceToCopyItself) {
  TBeta Source, Dest;
  Source.Value = 42;
  Dest.Assign(Source);
  EXPECT_EQ(Dest.Value, 42);
}

TEST(Persistent, UnknownPairRaisesAssignErrorNamingBothClasses) {
  TAlpha A;
  TBeta B;
  // TAlpha has no AssignTo of its own and reaches the base version directly; in the next line
  // TBeta gets there after its cast fails.
  EXPECT_EQ(MessageOf<EConvertError>([&] { B.Assign(A); }), "Cannot assign a TAlpha to a TBeta");
  EXPECT_EQ(MessageOf<EConvertError>([&] { A.Assign(B); }), "Cannot assign a TBeta to a TAlpha");
}

// --- Date-time values ----------------------------------------------------------------------

struct DateCase {
  int Year, Month, Day;
  double Serial;
};

// GoogleTest finds this overload by argument type and shows the date in its messages instead of
// the raw bytes of the struct.
void PrintTo(const DateCase& C, std::ostream* Os) {
  *Os << C.Year << "-" << C.Month << "-" << C.Day;
}

class DateRoundTrip : public ::testing::TestWithParam<DateCase> {};

// Decoding starts from the listed serial and not from the encoded result, so equal and opposite
// errors in the two functions cannot cancel out.
TEST_P(DateRoundTrip, EncodesToTheSerialAndDecodesBack) {
  const DateCase& C = GetParam();
  EXPECT_DOUBLE_EQ(EncodeDate(C.Year, C.Month, C.Day), C.Serial);
  int Y = 0, M = 0, D = 0;
  DecodeDate(C.Serial, Y, M, D);
  EXPECT_EQ(Y, C.Year);
  EXPECT_EQ(M, C.Month);
  EXPECT_EQ(D, C.Day);
}

// 1 March 1900 is 2 + 31 + 28 = 61, which holds only if 1900 has no leap day. The last two cases
// are the first and last dates that EncodeDate accepts.
INSTANTIATE_TEST_SUITE_P(Dates, DateRoundTrip,
                         ::testing::Values(DateCase{1899, 12, 30, 0}, DateCase{1899, 12, 31, 1},
                                           DateCase{1900, 1, 1, 2}, DateCase{1900, 3, 1, 61},
                                           DateCase{1899, 12, 29, -1}, DateCase{2000, 1, 1, 36526},
                                           DateCase{2000, 2, 29, 36585},
                                           DateCase{2024, 12, 31, 45657},
                                           DateCase{1, 1, 1, -693593},
                                           DateCase{9999, 12, 31, 2958465}));

TEST(DateTime, EveryDayOfALeapAndACommonYearRoundTrips) {
  // 1900 is a common year although 4 divides it, while 2000 is a leap year because 400 does.
  for (int Year : {1900, 2000, 2023, 2024}) {
    for (int Month = 1; Month <= 12; ++Month) {
      for (int Day = 1; Day <= DaysInMonth(Year, Month); ++Day) {
        int Y = 0, M = 0, D = 0;
        DecodeDate(EncodeDate(Year, Month, Day), Y, M, D);
        ASSERT_EQ(std::tie(Y, M, D), std::tie(Year, Month, Day));
      }
    }
  }
}

TEST(DateTime, TimeRoundTripsToTheMillisecond) {
  for (const auto& [H, Mi, S, Ms] : std::vector<std::array<int, 4>>{
           {0, 0, 0, 0}, {12, 0, 0, 0}, {23, 59, 59, 999}, {6, 30, 15, 500}, {0, 0, 0, 1}}) {
    // The time is the fraction of the day added to the day count. A millisecond is about 1.16e-8
    // of a day, so decoding has to round; cutting off could lose one.
    const TDateTime Value = EncodeDate(2001, 2, 3) + EncodeTime(H, Mi, S, Ms);
    int Hour = -1, Minute = -1, Second = -1, MSec = -1;
    DecodeTime(Value, Hour, Minute, Second, MSec);
    EXPECT_EQ((std::array<int, 4>{Hour, Minute, Second, MSec}), (std::array<int, 4>{H, Mi, S, Ms}));
    // The date must hold for 23:59:59.999 too, where rounding up too far would give 4 February.
    int Y = 0, M = 0, D = 0;
    DecodeDate(Value, Y, M, D);
    EXPECT_EQ((std::array<int, 3>{Y, M, D}), (std::array<int, 3>{2001, 2, 3}));
  }
}

// The whole part, -1, gives the day, and the size of the fraction gives the time: 0.25 * 24 = 6
// hours. Rounding down instead would give -2 and 0.75, which is 28 December at 18:00.
TEST(DateTime, NegativeValuesCarryThePositiveTimeOfDay) {
  // -1.25: the day before the epoch, at 06:00.
  int Y = 0, M = 0, D = 0, H = 0, Mi = 0, S = 0, Ms = 0;
  DecodeDate(-1.25, Y, M, D);
  DecodeTime(-1.25, H, Mi, S, Ms);
  EXPECT_EQ((std::array<int, 3>{Y, M, D}), (std::array<int, 3>{1899, 12, 29}));
  EXPECT_EQ(H, 6);
  EXPECT_EQ(Mi, 0);
}

// Each call has one field just outside its range, so no other field can be the cause of the error.
TEST(DateTime, InvalidFieldsRaiseConvertErrors) {
  EXPECT_EQ(MessageOf<EConvertError>([] { EncodeDate(2023, 2, 29); }),
            "Invalid argument to date encode");
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeDate(10000, 1, 1), EConvertError);
  EXPECT_THROW(EncodeDate(2000, 13, 1), EConvertError);
  EXPECT_THROW(EncodeDate(2000, 4, 31), EConvertError);
  EXPECT_EQ(MessageOf<EConvertError>([] { EncodeTime(24, 0, 0, 0); }),
            "Invalid argument to time encode");
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 60, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
  EXPECT_THROW(EncodeTime(-1, 0, 0, 0), EConvertError);
  TDateTime Unused = 0;
  // The Try form reports a bad date by its result instead of an exception.
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, Unused));
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, Unused));
}

TEST(DateTime, ValuesWithoutADayCountDecodeToZeros) {
  // None of these can be converted to a 64-bit day count; 1e19 is just above the largest, about
  // 9.22e18. The outputs start at -1, so the zeros must have been written by the decoders.
  for (double V : {std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity(), -1e300, 1e19}) {
    int Y = -1, M = -1, D = -1, H = -1, Mi = -1, S = -1, Ms = -1;
    DecodeDate(V, Y, M, D);
    DecodeTime(V, H, Mi, S, Ms);
    EXPECT_EQ((std::array<int, 7>{Y, M, D, H, Mi, S, Ms}), (std::array<int, 7>{}));
  }
}

// A memory stream written to 48 MiB a mebibyte at a time grows into new blocks step by step;
// each step gives the old block's pages back as it copies them, so the stream never holds
// two blocks' worth of memory (the old and the new at once took it to 1.6 times its size).
// Measured in a forked child.
TEST(MemoryStream, GrowingHoldsLittleMoreThanItsBytes) {
  if (UnderAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer's shadow memory counts in the resident size";
  constexpr int64_t Size = int64_t(48) << 20;
  const std::string Result = RunInChild([] {
    // The piece is allocated and filled before the baseline is taken, so its own mebibyte does not
    // count as growth of the stream.
    const std::vector<uint8_t> Piece(size_t(1) << 20, 0x5A);
    if (!ResetPeakResidentSize())
      return std::string("cannot reset the high-water mark");
    const int64_t Before = PeakResidentSize();
    TMemoryStream Stream;
    for (int64_t Written = 0; Written < Size; Written += int64_t(Piece.size()))
      Stream.WriteBuffer(Piece.data(), int64_t(Piece.size()));
    // The first and last bytes are checked because giving back pages during a copy could lose data
    // at either end.
    const bool Kept = Stream.DataSize() == Size && Stream.Memory()[Size - 1] == 0x5A &&
                      Stream.Memory()[0] == 0x5A;
    // The result is the rise of the peak divided by the stream's size. Lost data puts words in
    // front of the number, so the digit check below fails and shows them.
    return std::string(Kept ? "" : "lost bytes ") +
           std::to_string(double(PeakResidentSize() - Before) / double(Size));
  });
  if (Result == "cannot reset the high-water mark")
    GTEST_SKIP() << Result;
  ASSERT_FALSE(Result.empty() || !std::isdigit(static_cast<unsigned char>(Result[0]))) << Result;
  // At 48 MiB the bound allows a rise of about 55 MiB, some 7 MiB beyond the bytes themselves.
  EXPECT_LE(std::atof(Result.c_str()), 1.15) << Result;
}

} // namespace
