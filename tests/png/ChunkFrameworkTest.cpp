// The chunk framework: the image header, image data and unknown chunks, the chunk list, the
// registry, the byte-order routines, CRC-32 and the zlib routines.
#include "png/ChunkFramework.h"
#include "png/ByteOrder.h"
#include "png/Crc.h"
#include "png/ZLib.h"
#include "support/ChunkTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

namespace {

// Builds the 13 bytes of an IHDR payload: two 32-bit numbers (4 + 4) and five single bytes. The
// last three default to 0, the value that reads without error, so a case spells them out just
// where it wants to break or change them.
Bytes IhdrPayload(uint32_t W, uint32_t H, uint8_t Depth, uint8_t Color, uint8_t Compression = 0,
                  uint8_t Filter = 0, uint8_t Interlace = 0) {
  return Concat({Be32(W), Be32(H), {Depth, Color, Compression, Filter, Interlace}});
}

// Takes the first four characters. The index operator does no range check, so S must hold at least
// four.
TChunkName NameOf(const std::string& S) {
  return {S[0], S[1], S[2], S[3]};
}

// The same seed gives the same bytes on every run, because the output sequence of mt19937 is fixed
// by the standard. A failure can therefore be repeated. The cast keeps the low eight bits of each
// number.
Bytes RandomBytes(size_t Size, unsigned Seed) {
  std::mt19937 Rng(Seed);
  Bytes B(Size);
  for (auto& V : B)
    V = static_cast<uint8_t>(Rng());
  return B;
}

// --- IHDR reading ----------------------------------------------------------------------------

struct IhdrCase {
  const char* Label;
  Bytes Payload;
  // Kept apart from the payload's length so that the two can disagree. With 8 payload bytes and a
  // size of 13, the stream totals 4 + 8 = 12 bytes and the read is refused.
  uint32_t ChunkSize;  // the size handed to ReadFromStream
  const char* Message; // nullptr: reads without error
};

// GoogleTest finds this overload through the namespace of IhdrCase, so it has to stay beside the
// struct. Failures then show the label instead of a dump of the object's bytes.
void PrintTo(const IhdrCase& C, std::ostream* Os) {
  *Os << C.Label;
}

class IhdrReading : public ::testing::TestWithParam<IhdrCase> {};

// Each case reads into a fresh header, so no field left by an earlier case can hide a failed
// check.
TEST_P(IhdrReading, ChecksInOrder) {
  const IhdrCase& C = GetParam();
  TChunkPngImageHeader Header;
  auto S = ChunkStream("IHDR", C.Payload);
  if (C.Message)
    EXPECT_EQ(MessageOf([&] { Header.ReadFromStream(*S, C.ChunkSize); }), C.Message);
  else
    EXPECT_NO_THROW(Header.ReadFromStream(*S, C.ChunkSize));
}

// Each failing case also breaks every later field, so the first failing check must win.
INSTANTIATE_TEST_SUITE_P(
    Cases, IhdrReading,
    ::testing::Values(
        IhdrCase{"Size12", IhdrPayload(1, 1, 8, 2), 12, "Chunk size too small!"},
        // The check compares with the work stream's total size, name bytes included.
        IhdrCase{"StreamShorterThanSize", Bytes(8, 0), 13, "Chunk size too small!"},
        IhdrCase{"Size14ReadsThirteen", Concat({IhdrPayload(1, 1, 8, 2), {0xFF}}), 14, nullptr},
        IhdrCase{"ZeroWidthAccepted", IhdrPayload(0, 0, 8, 2), 13, nullptr},
        IhdrCase{"Indexed16", IhdrPayload(1, 1, 16, 3, 1, 1, 2), 13, "Wrong Bitdepth"},
        IhdrCase{"Gray3", IhdrPayload(1, 1, 3, 0, 1, 1, 2), 13, "Wrong Bitdepth"},
        IhdrCase{"Gray16", IhdrPayload(1, 1, 16, 0), 13, nullptr},
        IhdrCase{"Gray1", IhdrPayload(1, 1, 1, 0), 13, nullptr},
        IhdrCase{"Rgb4", IhdrPayload(1, 1, 4, 2, 1, 1, 2), 13, "Wrong Bitdepth"},
        IhdrCase{"GrayAlpha2", IhdrPayload(1, 1, 2, 4), 13, "Wrong Bitdepth"},
        IhdrCase{"Rgba16", IhdrPayload(1, 1, 16, 6), 13, nullptr},
        IhdrCase{"Rgba0", IhdrPayload(1, 1, 0, 6), 13, "Wrong Bitdepth"},
        IhdrCase{"Indexed8", IhdrPayload(1, 1, 8, 3), 13, nullptr},
        IhdrCase{"ColorType5AnyDepth", IhdrPayload(1, 1, 7, 5), 13, nullptr},
        IhdrCase{"ColorType1AnyDepth", IhdrPayload(1, 1, 99, 1), 13, nullptr},
        IhdrCase{"Compression1", IhdrPayload(1, 1, 8, 2, 1, 1, 2), 13,
                 "Unsupported compression method"},
        IhdrCase{"Filter1", IhdrPayload(1, 1, 8, 2, 0, 1, 2), 13, "Unsupported filter method"},
        IhdrCase{"Interlace2", IhdrPayload(1, 1, 8, 2, 0, 0, 2), 13,
                 "Unsupported interlace method"},
        IhdrCase{"Adam7", IhdrPayload(1, 1, 8, 2, 0, 0, 1), 13, nullptr}),
    [](const auto& Info) { return Info.param.Label; });

// The reader stores fields as it goes and does not roll back. Compression and filter are valid
// here, so the read gets as far as the interlace byte, and the 2 found there raises after the
// other fields are already in place.
TEST(ImageHeader, ReadsTheFieldsAndKeepsThoseReadBeforeAFailure) {
  TChunkPngImageHeader Header;
  auto S = ChunkStream("IHDR", IhdrPayload(0x80000001u, 77, 16, 6, 0, 0, 2));
  EXPECT_EQ(MessageOf([&] { Header.ReadFromStream(*S, 13); }), "Unsupported interlace method");
  // The top bit is set, so the width comes back as -2147483647. Code that uses the width has to
  // cope with negative values, as the DerivedValues table does.
  EXPECT_EQ(Header.GetWidth(), static_cast<int32_t>(0x80000001u)); // stored as signed
  EXPECT_EQ(Header.GetHeight(), 77);
  EXPECT_EQ(Header.GetBitDepth(), 16);
  EXPECT_EQ(Header.GetColorType(), ctTrueColorAlpha);
  // The refused 2 must not show up in the field.
  EXPECT_EQ(Header.GetInterlaceMethod(), imNone);
}

// The bytes of width and height all differ, so a swapped or misplaced byte in either direction
// would show up in the comparison. Depth 4 is one that colour type 3 allows.
TEST(ImageHeader, WritesTheThirteenBytesItRead) {
  const Bytes Payload = IhdrPayload(0x01020304, 0x0A0B0C0D, 4, 3, 0, 0, 1);
  TChunkPngImageHeader Header;
  auto In = ChunkStream("IHDR", Payload);
  Header.ReadFromStream(*In, 13);
  EXPECT_EQ(Header.GetInterlaceMethod(), imAdam7);
  TMemoryStream Out;
  Header.WriteToStream(Out);
  EXPECT_EQ(Header.GetChunkSize(), 13u);
  EXPECT_EQ(Bytes(Out.Bytes().begin(), Out.Bytes().end()), Payload);
}

// ResetToDefault restores the image fields but leaves the set of adaptive filter methods alone:
// after the reset the width is 0 again, while the set still holds just aafmUp.
TEST(ImageHeader, DefaultsSettersAndReset) {
  TChunkPngImageHeader Header;
  EXPECT_EQ(Header.GetWidth(), 0);
  EXPECT_EQ(Header.GetBitDepth(), 8);
  EXPECT_EQ(Header.GetColorType(), ctTrueColor);
  // 15 is 1111 in binary: the low four bits of the set are on by default.
  EXPECT_EQ(Header.GetAdaptiveFilterMethods().ToByte(), 15);
  EXPECT_EQ(Header.GetChunkNameAsString(), "IHDR");

  Header.SetWidth(5);
  Header.SetColorType(ctIndexedColor);
  Header.SetAdaptiveFilterMethods({aafmUp});
  Header.ResetToDefault();
  EXPECT_EQ(Header.GetWidth(), 0);
  EXPECT_EQ(Header.GetColorType(), ctTrueColor);
  EXPECT_EQ(Header.GetAdaptiveFilterMethods(), TAvailableAdaptiveFilterMethods({aafmUp}));

  // The setters apply the same rule as the reader, with the same messages: 0 is accepted and 1
  // raises.
  EXPECT_EQ(MessageOf([&] { Header.SetCompressionMethod(1); }), "Unsupported compression method");
  EXPECT_EQ(MessageOf([&] { Header.SetFilterMethod(1); }), "Unsupported filter method");
  EXPECT_NO_THROW(Header.SetCompressionMethod(0));
  EXPECT_EQ(Header.GetCompressionMethod(), 0);
}

// The 13 written bytes do not carry the adaptive filter set, so comparing the two streams cannot
// prove it was copied. It needs the check of its own that follows.
TEST(ImageHeader, AssignCopiesEveryFieldIncludingTheAdaptiveSet) {
  TChunkPngImageHeader Source;
  auto S = ChunkStream("IHDR", IhdrPayload(31, 17, 2, 3, 0, 0, 1));
  Source.ReadFromStream(*S, 13);
  Source.SetAdaptiveFilterMethods({aafmSub, aafmPaeth});
  TChunkPngImageHeader Dest;
  Dest.Assign(Source);
  TMemoryStream A, B;
  Source.WriteToStream(A);
  Dest.WriteToStream(B);
  EXPECT_EQ(std::memcmp(A.Memory(), B.Memory(), 13), 0);
  EXPECT_EQ(Dest.GetAdaptiveFilterMethods(), Source.GetAdaptiveFilterMethods());

  // Assigning across classes raises EConvertError, and the message names the source class first
  // and the destination class second.
  TChunkPngImageData Data(&Dest);
  EXPECT_EQ(MessageOf<EConvertError>([&] { Data.Assign(Source); }),
            "Cannot assign a TChunkPngImageHeader to a TChunkPngImageData");
}

// --- Derived values --------------------------------------------------------------------------

struct RowCase {
  uint8_t ColorType;
  uint8_t BitDepth;
  int32_t Width;
  int32_t BytesPerRow; // -1: "Image dimensions are too large"
  int32_t PixelByteSize;
};

void PrintTo(const RowCase& C, std::ostream* Os) {
  *Os << "colour type " << int{C.ColorType} << ", depth " << int{C.BitDepth} << ", width "
      << C.Width;
}

class DerivedValues : public ::testing::TestWithParam<RowCase> {};

TEST_P(DerivedValues, BytesPerRowAndPixelByteSize) {
  const RowCase& C = GetParam();
  TChunkPngImageHeader H;
  H.SetColorType(static_cast<TColorType>(C.ColorType));
  H.SetBitDepth(C.BitDepth);
  H.SetWidth(C.Width);
  // A negative expectation stands for the exception, which keeps the table to plain numbers. No
  // valid row length is negative, so the two cannot be confused.
  if (C.BytesPerRow < 0)
    EXPECT_EQ(MessageOf([&] { H.BytesPerRow(); }), "Image dimensions are too large");
  else
    EXPECT_EQ(H.BytesPerRow(), C.BytesPerRow);
  // Checked even after BytesPerRow has raised: the pixel size depends on colour type and depth,
  // not on the width, so an oversized image still has one.
  EXPECT_EQ(H.PixelByteSize(), C.PixelByteSize);
  EXPECT_EQ(H.HasPalette(), C.ColorType == 3);
}

constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();

// The limits, worked out: 268435455 pixels of 8 bytes give 2147483640, which is MaxInt - 7, and
// one more pixel gives 2^31, which no longer fits. With 3-byte pixels, 715827882 gives MaxInt - 1,
// so the filter byte lands exactly on MaxInt. The 1-bit row of MaxInt pixels rounds up to
// 268435456 bytes, so the rounding itself must not overflow either.
INSTANTIATE_TEST_SUITE_P(
    Table, DerivedValues,
    ::testing::Values(RowCase{0, 1, 3, 1, 1}, RowCase{0, 2, 3, 1, 1}, RowCase{0, 4, 3, 2, 1},
                      RowCase{0, 8, 3, 3, 1}, RowCase{0, 16, 3, 6, 2}, RowCase{0, 1, 0, 0, 1},
                      RowCase{3, 1, 9, 2, 1}, RowCase{3, 8, 9, 9, 1}, RowCase{2, 8, 10, 30, 3},
                      RowCase{2, 16, 10, 60, 6}, RowCase{4, 8, 10, 20, 2},
                      RowCase{4, 16, 10, 40, 4}, RowCase{6, 8, 10, 40, 4},
                      RowCase{6, 16, 10, 80, 8},
                      // The largest rows that still fit a signed 32-bit count with their
                      // filter byte, and the first ones that do not.
                      RowCase{0, 1, MaxInt, 268435456, 1}, RowCase{6, 16, 268435455, MaxInt - 7, 8},
                      RowCase{6, 16, 268435456, -1, 8}, RowCase{2, 8, 715827882, MaxInt - 1, 3},
                      RowCase{2, 8, 715827883, -1, 3}, RowCase{0, 16, MaxInt, -1, 2},
                      RowCase{6, 8, MaxInt, -1, 4}, RowCase{2, 16, 0x40000000, -1, 6},
                      // Negative widths (a file width of 2^31 or more).
                      RowCase{0, 8, -1, -1, 1},
                      RowCase{6, 16, std::numeric_limits<int32_t>::min(), -1, 8}));

// The two queries treat an undefined colour type differently: BytesPerRow raises, while
// PixelByteSize quietly returns 0. Callers that divide by or step with the pixel size must allow
// for that 0.
TEST(DerivedValues, UnknownColorTypeRaisesAndHasNoPixelSize) {
  for (int ColorType : {1, 5, 7, 255}) {
    TChunkPngImageHeader H;
    H.SetColorType(static_cast<TColorType>(ColorType));
    H.SetWidth(10);
    EXPECT_EQ(MessageOf([&] { H.BytesPerRow(); }), "Unknown color type!") << ColorType;
    EXPECT_EQ(H.PixelByteSize(), 0);
    EXPECT_FALSE(H.HasPalette());
  }
}

TEST(DisplayNames, ColorTypesAndInterlaceMethods) {
  // The position in the array is the colour type number, so the gaps at 1 and 5 must stay filled
  // with "undefined" to keep the later names aligned.
  const char* const Expected[] = {"Grayscale",
                                  "undefined",
                                  "True Color",
                                  "Indexed Color",
                                  "Transparent Grayscale",
                                  "undefined",
                                  "Transparent True Color"};
  for (int I = 0; I < 7; ++I)
    EXPECT_EQ(ColorTypeToString(static_cast<uint8_t>(I)), Expected[I]);
  // A value far beyond the known names must give the fallback text too, not an index past the end
  // of a table.
  EXPECT_EQ(ColorTypeToString(200), "undefined");
  EXPECT_EQ(InterlaceMethodToString(0), "None");
  EXPECT_EQ(InterlaceMethodToString(1), "Adam7");
  EXPECT_EQ(InterlaceMethodToString(2), "undefined");
}

// --- Image data and unknown chunks -----------------------------------------------------------

TEST(ImageData, NeedsAHeader) {
  // The constructor refuses a null header at once, so an image data chunk cannot exist without
  // one.
  EXPECT_EQ(MessageOf([] { TChunkPngImageData Chunk(nullptr); }),
            "The provided header is not valid!");
}

// Successive reads add to the same data, which lets an image split over several IDAT chunks be
// gathered in one object. A read of size 0 is valid and adds nothing.
TEST(ImageData, ReadAppendsExactlyChunkSizeBytesAndWritesThemBack) {
  TChunkPngImageHeader H;
  TChunkPngImageData Chunk(&H);
  auto Empty = ChunkStream("IDAT", {});
  Chunk.ReadFromStream(*Empty, 0);
  EXPECT_EQ(Chunk.GetChunkSize(), 0u);
  TMemoryStream Out;
  Chunk.WriteToStream(Out);
  EXPECT_EQ(Out.DataSize(), 0);

  auto A = ChunkStream("IDAT", {1, 2, 3});
  Chunk.ReadFromStream(*A, 3);
  auto B = ChunkStream("IDAT", {4, 5, 6, 7});
  // The stream offers four bytes but the size says 2, so 4 and 5 are taken, and 6 and 7 must stay
  // out of the chunk.
  Chunk.ReadFromStream(*B, 2);
  EXPECT_EQ(Chunk.GetChunkSize(), 5u);
  Chunk.WriteToStream(Out);
  EXPECT_EQ(Bytes(Out.Bytes().begin(), Out.Bytes().end()), (Bytes{1, 2, 3, 4, 5}));
}

TEST(ImageData, AssignCopiesTheDataExactly) {
  // The chunks belong to two documents: the destination's header describes its own image and
  // must not take the source's size or format.
  TChunkPngImageHeader SourceHeader, DestHeader;
  SourceHeader.SetWidth(7);
  SourceHeader.SetColorType(ctGrayscale);
  DestHeader.SetWidth(3);
  TChunkPngImageData Source(&SourceHeader), Dest(&DestHeader);
  auto S = ChunkStream("IDAT", {9, 8, 7});
  Source.ReadFromStream(*S, 3);
  // The destination starts with more bytes than the source. If the copy overwrote without
  // shortening, three of the old ones would remain after 9, 8, 7.
  auto Longer = ChunkStream("IDAT", {1, 1, 1, 1, 1, 1});
  Dest.ReadFromStream(*Longer, 6);
  Dest.Assign(Source);
  EXPECT_EQ(Bytes(Dest.Data().Bytes().begin(), Dest.Data().Bytes().end()), (Bytes{9, 8, 7}));
  // The copied data is rewound, so a reader can start at the first byte without seeking.
  EXPECT_EQ(Dest.Data().GetPosition(), 0);
  EXPECT_EQ(Dest.Header(), &DestHeader);
  EXPECT_EQ(DestHeader.GetWidth(), 3);
  EXPECT_EQ(DestHeader.GetColorType(), ctTrueColor);

  // A chunk assigned to itself keeps its data.
  Source.Assign(Source);
  EXPECT_EQ(Written(Source), (Bytes{9, 8, 7}));
}

// The refusal has to come before anything is changed. The sources hang on a header of width 7 and
// the destinations on one of width 3, so a header copied too early would be seen as a 7.
TEST(ChunkCopy, AChunkOfAnotherClassIsRefusedAndKeepsItsHeader) {
  TChunkPngImageHeader SourceHeader, DestHeader;
  SourceHeader.SetWidth(7);
  DestHeader.SetWidth(3);
  TChunkPngGamma Gamma(&SourceHeader);
  TChunkPngPalette Palette(&SourceHeader);
  TChunkPngText Text(&SourceHeader);
  TChunkPngPrimaryChromaticities Chroma(&DestHeader);
  TChunkPngImageHistogram Histogram(&DestHeader);
  TChunkPngImageData Data(&DestHeader);
  struct Case {
    const TCustomChunk* Source;
    TCustomChunk* Dest;
    const char* Message;
  };
  const Case Cases[] = {
      {&Gamma, &Chroma, "Cannot assign a TChunkPngGamma to a TChunkPngPrimaryChromaticities"},
      {&Palette, &Histogram, "Cannot assign a TChunkPngPalette to a TChunkPngImageHistogram"},
      {&Text, &Data, "Cannot assign a TChunkPngText to a TChunkPngImageData"},
  };
  // The width is checked after each attempt, so the first pair that disturbs the shared
  // destination header is the one reported.
  for (const Case& C : Cases) {
    EXPECT_EQ(MessageOf<EConvertError>([&] { C.Dest->Assign(*C.Source); }), C.Message);
    EXPECT_EQ(DestHeader.GetWidth(), 3);
  }
}

TEST(ChunkRead, AStreamShorterThanTheChunkLeavesItsBytesAsTheyWere) {
  // A file stream is copied in blocks of 64 KiB: without the check first, the first block of
  // a chunk whose length runs past the end would be taken before the read fails.
  const std::string Path = TestTempDir() + "/short-chunk.bin";
  {
    // The inner scope closes the stream, which flushes the bytes to disk before the file is opened
    // for reading below.
    std::ofstream Out(Path, std::ios::binary);
    const std::string Payload(70000, 'x');
    Out << "prVt" << Payload;
  }
  TChunkPngImageHeader Header;
  TChunkPngUnknown Unknown(ChunkNameOf("prVt"));
  TChunkPngImageData Data(&Header);
  for (TCustomChunk* Chunk :
       {static_cast<TCustomChunk*>(&Unknown), static_cast<TCustomChunk*>(&Data)}) {
    // Known bytes go in first, so that the check after the failed read can tell untouched data
    // from data that was cleared or partly replaced.
    ReadPayload(*Chunk, {1, 2, 3});
    TFileStream Short(Path, TFileMode::fmOpenRead);
    // Skips the four name bytes. 70000 bytes remain, fewer than the 100000 asked for but more than
    // the 65536 of one block, so a copy without a check beforehand would get one full block
    // through.
    Short.SetPosition(4);
    EXPECT_EQ(MessageOf<EReadError>([&] { Chunk->ReadFromStream(Short, 100000); }),
              "Stream read error");
    EXPECT_EQ(Written(*Chunk), (Bytes{1, 2, 3}));
  }
}

// Here the failure comes in the middle of the copy, where a length check beforehand does not help.
// The chunk must therefore hold on to its old bytes until the whole payload has arrived. This
// applies to the class that replaces its data as well as to the one that appends.
TEST(ChunkRead, AStreamThatFailsPartwayLeavesTheChunksBytesAsTheyWere) {
  TChunkPngImageHeader Header;
  TChunkPngUnknown Unknown(ChunkNameOf("prVt"));
  TChunkPngImageData Data(&Header);
  for (TCustomChunk* Chunk :
       {static_cast<TCustomChunk*>(&Unknown), static_cast<TCustomChunk*>(&Data)}) {
    SCOPED_TRACE(Chunk->GetChunkNameAsString());
    ReadPayload(*Chunk, {1, 2, 3});
    // The first 64 KiB block arrives, the second does not.
    TGeneratedStream Cut(200000, 70000);
    EXPECT_EQ(MessageOf<EReadError>([&] { Chunk->ReadFromStream(Cut, 200000); }),
              "Stream read error");
    EXPECT_EQ(Written(*Chunk), (Bytes{1, 2, 3}));
  }
}

TEST(UnknownChunk, KeepsNameAndBytesAndChecksTheIndex) {
  TChunkPngUnknown Chunk(ChunkNameOf("prVt"));
  auto S = ChunkStream("prVt", {10, 20, 30, 40, 50});
  // Four of the five bytes are read, so 3 is the last valid index and the 50 is not part of the
  // chunk.
  Chunk.ReadFromStream(*S, 4);
  EXPECT_EQ(Chunk.GetChunkNameAsString(), "prVt");
  EXPECT_EQ(Chunk.GetChunkSize(), 4u);
  EXPECT_EQ(Chunk.GetData(3), 40);
  Chunk.SetData(0, 11);
  EXPECT_EQ(Chunk.GetData(0), 11);
  // The message carries the offending index, negative ones included. The index equal to the size
  // is already out of range, for reading and writing alike.
  EXPECT_EQ(MessageOf([&] { Chunk.GetData(4); }), "Index out of bounds (4)");
  EXPECT_EQ(MessageOf([&] { Chunk.GetData(-1); }), "Index out of bounds (-1)");
  EXPECT_EQ(MessageOf([&] { Chunk.SetData(4, 0); }), "Index out of bounds (4)");

  // Reading again replaces the bytes.
  auto Again = ChunkStream("prVt", {7});
  Chunk.ReadFromStream(*Again, 1);
  TMemoryStream Out;
  Chunk.WriteToStream(Out);
  EXPECT_EQ(Bytes(Out.Bytes().begin(), Out.Bytes().end()), (Bytes{7}));

  // Unknown chunks cannot be assigned even to their own class, which is why the message names the
  // same class twice. Copying a chunk list that holds one fails for this reason.
  TChunkPngUnknown Other(ChunkNameOf("abCd"));
  EXPECT_EQ(MessageOf<EConvertError>([&] { Other.Assign(Chunk); }),
            "Cannot assign a TChunkPngUnknown to a TChunkPngUnknown");
}

// --- Chunk list ------------------------------------------------------------------------------

class ChunkListTest : public ::testing::Test {
protected:
  // Adds an IDAT chunk holding one byte and returns it.
  TCustomChunk* AddData(TChunkList& List, uint8_t Value) {
    auto Chunk = std::make_unique<TChunkPngImageData>(&Header);
    auto S = ChunkStream("IDAT", {Value});
    Chunk->ReadFromStream(*S, 1);
    // The plain pointer is taken before the move, which empties Chunk. The list owns the object
    // from then on, so the returned pointer is good only while the chunk stays in the list.
    TCustomChunk* Raw = Chunk.get();
    List.Add(std::move(Chunk));
    return Raw;
  }
  // The cast is unchecked: the chunk must be image data and hold at least one byte, as those made
  // by AddData do.
  static uint8_t ByteOf(const TCustomChunk* Chunk) {
    return static_cast<const TChunkPngImageData*>(Chunk)->Data().Memory()[0];
  }
  // The chunks keep a pointer to this header. As a fixture member it outlives the lists, which are
  // local to the test bodies.
  TChunkPngImageHeader Header;
};

TEST_F(ChunkListTest, AddIndexOfAndChunks) {
  TChunkList List;
  TCustomChunk* A = AddData(List, 1);
  TCustomChunk* B = AddData(List, 2);
  EXPECT_EQ(List.Count(), 2u);
  EXPECT_EQ(List.IndexOf(A), 0);
  EXPECT_EQ(List.IndexOf(B), 1);
  // Lookup goes by object identity, so a chunk of the same class that was never added is reported
  // as -1.
  TChunkPngImageData Foreign(&Header);
  EXPECT_EQ(List.IndexOf(&Foreign), -1);
  EXPECT_EQ(List.Chunks(1), B);
  EXPECT_EQ(MessageOf([&] { List.Chunks(2); }), "Index out of bounds (2)");
  EXPECT_EQ(MessageOf([&] { List.Chunks(-1); }), "Index out of bounds (-1)");
}

// Delete gives the same "Chunk list is empty" for each bad position, even when the list has
// entries. Remove gives that message as well for a chunk it does not hold, and the count shows
// that none of the refused calls took anything out.
TEST_F(ChunkListTest, DeleteAndRemoveShiftTheRestAndRefuseBadPositions) {
  TChunkList List;
  EXPECT_EQ(MessageOf([&] { List.Delete(0); }), "Chunk list is empty");
  AddData(List, 1);
  TCustomChunk* B = AddData(List, 2);
  AddData(List, 3);
  EXPECT_EQ(MessageOf([&] { List.Delete(3); }), "Chunk list is empty");
  EXPECT_EQ(MessageOf([&] { List.Delete(-1); }), "Chunk list is empty");
  TChunkPngImageData Foreign(&Header);
  EXPECT_EQ(MessageOf([&] { List.Remove(&Foreign); }), "Chunk list is empty");
  EXPECT_EQ(List.Count(), 3u);

  // Of the values 1, 2, 3, the first goes and B moves to position 0. Removing B by pointer then
  // leaves the 3. B is not used after that, since the list owned it.
  List.Delete(0);
  ASSERT_EQ(List.Count(), 2u);
  EXPECT_EQ(List.Chunks(0), B);
  List.Remove(B);
  ASSERT_EQ(List.Count(), 1u);
  EXPECT_EQ(ByteOf(List.Chunks(0)), 3);
  List.Clear();
  EXPECT_EQ(List.Count(), 0u);
}

TEST_F(ChunkListTest, AssignCopiesDefinedChunksIntoNewObjects) {
  TChunkList Source;
  AddData(Source, 5);
  AddData(Source, 6);
  TChunkList Dest;
  // An entry already in the destination shows that Assign replaces the contents and does not
  // append to them.
  AddData(Dest, 99);
  Dest.Assign(Source);
  ASSERT_EQ(Dest.Count(), 2u);
  // The copies must be separate objects, since each list owns its chunks. Sharing one would leave
  // two owners for the same object.
  EXPECT_NE(Dest.Chunks(0), Source.Chunks(0));
  EXPECT_EQ(ByteOf(Dest.Chunks(0)), 5);
  EXPECT_EQ(ByteOf(Dest.Chunks(1)), 6);
}

TEST_F(ChunkListTest, AssignFailingAtAnUnknownChunkKeepsTheDestinationAsItWas) {
  // The source's histogram copy hands its header values to the destination's owner header
  // before the unknown chunk fails the copy.
  TChunkPngImageHeader SourceHeader;
  SourceHeader.SetWidth(7);
  TChunkList Source;
  Source.Add(std::make_unique<TChunkPngImageHistogram>(&SourceHeader));
  // The order matters: a chunk that can be copied stands before the unknown one, so the copy is
  // already under way when it fails, and another follows that is never reached.
  Source.Add(std::make_unique<TChunkPngUnknown>(ChunkNameOf("prVt")));
  AddData(Source, 6);

  Header.SetWidth(3);
  TChunkList Dest(&Header);
  TCustomChunk* Kept = AddData(Dest, 99);
  EXPECT_EQ(MessageOf<EConvertError>([&] { Dest.Assign(Source); }),
            "Cannot assign a TChunkPngUnknown to a TChunkList");
  ASSERT_EQ(Dest.Count(), 1u);
  // Compares the pointer, not just the content: the original object must still be there, so the
  // old chunks may be dropped only once every copy has succeeded.
  EXPECT_EQ(Dest.Chunks(0), Kept);
  EXPECT_EQ(ByteOf(Kept), 99);
  EXPECT_EQ(Header.GetWidth(), 3);
}

TEST_F(ChunkListTest, AssignIntoADocumentsListLeavesItsHeaderValues) {
  // The copies are bound to the destination's owner header, which keeps describing its own
  // document (another width, another colour type).
  TChunkPngImageHeader SourceHeader;
  SourceHeader.SetWidth(7);
  SourceHeader.SetColorType(ctGrayscale);
  TChunkList Source;
  auto Chunk = std::make_unique<TChunkPngImageData>(&SourceHeader);
  ReadPayload(*Chunk, {5});
  Source.Add(std::move(Chunk));

  Header.SetWidth(3);
  TChunkList Dest(&Header);
  Dest.Assign(Source);
  ASSERT_EQ(Dest.Count(), 1u);
  EXPECT_EQ(ByteOf(Dest.Chunks(0)), 5);
  // The copy points at the header given to the destination list, not at the source's. Otherwise it
  // would depend on a header whose lifetime belongs to another document.
  EXPECT_EQ(static_cast<const TChunkPngImageData*>(Dest.Chunks(0))->Header(), &Header);
  EXPECT_EQ(Header.GetWidth(), 3);
  EXPECT_EQ(Header.GetColorType(), ctTrueColor);
}

TEST_F(ChunkListTest, AssignToItselfKeepsTheChunks) {
  TChunkList List;
  AddData(List, 5);
  AddData(List, 6);
  // Source and destination are the same list here, so emptying the destination before copying
  // would lose both chunks.
  List.Assign(List);
  ASSERT_EQ(List.Count(), 2u);
  EXPECT_EQ(ByteOf(List.Chunks(0)), 5);
  EXPECT_EQ(ByteOf(List.Chunks(1)), 6);
}

// --- Registry --------------------------------------------------------------------------------

TEST(Registry, HoldsTheSeventeenClassesInOrder) {
  const char* const Expected[] = {"IDAT", "PLTE", "gAMA", "sRGB", "cHRM", "tIME",
                                  "tRNS", "iCCP", "pHYs", "tEXt", "zTXt", "iTXt",
                                  "hIST", "bKGD", "sBIT", "oFFs", "pCAL"};
  const auto Classes = RegisteredPngChunks();
  // The first seventeen places are fixed, but more classes may follow them. ASSERT is used because
  // the loop below indexes the list and must not run on a shorter one.
  ASSERT_GE(Classes.size(), 17u);
  for (size_t I = 0; I < 17; ++I)
    EXPECT_EQ(ChunkNameToString(Classes[I].GetClassChunkName()), Expected[I]) << I;
}

TEST(Registry, FindsByExactCaseSensitiveName) {
  TChunkPngImageHeader Header;
  for (const char* Name : {"IDAT", "tEXt", "pCAL", "iTXt", "bKGD"}) {
    const auto* Class = FindPngChunkByChunkName(NameOf(Name));
    // The result is dereferenced below, so a missing class has to end the test here.
    ASSERT_NE(Class, nullptr) << Name;
    auto Chunk = Class->Create(&Header);
    EXPECT_EQ(Chunk->GetChunkNameAsString(), Name);
    EXPECT_EQ(Chunk->Header(), &Header);
  }
  // Names that differ in case alone must miss, because case is part of a PNG chunk name. IHDR and
  // IEND are not in the registry either, so a caller must handle those two itself.
  for (const char* Name : {"idat", "TEXT", "Text", "IHDR", "sPLT", "IEND", "prVt"})
    EXPECT_EQ(FindPngChunkByChunkName(NameOf(Name)), nullptr) << Name;
}

// --- Byte order ------------------------------------------------------------------------------

TEST(ByteOrder, SwapsAndBigEndianStreams) {
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
  TMemoryStream S;
  // The most significant byte goes out first: 0xA1B2 is written as A1 and then B2.
  WriteSwappedWord(S, 0xA1B2);
  WriteSwappedCardinal(S, 0xC1D2E3F4u);
  EXPECT_EQ(Bytes(S.Bytes().begin(), S.Bytes().end()), (Bytes{0xA1, 0xB2, 0xC1, 0xD2, 0xE3, 0xF4}));
  // Writing left the position at the end, so the stream is rewound before the values are read
  // back.
  S.SetPosition(0);
  EXPECT_EQ(ReadSwappedWord(S), 0xA1B2);
  EXPECT_EQ(ReadSwappedCardinal(S), 0xC1D2E3F4u);
}

// --- CRC-32 ----------------------------------------------------------------------------------

TEST(Crc, OfIendIsTheFixedTrailer) {
  // An IEND chunk has no data, and the PNG checksum leaves out the length field, so these four
  // name bytes are all it covers.
  const Bytes Iend = Text("IEND");
  TMemoryStream Out;
  WriteSwappedCardinal(Out, CalculateCrc(Iend));
  EXPECT_EQ(Bytes(Out.Bytes().begin(), Out.Bytes().end()), (Bytes{0xAE, 0x42, 0x60, 0x82}));
  // UpdateCrcWithTable works on the raw register: the caller starts it with all bits set and
  // inverts the result. CalculateCrc does both itself, hence the same value.
  EXPECT_EQ(~UpdateCrcWithTable(0xFFFFFFFFu, Iend), 0xAE426082u);
}

TEST(Crc, TableIsTheStandardOne) {
  const TCrcTable& T = CrcTable();
  EXPECT_EQ(T[0], 0u);
  EXPECT_EQ(T[1], 0x77073096u);
  // Entry 128 shows the polynomial itself: seven right shifts bring the single set bit down to 1,
  // and the eighth shifts it out and XORs the constant in.
  EXPECT_EQ(T[128], 0xEDB88320u);
  EXPECT_EQ(T[255], 0x2D02EF8Du);
  // The check value of the CRC-32 catalogue.
  EXPECT_EQ(CalculateCrc(Text("123456789")), 0xCBF43926u);
}

TEST(Crc, FastRoutineEqualsTheTableDrivenOne) {
  unsigned Seed = 1;
  // Size 0 checks that empty input gives 0, the inverse of the untouched starting value. The odd
  // sizes leave a remainder for a routine that takes several bytes at a time.
  for (size_t Size :
       {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{64}, size_t{4097}, size_t{100000}}) {
    const Bytes B = RandomBytes(Size, Seed++);
    EXPECT_EQ(CalculateCrc(B), ~UpdateCrcWithTable(0xFFFFFFFFu, B)) << Size;
  }
  // Feeding in pieces gives the same as feeding at once.
  const Bytes B = RandomBytes(1000, 99);
  // The running value is passed on between pieces without inverting it. Inverting after each piece
  // would break the chain, so it is done once, at the end.
  uint32_t Running = 0xFFFFFFFFu;
  Running = UpdateCrcWithTable(Running, std::span(B).first(333));
  Running = UpdateCrcWithTable(Running, std::span(B).subspan(333));
  EXPECT_EQ(~Running, CalculateCrc(B));
}

// --- zlib ------------------------------------------------------------------------------------

class ZLibRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(ZLibRoundTrip, CompressThenDecompressGivesTheInput) {
  // Random bytes (incompressible) followed by a long run, so both the input and the output
  // pass through the 32 KiB buffer several times.
  Bytes Input = RandomBytes(150000, 7);
  // 150000 random bytes are followed by 250000 equal ones.
  Input.resize(400000, 0x55);
  TMemoryStream Compressed;
  Compressed.WriteBuffer("pre", 3); // appended after what the stream holds
  ZCompress(Input.data(), static_cast<int64_t>(Input.size()), Compressed, GetParam());
  // Stops the test if nothing was added, since the code below skips the three prefix bytes and
  // passes on the rest as the compressed data.
  ASSERT_GT(Compressed.DataSize(), 3);
  EXPECT_EQ(std::memcmp(Compressed.Memory(), "pre", 3), 0);

  TMemoryStream Out;
  // Starts after "pre". With the prefix included, those bytes would be taken for the zlib header
  // and the call would fail.
  ZDecompress(Compressed.Memory() + 3, Compressed.DataSize() - 3, Out);
  ASSERT_EQ(Out.DataSize(), static_cast<int64_t>(Input.size()));
  EXPECT_EQ(std::memcmp(Out.Memory(), Input.data(), Input.size()), 0);
}

// Level 0 stores the data without compressing it and 9 compresses hardest, so both ends of the
// zlib range are covered.
INSTANTIATE_TEST_SUITE_P(Levels, ZLibRoundTrip, ::testing::Values(0, 1, 6, 9));

TEST(ZLib, MemoryStreamFormsUseTheWholeBufferWhateverThePosition) {
  const Bytes Input = RandomBytes(5000, 3);
  auto In = StreamOf(Input);
  // If the position counted, just the last 1000 of the 5000 bytes would be compressed. Before
  // decompression the position is put at the very end, where no input at all would be left.
  In->SetPosition(4000);
  TMemoryStream Compressed;
  ZCompress(*In, Compressed, 9);
  Compressed.SetPosition(Compressed.DataSize());
  TMemoryStream Out;
  ZDecompress(Compressed, Out);
  EXPECT_EQ(Bytes(Out.Bytes().begin(), Out.Bytes().end()), Input);
}

TEST(ZLib, EmptyInputRoundTrips) {
  TMemoryStream Compressed, Out;
  // A null pointer is allowed together with size 0. The result is still a complete zlib stream
  // with header and checksum, unlike the zero-byte input that ZDecompress refuses in the
  // corrupt-input test.
  ZCompress(nullptr, 0, Compressed, 9);
  ZDecompress(Compressed, Out);
  EXPECT_EQ(Out.DataSize(), 0);
}

TEST(ZLib, BadLevelRaisesCompressionError) {
  TMemoryStream Out;
  // zlib levels end at 9, so 10 is the first one too high.
  EXPECT_EQ(MessageOf([&] { ZCompress("x", 1, Out, 10); }), "Error during compression");
}

TEST(ZLib, CorruptOrTruncatedInputRaisesAndEnds) {
  const Bytes Good = Deflate(RandomBytes(100000, 5));
  Bytes BadHeader = Good;
  // The low four bits of the first byte name the compression method, and zlib accepts 8 there.
  // 0x12 has 2.
  BadHeader[0] = 0x12;
  Bytes BadBody = Good;
  // Flipping bytes in the middle leaves the header valid. The damage shows up either as an invalid
  // deflate code or as a checksum that no longer matches.
  BadBody[Good.size() / 2] ^= 0xFF;
  BadBody[Good.size() / 2 + 1] ^= 0xFF;
  // The shortened inputs matter most: the decoder runs out of data without meeting invalid bytes,
  // and must raise instead of waiting for more or returning what it has. "no checksum" is the
  // tightest of them, as the data is complete and just the four-byte trailer is gone.
  const std::vector<std::pair<const char*, Bytes>> Cases = {
      {"garbage", RandomBytes(1000, 11)},
      {"empty", {}},
      {"header only", Bytes(Good.begin(), Good.begin() + 2)},
      {"truncated", Bytes(Good.begin(), Good.begin() + static_cast<long>(Good.size() / 2))},
      {"no checksum", Bytes(Good.begin(), Good.end() - 4)},
      {"bad header", BadHeader},
      {"bad body", BadBody},
  };
  for (const auto& [Label, Input] : Cases) {
    TMemoryStream Out;
    EXPECT_EQ(
        MessageOf([&] { ZDecompress(Input.data(), static_cast<int64_t>(Input.size()), Out); }),
        "Error during decompression")
        << Label;
  }
}

TEST(ZLib, BytesAfterTheEndOfTheStreamAreIgnored) {
  const Bytes Input = Text("hello, hello, hello");
  const Bytes Data = Concat({Deflate(Input), {1, 2, 3, 4}});
  TMemoryStream Out;
  // Decoding stops at the end marked inside the stream, so the four extra bytes neither raise an
  // error nor reach the output, which holds just the 19 characters of the input.
  ZDecompress(Data.data(), static_cast<int64_t>(Data.size()), Out);
  EXPECT_EQ(Bytes(Out.Bytes().begin(), Out.Bytes().end()), Input);
}

} // namespace
