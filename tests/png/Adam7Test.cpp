/*
 * Checks the Adam7 pass geometry, the interlaced decoder and the transcoders between the two row
 * layouts. Expected results come from the 8 × 8 pattern, not from the library's pass tables:
 * RefPassRows picks each pass's pixels out of a raw image, RefInterlace filters those rows into a
 * data stream, and RefUnfilterAdam7 turns such a stream back into pass rows. Transcoded data is
 * compared after unfiltering where the filter choice is left to the library. A transcoder rewrites
 * its stream in place, so consecutive Transcode calls in a test each work on the result of the one
 * before. Tests that need PngSuite images skip when none can be loaded.
 */
#include "png/Adam7.h"

#include "ScanlineFixtures.h"
#include "support/ChunkTesting.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace scanline_fixtures;

namespace {

// The pass (1 to 7) of each pixel of an 8 × 8 tile, as the PNG standard draws it.
constexpr int Pattern[8][8] = {{1, 6, 4, 6, 2, 6, 4, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
                               {5, 6, 5, 6, 5, 6, 5, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
                               {3, 6, 4, 6, 3, 6, 4, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
                               {5, 6, 5, 6, 5, 6, 5, 6}, {7, 7, 7, 7, 7, 7, 7, 7}};

// --- Reference interlacing from the pattern ---------------------------------------------------

// The raw pass rows of an image: [pass] → rows, each row its packed bytes.
using TPassRows = std::vector<std::vector<Bytes>>;

// Scans the whole image once per pass and keeps the pixels whose pattern cell names that pass. N
// is the byte length of a row in Raw and Bits the size of a whole pixel, so 8-bit true colour
// passes 24.
TPassRows RefPassRows(const Bytes& Raw, int32_t W, int32_t H, int Bits, size_t N) {
  TPassRows Passes(7);
  for (int P = 0; P < 7; ++P)
    for (int32_t Y = 0; Y < H; ++Y) {
      std::vector<int32_t> Columns;
      for (int32_t X = 0; X < W; ++X)
        if (Pattern[Y % 8][X % 8] == P + 1)
          Columns.push_back(X);
      // A row without pixels of this pass is left out altogether, as Adam7 data has not even a
      // filter byte for it. An image 1 pixel wide therefore gets an empty list for pass 2, whose
      // first column is 4.
      if (Columns.empty())
        continue;
      // Rounded up to whole bytes: 3 pixels of 1 bit take (3 + 7) / 8 = 1 byte. The zero fill
      // leaves the unused low bits at 0, which the padding test relies on.
      Bytes Row((Columns.size() * Bits + 7) / 8, 0);
      for (size_t K = 0; K < Columns.size(); ++K)
        SetPixelAt(Row.data(), static_cast<int64_t>(K), Bits,
                   PixelAt(Raw.data() + Y * N, Columns[K], Bits));
      Passes[P].push_back(Row);
    }
  return Passes;
}

// Unfilters Adam7 data with the shape of Shape (same passes, rows and row sizes).
TPassRows RefUnfilterAdam7(const Bytes& Data, const TPassRows& Shape, int Bpp,
                           size_t* Consumed = nullptr) {
  TPassRows Passes(7);
  // Runs on through all passes, since their data follows one another without a gap.
  size_t Offset = 0;
  for (int P = 0; P < 7; ++P) {
    if (Shape[P].empty())
      continue;
    // Within a pass all rows have the same length, so the first one gives the size for the rest.
    const size_t PB = Shape[P][0].size();
    // One call per pass, because the filters treat each pass as an image of its own: its first row
    // has no row above it, whatever the previous pass ended with.
    const Bytes All = RefUnfilterRows(Data, Offset, PB, Shape[P].size(), Bpp);
    for (size_t R = 0; R < Shape[P].size(); ++R)
      Passes[P].emplace_back(All.begin() + R * PB, All.begin() + (R + 1) * PB);
  }
  // Lets a caller check that the data ends exactly where the last pass row does.
  if (Consumed)
    *Consumed = Offset;
  return Passes;
}

// Filters reference pass rows into Adam7 data with a cycle of filter types.
Bytes RefInterlace(const TPassRows& Passes, int Bpp, const std::vector<int>& Types) {
  Bytes Out;
  for (const auto& Rows : Passes) {
    if (Rows.empty())
      continue;
    Bytes Raw;
    for (const Bytes& R : Rows)
      Raw.insert(Raw.end(), R.begin(), R.end());
    // Filtered pass by pass, so that no row is predicted from a row of another pass. Empty passes
    // were skipped above, which also keeps Rows[0] valid.
    const Bytes F = FilterImage(Raw, Rows[0].size(), Rows.size(), Bpp, Types);
    Out.insert(Out.end(), F.begin(), F.end());
  }
  return Out;
}

// A colour type and bit depth as the image header stores them.
struct Format {
  uint8_t ColorType, Depth;
};
// The 15 pairs of colour type and depth that the PNG standard allows.
const Format AllFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                             {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

// Copies the stream from its first byte to its end, wherever the position stands.
Bytes StreamBytes(TMemoryStream& S) {
  return Bytes(S.Memory(), S.Memory() + S.DataSize());
}

// --- Pass table and geometry -----------------------------------------------------------------

TEST(Adam7GeometryTest, PassTableDrawsTheStandardPattern) {
  // Compares the four pass tables with the pattern cell by cell. Index 3, for example, must select
  // columns 2 and 6 of rows 0 and 4, where the pattern shows a 4.
  for (int P = 0; P < 7; ++P)
    for (int Y = 0; Y < 8; ++Y)
      for (int X = 0; X < 8; ++X) {
        const bool InPass =
            Y >= Adam7RowStart[P] && (Y - Adam7RowStart[P]) % Adam7RowIncrement[P] == 0 &&
            X >= Adam7ColumnStart[P] && (X - Adam7ColumnStart[P]) % Adam7ColumnIncrement[P] == 0;
        EXPECT_EQ(InPass, Pattern[Y][X] == P + 1) << "pass " << P << " at " << X << "," << Y;
      }
}

// Pixels per row and row count are worked out independently, so a pass can have one without the
// other. For 3 × 1, pass 6 has 3 pixels per row but no row, as it starts at row 1; for 0 × 5 the
// row counts stay while every row is empty.
TEST(Adam7GeometryTest, PassShapes) {
  struct Case {
    int32_t W, H;
    int32_t Pixels[7], Rows[7];
  } Cases[] = {
      {8, 8, {1, 1, 2, 2, 4, 4, 8}, {1, 1, 1, 2, 2, 4, 4}},
      {1, 1, {1, 0, 1, 0, 1, 0, 1}, {1, 1, 0, 1, 0, 1, 0}},
      {3, 1, {1, 0, 1, 1, 2, 1, 3}, {1, 1, 0, 1, 0, 1, 0}},
      {8, 5, {1, 1, 2, 2, 4, 4, 8}, {1, 1, 1, 2, 1, 3, 2}},
      {0, 5, {0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 2, 1, 3, 2}},
  };
  for (const Case& C : Cases)
    for (int P = 0; P < 7; ++P) {
      const TAdam7PassGeometry G = Adam7PassGeometryOf(C.W, C.H, ctGrayscale, 8, P);
      EXPECT_EQ(G.PixelsPerRow, C.Pixels[P]) << C.W << "x" << C.H << " pass " << P;
      EXPECT_EQ(G.RowCount, C.Rows[P]) << C.W << "x" << C.H << " pass " << P;
      // At 8-bit grey a pixel is one byte, so the byte count must equal the pixel count.
      EXPECT_EQ(G.BytesPerRow, C.Pixels[P]);
    }
  // Empty passes contribute nothing: a 1 × 1 image is one filter byte and one pixel.
  EXPECT_EQ(Adam7ImageDataSize(*MakeHeader(1, 1, 0, 8)), 2);
  // 3 × 1: passes 0, 3 and 5 only, rows of 1, 1 and 1 pixel.
  EXPECT_EQ(Adam7ImageDataSize(*MakeHeader(3, 1, 6, 16)), 3 * (1 + 8));
}

// Covers rounding up to whole bytes and multi-byte pixels. 13 pixels of 2 bits are 26 bits and
// take 4 bytes; 6 pixels of 4 bits fill exactly 3. Colour types 1 and 5 do not exist in PNG and
// must give 0 bytes and an empty pass instead of an error.
TEST(Adam7GeometryTest, BytesPerPassRowFollowColourTypeAndDepth) {
  // Width 13: pass 6 has 13 pixels, pass 5 has 6, pass 0 has 2.
  struct Case {
    uint8_t ColorType, Depth;
    int32_t Pass, Bytes;
  } Cases[] = {{0, 1, 6, 2},    {3, 2, 6, 4},   {0, 4, 5, 3},  {3, 8, 0, 2},   {0, 16, 6, 26},
               {2, 8, 5, 18},   {2, 16, 0, 12}, {4, 8, 6, 26}, {4, 16, 5, 24}, {6, 8, 0, 8},
               {6, 16, 6, 104}, {5, 8, 6, 0},   {1, 8, 6, 0}};
  for (const Case& C : Cases) {
    const TAdam7PassGeometry G = Adam7PassGeometryOf(13, 9, C.ColorType, C.Depth, C.Pass);
    EXPECT_EQ(G.BytesPerRow, C.Bytes) << int(C.ColorType) << "/" << int(C.Depth);
    if (C.ColorType == 1 || C.ColorType == 5) {
      EXPECT_TRUE(G.IsEmpty());
    }
  }
}

// Sizes from 0 to 17 cover no tile, partial tiles, and two full tiles plus one pixel in each
// direction. The pass areas must add up to W × H: a gap lowers the sum, an overlap raises it.
TEST(Adam7GeometryTest, PassesCoverEveryPixelOnce) {
  for (int32_t W = 0; W <= 17; ++W)
    for (int32_t H = 0; H <= 17; ++H) {
      int64_t Total = 0;
      for (int P = 0; P < 7; ++P) {
        const TAdam7PassGeometry G = Adam7PassGeometryOf(W, H, ctGrayscale, 8, P);
        if (!G.IsEmpty())
          Total += int64_t(G.PixelsPerRow) * G.RowCount;
      }
      ASSERT_EQ(Total, int64_t(W) * H) << W << "x" << H;
    }
}

TEST(Adam7GeometryTest, HugeWidthsAreComputedWithoutWrapping) {
  // 2^31 - 1 pixels of 1 bit: 2^28 bytes per full pass row, fine.
  const TAdam7PassGeometry G = Adam7PassGeometryOf(INT32_MAX, 3, ctGrayscale, 1, 6);
  EXPECT_EQ(G.PixelsPerRow, INT32_MAX);
  EXPECT_EQ(G.BytesPerRow, (int64_t(INT32_MAX) + 7) / 8);
  // Rounding up adds 7 to 2^31 - 1, which no longer fits in 32 bits; the right count is 2^28 rows.
  EXPECT_EQ(Adam7PassGeometryOf(INT32_MAX, INT32_MAX, ctGrayscale, 8, 0).RowCount,
            (int64_t(INT32_MAX) + 7) / 8);
  // 8 bytes per pixel make this row almost 2^34 bytes long. The width alone is refused: with a
  // height of 1, pass 6 has no rows at all.
  EXPECT_EQ(MessageOf([&] { Adam7PassGeometryOf(INT32_MAX, 1, ctTrueColorAlpha, 16, 6); }),
            "Image dimensions are too large");
  // Negative sizes (header values above 2^31 - 1) have no pixels.
  EXPECT_TRUE(Adam7PassGeometryOf(-5, 8, ctGrayscale, 8, 0).IsEmpty());
  EXPECT_TRUE(Adam7PassGeometryOf(8, -5, ctGrayscale, 8, 0).IsEmpty());
}

// --- Adam7 decoding --------------------------------------------------------------------------

// An 8-bit grey Adam7 decoder whose transfer stamps each pixel with a write count, its pass
// and its value.
class TStampingDecoder : public TCustomPngAdam7Decoder {
public:
  using TCustomPngAdam7Decoder::TCustomPngAdam7Decoder;
  // Destination is the start of the full image row, so the pass's own start and increment place
  // the pixels, while K walks the packed source. The count is read back from the pixel's top byte,
  // so the bitmap must start at zero. A value of 0x2A written once by pass 0 gives 0x0100012A; a
  // second write would raise the top byte to 2.
  void TransferRowToBitmap(int32_t Pass, const uint8_t* Source, TColor32* Destination) override {
    for (int32_t X = Adam7ColumnStart[Pass], K = 0; X < FHeader->GetWidth();
         X += Adam7ColumnIncrement[Pass], ++K) {
      const uint32_t Count = (Destination[X] >> 24) + 1;
      Destination[X] = (Count << 24) | (uint32_t(Pass + 1) << 8) | Source[K];
    }
  }
};

// A zeroed pixel buffer that hands out row pointers to the decoder. The callback captures this, so
// the object must stay in place and outlive any use of the callback.
struct Bitmap {
  Bitmap(int32_t W, int32_t H) : Width(W), Pixels(size_t(W) * H, 0) {}
  TScanLineCallback Callback() {
    return [this](TPersistent*, int32_t Y) { return Pixels.data() + size_t(Y) * Width; };
  }
  int32_t Width;
  std::vector<TColor32> Pixels;
};

TEST(Adam7DecoderTest, EveryPixelIsWrittenOnceByItsPass) {
  std::mt19937 Rng(3);
  // The sizes include full tiles, partial tiles and images so narrow or low that some passes are
  // empty and must be stepped over without reading a byte.
  for (auto [W, H] : {std::pair{8, 8}, {1, 1}, {3, 1}, {8, 5}, {13, 11}, {1, 9}}) {
    SCOPED_TRACE(testing::Message() << W << "x" << H);
    auto Header = MakeHeader(W, H, 0, 8, 1);
    const Bytes Raw = RandomRawImage(*Header, Rng);
    const Bytes Data = RefInterlace(RefPassRows(Raw, W, H, 8, size_t(W)), 1, {0, 1, 2, 3, 4});
    auto Stream = StreamOf(Data);
    Bitmap Bmp(W, H);
    TStampingDecoder Decoder(*Stream, Header.get(), nullptr, nullptr);
    Decoder.DecodeToScanline(nullptr, Bmp.Callback());
    for (int32_t Y = 0; Y < H; ++Y)
      for (int32_t X = 0; X < W; ++X) {
        const TColor32 P = Bmp.Pixels[size_t(Y) * W + X];
        // Exactly one write: 0 would mean a pixel no pass reached, 2 a pixel that two passes
        // claimed.
        ASSERT_EQ(P >> 24, 1u) << X << "," << Y;
        ASSERT_EQ((P >> 8) & 0xFF, uint32_t(Pattern[Y % 8][X % 8])) << X << "," << Y;
        ASSERT_EQ(P & 0xFF, Raw[size_t(Y) * W + X]) << X << "," << Y;
      }
    // The decoder reads all the data and nothing beyond it, so no byte is taken for an empty pass.
    EXPECT_EQ(Stream->GetPosition(), int64_t(Data.size()));
  }
}

// A successful decode replaces the header's filter set with the types met in the data; a failed
// one must leave the set alone.
TEST(Adam7DecoderTest, RecordsTheFiltersUsedAndKeepsTheSetOnFailure) {
  auto Header = MakeHeader(8, 8, 0, 8, 1);
  std::mt19937 Rng(8);
  const Bytes Raw = RandomRawImage(*Header, Rng);
  const TPassRows Passes = RefPassRows(Raw, 8, 8, 8, 8);
  {
    const Bytes Data = RefInterlace(Passes, 1, {1, 4});
    auto Stream = StreamOf(Data);
    Bitmap Bmp(8, 8);
    TStampingDecoder Decoder(*Stream, Header.get(), nullptr, nullptr);
    Decoder.DecodeToScanline(nullptr, Bmp.Callback());
    EXPECT_EQ(Header->GetAdaptiveFilterMethods(),
              TAvailableAdaptiveFilterMethods({aafmSub, aafmPaeth}));
  }
  {
    // A marker that differs from the average filter used in the data below, so an update made
    // before the failure would show.
    Header->SetAdaptiveFilterMethods(TAvailableAdaptiveFilterMethods({aafmUp}));
    Bytes Data = RefInterlace(Passes, 1, {3});
    // The missing byte belongs to the last row of the last pass, so every row before it can still
    // be decoded and transferred.
    Data.pop_back();
    auto Stream = StreamOf(Data);
    Bitmap Bmp(8, 8);
    TStampingDecoder Decoder(*Stream, Header.get(), nullptr, nullptr);
    EXPECT_EQ(MessageOf([&] { Decoder.DecodeToScanline(nullptr, Bmp.Callback()); }),
              "Data not complete");
    EXPECT_EQ(Header->GetAdaptiveFilterMethods(), TAvailableAdaptiveFilterMethods({aafmUp}));
    // Pixel 0 comes from the very first pass row, long before the data runs out.
    EXPECT_EQ(Bmp.Pixels[0] & 0xFF, Raw[0]) << "pass rows already transferred stay";
  }
}

TEST(Adam7DecoderTest, DecodesPngSuiteInterlacedGreyLikeItsNonInterlacedTwin) {
  auto Interlaced = LoadSuiteImage("basi0g08.png");
  auto Plain = LoadSuiteImage("basn0g08.png");
  if (!Interlaced || !Plain)
    GTEST_SKIP() << "PngSuite not present";
  const int32_t W = Plain->Header->GetWidth(), H = Plain->Header->GetHeight();
  size_t Offset = 0;
  const Bytes Raw = RefUnfilterRows(Plain->Data, Offset, size_t(W), size_t(H), 1);
  auto Stream = StreamOf(Interlaced->Data);
  Bitmap Bmp(W, H);
  TStampingDecoder Decoder(*Stream, Interlaced->Header.get(), nullptr, nullptr);
  Decoder.DecodeToScanline(nullptr, Bmp.Callback());
  // Only the low byte holds the grey value; the stamps above it are masked off.
  for (size_t I = 0; I < Raw.size(); ++I)
    ASSERT_EQ(Bmp.Pixels[I] & 0xFF, Raw[I]) << I;
}

TEST(Adam7DecoderTest, ADepthForeignToTheColourTypeIsRefused) {
  auto Header = MakeHeader(8, 8, 2, 4, 1); // set by a program: true colour at 4 bits
  // Far more bytes than an 8 × 8 image needs, so the refusal cannot come from a lack of data.
  auto Stream = StreamOf(Bytes(1000, 0));
  Bitmap Bmp(8, 8);
  TStampingDecoder Decoder(*Stream, Header.get(), nullptr, nullptr);
  EXPECT_EQ(MessageOf([&] { Decoder.DecodeToScanline(nullptr, Bmp.Callback()); }),
            "Unsupported Format");
  // The format is refused before anything is read.
  EXPECT_EQ(Stream->GetPosition(), 0);
}

// --- Transcoding -----------------------------------------------------------------------------

// Converts Stream from the layout of Source to the other one, through the transcoder table as
// the document picks its transcoder.
void Transcode(TInterlaceMethod Source, TChunkPngImageHeader& Header, TMemoryStream& Stream) {
  const TPngTranscoderClass* Class = FindPngTranscoderClass(Source);
  // A fatal assertion needs a void function and ends only this helper, not the test that called
  // it.
  ASSERT_NE(Class, nullptr);
  // Writing leaves the position at the end of the data, and the transcoder has to start at the
  // first byte.
  Stream.SetPosition(0);
  // The direction comes from the class chosen by Source, not from the interlace method in Header.
  // Tests can therefore convert there and back with the same unchanged header.
  Class->Create(Stream, &Header, nullptr, nullptr)->ConvertInterlacing();
}

TEST(TranscoderTest, TheTableHoldsOneClassForEachDirection) {
  const auto Table = PngTranscoderTable();
  ASSERT_EQ(Table.size(), 2u);
  ASSERT_NE(FindPngTranscoderClass(imNone), nullptr);
  ASSERT_NE(FindPngTranscoderClass(imAdam7), nullptr);
  EXPECT_STREQ(FindPngTranscoderClass(imNone)->ClassName, "TPngNonInterlacedToAdam7Transcoder");
  EXPECT_STREQ(FindPngTranscoderClass(imAdam7)->ClassName, "TPngAdam7ToNonInterlacedTranscoder");
  for (const auto& Row : Table)
    EXPECT_NE(Row.SourceMethod, Row.TargetMethod);
  // 2 is no interlace method, so the lookup must return null.
  EXPECT_EQ(FindPngTranscoderClass(2), nullptr);
}

// Collects the filter byte in front of each pass row by stepping over row size + 1 bytes. Shape
// must describe the same image; data shorter than Shape throws from at() instead of being read
// past its end.
std::vector<uint8_t> FilterTypesOfAdam7(const Bytes& Data, const TPassRows& Shape) {
  std::vector<uint8_t> Types;
  size_t Offset = 0;
  for (const auto& Rows : Shape)
    for (const Bytes& R : Rows) {
      Types.push_back(Data.at(Offset));
      Offset += R.size() + 1;
    }
  return Types;
}

TEST(TranscoderTest, RoundTripKeepsTheUnfilteredRowsForEveryFormat) {
  std::mt19937 Rng(42);
  for (const Format& Fmt : AllFormats)
    for (auto [W, H] : {std::pair{1, 1}, {3, 1}, {8, 8}, {13, 7}, {1, 9}, {0, 3}}) {
      SCOPED_TRACE(testing::Message()
                   << int(Fmt.ColorType) << "/" << int(Fmt.Depth) << " " << W << "x" << H);
      auto Header = MakeHeader(W, H, Fmt.ColorType, Fmt.Depth);
      const size_t N = size_t(Header->BytesPerRow());
      const int Bits = BitsOf(*Header), Bpp = Header->PixelByteSize();
      const Bytes Raw = RandomRawImage(*Header, Rng);
      TMemoryStream Stream;
      // Starts the cycle with type 4, so the first row, which has no row above it, already needs a
      // Paeth prediction.
      const Bytes Source = FilterImage(Raw, N, size_t(H), Bpp, {4, 0, 1, 2, 3});
      Stream.WriteBuffer(Source);

      Transcode(imNone, *Header, Stream);
      const TPassRows Expected = RefPassRows(Raw, W, H, Bits, N);
      const Bytes Adam7 = StreamBytes(Stream);
      size_t Consumed = 0;
      EXPECT_EQ(RefUnfilterAdam7(Adam7, Expected, Bpp, &Consumed), Expected);
      EXPECT_EQ(Consumed, Adam7.size()) << "the stream ends after the last pass row";
      EXPECT_EQ(int64_t(Adam7.size()), Adam7ImageDataSize(*Header));
      if (Fmt.ColorType == 3) {
        for (uint8_t T : FilterTypesOfAdam7(Adam7, Expected))
          EXPECT_EQ(T, 0) << "indexed colour is written unfiltered";
      }

      Transcode(imAdam7, *Header, Stream);
      const Bytes Back = StreamBytes(Stream);
      ASSERT_EQ(Back.size(), (N + 1) * size_t(H));
      size_t Offset = 0;
      // Below 8 bits per pixel this also needs Raw to have zero padding bits, because the
      // transcoder clears them.
      EXPECT_EQ(RefUnfilterRows(Back, Offset, N, size_t(H), Bpp), Raw);
      for (int32_t Y = 0; Y < H && Fmt.ColorType == 3; ++Y)
        EXPECT_EQ(Back[Y * (N + 1)], 0);
    }
}

// Uses 11 × 10 true colour pixels: 33 bytes per row, 34 with the filter byte. An empty filter set
// must mean type 0 for every row, in both directions.
TEST(TranscoderTest, AnEmptyAdaptiveSetWritesEveryRowUnfiltered) {
  std::mt19937 Rng(4);
  auto Header = MakeHeader(11, 10, 2, 8);
  Header->SetAdaptiveFilterMethods(TAvailableAdaptiveFilterMethods());
  Bytes Raw(size_t(Header->BytesPerRow()) * 10);
  for (size_t I = 0; I < Raw.size(); ++I)
    Raw[I] = static_cast<uint8_t>(I); // a ramp any filter would improve on
  TMemoryStream Stream;
  // The source rows use type 1, so zeros in the result cannot have been carried over from the
  // input.
  Stream.WriteBuffer(FilterImage(Raw, 33, 10, 3, {1}));
  Transcode(imNone, *Header, Stream);
  const TPassRows Shape = RefPassRows(Raw, 11, 10, 24, 33);
  for (uint8_t T : FilterTypesOfAdam7(StreamBytes(Stream), Shape))
    EXPECT_EQ(T, 0);
  Transcode(imAdam7, *Header, Stream);
  const Bytes Back = StreamBytes(Stream);
  for (size_t Y = 0; Y < 10; ++Y)
    EXPECT_EQ(Back[Y * 34], 0);
  size_t Offset = 0;
  EXPECT_EQ(RefUnfilterRows(Back, Offset, 33, 10, 3), Raw);

  // With the full set the adaptive choice filters the ramp.
  Header->SetAdaptiveFilterMethods(TAvailableAdaptiveFilterMethods::All());
  // The stream holds the non-interlaced rows again after the conversion back, so this repeats the
  // first conversion with a different filter set.
  Transcode(imNone, *Header, Stream);
  const auto Types = FilterTypesOfAdam7(StreamBytes(Stream), Shape);
  // Asks only for at least one filtered row, which leaves the choice of filter for each row open.
  EXPECT_NE(std::count(Types.begin(), Types.end(), 0), std::ptrdiff_t(Types.size()));
}

TEST(TranscoderTest, PaddingBitsOfTheLastByteAreWrittenAsZero) {
  // Grey 1-bit, 3 pixels: each row is one byte whose low five bits hold no pixel.
  auto Header = MakeHeader(3, 4, 0, 1);
  Header->SetAdaptiveFilterMethods(TAvailableAdaptiveFilterMethods());
  TMemoryStream Stream;
  // The top three bits are the pixels. 0xBF is 101 followed by five set padding bits and must come
  // back as 0xA0; likewise 0x5F becomes 0x40, 0xFF becomes 0xE0 and 0x1F becomes 0x00.
  const Bytes Raw = {0xBF, 0x5F, 0xFF, 0x1F};
  Stream.WriteBuffer(Bytes{0, 0xBF, 0, 0x5F, 0, 0xFF, 0, 0x1F});
  Transcode(imNone, *Header, Stream);
  // Every pass row is one byte; the reference rows hold the pixels and zero padding.
  const TPassRows Shape = RefPassRows(Raw, 3, 4, 1, 1);
  EXPECT_EQ(RefUnfilterAdam7(StreamBytes(Stream), Shape, 1), Shape);
  Transcode(imAdam7, *Header, Stream);
  EXPECT_EQ(StreamBytes(Stream), (Bytes{0, 0xA0, 0, 0x40, 0, 0xE0, 0, 0x00}));
}

TEST(TranscoderTest, ConvertingToNonInterlacedShortensTheStream) {
  std::mt19937 Rng(6);
  auto Header = MakeHeader(9, 9, 0, 8, 1);
  const Bytes Raw = RandomRawImage(*Header, Rng);
  const Bytes Adam7 = RefInterlace(RefPassRows(Raw, 9, 9, 8, 9), 1, {2});
  TMemoryStream Stream;
  Stream.WriteBuffer(Adam7);
  Transcode(imAdam7, *Header, Stream);
  // Both layouts hold the same 81 pixel bytes, but the seven passes have 19 rows and so 19 filter
  // bytes, against 9 without interlacing: 100 bytes shrink to 90. Without cutting the stream, 10
  // old bytes would remain at its end.
  EXPECT_LT(Stream.DataSize(), int64_t(Adam7.size()));
  EXPECT_EQ(Stream.DataSize(), 10 * 9);
  EXPECT_EQ(Stream.GetPosition(), Stream.DataSize());
  EXPECT_EQ(Header->GetInterlaceMethod(), imAdam7) << "the transcoder leaves the header alone";
}

// Runs both directions on data that lacks its last byte. Nearly all of the image could be
// converted by then, yet the stream must still hold the short input byte for byte.
TEST(TranscoderTest, OneByteShortRaisesAndLeavesTheStreamAsItWas) {
  std::mt19937 Rng(9);
  auto Header = MakeHeader(7, 6, 6, 8);
  const Bytes Raw = RandomRawImage(*Header, Rng);
  const Bytes Plain = FilterImage(Raw, 28, 6, 4, {0});
  const Bytes Adam7 = RefInterlace(RefPassRows(Raw, 7, 6, 32, 28), 4, {0});
  for (int Direction = 0; Direction < 2; ++Direction) {
    SCOPED_TRACE(Direction);
    Bytes Short = Direction == 0 ? Plain : Adam7;
    Short.pop_back();
    TMemoryStream Stream;
    Stream.WriteBuffer(Short);
    try {
      if (Direction == 0)
        Transcode(imNone, *Header, Stream);
      else
        Transcode(imAdam7, *Header, Stream);
      FAIL() << "no error";
    } catch (const EPngError& E) {
      EXPECT_EQ(E.Message(), "Data not complete");
    }
    EXPECT_EQ(StreamBytes(Stream), Short);
  }
}

TEST(TranscoderTest, UnsupportedFilterInTheSourceIsRefused) {
  auto Header = MakeHeader(2, 2, 0, 8);
  TMemoryStream Stream;
  // Two complete rows of two pixels; the second starts with 5, one above the highest filter type.
  // The length is right, so only the filter byte can cause the error.
  Stream.WriteBuffer(Bytes{0, 1, 2, 5, 3, 4});
  EXPECT_EQ(MessageOf([&] { Transcode(imNone, *Header, Stream); }), "Unsupported Filter");
}

TEST(TranscoderTest, ADepthForeignToTheColourTypeIsRefused) {
  for (auto [ColorType, Depth] : {std::pair{2, 4}, {6, 2}, {4, 12}, {2, 12}}) {
    auto Header = MakeHeader(5, 5, uint8_t(ColorType), uint8_t(Depth));
    TMemoryStream Stream;
    // More data than these 5 × 5 images could take, so the depth is the only reason to refuse. The
    // stream must keep its size, as the second direction uses it again.
    Stream.WriteBuffer(Bytes(4000, 0));
    for (int Direction = 0; Direction < 2; ++Direction) {
      try {
        if (Direction == 0)
          Transcode(imNone, *Header, Stream);
        else
          Transcode(imAdam7, *Header, Stream);
        ADD_FAILURE() << ColorType << "/" << Depth << " not refused";
      } catch (const EPngError& E) {
        EXPECT_EQ(E.Message(), "Unsupported Format");
      }
      EXPECT_EQ(Stream.DataSize(), 4000);
    }
  }
}

// A row is 262144 bytes, so 8192 rows would be exactly 2^31 bytes and the 8193rd takes the image
// past that.
TEST(TranscoderTest, AnImageBufferAboveTheCeilingIsRefused) {
  // 65536 pixels of 4 bytes by 8193 rows: just over 2^31 bytes of raw image.
  auto Header = MakeHeader(65536, 8193, 6, 8);
  const int64_t N = Header->BytesPerRow();
  for (int Direction = 0; Direction < 2; ++Direction) {
    // Three spare bytes per row beyond the filter byte. That covers the Adam7 layout as well,
    // whose passes have 15364 rows in total, so a short stream cannot be the cause of the error.
    TGeneratedStream Stream((N + 4) * 8193);
    try {
      if (Direction == 0) {
        TPngNonInterlacedToAdam7Transcoder T(Stream, Header.get(), nullptr, nullptr);
        T.ConvertInterlacing();
      } else {
        TPngAdam7ToNonInterlacedTranscoder T(Stream, Header.get(), nullptr, nullptr);
        T.ConvertInterlacing();
      }
      ADD_FAILURE() << "no error";
    } catch (const EPngError& E) {
      EXPECT_EQ(E.Message(), "Image dimensions are too large");
    }
    // The size is checked before the first read.
    EXPECT_EQ(Stream.GetPosition(), 0);
  }
}

// --- PngSuite cross-check --------------------------------------------------------------------

TEST(TranscoderTest, MatchesThePngSuiteInterlacedFiles) {
  const char* Names[] = {"0g01", "0g02", "0g04", "0g08", "0g16", "2c08", "2c16", "3p01",
                         "3p02", "3p04", "3p08", "4a08", "4a16", "6a08", "6a16"};
  int Compared = 0;
  for (const char* Name : Names) {
    SCOPED_TRACE(Name);
    auto Plain = LoadSuiteImage(std::string("basn") + Name + ".png");
    auto Interlaced = LoadSuiteImage(std::string("basi") + Name + ".png");
    // A missing pair is passed over; the test counts as skipped only if not one pair was compared.
    if (!Plain || !Interlaced)
      continue;
    TChunkPngImageHeader& H = *Plain->Header;
    const int32_t W = H.GetWidth(), Rows = H.GetHeight();
    const size_t N = size_t(H.BytesPerRow());
    const int Bpp = H.PixelByteSize();
    size_t Offset = 0;
    const Bytes Raw = RefUnfilterRows(Plain->Data, Offset, N, size_t(Rows), Bpp);
    const TPassRows Shape = RefPassRows(Raw, W, Rows, BitsOf(H), N);

    // The suite's interlaced file, unfiltered, against our reference layout.
    EXPECT_EQ(RefUnfilterAdam7(Interlaced->Data, Shape, Bpp), Shape);

    // basn → Adam7 gives the pass rows of basi.
    TMemoryStream Stream;
    Stream.WriteBuffer(Plain->Data);
    Transcode(imNone, H, Stream);
    // The sizes must match even if the filter types differ, since a filter changes the values of a
    // row but not its length.
    EXPECT_EQ(Stream.DataSize(), int64_t(Interlaced->Data.size()));
    // Both sides are unfiltered first, because the suite's encoder may have chosen other filters
    // than the transcoder.
    EXPECT_EQ(RefUnfilterAdam7(StreamBytes(Stream), Shape, Bpp),
              RefUnfilterAdam7(Interlaced->Data, Shape, Bpp));

    // basi → non-interlaced gives the rows of basn.
    TMemoryStream Back;
    Back.WriteBuffer(Interlaced->Data);
    Transcode(imAdam7, *Interlaced->Header, Back);
    // RefUnfilterRows moved the offset to the end of the plain data, so it has to start over for
    // the new stream.
    Offset = 0;
    EXPECT_EQ(RefUnfilterRows(StreamBytes(Back), Offset, N, size_t(Rows), Bpp), Raw);
    ++Compared;
  }
  if (Compared == 0)
    GTEST_SKIP() << "PngSuite not present";
}

} // namespace
