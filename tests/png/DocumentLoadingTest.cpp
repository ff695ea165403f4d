// Reading and writing the PNG container: signature, chunk framing, CRCs, the order of the
// checks, the image-data operations, saving to files and the PngSuite.
#include "png/PortableNetworkGraphic.h"
#include "support/ChildProcess.h"
#include "support/ChunkTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace {

// Bytes that are no zlib stream (the first two fail the header check).
Bytes RandomGarbage() {
  return {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22};
}

const Bytes Signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// A 4x2 true-colour image with three IDAT chunks, starting after the signature.
PngBuilder Rgb4x2() {
  PngBuilder B;
  B.Ihdr(4, 2, 8, 2);
  return B;
}

Bytes Scanlines4x2() {
  Bytes S;
  for (int Row = 0; Row < 2; ++Row) {
    S.push_back(0);
    for (int I = 0; I < 12; ++I)
      S.push_back(static_cast<uint8_t>(Row * 40 + I));
  }
  return S;
}

Bytes TextPayload(const std::string& Keyword, const std::string& Value) {
  return Concat({Text(Keyword), {0}, Text(Value)});
}

std::string LoadMessage(const Bytes& File) {
  TPortableNetworkGraphic Png;
  auto S = StreamOf(File);
  return MessageOf([&] { Png.LoadFromStream(*S); });
}

Bytes Saved(TPortableNetworkGraphic& Png) {
  TMemoryStream Out;
  Png.SaveToStream(Out);
  return Bytes(Out.Bytes().begin(), Out.Bytes().end());
}

// The chunks of a PNG file: name and payload, in file order (no checks).
std::vector<std::pair<std::string, Bytes>> ChunksOf(const Bytes& File) {
  std::vector<std::pair<std::string, Bytes>> Result;
  size_t P = 8;
  while (P + 12 <= File.size()) {
    const uint32_t N = (uint32_t{File[P]} << 24) | (uint32_t{File[P + 1]} << 16) |
                       (uint32_t{File[P + 2]} << 8) | File[P + 3];
    const std::string Name(File.begin() + static_cast<long>(P + 4),
                           File.begin() + static_cast<long>(P + 8));
    Result.emplace_back(Name, Bytes(File.begin() + static_cast<long>(P + 8),
                                    File.begin() + static_cast<long>(P + 8 + N)));
    P += 12 + N;
  }
  return Result;
}

// The chunk names of a file, in file order.
std::vector<std::string> NamesOf(const Bytes& File) {
  std::vector<std::string> Names;
  for (const auto& [Name, Data] : ChunksOf(File))
    Names.push_back(Name);
  return Names;
}

// --- Failures, in the order the loader checks --------------------------------------------

struct FailureCase {
  const char* Label;
  Bytes File;
  const char* Message;
};

void PrintTo(const FailureCase& C, std::ostream* Os) {
  *Os << C.Label;
}

class LoadingFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LoadingFailure, RaisesItsMessage) {
  EXPECT_EQ(LoadMessage(GetParam().File), GetParam().Message);
}

// The file read up to where loading stops (as the viewer reads it) fails the same way.
TEST_P(LoadingFailure, RaisesItsMessageWhenReadFromAFileUpToItsEnd) {
  const std::string Path = PngBuilder(false).Raw(GetParam().File).WriteFile("failure.png");
  TMemoryStream Stream;
  TPortableNetworkGraphic::ReadPngFile(Path, Stream);
  TPortableNetworkGraphic Png;
  EXPECT_EQ(MessageOf([&] { Png.LoadFromStream(Stream); }), GetParam().Message);
}

// So does a load that gives the stream's pages back as it goes.
TEST_P(LoadingFailure, RaisesItsMessageWhenLoadedGivingTheStreamBack) {
  auto Stream = StreamOf(GetParam().File);
  TPortableNetworkGraphic Png;
  EXPECT_EQ(MessageOf([&] { Png.LoadFromStreamGivingBack(*Stream); }), GetParam().Message);
}

// So does the same data read from a source of unknown size (a pipe): it learns where the data
// ends only by reaching it.
TEST_P(LoadingFailure, RaisesItsMessageWhenReadFromASourceOfUnknownSize) {
  TMemoryStream Stream;
  TPortableNetworkGraphic::ReadPngStream(*StreamOf(GetParam().File), -1, Stream);
  TPortableNetworkGraphic Png;
  EXPECT_EQ(MessageOf([&] { Png.LoadFromStream(Stream); }), GetParam().Message);
}

Bytes WithoutLastByte(Bytes B) {
  B.pop_back();
  return B;
}

Bytes WithByte(Bytes B, size_t Index, uint8_t Value) {
  B[Index] = Value;
  return B;
}

const Bytes Valid = Rgb4x2().ImageData(Scanlines4x2()).Iend().Data();

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadingFailure,
    ::testing::Values(
        FailureCase{"Empty", {}, "Not a valid PNG file"},
        FailureCase{"SevenBytes", Bytes(Signature.begin(), Signature.end() - 1),
                    "Not a valid PNG file"},
        FailureCase{"FirstByte", WithByte(Valid, 0, 0x09), "Not a valid PNG file"},
        FailureCase{"ThirdByte", WithByte(Valid, 2, 0x6E), "Not a valid PNG file"},
        FailureCase{"LineEndingsBytes4To7", WithByte(Valid, 6, 0x0A), "Not a valid PNG file"},
        FailureCase{"LastSignatureByte", WithByte(Valid, 7, 0x0D), "Not a valid PNG file"},
        FailureCase{"SignatureOnly", Signature, "Not a valid PNG file"},
        FailureCase{"FirstChunkGamma", PngBuilder().Chunk("gAMA", Be32(45455)).Data(),
                    "Not a valid PNG file"},
        FailureCase{"FirstChunkLowerCaseHeader", PngBuilder().Chunk("ihdr", Bytes(13, 0)).Data(),
                    "Not a valid PNG file"},
        FailureCase{"HeaderLengthNegative",
                    PngBuilder().ChunkWithLength("IHDR", 0xFFFFFFF3u, Bytes(13, 0)).Data(),
                    "Not a valid PNG file"},
        FailureCase{"HeaderLengthPastTheEnd",
                    PngBuilder().ChunkWithLength("IHDR", 14, Bytes(9, 0)).Data(),
                    "Not a valid PNG file"},
        FailureCase{"HeaderTooShort", PngBuilder().Chunk("IHDR", Bytes(12, 0)).Data(),
                    "Chunk size too small!"},
        FailureCase{
            "HeaderCrc",
            PngBuilder().BadCrcChunk("IHDR", Concat({Be32(1), Be32(1), {8, 2, 0, 0, 0}})).Data(),
            "CRC Error"},
        // A header that fails to parse reports that, not its (also wrong) CRC.
        FailureCase{
            "HeaderInvalidAndCrc",
            PngBuilder().BadCrcChunk("IHDR", Concat({Be32(1), Be32(1), {3, 2, 0, 0, 0}})).Data(),
            "Wrong Bitdepth"},
        FailureCase{"HeaderWithoutCrc", WithoutLastByte(Rgb4x2().Data()), "CRC Error"},
        FailureCase{"SecondHeader", Rgb4x2().Ihdr(4, 2, 8, 2).Iend().Data(),
                    "Not a valid PNG file"},
        FailureCase{"NegativeLength",
                    Rgb4x2().ChunkWithLength("IDAT", 0x80000000u, Bytes(8, 0)).Iend().Data(),
                    "Not a valid PNG file"},
        FailureCase{"LengthPastTheEnd",
                    Rgb4x2().ChunkWithLength("tEXt", 100, TextPayload("a", "b")).Iend().Data(),
                    "Not a valid PNG file"},
        // The length check covers the name and the data; a missing CRC is a CRC error.
        FailureCase{"DataUpToTheEndWithoutCrc",
                    Rgb4x2().Raw(Concat({Be32(3), Text("IDAT"), {1, 2, 3}})).Data(), "CRC Error"},
        FailureCase{"StrayBytesAfterAChunk", Rgb4x2().Raw({0, 0}).Data(), "Not a valid PNG file"},
        FailureCase{"DataCrc", Rgb4x2().BadCrcChunk("IDAT", {1, 2, 3}).Iend().Data(), "CRC Error"},
        FailureCase{"UnknownChunkCrc", Rgb4x2().BadCrcChunk("prVt", {1, 2, 3}).Iend().Data(),
                    "CRC Error"},
        // Parsed before its CRC is checked: the parse error wins (a named slot and a
        // registered class).
        FailureCase{"GammaTooShortAndCrc", Rgb4x2().BadCrcChunk("gAMA", {1, 2}).Iend().Data(),
                    "Chunk size too small!"},
        FailureCase{"CompressedTextCorruptAndCrc",
                    Rgb4x2()
                        .BadCrcChunk("zTXt", Concat({Text("Title"), {0, 0}, RandomGarbage()}))
                        .Iend()
                        .Data(),
                    "Error during decompression"},
        // IEND's first data bytes are taken for its CRC.
        FailureCase{"EndWithLength4",
                    Rgb4x2().ImageData(Scanlines4x2()).Chunk("IEND", {1, 2, 3, 4}).Data(),
                    "CRC Error"},
        FailureCase{"EndCrc", Rgb4x2().BadCrcChunk("IEND", {}).Data(), "CRC Error"},
        FailureCase{"EndWithoutCrc", Rgb4x2().Raw(Concat({Be32(0), Text("IEND")})).Data(),
                    "CRC Error"},
        FailureCase{"TopBitInName", Rgb4x2().Chunk(std::string("\xC1") + "bcd", {1}).Iend().Data(),
                    "Unknown chunk is marked as ancillary"}),
    [](const auto& Info) { return Info.param.Label; });

// --- Successful loads ----------------------------------------------------------------------

TEST(DocumentLoading, FileThatStopsAfterTheHeaderLoads) {
  TPortableNetworkGraphic Png;
  auto S = PngBuilder().Ihdr(33, 7, 16, 6, 1).Stream();
  Png.LoadFromStream(*S);
  EXPECT_EQ(Png.ImageHeader().GetWidth(), 33);
  EXPECT_EQ(Png.ImageHeader().GetHeight(), 7);
  EXPECT_EQ(Png.ImageHeader().GetBitDepth(), 16);
  EXPECT_EQ(Png.ImageHeader().GetColorType(), ctTrueColorAlpha);
  EXPECT_EQ(Png.ImageHeader().GetInterlaceMethod(), imAdam7);
  EXPECT_EQ(Png.DataChunkList().Count(), 0u);
  EXPECT_EQ(Png.AdditionalChunkList().Count(), 0u);
}

TEST(DocumentLoading, BytesAfterIendAreIgnored) {
  TPortableNetworkGraphic Png;
  auto S = Rgb4x2()
               .ImageData(Scanlines4x2())
               .Iend()
               .BadCrcChunk("tEXt", TextPayload("a", "b"))
               .Raw({1, 2, 3})
               .Stream();
  EXPECT_NO_THROW(Png.LoadFromStream(*S));
  EXPECT_EQ(Png.DataChunkList().Count(), 1u);
  EXPECT_EQ(Png.AdditionalChunkList().Count(), 0u);
}

TEST(DocumentLoading, TwoTextChunksAreKeptInFileOrder) {
  TPortableNetworkGraphic Png;
  auto S = Rgb4x2()
               .Chunk("tEXt", TextPayload("Title", "first"))
               .ImageData(Scanlines4x2())
               .Chunk("tEXt", TextPayload("Author", "second"))
               .Iend()
               .Stream();
  Png.LoadFromStream(*S);
  ASSERT_EQ(Png.AdditionalChunkList().Count(), 2u);
  auto* First = dynamic_cast<TChunkPngText*>(Png.AdditionalChunkList().Chunks(0));
  auto* Second = dynamic_cast<TChunkPngText*>(Png.AdditionalChunkList().Chunks(1));
  ASSERT_TRUE(First && Second);
  EXPECT_EQ(First->GetKeyword(), "Title");
  EXPECT_EQ(First->GetText(), "first");
  EXPECT_EQ(Second->GetKeyword(), "Author");
  EXPECT_EQ(First->Header(), &Png.ImageHeader());
}

TEST(DocumentLoading, UnregisteredChunksAreKeptAsUnknown) {
  TPortableNetworkGraphic Png;
  // A private ancillary chunk, an unknown critical one and sPLT (which has no registered class).
  auto S = Rgb4x2()
               .Chunk("prVt", {1, 2, 3})
               .Chunk("ABCD", {})
               .Chunk("sPLT", Concat({Text("p"), {0, 8}, {1, 2, 3, 4, 0, 9}}))
               .Iend()
               .Stream();
  Png.LoadFromStream(*S);
  ASSERT_EQ(Png.AdditionalChunkList().Count(), 3u);
  const char* const Names[] = {"prVt", "ABCD", "sPLT"};
  for (uint32_t I = 0; I < 3; ++I) {
    auto* Chunk = dynamic_cast<TChunkPngUnknown*>(Png.AdditionalChunkList().Chunks(I));
    ASSERT_NE(Chunk, nullptr) << I;
    EXPECT_EQ(Chunk->GetChunkNameAsString(), Names[I]);
  }
  EXPECT_EQ(static_cast<TChunkPngUnknown*>(Png.AdditionalChunkList().Chunks(0))->GetData(2), 3);
}

TEST(DocumentLoading, LoadingAgainStartsEmpty) {
  TPortableNetworkGraphic Png;
  auto A =
      Rgb4x2().Chunk("tEXt", TextPayload("a", "b")).ImageData(Scanlines4x2(), 2).Iend().Stream();
  Png.LoadFromStream(*A);
  ASSERT_EQ(Png.DataChunkList().Count(), 2u);
  auto B = PngBuilder().Ihdr(1, 1, 1, 0).Iend().Stream();
  Png.LoadFromStream(*B);
  EXPECT_EQ(Png.ImageHeader().GetWidth(), 1);
  EXPECT_EQ(Png.ImageHeader().GetColorType(), ctGrayscale);
  EXPECT_EQ(Png.DataChunkList().Count(), 0u);
  EXPECT_EQ(Png.AdditionalChunkList().Count(), 0u);
}

TEST(DocumentLoading, AFailedLoadKeepsWhatWasReadBeforeTheFailure) {
  TPortableNetworkGraphic Png;
  // The second tEXt is parsed and stored before its CRC fails; the IDAT after it is not read.
  auto S = Rgb4x2()
               .Chunk("tEXt", TextPayload("a", "1"))
               .BadCrcChunk("tEXt", TextPayload("b", "2"))
               .ImageData(Scanlines4x2())
               .Iend()
               .Stream();
  EXPECT_EQ(MessageOf([&] { Png.LoadFromStream(*S); }), "CRC Error");
  EXPECT_EQ(Png.ImageHeader().GetWidth(), 4);
  EXPECT_EQ(Png.AdditionalChunkList().Count(), 2u);
  EXPECT_EQ(Png.DataChunkList().Count(), 0u);

  // A chunk whose parsing fails is not stored.
  auto Z = Rgb4x2().Chunk("zTXt", Concat({Text("k"), {0, 0}, {1, 2, 3, 4, 5}})).Iend().Stream();
  EXPECT_EQ(MessageOf([&] { Png.LoadFromStream(*Z); }), "Error during decompression");
  EXPECT_EQ(Png.AdditionalChunkList().Count(), 0u);
}

TEST(DocumentLoading, LoadsFromAFileStream) {
  const std::string Path = Rgb4x2()
                               .Chunk("tEXt", TextPayload("a", "b"))
                               .ImageData(Scanlines4x2(), 3)
                               .Iend()
                               .WriteFile("file-stream.png");
  TPortableNetworkGraphic Png;
  Png.LoadFromFile(Path);
  EXPECT_EQ(Png.DataChunkList().Count(), 3u);
  EXPECT_EQ(Png.AdditionalChunkList().Count(), 1u);
  EXPECT_THROW(Png.LoadFromFile(Path + ".missing"), EFOpenError);
}

// Reading a file for loading stops where loading stops; what is left out changes nothing.
TEST(DocumentLoading, AFileIsReadUpToWhereLoadingStops) {
  const Bytes Image = Rgb4x2().ImageData(Scanlines4x2()).Data();
  const Bytes End = PngBuilder(false).Iend().Data();
  const Bytes Tail(5000, 0x5A);
  // IEND's length is checked against what follows; its CRC is read right after its name.
  const Bytes LongEnd = Concat({Be32(100), Text("IEND"), {0xAE, 0x42, 0x60, 0x82}});
  // A huge length on a chunk that is cut short.
  const Bytes Cut = Concat({Be32(0x7FFFFFF0), Text("tEXt"), Bytes(100, 'a')});
  struct TCase {
    const char* Name;
    Bytes File;
    size_t Read;       // from a file, whose size is known
    size_t ReadOfPipe; // from a source of unknown size, which must read on to learn more
  };
  const TCase Cases[] = {
      {"TailAfterTheEnd", Concat({Image, End, Tail}), Image.size() + End.size(),
       Image.size() + End.size()},
      {"EndWithALengthThatFits", Concat({Image, LongEnd, Tail}), Image.size() + LongEnd.size(),
       Image.size() + LongEnd.size()},
      {"EndWithALengthThatDoesNotFit", Concat({Image, LongEnd}), Image.size() + 4,
       Image.size() + LongEnd.size()},
      {"NoEnd", Image, Image.size(), Image.size()},
      {"TailAfterABadCrc", Concat({Image, PngBuilder(false).BadCrcChunk("tEXt", {1}).Data(), Tail}),
       Image.size() + 13, Image.size() + 13},
      {"TailAfterABadSignature", Concat({WithByte(Image, 1, 0), Tail}), 8, 8},
      {"ChunkCutShort", Concat({Image, Cut}), Image.size() + 4, Image.size() + Cut.size()},
      {"CutInsideAName", Concat({Image, Be32(0), Text("IE")}), Image.size() + 4, Image.size() + 6},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Path = PngBuilder(false).Raw(C.File).WriteFile("tail.png");
    TMemoryStream FromFile, FromPipe;
    TPortableNetworkGraphic::ReadPngFile(Path, FromFile);
    TPortableNetworkGraphic::ReadPngStream(*StreamOf(C.File), -1, FromPipe);
    EXPECT_EQ(FromFile.DataSize(), static_cast<int64_t>(C.Read));
    EXPECT_EQ(FromPipe.DataSize(), static_cast<int64_t>(C.ReadOfPipe));
    EXPECT_EQ(FromFile.GetPosition(), 0);
    EXPECT_EQ(FromPipe.GetPosition(), 0);

    TPortableNetworkGraphic Whole;
    const std::string WholeOutcome = MessageOf([&] { Whole.LoadFromStream(*StreamOf(C.File)); });
    for (TMemoryStream* Stream : {&FromFile, &FromPipe}) {
      TPortableNetworkGraphic Read;
      EXPECT_EQ(MessageOf([&] { Read.LoadFromStream(*Stream); }), WholeOutcome);
      if (WholeOutcome == "<nothing raised>") {
        EXPECT_EQ(Saved(Read), Saved(Whole));
      }
    }
  }
}

// A file of known size is read in large pieces, a few hundred KiB and more at a time, not chunk
// by chunk: the copy keeps exactly the bytes loading reads wherever the pieces end. The chunks
// below run across the ends of the first pieces, one is larger than any piece, and a tail
// after the end (the file system stores none of it) is read at most in part and never kept,
// also past the size up to which the whole file gets one buffer.
TEST(DocumentLoading, AFileReadInLargePiecesKeepsTheBytesLoadingReads) {
  // Chunks of about 10 KB, image data and texts: their ends fall anywhere in a piece.
  auto Many = [](PngBuilder B, int From, int To) {
    for (int I = From; I < To; ++I)
      B.Chunk(I % 7 == 3 ? "tEXt" : "IDAT",
              I % 7 == 3 ? TextPayload("k" + std::to_string(I), std::string(10000, 'v'))
                         : Bytes(10007, static_cast<uint8_t>(I)));
    return B;
  };
  const Bytes Chunks = Many(Rgb4x2(), 0, 40).Iend().Data();
  const Bytes Large = Rgb4x2().Idat(Bytes(5 << 20, 0x33)).Iend().Data();
  const Bytes BadCrc =
      Many(Many(Rgb4x2(), 0, 20).BadCrcChunk("IDAT", Bytes(30000, 7)), 20, 30).Iend().Data();
  const size_t BadCrcEnd = Many(Rgb4x2(), 0, 20).Data().size() + 30012;
  // Cut inside a chunk's data well beyond the first pieces: the copy ends after that chunk's
  // length field, which runs past the end of the file.
  const Bytes Cut(Chunks.begin(), Chunks.begin() + 300001);
  size_t CutChunk = 8;
  while (CutChunk + 4 <= Cut.size()) {
    const size_t Next = CutChunk + 12 +
                        ((size_t{Cut[CutChunk]} << 24) | (size_t{Cut[CutChunk + 1]} << 16) |
                         (size_t{Cut[CutChunk + 2]} << 8) | Cut[CutChunk + 3]);
    if (Next > Cut.size())
      break;
    CutChunk = Next;
  }
  struct TCase {
    const char* Name;
    Bytes File;
    int64_t SparseTail; // zero bytes after File
    size_t Kept;        // the bytes of the copy
  };
  const TCase Cases[] = {
      {"ManyChunks", Chunks, 0, Chunks.size()},
      {"ManyChunksAndATail", Chunks, int64_t(5) << 20, Chunks.size()},
      {"ATailBeyondOneBuffer", Chunks, int64_t(80) << 20, Chunks.size()},
      {"AChunkLargerThanAPiece", Large, 1000, Large.size()},
      {"ABadCrcPartway", BadCrc, 0, BadCrcEnd},
      {"CutInsideAChunk", Cut, 0, CutChunk + 4},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Path = PngBuilder(false).Raw(C.File).WriteFile("pieces.png");
    std::filesystem::resize_file(Path, C.File.size() + static_cast<size_t>(C.SparseTail));
    TMemoryStream FromFile;
    TPortableNetworkGraphic::ReadPngFile(Path, FromFile);
    ASSERT_EQ(FromFile.DataSize(), static_cast<int64_t>(C.Kept));
    EXPECT_TRUE(std::equal(C.File.begin(), C.File.begin() + static_cast<long>(C.Kept),
                           FromFile.Bytes().begin()));
    EXPECT_EQ(FromFile.GetPosition(), 0);

    TPortableNetworkGraphic Whole, Read;
    const std::string WholeOutcome = MessageOf([&] { Whole.LoadFromStream(*StreamOf(C.File)); });
    EXPECT_EQ(MessageOf([&] { Read.LoadFromStream(FromFile); }), WholeOutcome);
    if (WholeOutcome == "<nothing raised>") {
      EXPECT_EQ(Saved(Read), Saved(Whole));
    }
  }
}

// A source that holds less than its size says (a file cut short while it is read) gives the
// copy loading reads as long as the copy needs none of the missing bytes, and the read error
// where it needs one.
TEST(DocumentLoading, ASourceShorterThanItsSizeFailsOnlyWhereTheCopyNeedsMore) {
  const Bytes Image = Rgb4x2().Chunk("tEXt", TextPayload("a", std::string(70000, 'b'))).Data();
  const Bytes Ended = PngBuilder(false).Raw(Image).Iend().Data();
  struct TCase {
    const char* Name;
    Bytes File;
    std::string Outcome;
  };
  const TCase Cases[] = {
      {"EndedBeforeTheMissingBytes", Ended, "<nothing raised>"},
      // Without IEND the copy goes on to the next length field, which is missing.
      {"NeedingTheMissingBytes", Image, "Stream read error"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMemoryStream Stream;
    const std::string Outcome = MessageOf<Exception>([&] {
      TPortableNetworkGraphic::ReadPngStream(*StreamOf(C.File),
                                             static_cast<int64_t>(C.File.size()) + 100000, Stream);
    });
    EXPECT_EQ(Outcome, C.Outcome);
    if (C.Outcome == "<nothing raised>") {
      EXPECT_EQ(Stream.DataSize(), static_cast<int64_t>(C.File.size()));
      EXPECT_EQ(Stream.GetPosition(), 0);
    }
  }
}

// --- Saving ------------------------------------------------------------------------------

// A file whose chunks span many steps of the giving back: text and unknown chunks of 300 KB
// to 1 MiB between runs of IDAT chunks, and small chunks in between.
Bytes LargeChunksFile() {
  Bytes Noise(2 << 20);
  uint32_t State = 7;
  for (uint8_t& B : Noise) {
    State = State * 1664525u + 1013904223u;
    B = static_cast<uint8_t>(State >> 24);
  }
  PngBuilder B;
  B.Ihdr(512, 512, 8, 6).Chunk("gAMA", Be32(45455));
  B.Chunk("tEXt", TextPayload("Comment", std::string(300000, 'x')));
  B.Chunk("prVt", Bytes(Noise.begin(), Noise.begin() + 700000));
  // 1 MiB of rows: noise, so the image data is about as large.
  const Bytes Z = Deflate(Bytes(Noise.begin(), Noise.begin() + (512 * 4 + 1) * 512), 1);
  for (size_t At = 0; At < Z.size(); At += 100000)
    B.Idat(Bytes(Z.begin() + At, Z.begin() + std::min(Z.size(), At + 100000)));
  for (int I = 0; I < 3; ++I)
    B.Chunk("raWd", Bytes(Noise.begin() + I * 1000, Noise.begin() + I * 1000 + 400000 + I));
  B.Chunk("tIME", {0x07, 0xE7, 1, 2, 3, 4, 5});
  return B.Iend().Data();
}

// Loading that gives the stream's pages back makes the very document LoadFromStream makes
// (saved alike), leaves the stream's size and position as LoadFromStream does, and its bytes
// as zeros where whole pages were read past.
TEST(DocumentLoading, LoadingGivingTheStreamBackMakesTheSameDocument) {
  std::vector<std::pair<std::string, Bytes>> Files = {{"large chunks", LargeChunksFile()}};
  for (const std::string& Path : PngSuiteFiles())
    Files.emplace_back(Path, ReadFileBytes(Path));
  for (const auto& [Name, File] : Files) {
    SCOPED_TRACE(Name);
    auto Kept = StreamOf(File), GivenBack = StreamOf(File);
    TPortableNetworkGraphic Plain, Giving;
    const std::string Error = MessageOf([&] { Plain.LoadFromStream(*Kept); });
    EXPECT_EQ(MessageOf([&] { Giving.LoadFromStreamGivingBack(*GivenBack); }), Error);
    EXPECT_EQ(GivenBack->GetSize(), Kept->GetSize());
    EXPECT_EQ(GivenBack->GetPosition(), Kept->GetPosition());
    if (Error == "<nothing raised>") {
      EXPECT_TRUE(Saved(Giving) == Saved(Plain));
    }
  }
  // The pages read past went: most of the large file's bytes now read as zeros.
  const Bytes File = LargeChunksFile();
  auto Stream = StreamOf(File);
  TPortableNetworkGraphic Png;
  Png.LoadFromStreamGivingBack(*Stream);
  const auto Bytes = Stream->Bytes();
  EXPECT_GT(std::count(Bytes.begin(), Bytes.end(), uint8_t{0}), int64_t(Bytes.size() / 2));
}

// Loading a file held in memory giving its pages back holds the document's copy and little of
// the file beside it (the pages of the chunk being read): measured in a forked child, from the
// file in memory to the end of the load. Loading it as it is holds both.
TEST(DocumentLoading, LoadingGivingTheStreamBackHoldsOneCopy) {
  if (UnderAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer's shadow memory counts in the resident size";
  const Bytes File = LargeChunksFile();
  for (const bool GiveBack : {true, false}) {
    SCOPED_TRACE(GiveBack ? "giving back" : "keeping the stream");
    const std::string Result = RunInChild([&] {
      auto Stream = StreamOf(File);
      if (!ResetPeakResidentSize())
        return std::string("cannot reset the high-water mark");
      const int64_t Before = PeakResidentSize();
      TPortableNetworkGraphic Png;
      if (GiveBack)
        Png.LoadFromStreamGivingBack(*Stream);
      else
        Png.LoadFromStream(*Stream);
      return std::to_string(double(PeakResidentSize() - Before) / double(File.size()));
    });
    if (Result == "cannot reset the high-water mark")
      GTEST_SKIP() << Result;
    ASSERT_FALSE(Result.empty() || !std::isdigit(static_cast<unsigned char>(Result[0]))) << Result;
    // The copy is the file less its framing; giving back, the file's pages go as it is made.
    const double Grown = std::atof(Result.c_str());
    if (GiveBack) {
      EXPECT_LE(Grown, 0.5) << Result;
    } else {
      EXPECT_GE(Grown, 0.9) << Result;
    }
  }
}

TEST(DocumentSaving, LoadSaveLoadKeepsEveryChunksBytes) {
  // Already in the order the document writes: header, named slots, other chunks, image data.
  const Bytes File = Rgb4x2()
                         .Chunk("gAMA", Be32(45455))
                         .Chunk("tEXt", TextPayload("Title", "A picture"))
                         .Chunk("prVt", {0xDE, 0xAD, 0xBE, 0xEF})
                         .Chunk("bKGD", Concat({Be16(1), Be16(2), Be16(3)}))
                         .Chunk("tEXt", TextPayload("Author", "Someone"))
                         .ImageData(Scanlines4x2(), 3)
                         .Chunk("IDAT", {})
                         .Iend()
                         .Data();
  TPortableNetworkGraphic Png;
  auto S = StreamOf(File);
  Png.LoadFromStream(*S);
  const Bytes Once = Saved(Png);
  EXPECT_EQ(Once, File);

  TPortableNetworkGraphic Again;
  auto S2 = StreamOf(Once);
  Again.LoadFromStream(*S2);
  EXPECT_EQ(Saved(Again), File);
}

TEST(DocumentSaving, WritesHeaderThenOtherChunksThenImageDataThenEnd) {
  const Bytes Z = Deflate(Scanlines4x2());
  const Bytes File = Rgb4x2()
                         .Chunk("tEXt", TextPayload("k", "v"))
                         .Idat(Bytes(Z.begin(), Z.begin() + 5))
                         .Chunk("prVt", {7})
                         .Idat(Bytes(Z.begin() + 5, Z.end()))
                         .Iend()
                         .Data();
  TPortableNetworkGraphic Png;
  auto S = StreamOf(File);
  Png.LoadFromStream(*S);
  const Bytes Out = Saved(Png);
  ASSERT_EQ(Bytes(Out.begin(), Out.begin() + 8), Signature);
  // A chunk between image-data chunks came after the image data began: it follows the run.
  EXPECT_EQ(NamesOf(Out),
            (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IDAT", "prVt", "IEND"}));
  EXPECT_EQ(Bytes(Out.end() - 12, Out.end()),
            (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

// Where each chunk is saved: the chunks the PNG standard orders before PLTE (sRGB, iCCP) and
// after it (tRNS, bKGD, hIST) go there; every other chunk stays in the stretch it was loaded
// from: before PLTE, between PLTE and the image data, or after the image data.
struct TOrderCase {
  const char* Name;
  uint8_t ColorType;
  std::vector<std::string> Chunks; // between IHDR and IEND, in file order
  std::vector<std::string> Saved;  // as saved
};

// A valid payload for each chunk name the cases use (a 2x1 image, a palette of two entries).
Bytes OrderPayload(const std::string& Name, uint8_t ColorType) {
  static const std::map<std::string, Bytes> Payloads = {
      {"PLTE", {1, 2, 3, 4, 5, 6}},
      {"sRGB", {0}},
      {"iCCP", Concat({Text("icc"), {0, 0}, Deflate(Bytes(64, 7))})},
      {"gAMA", Be32(45455)},
      {"tEXt", TextPayload("k", "v")},
      {"hIST", Concat({Be16(1), Be16(2)})},
      {"acTL", Concat({Be32(2), Be32(0)})},
      {"fcTL", Bytes(26, 0)},
      {"fdAT", Concat({Be32(2), Deflate({0, 0, 0, 0, 0, 0, 0})})},
      {"prVt", {0xDE, 0xAD}},
  };
  if (Name == "tRNS")
    return ColorType == 3 ? Bytes{255, 0} : Be16(1);
  if (Name == "bKGD")
    return ColorType == 3 ? Bytes{1} : Concat({Be16(1), Be16(2), Be16(3)});
  if (Name == "IDAT")
    return Deflate(ColorType == 3 ? Bytes{0, 0, 1} : Bytes{0, 1, 2, 3, 4, 5, 6});
  return Payloads.at(Name);
}

std::vector<TOrderCase> OrderCases() {
  return {
      {"ColourSpaceBeforeThePalette",
       3,
       {"PLTE", "sRGB", "iCCP", "tRNS", "IDAT"},
       {"sRGB", "iCCP", "PLTE", "tRNS", "IDAT"}},
      {"PaletteDependentAfterThePalette",
       3,
       {"tRNS", "bKGD", "hIST", "PLTE", "IDAT"},
       {"PLTE", "tRNS", "bKGD", "hIST", "IDAT"}},
      {"EveryStretchKeepsItsChunks",
       3,
       {"prVt", "tEXt", "PLTE", "prVt", "IDAT", "IDAT", "tEXt", "prVt"},
       {"prVt", "tEXt", "PLTE", "prVt", "IDAT", "IDAT", "tEXt", "prVt"}},
      {"WithoutAPaletteTheChunksBeforeTheDataKeepTheirOrder",
       2,
       {"bKGD", "tEXt", "gAMA", "prVt", "IDAT", "tEXt"},
       {"gAMA", "bKGD", "tEXt", "prVt", "IDAT", "tEXt"}},
      {"AnimatedPngKeepsItsFrames",
       2,
       {"acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL", "fdAT"},
       {"acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL", "fdAT"}},
  };
}

class ChunkOrder : public ::testing::TestWithParam<TOrderCase> {
protected:
  Bytes Build() const {
    PngBuilder B;
    B.Ihdr(2, 1, 8, GetParam().ColorType);
    for (const std::string& Name : GetParam().Chunks)
      B.Chunk(Name, OrderPayload(Name, GetParam().ColorType));
    return B.Iend().Data();
  }
  static std::vector<std::string> Framed(std::vector<std::string> Names) {
    Names.insert(Names.begin(), "IHDR");
    Names.push_back("IEND");
    return Names;
  }
};

TEST_P(ChunkOrder, SavedInItsStretchAndSavedAgainTheSame) {
  TPortableNetworkGraphic Png;
  Png.LoadFromStream(*StreamOf(Build()));
  const Bytes Out = Saved(Png);
  EXPECT_EQ(NamesOf(Out), Framed(GetParam().Saved));

  TPortableNetworkGraphic Again;
  Again.LoadFromStream(*StreamOf(Out));
  EXPECT_EQ(Saved(Again), Out);
}

// A new compression of the image data changes nothing of the order.
TEST_P(ChunkOrder, ANewCompressionLevelKeepsTheOrder) {
  TPortableNetworkGraphic Png;
  Png.LoadFromStream(*StreamOf(Build()));
  Png.SetCompressionLevel(1);
  // The image data becomes one chunk.
  std::vector<std::string> Expected = GetParam().Saved;
  Expected.erase(std::unique(Expected.begin(), Expected.end(),
                             [](const std::string& A, const std::string& B) {
                               return A == "IDAT" && B == "IDAT";
                             }),
                 Expected.end());
  EXPECT_EQ(NamesOf(Saved(Png)), Framed(Expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkOrder, ::testing::ValuesIn(OrderCases()),
                         [](const ::testing::TestParamInfo<TOrderCase>& Info) {
                           return std::string(Info.param.Name);
                         });

TEST(DocumentSaving, AChunkAProgramAddsGoesAfterThePaletteBeforeTheImageData) {
  PngBuilder B;
  B.Ihdr(2, 1, 8, 3)
      .Chunk("tEXt", TextPayload("before", "PLTE"))
      .Chunk("PLTE", OrderPayload("PLTE", 3))
      .Chunk("IDAT", OrderPayload("IDAT", 3))
      .Chunk("tEXt", TextPayload("after", "IDAT"))
      .Iend();
  TPortableNetworkGraphic Png;
  Png.LoadFromStream(*StreamOf(B.Data()));
  auto Added = std::make_unique<TChunkPngText>(&Png.ImageHeader());
  Added->SetKeyword("added");
  Png.AdditionalChunkList().Add(std::move(Added));
  Png.AdditionalChunkList().Add(
      std::make_unique<TChunkPngStandardColorSpaceRGB>(&Png.ImageHeader()));
  EXPECT_EQ(NamesOf(Saved(Png)), (std::vector<std::string>{"IHDR", "tEXt", "sRGB", "PLTE", "tEXt",
                                                           "IDAT", "tEXt", "IEND"}));
  const auto Chunks = ChunksOf(Saved(Png));
  EXPECT_EQ(Chunks[4].second, TextPayload("added", ""));
}

TEST(DocumentSaving, ACopyOfADocumentSavesItsChunksInTheSamePlaces) {
  PngBuilder B;
  B.Ihdr(2, 1, 8, 3)
      .Chunk("tEXt", TextPayload("before", "PLTE"))
      .Chunk("PLTE", OrderPayload("PLTE", 3))
      .Chunk("IDAT", OrderPayload("IDAT", 3))
      .Chunk("tEXt", TextPayload("after", "IDAT"))
      .Iend();
  TPortableNetworkGraphic Png;
  Png.LoadFromStream(*StreamOf(B.Data()));
  TPortableNetworkGraphic Copy;
  Copy.Assign(Png);
  EXPECT_EQ(Saved(Copy), B.Data());
}

TEST(DocumentSaving, UnknownChunkIsWrittenBackWithTheSameCrc) {
  const Bytes Chunk = PngBuilder(false).Chunk("prVt", {1, 2, 3, 4, 5, 6, 7}).Data();
  TPortableNetworkGraphic Png;
  auto S = Rgb4x2().Raw(Chunk).Iend().Stream();
  Png.LoadFromStream(*S);
  const Bytes Out = Saved(Png);
  EXPECT_NE(std::search(Out.begin(), Out.end(), Chunk.begin(), Chunk.end()), Out.end());
}

// A new document has the default header, 0 x 0 pixels of 8-bit true colour; a file of no
// pixels is no PNG file, so saving it raises and writes nothing. Given pixels, it saves that
// header and IEND.
TEST(DocumentSaving, ANewDocumentHasTheDefaultHeaderAndSavesOnlyWithPixels) {
  TPortableNetworkGraphic Png;
  const TChunkPngImageHeader& Header = Png.ImageHeader();
  EXPECT_EQ(Header.GetWidth(), 0);
  EXPECT_EQ(Header.GetHeight(), 0);
  EXPECT_EQ(Header.GetBitDepth(), 8);
  EXPECT_EQ(Header.GetColorType(), ctTrueColor);
  TMemoryStream Out;
  EXPECT_EQ(MessageOf([&] { Png.SaveToStream(Out); }), "Image width and height must be at least 1");
  EXPECT_EQ(Out.GetSize(), 0);

  Png.ImageHeader().SetWidth(1);
  Png.ImageHeader().SetHeight(1);
  const Bytes Expected =
      PngBuilder().Chunk("IHDR", Concat({Be32(1), Be32(1), {8, 2, 0, 0, 0}})).Iend().Data();
  EXPECT_EQ(Saved(Png), Expected);
}

class SaveToFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    Dir =
        TestTempDir() + "/save-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(Dir);
    Path = Dir + "/picture.png";
  }
  std::vector<std::string> FilesInDir() const {
    std::vector<std::string> Names;
    for (const auto& E : std::filesystem::directory_iterator(Dir))
      Names.push_back(E.path().filename().string());
    return Names;
  }
  std::string Dir;
  std::string Path;
};

TEST_F(SaveToFileTest, ReplacesAnExistingFile) {
  const Bytes File = Rgb4x2().ImageData(Scanlines4x2()).Iend().Data();
  TPortableNetworkGraphic Png;
  auto S = StreamOf(File);
  Png.LoadFromStream(*S);
  {
    std::ofstream Old(Path, std::ios::binary);
    Old << std::string(5000, 'x');
  }
  Png.SaveToFile(Path);
  EXPECT_EQ(ReadFileBytes(Path), File);
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"picture.png"});
}

TEST_F(SaveToFileTest, AFailingSaveLeavesTheOldFileAndNoTemporaryFile) {
  const Bytes OldContent = Text("the old file");
  {
    std::ofstream Old(Path, std::ios::binary);
    Old.write(reinterpret_cast<const char*>(OldContent.data()),
              static_cast<std::streamsize>(OldContent.size()));
  }
  // A truecolour tRNS chunk cannot be written once the header says greyscale.
  TPortableNetworkGraphic Png;
  auto S = Rgb4x2().Chunk("tRNS", Concat({Be16(1), Be16(2), Be16(3)})).Iend().Stream();
  Png.LoadFromStream(*S);
  ASSERT_EQ(Png.AdditionalChunkList().Count(), 1u);
  Png.ImageHeader().SetColorType(ctGrayscale);
  EXPECT_EQ(MessageOf([&] { Png.SaveToFile(Path); }), "Wrong transparency format");
  EXPECT_EQ(ReadFileBytes(Path), OldContent);
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"picture.png"});
}

TEST_F(SaveToFileTest, AFolderThatDoesNotExistRaisesCreateErrorNamingTheFile) {
  TPortableNetworkGraphic Png;
  const std::string Missing = Dir + "/missing/picture.png";
  const std::string Msg = MessageOf<EFCreateError>([&] { Png.SaveToFile(Missing); });
  EXPECT_EQ(Msg.rfind("Cannot create file \"" + Missing + "\". ", 0), 0u) << Msg;
  EXPECT_NE(Msg.find("No such file or directory"), std::string::npos) << Msg;
  EXPECT_TRUE(FilesInDir().empty());
}

TEST_F(SaveToFileTest, SavingThroughALinkReplacesTheLinkedFile) {
  {
    std::ofstream Old(Path, std::ios::binary);
    Old << "old";
  }
  const std::string Link = Dir + "/link.png";
  std::filesystem::create_symlink("picture.png", Link);
  TPortableNetworkGraphic Png;
  auto S = Rgb4x2().ImageData(Scanlines4x2()).Iend().Stream();
  Png.LoadFromStream(*S);
  Png.SaveToFile(Link);
  EXPECT_TRUE(std::filesystem::is_symlink(Link));
  EXPECT_EQ(ReadFileBytes(Path), Saved(Png));
  auto Names = FilesInDir();
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"link.png", "picture.png"}));
}

// --- Image data ----------------------------------------------------------------------------

TEST(ImageDataOperations, ChunksStaySeparateAndJoinInOrder) {
  const Bytes Z = Deflate(Scanlines4x2());
  TPortableNetworkGraphic Png;
  auto S = Rgb4x2()
               .Idat(Bytes(Z.begin(), Z.begin() + 3))
               .Idat({})
               .Idat(Bytes(Z.begin() + 3, Z.begin() + 10))
               .Idat(Bytes(Z.begin() + 10, Z.end()))
               .Iend()
               .Stream();
  Png.LoadFromStream(*S);
  ASSERT_EQ(Png.DataChunkList().Count(), 4u);
  EXPECT_EQ(Png.DataChunkList().Chunks(1)->GetChunkSize(), 0u);

  EXPECT_EQ(JoinedImageData(Png), Z);

  EXPECT_EQ(Inflated(Png), Scanlines4x2());
}

TEST(ImageDataOperations, ChunksLoadedFromMemoryLieEndToEndInOneBlock) {
  TPortableNetworkGraphic Png;
  auto S = Rgb4x2().ImageData(Scanlines4x2(), 3).Iend().Stream();
  Png.LoadFromStream(*S);
  ASSERT_EQ(Png.DataChunkList().Count(), 3u);
  const auto& First = static_cast<TChunkPngImageData&>(*Png.DataChunkList().Chunks(0)).Data();
  const uint8_t* End = First.Memory();
  for (const auto& Chunk : Png.DataChunkList()) {
    const auto& Data = static_cast<TChunkPngImageData&>(*Chunk).Data();
    EXPECT_NE(Data.SharedBlock(), nullptr);
    EXPECT_EQ(Data.SharedBlock(), First.SharedBlock());
    EXPECT_EQ(Data.Memory(), End);
    End = Data.Memory() + Data.DataSize();
  }
}

// Image data that no longer lies in one piece is joined in chunk order before inflating:
// a run of chunks broken by another chunk, a chunk rewritten so that it moved out of the
// block, a chunk copied from another document, or a file read from disk.
TEST(ImageDataOperations, DataInSeveralPiecesInflatesInChunkOrder) {
  const Bytes Z = Deflate(Scanlines4x2());
  const Bytes A(Z.begin(), Z.begin() + 4), B(Z.begin() + 4, Z.begin() + 9),
      C(Z.begin() + 9, Z.end());
  const Bytes Interrupted =
      Rgb4x2().Idat(A).Chunk("tEXt", TextPayload("k", "v")).Idat(B).Idat(C).Iend().Data();
  const Bytes Plain = Rgb4x2().Idat(A).Idat(B).Idat(C).Iend().Data();

  const auto DataOf = [](TPortableNetworkGraphic& Png, int Index) -> TMemoryStream& {
    return static_cast<TChunkPngImageData&>(*Png.DataChunkList().Chunks(Index)).Data();
  };

  TPortableNetworkGraphic Split;
  Split.LoadFromStream(*StreamOf(Interrupted));
  ASSERT_EQ(Split.DataChunkList().Count(), 3u);
  EXPECT_EQ(Inflated(Split), Scanlines4x2());

  TPortableNetworkGraphic Moved;
  Moved.LoadFromStream(*StreamOf(Plain));
  // The first chunk takes the second's bytes too (growing out of its range), the second
  // becomes empty: the third chunk's bytes stay where they were.
  DataOf(Moved, 0).SetPosition(DataOf(Moved, 0).DataSize());
  DataOf(Moved, 0).WriteBuffer(B);
  DataOf(Moved, 1).SetSize(0);
  EXPECT_EQ(Inflated(Moved), Scanlines4x2());

  TPortableNetworkGraphic Copied;
  Copied.LoadFromStream(*StreamOf(Plain));
  DataOf(Copied, 1).SetSize(0);
  TPortableNetworkGraphic Other;
  Other.LoadFromStream(*StreamOf(Rgb4x2().Idat(B).Iend().Data()));
  Other.DataChunkList().Chunks(0)->AssignTo(*Copied.DataChunkList().Chunks(1));
  EXPECT_EQ(Inflated(Copied), Scanlines4x2());

  const std::string Path = PngBuilder(false).Raw(Plain).WriteFile("three-idat.png");
  TPortableNetworkGraphic FromFile;
  FromFile.LoadFromFile(Path);
  EXPECT_EQ(DataOf(FromFile, 0).SharedBlock(), nullptr);
  EXPECT_EQ(Inflated(FromFile), Scanlines4x2());
}

// The data list is open to programs: a chunk of another class put into it is saved with the
// image data but holds none, and no image-data operation takes it for an IDAT chunk.
TEST(ImageDataOperations, AnotherChunkInTheDataListHoldsNoImageData) {
  const Bytes Z = Deflate(Scanlines4x2());
  TPortableNetworkGraphic Png;
  Png.LoadFromStream(*StreamOf(Rgb4x2().ImageData(Scanlines4x2(), 2).Iend().Data()));
  auto Note = std::make_unique<TChunkPngText>(&Png.ImageHeader());
  Note->SetKeyword("k");
  Note->SetText("a note kept with the image data");
  Png.DataChunkList().Add(std::move(Note));
  ASSERT_EQ(Png.DataChunkList().Count(), 3u);

  // The two IDAT chunks were loaded end to end and may come as one piece; the text adds none.
  size_t PieceBytes = 0;
  for (const auto& Piece : Png.ImageDataPieces())
    PieceBytes += Piece.size();
  EXPECT_EQ(PieceBytes, Z.size());
  EXPECT_EQ(JoinedImageData(Png), Z);
  EXPECT_EQ(Inflated(Png), Scanlines4x2());

  TPortableNetworkGraphic Reloaded;
  Reloaded.LoadFromStream(*StreamOf(Save(Png)));
  EXPECT_EQ(Reloaded.AdditionalChunkList().Count(), 1u);
  EXPECT_EQ(Inflated(Reloaded), Scanlines4x2());
}

TEST(ImageDataOperations, CompressionLeavesExactlyOneChunk) {
  TPortableNetworkGraphic Png;
  auto S = Rgb4x2().ImageData(Scanlines4x2(), 3).Iend().Stream();
  Png.LoadFromStream(*S);
  ASSERT_EQ(Png.DataChunkList().Count(), 3u);

  auto Raw = StreamOf(Scanlines4x2());
  Raw->SetPosition(Raw->GetSize()); // the whole buffer counts, whatever the position
  Png.CompressImageDataFromStream(*Raw);
  ASSERT_EQ(Png.DataChunkList().Count(), 1u);
  EXPECT_EQ(Png.DataChunkList().Chunks(0)->GetChunkName(), ChunkNameOf("IDAT"));
  TMemoryStream Out;
  Png.DecompressImageDataToStream(Out);
  EXPECT_EQ(Bytes(Out.Bytes().begin(), Out.Bytes().end()), Scanlines4x2());

  // StoreImageData makes no chunk for an empty rest.
  TMemoryStream Empty;
  Png.StoreImageData(Empty);
  EXPECT_EQ(Png.DataChunkList().Count(), 0u);
}

// The limit is lowered from the PNG maximum of 2^31 - 1 bytes so the split shows on small data.
TEST(ImageDataOperations, ImageDataBeyondTheChunkLimitIsSplitIntoFullChunks) {
  struct Case {
    int64_t Size;
    std::vector<int64_t> Chunks;
  };
  const Case Cases[] = {{0, {}},
                        {99, {99}},
                        {100, {100}},
                        {101, {100, 1}},
                        {250, {100, 100, 50}},
                        {300, {100, 100, 100}}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Size);
    Bytes Data(static_cast<size_t>(C.Size));
    for (size_t I = 0; I < Data.size(); ++I)
      Data[I] = static_cast<uint8_t>(I * 7 + 1);
    TPortableNetworkGraphic Png;
    Png.LoadFromStream(*Rgb4x2().ImageData(Scanlines4x2(), 2).Iend().Stream());
    Png.SetMaxImageDataChunkSize(100);
    Png.StoreImageData(*StreamOf(Data));
    std::vector<int64_t> Sizes;
    for (const auto& Chunk : Png.DataChunkList())
      Sizes.push_back(Chunk->GetChunkSize());
    EXPECT_EQ(Sizes, C.Chunks);
    EXPECT_EQ(JoinedImageData(Png), Data);
  }
}

TEST(ImageDataOperations, SplitImageDataSavesLoadsAndInflatesAsOne) {
  TPortableNetworkGraphic Png;
  ASSERT_TRUE(LoadSuiteFile(Png, "basn2c08.png"));
  const Bytes Raw = Inflated(Png);
  Png.SetMaxImageDataChunkSize(16);
  Png.SetCompressionLevel(5); // deflates anew and stores the result
  const uint32_t Count = Png.DataChunkList().Count();
  ASSERT_GT(Count, 2u);
  for (const auto& Chunk : Png.DataChunkList())
    EXPECT_LE(Chunk->GetChunkSize(), 16u);
  EXPECT_EQ(Inflated(Png), Raw);

  TPortableNetworkGraphic Back;
  Back.LoadFromStream(*StreamOf(Save(Png)));
  EXPECT_EQ(Back.DataChunkList().Count(), Count);
  EXPECT_EQ(Inflated(Back), Raw);
}

TEST(ImageDataOperations, ChunkLimitStaysWithinThePngBounds) {
  TPortableNetworkGraphic Png;
  EXPECT_EQ(Png.GetMaxImageDataChunkSize(), 0x7FFFFFFF);
  Png.SetMaxImageDataChunkSize(0);
  EXPECT_EQ(Png.GetMaxImageDataChunkSize(), 1);
  Png.SetMaxImageDataChunkSize(int64_t(1) << 40);
  EXPECT_EQ(Png.GetMaxImageDataChunkSize(), 0x7FFFFFFF);
}

TEST(ImageDataOperations, CompressionNeedsAMemoryStream) {
  const std::string Path = PngBuilder(false).Raw(Scanlines4x2()).WriteFile("scanlines.bin");
  TFileStream File(Path, TFileMode::fmOpenRead);
  TPortableNetworkGraphic Png;
  EXPECT_EQ(MessageOf([&] { Png.CompressImageDataFromStream(File); }), "Not yet implemented");
}

// Inflating writes its output block by block, so corrupt or cut-off image data fails after
// part of the rows reached the stream: the caller's memory stream gets its old end back.
TEST(ImageDataOperations, AFailedInflationAddsNothingToAMemoryStream) {
  Bytes Rows;
  for (int Y = 0; Y < 100; ++Y) {
    Rows.push_back(0);
    for (int X = 0; X < 1000; ++X)
      Rows.push_back(static_cast<uint8_t>((X * 7919 + Y * 104729) ^ (X >> 3)));
  }
  const Bytes Z = Deflate(Rows);
  const Bytes Cut(Z.begin(), Z.begin() + static_cast<std::ptrdiff_t>(Z.size() * 3 / 5));
  const Bytes Images[] = {
      PngBuilder().Ihdr(1000, 100, 8, 0).Idat(Cut).Iend().Data(),
      // In two pieces: joined before inflating.
      PngBuilder()
          .Ihdr(1000, 100, 8, 0)
          .Idat(Bytes(Cut.begin(), Cut.begin() + 9))
          .Chunk("tEXt", TextPayload("k", "v"))
          .Idat(Bytes(Cut.begin() + 9, Cut.end()))
          .Iend()
          .Data(),
  };
  for (const Bytes& Image : Images) {
    TPortableNetworkGraphic Png;
    Png.LoadFromStream(*StreamOf(Image));
    TMemoryStream Out;
    Out.WriteBuffer(Bytes{1, 2, 3});
    EXPECT_EQ(MessageOf([&] { Png.DecompressImageDataToStream(Out); }),
              "Error during decompression");
    EXPECT_EQ(Bytes(Out.Bytes().begin(), Out.Bytes().end()), (Bytes{1, 2, 3}));
    EXPECT_EQ(Out.GetPosition(), 3);
  }
}

TEST(ImageDataOperations, ChecksumOfAStream) {
  const Bytes Data = Text("IEND");
  auto Mem = StreamOf(Data);
  Mem->SetPosition(2);
  EXPECT_EQ(TPortableNetworkGraphic::CalculateChecksum(*Mem), 0xAE426082u);
  EXPECT_TRUE(TPortableNetworkGraphic::CheckCRC(*Mem, 0xAE426082u));
  const std::string Path = PngBuilder(false).Raw(Data).WriteFile("iend.bin");
  TFileStream File(Path, TFileMode::fmOpenRead);
  File.SetPosition(3);
  EXPECT_EQ(TPortableNetworkGraphic::CalculateChecksum(File), 0xAE426082u);
  EXPECT_EQ(File.GetPosition(), 0);
  EXPECT_EQ(TPortableNetworkGraphic::CalculateChecksum(nullptr, 0), 0u);
}

// --- CanLoad -------------------------------------------------------------------------------

TEST(CanLoad, ChecksTheFirstFourBytesAndSeeksBack) {
  auto Short = StreamOf({0x89, 0x50, 0x4E});
  EXPECT_FALSE(TPortableNetworkGraphic::CanLoad(*Short));

  auto Png = StreamOf({0x89, 0x50, 0x4E, 0x47});
  EXPECT_TRUE(TPortableNetworkGraphic::CanLoad(*Png));
  EXPECT_EQ(Png->GetPosition(), 0);

  auto Other = StreamOf(Text("GIF89a"));
  EXPECT_FALSE(TPortableNetworkGraphic::CanLoad(*Other));
  EXPECT_EQ(Other->GetPosition(), 0);

  // Read at the current position.
  auto Later = StreamOf(Concat({Text("abcd"), {0x89, 0x50, 0x4E, 0x47}}));
  Later->SetPosition(4);
  EXPECT_TRUE(TPortableNetworkGraphic::CanLoad(*Later));
  EXPECT_EQ(Later->GetPosition(), 4);

  const std::string Path = Rgb4x2().WriteFile("canload.png");
  EXPECT_TRUE(TPortableNetworkGraphic::CanLoad(Path));
  EXPECT_FALSE(
      TPortableNetworkGraphic::CanLoad(PngBuilder(false).Raw(Text("BM")).WriteFile("x.bmp")));
  EXPECT_THROW(TPortableNetworkGraphic::CanLoad(Path + ".missing"), EFOpenError);
}

// --- PngSuite ------------------------------------------------------------------------------

TEST(PngSuite, EveryRegularFileLoads) {
  int Count = 0;
  for (const auto& Entry : std::filesystem::directory_iterator(TestDataPath("pngsuite"))) {
    const std::string Name = Entry.path().filename().string();
    if (Entry.path().extension() != ".png" || Name[0] == 'x')
      continue;
    ++Count;
    TPortableNetworkGraphic Png;
    EXPECT_NO_THROW(Png.LoadFromFile(Entry.path().string())) << Name;
    EXPECT_GT(Png.DataChunkList().Count(), 0u) << Name;
  }
  EXPECT_GT(Count, 100);
}

// Every x (broken) file of the suite and what loading it gives: its message, or nothing when
// the container is sound and only a later stage refuses the image.
TEST(PngSuite, EveryBrokenFileGivesItsOutcome) {
  const std::map<std::string, std::optional<std::string>> Expected = {
      {"xs1n0g01.png", "Not a valid PNG file"}, // signature byte 0
      {"xs2n0g01.png", "Not a valid PNG file"}, // signature byte 1
      {"xs4n0g01.png", "Not a valid PNG file"}, // signature byte 3
      {"xs7n0g01.png", "Not a valid PNG file"}, // signature byte 6
      {"xcrn0g04.png", "Not a valid PNG file"}, // LF became CR LF
      {"xlfn0g04.png", "Not a valid PNG file"}, // CR LF became LF
      {"xhdn0g08.png", "CRC Error"},            // IHDR checksum
      {"xcsn0g01.png", "CRC Error"},            // IDAT checksum
      {"xd0n2c08.png", "Wrong Bitdepth"},       // bit depth 0
      {"xd3n2c08.png", "Wrong Bitdepth"},       // bit depth 3
      {"xd9n2c08.png", "Wrong Bitdepth"},       // bit depth 99
      {"xc1n0g08.png", std::nullopt},           // colour type 1
      {"xc9n2c08.png", std::nullopt},           // colour type 9
      {"xdtn0g01.png", std::nullopt},           // no IDAT
  };
  for (const auto& Entry : std::filesystem::directory_iterator(TestDataPath("pngsuite"))) {
    const std::string Name = Entry.path().filename().string();
    if (Entry.path().extension() != ".png" || Name[0] != 'x')
      continue;
    SCOPED_TRACE(Name);
    const auto It = Expected.find(Name);
    ASSERT_NE(It, Expected.end()) << "no expected outcome for this file";
    TPortableNetworkGraphic Png;
    if (It->second)
      EXPECT_EQ(MessageOf([&] { Png.LoadFromFile(Entry.path().string()); }), *It->second);
    else
      EXPECT_NO_THROW(Png.LoadFromFile(Entry.path().string()));
  }
}

} // namespace

// A stream that belongs to one of the document's own chunks is read to its end, though loading
// empties the document first: a private chunk whose payload is a whole PNG file loads that
// file, and an IDAT chunk's data is refused as a file.
TEST(DocumentLoading, AStreamOfTheDocumentsOwnChunkIsReadWhole) {
  const Bytes Inner =
      Rgb4x2().ImageData(Scanlines4x2()).Chunk("tEXt", TextPayload("k", "inner")).Iend().Data();
  TPortableNetworkGraphic Png;
  Png.LoadFromStream(
      *StreamOf(Rgb4x2().ImageData(Scanlines4x2(), 2).Chunk("prVt", Inner).Iend().Data()));
  ASSERT_EQ(Png.AdditionalChunkList().Count(), 1u);
  auto& Unknown = dynamic_cast<TChunkPngUnknown&>(*Png.AdditionalChunkList().Chunks(0));
  Unknown.DataStream().SetPosition(0);
  Png.LoadFromStream(Unknown.DataStream());
  TMemoryStream Saved;
  Png.SaveToStream(Saved);
  EXPECT_EQ(Bytes(Saved.Bytes().begin(), Saved.Bytes().end()), Inner);

  TMemoryStream& ImageData =
      static_cast<TChunkPngImageData&>(*Png.DataChunkList().Chunks(0)).Data();
  ImageData.SetPosition(0);
  EXPECT_EQ(MessageOf<EPngError>([&] { Png.LoadFromStream(ImageData); }), "Not a valid PNG file");
}
