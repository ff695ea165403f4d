// tEXt, zTXt and iTXt: payloads, the change hooks, copying, the decompression limit and the
// missing iTXt writer.
#include "png/TextChunks.h"
#include "png/ColorSpaceChunks.h"
#include "png/Deflate.h"
#include "png/PortableNetworkGraphic.h"
#include "png/ZLib.h"

#include "support/ChunkTesting.h"

#include <gtest/gtest.h>

namespace {

std::string Inflated(const Bytes& Data) {
  TMemoryStream Out;
  ZDecompress(Data.data(), static_cast<int64_t>(Data.size()), Out);
  return std::string(reinterpret_cast<const char*>(Out.Memory()),
                     static_cast<size_t>(Out.DataSize()));
}

constexpr int64_t TextLimit = 8 * 1024 * 1024;

// --- tEXt ------------------------------------------------------------------------------------

TEST(TextTest, KeywordAndTextFromThePayload) {
  struct Case {
    const char* What;
    Bytes Payload;
    std::string Keyword;
    std::string Text;
    bool WritesBack;
  };
  const std::string LongKeyword(120, 'K');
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
    TChunkPngText Chunk(&Header);
    ReadPayload(Chunk, C.Payload);
    EXPECT_EQ(Chunk.GetKeyword(), C.Keyword);
    EXPECT_EQ(Chunk.GetText(), C.Text);
    const Bytes Out = Written(Chunk);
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
  ReadPayload(Chunk, Concat({Text("Copyright"), {0, 0}, Deflate(Text(Body), 1)}));
  EXPECT_EQ(Chunk.GetKeyword(), "Copyright");
  EXPECT_EQ(Chunk.GetCompressionMethod(), 0);
  EXPECT_EQ(Chunk.GetText(), Body);

  const Bytes Out = Written(Chunk);
  EXPECT_EQ(Chunk.GetChunkSize(), Out.size());
  const Bytes Prefix = Concat({Text("Copyright"), {0, 0}});
  ASSERT_GT(Out.size(), Prefix.size());
  EXPECT_EQ(Bytes(Out.begin(), Out.begin() + Prefix.size()), Prefix);
  const Bytes Compressed(Out.begin() + Prefix.size(), Out.end());
  EXPECT_EQ(Compressed, LibraryDeflate(Text(Body), 9)) << "written at level 9";
  EXPECT_EQ(Inflated(Compressed), Body);

  // The size follows the text, not a cached value.
  Chunk.SetText(std::string(1000, 'x') + "y");
  EXPECT_EQ(Chunk.GetChunkSize(), Written(Chunk).size());
}

TEST(CompressedTextTest, UnknownMethodKeepsKeywordAndMethodAndSkipsTheData) {
  TChunkPngImageHeader Header;
  TChunkPngCompressedText Chunk(&Header);
  auto S = ChunkStream("XXXX", Concat({Text("Comment"), {0, 1}, Bytes{0xDE, 0xAD, 0xBE, 0xEF}}));
  Chunk.ReadFromStream(*S, 13);
  EXPECT_EQ(Chunk.GetKeyword(), "Comment");
  EXPECT_EQ(Chunk.GetCompressionMethod(), 1);
  EXPECT_EQ(Chunk.GetText(), "");
  EXPECT_EQ(S->GetPosition(), 4 + 9) << "the compressed bytes are left unread";

  const Bytes Out = Written(Chunk);
  EXPECT_EQ(Out, Concat({Text("Comment"), {0, 1}, LibraryDeflate({}, 9)}));
  EXPECT_EQ(Chunk.GetChunkSize(), Out.size());
}

TEST(CompressedTextTest, BadDataIsRefusedAndLeavesTheTextUnchanged) {
  struct Case {
    const char* What;
    Bytes Data;
    const char* Message;
  };
  const Bytes Big = Deflate(Bytes(TextLimit + 1, 'a'), 9);
  const Bytes Good = Deflate(Text("some text"), 9);
  const Case Cases[] = {
      {"not a zlib stream", Text("plain words"), "Error during decompression"},
      {"truncated stream", Bytes(Good.begin(), Good.end() - 5), "Error during decompression"},
      {"no data", {}, "Error during decompression"},
      {"too large", Big, "Compressed text is too large"},
  };
  TChunkPngImageHeader Header;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TChunkPngCompressedText Chunk(&Header);
    Chunk.SetText("previous");
    Chunk.SetCompressionMethod(7);
    EXPECT_EQ(MessageOf<EPngError>([&] {
                ReadPayload(Chunk, Concat({Text("Key"), {0, 0}, C.Data}));
              }),
              C.Message);
    EXPECT_EQ(Chunk.GetText(), "previous");
    EXPECT_EQ(Chunk.GetKeyword(), "Key");
    EXPECT_EQ(Chunk.GetCompressionMethod(), 0);
  }
}

TEST(CompressedTextTest, ChunkSizeIsTheSizeWrittenForShortLongAndBlockSplitTexts) {
  // A text long enough for the compressor to split it into blocks on several threads, and
  // texts where zlib's or libdeflate's output is the smaller one.
  const TDeflateBlocking Saved = GetDeflateBlocking();
  SetDeflateBlocking({size_t(64) << 10, 4});
  std::string Long;
  for (int I = 0; Long.size() < 300000; ++I)
    Long += "line " + std::to_string(I * 7919 % 100003) + " of a long comment\n";
  const std::string Texts[] = {"", "Freeware.", std::string(5000, 'x'), Long};
  for (const std::string& Body : Texts) {
    SCOPED_TRACE(Body.size());
    TChunkPngImageHeader Header;
    TChunkPngCompressedText Chunk(&Header);
    Chunk.SetKeyword("Comment");
    Chunk.SetText(Body);
    const Bytes Out = Written(Chunk);
    EXPECT_EQ(Chunk.GetChunkSize(), Out.size());
    TChunkPngCompressedText Back(&Header);
    ReadPayload(Back, Out);
    EXPECT_EQ(Back.GetText(), Body);
  }
  SetDeflateBlocking(Saved);
}

TEST(CompressedTextTest, TextOfExactlyTheLimitIsAccepted) {
  TChunkPngImageHeader Header;
  TChunkPngCompressedText Chunk(&Header);
  ReadPayload(Chunk, Concat({Text("Key"), {0, 0}, Deflate(Bytes(TextLimit, 'a'), 9)}));
  EXPECT_EQ(Chunk.GetText().size(), static_cast<size_t>(TextLimit));
}

TEST(CompressedTextTest, LimitedInflateStopsWithoutWritingPastTheLimit) {
  const Bytes Data = Deflate(Bytes(100000, 'z'), 9);
  TMemoryStream Out;
  EXPECT_FALSE(ZDecompressLimited(Data.data(), static_cast<int64_t>(Data.size()), Out, 40000));
  EXPECT_LE(Out.DataSize(), 40000);
  TMemoryStream Whole;
  EXPECT_TRUE(ZDecompressLimited(Data.data(), static_cast<int64_t>(Data.size()), Whole, 100000));
  EXPECT_EQ(Whole.DataSize(), 100000);
  TMemoryStream Bad;
  EXPECT_THROW(ZDecompressLimited("xx", 2, Bad, 100), EPngError);
}

// --- iTXt ------------------------------------------------------------------------------------

TEST(InternationalTextTest, ReadsKeywordFlagMethodAndLanguageOnly) {
  struct Case {
    const char* What;
    Bytes Payload;
    std::string Keyword;
    uint8_t Flag;
    uint8_t Method;
    std::string Language;
  };
  const Case Cases[] = {
      {"plain",
       Concat({Text("Title"), {0, 0, 0}, Text("en"), {0}, Text("Title"), {0}, Text("PngSuite")}),
       "Title", 0, 0, "en"},
      {"compressed flag", Concat({Text("Author"), {0, 1, 0}, Text("ja"), {0}, {0}}), "Author", 1, 0,
       "ja"},
      {"language beyond 10 bytes",
       Concat({Text("k"), {0, 0, 5}, Text("x-very-long-language-tag"), {0}}), "k", 0, 5,
       "x-very-long-language-tag"},
      {"cut after the flag", Concat({Text("k"), {0, 1}}), "k", 1, 0, ""},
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
    EXPECT_EQ(Chunk.GetText(), "");
    EXPECT_EQ(Chunk.GetTranslatedKeyword(), "");
    EXPECT_EQ(Chunk.GetChunkSize(), 0u);
    EXPECT_EQ(MessageOf<EPngError>([&] { Written(Chunk); }), "Not yet implemented");
  }
}

TEST(InternationalTextTest, SavingADocumentWithITxtIsRefused) {
  const Bytes File = PngBuilder()
                         .Ihdr(1, 1, 8, 0)
                         .Chunk("iTXt", Concat({Text("Title"), {0, 0, 0}, Text("en"), {0}, {0}}))
                         .ImageData({0, 0})
                         .Iend()
                         .Data();
  TPortableNetworkGraphic Png;
  Png.LoadFromStream(*StreamOf(File));
  ASSERT_EQ(Png.AdditionalChunkList().Count(), 1u);
  TMemoryStream Out;
  EXPECT_EQ(MessageOf<EPngError>([&] { Png.SaveToStream(Out); }), "Not yet implemented");
}

// --- Hooks and copying -----------------------------------------------------------------------

struct CountingText : TChunkPngText {
  using TChunkPngText::TChunkPngText;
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
  ReadPayload(I, Concat({Text("ik"), {0, 1, 2}, Text("de"), {0}}));
  I.SetText("it");
  I.SetTranslatedKeyword("\xC3\x9C"
                         "bersetzt");
  TChunkPngInternationalText I2(&Header);
  I2.Assign(I);
  EXPECT_EQ(I2.GetKeyword(), "ik");
  EXPECT_EQ(I2.GetText(), "it");
  EXPECT_EQ(I2.GetCompressionFlag(), 1);
  EXPECT_EQ(I2.GetCompressionMethod(), 2);
  EXPECT_EQ(I2.GetLanguageString(), "de");
  EXPECT_EQ(I2.GetTranslatedKeyword(), "\xC3\x9C"
                                       "bersetzt");

  TChunkPngUnknown Unknown(ChunkNameOf("teXt"));
  EXPECT_THROW(Unknown.Assign(T), EConvertError);
}

// --- PngSuite --------------------------------------------------------------------------------

TEST(PngSuiteTextTest, TextFilesCarryTheirKeywords) {
  const std::string Dir = TestDataPath("pngsuite/");
  if (!FileExists(Dir + "ct1n0g04.png") || !FileExists(Dir + "ctzn0g04.png") ||
      !FileExists(Dir + "cten0g04.png"))
    GTEST_SKIP() << "PngSuite not present";

  TPortableNetworkGraphic Plain;
  Plain.LoadFromFile(Dir + "ct1n0g04.png");
  const auto Texts = ChunksOf<TChunkPngText>(Plain);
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
