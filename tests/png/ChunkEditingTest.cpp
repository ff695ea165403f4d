// The chunk sequence and its order-keeping writer, and the chunk edits on it: untouched chunks
// come back byte for byte, a forbidden order is refused, and each edit changes only the chunks
// it names.
#include "png/ChunkEditing.h"
#include "PngBuilder.h"
#include "png/ChunkRepair.h"
#include "png/PngError.h"
#include "png/PngValidator.h"
#include "png/PortableNetworkGraphic.h"
#include "png/TextChunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const Bytes Scanlines = {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12};

Bytes TextPayload(const std::string& Keyword, const std::string& Value) {
  return Concat({Text(Keyword), {0}, Text(Value)});
}

// IHDR, gAMA, tEXt Title, zTXt Comment, iTXt Description (language "de"), tIME, IDAT x 2,
// tEXt Title (a second one), IEND.
Bytes Fixture() {
  return PngBuilder()
      .Ihdr(2, 2, 8, 2)
      .Chunk("gAMA", Be32(45455))
      .Chunk("tEXt", TextPayload("Title", "Old"))
      .Chunk("zTXt", Concat({Text("Comment"), {0, 0}, Deflate(Text("packed"))}))
      .Chunk(
          "iTXt",
          Concat(
              {Text("Description"), {0, 0, 0}, Text("de"), {0}, Text("Titel"), {0}, Text("alt")}))
      .Chunk("tIME", {0x07, 0xE0, 1, 2, 3, 4, 5})
      .ImageData(Scanlines, 2)
      .Chunk("tEXt", TextPayload("Title", "Second"))
      .Iend()
      .Data();
}

std::vector<std::string> Names(const TChunkSequence& Sequence) {
  std::vector<std::string> Result;
  for (const TSequenceChunk& Chunk : Sequence.Chunks)
    Result.push_back(Chunk.NameString());
  return Result;
}

// The chunks that came from the file unchanged are the file's own bytes.
void ExpectUntouchedAsRead(const TChunkSequence& Edited, const TChunkSequence& Original) {
  for (const TSequenceChunk& Chunk : Edited.Chunks)
    if (Chunk.Origin >= 0) {
      EXPECT_EQ(Chunk.Bytes, Original.Chunks[static_cast<size_t>(Chunk.Origin)].Bytes)
          << Chunk.NameString();
    }
}

} // namespace

TEST(ChunkSequence, EveryLoadableSuiteFileIsWrittenBackByteForByte) {
  for (const std::string& Path : PngSuiteFiles()) {
    const Bytes File = ReadFileBytes(Path);
    TChunkSequence Sequence;
    try {
      Sequence = TChunkSequence::Read(File);
    } catch (const EPngError&) {
      continue; // the x files with a broken signature or framing
    }
    if (Sequence.OrderProblem())
      continue; // the x files with chunks out of order
    const std::vector<uint8_t> Written = Sequence.SaveToBytes();
    // Everything up to the end of IEND.
    ASSERT_LE(Written.size(), File.size()) << Path;
    EXPECT_TRUE(std::equal(Written.begin(), Written.end(), File.begin())) << Path;
  }
}

TEST(ChunkSequence, BadCrcAndCompressedTextStayAsRead) {
  const Bytes File = PngBuilder()
                         .Ihdr(2, 2, 8, 2)
                         .BadCrcChunk("tEXt", TextPayload("A", "b"))
                         .Chunk("zTXt", Concat({Text("C"), {0, 0}, Deflate(Text("d"), 1)}))
                         .ImageData(Scanlines)
                         .Iend()
                         .Data();
  const TChunkSequence Sequence = TChunkSequence::Read(File);
  EXPECT_FALSE(Sequence.Chunks[1].CrcValid());
  EXPECT_TRUE(Sequence.Chunks[2].CrcValid());
  const auto Written = Sequence.SaveToBytes();
  EXPECT_EQ(Bytes(Written.begin(), Written.end()), File);
}

TEST(ChunkSequence, ReadRefusesBrokenFraming) {
  const Bytes Good = PngBuilder().Ihdr(2, 2, 8, 2).ImageData(Scanlines).Iend().Data();
  const struct {
    const char* Name;
    Bytes File;
    const char* Message;
  } Cases[] = {
      {"NoSignature", Bytes(Good.begin() + 8, Good.end()), "signature"},
      {"NoIend", Bytes(Good.begin(), Good.end() - 12), "ends before IEND"},
      {"CutInsideAChunk", Bytes(Good.begin(), Good.end() - 20), "runs past the end"},
      {"CutInsideTheFraming", Bytes(Good.begin(), Good.end() - 6), "framing"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    try {
      TChunkSequence::Read(Case.File);
      ADD_FAILURE() << "read";
    } catch (const EPngError& E) {
      EXPECT_NE(std::string(E.what()).find(Case.Message), std::string::npos) << E.what();
    }
  }
}

TEST(ChunkSequence, WriterRefusesAForbiddenOrder) {
  const struct {
    const char* Name;
    std::vector<std::string> Order;
    const char* Problem; // empty: allowed
  } Cases[] = {
      {"Allowed", {"IHDR", "gAMA", "PLTE", "tRNS", "IDAT", "IDAT", "tEXt", "IEND"}, ""},
      {"HeaderNotFirst", {"gAMA", "IHDR", "IDAT", "IEND"}, "the first chunk is not IHDR"},
      {"EndNotLast", {"IHDR", "IDAT", "IEND", "tEXt"}, "the last chunk is not IEND"},
      {"SecondHeader", {"IHDR", "IHDR", "IDAT", "IEND"}, "a second IHDR chunk"},
      {"SplitImageData",
       {"IHDR", "IDAT", "tEXt", "IDAT", "IEND"},
       "IDAT chunks are not consecutive (tEXt comes between them)"},
      {"GammaAfterPalette", {"IHDR", "PLTE", "gAMA", "IDAT", "IEND"}, "gAMA after PLTE"},
      {"TransparencyBeforePalette", {"IHDR", "tRNS", "PLTE", "IDAT", "IEND"}, "tRNS before PLTE"},
      {"DimensionsAfterImageData", {"IHDR", "IDAT", "pHYs", "IEND"}, "pHYs after IDAT"},
      {"PaletteAfterImageData", {"IHDR", "IDAT", "PLTE", "IEND"}, "PLTE after IDAT"},
      // The table's warnings are orders readers accept: they are written.
      {"ExifAfterImageData", {"IHDR", "IDAT", "eXIf", "IEND"}, ""},
      {"FrameDataBeforeImageData", {"IHDR", "acTL", "fdAT", "IDAT", "IEND"}, ""},
      {"SignaturesAtBothEnds", {"IHDR", "dSIG", "IDAT", "dSIG", "IEND"}, ""},
      {"SignatureInTheMiddle",
       {"IHDR", "tEXt", "dSIG", "IDAT", "IEND"},
       "dSIG neither right after IHDR nor right before IEND"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TChunkSequence Sequence;
    for (const std::string& Name : Case.Order) {
      TChunkName Parsed{};
      std::copy(Name.begin(), Name.end(), Parsed.begin());
      Sequence.Chunks.push_back(TChunkSequence::MakeChunk(Parsed, {}));
    }
    const auto Problem = Sequence.OrderProblem();
    EXPECT_EQ(Problem.value_or(""), Case.Problem);
    TMemoryStream Out;
    if (*Case.Problem) {
      EXPECT_THROW(Sequence.SaveToStream(Out), EPngError);
      EXPECT_EQ(Out.DataSize(), 0) << "nothing is written before the refusal";
    } else {
      EXPECT_NO_THROW(Sequence.SaveToStream(Out));
    }
  }
}

TEST(ChunkEditing, RemoveKeepAndStripTouchOnlyTheChunksTheyName) {
  const TChunkSequence Original = TChunkSequence::Read(Fixture());
  const struct {
    const char* Name;
    void (*Edit)(TChunkSequence&);
    std::vector<std::string> Names;
  } Cases[] = {
      {"RemoveTexts",
       [](TChunkSequence& S) {
         const TChunkName N[] = {ChunkNameOf("tEXt"), ChunkNameOf("zTXt"), ChunkNameOf("iTXt")};
         RemoveChunks(S, N);
       },
       {"IHDR", "gAMA", "tIME", "IDAT", "IDAT", "IEND"}},
      {"KeepTime",
       [](TChunkSequence& S) {
         const TChunkName N[] = {ChunkNameOf("tIME")};
         KeepChunks(S, N);
       },
       {"IHDR", "tIME", "IDAT", "IDAT", "IEND"}},
      {"Strip",
       [](TChunkSequence& S) { StripMetadata(S); },
       {"IHDR", "gAMA", "IDAT", "IDAT", "IEND"}},
      {"RemoveText",
       [](TChunkSequence& S) { EXPECT_EQ(RemoveText(S, "Title"), 2u); },
       {"IHDR", "gAMA", "zTXt", "iTXt", "tIME", "IDAT", "IDAT", "IEND"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TChunkSequence Sequence = Original;
    Case.Edit(Sequence);
    EXPECT_EQ(Names(Sequence), Case.Names);
    ExpectUntouchedAsRead(Sequence, Original);
  }
}

TEST(ChunkEditing, CriticalNamesAreRefusedAndAnimationGoesWhole) {
  TChunkSequence Sequence = TChunkSequence::Read(Fixture());
  const TChunkName Critical[] = {ChunkNameOf("tEXt"), ChunkNameOf("PLTE")};
  EXPECT_THROW(RemoveChunks(Sequence, Critical), EPngError);
  EXPECT_THROW(KeepChunks(Sequence, Critical), EPngError);

  const Bytes Animated = PngBuilder()
                             .Ihdr(2, 2, 8, 2)
                             .Chunk("acTL", Concat({Be32(1), Be32(0)}))
                             .Chunk("fcTL", Bytes(26, 0))
                             .ImageData(Scanlines)
                             .Chunk("fdAT", Concat({Be32(1), Deflate(Scanlines)}))
                             .Chunk("tEXt", TextPayload("A", "b"))
                             .Iend()
                             .Data();
  const TChunkName FrameData[] = {ChunkNameOf("fdAT")};
  TChunkSequence Removed = TChunkSequence::Read(Animated);
  RemoveChunks(Removed, FrameData);
  EXPECT_EQ(Names(Removed), (std::vector<std::string>{"IHDR", "IDAT", "tEXt", "IEND"}));
  const TChunkName OnlyControl[] = {ChunkNameOf("acTL")};
  TChunkSequence Kept = TChunkSequence::Read(Animated);
  KeepChunks(Kept, OnlyControl);
  EXPECT_EQ(Names(Kept), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  TChunkSequence Stripped = TChunkSequence::Read(Animated);
  StripMetadata(Stripped);
  EXPECT_EQ(Names(Stripped),
            (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fdAT", "IEND"}));
}

TEST(ChunkEditing, SetTextKeepsPlaceAndKind) {
  const TChunkSequence Original = TChunkSequence::Read(Fixture());
  TChunkPngImageHeader Header;
  const struct {
    const char* Name;
    std::string Keyword, Text;
    std::vector<std::string> Names;
    size_t At;          // where the set chunk stands
    const char* Kind;   // its kind
    std::string Stored; // its text as the chunk object reads it
  } Cases[] = {
      {"TextInPlace",
       "Title",
       "New",
       {"IHDR", "gAMA", "tEXt", "zTXt", "iTXt", "tIME", "IDAT", "IDAT", "IEND"},
       2,
       "tEXt",
       "New"},
      {"Latin1IntoText",
       "Title",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       {"IHDR", "gAMA", "tEXt", "zTXt", "iTXt", "tIME", "IDAT", "IDAT", "IEND"},
       2,
       "tEXt",
       "Gr\xFC\xDF"
       "e"},
      {"UnicodeTurnsTextIntoITxt",
       "Title",
       "\xE2\x98\x83",
       {"IHDR", "gAMA", "iTXt", "zTXt", "iTXt", "tIME", "IDAT", "IDAT", "IEND"},
       2,
       "iTXt",
       "\xE2\x98\x83"},
      {"CompressedStaysCompressed",
       "Comment",
       "again",
       {"IHDR", "gAMA", "tEXt", "zTXt", "iTXt", "tIME", "IDAT", "IDAT", "tEXt", "IEND"},
       3,
       "zTXt",
       "again"},
      {"InternationalKeepsItsLanguage",
       "Description",
       "neu",
       {"IHDR", "gAMA", "tEXt", "zTXt", "iTXt", "tIME", "IDAT", "IDAT", "tEXt", "IEND"},
       4,
       "iTXt",
       "neu"},
      {"NewGoesBeforeImageData",
       "Author",
       "Anna",
       {"IHDR", "gAMA", "tEXt", "zTXt", "iTXt", "tIME", "tEXt", "IDAT", "IDAT", "tEXt", "IEND"},
       6,
       "tEXt",
       "Anna"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TChunkSequence Sequence = Original;
    SetText(Sequence, Case.Keyword, Case.Text);
    EXPECT_EQ(Names(Sequence), Case.Names);
    ExpectUntouchedAsRead(Sequence, Original);
    const TSequenceChunk& Set = Sequence.Chunks.at(Case.At);
    ASSERT_EQ(Set.NameString(), Case.Kind);
    EXPECT_EQ(Set.Origin, -1);
    std::unique_ptr<TCustomChunkPngText> Object;
    if (Set.NameString() == "tEXt")
      Object = std::make_unique<TChunkPngText>(&Header);
    else if (Set.NameString() == "zTXt")
      Object = std::make_unique<TChunkPngCompressedText>(&Header);
    else
      Object = std::make_unique<TChunkPngInternationalText>(&Header);
    TMemoryStream Stream;
    Stream.WriteBuffer(std::span<const uint8_t>(Set.Bytes).subspan(4, Set.Bytes.size() - 8));
    Stream.SetPosition(4);
    Object->ReadFromStream(Stream, static_cast<uint32_t>(Set.Payload().size()));
    EXPECT_EQ(Object->GetKeyword(), Case.Keyword);
    EXPECT_EQ(Object->GetText(), Case.Stored);
    if (Case.Keyword == "Description") {
      auto& International = dynamic_cast<TChunkPngInternationalText&>(*Object);
      EXPECT_EQ(International.GetLanguageString(), "de");
      EXPECT_EQ(International.GetTranslatedKeyword(), "Titel");
    }
  }
}

TEST(ChunkEditing, KeywordRules) {
  const struct {
    std::string Keyword;
    const char* Problem; // empty: valid
  } Cases[] = {
      {"Title", ""},
      {"Gr\xFC\xDF"
       "e",
       ""},
      {std::string(79, 'k'), ""},
      {"", "empty"},
      {std::string(80, 'k'), "80 characters long"},
      {" Title", "starts with a space"},
      {"Title ", "ends with a space"},
      {"Two  spaces", "two spaces in a row"},
      {"Tab\there", "control character"},
      {"Nbsp\xA0", "control character"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Keyword);
    const auto Problem = KeywordProblem(Case.Keyword);
    if (!*Case.Problem) {
      EXPECT_FALSE(Problem) << *Problem;
      continue;
    }
    ASSERT_TRUE(Problem);
    EXPECT_NE(Problem->find(Case.Problem), std::string::npos) << *Problem;
    EXPECT_NE(Problem->find("1 to 79"), std::string::npos) << "the rule is named";
    TChunkSequence Sequence = TChunkSequence::Read(Fixture());
    EXPECT_THROW(SetText(Sequence, Case.Keyword, "x"), EPngError);
  }
  std::string Latin1;
  EXPECT_TRUE(Utf8ToLatin1("Gr\xC3\xBC\xC3\x9F"
                           "e",
                           Latin1));
  EXPECT_EQ(Latin1, "Gr\xFC\xDF"
                    "e");
  EXPECT_FALSE(Utf8ToLatin1("\xE2\x98\x83", Latin1));
  EXPECT_FALSE(IsUtf8("\xC3"));
  EXPECT_FALSE(IsUtf8("\xC0\xAF")); // overlong
}

TEST(ChunkEditing, TimeIsParsedStrictlyAndSetInPlace) {
  ASSERT_TRUE(ParsePngTime("2024-02-29T23:59:59"));
  for (const char* Bad : {"2023-02-29T00:00:00", "2024-13-01T00:00:00", "2024-01-01T24:00:00",
                          "2024-01-01 00:00:00", "2024-1-01T00:00:00", "now"})
    EXPECT_FALSE(ParsePngTime(Bad)) << Bad;

  const TChunkSequence Original = TChunkSequence::Read(Fixture());
  TChunkSequence Sequence = Original;
  SetModificationTime(Sequence, *ParsePngTime("2024-02-29T23:59:58"));
  EXPECT_EQ(Names(Sequence), Names(Original));
  EXPECT_EQ(Bytes(Sequence.Chunks[5].Payload().begin(), Sequence.Chunks[5].Payload().end()),
            (Bytes{0x07, 0xE8, 2, 29, 23, 59, 58}));
  ExpectUntouchedAsRead(Sequence, Original);

  TChunkSequence Without = Original;
  const TChunkName TimeName[] = {ChunkNameOf("tIME")};
  RemoveChunks(Without, TimeName);
  SetModificationTime(Without, CurrentPngTime());
  EXPECT_EQ(
      Without.Chunks[static_cast<size_t>(Without.IndexOf(ChunkNameOf("IDAT")) - 1)].NameString(),
      "tIME");
}

TEST(ChunkEditing, SplitImageDataKeepsTheDataAndDropsStalePointers) {
  const Bytes File = PngBuilder()
                         .Ihdr(2, 2, 8, 2)
                         .Chunk("tIME", {0x07, 0xE0, 1, 2, 3, 4, 5})
                         .Chunk("iDOT", Bytes(28, 0))
                         .ImageData(Scanlines, 2)
                         .Iend()
                         .Data();
  const TChunkSequence Original = TChunkSequence::Read(File);
  auto ImageData = [](const TChunkSequence& S) {
    Bytes Data;
    for (const TSequenceChunk& Chunk : S.Chunks)
      if (Chunk.NameString() == "IDAT")
        Data.insert(Data.end(), Chunk.Payload().begin(), Chunk.Payload().end());
    return Data;
  };

  TChunkSequence Split = Original;
  SplitImageData(Split, 3);
  EXPECT_EQ(ImageData(Split), ImageData(Original));
  for (const TSequenceChunk& Chunk : Split.Chunks)
    if (Chunk.NameString() == "IDAT") {
      EXPECT_LE(Chunk.Payload().size(), 3u);
    }
  const auto Notes = DropStaleImageDataPointers(Original, Split);
  ASSERT_EQ(Notes.size(), 1u);
  EXPECT_EQ(Notes[0].substr(0, 5), "iDOT:");
  EXPECT_EQ(Split.IndexOf(ChunkNameOf("iDOT")), -1);
  EXPECT_THROW(SplitImageData(Split, 0), EPngError);

  // A chunk added between the iDOT and the image data moves the data: the iDOT goes.
  TChunkSequence Texted = Original;
  SetText(Texted, "Title", "x");
  EXPECT_EQ(DropStaleImageDataPointers(Original, Texted).size(), 1u);
  // An edit before the iDOT leaves the offsets it holds true: the iDOT stays.
  TChunkSequence Timed = Original;
  SetModificationTime(Timed, *ParsePngTime("2020-01-01T00:00:00"));
  EXPECT_TRUE(DropStaleImageDataPointers(Original, Timed).empty());
  EXPECT_NE(Timed.IndexOf(ChunkNameOf("iDOT")), -1);
}

TEST(ChunkRepair, EachRepairIsMadeAndNamed) {
  const Bytes Good = PngBuilder()
                         .Ihdr(2, 2, 8, 2)
                         .Chunk("tEXt", TextPayload("A", "b"))
                         .ImageData(Scanlines)
                         .Iend()
                         .Data();
  const struct {
    const char* Name;
    Bytes File;
    const char* Repair; // empty: nothing to repair
  } Cases[] = {
      {"Sound", Good, ""},
      {"BadCrc",
       PngBuilder()
           .Ihdr(2, 2, 8, 2)
           .BadCrcChunk("tEXt", TextPayload("A", "b"))
           .ImageData(Scanlines)
           .Iend()
           .Data(),
       "tEXt: bad CRC recomputed"},
      {"TrailingBytes", Concat({Good, Text("trailing")}), "dropped 8 bytes after IEND"},
      {"NoIend", Bytes(Good.begin(), Good.end() - 12), "IEND added"},
      {"UnreadableChunk",
       PngBuilder().Ihdr(2, 2, 8, 2).Chunk("tIME", {1, 2, 3}).ImageData(Scanlines).Iend().Data(),
       "tIME that cannot be read"},
      {"CutInsideImageData", Bytes(Good.begin(), Good.end() - 20), "image data rebuilt"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TRepairedFile Repaired = RepairPngFile(Case.File);
    std::string All;
    for (const std::string& Repair : Repaired.Repairs)
      All += Repair + "\n";
    if (!*Case.Repair) {
      EXPECT_EQ(All, "");
    } else {
      EXPECT_NE(All.find(Case.Repair), std::string::npos) << All;
    }
    const auto Written = Repaired.Sequence.SaveToBytes();
    EXPECT_FALSE(ValidatePng(Written).HasErrors());
    TPortableNetworkGraphic Document;
    TMemoryStream Stream;
    Stream.WriteBuffer(Written);
    Stream.SetPosition(0);
    EXPECT_NO_THROW(Document.LoadFromStream(Stream));
  }
}

TEST(ChunkRepair, AFileBeyondRepairSaysWhy) {
  const Bytes Good = PngBuilder().Ihdr(2, 2, 8, 2).ImageData(Scanlines).Iend().Data();
  const struct {
    const char* Name;
    Bytes File;
    const char* Reason;
  } Cases[] = {
      {"NoSignature", Bytes(Good.begin() + 8, Good.end()), "signature"},
      {"NoHeader", PngBuilder().ImageData(Scanlines).Iend().Data(), "no readable IHDR"},
      // A bad depth the image data's size determines is mended (ChunkRepairTest); here no
      // header fits the data.
      {"BadDepth", PngBuilder().Ihdr(2, 2, 7, 2).ImageData({0, 1, 2}).Iend().Data(), "IHDR"},
      {"HugeImage", PngBuilder().Ihdr(200000, 200000, 16, 6).Iend().Data(), "larger than 2 GiB"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    try {
      RepairPngFile(Case.File);
      ADD_FAILURE() << "repaired";
    } catch (const EPngError& E) {
      const std::string Message = E.what();
      EXPECT_EQ(Message.rfind("beyond repair: ", 0), 0u) << Message;
      EXPECT_NE(Message.find(Case.Reason), std::string::npos) << Message;
    }
  }
}
