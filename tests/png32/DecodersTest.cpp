/*
 * Checks the decoders by building small PNG files in memory, decoding them through a document into
 * a bitmap and comparing the pixels with hand-written values, a formula or libpng's result. Most
 * tests follow one path: a raw image is wrapped into a file, decoded and read back as a vector of
 * ARGB colours. Tests of failures look at the message and also at what the bitmap holds
 * afterwards. The later tests keep the document itself, so that they can alter its header, listen
 * to its progress or draw onto a bitmap they have marked. The random test changes the shared
 * switch for the row-filter kernels and sets it back after its loops.
 */
#include "png32/Decoders.h"
#include "DecoderFixtures.h"
#include "LibPngReference.h"
#include "png/PixelGeometry.h"
#include "png/PngError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>

namespace {

constexpr TColor32 White = 0xFFFFFFFF;
constexpr TColor32 Black = 0xFF000000;

// The multiplication copies V into the three colour bytes, so 0x55 becomes 0xFF555555; V fits in a
// byte, so nothing carries from one channel into the next.
TColor32 Grey(uint8_t V) {
  return 0xFF000000u | V * 0x010101u;
}

// A palette of 16 distinct entries: entry i is (0x10 + i, 0x20 + i, 0x30 + i).
Bytes SixteenEntryPalette() {
  Bytes P;
  for (uint8_t I = 0; I < 16; ++I)
    P.insert(P.end(), {uint8_t(0x10 + I), uint8_t(0x20 + I), uint8_t(0x30 + I)});
  return P;
}
// Must stay in step with SixteenEntryPalette, whose entries it repeats as opaque colours: index 15
// gives 0xFF1F2F3F.
TColor32 PaletteColor(uint8_t I) {
  return 0xFF000000u | uint32_t(0x10 + I) << 16 | uint32_t(0x20 + I) << 8 | (0x30 + I);
}

// An empty result means success. The bitmap belongs to the caller, who can therefore check what a
// failed decode left in it.
std::string DecodeError(const Bytes& File, TBitmap32& Bitmap) {
  try {
    DecodeFile(File, Bitmap);
  } catch (const Exception& E) {
    return E.Message();
  }
  return "";
}

// --- One row per format ----------------------------------------------------------------------

struct TFormatCase {
  const char* Name;
  // The PNG colour type number: 0 grey, 2 truecolour, 3 palette, 4 grey with alpha, 6 truecolour
  // with alpha.
  uint8_t ColorType;
  uint8_t BitDepth;
  uint32_t Width;
  // The packed bytes of one row without a filter byte; bits left over after the last pixel are
  // padding.
  Bytes Row;
  std::vector<TColor32> Expected;
};

// Low depths are stretched to the full range: 0x1B holds the 2-bit samples 0, 1, 2 and 3, which
// become 0, 85, 170 and 255. Samples of 16 bits lose their low byte without rounding, so 0x12FF
// gives 0x12 and not 0x13. Formats without alpha come out opaque.
const TFormatCase FormatCases[] = {
    {"grey1 0xA0 width 3", 0, 1, 3, {0xA0}, {White, Black, White}},
    {"grey1 partial second byte",
     0,
     1,
     10,
     {0xA0, 0xC0},
     {White, Black, White, Black, Black, Black, Black, Black, White, White}},
    {"grey2", 0, 2, 5, {0x1B, 0x80}, {Grey(0), Grey(85), Grey(170), Grey(255), Grey(170)}},
    {"grey4", 0, 4, 3, {0x1F, 0x80}, {Grey(17), Grey(255), Grey(136)}},
    {"grey8", 0, 8, 3, {0x00, 0x7F, 0xFF}, {Grey(0), Grey(0x7F), Grey(0xFF)}},
    {"grey16 keeps the high byte", 0, 16, 2, {0x12, 0xFF, 0xAB, 0x00}, {Grey(0x12), Grey(0xAB)}},
    {"truecolour8", 2, 8, 2, {1, 2, 3, 0xFD, 0xFE, 0xFF}, {0xFF010203, 0xFFFDFEFF}},
    {"truecolour16", 2, 16, 1, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, {0xFF12569A}},
    {"palette1",
     3,
     1,
     9,
     {0xA0, 0x80},
     {PaletteColor(1), PaletteColor(0), PaletteColor(1), PaletteColor(0), PaletteColor(0),
      PaletteColor(0), PaletteColor(0), PaletteColor(0), PaletteColor(1)}},
    {"palette2", 3, 2, 3, {0xE4}, {PaletteColor(3), PaletteColor(2), PaletteColor(1)}},
    {"palette4", 3, 4, 3, {0xF0, 0x70}, {PaletteColor(15), PaletteColor(0), PaletteColor(7)}},
    {"palette8", 3, 8, 3, {0, 9, 15}, {PaletteColor(0), PaletteColor(9), PaletteColor(15)}},
    {"grey-alpha8", 4, 8, 2, {0x80, 0x7F, 0x00, 0xFF}, {0x7F808080, 0xFF000000}},
    {"grey-alpha16 0x8000 0x7F01", 4, 16, 1, {0x80, 0x00, 0x7F, 0x01}, {0x7F808080}},
    {"truecolour-alpha8", 6, 8, 1, {1, 2, 3, 4}, {0x04010203}},
    {"truecolour-alpha16", 6, 16, 1, {1, 0xAA, 3, 0xAA, 5, 0xAA, 7, 0xAA}, {0x07010305}},
};

TEST(Decoders, EveryFormatConvertsItsSamples) {
  for (const auto& C : FormatCases) {
    for (bool Interlaced : {false, true}) {
      SCOPED_TRACE(std::string(C.Name) + (Interlaced ? " adam7" : ""));
      // Two identical rows, so the interlaced file spreads each row over several passes.
      TRawImage Image{C.Width, 2, C.ColorType, C.BitDepth, Concat({C.Row, C.Row})};
      TExtraChunks Extra;
      // Palette images need the chunk here because without it the indexes would decode as a grey
      // ramp instead of the entry colours.
      if (C.ColorType == 3)
        Extra.push_back({"PLTE", SixteenEntryPalette()});
      TBitmap32 Bitmap;
      DecodeFile(PngFileOf(Image, Interlaced, Extra), Bitmap);
      std::vector<TColor32> Expected = C.Expected;
      Expected.insert(Expected.end(), C.Expected.begin(), C.Expected.end());
      EXPECT_EQ(PixelsOf(Bitmap), Expected);
    }
  }
}

// Random images of every format and awkward sizes, compared with libpng, with the SSE2 kernels
// (where the processor has them) and with the portable ones; the bitmap has the image's exact
// size, so a write outside it is caught by the address sanitizer.
TEST(Decoders, RandomImagesMatchLibPngAtEverySize) {
  struct TFormat {
    uint8_t ColorType, BitDepth;
  };
  const TFormat Formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                             {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  // 131 x 127: enough pixels for the rows of 1, 2 and 4 bits to expand through a byte table,
  // with a partial last byte at every depth.
  const std::pair<uint32_t, uint32_t> Sizes[] = {{1, 1}, {1, 9},  {9, 1},   {3, 1},    {2, 3},
                                                 {9, 9}, {17, 5}, {33, 12}, {131, 127}};
  // A fixed seed gives the same images on each run, so a failing format and size can be
  // reproduced.
  std::mt19937 Random(20240611);
  const bool SimdBefore = RowFilterSimdEnabled();
  for (const bool Simd : {true, false})
    for (const auto& F : Formats)
      for (const auto& [W, H] : Sizes)
        for (bool Interlaced : {false, true}) {
          SetRowFilterSimd(Simd);
          SCOPED_TRACE(testing::Message()
                       << "type " << int(F.ColorType) << " depth " << int(F.BitDepth) << " " << W
                       << "x" << H << (Interlaced ? " adam7" : "") << (Simd ? "" : " portable"));
          TRawImage Image{W, H, F.ColorType, F.BitDepth, {}};
          // The random fill also reaches the padding bits of the last byte: a 1 x 1 image of 1 bit
          // has seven of them. In the non-interlaced files they are passed on as they are, so a
          // decoder that took them for pixels would differ from libpng.
          Image.Rows.resize(Image.RowBytes() * H);
          for (auto& B : Image.Rows)
            B = static_cast<uint8_t>(Random());
          // Only 8-bit indexes need the mask, since 1, 2 and 4 bits cannot express more than 15.
          if (F.ColorType == 3 && F.BitDepth == 8)
            for (auto& B : Image.Rows)
              B &= 0x0F; // indexes within the 16-entry palette
          TExtraChunks Extra;
          if (F.ColorType == 3)
            Extra.push_back({"PLTE", SixteenEntryPalette()});
          const Bytes File = PngFileOf(Image, Interlaced, Extra);

          TLibPngImage Reference;
          std::string Error;
          ASSERT_TRUE(DecodeWithLibPng(File, Reference, Error)) << Error;
          TBitmap32 Bitmap;
          DecodeFile(File, Bitmap);
          ASSERT_EQ(Bitmap.GetWidth(), int32_t(W));
          ASSERT_EQ(Bitmap.GetHeight(), int32_t(H));
          EXPECT_EQ(PixelsOf(Bitmap), Reference.Pixels);
        }
  // The switch outlives this test, so the value read before the loops is put back for the tests
  // that follow.
  SetRowFilterSimd(SimdBefore);
}

TEST(Decoders, TransparencyChunkPlaysNoPart) {
  // Both forms of the chunk are tried: a colour key here and a list of alpha values for palette
  // entries below. If either took effect, the alpha of an expected pixel would drop from 0xFF.
  const TRawImage Image{2, 1, 2, 8, {1, 2, 3, 4, 5, 6}};
  TBitmap32 Bitmap;
  // The tRNS colour equals the first pixel.
  DecodeFile(PngFileOf(Image, false, {{"tRNS", Concat({Be16(1), Be16(2), Be16(3)})}}), Bitmap);
  EXPECT_EQ(PixelsOf(Bitmap), (std::vector<TColor32>{0xFF010203, 0xFF040506}));

  const TRawImage Indexed{2, 1, 3, 8, {0, 1}};
  DecodeFile(PngFileOf(Indexed, false, {{"PLTE", SixteenEntryPalette()}, {"tRNS", {0, 0x80}}}),
             Bitmap);
  EXPECT_EQ(PixelsOf(Bitmap), (std::vector<TColor32>{PaletteColor(0), PaletteColor(1)}));
}

// --- Gamma and palette mapping ---------------------------------------------------------------

TEST(Decoders, GammaMapsColourLevelsButNeverAlpha) {
  struct TCase {
    const char* Name;
    uint8_t ColorType;
    // The stored value, which is the gamma times 100000. No value leaves the chunk out, while 0
    // writes a chunk holding zero; both must leave the levels unchanged.
    std::optional<uint32_t> Gamma;
    Bytes Row; // five pixels of grey, or one pixel per three/four bytes
    std::vector<TColor32> Expected;
  };
  const Bytes Levels = {0, 1, 64, 128, 255};
  const std::vector<TColor32> Unchanged = {Grey(0), Grey(1), Grey(64), Grey(128), Grey(255)};
  // A stored 100000 gives the exponent 1 / (100000 * 0.000022), about 0.4545, so level 64 becomes
  // (64 / 255) ^ 0.4545 * 255, which rounds to 136. A stored 45455 gives an exponent of almost
  // exactly 1 and changes nothing. In the cases with alpha, the alpha bytes 64 and 1 must come
  // through as 0x40 and 0x01.
  const TCase Cases[] = {
      {"grey gamma 1.0", 0, 100000, Levels, {Grey(0), Grey(21), Grey(136), Grey(186), Grey(255)}},
      {"grey gamma 1/2.2", 0, 45455, Levels, Unchanged},
      {"grey gamma 0", 0, 0, Levels, Unchanged},
      {"grey without gamma", 0, std::nullopt, Levels, Unchanged},
      {"truecolour gamma 1.0", 2, 100000, {1, 64, 128, 255, 0, 128}, {0xFF1588BA, 0xFFFF00BA}},
      {"truecolour gamma 0", 2, 0, {1, 64, 128}, {0xFF014080}},
      {"grey-alpha gamma 1.0", 4, 100000, {64, 64, 128, 1}, {0x40888888, 0x01BABABA}},
      {"truecolour-alpha gamma 1.0", 6, 100000, {1, 64, 128, 64}, {0x401588BA}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const int Channels = PngChannelCount(C.ColorType);
    // The width follows from the row: at 8 bits a sample is one byte, so six bytes of truecolour
    // make 2 pixels.
    const TRawImage Image{uint32_t(C.Row.size() / Channels), 1, C.ColorType, 8, C.Row};
    TExtraChunks Extra;
    if (C.Gamma)
      Extra.push_back({"gAMA", Be32(*C.Gamma)});
    TBitmap32 Bitmap;
    DecodeFile(PngFileOf(Image, false, Extra), Bitmap);
    EXPECT_EQ(PixelsOf(Bitmap), C.Expected);
  }
}

TEST(Decoders, PaletteEntriesAreGammaMappedAndZeroGammaIsNoGamma) {
  // With gamma 1.0 the levels 1, 64 and 128 map to 0x15, 0x88 and 0xBA, while 0 and 255 stay,
  // which gives the two colours expected first.
  const Bytes Palette = {1, 64, 128, 255, 0, 128};
  const TRawImage Image{2, 1, 3, 8, {0, 1}};
  TBitmap32 Bitmap;
  DecodeFile(PngFileOf(Image, false, {{"gAMA", Be32(100000)}, {"PLTE", Palette}}), Bitmap);
  EXPECT_EQ(PixelsOf(Bitmap), (std::vector<TColor32>{0xFF1588BA, 0xFFFF00BA}));
  DecodeFile(PngFileOf(Image, false, {{"gAMA", Be32(0)}, {"PLTE", Palette}}), Bitmap);
  EXPECT_EQ(PixelsOf(Bitmap), (std::vector<TColor32>{0xFF014080, 0xFFFF0080}));
}

TEST(Decoders, IndexesWithoutPaletteEntryBecomeOpaqueBlack) {
  // Only indexes 0 and 1 have an entry. The 8-bit row adds indexes 2 and 255, and the 2-bit byte
  // 0x1B holds 0, 1, 2 and 3, so in both images the last two pixels must be black.
  const Bytes TwoEntries = {10, 20, 30, 40, 50, 60};
  for (bool Interlaced : {false, true}) {
    SCOPED_TRACE(Interlaced ? "adam7" : "non-interlaced");
    TBitmap32 Bitmap;
    DecodeFile(PngFileOf(TRawImage{4, 1, 3, 8, {0, 1, 2, 255}}, Interlaced, {{"PLTE", TwoEntries}}),
               Bitmap);
    EXPECT_EQ(PixelsOf(Bitmap), (std::vector<TColor32>{0xFF0A141E, 0xFF28323C, Black, Black}));
    DecodeFile(PngFileOf(TRawImage{4, 1, 3, 2, {0x1B}}, Interlaced, {{"PLTE", TwoEntries}}),
               Bitmap);
    EXPECT_EQ(PixelsOf(Bitmap), (std::vector<TColor32>{0xFF0A141E, 0xFF28323C, Black, Black}));
    // An empty palette chunk: every index is black.
    DecodeFile(PngFileOf(TRawImage{2, 1, 3, 4, {0x0F}}, Interlaced, {{"PLTE", {}}}), Bitmap);
    EXPECT_EQ(PixelsOf(Bitmap), (std::vector<TColor32>{Black, Black}));
  }
  // A palette chunk longer than 256 entries: index 255 still finds its own entry.
  Bytes Long(300 * 3);
  // Entry i is grey i, and entries 256 to 299 wrap round to 0 to 43, so a lookup that slipped into
  // the surplus entries would not give 255.
  for (size_t I = 0; I < Long.size(); ++I)
    Long[I] = static_cast<uint8_t>(I / 3);
  TBitmap32 Bitmap;
  DecodeFile(PngFileOf(TRawImage{1, 1, 3, 8, {255}}, false, {{"PLTE", Long}}), Bitmap);
  EXPECT_EQ(PixelsOf(Bitmap), (std::vector<TColor32>{Grey(255)}));
}

// The level the grey ramp of a palette image without PLTE gives index I of a depth, with the
// index fraction taken in 32-bit float arithmetic.
uint8_t RampLevel(int Depth, int I, std::optional<uint32_t> Gamma) {
  // The step is rounded to float before it is multiplied by the index. The order matters, because
  // the results are compared for equality.
  const float Step = 1.0f / float((1 << Depth) - 1);
  const float Fraction = float(I) * Step;
  if (!Gamma || *Gamma == 0)
    return static_cast<uint8_t>(std::nearbyint(Fraction * 255.0f));
  // The factor 0.000022 is 2.2 / 100000, which undoes the scaling of the stored value and applies
  // a display gamma of 2.2. For 2-bit index 1 and a stored 100000 the level is (1 / 3) ^ 0.4545 *
  // 255, which rounds to 155.
  const TExtendedFloat E = TExtendedFloat(1) / (TExtendedFloat(*Gamma) * TExtendedFloat(0.000022L));
  if (Fraction == 0)
    return 0;
  return static_cast<uint8_t>(std::nearbyint(std::pow(TExtendedFloat(Fraction), E) * 255));
}

TEST(Decoders, PaletteWithoutPaletteChunkIsAGreyRamp) {
  // 2-bit index 1 gives 85 in all three channels.
  TBitmap32 Bitmap;
  DecodeFile(PngFileOf(TRawImage{4, 1, 3, 2, {0x1B}}, false), Bitmap);
  EXPECT_EQ(PixelsOf(Bitmap), (std::vector<TColor32>{Grey(0), Grey(85), Grey(170), Grey(255)}));

  for (int Depth : {1, 2, 4, 8})
    for (std::optional<uint32_t> Gamma :
         {std::optional<uint32_t>(), std::optional<uint32_t>(0), std::optional<uint32_t>(100000),
          std::optional<uint32_t>(220000)}) {
      SCOPED_TRACE(testing::Message()
                   << "depth " << Depth << " gamma " << (Gamma ? std::to_string(*Gamma) : "none"));
      const int Count = 1 << Depth;
      // One row holding every index once.
      TRawImage Image{uint32_t(Count), 1, 3, uint8_t(Depth), {}};
      Image.Rows.assign(Image.RowBytes(), 0);
      // Packs the indexes from the high bits down. At depth 2 the shifts are 6, 4, 2 and 0, so the
      // indexes 0 to 3 make the single byte 0x1B. The bytes must start at zero because the bits
      // are ORed in.
      for (int I = 0; I < Count; ++I)
        Image.Rows[I * Depth / 8] |= static_cast<uint8_t>(I << (8 - Depth - I * Depth % 8));
      TExtraChunks Extra;
      if (Gamma)
        Extra.push_back({"gAMA", Be32(*Gamma)});
      DecodeFile(PngFileOf(Image, false, Extra), Bitmap);
      std::vector<TColor32> Expected;
      for (int I = 0; I < Count; ++I) {
        const uint8_t V = RampLevel(Depth, I, Gamma);
        if (!Gamma || *Gamma == 0) {
          // The integer division has no remainder, since 255 is a multiple of 1, 3, 15 and 255,
          // the highest indexes of the four depths.
          ASSERT_EQ(V, I * 255 / (Count - 1)); // exact without gamma
        }
        Expected.push_back(Grey(V));
      }
      EXPECT_EQ(PixelsOf(Bitmap), Expected);
    }
}

// The whole 256-level table of a grey decoder against the gamma formula, at ordinary and at
// extreme stored values.
TEST(Decoders, MappingTableFollowsTheGammaFormula) {
  // At the extremes the curve becomes a step: a stored 1 gives an exponent near 45455, which sends
  // each level below 255 to 0, and the largest value gives an exponent close to 0, which lifts
  // each level above 0 to 255.
  for (uint32_t G : {1u, 45455u, 100000u, 220000u, 1000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(G);
    TChunkPngImageHeader Header;
    Header.SetColorType(ctGrayscale);
    Header.SetBitDepth(8);
    Header.SetWidth(1);
    TChunkPngGamma Gamma(&Header);
    Gamma.SetGamma(G);
    TMemoryStream Stream;
    const auto* Class = FindPngDecoderClass(imNone, ctGrayscale, 8);
    ASSERT_NE(Class, nullptr);
    const auto Decoder = Class->Create(Stream, &Header, &Gamma, nullptr);
    const auto Table = Decoder->GetMappingTable();
    ASSERT_EQ(Table.size(), 256u);
    const TExtendedFloat E = TExtendedFloat(1) / (TExtendedFloat(G) * TExtendedFloat(0.000022L));
    // The reciprocal is rounded to double before it is widened, and the level is multiplied by it
    // instead of being divided by 255. The comparison below is exact, so this order of rounding is
    // part of what is checked.
    const TExtendedFloat K = TExtendedFloat(1.0 / 255.0);
    EXPECT_EQ(Table[0], 0);
    for (int C = 1; C < 256; ++C)
      ASSERT_EQ(Table[C], uint8_t(std::nearbyint(std::pow(C * K, E) * 255))) << C;
    EXPECT_EQ(Table[255], 255);
  }
}

// --- Interlaced geometry ---------------------------------------------------------------------

TEST(Decoders, Adam7ImagesOfOneColumnOrRowStayInsideTheBitmap) {
  // In images this narrow or flat, several passes hold no pixel at all. A 5 x 1 image uses the
  // first pass for column 0, the second for column 4, the fourth for column 2 and the sixth for
  // columns 1 and 3.
  for (const auto& [W, H] : std::vector<std::pair<uint32_t, uint32_t>>{
           {1, 1}, {1, 2}, {1, 9}, {2, 1}, {3, 1}, {5, 1}, {9, 1}, {1, 17}}) {
    SCOPED_TRACE(testing::Message() << W << "x" << H);
    TRawImage Image{W, H, 6, 8, {}};
    for (uint32_t I = 0; I < W * H; ++I)
      Image.Rows.insert(Image.Rows.end(), {uint8_t(I), uint8_t(I + 1), uint8_t(I + 2), 0xFF});
    TBitmap32 Bitmap;
    DecodeFile(PngFileOf(Image, true), Bitmap);
    std::vector<TColor32> Expected;
    for (uint32_t I = 0; I < W * H; ++I)
      Expected.push_back(0xFF000000u | (I & 0xFF) << 16 | ((I + 1) & 0xFF) << 8 | ((I + 2) & 0xFF));
    EXPECT_EQ(PixelsOf(Bitmap), Expected);
  }
}

// --- The document side -----------------------------------------------------------------------

TEST(Decoders, ProgressReportsEachRowWithTheDocumentAsSender) {
  struct TCase {
    uint32_t Width, Height;
    bool Interlaced;
    // The reported value is the row number times 100 divided by the height, so row 1 of 8 gives
    // 12.5. These values are exact in float and can be compared for equality. Interlaced images
    // report a row again in each pass that visits it, and an image without rows reports nothing.
    std::vector<float> Expected;
  };
  const TCase Cases[] = {
      {3, 4, false, {0, 25, 50, 75}},
      // Pass by pass: rows 0 | 0 | 4 | 0 4 | 2 6 | 0 2 4 6 | 1 3 5 7.
      {8, 8, true, {0, 0, 50, 0, 50, 25, 75, 0, 25, 50, 75, 12.5, 37.5, 62.5, 87.5}},
      {1, 2, true, {0, 50}},
      {5, 0, false, {}},
      {5, 0, true, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message()
                 << C.Width << "x" << C.Height << (C.Interlaced ? " adam7" : ""));
    TRawImage Image{C.Width, C.Height, 0, 8, Bytes(size_t(C.Width) * C.Height, 7)};
    TPortableNetworkGraphic32 Document;
    LoadDocument(Document, PngFileOf(Image, C.Interlaced));
    std::vector<float> Seen;
    // The callback is set after loading, so the recorded calls come from the assignment alone.
    Document.SetProgress([&](TPersistent* Sender, float Percent) {
      EXPECT_EQ(Sender, &Document);
      Seen.push_back(Percent);
    });
    TBitmap32 Bitmap;
    Bitmap.Assign(Document);
    EXPECT_EQ(Seen, C.Expected);
    EXPECT_EQ(Bitmap.GetHeight(), int32_t(C.Height));
  }
}

TEST(Decoders, UnsupportedFormatsFailAfterInflation) {
  // Colour type 5 is accepted by reading but has no decoder.
  const Bytes Rows = {0, 1, 2};
  const Bytes Type5 = PngBuilder().Ihdr(2, 1, 8, 5).ImageData(Rows).Iend().Data();
  TBitmap32 Bitmap;
  EXPECT_EQ(DecodeError(Type5, Bitmap), "Unsupported Format");

  // A corrupt image-data stream reports the inflation failure first.
  const Bytes Corrupt =
      PngBuilder().Ihdr(2, 1, 8, 5).Idat({0x78, 0x9C, 0xFF, 0xFF, 0xFF}).Iend().Data();
  EXPECT_EQ(DecodeError(Corrupt, Bitmap), "Error during decompression");

  // Headers a program set to formats outside the decoder table.
  struct TCase {
    TColorType ColorType;
    uint8_t BitDepth;
    uint8_t Interlace;
  };
  for (const TCase& C :
       {TCase{ctTrueColor, 4, 0}, TCase{ctTrueColor, 4, 1}, TCase{ctGrayscale, 3, 0},
        TCase{ctIndexedColor, 16, 1}, TCase{ctGrayscale, 8, 2}}) {
    SCOPED_TRACE(testing::Message()
                 << int(C.ColorType) << "/" << int(C.BitDepth) << "/" << int(C.Interlace));
    // The file itself is valid and its header is altered only after loading, so the error has to
    // come from drawing. The bitmap has the size of the image, which rules out the size error as
    // the cause.
    TPortableNetworkGraphic32 Document;
    LoadDocument(Document, PngFileOf(TRawImage{1, 1, 0, 8, {9}}, false));
    Document.ImageHeader().SetColorType(C.ColorType);
    Document.ImageHeader().SetBitDepth(C.BitDepth);
    Document.ImageHeader().SetInterlaceMethod(static_cast<TInterlaceMethod>(C.Interlace));
    Bitmap.SetSize(1, 1);
    try {
      Document.DrawToBitmap32(Bitmap);
      ADD_FAILURE() << "no error";
    } catch (const EPngError& E) {
      EXPECT_EQ(E.Message(), "Unsupported Format");
    }
  }
}

TEST(Decoders, DrawChecksTheBitmapSizeAndWritesOnlyTheImage) {
  TPortableNetworkGraphic32 Document;
  LoadDocument(Document, PngFileOf(TRawImage{2, 2, 0, 8, {1, 2, 3, 4}}, false));
  // One size is too narrow, one too low and one empty. The marker colour must survive a refused
  // draw; the empty bitmap has no pixels, so there only the message counts.
  for (const auto& [W, H] : std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {2, 1}, {0, 0}}) {
    TBitmap32 Small;
    Small.SetSize(W, H);
    Small.Clear(0x12345678);
    try {
      Document.DrawToBitmap32(Small);
      ADD_FAILURE() << W << "x" << H << " accepted";
    } catch (const EPngError& E) {
      EXPECT_EQ(E.Message(), "Bitmap is too small");
    }
    for (TColor32 P : PixelsOf(Small))
      EXPECT_EQ(P, 0x12345678u);
  }
  TBitmap32 Large;
  Large.SetSize(3, 3);
  Large.Clear(0x12345678);
  Document.DrawToBitmap32(Large);
  // Drawing does not resize the bitmap. The 2 x 2 image lands in the top left corner, and the
  // third column and third row keep the marker.
  EXPECT_EQ(PixelsOf(Large),
            (std::vector<TColor32>{Grey(1), Grey(2), 0x12345678, Grey(3), Grey(4), 0x12345678,
                                   0x12345678, 0x12345678, 0x12345678}));
}

TEST(Decoders, HeadersTooLargeForABitmapFailBeforeAnyAllocation) {
  // 65536 × 65536 pixels (16 GiB of ARGB) and a width beyond 2^31 that reads as negative.
  for (const auto& [W, H] :
       std::vector<std::pair<uint32_t, uint32_t>>{{65536, 65536}, {0x80000000u, 1}}) {
    SCOPED_TRACE(testing::Message() << W << "x" << H);
    // The image data is far too short for either header, so getting the size message shows that
    // the size is refused before missing data is noticed.
    const Bytes File = PngBuilder().Ihdr(W, H, 8, 0).ImageData({0, 0}).Iend().Data();
    TBitmap32 Bitmap;
    Bitmap.SetSize(1, 1);
    Bitmap.Clear(0x12345678);
    EXPECT_EQ(DecodeError(File, Bitmap), "Bitmap size is too large");
    ASSERT_EQ(Bitmap.GetWidth(), 1);
    EXPECT_EQ(Bitmap.ScanLine(0)[0], 0x12345678u);
  }
}

TEST(Decoders, ShortImageDataKeepsTheRowsAlreadyWritten) {
  // Two rows announced, one and a half present.
  const Bytes Scanlines = {0, 10, 20, 0, 30};
  const Bytes File = PngBuilder().Ihdr(2, 2, 8, 0).ImageData(Scanlines).Iend().Data();
  TBitmap32 Bitmap;
  int Notifications = 0;
  Bitmap.SetOnChange([&] { ++Notifications; });
  EXPECT_EQ(DecodeError(File, Bitmap), "Data not complete");
  // A failed assignment still changes the bitmap, so its owner must be told, and told once.
  EXPECT_EQ(Notifications, 1);
  ASSERT_EQ(Bitmap.GetWidth(), 2);
  EXPECT_EQ(PixelsOf(Bitmap), (std::vector<TColor32>{Grey(10), Grey(20), 0, 0}));
}

TEST(Decoders, ScanLineCallbacksAnswerOnlyForBitmapRows) {
  TPortableNetworkGraphic32 Document;
  TBitmap32 Bitmap;
  Bitmap.SetSize(2, 3);
  EXPECT_EQ(Document.GetBitmapScanLine(&Bitmap, 2), Bitmap.ScanLine(2));
  EXPECT_EQ(Document.GetBitmapScanLine(&Bitmap, 3), nullptr);
  EXPECT_EQ(Document.GetBitmapScanLine(&Bitmap, -1), nullptr);
  // A document can be passed where a bitmap is expected, so the callback has to check the class of
  // the object and answer null for others.
  TPortableNetworkGraphic32 NotABitmap;
  EXPECT_EQ(Document.GetBitmapScanLine(&NotABitmap, 0), nullptr);
  // A header of height 0 reports 100 percent.
  std::vector<float> Seen;
  // This document has loaded nothing, so its height is 0 and the usual division by the height has
  // no meaning for row 1.
  Document.SetProgress([&](TPersistent*, float Percent) { Seen.push_back(Percent); });
  EXPECT_EQ(Document.GetBitmapScanLineWithProgress(&Bitmap, 1), Bitmap.ScanLine(1));
  EXPECT_EQ(Seen, std::vector<float>{100});
}

TEST(Decoders, AssignToOtherDocumentsIsTheDocumentCopy) {
  TPortableNetworkGraphic32 Source, Copy;
  LoadDocument(Source, PngFileOf(TRawImage{2, 1, 0, 8, {5, 6}}, false));
  Copy.Assign(Source);
  EXPECT_EQ(Copy.GetWidth(), 2);
  TBitmap32 Bitmap;
  // Decoding the copy shows that the image data was copied as well; the width alone would only
  // prove that the header was.
  Bitmap.Assign(Copy);
  EXPECT_EQ(PixelsOf(Bitmap), (std::vector<TColor32>{Grey(5), Grey(6)}));
}

} // namespace
