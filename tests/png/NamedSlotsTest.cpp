// The named slots of the document (PLTE, gAMA, tIME, sBIT, pHYs, cHRM) on loading and saving,
// and the chunk-class registry that serves every other name.
#include "png/ByteOrder.h"
#include "png/PortableNetworkGraphic.h"

#include "support/ChunkTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

namespace {

// The chunk names of a PNG file in file order (signature skipped, CRCs not checked).
std::vector<std::string> ChunkNamesOf(const Bytes& File) {
  // Steps from chunk to chunk by the length fields alone. The IHDR at 8 holds 13 bytes, so the
  // next chunk is at 8 + 12 + 13 = 33; the 12 are length, type and CRC.
  std::vector<std::string> Names;
  size_t P = 8;
  while (P + 8 <= File.size()) {
    const uint32_t Length = LoadBigEndian32(&File[P]);
    Names.emplace_back(reinterpret_cast<const char*>(&File[P + 4]), 4);
    // Widened before the addition, so that where size_t has 64 bits a length close to 2^32 cannot
    // wrap round and send the loop backwards.
    P += 12 + size_t{Length};
  }
  return Names;
}

// Copies the bytes out, because the memory stream that holds them ends with this function.
Bytes Saved(TPortableNetworkGraphic& Png) {
  TMemoryStream Out;
  Png.SaveToStream(Out);
  return Bytes(Out.Bytes().begin(), Out.Bytes().end());
}

// The stream is a temporary that lasts until LoadFromStream returns. Errors from loading pass
// through to the caller, which the MessageOf tests rely on.
void Load(TPortableNetworkGraphic& Png, const Bytes& File) {
  Png.LoadFromStream(*StreamOf(File));
}

// A valid 2x1 image of the given colour type (8 bits) with its data, for chunks to go between.
PngBuilder Begin(uint8_t ColorType) {
  PngBuilder B;
  B.Ihdr(2, 1, 8, ColorType);
  return B;
}
// Completes a builder from Begin, so everything added in between lands after IHDR and before IDAT.
// It appends to B itself and is therefore called once per builder. The single row is a filter byte
// and two pixels: 1 + 2 * 3 = 7 bytes for colour type 2.
Bytes Finish(PngBuilder& B, uint8_t ColorType) {
  const size_t Samples = ColorType == 2 ? 3 : ColorType == 6 ? 4 : ColorType == 4 ? 2 : 1;
  B.ImageData(Bytes(1 + 2 * Samples, 0)).Iend();
  return B.Data();
}

// One named slot: a payload that parses under colour type 2, the exact message for a second chunk
// of that name, the getter of the slot and the class expected in it. The class is held by pointer
// because type_info cannot be copied; typeid objects live as long as the program.
struct SlotCase {
  const char* Name;
  Bytes Payload;
  const char* TwiceMessage;
  std::function<TCustomChunk*(const TPortableNetworkGraphic&)> Slot;
  const std::type_info* Class;
};

// The payloads have the length each chunk needs: cHRM is eight 4-byte values, tIME starts with the
// year 2000 as 0x07D0, sBIT has one byte for each of the three colour channels, and PLTE holds two
// entries of 3 bytes. Shorter ones would fail in parsing before a test reached what it checks.
std::vector<SlotCase> SlotCases() {
  return {
      {"gAMA", Be32(45455), "Gamma chunk defined twice!",
       [](const TPortableNetworkGraphic& P) { return P.GammaChunk(); }, &typeid(TChunkPngGamma)},
      {"cHRM", Bytes(32, 1), "Primary chromaticities chunk defined twice!",
       [](const TPortableNetworkGraphic& P) { return P.ChromaChunk(); },
       &typeid(TChunkPngPrimaryChromaticities)},
      {"tIME",
       {0x07, 0xD0, 1, 2, 3, 4, 5},
       "Time chunk appears twice!",
       [](const TPortableNetworkGraphic& P) { return P.TimeChunk(); },
       &typeid(TChunkPngTime)},
      {"sBIT",
       {5, 6, 7},
       "Several significant bits chunks found",
       [](const TPortableNetworkGraphic& P) { return P.SignificantBits(); },
       &typeid(TChunkPngSignificantBits)},
      {"pHYs", Concat({Be32(2835), Be32(2835), {1}}),
       "Several physical pixel dimenson chunks found",
       [](const TPortableNetworkGraphic& P) { return P.PhysicalDimensions(); },
       &typeid(TChunkPngPhysicalPixelDimensions)},
      {"PLTE",
       {1, 2, 3, 4, 5, 6},
       "Palette chunk defined twice!",
       [](const TPortableNetworkGraphic& P) { return P.PaletteChunk(); },
       &typeid(TChunkPngPalette)},
  };
}

TEST(NamedSlotsTest, EachSlotNameFillsItsSlotAndNeverTheAdditionalList) {
  for (const SlotCase& C : SlotCases()) {
    SCOPED_TRACE(C.Name);
    PngBuilder B = Begin(2);
    B.Chunk(C.Name, C.Payload);
    TPortableNetworkGraphic Png;
    Load(Png, Finish(B, 2));
    TCustomChunk* Slot = C.Slot(Png);
    // Has to stop the test on null, as the lines below dereference the slot.
    ASSERT_NE(Slot, nullptr);
    EXPECT_EQ(typeid(*Slot), *C.Class);
    // The chunk must point at the header inside this very image, not at a copy, so that it sees
    // the image's current colour type.
    EXPECT_EQ(dynamic_cast<TCustomDefinedChunkWithHeader&>(*Slot).Header(), &Png.ImageHeader());
    EXPECT_EQ(Png.AdditionalChunkList().Count(), 0u);
  }
}

TEST(NamedSlotsTest, SecondChunkOfASlotNameFailsAndTheFirstStays) {
  for (const SlotCase& C : SlotCases()) {
    SCOPED_TRACE(C.Name);
    PngBuilder B = Begin(2);
    // The tEXt between the two equal chunks serves as a marker: its presence in the additional
    // list shows that loading got past the first one and failed at the second.
    B.Chunk(C.Name, C.Payload)
        .Chunk("tEXt", Concat({Text("k"), {0}, Text("v")}))
        .Chunk(C.Name, C.Payload);
    TPortableNetworkGraphic Png;
    EXPECT_EQ(MessageOf<EPngError>([&] { Load(Png, Finish(B, 2)); }), C.TwiceMessage);
    EXPECT_NE(C.Slot(Png), nullptr) << "what was read up to the failure is kept";
    EXPECT_EQ(Png.AdditionalChunkList().Count(), 1u);
  }
}

TEST(NamedSlotsTest, TwoTextChunksGoToTheAdditionalList) {
  PngBuilder B = Begin(0);
  // Both chunks have the same keyword and are still both kept; only names with a slot are limited
  // to one chunk.
  B.Chunk("tEXt", Concat({Text("A"), {0}, Text("1")}))
      .Chunk("tEXt", Concat({Text("A"), {0}, Text("2")}));
  TPortableNetworkGraphic Png;
  Load(Png, Finish(B, 0));
  EXPECT_EQ(Png.AdditionalChunkList().Count(), 2u);
}

TEST(NamedSlotsTest, SlotChunkThatFailsToParseStaysInItsSlot) {
  struct Case {
    const char* Name;
    Bytes Payload;
    const char* Message;
    std::function<TCustomChunk*(const TPortableNetworkGraphic&)> Slot;
  };
  // Each payload has a wrong length: 2 of the 4 bytes of gAMA, 4 bytes where PLTE needs a multiple
  // of 3, and 1 byte where sBIT needs 3 for colour type 2.
  const Case Cases[] = {
      {"gAMA",
       {0, 1},
       "Chunk size too small!",
       [](const TPortableNetworkGraphic& P) { return P.GammaChunk(); }},
      {"PLTE",
       {1, 2, 3, 4},
       "Palette is incomplete",
       [](const TPortableNetworkGraphic& P) { return P.PaletteChunk(); }},
      {"sBIT",
       {5},
       "Chunk size too small!",
       [](const TPortableNetworkGraphic& P) { return P.SignificantBits(); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    PngBuilder B = Begin(2);
    B.Chunk(C.Name, C.Payload);
    TPortableNetworkGraphic Png;
    EXPECT_EQ(MessageOf<EPngError>([&] { Load(Png, Finish(B, 2)); }), C.Message);
    // The slot is filled although parsing threw, so code that handles a failed load can meet a
    // chunk with incomplete contents there.
    EXPECT_NE(C.Slot(Png), nullptr);
  }
}

TEST(NamedSlotsTest, PaletteInAGreyscaleFileIsStillKept) {
  PngBuilder B = Begin(0);
  // One entry of three bytes. Greyscale pixels do not use a palette, yet the loader neither
  // refuses nor drops it.
  B.Chunk("PLTE", {9, 8, 7});
  TPortableNetworkGraphic Png;
  Load(Png, Finish(B, 0));
  ASSERT_NE(Png.PaletteChunk(), nullptr);
  EXPECT_EQ(Png.PaletteChunk()->GetPaletteEntry(0), (TRGB24{9, 8, 7}));
}

TEST(NamedSlotsTest, LoadingAgainEmptiesTheSlots) {
  PngBuilder Full = Begin(2);
  for (const SlotCase& C : SlotCases())
    Full.Chunk(C.Name, C.Payload);
  // The same object loads both files. Without emptying the slots first, the second load would show
  // chunks that its file does not contain.
  TPortableNetworkGraphic Png;
  Load(Png, Finish(Full, 2));
  PngBuilder Bare = Begin(2);
  Load(Png, Finish(Bare, 2));
  for (const SlotCase& C : SlotCases())
    EXPECT_EQ(C.Slot(Png), nullptr) << C.Name;
}

// --- Saving ----------------------------------------------------------------------------------

TEST(NamedSlotsSaveTest, SlotsComeRightAfterTheHeaderInTheirOwnOrder) {
  // The chunks go in as gAMA, PLTE, tRNS, pHYs and come out with pHYs first, so the order on
  // saving is the writer's own and not that of the file. Colour type 3 needs the PLTE.
  PngBuilder B = Begin(3);
  B.Chunk("gAMA", Be32(45455))
      .Chunk("PLTE", {1, 2, 3, 4, 5, 6})
      .Chunk("tRNS", {0, 255})
      .Chunk("pHYs", Concat({Be32(1), Be32(1), {0}}));
  TPortableNetworkGraphic Png;
  Load(Png, Finish(B, 3));
  const Bytes Out = Saved(Png);
  EXPECT_EQ(ChunkNamesOf(Out),
            (std::vector<std::string>{"IHDR", "pHYs", "gAMA", "PLTE", "tRNS", "IDAT", "IEND"}));

  // The saved file loads again with the same chunks.
  TPortableNetworkGraphic Again;
  Load(Again, Out);
  // Saving what was saved gives identical bytes: the first save already put everything in its
  // final order.
  EXPECT_EQ(Saved(Again), Out);
}

// tIME is the last slot before the other chunks; the tEXt that stood before PLTE stays there.
TEST(NamedSlotsSaveTest, TimeIsTheLastSlotBeforeTheOtherChunks) {
  // All six slots are filled in an order far from the saved one. Five of them move up behind IHDR,
  // while PLTE keeps its place among the other chunks.
  PngBuilder B = Begin(3);
  B.Chunk("tIME", {0x07, 0xD0, 1, 2, 3, 4, 5})
      .Chunk("tEXt", Concat({Text("k"), {0}, Text("v")}))
      .Chunk("cHRM", Bytes(32, 0))
      .Chunk("PLTE", {1, 2, 3})
      .Chunk("sBIT", {8, 8, 8})
      .Chunk("gAMA", Be32(100000))
      .Chunk("pHYs", Concat({Be32(1), Be32(1), {0}}));
  TPortableNetworkGraphic Png;
  Load(Png, Finish(B, 3));
  const Bytes Out = Saved(Png);
  EXPECT_EQ(ChunkNamesOf(Out), (std::vector<std::string>{"IHDR", "pHYs", "sBIT", "gAMA", "cHRM",
                                                         "tIME", "tEXt", "PLTE", "IDAT", "IEND"}));
  TPortableNetworkGraphic Again;
  Load(Again, Out);
  ASSERT_NE(Again.TimeChunk(), nullptr);
  // 5 is the last byte of the tIME payload, so the whole chunk survived saving and loading.
  EXPECT_EQ(Again.TimeChunk()->GetSecond(), 5);
  ASSERT_NE(Again.SignificantBits(), nullptr);
  EXPECT_EQ(Again.SignificantBits()->GetChunkSize(), 3u);
}

// --- Registry --------------------------------------------------------------------------------

TEST(ChunkRegistryTest, HoldsExactlyTheSeventeenClassesAndEachCreatesItsOwnClass) {
  const std::pair<const char*, const char*> Expected[] = {
      {"IDAT", "TChunkPngImageData"},
      {"PLTE", "TChunkPngPalette"},
      {"gAMA", "TChunkPngGamma"},
      {"sRGB", "TChunkPngStandardColorSpaceRGB"},
      {"cHRM", "TChunkPngPrimaryChromaticities"},
      {"tIME", "TChunkPngTime"},
      {"tRNS", "TChunkPngTransparency"},
      {"iCCP", "TChunkPngEmbeddedIccProfile"},
      {"pHYs", "TChunkPngPhysicalPixelDimensions"},
      {"tEXt", "TChunkPngText"},
      {"zTXt", "TChunkPngCompressedText"},
      {"iTXt", "TChunkPngInternationalText"},
      {"hIST", "TChunkPngImageHistogram"},
      {"bKGD", "TChunkPngBackgroundColor"},
      {"sBIT", "TChunkPngSignificantBits"},
      {"oFFs", "TChunkPngImageOffset"},
      {"pCAL", "TChunkPngPixelCalibrator"},
  };
  const auto Classes = RegisteredPngChunks();
  // Stops the test on a different count, as the loop indexes Expected by the position in the
  // registry. The comparison is by position, so the order of registration is fixed here along with
  // the names.
  ASSERT_EQ(Classes.size(), std::size(Expected));
  // Declared before the chunks made from it because they are given its address and must not
  // outlive it.
  TChunkPngImageHeader Header;
  for (size_t I = 0; I < Classes.size(); ++I) {
    SCOPED_TRACE(Expected[I].first);
    EXPECT_EQ(ChunkNameToString(Classes[I].GetClassChunkName()), Expected[I].first);
    EXPECT_STREQ(Classes[I].ClassName, Expected[I].second);
    auto Chunk = Classes[I].Create(&Header);
    EXPECT_EQ(Chunk->ClassName(), Expected[I].second);
    EXPECT_EQ(Chunk->GetChunkNameAsString(), Expected[I].first);
    // CreateNew is called through the base class and must still give the chunk's own class, not a
    // general one.
    auto Fresh = Chunk->CreateNew(&Header);
    EXPECT_EQ(typeid(*Fresh), typeid(*Chunk));
  }
}

TEST(ChunkRegistryTest, SuggestedPaletteLoadsAsAnUnknownChunk) {
  // A palette name of 8 bytes, its null, a sample depth of 8 and one entry of 6 bytes: 16 in all.
  // No class is registered for sPLT, so the bytes are kept without being interpreted.
  const Bytes Splt = Concat({Text("six-cube"), {0, 8}, Bytes{0, 0, 0xFF, 0, 0, 0}});
  PngBuilder B = Begin(2);
  B.Chunk("sPLT", Splt);
  TPortableNetworkGraphic Png;
  Load(Png, Finish(B, 2));
  ASSERT_EQ(Png.AdditionalChunkList().Count(), 1u);
  auto* Unknown = dynamic_cast<TChunkPngUnknown*>(Png.AdditionalChunkList().Chunks(0));
  ASSERT_NE(Unknown, nullptr);
  EXPECT_EQ(Unknown->GetChunkNameAsString(), "sPLT");
  EXPECT_EQ(Unknown->GetChunkSize(), Splt.size());
}

// Every registered class, under every colour type, reads arbitrary payloads without reading
// past the stream, and afterwards reports a ChunkSize equal to what it writes.
TEST(ChunkRegistryTest, ArbitraryPayloadsStayInsideTheStreamAndKeepSizeAndWriterInStep) {
  // A fixed seed makes every run try the same payloads, so a failure can be repeated from the
  // class, length and colour type in its trace.
  uint32_t Seed = 12345;
  auto Next = [&Seed] {
    Seed = Seed * 1103515245u + 12345u;
    // Takes bits 16 to 23, since the low bits of a generator of this kind repeat after very few
    // steps.
    return static_cast<uint8_t>(Seed >> 16);
  };
  // 5 is no valid PNG colour type; it shows how the classes behave when the header makes no sense.
  for (uint8_t ColorType :
       {uint8_t{0}, uint8_t{2}, uint8_t{3}, uint8_t{4}, uint8_t{6}, uint8_t{5}}) {
    TChunkPngImageHeader Header;
    Header.SetColorType(static_cast<TColorType>(ColorType));
    for (const auto& Class : RegisteredPngChunks()) {
      for (size_t Length = 0; Length <= 48; ++Length) {
        Bytes Payload(Length);
        // About one byte in four is forced to 0, so that payloads often contain the null
        // separators that text-like chunks search for, and often lack them as well.
        for (auto& B : Payload)
          B = (Next() & 3) == 0 ? 0 : Next();
        SCOPED_TRACE(ChunkNameToString(Class.GetClassChunkName()) + " length " +
                     std::to_string(Length) + " colour type " + std::to_string(ColorType));
        // Four filler bytes stand before the payload, so a chunk that took the start of the stream
        // for its own start would show up. The stream ends with the payload, which leaves nothing
        // behind it to read.
        auto Stream = StreamOf(Concat({Text("XXXX"), Payload}));
        Stream->SetPosition(4);
        auto Chunk = Class.Create(&Header);
        try {
          Chunk->ReadFromStream(*Stream, static_cast<uint32_t>(Length));
        } catch (const EPngError&) {
          // Refusing a payload is fine; reading past it is not.
        }
        EXPECT_LE(Stream->GetPosition(), Stream->GetSize());
        TMemoryStream Out;
        // Runs after a refused payload too: a chunk left half read must still report the size it
        // writes.
        try {
          Chunk->WriteToStream(Out);
        } catch (const EPngError& E) {
          // The one refusal allowed when writing; such a chunk has no output to compare its size
          // with, hence the continue.
          EXPECT_EQ(E.Message(), "Not yet implemented");
          continue;
        }
        EXPECT_EQ(Chunk->GetChunkSize(), Out.DataSize());
      }
    }
  }
}

// --- PngSuite --------------------------------------------------------------------------------

TEST(PngSuiteSlotsTest, SignificantBitsFilesCarryTheBitsOfTheirNames) {
  struct Case {
    const char* File;
    int Bits; // 0: no sBIT chunk
  };
  const Case Cases[] = {{"cs3n2c16.png", 13}, {"cs3n3p08.png", 3}, {"cs5n2c08.png", 5},
                        {"cs5n3p08.png", 5},  {"cs8n2c08.png", 0}, {"cs8n3p08.png", 0}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.File);
    TPortableNetworkGraphic Png;
    // The skip leaves the whole test, so the first file that cannot be loaded also ends the check
    // of those after it.
    if (!LoadSuiteFile(Png, C.File))
      GTEST_SKIP() << "PngSuite not present";
    if (C.Bits == 0) {
      EXPECT_EQ(Png.SignificantBits(), nullptr);
      continue;
    }
    ASSERT_NE(Png.SignificantBits(), nullptr);
    // The same three-channel class is expected for the truecolour and the palette files, because
    // sBIT describes the red, green and blue of the palette entries there.
    auto* Rgb =
        dynamic_cast<TPngSignificantBitsFormat23*>(Png.SignificantBits()->GetSignificantBits());
    ASSERT_NE(Rgb, nullptr);
    EXPECT_EQ(Rgb->GetRedBits(), C.Bits);
    EXPECT_EQ(Rgb->GetGreenBits(), C.Bits);
    EXPECT_EQ(Rgb->GetBlueBits(), C.Bits);
  }
}

TEST(PngSuiteSlotsTest, SuggestedPaletteFilesKeepSpltAsUnknown) {
  TPortableNetworkGraphic Png;
  if (!LoadSuiteFile(Png, "ps1n0g08.png"))
    GTEST_SKIP() << "PngSuite not present";
  // The list may hold other chunks as well, so the test searches by name; the flag makes it fail
  // when no sPLT turns up at all.
  bool Found = false;
  for (const auto& Chunk : Png.AdditionalChunkList())
    if (Chunk->GetChunkNameAsString() == "sPLT") {
      Found = true;
      EXPECT_NE(dynamic_cast<const TChunkPngUnknown*>(Chunk.get()), nullptr);
    }
  EXPECT_TRUE(Found);
}

} // namespace
