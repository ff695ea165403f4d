// The tRNS transparency and the file's own samples: DrawToBitmap32WithTransparency gives what
// libpng gives with png_set_tRNS_to_alpha (colours through this library's gamma mapping, as
// DrawToBitmap32 has them), for every PngSuite file with a tRNS chunk and for fixtures of every
// depth; TPngFileSamples gives every pixel's samples as the file holds them.
#include "DecoderFixtures.h"
#include "HostileCases.h"
#include "LibPngReference.h"
#include "png/PaletteChunks.h"
#include "png32/FileSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

struct TCase {
  std::string Name;
  Bytes File;
};

// Compares the transparent draw of File with libpng's and with the plain draw; unless
// AnyClear is false, some pixel must have become see-through.
void ExpectLikeLibPng(const Bytes& File, bool AnyClear = true) {
  TLibPngImage Reference;
  std::string LibPngError;
  ASSERT_TRUE(DecodeWithLibPngTransparency(File, Reference, LibPngError)) << LibPngError;

  TPortableNetworkGraphic32 Document;
  LoadDocument(Document, File);
  TBitmap32 Plain, Transparent;
  Plain.Assign(Document);
  Transparent.SetSize(Document.ImageHeader().GetWidth(), Document.ImageHeader().GetHeight());
  Document.DrawToBitmap32WithTransparency(Transparent);

  ApplyGammaOf(Document, Reference.Pixels);
  const auto Pixels = PixelsOf(Transparent);
  const auto PlainPixels = PixelsOf(Plain);
  ASSERT_EQ(Pixels.size(), Reference.Pixels.size());
  size_t Clear = 0;
  for (size_t I = 0; I < Pixels.size(); ++I) {
    Clear += (Pixels[I] >> 24) != 0xFF;
    ASSERT_EQ(Pixels[I], Reference.Pixels[I])
        << std::hex << "pixel " << std::dec << I % Reference.Width << "," << I / Reference.Width;
    ASSERT_EQ(Pixels[I] & 0xFFFFFFu, PlainPixels[I] & 0xFFFFFFu);
  }
  if (AnyClear) {
    EXPECT_GT(Clear, 0u);
  }
}

bool HasTransparencyChunk(const Bytes& File) {
  TPortableNetworkGraphic32 Document;
  LoadDocument(Document, File);
  return PngTransparencyKeyOf(Document).has_value();
}

TEST(Transparency, PngSuiteFilesWithTrnsDecodeLikeLibPng) {
  size_t Compared = 0;
  for (const auto& [Path, File] : LoadablePngSuiteFiles()) {
    if (!HasTransparencyChunk(File))
      continue;
    SCOPED_TRACE(std::filesystem::path(Path).filename().string());
    ExpectLikeLibPng(File);
    ++Compared;
  }
  if (Compared == 0)
    GTEST_SKIP() << "PngSuite not found under tests/data/pngsuite";
}

// A raw image of Width × 2 pixels whose samples count up from First, at Depth bits.
TRawImage Ramp(uint8_t ColorType, uint8_t Depth, uint32_t Width, unsigned First = 0) {
  TRawImage Image{Width, 2, ColorType, Depth, {}};
  const int Channels = PngChannelCount(ColorType);
  const unsigned Max = Depth == 16 ? 0xFFFF : (1u << Depth) - 1;
  Image.Rows.assign(Image.RowBytes() * Image.Height, 0);
  unsigned Value = First;
  for (uint32_t Y = 0; Y < Image.Height; ++Y)
    for (uint32_t K = 0; K < Width * Channels; ++K, Value = (Value + 1) % (Max + 1)) {
      uint8_t* Row = Image.Rows.data() + Y * Image.RowBytes();
      if (Depth == 16) {
        Row[2 * K] = uint8_t(Value >> 8);
        Row[2 * K + 1] = uint8_t(Value);
      } else if (Depth == 8) {
        Row[K] = uint8_t(Value);
      } else {
        Row[K * Depth / 8] |= uint8_t(Value << (8 - Depth - K * Depth % 8));
      }
    }
  return Image;
}

Bytes PaletteOf(int Entries) {
  Bytes Palette;
  for (int I = 0; I < Entries; ++I)
    Palette.insert(Palette.end(), {uint8_t(I * 37), uint8_t(255 - I * 11), uint8_t(I * 5)});
  return Palette;
}

std::vector<TCase> FixtureCases() {
  std::vector<TCase> Cases;
  for (const bool Interlaced : {false, true}) {
    const std::string Layout = Interlaced ? " adam7" : "";
    // Palette images: fewer alphas than entries (the rest opaque), as many, one at zero.
    for (const uint8_t Depth : std::initializer_list<uint8_t>{1, 2, 4, 8}) {
      const int Entries = 1 << Depth;
      const uint32_t Width = Depth == 8 ? 40 : 11;
      const TRawImage Image = Ramp(3, Depth, Width);
      Bytes Short;
      for (int I = 0; I < std::max(1, Entries / 2); ++I)
        Short.push_back(uint8_t(I * 60));
      Bytes Full(Entries, 200);
      Full[Entries - 1] = 0;
      const std::string Name = "palette " + std::to_string(Depth) + Layout;
      Cases.push_back(
          {Name + " short",
           PngFileOf(Image, Interlaced, {{"PLTE", PaletteOf(Entries)}, {"tRNS", Short}})});
      Cases.push_back({Name + " full", PngFileOf(Image, Interlaced,
                                                 {{"PLTE", PaletteOf(Entries)}, {"tRNS", Full}})});
      Cases.push_back({Name + " one", PngFileOf(Image, Interlaced,
                                                {{"PLTE", PaletteOf(Entries)}, {"tRNS", {0}}})});
    }
    // Grey keys at every depth; at 16 bits the key 0x0102 must not take 0x01xx pixels along.
    for (const uint8_t Depth : std::initializer_list<uint8_t>{1, 2, 4, 8, 16}) {
      const TRawImage Image = Ramp(0, Depth, 13, Depth == 16 ? 0x0100 : 0);
      const uint16_t Key = Depth == 16 ? 0x0102 : Depth == 8 ? 12 : uint16_t((1u << Depth) / 2);
      Cases.push_back({"grey " + std::to_string(Depth) + Layout,
                       PngFileOf(Image, Interlaced, {{"tRNS", Be16(Key)}})});
    }
    // RGB keys; the 16-bit one differs from its neighbours in the low bytes only.
    Cases.push_back({"rgb 8" + Layout, PngFileOf(Ramp(2, 8, 9), Interlaced,
                                                 {{"tRNS", Concat({Be16(6), Be16(7), Be16(8)})}})});
    Cases.push_back({"rgb 16" + Layout,
                     PngFileOf(Ramp(2, 16, 9, 0x2000), Interlaced,
                               {{"tRNS", Concat({Be16(0x2006), Be16(0x2007), Be16(0x2008)})}})});
    // The key is compared before the gamma mapping.
    Cases.push_back(
        {"grey 8 with gamma" + Layout,
         PngFileOf(Ramp(0, 8, 20), Interlaced, {{"gAMA", Be32(45455)}, {"tRNS", Be16(12)}})});
    Cases.push_back(
        {"palette 8 with gamma" + Layout, PngFileOf(Ramp(3, 8, 20), Interlaced,
                                                    {{"gAMA", Be32(100000)},
                                                     {"PLTE", PaletteOf(256)},
                                                     {"tRNS", Bytes{0, 10, 128, 255, 7}}})});
  }
  return Cases;
}

TEST(Transparency, FixturesOfEveryDepthDecodeLikeLibPng) {
  for (const TCase& Case : FixtureCases()) {
    SCOPED_TRACE(Case.Name);
    ExpectLikeLibPng(Case.File);
  }
}

// Palette alphas libpng does not take, and where it does: longer than the palette (the
// repository's hostile fixtures), empty, before the palette, after the image data.
TEST(Transparency, TransparencyChunksLibPngRefusesAreLeftOut) {
  // A palette image with the chunks of Before ahead of its image data and After behind it.
  auto Palette = [](const TExtraChunks& Before, const TExtraChunks& After = {}) {
    PngBuilder B;
    B.Ihdr(4, 1, 8, 3);
    for (const auto& [Name, Data] : Before)
      B.Chunk(Name, Data);
    B.ImageData({0, 0, 1, 2, 1});
    for (const auto& [Name, Data] : After)
      B.Chunk(Name, Data);
    return B.Iend().Data();
  };
  const Bytes Plte = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<TCase> Refused = {
      {"longer than the palette", Palette({{"PLTE", Plte}, {"tRNS", Bytes(200, 0x80)}})},
      {"longer than any palette", Palette({{"PLTE", Plte}, {"tRNS", Bytes(300, 0x80)}})},
      {"empty", Palette({{"PLTE", Plte}, {"tRNS", {}}})},
      {"before the palette", Palette({{"tRNS", {0, 0x80}}, {"PLTE", Plte}})},
      {"after the image data", Palette({{"PLTE", Plte}}, {{"tRNS", {0, 0x80}}})},
  };
  for (const TCase& Case : Refused) {
    SCOPED_TRACE(Case.Name);
    ExpectLikeLibPng(Case.File, false);
    TPortableNetworkGraphic32 Document;
    LoadDocument(Document, Case.File);
    EXPECT_FALSE(PngTransparencyKeyOf(Document));
  }
  // As long as the palette: taken.
  ExpectLikeLibPng(Palette({{"PLTE", Plte}, {"tRNS", {0, 0x80, 0x40}}}));
}

// The palette files the encoder writes for a translucent bitmap come back with their alpha.
TEST(Transparency, EncodedPaletteImagesComeBackWithTheirAlpha) {
  TBitmap32 Source;
  Source.SetSize(5, 2);
  const TColor32 Colours[] = {0xFFFF0000u, 0x4000FF00u, 0xFF0000FFu, 0x40102030u, 0xFFFFFFFFu};
  for (int32_t Y = 0; Y < 2; ++Y)
    for (int32_t X = 0; X < 5; ++X)
      Source.ScanLine(Y)[X] = Colours[(X + Y) % 5];
  TPortableNetworkGraphic32 Encoded;
  Encoded.Assign(Source);
  ASSERT_EQ(Encoded.ImageHeader().GetColorType(), ctIndexedColor);
  TMemoryStream Saved;
  Encoded.SaveToStream(Saved);
  const auto* Begin = static_cast<const uint8_t*>(Saved.Memory());
  const Bytes File(Begin, Begin + Saved.DataSize());
  ExpectLikeLibPng(File);

  TPortableNetworkGraphic32 Document;
  LoadDocument(Document, File);
  TBitmap32 Decoded;
  Decoded.SetSize(5, 2);
  Document.DrawToBitmap32WithTransparency(Decoded);
  EXPECT_EQ(PixelsOf(Decoded), PixelsOf(Source));
}

// Without a tRNS chunk that fits the colour type the result is DrawToBitmap32's: alpha samples
// stay, and a chunk of an RGB image's size on a grey-alpha image changes nothing.
TEST(Transparency, WithoutAFittingChunkTheDrawIsThePlainOne) {
  const std::vector<TCase> Cases = {
      {"grey without tRNS", PngFileOf(Ramp(0, 8, 5), false)},
      {"grey alpha with tRNS", PngFileOf({3, 1, 4, 8, {1, 2, 3, 4, 5, 6}}, false,
                                         {{"tRNS", Concat({Be16(1), Be16(2), Be16(3)})}})},
      {"rgba with tRNS", PngFileOf({1, 1, 6, 8, {1, 2, 3, 0}}, true,
                                   {{"tRNS", Concat({Be16(1), Be16(2), Be16(3)})}})},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TPortableNetworkGraphic32 Document;
    LoadDocument(Document, Case.File);
    TBitmap32 Plain, Transparent;
    Plain.Assign(Document);
    Transparent.SetSize(Plain.GetWidth(), Plain.GetHeight());
    Document.DrawToBitmap32WithTransparency(Transparent);
    EXPECT_EQ(PixelsOf(Transparent), PixelsOf(Plain));
  }
}

// A key the bit depth cannot hold matches nothing; broken data fails as DrawToBitmap32 fails.
TEST(Transparency, OutOfRangeKeyAndBrokenData) {
  {
    TPortableNetworkGraphic32 Document;
    LoadDocument(Document, PngFileOf(Ramp(0, 4, 16), false, {{"tRNS", Be16(0x13)}}));
    TBitmap32 Bitmap;
    Bitmap.SetSize(16, 2);
    Document.DrawToBitmap32WithTransparency(Bitmap);
    for (const TColor32 P : PixelsOf(Bitmap))
      EXPECT_EQ(P >> 24, 0xFFu);
  }
  PngBuilder B;
  B.Ihdr(4, 4, 8, 0).Chunk("tRNS", Be16(0)).ImageData(Bytes(5, 0)).Iend();
  TPortableNetworkGraphic32 Document;
  LoadDocument(Document, B.Data());
  TBitmap32 Plain, Bitmap;
  Plain.SetSize(4, 4);
  Bitmap.SetSize(4, 4);
  std::string PlainError, Error;
  try {
    Document.DrawToBitmap32(Plain);
  } catch (const Exception& E) {
    PlainError = E.Message();
  }
  try {
    Document.DrawToBitmap32WithTransparency(Bitmap);
  } catch (const Exception& E) {
    Error = E.Message();
  }
  EXPECT_NE(Error, "");
  EXPECT_EQ(Error, PlainError);
}

// The samples of every pixel, read back from the file, are the raw image's: every colour type
// and depth, both layouts.
TEST(FileSamples, EveryPixelReadsAsTheFileHoldsIt) {
  struct TFormat {
    uint8_t ColorType, Depth;
  };
  const TFormat Formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                             {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  for (const TFormat& Format : Formats)
    for (const bool Interlaced : {false, true}) {
      SCOPED_TRACE(std::to_string(Format.ColorType) + "/" + std::to_string(Format.Depth) +
                   (Interlaced ? " adam7" : ""));
      TRawImage Image{11, 9, Format.ColorType, Format.Depth, {}};
      Image.Rows.resize(Image.RowBytes() * Image.Height);
      for (size_t I = 0; I < Image.Rows.size(); ++I)
        Image.Rows[I] = uint8_t(I * 151 + 7);
      if (Format.ColorType == 3 && Format.Depth == 8)
        for (auto& Index : Image.Rows)
          Index %= 16; // within the palette
      const TExtraChunks Extra = Format.ColorType == 3
                                     ? TExtraChunks{{"PLTE", PaletteOf(16)}, {"tRNS", Bytes{9, 99}}}
                                     : TExtraChunks{};
      TPortableNetworkGraphic32 Document;
      LoadDocument(Document, PngFileOf(Image, Interlaced, Extra));
      const TPngFileSamples Samples(Document);
      const int Channels = PngChannelCount(Format.ColorType);
      for (uint32_t Y = 0; Y < Image.Height; ++Y)
        for (uint32_t X = 0; X < Image.Width; ++X) {
          const auto Pixel = Samples.At(int32_t(X), int32_t(Y));
          ASSERT_TRUE(Pixel);
          ASSERT_EQ(Pixel->Count, Channels);
          const uint8_t* Row = Image.Rows.data() + Y * Image.RowBytes();
          for (int C = 0; C < Channels; ++C)
            ASSERT_EQ(Pixel->Values[C], PackedSample(Row, int64_t(X) * Channels + C, Format.Depth))
                << X << "," << Y;
          if (Format.ColorType == 3) {
            const uint16_t Index = Pixel->Values[0];
            ASSERT_TRUE(Pixel->Entry);
            EXPECT_EQ(Pixel->Entry->R, uint8_t(Index * 37));
            EXPECT_EQ(Pixel->TransparencyAlpha, Index == 0 ? 9 : Index == 1 ? 99 : 255);
          } else {
            EXPECT_FALSE(Pixel->TransparencyAlpha);
          }
        }
      EXPECT_FALSE(Samples.At(int32_t(Image.Width), 0));
      EXPECT_FALSE(Samples.At(0, -1));
    }
}

// 16-bit samples stay whole, and the key alpha is reported per pixel.
TEST(FileSamples, SixteenBitSamplesAndTheirKey) {
  TRawImage Image{2, 1, 2, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 1, 0, 2, 0, 3}};
  TPortableNetworkGraphic32 Document;
  LoadDocument(Document, PngFileOf(Image, false, {{"tRNS", Concat({Be16(1), Be16(2), Be16(3)})}}));
  const TPngFileSamples Samples(Document);
  const auto First = Samples.At(0, 0), Second = Samples.At(1, 0);
  ASSERT_TRUE(First && Second);
  EXPECT_EQ(First->Values[0], 0x1234);
  EXPECT_EQ(First->Values[1], 0x5678);
  EXPECT_EQ(First->Values[2], 0x9ABC);
  EXPECT_EQ(First->TransparencyAlpha, 255);
  EXPECT_EQ(Second->TransparencyAlpha, 0);
  EXPECT_THROW(TPngFileSamples(Document, 11), EOutOfResources);
}

// A header of 500 MB of rows over a few bytes of image data allocates no rows: the error is
// the missing data's, in a child whose memory is bounded far below the rows.
TEST(FileSamples, RowsTheDataCannotHoldAreNeverAllocated) {
  PngBuilder B;
  B.Ihdr(20000, 25000, 8, 0).ImageData(Bytes(20001, 0)).Iend();
  const Bytes File = B.Data();
  constexpr int64_t Bound = 64 * HostileMiB;
  const TOutcome Outcome = RunIsolated(
      [&] {
        TPortableNetworkGraphic32 Document;
        LoadDocument(Document, File);
        const TPngFileSamples Samples(Document);
      },
      Bound);
  EXPECT_EQ(Outcome.Result, "Data not complete");
  if (Outcome.PeakGrowth >= 0) {
    EXPECT_LE(Outcome.PeakGrowth, Bound) << "peak resident growth in bytes";
  }
}

} // namespace
