// Segmented image data written by the document: every strip inflates on its own to exactly its
// rows, starts with a row filtered None or Sub in IDAT chunks of its own, the mARK table finds
// those chunks, and the file decodes to the same pixels in this library and in libpng. The
// strips are read back by the test's own reader (support/SegmentChecking.h).
#include "LibPngReference.h"
#include "support/ChunkTesting.h"
#include "support/SegmentChecking.h"

#include "png/Deflate.h"
#include "png/PngValidator.h"
#include "png/SegmentTables.h"
#include "png32/PortableNetworkGraphic32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using TPixels = std::vector<TColor32>;

constexpr TColor32 Argb(uint32_t A, uint32_t R, uint32_t G, uint32_t B) {
  return ((A & 255) << 24) | ((R & 255) << 16) | ((G & 255) << 8) | (B & 255);
}

// Pixel kinds the encoder writes as different formats.
enum class TKind {
  Photo,       // truecolour: noisy columns that brighten row by row, so rows are filtered Up
  Translucent, // truecolour with alpha, the same columns
  GreyAlpha,   // grey with alpha
  Palette,     // a handful of opaque colours: index rows, filtered None
};

TPixels MakePixels(TKind Kind, int32_t Width, int32_t Height) {
  std::mt19937 Rng(7);
  std::vector<uint32_t> Column(static_cast<size_t>(Width));
  for (auto& C : Column)
    C = static_cast<uint32_t>(Rng());
  TPixels P;
  P.reserve(static_cast<size_t>(Width) * static_cast<size_t>(Height));
  for (int32_t Y = 0; Y < Height; ++Y)
    for (int32_t X = 0; X < Width; ++X) {
      const uint32_t C = Column[static_cast<size_t>(X)], U = static_cast<uint32_t>(Y);
      switch (Kind) {
      case TKind::Photo:
        P.push_back(Argb(255, C + U, (C >> 8) + 2 * U, (C >> 16) + 3 * U));
        break;
      case TKind::Translucent:
        P.push_back(Argb(64 + (C >> 24) % 128 + U, C + U, (C >> 8) + U, (C >> 16) + U));
        break;
      case TKind::GreyAlpha: {
        const uint32_t G = C + U;
        P.push_back(Argb(100 + (C >> 8) % 100, G, G, G));
        break;
      }
      case TKind::Palette:
        P.push_back(Argb(255, 40 * ((C + U / 4) % 5), 90, 17 * (C % 3)));
        break;
      }
    }
  return P;
}

TBitmap32 MakeBitmap(TKind Kind, int32_t Width, int32_t Height) {
  TBitmap32 Bitmap;
  Bitmap.SetSize(Width, Height);
  const TPixels P = MakePixels(Kind, Width, Height);
  std::copy(P.begin(), P.end(), Bitmap.Bits());
  return Bitmap;
}

TPixels PixelsOf(const TCustomBitmap32& B) {
  return TPixels(B.Bits(), B.Bits() + static_cast<size_t>(B.GetWidth()) * B.GetHeight());
}

// The file the encoder writes for Bitmap with Count segments (0: none).
Bytes Encode(const TBitmap32& Bitmap, int32_t Count, int64_t MaxChunk = 0) {
  TPortableNetworkGraphic32 Doc;
  Doc.SetSegmentCount(Count);
  if (MaxChunk > 0)
    Doc.SetMaxImageDataChunkSize(MaxChunk);
  Doc.Assign(Bitmap);
  return Save(Doc);
}

TPixels DecodeHere(const Bytes& File) {
  TPortableNetworkGraphic32 Doc;
  auto Stream = StreamOf(File);
  Doc.LoadFromStream(*Stream);
  TBitmap32 Bitmap;
  Bitmap.Assign(Doc);
  return PixelsOf(Bitmap);
}

std::vector<std::string> ProblemsOf(const Bytes& File) {
  std::vector<std::string> Texts;
  for (const TPngProblem& Problem : ValidatePng(File).Problems)
    Texts.push_back(FormatPngProblem(Problem));
  return Texts;
}

uint32_t LoadBe32(const uint8_t* P) {
  return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}

// The first row of each strip of method 0.
std::vector<int32_t> StripStarts(int32_t Height, int32_t Count) {
  std::vector<int32_t> Starts = {0};
  for (int32_t I = 1; I < Count; ++I)
    Starts.push_back(Height % Count + I * (Height / Count));
  return Starts;
}

// How a file looks: to this library, and to libpng, which applies no gamma.
struct TLooks {
  TPixels Here, LibPng;
};

TPixels DecodeThroughLibPng(const Bytes& File) {
  TLibPngImage Image;
  std::string Error;
  EXPECT_TRUE(DecodeWithLibPng(File, Image, Error)) << Error;
  return Image.Pixels;
}

TLooks LooksOf(const Bytes& File) {
  return {DecodeHere(File), DecodeThroughLibPng(File)};
}

// Everything a segmented file must be: the layout holds, this library and libpng decode it as
// Expected, and the checker finds nothing. (pngcheck refuses every file with a mARK chunk, a
// public chunk it does not know.)
// The library's segment table reader resolves File's mARK to Count strips of method 0 whose
// first rows stand alone, with no problem.
void ExpectTheReaderFollowsTheTable(const Bytes& File, uint32_t Count) {
  std::vector<TImageDataChunkFrame> Chunks;
  Bytes Table;
  int64_t TableOffset = -1;
  for (size_t At = 8; At + 12 <= File.size(); At += 12 + LoadBe32(&File[At])) {
    const std::string Name(File.begin() + long(At) + 4, File.begin() + long(At) + 8);
    const uint32_t Length = LoadBe32(&File[At]);
    if (Name == "IDAT")
      Chunks.push_back({static_cast<int64_t>(At), Length});
    if (Name == "mARK") {
      Table.assign(File.begin() + long(At) + 8, File.begin() + long(At) + 8 + Length);
      TableOffset = static_cast<int64_t>(At);
    }
  }
  ASSERT_GE(TableOffset, 0);
  TSegmentLayout Layout;
  Layout.Height = static_cast<int32_t>(LoadBe32(&File[20]));
  Layout.Chunks = Chunks;
  Layout.TableOffset = TableOffset;
  Layout.FileSize = static_cast<int64_t>(File.size());
  const TSegmentPlan Plan = PlanImageSegments(ChunkNameOf("mARK"), Table, Layout);
  EXPECT_EQ(Plan.Problem, "");
  EXPECT_TRUE(Plan.FirstRowsIndependent);
  ASSERT_EQ(Plan.Segments.size(), Count);
  const std::vector<int32_t> Starts = StripStarts(Layout.Height, static_cast<int32_t>(Count));
  for (size_t S = 0; S < Count; ++S)
    EXPECT_EQ(Plan.Segments[S].FirstRow, Starts[S]) << "segment " << S;
}

void ExpectSegmentedFile(const Bytes& File, uint32_t Count, const TLooks& Expected) {
  const TSegmentCheck Check = CheckSegments(File, Count);
  EXPECT_EQ(Check.Problems, std::vector<std::string>{});
  ExpectTheReaderFollowsTheTable(File, Count);
  EXPECT_EQ(DecodeHere(File), Expected.Here);
  EXPECT_EQ(DecodeThroughLibPng(File), Expected.LibPng);
  EXPECT_EQ(ProblemsOf(File), std::vector<std::string>{});
}

void ExpectSegmentedFile(const Bytes& File, uint32_t Count, const TPixels& Expected) {
  ExpectSegmentedFile(File, Count, TLooks{Expected, Expected});
}

// The filtered rows of a file's image data, inflated whole.
Bytes RowsOf(const Bytes& File) {
  TPortableNetworkGraphic Doc;
  auto Stream = StreamOf(File);
  Doc.LoadFromStream(*Stream);
  return Inflated(Doc);
}

// The chunk names of a file, in order.
std::vector<std::string> NamesOf(const Bytes& File) {
  std::vector<std::string> Names;
  for (size_t At = 8; At + 12 <= File.size(); At += 12 + LoadBe32(&File[At]))
    Names.emplace_back(File.begin() + long(At) + 4, File.begin() + long(At) + 8);
  return Names;
}

// The sizes of a file's IDAT chunks.
std::vector<uint32_t> ImageDataSizes(const Bytes& File) {
  std::vector<uint32_t> Sizes;
  for (size_t At = 8; At + 12 <= File.size(); At += 12 + LoadBe32(&File[At]))
    if (std::string(File.begin() + long(At) + 4, File.begin() + long(At) + 8) == "IDAT")
      Sizes.push_back(LoadBe32(&File[At]));
  return Sizes;
}

struct TEncodeCase {
  const char* Name;
  TKind Kind;
  int32_t Width, Height, Count;
};

} // namespace

class SegmentedEncoding : public ::testing::TestWithParam<TEncodeCase> {};

TEST_P(SegmentedEncoding, StripsInflateAloneAndDecodeToTheBitmapEverywhere) {
  const TEncodeCase& Case = GetParam();
  const TBitmap32 Bitmap = MakeBitmap(Case.Kind, Case.Width, Case.Height);
  const Bytes File = Encode(Bitmap, Case.Count);
  ExpectSegmentedFile(File, static_cast<uint32_t>(Case.Count), PixelsOf(Bitmap));
  const TSegmentCheck Check = CheckSegments(File, static_cast<uint32_t>(Case.Count));
  EXPECT_EQ(Check.TableType, 1);
  EXPECT_EQ(Check.ImageDataChunks, static_cast<size_t>(Case.Count));
  // The table stands before the image data, after the palette.
  const std::vector<std::string> Names = NamesOf(File);
  const auto Table = std::find(Names.begin(), Names.end(), "mARK");
  ASSERT_NE(Table, Names.end());
  EXPECT_EQ(*(Table + 1), "IDAT");

  // Only the strips' first rows may differ from the rows written without segments, and only
  // where those were filtered Up, Average or Paeth.
  const Bytes Plain = RowsOf(Encode(Bitmap, 0));
  ASSERT_EQ(Check.Rows.size(), Plain.size());
  const size_t RowSize = Plain.size() / static_cast<size_t>(Case.Height);
  const std::vector<int32_t> Starts = StripStarts(Case.Height, Case.Count);
  for (int32_t Y = 0; Y < Case.Height; ++Y) {
    const auto Row = Check.Rows.begin() + long(size_t(Y) * RowSize);
    const auto PlainRow = Plain.begin() + long(size_t(Y) * RowSize);
    const bool Start = std::find(Starts.begin(), Starts.end(), Y) != Starts.end();
    if (!Start || *PlainRow <= 1) {
      EXPECT_TRUE(std::equal(PlainRow, PlainRow + long(RowSize), Row)) << "row " << Y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SegmentedEncoding,
    ::testing::Values(TEncodeCase{"photo_two", TKind::Photo, 37, 23, 2},
                      TEncodeCase{"photo_three_with_remainder", TKind::Photo, 37, 23, 3},
                      TEncodeCase{"photo_one_row_each_but_the_first", TKind::Photo, 37, 23, 22},
                      TEncodeCase{"translucent_seven", TKind::Translucent, 29, 50, 7},
                      TEncodeCase{"grey_alpha_four", TKind::GreyAlpha, 30, 17, 4},
                      TEncodeCase{"palette_five", TKind::Palette, 45, 31, 5},
                      TEncodeCase{"one_pixel_wide", TKind::Photo, 1, 9, 8}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(SegmentedEncodingFixture, ThePhotoRowsWouldBeFilteredUpWithoutSegments) {
  // Without this the tests above would not show that strips' first rows are refiltered.
  const Bytes Plain = RowsOf(Encode(MakeBitmap(TKind::Photo, 37, 23), 0));
  const size_t RowSize = Plain.size() / 23;
  int Looking = 0;
  for (const int32_t Y : StripStarts(23, 3))
    Looking += Plain[size_t(Y) * RowSize] > 1;
  EXPECT_GE(Looking, 2);
}

TEST(SegmentedEncoding, LargeImagesInManyBlocksOnSeveralThreads) {
  // Small blocks put several blocks, compressed apart and primed with the data before them,
  // into every strip: no block may reach back across a strip's start, whichever compressor
  // (libdeflate, or zlib for index rows and repetitive data) and however many threads.
  for (const TKind Kind : {TKind::Translucent, TKind::Palette})
    for (const int Level : {1, 6, 9}) {
      SCOPED_TRACE("kind " + std::to_string(int(Kind)) + ", level " + std::to_string(Level));
      const TBitmap32 Bitmap = MakeBitmap(Kind, 300, 400);
      Bytes OneThread, FourThreads;
      for (const unsigned Threads : {1u, 4u}) {
        TBlockingScope Scope({size_t(64) << 10, Threads});
        TPortableNetworkGraphic32 Doc;
        Doc.SetSegmentCount(6);
        Doc.Assign(Bitmap);
        Doc.SetCompressionLevel(static_cast<uint8_t>(Level)); // encodes the rows again
        (Threads == 1 ? OneThread : FourThreads) = Save(Doc);
      }
      EXPECT_EQ(OneThread, FourThreads);
      ExpectSegmentedFile(FourThreads, 6, PixelsOf(Bitmap));
    }
}

TEST(SegmentedEncoding, SegmentsLargerThanTheChunkLimitTakeSeveralChunksAndOffsets) {
  const TBitmap32 Bitmap = MakeBitmap(TKind::Photo, 37, 23);
  const std::vector<uint32_t> Sizes = ImageDataSizes(Encode(Bitmap, 4));
  ASSERT_EQ(Sizes.size(), 4u);
  const uint32_t Largest = *std::max_element(Sizes.begin(), Sizes.end());
  struct TLimit {
    int64_t MaxChunk;
    uint8_t Type;
  };
  // The largest segment just fits one chunk, just does not, and takes many.
  for (const TLimit& Limit : {TLimit{Largest, 1}, TLimit{Largest - 1, 0}, TLimit{40, 0}}) {
    SCOPED_TRACE("chunks of at most " + std::to_string(Limit.MaxChunk));
    const Bytes File = Encode(Bitmap, 4, Limit.MaxChunk);
    ExpectSegmentedFile(File, 4, PixelsOf(Bitmap));
    const TSegmentCheck Check = CheckSegments(File, 4);
    EXPECT_EQ(Check.TableType, Limit.Type);
    EXPECT_EQ(Check.ImageDataChunks > 4, Limit.Type == 0);
    for (const uint32_t Size : ImageDataSizes(File))
      EXPECT_LE(Size, Limit.MaxChunk);
  }
}

// --- The document's other ways to image data -------------------------------------------------

namespace {
// basn2c08 (32 x 32 truecolour) with stale segment tables of both kinds before its image data.
Bytes WithStaleTables() {
  const Bytes Suite = ReadFileBytes(TestDataPath("pngsuite/basn2c08.png"));
  const size_t Idat = 8 + 25 + 16; // its IHDR and gAMA, then its one IDAT
  PngBuilder Builder;
  Builder.Raw(Bytes(Suite.begin() + 8, Suite.begin() + long(Idat)));
  Builder.Chunk("iDOT",
                Concat({Be32(2), Be32(0), Be32(16), Be32(40), Be32(16), Be32(16), Be32(1000)}));
  Builder.Chunk("mARK", Concat({{0, 1}, Be32(2)}));
  Builder.Raw(Bytes(Suite.begin() + long(Idat), Suite.end()));
  return Builder.Data();
}
} // namespace

TEST(SegmentedDocument, ACountCutsTheLoadedImageDataAndDropsStaleTables) {
  TPortableNetworkGraphic32 Doc;
  auto Stream = StreamOf(WithStaleTables());
  Doc.LoadFromStream(*Stream);
  const TLooks Before = LooksOf(Save(Doc));
  Doc.SetSegmentCount(5);
  EXPECT_EQ(Doc.GetSegmentCount(), 5);
  ExpectSegmentedFile(Save(Doc), 5, Before);
  // A new compression level keeps the segments.
  Doc.SetCompressionLevel(3);
  ExpectSegmentedFile(Save(Doc), 5, Before);
  Doc.SetSegmentCount(2);
  ExpectSegmentedFile(Save(Doc), 2, Before);
}

TEST(SegmentedDocument, SavingCutsImageDataLoadedAfterTheCountWasSet) {
  TPortableNetworkGraphic32 Doc;
  Doc.SetSegmentCount(3);
  auto Stream = StreamOf(WithStaleTables());
  Doc.LoadFromStream(*Stream);
  EXPECT_EQ(Doc.GetSegmentCount(), 3);
  const TLooks Before = LooksOf(ReadFileBytes(TestDataPath("pngsuite/basn2c08.png")));
  ExpectSegmentedFile(Save(Doc), 3, Before);
  // Image data a program stores itself is cut again when saved.
  TMemoryStream Raw;
  Doc.DecompressImageDataToStream(Raw);
  TMemoryStream Deflated;
  Deflated.WriteBuffer(LibraryDeflate(Bytes(Raw.Bytes().begin(), Raw.Bytes().end()), 9));
  Deflated.SetPosition(0);
  Doc.StoreImageData(Deflated);
  EXPECT_TRUE(ChunksOf<TChunkPngUnknown>(Doc).empty()) << "the table of the old image data";
  ExpectSegmentedFile(Save(Doc), 3, Before);
}

TEST(SegmentedDocument, DeinterlacingCutsTheImageData) {
  TPortableNetworkGraphic32 Doc;
  ASSERT_TRUE(LoadSuiteFile(Doc, "basi6a08.png"));
  const TLooks Before = LooksOf(Save(Doc));
  EXPECT_EQ(MessageOf([&] { Doc.SetSegmentCount(4); }),
            "Segmented image data needs a non-interlaced image");
  EXPECT_EQ(Doc.GetSegmentCount(), 0);
  Doc.SetInterlaceMethod(imNone);
  Doc.SetSegmentCount(4);
  ExpectSegmentedFile(Save(Doc), 4, Before);
  EXPECT_EQ(MessageOf([&] { Doc.SetInterlaceMethod(imAdam7); }),
            "Segmented image data needs a non-interlaced image");
  EXPECT_EQ(Doc.GetInterlaceMethod(), imNone);
}

TEST(SegmentedDocument, CountsThatCannotBeHadAreRefusedAndChangeNothing) {
  TPortableNetworkGraphic32 Doc;
  ASSERT_TRUE(LoadSuiteFile(Doc, "basn0g08.png")); // 32 rows
  const Bytes Saved = Save(Doc);
  for (const int32_t Count : {1, -1})
    EXPECT_EQ(MessageOf([&] { Doc.SetSegmentCount(Count); }), "Invalid segment count");
  for (const int32_t Count : {32, 33})
    EXPECT_EQ(MessageOf([&] { Doc.SetSegmentCount(Count); }),
              "Segment count " + std::to_string(Count) +
                  " needs an image height above it (the height is 32)");
  EXPECT_EQ(Doc.GetSegmentCount(), 0);
  EXPECT_EQ(Save(Doc), Saved);
  Doc.SetSegmentCount(31);
  ExpectSegmentedFile(Save(Doc), 31, LooksOf(Saved));

  // A count set before the image is known is checked when the image is encoded, and when the
  // document is saved.
  TPortableNetworkGraphic32 Small;
  Small.SetSegmentCount(5);
  EXPECT_EQ(MessageOf([&] { Small.Assign(MakeBitmap(TKind::Photo, 4, 5)); }),
            "Segment count 5 needs an image height above it (the height is 5)");
  TPortableNetworkGraphic32 Interlaced;
  Interlaced.SetSegmentCount(2);
  ASSERT_TRUE(LoadSuiteFile(Interlaced, "basi0g08.png"));
  EXPECT_EQ(MessageOf([&] { Save(Interlaced); }),
            "Segmented image data needs a non-interlaced image");
}

TEST(SegmentedDocument, WithoutACountReencodingDropsStaleTablesOnly) {
  TPortableNetworkGraphic32 Doc;
  auto Stream = StreamOf(WithStaleTables());
  Doc.LoadFromStream(*Stream);
  // Saved as loaded, tables and all, while the image data is the one they describe.
  EXPECT_EQ(NamesOf(Save(Doc)),
            (std::vector<std::string>{"IHDR", "gAMA", "iDOT", "mARK", "IDAT", "IEND"}));
  Doc.SetCompressionLevel(4);
  EXPECT_EQ(NamesOf(Save(Doc)), (std::vector<std::string>{"IHDR", "gAMA", "IDAT", "IEND"}));
}

TEST(SegmentedEncoding, WithoutACountTheEncoderWritesWhatItWroteBeforeSegmentsExisted) {
  // The CRC and size of whole files the encoder wrote before it knew segments, one block and
  // several, libdeflate and zlib blocks, at three levels. A deliberate change of the encoder's
  // output updates them; any other change is a fault.
  struct TGolden {
    TKind Kind;
    int32_t Width, Height;
    int Level;
    uint32_t Crc;
    size_t Size;
  };
  const TGolden Table[] = {
      {TKind::Photo, 37, 23, 9, 0x938C1FCCu, 210},
      {TKind::Translucent, 300, 400, 9, 0x176406B2u, 2515},
      {TKind::Translucent, 300, 400, 6, 0x04E25A2Du, 2905},
      {TKind::Palette, 300, 400, 9, 0x1E5C5C97u, 1302},
      {TKind::Palette, 300, 400, 6, 0x9EFB36AEu, 1523},
      {TKind::GreyAlpha, 1200, 900, 9, 0xCE54A570u, 6253},
      {TKind::Photo, 1200, 900, 3, 0x064919C9u, 9095},
      {TKind::Palette, 1200, 900, 7, 0x9C8E0974u, 9439},
  };
  for (const TGolden& G : Table) {
    SCOPED_TRACE(std::to_string(G.Width) + " x " + std::to_string(G.Height) + ", level " +
                 std::to_string(G.Level));
    TPortableNetworkGraphic32 Doc;
    Doc.SetSegmentCount(0);
    Doc.Assign(MakeBitmap(G.Kind, G.Width, G.Height));
    if (G.Level != 9)
      Doc.SetCompressionLevel(static_cast<uint8_t>(G.Level));
    const Bytes File = Save(Doc);
    EXPECT_EQ(File.size(), G.Size);
    EXPECT_EQ(Crc32(File), G.Crc);
  }
}
