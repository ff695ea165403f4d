// PLTE, tRNS, bKGD, sBIT, hIST and sPLT payloads, their messages and the format objects that
// follow the header's colour type.
#include "png/PaletteChunks.h"
#include "png/PortableNetworkGraphic.h"

#include "support/ChunkTesting.h"

#include <gtest/gtest.h>

#include <functional>

#include <typeinfo>

namespace {

// Holds the header whose colour type decides which format object a chunk uses. Chunks get its
// address and are declared in the test bodies, so the header outlives them. Changing the colour
// type after a chunk was built does not switch its format by itself: the chunk needs a
// HeaderChanged call.
struct HeaderFixture : testing::Test {
  TChunkPngImageHeader Header;
  // The cast lets any number through, so tests can also set values such as 5, 7 or 9, which are no
  // PNG colour types.
  void SetColorType(uint8_t ColorType) { Header.SetColorType(static_cast<TColorType>(ColorType)); }
};

// --- PLTE ------------------------------------------------------------------------------------

using PaletteTest = HeaderFixture;

TEST_F(PaletteTest, ReadsEntriesOfAnyCountAndWritesThemBack) {
  struct Case {
    size_t Entries;
  };
  // An empty palette, a small one and one above 256 entries: reading does not apply the limit that
  // SetCount enforces.
  for (const Case C : {Case{0}, Case{2}, Case{300}}) {
    Bytes Payload;
    for (size_t I = 0; I < C.Entries; ++I)
      Payload = Concat({Payload, {uint8_t(I), uint8_t(I * 3), uint8_t(255 - I)}});
    TChunkPngPalette Plte(&Header);
    ReadPayload(Plte, Payload);
    SCOPED_TRACE(C.Entries);
    ASSERT_EQ(Plte.GetCount(), C.Entries);
    EXPECT_EQ(Plte.GetChunkSize(), C.Entries * 3);
    // The checks need entry 1, and for an empty palette C.Entries - 1 would wrap around to a huge
    // index.
    if (C.Entries > 1) {
      const TRGB24 Last{uint8_t(C.Entries - 1), uint8_t((C.Entries - 1) * 3),
                        uint8_t(255 - (C.Entries - 1))};
      EXPECT_EQ(Plte.GetPaletteEntry(static_cast<int32_t>(C.Entries - 1)), Last);
      EXPECT_EQ(Plte.GetPaletteEntry(1), (TRGB24{1, 3, 254}));
    }
    EXPECT_EQ(Written(Plte), Payload);
  }
}

TEST_F(PaletteTest, IncompletePaletteIsRefusedAndKeepsTheOldEntries) {
  TChunkPngPalette Plte(&Header);
  ReadPayload(Plte, {1, 2, 3});
  // Seven bytes are two entries and one byte over. The length is checked before the old entries
  // are replaced, so the entry read above is still there.
  EXPECT_EQ(MessageOf<EPngError>([&] { ReadPayload(Plte, Bytes(7, 9)); }), "Palette is incomplete");
  ASSERT_EQ(Plte.GetCount(), 1u);
  EXPECT_EQ(Plte.GetPaletteEntry(0), (TRGB24{1, 2, 3}));
}

TEST_F(PaletteTest, LengthBeyondTheStreamIsRefusedBeforeAnythingIsAllocated) {
  TChunkPngPalette Plte(&Header);
  auto S = ChunkStream("PLTE", {1, 2, 3});
  // The length 0xFFFFFFFF is a multiple of three, so it passes the check for complete entries.
  // Only the comparison with what the stream still holds can refuse it.
  EXPECT_EQ(MessageOf<EPngError>([&] { Plte.ReadFromStream(*S, 0xFFFFFFFFu / 3 * 3); }),
            "Chunk size too small!");
  EXPECT_EQ(Plte.GetCount(), 0u);
}

// Counts the calls of the CountChanged hook, so tests can tell which operations report a new entry
// count.
struct CountingPalette : TChunkPngPalette {
  using TChunkPngPalette::TChunkPngPalette;
  int Changes = 0;
  void CountChanged() override { ++Changes; }
};

TEST_F(PaletteTest, CountResizesUpTo256AndReportsEachChange) {
  CountingPalette Plte(&Header);
  ReadPayload(Plte, {10, 20, 30, 40, 50, 60});
  // Growing from two entries to four keeps the old ones and fills the rest with default colours.
  // One change in total also shows that reading the payload did not call the hook.
  Plte.SetCount(4);
  EXPECT_EQ(Plte.Changes, 1);
  ASSERT_EQ(Plte.GetCount(), 4u);
  EXPECT_EQ(Plte.GetPaletteEntry(0), (TRGB24{10, 20, 30}));
  EXPECT_EQ(Plte.GetPaletteEntry(1), (TRGB24{40, 50, 60}));
  EXPECT_EQ(Plte.GetPaletteEntry(2), (TRGB24{}));
  EXPECT_EQ(Plte.GetPaletteEntry(3), (TRGB24{}));

  Plte.SetCount(4);
  EXPECT_EQ(Plte.Changes, 1) << "an unchanged count calls no hook";

  // 256 is the highest count allowed, and this is the second reported change.
  Plte.SetCount(256);
  EXPECT_EQ(Plte.GetCount(), 256u);
  // A refused count leaves both the entries and the hook alone: the two changes counted are 2 to 4
  // and 4 to 256.
  EXPECT_EQ(MessageOf<EPngError>([&] { Plte.SetCount(257); }), "Palette is limited to 256 entries");
  EXPECT_EQ(Plte.GetCount(), 256u);
  EXPECT_EQ(Plte.Changes, 2);
}

TEST_F(PaletteTest, EntryIndexOutsideThePaletteNamesTheIndex) {
  TChunkPngPalette Plte(&Header);
  ReadPayload(Plte, {1, 2, 3, 4, 5, 6});
  // With two entries the valid indexes are 0 and 1, so 2 is the first one past the end. The index
  // is signed, so -1 must be caught as well.
  for (int32_t Index : {-1, 2, 1000}) {
    const std::string Expected = "Index out of bounds (" + std::to_string(Index) + ")";
    EXPECT_EQ(MessageOf<EPngError>([&] { Plte.GetPaletteEntry(Index); }), Expected);
    EXPECT_EQ(MessageOf<EPngError>([&] { Plte.SetPaletteEntry(Index, {}); }), Expected);
  }
  Plte.SetPaletteEntry(1, {7, 8, 9});
  EXPECT_EQ(Written(Plte), (Bytes{1, 2, 3, 7, 8, 9}));
}

TEST_F(PaletteTest, AssignCopiesEntriesAndLeavesTheHeaderAlone) {
  TChunkPngPalette Source(&Header);
  ReadPayload(Source, {1, 2, 3, 4, 5, 6});
  TChunkPngImageHeader OtherHeader;
  OtherHeader.SetWidth(77);
  // The destination refers to a header of its own, and the width of 77 is a marker that would be
  // lost if Assign copied the source's header too.
  CountingPalette Dest(&OtherHeader);
  Dest.Assign(Source);
  EXPECT_EQ(Written(Dest), (Bytes{1, 2, 3, 4, 5, 6}));
  // The count goes from zero to two, yet the hook stays silent: it reports SetCount, not Assign.
  // Code that relies on the hook has to handle an assigned palette itself.
  EXPECT_EQ(Dest.Changes, 0);
  EXPECT_EQ(OtherHeader.GetWidth(), 77);

  TChunkPngUnknown Unknown(ChunkNameOf("abCD"));
  // Assigning between unrelated chunk classes raises the conversion error, not EPngError, so a
  // handler for PNG errors alone would not catch it.
  EXPECT_THROW(Unknown.Assign(Source), EConvertError);
}

// --- tRNS ------------------------------------------------------------------------------------

using TransparencyTest = HeaderFixture;

TEST_F(TransparencyTest, PayloadFollowsTheColourType) {
  struct Case {
    uint8_t ColorType;
    Bytes Payload;
    const std::type_info* Format; // null: no format object
    uint32_t ChunkSize;
    Bytes WrittenBack;
  };
  // Colour types 4, 6 and 5 have no format object, so their payload is dropped and nothing is
  // written back. An indexed image with an empty payload is different: it has a format object that
  // holds no alpha values.
  const Case Cases[] = {
      {0, {0x01, 0x0F}, &typeid(TPngTransparencyFormat0), 2, {0x01, 0x0F}},
      {2, {0, 1, 0, 2, 0, 3}, &typeid(TPngTransparencyFormat2), 6, {0, 1, 0, 2, 0, 3}},
      {3, {0, 128, 255}, &typeid(TPngTransparencyFormat3), 3, {0, 128, 255}},
      {3, {}, &typeid(TPngTransparencyFormat3), 0, {}},
      {4, {0, 1}, nullptr, 0, {}},
      {6, {0, 1, 0, 2, 0, 3}, nullptr, 0, {}},
      {5, {0, 1}, nullptr, 0, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(int(C.ColorType));
    SetColorType(C.ColorType);
    TChunkPngTransparency Trns(&Header);
    // The stream is kept in a variable because its position is checked below. The payload starts
    // at 4, behind the chunk name.
    auto S = ChunkStream("tRNS", C.Payload);
    Trns.ReadFromStream(*S, static_cast<uint32_t>(C.Payload.size()));
    if (C.Format) {
      ASSERT_NE(Trns.GetTransparency(), nullptr);
      EXPECT_EQ(typeid(*Trns.GetTransparency()), *C.Format);
    } else {
      EXPECT_EQ(Trns.GetTransparency(), nullptr);
      EXPECT_EQ(S->GetPosition(), 4) << "nothing is read without a format object";
    }
    EXPECT_EQ(Trns.GetChunkSize(), C.ChunkSize);
    EXPECT_EQ(Written(Trns), C.WrittenBack);
  }
}

TEST_F(TransparencyTest, TruecolourSamplesAreReadRedGreenBlue) {
  SetColorType(ctTrueColor);
  TChunkPngTransparency Trns(&Header);
  ReadPayload(Trns, {0, 1, 0, 2, 0, 3});
  // Casting to a reference throws if the format object has another class, so a wrong format fails
  // the test here and not through a null pointer.
  auto& F = dynamic_cast<TPngTransparencyFormat2&>(*Trns.GetTransparency());
  EXPECT_EQ(F.GetRedSampleValue(), 1);
  EXPECT_EQ(F.GetGreenSampleValue(), 2);
  EXPECT_EQ(F.GetBlueSampleValue(), 3);
}

TEST_F(TransparencyTest, ShortPayloadLeavesMissingSamplesAtZeroAndStaysInsideThePayload) {
  SetColorType(ctTrueColor);
  TChunkPngTransparency Trns(&Header);
  // Two of six bytes are enough for red only: 0x12 and 0x34 give 0x1234. A short tRNS payload is
  // accepted, whereas bKGD and sBIT refuse theirs.
  auto S = ChunkStream("tRNS", {0x12, 0x34});
  Trns.ReadFromStream(*S, 2);
  auto& F = dynamic_cast<TPngTransparencyFormat2&>(*Trns.GetTransparency());
  EXPECT_EQ(F.GetRedSampleValue(), 0x1234);
  EXPECT_EQ(F.GetGreenSampleValue(), 0);
  EXPECT_EQ(F.GetBlueSampleValue(), 0);
  EXPECT_EQ(S->GetPosition(), S->GetSize());

  SetColorType(ctGrayscale);
  TChunkPngTransparency Gray(&Header);
  // Even an empty payload is accepted for grey, and the sample stays zero.
  ReadPayload(Gray, {});
  EXPECT_EQ(dynamic_cast<TPngTransparencyFormat0&>(*Gray.GetTransparency()).GetGraySampleValue(),
            0);
}

TEST_F(TransparencyTest, IndexedAlphaIndexOutsideTheArrayNamesTheIndex) {
  SetColorType(ctIndexedColor);
  TChunkPngTransparency Trns(&Header);
  ReadPayload(Trns, {10, 20, 30});
  auto& F = dynamic_cast<TPngTransparencyFormat3&>(*Trns.GetTransparency());
  EXPECT_EQ(F.GetCount(), 3u);
  EXPECT_EQ(F.GetTransparency(2), 30);
  // Three values were read, so index 3 is the first one outside.
  EXPECT_EQ(MessageOf<EPngError>([&] { F.GetTransparency(3); }), "Index out of bounds (3)");
  EXPECT_EQ(MessageOf<EPngError>([&] { F.GetTransparency(-1); }), "Index out of bounds (-1)");
}

TEST_F(TransparencyTest, WritingRefusesAFormatThatNoLongerMatchesTheHeader) {
  SetColorType(ctGrayscale);
  // The constructor picks the format from the colour type of that moment. The header changes below
  // without a HeaderChanged call, so the chunk keeps its grey format and the two disagree.
  TChunkPngTransparency Trns(&Header);
  SetColorType(ctTrueColor);
  EXPECT_EQ(MessageOf<EPngError>([&] { Written(Trns); }), "Wrong transparency format");
  SetColorType(ctIndexedColor);
  EXPECT_EQ(MessageOf<EPngError>([&] { Written(Trns); }), "Wrong transparency format");
  // Colour types without a tRNS format are not checked.
  SetColorType(ctTrueColorAlpha);
  // The grey format's single sample, still zero, is written as two bytes although the header now
  // says RGBA.
  EXPECT_EQ(Written(Trns), (Bytes{0, 0}));

  SetColorType(ctTrueColorAlpha);
  // Built under RGBA, this chunk has no format object. Once the header says grey, writing must
  // fail and not silently produce an empty chunk.
  TChunkPngTransparency None(&Header);
  SetColorType(ctGrayscale);
  EXPECT_EQ(MessageOf<EPngError>([&] { Written(None); }), "Wrong transparency format");
}

TEST_F(TransparencyTest, HeaderChangedSwitchesTheFormatAndCarriesWhatKeepsItsMeaning) {
  SetColorType(ctGrayscale);
  TChunkPngTransparency Trns(&Header);
  ReadPayload(Trns, {0, 7});
  // The address is remembered to show that an unchanged colour type does not lead to a new object
  // with equal contents.
  const TCustomPngTransparency* Before = Trns.GetTransparency();
  Trns.HeaderChanged();
  EXPECT_EQ(Trns.GetTransparency(), Before) << "same colour type keeps the object";

  SetColorType(ctTrueColor);
  // Grey 7 means the same colour as red, green and blue of 7, so the sample is copied to all three
  // channels.
  Trns.HeaderChanged();
  auto& Rgb = dynamic_cast<TPngTransparencyFormat2&>(*Trns.GetTransparency());
  EXPECT_EQ(Rgb.GetRedSampleValue(), 7);
  EXPECT_EQ(Rgb.GetGreenSampleValue(), 7);
  EXPECT_EQ(Rgb.GetBlueSampleValue(), 7);
  EXPECT_EQ(Written(Trns), (Bytes{0, 7, 0, 7, 0, 7}));

  // This makes the colour 7, 8, 7, which has no grey equivalent. Rgb refers to the chunk's current
  // format object, so it must not be used after the next HeaderChanged call, which puts another
  // one in its place.
  Rgb.SetGreenSampleValue(8);
  SetColorType(ctGrayscale);
  Trns.HeaderChanged();
  EXPECT_EQ(dynamic_cast<TPngTransparencyFormat0&>(*Trns.GetTransparency()).GetGraySampleValue(), 0)
      << "a colour that is not grey gives no grey sample";

  SetColorType(ctTrueColorAlpha);
  Trns.HeaderChanged();
  EXPECT_EQ(Trns.GetTransparency(), nullptr);
  EXPECT_EQ(Trns.GetChunkSize(), 0u);

  SetColorType(ctIndexedColor);
  // The chunk had no format object before this call, so the indexed format starts without any
  // alpha values.
  Trns.HeaderChanged();
  auto& Indexed = dynamic_cast<TPngTransparencyFormat3&>(*Trns.GetTransparency());
  EXPECT_EQ(Indexed.GetCount(), 0u);
}

// A chunk copy goes into the destination's own format object, which follows the destination's
// header: the two colour types must share a format class, or the copy is refused.
TEST(FormatChunkAssignTest, CopiesRequireTheSameFormatClass) {
  // One copy between two chunks of the same class whose headers may have different colour types.
  // SourceType must suit the payload, and DestType decides whether the copy is possible.
  struct Case {
    const char* What;
    std::function<std::unique_ptr<TCustomDefinedChunkWithHeader>(TChunkPngImageHeader*)> Create;
    uint8_t SourceType;
    Bytes Payload;
    uint8_t DestType;
    std::string Error; // empty: copied
  };
  auto Trns = [](TChunkPngImageHeader* H) { return std::make_unique<TChunkPngTransparency>(H); };
  auto Bkgd = [](TChunkPngImageHeader* H) { return std::make_unique<TChunkPngBackgroundColor>(H); };
  auto Sbit = [](TChunkPngImageHeader* H) { return std::make_unique<TChunkPngSignificantBits>(H); };
  // What counts is the format class, not the colour type. bKGD shares one between 0 and 4 and
  // another between 2 and 6, and sBIT shares one between 2 and 3. Two chunks without a format
  // object match as well, while one without and one with do not.
  const Case Cases[] = {
      {"tRNS indexed to indexed", Trns, 3, {1, 2, 3, 4}, 3, ""},
      {"tRNS indexed to grey",
       Trns,
       3,
       {1, 2, 3, 4},
       0,
       "Cannot assign a TPngTransparencyFormat3 to a TPngTransparencyFormat0"},
      {"tRNS indexed to RGBA",
       Trns,
       3,
       {1, 2, 3, 4},
       6,
       "Cannot assign a TPngTransparencyFormat3 to a nil"},
      {"tRNS of RGBA to grey", Trns, 6, {}, 0, "Cannot assign a nil to a TPngTransparencyFormat0"},
      {"tRNS of RGBA to grey+alpha", Trns, 6, {}, 4, ""},
      {"bKGD grey to grey+alpha", Bkgd, 0, {0, 9}, 4, ""},
      {"bKGD RGB to RGBA", Bkgd, 2, {0, 1, 0, 2, 0, 3}, 6, ""},
      {"bKGD RGB to indexed",
       Bkgd,
       2,
       {0, 1, 0, 2, 0, 3},
       3,
       "Cannot assign a TPngBackgroundColorFormat26 to a TPngBackgroundColorFormat3"},
      {"sBIT RGB to indexed", Sbit, 2, {4, 5, 6}, 3, ""},
      {"sBIT RGB to grey",
       Sbit,
       2,
       {4, 5, 6},
       0,
       "Cannot assign a TPngSignificantBitsFormat23 to a TPngSignificantBitsFormat0"},
      {"sBIT RGBA to grey+alpha",
       Sbit,
       6,
       {1, 2, 3, 4},
       4,
       "Cannot assign a TPngSignificantBitsFormat6 to a TPngSignificantBitsFormat4"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // Two separate headers keep the source's colour type from reaching the destination unnoticed.
    TChunkPngImageHeader SourceHeader, DestHeader;
    SourceHeader.SetColorType(static_cast<TColorType>(C.SourceType));
    DestHeader.SetColorType(static_cast<TColorType>(C.DestType));
    auto Source = C.Create(&SourceHeader);
    ReadPayload(*Source, C.Payload);
    auto Dest = C.Create(&DestHeader);
    // Taken before the copy, so a refused Assign can be shown to leave the destination's bytes as
    // they were.
    const Bytes Before = Written(*Dest);
    if (C.Error.empty()) {
      Dest->Assign(*Source);
      EXPECT_EQ(Written(*Dest), C.Payload);
    } else {
      EXPECT_EQ(MessageOf<EConvertError>([&] { Dest->Assign(*Source); }), C.Error);
      EXPECT_EQ(Written(*Dest), Before);
    }
    EXPECT_EQ(DestHeader.GetColorType(), C.DestType) << "the header is not touched";
  }
}

TEST(FormatObjectTest, AssignBetweenDifferentFormatClassesIsRefused) {
  // Format objects work without a chunk or a header, so the class check is tested here on its own.
  TPngTransparencyFormat0 Gray;
  TPngTransparencyFormat2 Rgb;
  EXPECT_EQ(MessageOf<EConvertError>([&] { Gray.Assign(Rgb); }),
            "Cannot assign a TPngTransparencyFormat2 to a TPngTransparencyFormat0");
  TPngBackgroundColorFormat3 Index;
  TPngBackgroundColorFormat04 GrayBackground;
  EXPECT_THROW(Index.Assign(GrayBackground), EConvertError);
  TPngSignificantBitsFormat4 GrayAlpha;
  TPngSignificantBitsFormat6 RgbAlpha;
  EXPECT_THROW(GrayAlpha.Assign(RgbAlpha), EConvertError);

  TPngSignificantBitsFormat6 Copy;
  // Four different values, so a swapped or forgotten channel would show up in the written bytes.
  RgbAlpha.SetRedBits(1);
  RgbAlpha.SetGreenBits(2);
  RgbAlpha.SetBlueBits(3);
  RgbAlpha.SetAlphaBits(4);
  Copy.Assign(RgbAlpha);
  TMemoryStream S;
  Copy.WriteToStream(S);
  EXPECT_EQ(Bytes(S.Bytes().begin(), S.Bytes().end()), (Bytes{1, 2, 3, 4}));
}

// --- bKGD ------------------------------------------------------------------------------------

using BackgroundTest = HeaderFixture;

TEST_F(BackgroundTest, PayloadFollowsTheColourType) {
  struct Case {
    uint8_t ColorType;
    Bytes Payload;
    const std::type_info* Format;
    uint32_t ChunkSize;
  };
  // Colour types 0 and 4 share the grey format of two bytes, and 2 and 6 the colour format of six.
  // Type 7 is no PNG colour type, so it gets no format object and its payload is not kept.
  const Case Cases[] = {
      {0, {0xAB, 0x84}, &typeid(TPngBackgroundColorFormat04), 2},
      {4, {0xAB, 0x84}, &typeid(TPngBackgroundColorFormat04), 2},
      {2, {0, 0, 0xFF, 0xFF, 0, 0}, &typeid(TPngBackgroundColorFormat26), 6},
      {6, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, &typeid(TPngBackgroundColorFormat26), 6},
      {3, {0xF5}, &typeid(TPngBackgroundColorFormat3), 1},
      {7, {1, 2}, nullptr, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(int(C.ColorType));
    SetColorType(C.ColorType);
    TChunkPngBackgroundColor Bkgd(&Header);
    ReadPayload(Bkgd, C.Payload);
    EXPECT_EQ(Bkgd.GetChunkSize(), C.ChunkSize);
    if (C.Format) {
      ASSERT_NE(Bkgd.GetBackground(), nullptr);
      EXPECT_EQ(typeid(*Bkgd.GetBackground()), *C.Format);
      EXPECT_EQ(Written(Bkgd), C.Payload);
    } else {
      EXPECT_EQ(Bkgd.GetBackground(), nullptr);
      EXPECT_EQ(Written(Bkgd), Bytes{});
    }
  }
}

TEST_F(BackgroundTest, FieldsAreReadByName) {
  SetColorType(ctTrueColor);
  TChunkPngBackgroundColor Rgb(&Header);
  // Each sample is a big-endian pair, and the three values differ so that mixed-up channels are
  // noticed.
  ReadPayload(Rgb, {0x00, 0x11, 0x00, 0x22, 0x00, 0x33});
  auto& F = dynamic_cast<TPngBackgroundColorFormat26&>(*Rgb.GetBackground());
  EXPECT_EQ(F.GetRedSampleValue(), 0x11);
  EXPECT_EQ(F.GetGreenSampleValue(), 0x22);
  EXPECT_EQ(F.GetBlueSampleValue(), 0x33);

  SetColorType(ctIndexedColor);
  TChunkPngBackgroundColor Index(&Header);
  ReadPayload(Index, {0xF5});
  EXPECT_EQ(dynamic_cast<TPngBackgroundColorFormat3&>(*Index.GetBackground()).GetPaletteIndex(),
            0xF5);
}

TEST_F(BackgroundTest, ShortPayloadIsRefusedAndLongOneReadsOnlyWhatTheFormatNeeds) {
  SetColorType(ctTrueColor);
  TChunkPngBackgroundColor Bkgd(&Header);
  // Four bytes would fill red and green but not blue. The size is checked before any sample is
  // stored.
  EXPECT_EQ(MessageOf<EPngError>([&] {
              ReadPayload(Bkgd, {1, 2, 3, 4});
            }),
            "Chunk size too small!");
  // Six zero bytes are the state of a new colour format, so nothing of the refused payload was
  // taken over.
  EXPECT_EQ(Written(Bkgd), Bytes(6, 0)) << "unchanged";

  auto S = ChunkStream("bKGD", {0, 1, 0, 2, 0, 3, 9, 9});
  // The stated length is eight but the format needs six, so the position ends at 10. The two bytes
  // left over are not skipped by this call, and its caller has to move on to the end of the chunk.
  Bkgd.ReadFromStream(*S, 8);
  EXPECT_EQ(S->GetPosition(), 4 + 6);
  EXPECT_EQ(Written(Bkgd), (Bytes{0, 1, 0, 2, 0, 3}));
}

TEST_F(BackgroundTest, HeaderChangedKeepsTheSameClassAndCarriesGreyToColour) {
  SetColorType(ctGrayscale);
  TChunkPngBackgroundColor Bkgd(&Header);
  ReadPayload(Bkgd, {0x12, 0x34});
  const TCustomPngBackgroundColor* Before = Bkgd.GetBackground();
  SetColorType(ctGrayscaleAlpha);
  Bkgd.HeaderChanged();
  EXPECT_EQ(Bkgd.GetBackground(), Before) << "colour types 0 and 4 share a format";

  SetColorType(ctTrueColorAlpha);
  // The grey sample 0x1234 goes to all three channels. The alpha channel plays no part, as the
  // colour format has none.
  Bkgd.HeaderChanged();
  EXPECT_EQ(Written(Bkgd), (Bytes{0x12, 0x34, 0x12, 0x34, 0x12, 0x34}));

  SetColorType(ctIndexedColor);
  Bkgd.HeaderChanged();
  EXPECT_EQ(Written(Bkgd), (Bytes{0})) << "a palette index starts from zero";

  // One is no PNG colour type, so the chunk ends up without a format object.
  SetColorType(1);
  Bkgd.HeaderChanged();
  EXPECT_EQ(Bkgd.GetBackground(), nullptr);
}

// --- sBIT ------------------------------------------------------------------------------------

using SignificantBitsTest = HeaderFixture;

TEST_F(SignificantBitsTest, PayloadFollowsTheColourType) {
  struct Case {
    uint8_t ColorType;
    Bytes Payload;
    const std::type_info* Format;
  };
  // The payload length equals the number of channels the format describes. Indexed images use
  // three bytes, because the bits refer to the palette's colours and not to the index.
  const Case Cases[] = {
      {0, {5}, &typeid(TPngSignificantBitsFormat0)},
      {2, {3, 4, 5}, &typeid(TPngSignificantBitsFormat23)},
      {3, {3, 4, 5}, &typeid(TPngSignificantBitsFormat23)},
      {4, {6, 7}, &typeid(TPngSignificantBitsFormat4)},
      {6, {3, 4, 5, 6}, &typeid(TPngSignificantBitsFormat6)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(int(C.ColorType));
    SetColorType(C.ColorType);
    TChunkPngSignificantBits Sbit(&Header);
    ReadPayload(Sbit, C.Payload);
    ASSERT_NE(Sbit.GetSignificantBits(), nullptr);
    EXPECT_EQ(typeid(*Sbit.GetSignificantBits()), *C.Format);
    EXPECT_EQ(Sbit.GetChunkSize(), C.Payload.size());
    EXPECT_EQ(Written(Sbit), C.Payload);

    // One byte short is refused.
    TChunkPngSignificantBits Short(&Header);
    // The length is checked against the format, so a missing last byte is refused here and not
    // read as zero as in tRNS.
    EXPECT_EQ(MessageOf<EPngError>(
                  [&] { ReadPayload(Short, Bytes(C.Payload.begin(), C.Payload.end() - 1)); }),
              "Chunk size too small!");
  }

  // With an unknown colour type there is no format and no required length, so an empty payload is
  // accepted.
  SetColorType(9);
  TChunkPngSignificantBits None(&Header);
  ReadPayload(None, {});
  EXPECT_EQ(None.GetSignificantBits(), nullptr);
  EXPECT_EQ(None.GetChunkSize(), 0u);
}

TEST_F(SignificantBitsTest, ColourBitsAreReadByName) {
  SetColorType(ctTrueColorAlpha);
  TChunkPngSignificantBits Sbit(&Header);
  ReadPayload(Sbit, {1, 2, 3, 4});
  auto& F = dynamic_cast<TPngSignificantBitsFormat6&>(*Sbit.GetSignificantBits());
  EXPECT_EQ(F.GetRedBits(), 1);
  EXPECT_EQ(F.GetGreenBits(), 2);
  EXPECT_EQ(F.GetBlueBits(), 3);
  EXPECT_EQ(F.GetAlphaBits(), 4);
}

TEST_F(SignificantBitsTest, GreyAlphaBecomesColourAlphaThroughHeaderChanged) {
  SetColorType(ctGrayscaleAlpha);
  TChunkPngSignificantBits Sbit(&Header);
  ReadPayload(Sbit, {5, 3});
  // This reference is good only until the HeaderChanged call below, which replaces the two-byte
  // format with the four-byte one.
  auto& GrayAlpha = dynamic_cast<TPngSignificantBitsFormat4&>(*Sbit.GetSignificantBits());
  EXPECT_EQ(GrayAlpha.GetGrayBits(), 5);
  EXPECT_EQ(GrayAlpha.GetAlphaBits(), 3);

  SetColorType(ctTrueColorAlpha);
  Sbit.HeaderChanged();
  ASSERT_NE(dynamic_cast<TPngSignificantBitsFormat6*>(Sbit.GetSignificantBits()), nullptr);
  // The grey bits 5 are copied to red, green and blue, and the alpha bits 3 are carried over
  // unchanged.
  EXPECT_EQ(Written(Sbit), (Bytes{5, 5, 5, 3}));

  // Back to grey: the widest colour channel's bits, alpha dropped.
  auto& Rgba = dynamic_cast<TPngSignificantBitsFormat6&>(*Sbit.GetSignificantBits());
  // The colour bits are now 5, 7 and 5. The expected grey value 7 therefore comes from the
  // maximum, not from the red channel or an average.
  Rgba.SetGreenBits(7);
  SetColorType(ctGrayscale);
  Sbit.HeaderChanged();
  EXPECT_EQ(Written(Sbit), (Bytes{7}));

  SetColorType(ctIndexedColor);
  Sbit.HeaderChanged();
  EXPECT_EQ(Written(Sbit), (Bytes{7, 7, 7}));
  // Moving from indexed to truecolour keeps the object itself, so a pointer to it stays usable
  // over this change.
  const TCustomPngSignificantBits* Before = Sbit.GetSignificantBits();
  SetColorType(ctTrueColor);
  Sbit.HeaderChanged();
  EXPECT_EQ(Sbit.GetSignificantBits(), Before) << "colour types 2 and 3 share a format";
}

// --- hIST ------------------------------------------------------------------------------------

using HistogramTest = HeaderFixture;

TEST_F(HistogramTest, ReadsBigEndianFrequenciesAndIgnoresAnOddByte) {
  struct Case {
    Bytes Payload;
    std::vector<uint16_t> Frequencies;
    Bytes WrittenBack;
  };
  // Each frequency takes two bytes. Five bytes give 5 / 2 = 2 frequencies, and only four bytes are
  // written back, so an odd payload comes out one byte shorter.
  const Case Cases[] = {
      {{}, {}, {}},
      {{0x00, 0x40, 0x12, 0x34}, {0x40, 0x1234}, {0x00, 0x40, 0x12, 0x34}},
      {{0x00, 0x40, 0x12, 0x34, 0xFF}, {0x40, 0x1234}, {0x00, 0x40, 0x12, 0x34}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Payload.size());
    TChunkPngImageHistogram Hist(&Header);
    ReadPayload(Hist, C.Payload);
    ASSERT_EQ(Hist.GetCount(), C.Frequencies.size());
    for (size_t I = 0; I < C.Frequencies.size(); ++I)
      EXPECT_EQ(Hist.GetFrequency(static_cast<int32_t>(I)), C.Frequencies[I]);
    EXPECT_EQ(Hist.GetChunkSize(), C.WrittenBack.size());
    EXPECT_EQ(Written(Hist), C.WrittenBack);
  }
}

TEST_F(HistogramTest, SizeChecksRunBeforeAnythingChanges) {
  TChunkPngImageHistogram Hist(&Header);
  auto S = ChunkStream("hIST", {0, 1, 0, 2});
  // The stated length is far beyond the four bytes in the stream. It has to be refused before the
  // list is resized for it.
  EXPECT_EQ(MessageOf<EPngError>([&] { Hist.ReadFromStream(*S, 0x7FFFFFFF); }),
            "Chunk size too small!");
  EXPECT_EQ(Hist.GetCount(), 0u);

  // Two frequencies give the chunk a size of four bytes, which is the minimum that the two-byte
  // payload below fails to reach.
  ReadPayload(Hist, {0, 1, 0, 2});
  // Below the size the chunk already has.
  EXPECT_EQ(MessageOf<EPngError>([&] { ReadPayload(Hist, {0, 9}); }), "Chunk size too small!");
  EXPECT_EQ(Written(Hist), (Bytes{0, 1, 0, 2}));
}

TEST_F(HistogramTest, FrequencyIndexErrorIsNotAPngError) {
  TChunkPngImageHistogram Hist(&Header);
  ReadPayload(Hist, {0, 1});
  bool Raised = false;
  // The exception is caught by hand because its class matters here, not just its text. Handlers
  // are tried in order, so EPngError has to come before the general Exception to be told apart.
  try {
    Hist.GetFrequency(1);
  } catch (const EPngError&) {
    FAIL() << "the index check uses the general exception class";
  } catch (const Exception& E) {
    Raised = true;
    EXPECT_EQ(E.Message(), "Index out of bounds (1)");
  }
  // Without this check the test would also pass if GetFrequency threw nothing at all.
  EXPECT_TRUE(Raised);
  EXPECT_EQ(MessageOf<Exception>([&] { Hist.GetFrequency(-1); }), "Index out of bounds (-1)");
}

TEST_F(HistogramTest, AssignCopiesTheFrequenciesAndLeavesTheHeaderAlone) {
  TChunkPngImageHistogram Source(&Header);
  ReadPayload(Source, {0, 4, 0, 5, 0, 6});
  TChunkPngImageHeader OtherHeader;
  // A width that differs from the source header's shows whether Assign touches the destination's
  // header.
  OtherHeader.SetWidth(77);
  TChunkPngImageHistogram Dest(&OtherHeader);
  Dest.Assign(Source);
  EXPECT_EQ(Written(Dest), (Bytes{0, 4, 0, 5, 0, 6}));
  EXPECT_EQ(OtherHeader.GetWidth(), 77);
}

// --- sPLT ------------------------------------------------------------------------------------

#if !(defined(PNGLUMORA_BUILD32) && PNGLUMORA_BUILD32)
using SuggestedPaletteTest = HeaderFixture;

TEST_F(SuggestedPaletteTest, ReadsNameDepthAndEntries) {
  struct Case {
    uint8_t Depth;
    size_t EntrySize;
  };
  // An entry holds four samples and a two-byte frequency: 4 * 1 + 2 = 6 bytes at depth 8 and 4 * 2
  // + 2 = 10 at depth 16.
  for (const Case C : {Case{8, 6}, Case{16, 10}}) {
    SCOPED_TRACE(int(C.Depth));
    Bytes Entries;
    // Two entries filled with counting bytes, 0 to 11 or 0 to 19, so a shifted or shortened copy
    // is noticed.
    for (uint8_t I = 0; I < 2 * C.EntrySize; ++I)
      Entries.push_back(I);
    const Bytes Payload = Concat({Text("six-cube"), {0, C.Depth}, Entries});
    TChunkPngSuggestedPalette Splt(&Header);
    ReadPayload(Splt, Payload);
    EXPECT_EQ(Splt.GetPaletteName(), "six-cube");
    EXPECT_EQ(Splt.GetSampleDepth(), C.Depth);
    EXPECT_EQ(Splt.GetCount(), 2);
    // The size includes the name, its zero byte and the depth byte: 8 + 2 + 12 = 22 at depth 8 and
    // 8 + 2 + 20 = 30 at depth 16.
    EXPECT_EQ(Splt.GetChunkSize(), Payload.size());
    EXPECT_EQ(Bytes(Splt.GetData().begin(), Splt.GetData().end()), Entries);
  }
}

TEST_F(SuggestedPaletteTest, NameWithoutZeroByteTakesThePayloadAndLeavesNoEntries) {
  TChunkPngSuggestedPalette Splt(&Header);
  // Without a zero byte the name runs to the end of the payload, which leaves neither a depth byte
  // nor entries to read. This is accepted without an error.
  ReadPayload(Splt, Text("no-terminator"));
  EXPECT_EQ(Splt.GetPaletteName(), "no-terminator");
  EXPECT_EQ(Splt.GetCount(), 0);
  EXPECT_TRUE(Splt.GetData().empty());
}

TEST_F(SuggestedPaletteTest, AssignCopiesNameDepthAndEntries) {
  TChunkPngSuggestedPalette Source(&Header);
  // A single entry at depth 8: the samples 1, 2, 3 and 4, then the frequency 9 in big-endian
  // order.
  ReadPayload(Source, Concat({Text("grey"), {0, 8}, {1, 2, 3, 4, 0, 9}}));
  TChunkPngImageHeader OtherHeader;
  OtherHeader.SetWidth(77);
  TChunkPngSuggestedPalette Dest(&OtherHeader);
  Dest.Assign(Source);
  EXPECT_EQ(Dest.GetPaletteName(), "grey");
  EXPECT_EQ(Dest.GetSampleDepth(), 8);
  EXPECT_EQ(Dest.GetCount(), 1);
  EXPECT_EQ(Bytes(Dest.GetData().begin(), Dest.GetData().end()), (Bytes{1, 2, 3, 4, 0, 9}));
  EXPECT_EQ(OtherHeader.GetWidth(), 77);
}

TEST_F(SuggestedPaletteTest, TooShortPayloadAndWritingAreRefused) {
  TChunkPngSuggestedPalette Splt(&Header);
  EXPECT_EQ(MessageOf<EPngError>([&] { ReadPayload(Splt, {0}); }), "Chunk size too small!");
  // The payload itself is well formed, but the stated length of 1000 goes beyond the three bytes
  // in the stream.
  auto S = ChunkStream("sPLT", {'a', 0, 8});
  EXPECT_EQ(MessageOf<EPngError>([&] { Splt.ReadFromStream(*S, 1000); }), "Chunk size too small!");
  // This class can be read but not written, which is why the tests above compare its fields and
  // GetData instead of written bytes.
  EXPECT_EQ(MessageOf<EPngError>([&] { Written(Splt); }), "Not yet implemented");
}
#endif

// --- PngSuite --------------------------------------------------------------------------------

TEST(PngSuitePaletteTest, BackgroundFilesCarryTheColourOfTheirNames) {
  struct Case {
    const char* File;
    // Samples are compared as stored in the file, without scaling: full intensity is 255 in the
    // 8-bit files and 65535 in the 16-bit ones.
    uint16_t Red, Green, Blue;
  };
  // bgw white, bgy yellow (16 bits); tbb blue, tbg green (16 bits), tbr red (8 bits).
  const Case Cases[] = {{"bgwn6a08.png", 255, 255, 255},
                        {"bgyn6a16.png", 65535, 65535, 0},
                        {"tbbn2c16.png", 0, 0, 65535},
                        {"tbgn2c16.png", 0, 65535, 0},
                        {"tbrn2c08.png", 255, 0, 0}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.File);
    TPortableNetworkGraphic Png;
    if (!LoadSuiteFile(Png, C.File))
      GTEST_SKIP() << "PngSuite not present";
    // bKGD has no named slot in the document, so the chunk has to be looked up by its class.
    const auto* Bkgd = FirstChunkOf<TChunkPngBackgroundColor>(Png);
    ASSERT_NE(Bkgd, nullptr);
    auto* Rgb = dynamic_cast<const TPngBackgroundColorFormat26*>(Bkgd->GetBackground());
    ASSERT_NE(Rgb, nullptr);
    EXPECT_EQ(Rgb->GetRedSampleValue(), C.Red);
    EXPECT_EQ(Rgb->GetGreenSampleValue(), C.Green);
    EXPECT_EQ(Rgb->GetBlueSampleValue(), C.Blue);
  }
}

TEST(PngSuitePaletteTest, PaletteTransparencyAndHistogramFiles) {
  const std::string Dir = TestDataPath("pngsuite/");
  // All three files are looked for before the first is loaded, so the test either runs completely
  // or is skipped.
  if (!FileExists(Dir + "tbbn3p08.png") || !FileExists(Dir + "ch1n3p04.png") ||
      !FileExists(Dir + "bggn4a16.png"))
    GTEST_SKIP() << "PngSuite not present";

  TPortableNetworkGraphic Indexed;
  Indexed.LoadFromFile(Dir + "tbbn3p08.png");
  ASSERT_NE(Indexed.PaletteChunk(), nullptr);
  EXPECT_EQ(Indexed.PaletteChunk()->GetCount(), 246u);
  const auto* Trns = FirstChunkOf<TChunkPngTransparency>(Indexed);
  ASSERT_NE(Trns, nullptr);
  auto& Alpha = dynamic_cast<const TPngTransparencyFormat3&>(*Trns->GetTransparency());
  // A single alpha value for 246 palette entries: tRNS may be shorter than the palette, and its
  // count must not be taken for the palette's.
  ASSERT_EQ(Alpha.GetCount(), 1u);
  EXPECT_EQ(Alpha.GetTransparency(0), 0);
  const auto* Bkgd = FirstChunkOf<TChunkPngBackgroundColor>(Indexed);
  ASSERT_NE(Bkgd, nullptr);
  // 0xF5 is 245, the last valid index of a palette with 246 entries.
  EXPECT_EQ(
      dynamic_cast<const TPngBackgroundColorFormat3&>(*Bkgd->GetBackground()).GetPaletteIndex(),
      0xF5);

  TPortableNetworkGraphic Histogram;
  Histogram.LoadFromFile(Dir + "ch1n3p04.png");
  ASSERT_NE(Histogram.PaletteChunk(), nullptr);
  const auto* Hist = FirstChunkOf<TChunkPngImageHistogram>(Histogram);
  ASSERT_NE(Hist, nullptr);
  // A histogram has one frequency for each palette entry, so both counts must agree.
  EXPECT_EQ(Hist->GetCount(), Histogram.PaletteChunk()->GetCount());
  EXPECT_EQ(Hist->GetFrequency(0), 0x40);

  TPortableNetworkGraphic Gray;
  Gray.LoadFromFile(Dir + "bggn4a16.png");
  const auto* GrayBkgd = FirstChunkOf<TChunkPngBackgroundColor>(Gray);
  ASSERT_NE(GrayBkgd, nullptr);
  // The file is grey with alpha, whose background uses the same format class as plain grey, and
  // the 16-bit sample is compared in full.
  EXPECT_EQ(dynamic_cast<const TPngBackgroundColorFormat04&>(*GrayBkgd->GetBackground())
                .GetGraySampleValue(),
            0xAB84);
}

} // namespace
