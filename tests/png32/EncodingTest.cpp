// Encoding 32-bit ARGB bitmaps: the format the scan picks, the row bytes of every encoder, the
// chunks the document ends up with, and round trips through libpng and this library.
#include "support/ChunkTesting.h"

#include "png/Deflate.h"
#include "png32/Encoders.h"
#include "png32/PortableNetworkGraphic32.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using TPixels = std::vector<TColor32>;

std::unique_ptr<TBitmap32> MakeBitmap(int32_t Width, int32_t Height, const TPixels& Pixels) {
  auto B = std::make_unique<TBitmap32>();
  B->SetSize(Width, Height);
  if (!Pixels.empty())
    std::copy(Pixels.begin(), Pixels.end(), B->Bits());
  return B;
}

TPixels PixelsOf(const TCustomBitmap32& B) {
  if (B.Empty())
    return {};
  return TPixels(B.Bits(), B.Bits() + static_cast<size_t>(B.GetWidth()) * B.GetHeight());
}

constexpr TColor32 Opaque(uint8_t R, uint8_t G, uint8_t B) {
  return 0xFF000000u | (TColor32{R} << 16) | (TColor32{G} << 8) | B;
}
constexpr TColor32 Argb(uint8_t A, uint8_t R, uint8_t G, uint8_t B) {
  return (TColor32{A} << 24) | (TColor32{R} << 16) | (TColor32{G} << 8) | B;
}

// N distinct opaque colours, not all grey.
TPixels DistinctColours(int32_t N) {
  TPixels P;
  for (int32_t I = 0; I < N; ++I)
    P.push_back(Opaque(static_cast<uint8_t>(I), static_cast<uint8_t>(I >> 8), 7));
  return P;
}

// Decoding with this library.
bool DecodeHere(const Bytes& File, TBitmap32& Bitmap, std::string& Error) {
  try {
    TPortableNetworkGraphic32 Doc;
    auto S = StreamOf(File);
    Doc.LoadFromStream(*S);
    Bitmap.Assign(Doc);
    return true;
  } catch (const Exception& E) {
    Error = E.Message();
    return false;
  }
}

// --- libpng as the reference decoder, with the transparency chunk applied ---------------------

struct TLibPngRead {
  const Bytes* File = nullptr;
  size_t Position = 0;
  std::string Error;
  std::string Warnings; // one line per warning (libpng reports a chunk it drops as a warning)
  jmp_buf Jump;
};

void LibPngReadData(png_structp Png, png_bytep Data, size_t Length) {
  auto* R = static_cast<TLibPngRead*>(png_get_io_ptr(Png));
  if (Length > R->File->size() - R->Position)
    png_error(Png, "read past the end");
  std::memcpy(Data, R->File->data() + R->Position, Length);
  R->Position += Length;
}

[[noreturn]] void LibPngError(png_structp Png, png_const_charp Message) {
  auto* R = static_cast<TLibPngRead*>(png_get_error_ptr(Png));
  R->Error = Message;
  longjmp(R->Jump, 1);
}

void LibPngWarning(png_structp Png, png_const_charp Message) {
  static_cast<TLibPngRead*>(png_get_error_ptr(Png))->Warnings += std::string(Message) + "\n";
}

// Kept free of objects with destructors between setjmp and its end.
bool LibPngDecodeRows(png_structp Png, png_infop Info, TLibPngRead& R, TPixels& Pixels,
                      uint32_t& Width, uint32_t& Height, std::vector<png_bytep>& Rows) {
  if (setjmp(R.Jump))
    return false;
  png_set_read_fn(Png, &R, LibPngReadData);
  png_read_info(Png, Info);
  png_set_expand(Png); // palette to RGB, tRNS to alpha, grey below 8 bits to 8
  png_set_strip_16(Png);
  png_set_gray_to_rgb(Png);
  png_set_filler(Png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(Png);
  png_set_interlace_handling(Png);
  png_read_update_info(Png, Info);
  Width = png_get_image_width(Png, Info);
  Height = png_get_image_height(Png, Info);
  if (png_get_rowbytes(Png, Info) != size_t(Width) * 4)
    png_error(Png, "unexpected row size");
  Pixels.assign(size_t(Width) * Height, 0);
  Rows.resize(Height);
  for (uint32_t Y = 0; Y < Height; ++Y)
    Rows[Y] = reinterpret_cast<png_bytep>(Pixels.data() + size_t(Y) * Width);
  png_read_image(Png, Rows.data());
  png_read_end(Png, nullptr);
  return true;
}

// Decodes File to 8-bit ARGB (alpha in bits 24-31), with tRNS turned into alpha. Warnings, when
// given, receives libpng's warnings.
bool DecodeWithLibPngRgba(const Bytes& File, TPixels& Pixels, uint32_t& Width, uint32_t& Height,
                          std::string& Error, std::string* Warnings = nullptr) {
  TLibPngRead R;
  R.File = &File;
  png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &R, LibPngError, LibPngWarning);
  png_infop Info = png_create_info_struct(Png);
  std::vector<png_bytep> Rows;
  const bool Ok = LibPngDecodeRows(Png, Info, R, Pixels, Width, Height, Rows);
  png_destroy_read_struct(&Png, &Info, nullptr);
  Error = R.Error;
  if (Warnings)
    *Warnings = R.Warnings;
  return Ok;
}

// Encodes Bitmap into the document and checks that libpng and this library both decode the
// saved file back to the bitmap's pixels. With Strict, libpng must not warn about any chunk.
void ExpectRoundTrip(TPortableNetworkGraphic32& Doc, const TCustomBitmap32& Bitmap,
                     bool Strict = false) {
  Doc.Assign(Bitmap);
  const Bytes File = Save(Doc);
  const TPixels Expected = PixelsOf(Bitmap);

  TPixels FromLibPng;
  uint32_t W = 0, H = 0;
  std::string Error, Warnings;
  ASSERT_TRUE(DecodeWithLibPngRgba(File, FromLibPng, W, H, Error, &Warnings)) << Error;
  if (Strict) {
    EXPECT_EQ(Warnings, "");
  }
  EXPECT_EQ(W, static_cast<uint32_t>(Bitmap.GetWidth()));
  EXPECT_EQ(H, static_cast<uint32_t>(Bitmap.GetHeight()));
  EXPECT_TRUE(FromLibPng == Expected) << "libpng decodes other pixels";

  TBitmap32 Here;
  ASSERT_TRUE(DecodeHere(File, Here, Error)) << Error;
  // This library's decoders do not apply tRNS: a palette image comes back opaque.
  TPixels ExpectedHere = Expected;
  if (Doc.ImageHeader().GetColorType() == ctIndexedColor)
    for (TColor32& P : ExpectedHere)
      P |= 0xFF000000u;
  EXPECT_TRUE(PixelsOf(Here) == ExpectedHere) << "this library decodes other pixels";
}

const TPngTransparencyFormat3* TransparencyOf(const TPortableNetworkGraphic& Doc) {
  for (const auto& Chunk : Doc.AdditionalChunkList())
    if (auto* T = dynamic_cast<const TChunkPngTransparency*>(Chunk.get()))
      return dynamic_cast<const TPngTransparencyFormat3*>(T->GetTransparency());
  return nullptr;
}

int CountChunks(const TPortableNetworkGraphic& Doc, const char (&Name)[5]) {
  int N = 0;
  for (const auto& Chunk : Doc.AdditionalChunkList())
    N += Chunk->GetChunkName() == ChunkNameOf(Name);
  return N;
}

// pngcheck's verdict on File: empty when it accepts the file, otherwise its report.
std::string PngcheckComplaint(const Bytes& File, const std::string& Name) {
  const std::string Path = TestTempDir() + "/" + Name + ".png";
  {
    std::ofstream Out(Path, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(File.data()),
              static_cast<std::streamsize>(File.size()));
  }
  FILE* Pipe = popen(("pngcheck -q '" + Path + "' 2>&1").c_str(), "r");
  if (!Pipe)
    return "pngcheck could not be run";
  std::string Report;
  char Buffer[256];
  while (std::fgets(Buffer, sizeof(Buffer), Pipe))
    Report += Buffer;
  const int Status = pclose(Pipe);
  if (Status == 0)
    return "";
  return Report.empty() ? "pngcheck failed" : Report;
}

} // namespace

// --- The format table -------------------------------------------------------------------------

TEST(BitmapEncoding, FormatFollowsTheColours) {
  auto Greys = [](int32_t N, uint8_t Alpha) {
    TPixels P;
    for (int32_t I = 0; I < N; ++I)
      P.push_back(
          Argb(Alpha, static_cast<uint8_t>(I), static_cast<uint8_t>(I), static_cast<uint8_t>(I)));
    return P;
  };
  auto WithPixel = [](TPixels P, TColor32 Extra) {
    P.push_back(Extra);
    return P;
  };
  struct Case {
    const char* Name;
    TPixels Pixels;
    TColorType ColorType;
    uint8_t BitDepth;
    int32_t PaletteCount; // -1: not checked
  };
  const Case Cases[] = {
      {"black and white", {Opaque(0, 0, 0), Opaque(255, 255, 255)}, ctIndexedColor, 1, 2},
      {"one colour", {Opaque(9, 8, 7)}, ctIndexedColor, 1, 1},
      {"3 colours", DistinctColours(3), ctIndexedColor, 2, 3},
      {"4 colours", DistinctColours(4), ctIndexedColor, 2, 4},
      {"5 colours", DistinctColours(5), ctIndexedColor, 4, 5},
      {"16 colours", DistinctColours(16), ctIndexedColor, 4, 16},
      {"17 colours", DistinctColours(17), ctIndexedColor, 8, 17},
      {"256 colours", DistinctColours(256), ctIndexedColor, 8, 256},
      {"257 colours", DistinctColours(257), ctTrueColor, 8, -1},
      {"all 256 greys", Greys(256, 255), ctIndexedColor, 8, 256},
      {"translucent greys", Greys(3, 128), ctGrayscaleAlpha, 8, -1},
      {"greys, one translucent", WithPixel(Greys(300 % 256, 255), Argb(0, 4, 4, 4)),
       ctGrayscaleAlpha, 8, -1},
      {"colours with one shared alpha",
       {Opaque(255, 0, 0), Argb(64, 0, 255, 0), Argb(64, 0, 0, 255)},
       ctIndexedColor,
       2,
       3},
      {"colours with two alphas",
       {Argb(10, 255, 0, 0), Argb(20, 0, 255, 0)},
       ctTrueColorAlpha,
       8,
       -1},
      {"a colour both opaque and translucent",
       {Opaque(255, 0, 0), Argb(64, 0, 255, 0), Argb(64, 255, 0, 0)},
       ctTrueColorAlpha,
       8,
       -1},
      {"257 colours, translucent", WithPixel(DistinctColours(257), Argb(0, 1, 2, 3)),
       ctTrueColorAlpha, 8, -1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto B = MakeBitmap(static_cast<int32_t>(C.Pixels.size()), 1, C.Pixels);
    TPortableNetworkGraphic32 Doc;
    Doc.Assign(*B);
    EXPECT_EQ(Doc.ImageHeader().GetColorType(), C.ColorType);
    EXPECT_EQ(Doc.GetBitDepth(), C.BitDepth);
    if (C.PaletteCount >= 0) {
      EXPECT_EQ(Doc.GetPaletteEntryCount(), C.PaletteCount);
    }
    EXPECT_EQ(Doc.DataChunkList().Count(), 1u);
    ExpectRoundTrip(Doc, *B);
  }
}

TEST(BitmapEncoding, PaletteKeepsTheOrderOfFirstAppearanceAndRowsAreUnfiltered) {
  const TColor32 W = Opaque(255, 255, 255), K = Opaque(0, 0, 0);
  // Width 3 at one bit: each row is one byte whose top three bits hold the pixels.
  const auto B = MakeBitmap(3, 3, {W, K, W, K, K, K, W, W, K});
  TPortableNetworkGraphic32 Doc;
  Doc.Assign(*B);
  ASSERT_EQ(Doc.GetPaletteEntryCount(), 2);
  EXPECT_EQ(Doc.GetPaletteEntry(0), (TRGB24{255, 255, 255}));
  EXPECT_EQ(Doc.GetPaletteEntry(1), (TRGB24{0, 0, 0}));
  EXPECT_EQ(Doc.GetBitDepth(), 1);
  // Filter byte 0, then indexes 0 1 0 / 1 1 1 / 0 0 1 in the top bits, padding bits 0.
  EXPECT_EQ(Inflated(Doc), (Bytes{0, 0x40, 0, 0xE0, 0, 0x20}));
}

// Hands the encoder the bitmap's rows bottom to top: rows the scan did not see in that place.
class TFlippedRowsDocument : public TPortableNetworkGraphic32 {
public:
  TColor32* GetBitmapScanLine(TPersistent* Bitmap, int32_t Y) override {
    return TPortableNetworkGraphic32::GetBitmapScanLine(Bitmap, GetHeight() - 1 - Y);
  }
};

TEST(BitmapEncoding, PaletteIndexesFromTheScanMatchTheRowsTheEncoderIsHanded) {
  // The scan notes every pixel's index while a palette result holds; rows handed over in
  // place are copied from there, others looked up. Runs of equal pixels, a colour coming
  // back after others, and a result that stops being a palette near the end.
  struct Case {
    const char* Name;
    int32_t Colours; // colours cycled through, as runs of RunLength pixels
    int32_t RunLength;
    TColorType Expected; // of the whole bitmap
    uint8_t Depth;
  };
  const Case Cases[] = {{"2 colours", 2, 5, ctIndexedColor, 1},
                        {"4 colours", 4, 1, ctIndexedColor, 2},
                        {"16 colours", 16, 3, ctIndexedColor, 4},
                        {"200 colours", 200, 9, ctIndexedColor, 8},
                        {"257 colours", 257, 1, ctTrueColor, 8}};
  constexpr int32_t W = 37, H = 9;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TPixels Colours = DistinctColours(C.Colours);
    TPixels P;
    for (int32_t I = 0; I < W * H; ++I)
      P.push_back(Colours[static_cast<size_t>(I / C.RunLength % C.Colours)]);
    const auto B = MakeBitmap(W, H, P);
    TPortableNetworkGraphic32 Doc;
    ExpectRoundTrip(Doc, *B);
    EXPECT_EQ(Doc.ImageHeader().GetColorType(), C.Expected);
    EXPECT_EQ(Doc.GetBitDepth(), C.Depth);

    TFlippedRowsDocument Flipped;
    Flipped.Assign(*B);
    TBitmap32 Here;
    std::string Error;
    ASSERT_TRUE(DecodeHere(Save(Flipped), Here, Error)) << Error;
    TPixels Expected;
    for (int32_t Y = H - 1; Y >= 0; --Y)
      Expected.insert(Expected.end(), P.begin() + Y * W, P.begin() + (Y + 1) * W);
    EXPECT_TRUE(PixelsOf(Here) == Expected) << "flipped rows decode to other pixels";
  }
  // A colour seen opaque and later translucent: no palette, found after the first rows.
  TPixels P(W * H, Opaque(1, 2, 3));
  P.back() = Argb(128, 1, 2, 3);
  const auto B = MakeBitmap(W, H, P);
  TPortableNetworkGraphic32 Doc;
  ExpectRoundTrip(Doc, *B);
  EXPECT_EQ(Doc.ImageHeader().GetColorType(), ctTrueColorAlpha);
}

TEST(BitmapEncoding, EmptyBitmapGivesAnEmptyPaletteImage) {
  TPortableNetworkGraphic32 Doc;
  Doc.Assign(TBitmap32());
  EXPECT_EQ(Doc.GetWidth(), 0);
  EXPECT_EQ(Doc.GetHeight(), 0);
  EXPECT_EQ(Doc.ImageHeader().GetColorType(), ctIndexedColor);
  EXPECT_EQ(Doc.GetBitDepth(), 1);
  ASSERT_NE(Doc.PaletteChunk(), nullptr);
  EXPECT_EQ(Doc.GetPaletteEntryCount(), 0);
  EXPECT_TRUE(Inflated(Doc).empty());
}

// A document whose header has no pixels (an empty bitmap encoded, a file with such a header)
// is not saved: saving raises and writes nothing, to a stream or over an existing file.
TEST(BitmapEncoding, ADocumentWithoutPixelsIsNotSaved) {
  const struct {
    const char* Name;
    std::function<void(TPortableNetworkGraphic32&)> Make;
  } Cases[] = {
      {"empty bitmap", [](TPortableNetworkGraphic32& Doc) { Doc.Assign(TBitmap32()); }},
      {"loaded 0 x 0",
       [](TPortableNetworkGraphic32& Doc) {
         Doc.LoadFromStream(*PngBuilder().Ihdr(0, 0, 8, 2).Idat(Deflate({})).Iend().Stream());
       }},
      {"loaded 0 x 3",
       [](TPortableNetworkGraphic32& Doc) {
         Doc.LoadFromStream(*PngBuilder().Ihdr(0, 3, 8, 0).ImageData({0, 0, 0}).Iend().Stream());
       }},
      {"loaded 3 x 0",
       [](TPortableNetworkGraphic32& Doc) {
         Doc.LoadFromStream(*PngBuilder().Ihdr(3, 0, 8, 0).Idat(Deflate({})).Iend().Stream());
       }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TPortableNetworkGraphic32 Doc;
    ASSERT_NO_THROW(Case.Make(Doc));
    TMemoryStream Out;
    try {
      Doc.SaveToStream(Out);
      ADD_FAILURE() << "saved";
    } catch (const EPngError& E) {
      EXPECT_EQ(E.Message(), "Image width and height must be at least 1");
    }
    EXPECT_EQ(Out.GetSize(), 0);

    const std::string Path = TestTempDir() + "/kept.png";
    const Bytes Before = PngBuilder().Ihdr(1, 1, 8, 0).ImageData({0, 9}).Iend().Data();
    {
      std::ofstream(Path, std::ios::binary)
          .write(reinterpret_cast<const char*>(Before.data()),
                 static_cast<std::streamsize>(Before.size()));
    }
    EXPECT_THROW(Doc.SaveToFile(Path), EPngError);
    EXPECT_EQ(ReadFileBytes(Path), Before);
    std::filesystem::remove(Path);
  }
  // A one-pixel image saves.
  TPortableNetworkGraphic32 Doc;
  Doc.Assign(*MakeBitmap(1, 1, {Opaque(1, 2, 3)}));
  TMemoryStream Out;
  EXPECT_NO_THROW(Doc.SaveToStream(Out));
}

TEST(BitmapEncoding, AnalysisStopsOnceTheResultIsTrueColourWithAlpha) {
  // Two alphas and a non-grey colour in the first three pixels: the rest is never looked at,
  // so the palette holds only the colours seen up to there.
  TPixels P = {Argb(10, 1, 2, 3), Argb(20, 4, 5, 6), Argb(20, 7, 8, 9)};
  for (int I = 0; I < 100; ++I)
    P.push_back(Opaque(static_cast<uint8_t>(I), 0, 0));
  const auto B = MakeBitmap(static_cast<int32_t>(P.size()), 1, P);
  TPortableNetworkGraphic32 Doc;
  Doc.AnalyzeBitmap(*B);
  EXPECT_EQ(Doc.ImageHeader().GetColorType(), ctTrueColorAlpha);
  Doc.Assign(*B);
  ExpectRoundTrip(Doc, *B);
}

// --- Transparency of palette images -----------------------------------------------------------

TEST(BitmapEncoding, SharedAlphaIsWrittenAsTransparencyPerEntry) {
  const auto B =
      MakeBitmap(4, 1, {Opaque(1, 2, 3), Argb(0, 9, 9, 1), Opaque(4, 5, 6), Argb(0, 9, 9, 2)});
  TPortableNetworkGraphic32 Doc;
  Doc.Assign(*B);
  ASSERT_EQ(Doc.ImageHeader().GetColorType(), ctIndexedColor);
  const TPngTransparencyFormat3* T = TransparencyOf(Doc);
  ASSERT_NE(T, nullptr);
  ASSERT_EQ(T->GetCount(), 4u);
  EXPECT_EQ(T->GetTransparency(0), 255);
  EXPECT_EQ(T->GetTransparency(1), 0);
  EXPECT_EQ(T->GetTransparency(2), 255);
  EXPECT_EQ(T->GetTransparency(3), 0);
  ExpectRoundTrip(Doc, *B);
}

TEST(BitmapEncoding, TransparencyChunkIsReplacedInPlaceOrRemoved) {
  // A loaded palette image with a tRNS chunk between two text chunks.
  const Bytes File = PngBuilder()
                         .Ihdr(2, 1, 8, 3)
                         .Chunk("PLTE", {1, 1, 1, 2, 2, 2, 3, 3, 3})
                         .Chunk("tEXt", Concat({Text("A"), {0}, Text("a")}))
                         .Chunk("tRNS", {7, 7, 7})
                         .Chunk("tEXt", Concat({Text("B"), {0}, Text("b")}))
                         .Chunk("gAMA", Be32(45455))
                         .ImageData({0, 0, 1})
                         .Iend()
                         .Data();
  TPortableNetworkGraphic32 Doc;
  Doc.LoadFromStream(*StreamOf(File));
  const TChunkPngPalette* Palette = Doc.PaletteChunk();

  const auto Translucent = MakeBitmap(2, 1, {Argb(50, 10, 20, 30), Opaque(40, 50, 60)});
  ExpectRoundTrip(Doc, *Translucent);
  EXPECT_EQ(Doc.PaletteChunk(), Palette); // the palette chunk is reused
  EXPECT_EQ(Doc.GetPaletteEntryCount(), 2);
  EXPECT_FALSE(Doc.HasGammaInformation());
  ASSERT_EQ(Doc.AdditionalChunkList().Count(), 3u);
  EXPECT_EQ(Doc.AdditionalChunkList().GetChunk(1)->GetChunkName(), ChunkNameOf("tRNS"));
  const TPngTransparencyFormat3* T = TransparencyOf(Doc);
  ASSERT_NE(T, nullptr);
  ASSERT_EQ(T->GetCount(), 2u);
  EXPECT_EQ(T->GetTransparency(0), 50);
  EXPECT_EQ(T->GetTransparency(1), 255);

  // Opaque palette, true colour, true colour with alpha: no tRNS belongs to them.
  std::vector<std::unique_ptr<TBitmap32>> Others;
  Others.push_back(MakeBitmap(2, 1, {Opaque(1, 2, 3), Opaque(3, 2, 1)}));
  Others.push_back(MakeBitmap(257, 1, DistinctColours(257)));
  Others.push_back(MakeBitmap(2, 1, {Argb(1, 1, 2, 3), Argb(2, 3, 2, 1)}));
  for (const auto& B : Others) {
    Doc.Assign(*Translucent);
    ASSERT_EQ(CountChunks(Doc, "tRNS"), 1);
    ExpectRoundTrip(Doc, *B);
    EXPECT_EQ(CountChunks(Doc, "tRNS"), 0);
    EXPECT_EQ(CountChunks(Doc, "tEXt"), 2);
  }
}

// --- Chunks that depend on the colour type ----------------------------------------------------

TEST(BitmapEncoding, ChunksFollowTheNewHeaderAndTheFileStaysValid) {
  // Both documents name the background grey 0x80: a palette entry, and a 16-bit grey level.
  const Bytes PaletteFile = PngBuilder()
                                .Ihdr(3, 1, 8, 3)
                                .Chunk("sBIT", {5, 6, 7})
                                .Chunk("PLTE", {255, 0, 0, 128, 128, 128, 0, 0, 255})
                                .Chunk("tRNS", {0, 255, 255})
                                .Chunk("bKGD", {1})
                                .Chunk("hIST", Concat({Be16(1), Be16(2), Be16(3)}))
                                .ImageData({0, 0, 1, 2})
                                .Iend()
                                .Data();
  const Bytes GreyFile = PngBuilder()
                             .Ihdr(1, 1, 16, 0)
                             .Chunk("sBIT", {12})
                             .Chunk("bKGD", Be16(0x8080))
                             .ImageData({0, 0x12, 0x34})
                             .Iend()
                             .Data();
  const TRGB24 Grey80 = {128, 128, 128};
  struct Case {
    const char* Name;
    TPixels Pixels;
    TColorType ColorType;
    std::optional<TRGB24> Background; // none: the bKGD chunk is gone
    Bytes PaletteFileBits, GreyFileBits;
  };
  const Case Cases[] = {
      {"translucent greys",
       {Argb(128, 9, 9, 9), Opaque(200, 200, 200)},
       ctGrayscaleAlpha,
       Grey80,
       {7, 8},
       {8, 8}},
      {"the background's grey and white",
       {Opaque(255, 255, 255), Opaque(128, 128, 128)},
       ctIndexedColor,
       Grey80,
       {5, 6, 7},
       {8, 8, 8}},
      {"red and blue",
       {Opaque(255, 0, 0), Opaque(0, 0, 255)},
       ctIndexedColor,
       {},
       {5, 6, 7},
       {8, 8, 8}},
      {"257 colours", DistinctColours(257), ctTrueColor, Grey80, {5, 6, 7}, {8, 8, 8}},
      {"two alphas",
       {Argb(10, 255, 0, 0), Argb(20, 0, 255, 0)},
       ctTrueColorAlpha,
       Grey80,
       {5, 6, 7, 8},
       {8, 8, 8, 8}},
  };
  for (const Case& C : Cases)
    for (const Bytes* File : {&PaletteFile, &GreyFile}) {
      const bool FromPalette = File == &PaletteFile;
      SCOPED_TRACE(std::string(C.Name) + (FromPalette ? " into a palette image" : " into grey"));
      TPortableNetworkGraphic32 Doc;
      Doc.LoadFromStream(*StreamOf(*File));
      const auto B = MakeBitmap(static_cast<int32_t>(C.Pixels.size()), 1, C.Pixels);
      ExpectRoundTrip(Doc, *B, true);
      EXPECT_EQ(PngcheckComplaint(Save(Doc), "follow"), "");
      ASSERT_EQ(Doc.ImageHeader().GetColorType(), C.ColorType);

      // A grey image holds no palette; a colour image keeps the one it had as a suggestion,
      // and with it the histogram as long as both still have as many entries.
      const bool KeepsOldPalette =
          FromPalette && (C.ColorType == ctTrueColor || C.ColorType == ctTrueColorAlpha);
      EXPECT_EQ(Doc.PaletteChunk() != nullptr, C.ColorType == ctIndexedColor || KeepsOldPalette);
      EXPECT_EQ(CountChunks(Doc, "hIST"), KeepsOldPalette ? 1 : 0);
      EXPECT_EQ(CountChunks(Doc, "tRNS"), 0);

      const auto* Background = FirstChunkOf<TChunkPngBackgroundColor>(Doc);
      ASSERT_EQ(Background != nullptr, C.Background.has_value());
      if (Background) {
        const TCustomPngBackgroundColor* F = Background->GetBackground();
        TRGB24 Named{};
        if (auto* Grey = dynamic_cast<const TPngBackgroundColorFormat04*>(F))
          Named.R = Named.G = Named.B = static_cast<uint8_t>(Grey->GetGraySampleValue());
        else if (auto* Colour = dynamic_cast<const TPngBackgroundColorFormat26*>(F))
          Named = {static_cast<uint8_t>(Colour->GetRedSampleValue()),
                   static_cast<uint8_t>(Colour->GetGreenSampleValue()),
                   static_cast<uint8_t>(Colour->GetBlueSampleValue())};
        else if (auto* Index = dynamic_cast<const TPngBackgroundColorFormat3*>(F))
          Named = Doc.GetPaletteEntry(Index->GetPaletteIndex());
        EXPECT_EQ(Named, *C.Background);
      }

      ASSERT_NE(Doc.SignificantBits(), nullptr);
      EXPECT_EQ(Written(*Doc.SignificantBits()), FromPalette ? C.PaletteFileBits : C.GreyFileBits);
    }
}

// --- Row bytes of every encoder ---------------------------------------------------------------

// The palette encoders take the scan's indexes of row Y, handed over explicitly, for the row
// handed over as row Y when it is the indexed bitmap's own row Y; any other row (another row of
// the bitmap, a row of another bitmap, or indexes that do not fit the bitmap) is looked up.
TEST(BitmapEncoding, PaletteEncodersTakeTheIndexesOfTheirOwnRowOnly) {
  const TColor32 Black = Opaque(0, 0, 0);
  constexpr int32_t W = 9, H = 4;
  // Every pixel black (entry 0); the indexes given say entry 1 in row 1 only, so the bytes
  // show which rows were taken from them.
  const auto B = MakeBitmap(W, H, TPixels(W * H, Black));
  const auto Other = MakeBitmap(W, H, TPixels(W * H, Black));
  std::vector<uint8_t> Indexes(W * H, 0);
  std::fill(Indexes.begin() + W, Indexes.begin() + 2 * W, 1);
  const struct {
    const char* Name;
    std::function<TColor32*(int32_t Y)> Row; // the row handed over as row Y
    size_t IndexCount;
    std::vector<bool> Taken; // per row Y: written from the indexes
  } Cases[] = {
      {"own rows",
       [&](int32_t Y) { return B->ScanLine(Y); },
       Indexes.size(),
       {false, true, false, false}},
      {"flipped rows",
       [&](int32_t Y) { return B->ScanLine(H - 1 - Y); },
       Indexes.size(),
       {false, false, false, false}},
      {"another bitmap",
       [&](int32_t Y) { return Other->ScanLine(Y); },
       Indexes.size(),
       {false, false, false, false}},
      {"too few indexes",
       [&](int32_t Y) { return B->ScanLine(Y); },
       Indexes.size() - 1,
       {false, false, false, false}},
  };
  for (const uint8_t Depth : std::initializer_list<uint8_t>{1, 2, 4, 8})
    for (const auto& Case : Cases) {
      SCOPED_TRACE(::testing::Message() << Case.Name << ", " << int(Depth) << " bits");
      TChunkPngImageHeader Header;
      Header.SetWidth(W);
      Header.SetHeight(H);
      Header.SetColorType(ctIndexedColor);
      Header.SetBitDepth(Depth);
      TChunkPngPalette Palette(&Header);
      Palette.SetCount(2);
      Palette.SetPaletteEntry(0, {0, 0, 0});
      Palette.SetPaletteEntry(1, {255, 255, 255});
      TMemoryStream Out;
      auto Encoder =
          FindPngEncoderClass(ctIndexedColor, Depth)->Create(Out, &Header, nullptr, &Palette);
      auto& PaletteEncoder = dynamic_cast<TCustomPngPaletteEncoder&>(*Encoder);
      PaletteEncoder.UseIndexes(*B, {Indexes.data(), Case.IndexCount});
      Encoder->EncodeFromScanline(B.get(), [&](TPersistent*, int32_t Y) { return Case.Row(Y); });

      const int32_t RowBytes = Header.BytesPerRow() + 1;
      ASSERT_EQ(Out.DataSize(), int64_t{RowBytes} * H);
      for (int32_t Y = 0; Y < H; ++Y) {
        // Entry 1 in every pixel sets the top bit of the first byte at any depth.
        const uint8_t First = Out.Memory()[Y * RowBytes + 1];
        EXPECT_EQ(First != 0, Case.Taken[static_cast<size_t>(Y)]) << "row " << Y;
      }
    }
}

TEST(BitmapEncoding, EncodersPackRowsFromTheMostSignificantBit) {
  struct Case {
    TColorType ColorType;
    uint8_t BitDepth;
    TPixels Row;
    Bytes Expected; // the row's bytes after the filter byte
  };
  const TColor32 P0 = Opaque(0, 0, 0), P1 = Opaque(255, 255, 255), P2 = Opaque(128, 0, 0),
                 P3 = Opaque(0, 0, 128);
  const Case Cases[] = {
      // The grey encoders take the top bits of red.
      {ctGrayscale, 1, {P1, P0, P2, P0, P0, P0, P0, P0, P1}, {0xA0, 0x80}},
      {ctGrayscale, 2, {Opaque(0xC0, 0, 0), Opaque(0x40, 0, 0), P1}, {0xDC}},
      {ctGrayscale, 4, {Opaque(0xF0, 0, 0), Opaque(0x1F, 0, 0), Opaque(0xA5, 0, 0)}, {0xF1, 0xA0}},
      {ctGrayscale, 8, {Argb(0, 0x12, 0x34, 0x56)}, {0x12}},
      {ctTrueColor, 8, {Argb(0x80, 0x12, 0x34, 0x56)}, {0x12, 0x34, 0x56}},
      {ctGrayscaleAlpha, 8, {Argb(0x80, 0x12, 0x34, 0x56)}, {0x12, 0x80}},
      {ctTrueColorAlpha, 8, {Argb(0x80, 0x12, 0x34, 0x56)}, {0x12, 0x34, 0x56, 0x80}},
      // Palette encoders: the palette below is P0, P1, P2, P3; alpha plays no part.
      {ctIndexedColor, 1, {P1, P0, P1 & 0x00FFFFFFu}, {0xA0}},
      {ctIndexedColor, 2, {P3, P2, P1, P0, P3}, {0xE4, 0xC0}},
      {ctIndexedColor, 4, {P3, P1, P2}, {0x31, 0x20}},
      {ctIndexedColor, 8, {P2, P2, P0, P3}, {2, 2, 0, 3}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(::testing::Message() << int(C.ColorType) << "/" << int(C.BitDepth));
    TChunkPngImageHeader Header;
    Header.SetWidth(static_cast<int32_t>(C.Row.size()));
    Header.SetHeight(1);
    Header.SetColorType(C.ColorType);
    Header.SetBitDepth(C.BitDepth);
    Header.SetAdaptiveFilterMethods({}); // every row with filter type 0
    TChunkPngPalette Palette(&Header);
    Palette.SetCount(4);
    const TColor32 Entries[4] = {P0, P1, P2, P3};
    for (int32_t K = 0; K < 4; ++K) {
      const TColor32 E = Entries[K];
      Palette.SetPaletteEntry(K, {static_cast<uint8_t>(E >> 16), static_cast<uint8_t>(E >> 8),
                                  static_cast<uint8_t>(E)});
    }
    const TPngEncoderClass* Class = FindPngEncoderClass(C.ColorType, C.BitDepth);
    ASSERT_NE(Class, nullptr);
    TMemoryStream Out;
    auto B = MakeBitmap(static_cast<int32_t>(C.Row.size()), 1, C.Row);
    auto Encoder = Class->Create(Out, &Header, nullptr, &Palette);
    Encoder->EncodeFromScanline(B.get(), [](TPersistent* Bitmap, int32_t Y) {
      return static_cast<TCustomBitmap32*>(Bitmap)->ScanLine(Y);
    });
    Bytes Expected = C.Expected;
    Expected.insert(Expected.begin(), 0);
    EXPECT_EQ(Bytes(Out.Memory(), Out.Memory() + Out.DataSize()), Expected);
  }
}

TEST(BitmapEncoding, EncoderTableCoversTheWrittenFormatsOnly) {
  EXPECT_EQ(PngEncoderTable().size(), 11u);
  EXPECT_EQ(FindPngEncoderClass(ctGrayscale, 16), nullptr);
  EXPECT_EQ(FindPngEncoderClass(ctIndexedColor, 16), nullptr);
  EXPECT_EQ(FindPngEncoderClass(5, 8), nullptr);
  ASSERT_NE(FindPngEncoderClass(ctTrueColor, 16), nullptr); // any depth: the 8-bit class
  EXPECT_STREQ(FindPngEncoderClass(ctTrueColor, 16)->ClassName,
               "TPngNonInterlacedTrueColor8bitEncoder");
}

TEST(BitmapEncoding, IndexOfColorIgnoresAlpha) {
  const TPalette24 Palette = {{1, 2, 3}, {4, 5, 6}, {1, 2, 3}};
  EXPECT_EQ(IndexOfColor(Argb(0, 4, 5, 6), Palette), 1);
  EXPECT_EQ(IndexOfColor(Opaque(1, 2, 3), Palette), 0);
  EXPECT_EQ(IndexOfColor(Opaque(3, 2, 1), Palette), -1);
  EXPECT_EQ(IndexOfColor(0, {}), -1);
}

// --- Progress, filters and level ----------------------------------------------------------------

TEST(BitmapEncoding, ProgressFiresOncePerRow) {
  const auto B = MakeBitmap(2, 4, DistinctColours(8));
  TPortableNetworkGraphic32 Doc;
  std::vector<float> Seen;
  Doc.SetProgress([&](TPersistent* Sender, float Percent) {
    EXPECT_EQ(Sender, &Doc);
    Seen.push_back(Percent);
  });
  Doc.Assign(*B);
  EXPECT_EQ(Seen, (std::vector<float>{0, 25, 50, 75}));
}

TEST(BitmapEncoding, NonPaletteRowsUseTheAdaptiveFilters) {
  TPixels P;
  for (int32_t Y = 0; Y < 16; ++Y)
    for (int32_t X = 0; X < 300; ++X)
      P.push_back(Opaque(static_cast<uint8_t>(X), static_cast<uint8_t>(Y * 3), 0));
  const auto B = MakeBitmap(300, 16, P);
  TPortableNetworkGraphic32 Doc;
  Doc.Assign(*B);
  ASSERT_EQ(Doc.ImageHeader().GetColorType(), ctTrueColor);
  const Bytes Rows = Inflated(Doc);
  ASSERT_EQ(Rows.size(), 16u * 901u);
  EXPECT_NE(Rows[901], 0); // a smooth gradient is cheaper filtered than raw

  TPortableNetworkGraphic32 Plain;
  Plain.SetAdaptiveFilterMethods({});
  Plain.Assign(*B);
  const Bytes PlainRows = Inflated(Plain);
  for (size_t Y = 0; Y < 16; ++Y)
    EXPECT_EQ(PlainRows[Y * 901], 0);
}

TEST(BitmapEncoding, ImageDataIsDeflatedAtTheDocumentsLevel) {
  const auto B = MakeBitmap(64, 64, DistinctColours(64 * 64));
  TPortableNetworkGraphic32 Fast, Best;
  Fast.SetAdaptiveFilterMethods({});
  Best.SetAdaptiveFilterMethods({});
  EXPECT_THROW(Fast.SetCompressionLevel(1), EPngError); // nothing to recompress yet
  Fast.Assign(*B);
  Best.Assign(*B);
  EXPECT_EQ(Inflated(Fast), Inflated(Best));
  EXPECT_EQ(JoinedImageData(Fast), LibraryDeflate(Inflated(Fast), 1));
  EXPECT_EQ(JoinedImageData(Best), LibraryDeflate(Inflated(Best), 9));
}

TEST(BitmapEncoding, EveryLevelDecodesTheSameInLibPngAndHereWholeOrInBlocksOnAnyThreads) {
  // 256 x 180 pixels: the RGB and RGBA rows (138 and 184 KB) split into several 64 KiB blocks,
  // the palette rows (46 KB) from level 6 on into 16 KiB blocks that zlib compresses, primed
  // block by block; the flat render is repetitive enough for level 9 to do the same.
  constexpr int32_t W = 256, H = 180;
  auto Photo = [](bool Translucent) {
    TPixels P;
    uint32_t Noise = 1;
    for (int32_t Y = 0; Y < H; ++Y)
      for (int32_t X = 0; X < W; ++X) {
        Noise = Noise * 1103515245u + 12345u;
        const uint8_t N = static_cast<uint8_t>((Noise >> 16) % 9);
        const uint8_t A = static_cast<uint8_t>(Translucent ? 40 + X * 200 / W : 255);
        P.push_back(Argb(A, static_cast<uint8_t>(X + N), static_cast<uint8_t>(Y + N),
                         static_cast<uint8_t>(X + Y)));
      }
    return P;
  };
  TPixels Palette, Flat;
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t X = 0; X < W; ++X) {
      Palette.push_back(DistinctColours(200)[static_cast<size_t>((X * 7 + Y * 3) % 200)]);
      Flat.push_back(Opaque(static_cast<uint8_t>(X), 90, static_cast<uint8_t>(Y / 45)));
    }
  struct Case {
    const char* Name;
    TPixels Pixels;
    TColorType ColorType;
  };
  const Case Cases[] = {{"photo", Photo(false), ctTrueColor},
                        {"translucent photo", Photo(true), ctTrueColorAlpha},
                        {"palette", Palette, ctIndexedColor},
                        {"flat render", Flat, ctTrueColor}};
  // A new document holds no image data: the level is stored, and the recompression of nothing
  // fails (level 9 is the initial one and changes nothing).
  auto SetLevel = [](TPortableNetworkGraphic32& Doc, uint8_t Level) {
    if (Level != Doc.GetCompressionLevel()) {
      EXPECT_THROW(Doc.SetCompressionLevel(Level), EPngError);
    }
  };
  const TDeflateBlocking Saved = GetDeflateBlocking();
  for (const Case& C : Cases) {
    const auto B = MakeBitmap(W, H, C.Pixels);
    for (uint8_t Level = 1; Level <= 9; ++Level) {
      SCOPED_TRACE(std::string(C.Name) + ", level " + std::to_string(Level));
      Bytes ByThreads[2];
      for (unsigned Threads : {1u, 4u}) {
        SetDeflateBlocking({size_t(64) << 10, Threads});
        TPortableNetworkGraphic32 Doc;
        SetLevel(Doc, Level);
        ExpectRoundTrip(Doc, *B);
        EXPECT_EQ(Doc.ImageHeader().GetColorType(), C.ColorType);
        ByThreads[Threads == 4] = Save(Doc);
      }
      EXPECT_EQ(ByThreads[0], ByThreads[1]) << "the file depends on the thread count";
      SetDeflateBlocking({size_t(256) << 20, 1});
      TPortableNetworkGraphic32 Whole;
      SetLevel(Whole, Level);
      ExpectRoundTrip(Whole, *B);
    }
  }
  SetDeflateBlocking(Saved);
}

TEST(BitmapEncoding, ImageDataSplitIntoManyChunksDecodesTheSameInLibPngAndHere) {
  // The chunk limit lowered so that a small image gives many IDAT chunks, cut anywhere in the
  // zlib stream (inside the header, a block and the Adler-32), the last one shorter.
  TPixels Pixels;
  for (int32_t Y = 0; Y < 40; ++Y)
    for (int32_t X = 0; X < 50; ++X)
      Pixels.push_back(Argb(static_cast<uint8_t>(255 - X), static_cast<uint8_t>(X * 5),
                            static_cast<uint8_t>(Y * 6), static_cast<uint8_t>(X ^ Y)));
  const auto B = MakeBitmap(50, 40, Pixels);
  for (int64_t Limit : {1, 7, 100}) {
    SCOPED_TRACE(Limit);
    TPortableNetworkGraphic32 Doc;
    Doc.SetMaxImageDataChunkSize(Limit);
    ExpectRoundTrip(Doc, *B);
    int64_t Total = 0;
    for (const auto& Chunk : Doc.DataChunkList()) {
      EXPECT_LE(Chunk->GetChunkSize(), Limit);
      Total += Chunk->GetChunkSize();
    }
    EXPECT_EQ(static_cast<int64_t>(Doc.DataChunkList().Count()), (Total + Limit - 1) / Limit);
  }
}

// --- Round trips through the PngSuite ----------------------------------------------------------

TEST(BitmapEncoding, EveryDecodablePngSuiteImageRoundTrips) {
  const std::vector<std::string> Files = PngSuiteFiles();
  ASSERT_FALSE(Files.empty());

  int RoundTrips = 0;
  for (const std::string& Path : Files) {
    SCOPED_TRACE(Path);
    const Bytes File = ReadFileBytes(Path);
    TBitmap32 Original;
    std::string Error;
    if (!DecodeHere(File, Original, Error))
      continue; // the broken files of the suite
    ++RoundTrips;

    TPortableNetworkGraphic32 Fresh;
    ExpectRoundTrip(Fresh, Original);

    // Into the document it came from: its stale transparency and gamma must go. (Documents
    // holding a chunk that cannot be written, such as iTXt, are left out.)
    TPortableNetworkGraphic32 Same;
    Same.LoadFromStream(*StreamOf(File));
    bool Writable = true;
    try {
      Save(Same);
    } catch (const EPngError&) {
      Writable = false;
    }
    if (Writable)
      ExpectRoundTrip(Same, Original);
  }
  EXPECT_GT(RoundTrips, 100);
}
