// Re-encoding a document's image data (interlace switching, recompression) keeps its pixels,
// as this library and libpng decode them. libpng applies no gamma, so its pixels are compared
// with its own decoding of the original file.
#include "LibPngReference.h"
#include "support/ChunkTesting.h"

#include "png32/PortableNetworkGraphic32.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using TPixels = std::vector<TColor32>;

TPixels DecodeHere(TPortableNetworkGraphic32& Doc) {
  TBitmap32 Bitmap;
  Bitmap.Assign(Doc);
  if (Bitmap.Empty())
    return {};
  return TPixels(Bitmap.Bits(),
                 Bitmap.Bits() + static_cast<size_t>(Bitmap.GetWidth()) * Bitmap.GetHeight());
}

TPixels DecodeWithLibPng(const Bytes& File, bool& Interlaced) {
  TLibPngImage Image;
  std::string Error;
  EXPECT_TRUE(DecodeWithLibPng(File, Image, Error)) << Error;
  Interlaced = Image.Interlaced;
  return Image.Pixels;
}

// Loads PngSuite file Name into Doc; returns its pixels as this library decodes them and as
// libpng decodes the document saved again.
std::pair<TPixels, TPixels> LoadSuiteFile(TPortableNetworkGraphic32& Doc, const char* Name) {
  Doc.LoadFromFile(TestDataPath(std::string("pngsuite/") + Name));
  TPixels Here = DecodeHere(Doc);
  bool Interlaced = false;
  TPixels LibPng = DecodeWithLibPng(Save(Doc), Interlaced);
  return {std::move(Here), std::move(LibPng)};
}

const char* const BasicFiles[] = {
    "basn0g01.png", "basn0g02.png", "basn0g04.png", "basn0g08.png", "basn0g16.png", "basn2c08.png",
    "basn2c16.png", "basn3p01.png", "basn3p02.png", "basn3p04.png", "basn3p08.png", "basn4a08.png",
    "basn4a16.png", "basn6a08.png", "basn6a16.png",
    // Odd sizes: passes without pixels, partial bytes at 1, 2 and 4 bits.
    "s01n3p01.png", "s02n3p01.png", "s03n3p01.png", "s05n3p02.png", "s07n3p02.png", "s33n3p04.png",
    "s39n3p04.png"};

} // namespace

TEST(DocumentReencoding, InterlaceSwitchKeepsThePixels) {
  for (const char* Name : BasicFiles) {
    SCOPED_TRACE(Name);
    TPortableNetworkGraphic32 Doc;
    const auto [Original, LibPngOriginal] = LoadSuiteFile(Doc, Name);

    Doc.SetInterlaceMethod(imAdam7);
    ASSERT_EQ(Doc.GetInterlaceMethod(), imAdam7);
    EXPECT_EQ(DecodeHere(Doc), Original);
    bool Interlaced = false;
    const Bytes Adam7File = Save(Doc);
    EXPECT_EQ(DecodeWithLibPng(Adam7File, Interlaced), LibPngOriginal);
    EXPECT_TRUE(Interlaced);

    Doc.SetInterlaceMethod(imNone);
    EXPECT_EQ(DecodeHere(Doc), Original);
    EXPECT_EQ(DecodeWithLibPng(Save(Doc), Interlaced), LibPngOriginal);
    EXPECT_FALSE(Interlaced);
    // Palette rows go out unfiltered whichever way; the original files use filter 0 too, so
    // the round trip gives their very bytes back.
    if (Doc.ImageHeader().GetColorType() == ctIndexedColor) {
      TPortableNetworkGraphic32 Reference;
      Reference.LoadFromFile(TestDataPath(std::string("pngsuite/") + Name));
      TMemoryStream A, B;
      Doc.DecompressImageDataToStream(A);
      Reference.DecompressImageDataToStream(B);
      EXPECT_EQ(Bytes(A.Memory(), A.Memory() + A.DataSize()),
                Bytes(B.Memory(), B.Memory() + B.DataSize()));
    }
  }
}

TEST(DocumentReencoding, InterlacedFilesSwitchToTheSamePixels) {
  for (const char* Name : {"basi0g01.png", "basi0g02.png", "basi0g04.png", "basi0g16.png",
                           "basi2c16.png", "basi3p01.png", "basi3p04.png", "basi4a08.png",
                           "basi6a16.png", "s03i3p01.png", "s35i3p04.png"}) {
    SCOPED_TRACE(Name);
    TPortableNetworkGraphic32 Doc;
    const auto [Original, LibPngOriginal] = LoadSuiteFile(Doc, Name);
    Doc.SetInterlaceMethod(imNone);
    EXPECT_EQ(DecodeHere(Doc), Original);
    bool Interlaced = true;
    EXPECT_EQ(DecodeWithLibPng(Save(Doc), Interlaced), LibPngOriginal);
    EXPECT_FALSE(Interlaced);
  }
}

TEST(DocumentReencoding, RecompressionKeepsThePixels) {
  for (const char* Name : {"basn0g04.png", "basn2c08.png", "basi3p08.png", "basn6a16.png"}) {
    SCOPED_TRACE(Name);
    TPortableNetworkGraphic32 Doc;
    const auto [Original, LibPngOriginal] = LoadSuiteFile(Doc, Name);
    for (uint8_t Level : {uint8_t{1}, uint8_t{9}}) {
      Doc.SetCompressionLevel(Level);
      EXPECT_EQ(DecodeHere(Doc), Original);
      bool Interlaced = false;
      EXPECT_EQ(DecodeWithLibPng(Save(Doc), Interlaced), LibPngOriginal);
    }
  }
}
