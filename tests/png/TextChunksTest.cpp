// tEXt, zTXt and iTXt: payloads, the change hooks, copying, and the texts kept compressed
// (unknown methods, the limit per chunk and the document's budget).
#include "png/TextChunks.h"
#include "png/ColorSpaceChunks.h"
#include "png/PortableNetworkGraphic.h"
#include "png/ZLib.h"

#include "support/ChunkTesting.h"

#include <gtest/gtest.h>

namespace {

// The string is built with an explicit length, so zero bytes in the inflated data stay in it and
// do not end it early.
std::string Inflated(const Bytes& Data) {
  TMemoryStream Out;
  ZDecompress(Data.data(), static_cast<int64_t>(Data.size()), Out);
  return std::string(reinterpret_cast<const char*>(Out.Memory()),
                     static_cast<size_t>(Out.DataSize()));
}

// --- tEXt ------------------------------------------------------------------------------------

TEST(TextTest, KeywordAndTextFromThePayload) {
  // WritesBack is false where the payload has no zero byte after the keyword. The writer puts that
  // separator in regardless, so "Title" is read as 5 bytes and written as 6, and an empty payload
  // becomes a single zero byte.
  struct Case {
    const char* What;
    Bytes Payload;
    std::string Keyword;
    std::string Text;
    bool WritesBack;
  };
  const std::string LongKeyword(120, 'K');
  // Only the first zero byte separates keyword from text; later ones belong to the text. That is
  // why the expected "a\0b" needs its length of 3 spelled out: without it the string would stop
  // after the "a". The 120-byte keyword has to come through without being cut.
  const Case Cases[] = {
      {"keyword and text", Concat({Text("Title"), {0}, Text("Hello")}), "Title", "Hello", true},
      {"empty text", Concat({Text("Title"), {0}}), "Title", "", true},
      {"bytes above 127", Concat({Text("Autor"), {0, 0xE4, 0xF6, 0xFC, 0x80, 0xFF}}), "Autor",
       "\xE4\xF6\xFC\x80\xFF", true},
      {"zero bytes in the text", Concat({Text("k"), {0, 'a', 0, 'b'}}), "k", std::string("a\0b", 3),
       true},
      {"keyword beyond 80 bytes", Concat({Text(LongKeyword), {0}, Text("t")}), LongKeyword, "t",
       true},
      {"no zero byte", Text("Title"), "Title", "", false},
      {"empty payload", {}, "", "", false},
  };
  TChunkPngImageHeader Header;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // A new chunk for each case, so a field the payload does not fill cannot pass the test with
    // the previous case's value.
    TChunkPngText Chunk(&Header);
    ReadPayload(Chunk, C.Payload);
    EXPECT_EQ(Chunk.GetKeyword(), C.Keyword);
    EXPECT_EQ(Chunk.GetText(), C.Text);
    const Bytes Out = Written(Chunk);
    // The 1 is the separator, counted even when the payload that was read had none. The size must
    // agree both with this sum and with the bytes really written.
    EXPECT_EQ(Chunk.GetChunkSize(), C.Keyword.size() + 1 + C.Text.size());
    EXPECT_EQ(Chunk.GetChunkSize(), Out.size());
    if (C.WritesBack) {
      EXPECT_EQ(Out, C.Payload);
    }
  }
}

// --- zTXt ------------------------------------------------------------------------------------

TEST(CompressedTextTest, ReadsDecompressedTextAndWritesItRecompressed) {
  TChunkPngImageHeader Header;
  const std::string Body = "Copyright Willem van Schaik, Singapore 1995-96 \xA9";
  TChunkPngCompressedText Chunk(&Header);
  // The two zeros are the keyword's terminator and compression method 0. The text goes in at level
  // 1 on purpose: the output is compared with level 9 below, so a chunk that merely passed the
  // file's bytes through would not match.
  ReadPayload(Chunk, Concat({Text("Copyright"), {0, 0}, Deflate(Text(Body), 1)}));
  EXPECT_EQ(Chunk.GetKeyword(), "Copyright");
  EXPECT_EQ(Chunk.GetCompressionMethod(), 0);
  EXPECT_EQ(Chunk.GetText(), Body);

  const Bytes Out = Written(Chunk);
  EXPECT_EQ(Chunk.GetChunkSize(), Out.size());
  const Bytes Prefix = Concat({Text("Copyright"), {0, 0}});
  // This has to be an ASSERT, because the iterators below step Prefix.size() bytes into Out and
  // would run past the end of a shorter one.
  ASSERT_GT(Out.size(), Prefix.size());
  EXPECT_EQ(Bytes(Out.begin(), Out.begin() + Prefix.size()), Prefix);
  const Bytes Compressed(Out.begin() + Prefix.size(), Out.end());
  // This compares bytes, not only content, so it holds as long as the chunk and the Deflate helper
  // compress with the same settings. The next check covers the content alone.
  EXPECT_EQ(Compressed, Deflate(Text(Body), 9)) << "written at level 9";
  EXPECT_EQ(Inflated(Compressed), Body);

  // The size follows the text, not a cached value.
  Chunk.SetText(std::string(1000, 'x') + "y");
  EXPECT_EQ(Chunk.GetChunkSize(), Written(Chunk).size());
}

// Texts that are not inflated keep the file's compressed bytes: a method other than zlib's,
// and a text beyond the limit of one chunk. They write back byte for byte, show no text and
// refuse a new one.
TEST(CompressedTextTest, TextsThatAreNotInflatedAreKeptAndWrittenBackUnchanged) {
  struct Case {
    const char* What;
    uint8_t Method;
    Bytes Data;
    TTextState State;
  };
  // MaxInflatedTextSize + 1 is the smallest size that is refused; TextOfExactlyTheLimitIsInflated
  // tests the other side of the boundary. An unknown method needs no data to be kept, whereas
  // method 0 with no data is an error, as CorruptDataIsRefusedAndLeavesTheTextUnchanged shows.
  const Case Cases[] = {
      {"method 1", 1, Bytes{0xDE, 0xAD, 0xBE, 0xEF}, tsUnknownMethod},
      {"method 1, no data", 1, {}, tsUnknownMethod},
      {"method 0 over the limit", 0, Deflate(Bytes(MaxInflatedTextSize + 1, 'a'), 1), tsOverLimit},
  };
  TChunkPngImageHeader Header;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    const Bytes Payload = Concat({Text("Comment"), {0, C.Method}, C.Data});
    TChunkPngCompressedText Chunk(&Header);
    // Gives the chunk a text beforehand, so the empty GetText below shows that reading cleared the
    // old text and did not simply find none.
    Chunk.SetText("previous");
    ReadPayload(Chunk, Payload);
    EXPECT_EQ(Chunk.GetKeyword(), "Comment");
    EXPECT_EQ(Chunk.GetCompressionMethod(), C.Method);
    EXPECT_EQ(Chunk.GetTextState(), C.State);
    EXPECT_EQ(Chunk.GetText(), "");
    EXPECT_EQ(Written(Chunk), Payload);
    EXPECT_EQ(Chunk.GetChunkSize(), Payload.size());

    // The kept bytes are only meaningful together with their method, so neither may change while
    // the text is not loaded. In the over-limit case the method is already 0, and setting it to 0
    // again is still refused.
    EXPECT_EQ(MessageOf<EPngError>([&] { Chunk.SetText("new"); }), "Compressed text is not loaded");
    EXPECT_EQ(MessageOf<EPngError>([&] { Chunk.SetCompressionMethod(0); }),
              "Compressed text is not loaded");
    Chunk.SetKeyword("Renamed"); // the keyword is not part of the kept bytes
    EXPECT_EQ(Written(Chunk), Concat({Text("Renamed"), {0, C.Method}, C.Data}));

    // A copy of the same class keeps the bytes; a tEXt cannot take them.
    TChunkPngCompressedText Copy(&Header);
    Copy.Assign(Chunk);
    EXPECT_EQ(Copy.GetTextState(), C.State);
    EXPECT_EQ(Written(Copy), Written(Chunk));
    // A tEXt stores plain text, and this source has none to give. Assigning a zTXt whose text is
    // loaded does work, see EachClassCopiesWhatBothSidesHave.
    TChunkPngText Plain(&Header);
    EXPECT_THROW(Plain.Assign(Chunk), EConvertError);

    // Reading an inflatable text afterwards makes the chunk an ordinary one again.
    ReadPayload(Chunk, Concat({Text("k"), {0, 0}, Deflate(Text("fine"))}));
    EXPECT_EQ(Chunk.GetTextState(), tsInflated);
    EXPECT_EQ(Chunk.GetText(), "fine");
    EXPECT_EQ(Chunk.GetChunkSize(), Written(Chunk).size()) << "no size kept from before";
  }
}

// A failed read is not undone as a whole. Keyword and method are already replaced when the
// decompression error is raised, and only the text keeps its earlier value. Callers that catch the
// error therefore see the new keyword next to the old text.
TEST(CompressedTextTest, CorruptDataIsRefusedAndLeavesTheTextUnchanged) {
  struct Case {
    const char* What;
    Bytes Data;
  };
  // Cutting 5 bytes off this stream removes the 4-byte Adler-32 checksum at its end and one byte
  // of the deflate data before it.
  const Bytes Good = Deflate(Text("some text"), 9);
  const Case Cases[] = {
      {"not a zlib stream", Text("plain words")},
      {"truncated stream", Bytes(Good.begin(), Good.end() - 5)},
      {"no data", {}},
  };
  TChunkPngImageHeader Header;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TChunkPngCompressedText Chunk(&Header);
    Chunk.SetText("previous");
    // A method other than the payload's 0, so the check for 0 below proves that the method was
    // taken from the payload before the inflating failed.
    Chunk.SetCompressionMethod(7);
    EXPECT_EQ(MessageOf<EPngError>([&] {
                ReadPayload(Chunk, Concat({Text("Key"), {0, 0}, C.Data}));
              }),
              "Error during decompression");
    EXPECT_EQ(Chunk.GetText(), "previous");
    EXPECT_EQ(Chunk.GetKeyword(), "Key");
    EXPECT_EQ(Chunk.GetCompressionMethod(), 0);
  }
}

// The limit is inclusive: a text of exactly MaxInflatedTextSize bytes is loaded, one byte more is
// kept compressed.
TEST(CompressedTextTest, TextOfExactlyTheLimitIsInflated) {
  TChunkPngImageHeader Header;
  TChunkPngCompressedText Chunk(&Header);
  ReadPayload(Chunk, Concat({Text("Key"), {0, 0}, Deflate(Bytes(MaxInflatedTextSize, 'a'), 1)}));
  EXPECT_EQ(Chunk.GetTextState(), tsInflated);
  EXPECT_EQ(Chunk.GetText().size(), static_cast<size_t>(MaxInflatedTextSize));
}

// A file whose only fault is a text beyond the limit opens, and saves back unchanged.
TEST(CompressedTextTest, AFileWithTextsBeyondTheLimitOpensAndSavesBackUnchanged) {
  const Bytes Large = Deflate(Bytes(MaxInflatedTextSize + 1, 'a'), 1);
  // The small zTXt comes after both oversized texts, so it also shows that reading goes on
  // normally once a text has been left compressed. The image data is one row of one pixel: a
  // filter byte and a sample.
  const Bytes File =
      PngBuilder()
          .Ihdr(1, 1, 8, 0)
          .Chunk("zTXt", Concat({Text("Big"), {0, 0}, Large}))
          .Chunk("iTXt", Concat({Text("Big"), {0, 1, 0}, Text("en"), {0}, {0}, Large}))
          .Chunk("zTXt", Concat({Text("Small"), {0, 0}, Deflate(Text("shown"))}))
          .ImageData({0, 0})
          .Iend()
          .Data();
  TPortableNetworkGraphic Png;
  Png.LoadFromStream(*StreamOf(File));
  const auto Ztxts = ChunksOf<TChunkPngCompressedText>(Png);
  ASSERT_EQ(Ztxts.size(), 2u);
  EXPECT_EQ(Ztxts[0]->GetTextState(), tsOverLimit);
  EXPECT_EQ(Ztxts[1]->GetText(), "shown");
  ASSERT_NE(FirstChunkOf<TChunkPngInternationalText>(Png), nullptr);
  EXPECT_EQ(FirstChunkOf<TChunkPngInternationalText>(Png)->GetTextState(), tsOverLimit);
  // The two large texts return as their kept bytes, but the small one is compressed again on
  // saving. Equality therefore also needs the writer to produce the same bytes for "shown" as the
  // Deflate helper did.
  EXPECT_EQ(Save(Png), File);
}

// The budget a document hands its texts: each inflated text takes its size from it; a text
// larger than what is left is kept compressed, while later smaller ones still fit.
TEST(CompressedTextTest, TheDocumentBudgetIsSharedByItsTexts) {
  TChunkPngImageHeader Header;
  // One budget for all steps, declared outside the loop because each chunk gets a pointer to it
  // and the remaining amount must carry over from step to step.
  TInflateBudget Budget(1000);
  struct Step {
    size_t Size;
    TTextState State;
    int64_t Left;
  };
  // 600 of 1000 leaves 400. 401 does not fit and takes nothing, so 400 is left and a later text of
  // exactly 400 still fits. With 0 left, one byte is refused but an empty text is still inflated.
  const Step Steps[] = {{600, tsInflated, 400}, {401, tsOverBudget, 400}, {0, tsInflated, 400},
                        {400, tsInflated, 0},   {1, tsOverBudget, 0},     {0, tsInflated, 0}};
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.Size);
    TChunkPngCompressedText Chunk(&Header);
    // Must come before ReadPayload, since reading is what decides whether the text fits and
    // charges its size.
    Chunk.SetInflateBudget(&Budget);
    const Bytes Payload = Concat({Text("k"), {0, 0}, Deflate(Bytes(S.Size, 'b'))});
    ReadPayload(Chunk, Payload);
    EXPECT_EQ(Chunk.GetTextState(), S.State);
    EXPECT_EQ(Budget.Remaining(), S.Left);
    if (S.State != tsInflated) {
      EXPECT_EQ(Written(Chunk), Payload);
    } else {
      EXPECT_EQ(Chunk.GetText().size(), S.Size);
    }
  }
}

TEST(CompressedTextTest, LimitedInflateStopsWithoutWritingPastTheLimit) {
  const Bytes Data = Deflate(Bytes(100000, 'z'), 9);
  TMemoryStream Out;
  // The result tells the two outcomes apart: false when the data would exceed the limit, true when
  // it fits, including the exact fit of 100000 below. After false the stream may hold any part of
  // the output up to the limit, hence the LE.
  EXPECT_FALSE(ZDecompressLimited(Data.data(), static_cast<int64_t>(Data.size()), Out, 40000));
  EXPECT_LE(Out.DataSize(), 40000);
  TMemoryStream Whole;
  EXPECT_TRUE(ZDecompressLimited(Data.data(), static_cast<int64_t>(Data.size()), Whole, 100000));
  EXPECT_EQ(Whole.DataSize(), 100000);
  // Damaged data throws and is not reported as false, so false can only mean too long. "xx" fails
  // at the zlib header: 0x7878 is 30840, which is not a multiple of 31 as the header check
  // demands.
  TMemoryStream Bad;
  EXPECT_THROW(ZDecompressLimited("xx", 2, Bad, 100), EPngError);
}

// --- iTXt ------------------------------------------------------------------------------------

TEST(InternationalTextTest, ReadsEveryField) {
  struct Case {
    const char* What;
    Bytes Payload;
    std::string Keyword;
    uint8_t Flag;
    uint8_t Method;
    std::string Language;
    std::string Translated;
    std::string Text;
    TTextState State;
    bool WritesBack; // the written payload equals the read one
  };
  // The literal is split because a hex escape takes every hex digit that follows it: unsplit, \x9F
  // and the "e" would be read as one escape.
  const std::string Utf8 = "Gr\xC3\xBC\xC3\x9F"
                           "e \xE2\x9C\x93";
  // The three bytes after the keyword are its terminator, the compression flag and the method.
  // Language tag and translated keyword each end with a zero byte, and the text runs to the end of
  // the payload. The cut row lacks both of those zero bytes; the writer adds them, so it does not
  // write back equal.
  const Case Cases[] = {
      {"plain",
       Concat({Text("Title"), {0, 0, 0}, Text("en"), {0}, Text("Title"), {0}, Text("PngSuite")}),
       "Title", 0, 0, "en", "Title", "PngSuite", tsInflated, true},
      {"UTF-8 text",
       Concat({Text("Comment"), {0, 0, 0}, Text("de"), {0}, Text("Kommentar"), {0}, Text(Utf8)}),
       "Comment", 0, 0, "de", "Kommentar", Utf8, tsInflated, true},
      {"compressed", Concat({Text("Author"), {0, 1, 0}, Text("ja"), {0}, {0}, Deflate(Text(Utf8))}),
       "Author", 1, 0, "ja", "", Utf8, tsInflated, true},
      {"compressed with method 5",
       Concat({Text("k"), {0, 1, 5}, Text("x-long-language-tag"), {0}, Text("t"), {0}, {1, 2, 3}}),
       "k", 1, 5, "x-long-language-tag", "t", "", tsUnknownMethod, true},
      {"no translated keyword or text", Concat({Text("k"), {0, 0, 0}, {0}, {0}}), "k", 0, 0, "", "",
       "", tsInflated, true},
      {"cut after the language tag", Concat({Text("k"), {0, 0, 0}, Text("fr")}), "k", 0, 0, "fr",
       "", "", tsInflated, false},
  };
  TChunkPngImageHeader Header;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TChunkPngInternationalText Chunk(&Header);
    ReadPayload(Chunk, C.Payload);
    EXPECT_EQ(Chunk.GetKeyword(), C.Keyword);
    EXPECT_EQ(Chunk.GetCompressionFlag(), C.Flag);
    EXPECT_EQ(Chunk.GetCompressionMethod(), C.Method);
    EXPECT_EQ(Chunk.GetLanguageString(), C.Language);
    EXPECT_EQ(Chunk.GetTranslatedKeyword(), C.Translated);
    EXPECT_EQ(Chunk.GetText(), C.Text);
    EXPECT_EQ(Chunk.GetTextState(), C.State);
    const Bytes Out = Written(Chunk);
    EXPECT_EQ(Chunk.GetChunkSize(), Out.size());
    if (C.WritesBack) {
      EXPECT_EQ(Out, C.Payload);
    }
  }
  // A compressed text that is no zlib stream fails as a zTXt's does.
  TChunkPngInternationalText Cut(&Header);
  // The payload stops after flag 1, with no method byte and no data. That is not treated as an
  // unknown method but as an empty zlib stream, which fails. The cut payload in the table gets by
  // because its flag is 0.
  EXPECT_EQ(MessageOf<EPngError>([&] {
              ReadPayload(Cut, Concat({Text("k"), {0, 1}}));
            }),
            "Error during decompression");
}

// What an iTXt chunk writes reads back with the same fields, through a whole document.
TEST(InternationalTextTest, WrittenBackReadsBackWithTheSameFields) {
  TChunkPngImageHeader Header;
  const std::string Xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n<rdf:RDF>\xE2\x82\xAC</rdf:RDF>\n"
      "</x:xmpmeta>";
  struct Fields {
    uint8_t Flag;
    std::string Language, Translated, Text;
  };
  // One uncompressed text, one compressed with trailing spaces that must survive, and one
  // compressed text that is empty. The split literal keeps the "b" from being read as part of the
  // \x9C escape.
  const Fields Cases[] = {{0, "", "", Xmp},
                          {1, "de-CH",
                           "\xC3\x9C"
                           "bersicht",
                           Xmp + std::string(5000, ' ')},
                          {1, "", "", ""}};
  for (const Fields& F : Cases) {
    TPortableNetworkGraphic Png;
    Png.LoadFromStream(*PngBuilder().Ihdr(1, 1, 8, 0).ImageData({0, 0}).Iend().Stream());
    // The chunk is created with the header of the document it will belong to, and the Add below
    // moves its ownership to that document's list. Chunk is empty from then on, so every field has
    // to be set before.
    auto Chunk = std::make_unique<TChunkPngInternationalText>(&Png.ImageHeader());
    Chunk->SetKeyword("XML:com.adobe.xmp");
    Chunk->SetCompressionFlag(F.Flag);
    Chunk->SetLanguageString(F.Language);
    Chunk->SetTranslatedKeyword(F.Translated);
    Chunk->SetText(F.Text);
    Png.AdditionalChunkList().Add(std::move(Chunk));

    TPortableNetworkGraphic Back;
    Back.LoadFromStream(*StreamOf(Save(Png)));
    const auto* Read = FirstChunkOf<TChunkPngInternationalText>(Back);
    ASSERT_NE(Read, nullptr);
    EXPECT_EQ(Read->GetKeyword(), "XML:com.adobe.xmp");
    EXPECT_EQ(Read->GetCompressionFlag(), F.Flag);
    // The method is never set above, so this checks that a new chunk starts with 0.
    EXPECT_EQ(Read->GetCompressionMethod(), 0);
    EXPECT_EQ(Read->GetLanguageString(), F.Language);
    EXPECT_EQ(Read->GetTranslatedKeyword(), F.Translated);
    EXPECT_EQ(Read->GetText(), F.Text);
  }
}

TEST(InternationalTextTest, CompressedTextFollowsTheLimitsOfZTxt) {
  TChunkPngImageHeader Header;
  // One byte less than the 11-byte text needs.
  TInflateBudget Budget(10);
  const Bytes Payload =
      Concat({Text("k"), {0, 1, 0}, Text("en"), {0}, {0}, Deflate(Bytes(11, 'c'))});
  TChunkPngInternationalText Chunk(&Header);
  Chunk.SetInflateBudget(&Budget);
  ReadPayload(Chunk, Payload);
  EXPECT_EQ(Chunk.GetTextState(), tsOverBudget);
  EXPECT_EQ(Written(Chunk), Payload);
  // Clearing the flag would declare the kept compressed bytes to be plain text, so it is refused
  // like a new text is.
  EXPECT_EQ(MessageOf<EPngError>([&] { Chunk.SetCompressionFlag(0); }),
            "Compressed text is not loaded");
}

// --- Hooks and copying -----------------------------------------------------------------------

struct CountingText : TChunkPngText {
  using TChunkPngText::TChunkPngText;
  // The hooks do nothing but count, so a test can tell how often the setters called them.
  int KeywordChanges = 0;
  int TextChanges = 0;
  void KeywordChanged() override { ++KeywordChanges; }
  void TextChanged() override { ++TextChanges; }
};

TEST(TextHooksTest, OnlyARealChangeCallsItsHook) {
  TChunkPngImageHeader Header;
  CountingText Chunk(&Header);
  Chunk.SetKeyword("Title");
  Chunk.SetKeyword("Title");
  EXPECT_EQ(Chunk.KeywordChanges, 1);
  EXPECT_EQ(Chunk.TextChanges, 0);
  Chunk.SetText("a");
  Chunk.SetText("b");
  Chunk.SetText("b");
  EXPECT_EQ(Chunk.TextChanges, 2);
  EXPECT_EQ(Chunk.KeywordChanges, 1);

  // Both values differ from those in Chunk, so unchanged counters below mean that Assign skips the
  // hooks, not that nothing changed. A subclass that relies on its hooks has to handle Assign
  // separately.
  TChunkPngText Source(&Header);
  Source.SetKeyword("Other");
  Source.SetText("copied");
  Chunk.Assign(Source);
  EXPECT_EQ(Chunk.GetKeyword(), "Other");
  EXPECT_EQ(Chunk.GetText(), "copied");
  EXPECT_EQ(Chunk.KeywordChanges, 1) << "copies are stored without the hooks";
  EXPECT_EQ(Chunk.TextChanges, 2);
}

TEST(TextAssignTest, EachClassCopiesWhatBothSidesHave) {
  TChunkPngImageHeader Header;
  TChunkPngCompressedText Z(&Header);
  Z.SetKeyword("zk");
  Z.SetText("zt");
  Z.SetCompressionMethod(3);

  TChunkPngCompressedText Z2(&Header);
  Z2.Assign(Z);
  EXPECT_EQ(Z2.GetKeyword(), "zk");
  EXPECT_EQ(Z2.GetText(), "zt");
  EXPECT_EQ(Z2.GetCompressionMethod(), 3);

  TChunkPngText T(&Header);
  // Works because the text of Z is loaded, even though its method is 3. The method is dropped, as
  // a tEXt has no place for it.
  T.Assign(Z);
  EXPECT_EQ(T.GetKeyword(), "zk");
  EXPECT_EQ(T.GetText(), "zt");

  TChunkPngCompressedText Z3(&Header);
  Z3.SetCompressionMethod(9);
  T.SetText("plain");
  Z3.Assign(T);
  EXPECT_EQ(Z3.GetText(), "plain");
  EXPECT_EQ(Z3.GetCompressionMethod(), 9) << "a tEXt source has no method";

  TChunkPngInternationalText I(&Header);
  I.SetKeyword("ik");
  I.SetCompressionFlag(1);
  I.SetCompressionMethod(2);
  I.SetLanguageString("de");
  I.SetText(std::string(3000, 'i'));
  I.SetTranslatedKeyword("\xC3\x9C"
                         "bersetzt");
  TChunkPngInternationalText I2(&Header);
  // Asking for the size here gives the chunk a chance to remember one for this short text. If
  // Assign left such a value in place, the comparison with the written size after it would fail.
  I2.SetText("a size computed for another text");
  (void)I2.GetChunkSize();
  I2.Assign(I);
  EXPECT_EQ(I2.GetChunkSize(), Written(I2).size()) << "the size follows the copied text";
  EXPECT_EQ(I2.GetKeyword(), "ik");
  EXPECT_EQ(I2.GetText(), std::string(3000, 'i'));
  EXPECT_EQ(I2.GetCompressionFlag(), 1);
  EXPECT_EQ(I2.GetCompressionMethod(), 2);
  EXPECT_EQ(I2.GetLanguageString(), "de");
  EXPECT_EQ(I2.GetTranslatedKeyword(), "\xC3\x9C"
                                       "bersetzt");

  // A chunk of unknown type has no keyword or text to fill, so Assign raises an error and does not
  // silently copy nothing.
  TChunkPngUnknown Unknown(ChunkNameOf("teXt"));
  EXPECT_THROW(Unknown.Assign(T), EConvertError);
}

// --- PngSuite --------------------------------------------------------------------------------

TEST(PngSuiteTextTest, TextFilesCarryTheirKeywords) {
  const std::string Dir = TestDataPath("pngsuite/");
  // If one of the three files is absent the whole test is skipped, so a run without PngSuite does
  // not count as a failure.
  if (!FileExists(Dir + "ct1n0g04.png") || !FileExists(Dir + "ctzn0g04.png") ||
      !FileExists(Dir + "cten0g04.png"))
    GTEST_SKIP() << "PngSuite not present";

  TPortableNetworkGraphic Plain;
  Plain.LoadFromFile(Dir + "ct1n0g04.png");
  const auto Texts = ChunksOf<TChunkPngText>(Plain);
  // The counts are asserted because the checks index up to the last element. Those indexes also
  // rely on the chunks being listed in the order of the file.
  ASSERT_EQ(Texts.size(), 6u);
  EXPECT_EQ(Texts[0]->GetKeyword(), "Title");
  EXPECT_EQ(Texts[0]->GetText(), "PngSuite");
  EXPECT_EQ(Texts[5]->GetKeyword(), "Disclaimer");
  EXPECT_EQ(Texts[5]->GetText(), "Freeware.");

  TPortableNetworkGraphic Compressed;
  Compressed.LoadFromFile(Dir + "ctzn0g04.png");
  const auto Ztxts = ChunksOf<TChunkPngCompressedText>(Compressed);
  ASSERT_EQ(Ztxts.size(), 4u);
  EXPECT_EQ(Ztxts[0]->GetKeyword(), "Copyright");
  EXPECT_EQ(Ztxts[0]->GetText(), "Copyright Willem van Schaik, Singapore 1995-96");
  EXPECT_EQ(Ztxts[3]->GetText(), "Freeware.");

  TPortableNetworkGraphic International;
  International.LoadFromFile(Dir + "cten0g04.png");
  const auto Itxts = ChunksOf<TChunkPngInternationalText>(International);
  ASSERT_EQ(Itxts.size(), 6u);
  EXPECT_EQ(Itxts[0]->GetKeyword(), "Title");
  EXPECT_EQ(Itxts[0]->GetLanguageString(), "en");
  EXPECT_EQ(Itxts[0]->GetCompressionFlag(), 0);
}

} // namespace
