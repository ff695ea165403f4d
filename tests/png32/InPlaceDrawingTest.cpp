// A draw into a freshly sized bitmap may inflate the image data whole into the bitmap's own
// store and decode the rows from there, and any draw may inflate it whole into a buffer (the
// thread's, reused while it is small). These tests hold both against the streaming decode into
// the same zero pixels: the same pixels, messages, progress and recorded filters, for every
// format, the data it declines (cut short, too long, a damaged check value) and the failures
// that pass while rows are being written.
#include "DecoderFixtures.h"
#include "png/ExactInflate.h"
#include "png/PixelGeometry.h"
#include "png/PngError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <tuple>

namespace {

struct TDraw {
  std::string Error;
  std::vector<TColor32> Pixels;
  std::vector<float> Progress;
  uint8_t FiltersUsed = 0;
  // Bytes of the store past the pixels were written: the rows were read from the store.
  bool ReadFromStore = false;
};

enum class TBitmapKind { Fresh, Touched };

// Draws Document into a bitmap of its size holding zero pixels: a fresh one, or one whose
// store was handed out (the same zeros, no longer known to be zeros), which is decoded
// streaming. With StopAt >= 0 the progress handler throws at that row.
TDraw Draw(TPortableNetworkGraphic32& Document, TBitmapKind Kind, int StopAt = -1) {
  TDraw Result;
  Document.SetProgress([&](TPersistent*, float Percent) {
    if (static_cast<int>(Result.Progress.size()) == StopAt)
      throw std::runtime_error("stopped");
    Result.Progress.push_back(Percent);
  });
  TBitmap32 Bitmap;
  Bitmap.SetSize(Document.ImageHeader().GetWidth(), Document.ImageHeader().GetHeight());
  if (Kind == TBitmapKind::Touched)
    Bitmap.Bits();
  try {
    Document.DrawToBitmap32(Bitmap);
  } catch (const std::exception& E) {
    Result.Error = E.what();
  }
  Result.Pixels = PixelsOf(Bitmap);
  Result.FiltersUsed = Document.GetAdaptiveFilterMethods().ToByte();
  Document.SetProgress({});
  const TBitmap32& Store = Bitmap;
  if (Store.Bits()) {
    const size_t PixelBytes = Result.Pixels.size() * sizeof(TColor32);
    const auto* Spare = reinterpret_cast<const uint8_t*>(Store.Bits()) + PixelBytes;
    for (size_t I = 0; I < Store.StoreBytes() - PixelBytes; ++I)
      Result.ReadFromStore |= Spare[I] != 0;
  }
  return Result;
}

// Rows of pseudo-random bytes, every filter type in turn; the last byte of every row is
// non-zero, so the spare bytes show whether rows were held in the store.
Bytes Scanlines(uint32_t RowBytes, uint32_t Height, uint32_t Seed = 1) {
  Bytes Out;
  uint32_t State = Seed;
  for (uint32_t Y = 0; Y < Height; ++Y) {
    Out.push_back(static_cast<uint8_t>(Y % 5));
    for (uint32_t X = 0; X < RowBytes; ++X) {
      State = State * 1664525u + 1013904223u;
      Out.push_back(static_cast<uint8_t>(State >> 24));
    }
    Out.back() |= 1;
  }
  return Out;
}

uint32_t RowBytesOf(uint32_t Width, uint8_t ColorType, uint8_t BitDepth) {
  return static_cast<uint32_t>(TPixelGeometry(ColorType, BitDepth).RowBytes(Width));
}

void ExpectSame(const TDraw& InPlace, const TDraw& Streamed) {
  EXPECT_EQ(InPlace.Error, Streamed.Error);
  EXPECT_TRUE(InPlace.Pixels == Streamed.Pixels) << "other pixels";
  EXPECT_TRUE(InPlace.Progress == Streamed.Progress) << "other progress";
  EXPECT_EQ(InPlace.FiltersUsed, Streamed.FiltersUsed);
  EXPECT_FALSE(Streamed.ReadFromStore);
}

// Draws File the way Way takes it (with the in-place draw allowed when InPlace is set) into a
// bitmap of Kind, and streaming, each from a document of its own; expects the same of both.
TDraw CheckAgainstStreamed(const Bytes& File, TImageDataInflation Way, bool InPlace,
                           TBitmapKind Kind, int StopAt) {
  TPortableNetworkGraphic32 Tried, Streamed;
  LoadDocument(Tried, File);
  LoadDocument(Streamed, File);
  Tried.SetImageDataInflation(Way);
  Tried.SetInPlaceDrawing(InPlace);
  Streamed.SetImageDataInflation(TImageDataInflation::Streaming);
  const TDraw Result = Draw(Tried, Kind, StopAt);
  ExpectSame(Result, Draw(Streamed, TBitmapKind::Touched, StopAt));
  return Result;
}

// Draws File both ways; the first one may draw in place in every build.
TDraw CheckBothWays(const Bytes& File, int StopAt = -1) {
  return CheckAgainstStreamed(File, TImageDataInflation::Automatic, true, TBitmapKind::Fresh,
                              StopAt);
}

// The rows are held in the store where the inflated rows fit it: a filter byte and at most
// 4 bytes a pixel (which the store's spare byte a row allows). Rows of more bytes, and Adam7,
// whose first pass writes rows all over the bitmap, are decoded streaming.
TEST(InPlaceDrawing, EveryFormatDrawsAsStreamedAndOnlyRowsThatFitAreHeldInTheStore) {
  struct TCase {
    uint8_t ColorType, BitDepth;
    uint32_t Width, Height;
    bool Interlaced;
    bool InStore;
  };
  const TCase Cases[] = {
      {0, 1, 37, 9, false, true},
      {0, 2, 37, 9, false, true},
      {0, 4, 37, 9, false, true},
      {0, 8, 37, 9, false, true},
      {0, 16, 37, 9, false, true},
      {2, 8, 37, 9, false, true},
      {2, 16, 37, 9, false, false},
      {3, 1, 37, 9, false, true},
      {3, 2, 37, 9, false, true},
      {3, 4, 37, 9, false, true},
      {3, 8, 37, 9, false, true},
      {4, 8, 37, 9, false, true},
      {4, 16, 37, 9, false, true},
      {6, 8, 37, 9, false, true},
      {6, 16, 37, 9, false, false},
      // One pixel wide: 5 bytes a row still fit 4 and the spare byte, 7 and 9 do not.
      {6, 8, 1, 40, false, true},
      {4, 16, 1, 40, false, true},
      {2, 16, 1, 40, false, false},
      {6, 16, 1, 40, false, false},
      {0, 1, 1, 40, false, true},
      {6, 8, 40, 1, false, true},
      // Large enough for several of the decoder's batches.
      {6, 8, 700, 300, false, true},
      {2, 8, 1000, 200, false, true},
      {6, 8, 37, 9, true, false},
      {0, 8, 1, 1, true, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message()
                 << "colour type " << int(C.ColorType) << ", depth " << int(C.BitDepth) << ", "
                 << C.Width << " x " << C.Height << (C.Interlaced ? ", Adam7" : ""));
    PngBuilder B;
    B.Ihdr(C.Width, C.Height, C.BitDepth, C.ColorType, C.Interlaced ? 1 : 0);
    if (C.ColorType == 3)
      B.Chunk("PLTE", Bytes(3 * 200, 0x5C));
    Bytes Rows;
    if (C.Interlaced) {
      TRawImage Image{C.Width, C.Height, C.ColorType, C.BitDepth, {}};
      Image.Rows = Bytes(Image.RowBytes() * C.Height, 0x9D);
      Rows = Adam7Scanlines(Image);
    } else {
      Rows = Scanlines(RowBytesOf(C.Width, C.ColorType, C.BitDepth), C.Height);
    }
    const TDraw InPlace = CheckBothWays(B.ImageData(Rows).Iend().Data());
    EXPECT_EQ(InPlace.Error, "");
    EXPECT_EQ(InPlace.ReadFromStore, C.InStore && InflateExactUsesLibdeflate());
  }
}

// The scanlines Good spoilt in every way the inflate or the rows can fail: an unknown filter
// type at FilterAt, three bytes more, cut to two thirds (all three deflated by the test), and
// as deflated data with a damaged Adler-32, cut before its end, damaged inside, or followed by
// bytes after its end.
struct TDamagedData {
  Bytes BadFilter, Longer, Short, BadAdler, Damaged, Cut, WithTail;
};
TDamagedData DamagedData(const Bytes& Good, size_t FilterAt) {
  TDamagedData D;
  D.BadFilter = Good;
  D.BadFilter[FilterAt] = 9;
  D.Longer = Good;
  D.Longer.insert(D.Longer.end(), {1, 2, 3});
  D.Short.assign(Good.begin(), Good.begin() + static_cast<ptrdiff_t>(Good.size() * 2 / 3));
  D.BadAdler = Deflate(Good);
  D.BadAdler.back() ^= 0x40;
  D.Damaged = Deflate(Good);
  D.Damaged[D.Damaged.size() / 3] ^= 0x21;
  D.Cut.assign(D.BadAdler.begin(), D.BadAdler.end() - 6);
  D.WithTail = Deflate(Good);
  D.WithTail.insert(D.WithTail.end(), {0xDE, 0xAD});
  return D;
}

// Data the whole-buffer inflate cannot take exactly is left to the streaming decode, which
// gives its messages at its rows; failures while the rows are written leave the rows not yet
// written as zero pixels, as the streaming decode leaves them.
TEST(InPlaceDrawing, DataItDeclinesAndFailuresWhileDrawingEndAsStreamed) {
  const uint32_t W = 300, H = 100;
  const Bytes Good = Scanlines(W * 4, H);
  const TDamagedData D = DamagedData(Good, size_t(H / 2) * (W * 4 + 1));
  const Bytes &BadFilter = D.BadFilter, &Longer = D.Longer, &Short = D.Short,
              &BadAdler = D.BadAdler, &Damaged = D.Damaged, &Cut = D.Cut, &WithTail = D.WithTail;

  struct TCase {
    const char* Name;
    Bytes Idat;
    int StopAt;
    const char* Error;
    bool InStore;
  };
  const TCase Cases[] = {
      {"intact", Deflate(Good), -1, "", true},
      {"bytes after the end of the stream", WithTail, -1, "", true},
      {"more rows than the image has", Deflate(Longer), -1, "", false},
      {"a damaged Adler-32", BadAdler, -1, "Error during decompression", false},
      {"a stream cut before its end", Cut, -1, "Error during decompression", false},
      {"damaged compressed data", Damaged, -1, "Error during decompression", false},
      {"rows cut short", Deflate(Short), -1, "Data not complete", false},
      {"an unknown filter halfway", Deflate(BadFilter), -1, "Unsupported Filter", false},
      {"a progress handler that stops at row 0", Deflate(Good), 0, "stopped", false},
      {"a progress handler that stops at row 77", Deflate(Good), 77, "stopped", false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TDraw InPlace =
        CheckBothWays(PngBuilder().Ihdr(W, H, 8, 6).Idat(C.Idat).Iend().Data(), C.StopAt);
    EXPECT_EQ(InPlace.Error, C.Error);
    EXPECT_EQ(InPlace.ReadFromStore, C.InStore && InflateExactUsesLibdeflate());
  }
}

// Only image data in one piece is inflated whole, and only into a bitmap of the image's exact
// size known to hold zero pixels; the others are drawn streaming, with the same pixels.
TEST(InPlaceDrawing, OtherPiecesAndOtherBitmapsAreDrawnStreamed) {
  const uint32_t W = 50, H = 40;
  const Bytes Rows = Scanlines(W * 3, H);
  const Bytes Z = Deflate(Rows);
  PngBuilder Split;
  Split.Ihdr(W, H, 8, 2);
  Split.Idat(Bytes(Z.begin(), Z.begin() + Z.size() / 2));
  Split.Idat(Bytes(Z.begin() + Z.size() / 2, Z.end()));
  const Bytes File = Split.Iend().Data();

  TPortableNetworkGraphic32 Loaded, Copy;
  LoadDocument(Loaded, File);
  Copy.Assign(Loaded); // the chunks of the copy hold buffers of their own
  Loaded.SetInPlaceDrawing(true);
  Copy.SetInPlaceDrawing(true);
  const TDraw Expected = Draw(Loaded, TBitmapKind::Fresh);
  EXPECT_EQ(Expected.ReadFromStore, InflateExactUsesLibdeflate());
  const TDraw FromCopy = Draw(Copy, TBitmapKind::Fresh);
  EXPECT_FALSE(FromCopy.ReadFromStore);
  EXPECT_TRUE(FromCopy.Pixels == Expected.Pixels);

  // A bitmap cleared to zero is known to be zero again; larger ones and ones with other
  // pixels are drawn streaming and keep their other pixels.
  for (const auto& [Width, Height, Fill] : {std::tuple{W, H, 0u}, std::tuple{W, H, 0x12345678u},
                                            std::tuple{W + 3, H, 0u}, std::tuple{W, H + 2, 0u}}) {
    SCOPED_TRACE(testing::Message() << Width << " x " << Height << ", cleared to " << Fill);
    TBitmap32 Bitmap;
    Bitmap.SetSize(static_cast<int32_t>(Width), static_cast<int32_t>(Height));
    Bitmap.Bits();
    Bitmap.Clear(Fill);
    EXPECT_EQ(Bitmap.IsZeroFilled(), Fill == 0);
    Loaded.DrawToBitmap32(Bitmap);
    for (uint32_t Y = 0; Y < Height; ++Y)
      for (uint32_t X = 0; X < Width; ++X)
        ASSERT_EQ(Bitmap.ScanLine(static_cast<int32_t>(Y))[X],
                  X < W && Y < H ? Expected.Pixels[Y * W + X] : Fill)
            << X << ", " << Y;
  }
}

// Draws File with the image data inflated whole into a buffer (a bitmap not known to be zero,
// so not into its store) and streaming.
TDraw CheckWholeRows(const Bytes& File, int StopAt = -1) {
  return CheckAgainstStreamed(File, TImageDataInflation::Whole, false, TBitmapKind::Touched,
                              StopAt);
}

// Rows inflated whole into a buffer, for every format (16-bit rows and Adam7 passes included)
// and everything the inflate or the rows can hold: the pixels, messages, progress and filters
// of the streaming decode.
TEST(WholeRows, EveryFormatAndEveryFailureDrawsAsStreamed) {
  struct TFormat {
    uint8_t ColorType, BitDepth;
    bool Interlaced;
  };
  const TFormat Formats[] = {{0, 1, false}, {0, 16, false}, {2, 8, false}, {2, 16, false},
                             {3, 4, false}, {4, 16, false}, {6, 8, false}, {6, 16, false},
                             {2, 8, true},  {6, 16, true},  {3, 2, true}};
  const uint32_t W = 61, H = 47;
  for (const TFormat& F : Formats) {
    const uint32_t RowBytes = RowBytesOf(W, F.ColorType, F.BitDepth);
    Bytes Good;
    if (F.Interlaced) {
      TRawImage Image{W, H, F.ColorType, F.BitDepth, {}};
      Image.Rows = Scanlines(RowBytes - 1, H); // RowBytes pseudo-random samples a row
      Good = Adam7Scanlines(Image);
    } else {
      Good = Scanlines(RowBytes, H);
    }
    const TDamagedData D = DamagedData(Good, Good.size() / 2 / (RowBytes + 1) * (RowBytes + 1));
    const Bytes &BadFilter = D.BadFilter, &Longer = D.Longer, &Short = D.Short,
                &BadAdler = D.BadAdler, &Damaged = D.Damaged, &Cut = D.Cut, &WithTail = D.WithTail;
    struct TCase {
      const char* Name;
      Bytes Idat;
      int StopAt;
    };
    const TCase Cases[] = {
        {"intact", Deflate(Good), -1},
        {"bytes after the end of the stream", WithTail, -1},
        {"more rows than the image has", Deflate(Longer), -1},
        {"a damaged Adler-32", BadAdler, -1},
        {"a stream cut before its end", Cut, -1},
        {"damaged compressed data", Damaged, -1},
        {"rows cut short", Deflate(Short), -1},
        {"an unknown filter type halfway", Deflate(BadFilter), -1},
        {"a progress handler that stops at row 20", Deflate(Good), 20},
    };
    for (const TCase& C : Cases) {
      SCOPED_TRACE(testing::Message()
                   << "colour type " << int(F.ColorType) << ", depth " << int(F.BitDepth)
                   << (F.Interlaced ? ", Adam7" : "") << ": " << C.Name);
      PngBuilder B;
      B.Ihdr(W, H, F.BitDepth, F.ColorType, F.Interlaced ? 1 : 0);
      if (F.ColorType == 3)
        B.Chunk("PLTE", Bytes(3 * 16, 0x5C));
      const TDraw Whole = CheckWholeRows(B.Idat(C.Idat).Iend().Data(), C.StopAt);
      if (std::string(C.Name) == "intact") {
        EXPECT_EQ(Whole.Error, "");
      }
    }
  }
}

// A progress handler may draw another document on the same thread while the rows of the first
// are held in the thread's buffer: each draw keeps its own rows. The images are small enough
// for the thread's buffer and large enough for several of the decoder's batches, so the outer
// draw still reads rows from its buffer after the inner draw.
TEST(WholeRows, ADrawInsideAProgressHandlerKeepsItsOwnRows) {
  const uint32_t W = 400, H = 400;
  const Bytes Outer = PngBuilder().Ihdr(W, H, 8, 2).ImageData(Scanlines(W * 3, H, 5)).Iend().Data();
  const Bytes Inner = PngBuilder().Ihdr(W, H, 8, 2).ImageData(Scanlines(W * 3, H, 9)).Iend().Data();
  auto Expected = [](const Bytes& File) {
    TPortableNetworkGraphic32 Document;
    LoadDocument(Document, File);
    Document.SetImageDataInflation(TImageDataInflation::Streaming);
    return Draw(Document, TBitmapKind::Touched).Pixels;
  };
  TPortableNetworkGraphic32 OuterDocument, InnerDocument;
  LoadDocument(OuterDocument, Outer);
  LoadDocument(InnerDocument, Inner);
  OuterDocument.SetImageDataInflation(TImageDataInflation::Whole);
  InnerDocument.SetImageDataInflation(TImageDataInflation::Whole);
  TBitmap32 OuterBitmap, InnerBitmap;
  OuterBitmap.SetSize(W, H);
  InnerBitmap.SetSize(W, H);
  OuterBitmap.Bits();
  InnerBitmap.Bits();
  bool Drawn = false;
  OuterDocument.SetProgress([&](TPersistent*, float) {
    if (!Drawn) {
      Drawn = true;
      InnerDocument.DrawToBitmap32(InnerBitmap);
    }
  });
  OuterDocument.DrawToBitmap32(OuterBitmap);
  EXPECT_TRUE(Drawn);
  EXPECT_TRUE(PixelsOf(OuterBitmap) == Expected(Outer));
  EXPECT_TRUE(PixelsOf(InnerBitmap) == Expected(Inner));
}

TEST(InPlaceDrawing, EveryPngSuiteFileDrawsAsStreamed) {
  const auto Files = LoadablePngSuiteFiles();
  if (Files.empty())
    GTEST_SKIP() << "PngSuite not found under tests/data/pngsuite";
  for (const auto& [Path, File] : Files) {
    SCOPED_TRACE(Path);
    CheckBothWays(File);
    CheckWholeRows(File);
  }
}

} // namespace
