// Drawing inflates the image data as the decoder reads its rows. These tests hold that against
// decoding all of the inflated data from one memory stream: the same pixels, the same
// messages, in the same order; and a decoder leaves the stream it reads as it was.
#include "ChildProcess.h"
#include "DecoderFixtures.h"
#include "PngSuiteOutcomes.h"
#include "png/PngError.h"
#include "png32/Decoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

namespace {

using TDecodeResult = TDrawOutcome;

// The document's decoder over Stream (its inflated image data), into a bitmap of the
// document's size cleared to a marker colour.
TDecodeResult DecodeStream(TPortableNetworkGraphic32& Document, TStream& Stream) {
  return DrawMarked(Document, [&](TBitmap32& Bitmap) {
    const TChunkPngImageHeader& Header = Document.ImageHeader();
    const TPngDecoderClass* Class = FindPngDecoderClass(
        Header.GetInterlaceMethod(), Header.GetColorType(), Header.GetBitDepth());
    if (!Class)
      throw EPngError("Unsupported Format");
    const auto Decoder = Class->Create(Stream, &Document.ImageHeader(), Document.GammaChunk(),
                                       Document.PaletteChunk());
    Decoder->DecodeToScanline(&Bitmap,
                              [&Bitmap](TPersistent*, int32_t Y) { return Bitmap.ScanLine(Y); });
  });
}

// DrawToBitmap32, which inflates as it reads, into the same kind of bitmap.
TDecodeResult DecodeStreamed(TPortableNetworkGraphic32& Document) {
  return DrawMarked(Document, [&](TBitmap32& Bitmap) { Document.DrawToBitmap32(Bitmap); });
}

void ExpectSameResult(const TDecodeResult& Streamed, const TDecodeResult& Whole) {
  EXPECT_EQ(Streamed.Error, Whole.Error);
  EXPECT_EQ(Streamed.FiltersUsed, Whole.FiltersUsed);
  // Rows already drawn when a failure passes may differ: the whole-buffer decode has all the
  // data before its first row, the streamed one only what it has read.
  if (Streamed.Error.empty()) {
    EXPECT_TRUE(Streamed.Pixels == Whole.Pixels);
  }
}

// Decodes the document both ways; the whole-buffer decode runs twice over the same memory
// stream, which must keep its bytes and give the same pixels again.
void CheckBothWays(const Bytes& File) {
  TPortableNetworkGraphic32 Streamed, Whole;
  LoadDocument(Streamed, File);
  LoadDocument(Whole, File);

  TMemoryStream Inflated;
  std::string InflateError;
  try {
    Whole.DecompressImageDataToStream(Inflated);
  } catch (const EPngError& E) {
    InflateError = E.Message();
  }
  const Bytes Before(Inflated.Bytes().begin(), Inflated.Bytes().end());
  TDecodeResult First, Second;
  if (InflateError.empty()) {
    Inflated.SetPosition(0);
    First = DecodeStream(Whole, Inflated);
    EXPECT_TRUE(Bytes(Inflated.Bytes().begin(), Inflated.Bytes().end()) == Before)
        << "the decoder changed its input";
    Inflated.SetPosition(0);
    Second = DecodeStream(Whole, Inflated);
    EXPECT_EQ(Second.Error, First.Error);
    EXPECT_TRUE(Second.Pixels == First.Pixels) << "a second decode gives other pixels";
  } else {
    First.Error = InflateError;
    First.FiltersUsed = Whole.GetAdaptiveFilterMethods().ToByte();
  }
  ExpectSameResult(DecodeStreamed(Streamed), First);
}

TEST(StreamedDecoding, EveryPngSuiteFileDecodesAsFromOneBuffer) {
  const auto Files = LoadablePngSuiteFiles();
  if (Files.empty())
    GTEST_SKIP() << "PngSuite not found under tests/data/pngsuite";
  for (const auto& [Path, File] : Files) {
    SCOPED_TRACE(Path);
    CheckBothWays(File);
  }
}

// One grey row of three pixels per filter type, each reconstructed against the row above:
// unfiltering in place in the caller's stream would change the second decode's pixels.
TEST(StreamedDecoding, AMemoryStreamDecodedTwiceKeepsItsBytesAndItsPixels) {
  const Bytes Scanlines = {
      0, 10, 20, 30, // None
      1, 10, 5,  5,  // Sub: 10 15 20
      2, 1,  1,  1,  // Up: 11 16 21
      3, 2,  2,  2,  // Average
      4, 3,  3,  3,  // Paeth
  };
  for (const bool Interlaced : {false, true}) {
    SCOPED_TRACE(Interlaced ? "Adam7" : "non-interlaced");
    // As Adam7 data the same bytes are the passes of a 3 × 5 image: pass 0 (1 pixel) and so
    // on; only the non-interlaced layout is checked pixel by pixel.
    const Bytes File =
        PngBuilder().Ihdr(3, 5, 8, 0, Interlaced ? 1 : 0).ImageData(Scanlines, 3).Iend().Data();
    CheckBothWays(File);
    if (!Interlaced) {
      TBitmap32 Bitmap;
      DecodeFile(File, Bitmap);
      const std::vector<TColor32> Pixels = PixelsOf(Bitmap);
      EXPECT_EQ(Pixels[3], 0xFF0A0A0Au);
      EXPECT_EQ(Pixels[4], 0xFF0F0F0Fu);
      EXPECT_EQ(Pixels[5], 0xFF141414u);
      EXPECT_EQ(Pixels[6], 0xFF0B0B0Bu);
    }
  }
}

// Large enough that the rows span several of the decoder's read batches and the inflater's
// steps: RGB rows of 3000 bytes with every filter type, in many IDAT chunks.
TEST(StreamedDecoding, ImagesAcrossManyBatchesAndChunksDecodeAsFromOneBuffer) {
  const uint32_t W = 1000, H = 300;
  Bytes Scanlines;
  for (uint32_t Y = 0; Y < H; ++Y) {
    Scanlines.push_back(static_cast<uint8_t>(Y % 5));
    for (uint32_t X = 0; X < W * 3; ++X)
      Scanlines.push_back(static_cast<uint8_t>((X * 7 + Y * 13) ^ (X / 97)));
  }
  for (const int Parts : {1, 37}) {
    for (const int Level : {0, 9}) {
      SCOPED_TRACE(testing::Message() << Parts << " parts, level " << Level);
      CheckBothWays(PngBuilder().Ihdr(W, H, 8, 2).ImageData(Scanlines, Parts, Level).Iend().Data());
    }
  }
}

// The inflater gets the image data as the chunks hold it: one piece for chunks loaded end to
// end into one block (from a memory stream), one piece per chunk for chunks in buffers of their
// own (read from a file stream, or copied from another document). Every way must draw the
// same pixels, with empty IDAT chunks among the others and a corrupt stream failing alike.
TEST(StreamedDecoding, ImageDataInOneBlockOrInChunksOfTheirOwnDrawsAlike) {
  const uint32_t W = 300, H = 120;
  Bytes Scanlines;
  for (uint32_t Y = 0; Y < H; ++Y) {
    Scanlines.push_back(static_cast<uint8_t>(Y % 5));
    for (uint32_t X = 0; X < W * 4; ++X)
      Scanlines.push_back(static_cast<uint8_t>((X * 11 + Y * 3) ^ (X / 61)));
  }
  const Bytes Z = Deflate(Scanlines);
  Bytes Damaged = Z;
  Damaged[Damaged.size() / 2] ^= 0x5A;
  // Z cut into Parts chunks, with an empty IDAT after every EmptyEvery-th one (0: none).
  auto FileOf = [&](const Bytes& Data, size_t Parts, size_t EmptyEvery) {
    PngBuilder B;
    B.Ihdr(W, H, 8, 6);
    const size_t Step = (Data.size() + Parts - 1) / Parts;
    for (size_t At = 0, K = 1; At < Data.size(); At += Step, ++K) {
      B.Idat(Bytes(Data.begin() + At, Data.begin() + std::min(Data.size(), At + Step)));
      if (EmptyEvery && K % EmptyEvery == 0)
        B.Idat({});
    }
    return B.Iend().Data();
  };
  struct TCase {
    const char* Name;
    Bytes File;
    const char* Error;
  };
  const TCase Cases[] = {
      {"one chunk", FileOf(Z, 1, 0), ""},
      {"many chunks", FileOf(Z, 53, 0), ""},
      {"many chunks with empty ones among them", FileOf(Z, 20, 3), ""},
      {"corrupt data in many chunks", FileOf(Damaged, 20, 3), "Error during decompression"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TPortableNetworkGraphic32 FromMemory, FromFile, Copy;
    LoadDocument(FromMemory, C.File);
    const std::string Path = PngBuilder(false).Raw(C.File).WriteFile("pieces.png");
    FromFile.LoadFromFile(Path);
    Copy.Assign(FromMemory);
    const TDecodeResult Reference = DecodeStreamed(FromMemory);
    EXPECT_EQ(Reference.Error, C.Error);
    for (TPortableNetworkGraphic32* Other : {&FromFile, &Copy})
      ExpectSameResult(DecodeStreamed(*Other), Reference);
    if (Reference.Error.empty()) {
      TBitmap32 Expected;
      DecodeFile(PngBuilder().Ihdr(W, H, 8, 6).ImageData(Scanlines).Iend().Data(), Expected);
      EXPECT_TRUE(Reference.Pixels == PixelsOf(Expected));
    }
  }
}

// A zlib stream of stored blocks whose Adler-32 is damaged: the damage shows only when the
// stream ends within the bytes the image needs, or one byte after them.
Bytes StoredWithBadAdler(const Bytes& Scanlines) {
  Bytes Z = Deflate(Scanlines, 0);
  Z.back() ^= 0x01;
  return Z;
}

TEST(StreamedDecoding, InflationFailuresComeFirstAndLeaveTheHeaderAsItWas) {
  const uint32_t W = 64, H = 200;
  Bytes Good;
  for (uint32_t Y = 0; Y < H; ++Y) {
    Good.push_back(static_cast<uint8_t>(1 + Y % 4));
    for (uint32_t X = 0; X < W; ++X)
      Good.push_back(static_cast<uint8_t>(X + Y));
  }
  Bytes BadFilterFirst = Good;
  BadFilterFirst[0] = 7;
  Bytes BadFilterLast = Good;
  BadFilterLast[(H - 1) * (W + 1)] = 9;
  Bytes Longer = Good;
  Longer.insert(Longer.end(), {1, 2, 3, 4});
  const Bytes Short(Good.begin(), Good.begin() + (H / 2) * (W + 1) + 10);

  struct TCase {
    const char* Name;
    Bytes Idat;
    bool SmallBitmap;
    const char* Error;
  };
  const TCase Cases[] = {
      {"intact", Deflate(Good), false, ""},
      {"bad Adler-32", StoredWithBadAdler(Good), false, "Error during decompression"},
      {"bad Adler-32 after an unknown filter", StoredWithBadAdler(BadFilterFirst), false,
       "Error during decompression"},
      {"unknown filter in the last row", Deflate(BadFilterLast), false, "Unsupported Filter"},
      {"bad Adler-32 after data the image does not need", StoredWithBadAdler(Longer), false, ""},
      {"bad Adler-32 and a bitmap too small", StoredWithBadAdler(Good), true,
       "Error during decompression"},
      {"a bitmap too small", Deflate(Good), true, "Bitmap is too small"},
      {"short data", Deflate(Short), false, "Data not complete"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const Bytes File = PngBuilder().Ihdr(W, H, 8, 0).Idat(C.Idat).Iend().Data();
    TPortableNetworkGraphic32 Document;
    LoadDocument(Document, File);
    const TAvailableAdaptiveFilterMethods Before = Document.GetAdaptiveFilterMethods();
    TBitmap32 Bitmap;
    Bitmap.SetSize(C.SmallBitmap ? W - 1 : W, H);
    std::string Error;
    try {
      Document.DrawToBitmap32(Bitmap);
    } catch (const EPngError& E) {
      Error = E.Message();
    }
    EXPECT_EQ(Error, C.Error);
    if (Error == "Error during decompression") {
      EXPECT_EQ(Document.GetAdaptiveFilterMethods(), Before);
    }
    if (!C.SmallBitmap)
      CheckBothWays(File);
  }
}

// The draw that gives the image data back, into the same kind of bitmap.
TDecodeResult DrawGivingBack(TPortableNetworkGraphic32& Document) {
  return DrawMarked(Document,
                    [&](TBitmap32& Bitmap) { Document.DrawToBitmap32GivingBackImageData(Bitmap); });
}

// Noise rows (incompressible: the compressed data is as large as the rows) of a Side × Side
// RGBA image, every filter type in turn, in a few IDAT chunks.
Bytes NoiseRgbaFile(uint32_t Side, bool Damaged) {
  Bytes Scanlines;
  uint32_t State = 12345;
  for (uint32_t Y = 0; Y < Side; ++Y) {
    Scanlines.push_back(static_cast<uint8_t>(Y % 5));
    for (uint32_t X = 0; X < Side * 4; ++X) {
      State = State * 1664525u + 1013904223u;
      Scanlines.push_back(static_cast<uint8_t>(State >> 24));
    }
  }
  Bytes Z = Deflate(Scanlines, 1);
  if (Damaged)
    Z[Z.size() * 3 / 4] ^= 0xFF;
  PngBuilder B;
  B.Ihdr(Side, Side, 8, 6);
  const size_t Step = Z.size() / 3 + 1;
  for (size_t At = 0; At < Z.size(); At += Step)
    B.Idat(Bytes(Z.begin() + At, Z.begin() + std::min(Z.size(), At + Step)));
  return B.Iend().Data();
}

// The draw that gives the image data back as it inflates it draws what DrawToBitmap32 draws,
// with the same message and the same rows before it, and leaves the document without image
// data, whether it succeeded or not.
TEST(StreamedDecoding, ADrawGivingBackTheImageDataDrawsAlikeAndLeavesNone) {
  auto Files = LoadablePngSuiteFiles();
  Files.emplace_back("noise", NoiseRgbaFile(600, false));
  Files.emplace_back("damaged noise", NoiseRgbaFile(600, true));
  for (const auto& [Path, File] : Files) {
    SCOPED_TRACE(Path);
    TPortableNetworkGraphic32 Kept, GivenBack;
    LoadDocument(Kept, File);
    LoadDocument(GivenBack, File);
    const TDecodeResult Expected = DecodeStreamed(Kept);
    const TDecodeResult Got = DrawGivingBack(GivenBack);
    EXPECT_EQ(Got.Error, Expected.Error);
    EXPECT_TRUE(Got.Pixels == Expected.Pixels);
    EXPECT_TRUE(GivenBack.ImageDataPieces().empty());
  }
}

// Drawing an image whose compressed data is as large as its bitmap holds the bitmap and
// little more once the data is given back as it is inflated: measured in a forked child from
// the document loaded (its data resident) to the end of the draw.
TEST(StreamedDecoding, ADrawGivingBackTheImageDataHoldsLittleBesideTheBitmap) {
  if (UnderAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer's shadow memory counts in the resident size";
  constexpr uint32_t Side = 2048;
  constexpr int64_t BitmapBytes = int64_t(Side) * Side * 4;
  const Bytes File = NoiseRgbaFile(Side, false);
  for (const bool GiveBack : {true, false}) {
    SCOPED_TRACE(GiveBack ? "giving back" : "keeping the data");
    const std::string Result = RunInChild([&] {
      TPortableNetworkGraphic32 Document;
      LoadDocument(Document, File);
      TBitmap32 Bitmap;
      // The high-water mark starts again from what is resident now (the image data).
      if (!ResetPeakResidentSize())
        return std::string("cannot reset the high-water mark");
      const int64_t Before = PeakResidentSize();
      Bitmap.SetSize(int32_t(Side), int32_t(Side));
      if (GiveBack)
        Document.DrawToBitmap32GivingBackImageData(Bitmap);
      else
        Document.DrawToBitmap32(Bitmap);
      const double Grown = double(PeakResidentSize() - Before) / double(BitmapBytes);
      char Text[64];
      std::snprintf(Text, sizeof Text, "%s",
                    GiveBack ? (Grown < 0.5 ? "small" : "large")
                             : (Grown > 0.9 ? "large" : "small"));
      return std::string(Text) + " " + std::to_string(Grown);
    });
    if (Result == "cannot reset the high-water mark")
      GTEST_SKIP() << Result;
    EXPECT_EQ(Result.substr(0, 5), GiveBack ? "small" : "large") << Result;
  }
}

// A photo-like RGB image of Width x Height: each sample a gradient plus three bits of noise,
// rows filtered None, so that the compressed data is about a third of the bitmap's size (as
// in photos of a few megapixels), in IDAT chunks of 64 KiB.
Bytes PhotoLikeRgbFile(uint32_t Width, uint32_t Height) {
  Bytes Scanlines;
  Scanlines.reserve(size_t(Width * 3 + 1) * Height);
  uint32_t State = 99;
  for (uint32_t Y = 0; Y < Height; ++Y) {
    Scanlines.push_back(0);
    for (uint32_t X = 0; X < Width * 3; ++X) {
      State = State * 1664525u + 1013904223u;
      Scanlines.push_back(static_cast<uint8_t>((X / 3 + Y) / 8 + (X % 3) * 40 + (State >> 29)));
    }
  }
  const Bytes Z = Deflate(Scanlines, 1);
  PngBuilder B;
  B.Ihdr(Width, Height, 8, 2);
  for (size_t At = 0; At < Z.size(); At += 65536)
    B.Idat(Bytes(Z.begin() + At, Z.begin() + std::min(Z.size(), At + 65536)));
  return B.Iend().Data();
}

// What pnglumora-info --decode does, from the file's bytes to the bitmap (the file read into
// memory, loaded giving its pages back, released, then drawn giving the image data back), in
// a forked child: the peak of its resident memory above the start, as a multiple of the
// bitmap's store. A file's buffer and the image data's block rounded up to whole huge pages,
// and the bitmap's last huge page touched while a quarter of the data is still held, once
// took this to 1.5 on such images (1.06 now in a 64-bit build, 1.12 in a 32-bit one, whose
// zlib inflater and heap hold more beside the bitmap); libpng's decode from a file needs the
// bitmap and a few rows.
std::string DecodeLikeTheToolPeak(const Bytes& File) {
  return RunInChild([&] {
    const auto Source = StreamOf(File);
    if (!ResetPeakResidentSize())
      return std::string("cannot reset the high-water mark");
    const int64_t Before = PeakResidentSize();
    TPortableNetworkGraphic32 Document;
    {
      TMemoryStream Read;
      TPortableNetworkGraphic::ReadPngStream(*Source, Source->GetSize(), Read);
      Document.LoadFromStreamGivingBack(Read);
    }
    TBitmap32 Bitmap;
    Bitmap.SetSize(Document.GetWidth(), Document.GetHeight());
    Document.DrawToBitmap32GivingBackImageData(Bitmap);
    const double Grown = double(PeakResidentSize() - Before) / double(Bitmap.StoreBytes());
    return std::to_string(Grown);
  });
}

TEST(StreamedDecoding, DecodingAFileGivingItsMemoryBackPeaksNearTheBitmap) {
  if (UnderAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer's shadow memory counts in the resident size";
  // 2 megapixels, where the fixed costs and the last huge pages weigh most.
  const std::string Result = DecodeLikeTheToolPeak(PhotoLikeRgbFile(1080, 1920));
  if (Result == "cannot reset the high-water mark")
    GTEST_SKIP() << Result;
  ASSERT_FALSE(Result.empty() || !std::isdigit(static_cast<unsigned char>(Result[0]))) << Result;
  // The bound sits well below the old 1.5 and above the 1.12 a 32-bit build gives, which once
  // reached 1.152 on a loaded machine.
  EXPECT_LE(std::atof(Result.c_str()), 1.3) << Result;
}

} // namespace
