// Hostile input: crafted files that try to make loading and decoding crash, hang, read outside
// a buffer or allocate memory the file cannot justify. Each case runs in a forked child under
// a memory bound and a time limit; the parent checks the outcome (success or the exact
// message) and that the child neither died nor exceeded the bound.
#include "ChildProcess.h"
#include "ChunkTesting.h"
#include "HostileCases.h"
#include "PngBuilder.h"
#include "PngSuiteOutcomes.h"
#include "png/PngValidator.h"
#include "png/TextChunks.h"
#include "png/ZLib.h"
#include "png32/PortableNetworkGraphic32.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

namespace {

constexpr int64_t MiB = HostileMiB;

// Loads File and, when it loads, decodes it into a bitmap: what the viewer does on open.
void LoadAndDecode(const Bytes& File) {
  auto Stream = StreamOf(File);
  TPortableNetworkGraphic32 Png;
  Png.LoadFromStream(*Stream);
  TBitmap32 Bitmap;
  Bitmap.Assign(Png);
}

void ExpectOutcome(const TOutcome& Outcome, const std::string& Expected, int64_t Bound) {
  EXPECT_EQ(Outcome.Result, Expected);
  if (Outcome.PeakGrowth >= 0) {
    EXPECT_LE(Outcome.PeakGrowth, Bound) << "peak resident growth in bytes";
  }
}

class HostileInput : public testing::TestWithParam<THostileCase> {};

TEST_P(HostileInput, LoadAndDecodeEndsWithTheExpectedOutcomeWithinTheBound) {
  const THostileCase& Case = GetParam();
  const Bytes File = Case.Make();
  ExpectOutcome(RunIsolated([&] { LoadAndDecode(File); }, Case.Bound), Case.Expected, Case.Bound);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, testing::ValuesIn(HostileCases()),
                         [](const testing::TestParamInfo<THostileCase>& Info) {
                           return std::string(Info.param.Name);
                         });

// --- Out of memory ----------------------------------------------------------------------------

// The interlace switch holds the raw image a second time. When the memory holds the inflated
// data but not that copy, the switch reports what it could not allocate, not a size the
// limits allow as too large.
TEST(HostileMemory, AnInterlaceSwitchTheMemoryCannotHoldIsOutOfMemory) {
  if (UnderAddressSanitizer)
    GTEST_SKIP() << "an address-space limit cannot work under AddressSanitizer; the 32-bit "
                    "build runs this test";
  // 10240 x 10240 RGBA: 400 MiB of scanlines from 400 KB of image data.
  constexpr uint32_t Side = 10240;
  const Bytes File = WithImageData(Side, Side, 8, 6, ZeroBomb(401 * MiB));
  const std::string Result = RunInChild(
      [&] {
        if (!LimitAddressSpace(AddressSpaceSize() + 640 * MiB))
          return std::string("cannot limit the address space");
        auto Stream = StreamOf(File);
        TPortableNetworkGraphic Png;
        Png.LoadFromStream(*Stream);
        try {
          Png.SetInterlaceMethod(imAdam7);
        } catch (const Exception& E) {
          return E.Message() + (Png.GetInterlaceMethod() == imNone ? "" : " (method changed)");
        }
        return std::string("switched");
      },
      120);
  EXPECT_EQ(Result, "Out of memory while allocating the raw image (40960 x 10240 bytes)");
}

// --- Image-data size -------------------------------------------------------------------------

// The bomb fixture itself: a complete, valid zlib stream about a thousand times smaller than
// what it inflates to.
TEST(HostileImageData, TheBombIsAValidZlibStream) {
  const Bytes Z = ZeroBomb(8 * MiB);
  EXPECT_LT(Z.size(), size_t(16384));
  TMemoryStream Out;
  ZDecompress(Z.data(), static_cast<int64_t>(Z.size()), Out);
  ASSERT_EQ(Out.DataSize(), 8 * MiB);
  EXPECT_TRUE(
      std::all_of(Out.Memory(), Out.Memory() + Out.DataSize(), [](uint8_t B) { return B == 0; }));
}

TEST(HostileImageData, InflationStopsAtTheImageDataSize) {
  const Bytes File = WithImageData(1024, 1024, 8, 0, ZeroBomb(int64_t(1) << 30));
  const TOutcome Outcome = RunIsolated(
      [&] {
        auto Stream = StreamOf(File);
        TPortableNetworkGraphic Png;
        Png.LoadFromStream(*Stream);
        TMemoryStream Raw;
        Png.DecompressImageDataToStream(Raw);
        if (Raw.DataSize() != 1024 * 1025 || Png.ImageDataSize() != 1024 * 1025)
          throw Exception("inflated " + std::to_string(Raw.DataSize()) + " bytes");
      },
      64 * MiB);
  ExpectOutcome(Outcome, "OK", 64 * MiB);
}

TEST(HostileImageData, ImageDataSizeOfEachLayout) {
  struct TCase {
    uint32_t Width, Height;
    uint8_t Depth, ColorType, Interlace;
    int64_t Expected;
  };
  const TCase Cases[] = {
      {4, 2, 8, 2, 0, 2 * 13},
      {0, 5, 8, 2, 0, 5},           // filter bytes only
      {5, 0x80000000u, 8, 0, 0, 0}, // a negative height has no rows
      {1, 1, 8, 0, 1, 2},           // one pass of one pixel
      // Passes of 9 × 9 at one bit: widths 2, 1, 3, 2, 5, 4, 9 over 2, 2, 1, 3, 2, 5, 4 rows.
      {9, 9, 1, 0, 1, 2 * 2 + 2 * 2 + 2 * 1 + 2 * 3 + 2 * 2 + 2 * 5 + 3 * 4},
      {0x7FFFFFFF, 0x7FFFFFFF, 1, 0, 0, (int64_t(0x10000000) + 1) * 0x7FFFFFFF},
      {16, 16, 8, 5, 0, -1}, // unknown colour type
  };
  for (const TCase& C : Cases) {
    TPortableNetworkGraphic Png;
    auto Stream = PngBuilder().Ihdr(C.Width, C.Height, C.Depth, C.ColorType, C.Interlace).Stream();
    Png.LoadFromStream(*Stream);
    EXPECT_EQ(Png.ImageDataSize(), C.Expected) << C.Width << " x " << C.Height;
  }
  TPortableNetworkGraphic Wide;
  auto Stream = PngBuilder().Ihdr(0x7FFFFFFF, 1, 16, 6).Stream();
  Wide.LoadFromStream(*Stream);
  try {
    (void)Wide.ImageDataSize();
    ADD_FAILURE() << "no exception";
  } catch (const EPngError& E) {
    EXPECT_EQ(E.Message(), "Image dimensions are too large");
  }
}

// The decoded pixels of File.
std::vector<TColor32> Decode(const Bytes& File) {
  auto Stream = StreamOf(File);
  TPortableNetworkGraphic32 Png;
  Png.LoadFromStream(*Stream);
  TBitmap32 Bitmap;
  Bitmap.Assign(Png);
  return std::vector<TColor32>(
      Bitmap.Bits(), Bitmap.Bits() + static_cast<size_t>(Bitmap.GetWidth()) * Bitmap.GetHeight());
}

// Indexes past the palette's end are no error: they decode as opaque black.
TEST(HostilePalette, IndexesPastThePaletteDecodeAsOpaqueBlack) {
  const Bytes File = PngBuilder()
                         .Ihdr(4, 1, 8, 3)
                         .Chunk("PLTE", {255, 0, 0, 0, 255, 0})
                         .ImageData({0, 0, 1, 2, 255})
                         .Iend()
                         .Data();
  EXPECT_EQ(Decode(File),
            (std::vector<TColor32>{0xFFFF0000u, 0xFF00FF00u, 0xFF000000u, 0xFF000000u}));
}

// --- Files larger than their chunks --------------------------------------------------------

// A small image followed by gigabytes the file system does not store: reading it costs what
// its chunks hold, whether the document opens the file itself or the file is first read into
// memory as the viewer and the inspector do.
struct TTailCase {
  const char* Name;
  Bytes Head;
  std::string Expected;
  int64_t TailRead; // bytes of the tail the loader needs to see its outcome
};

class HostileFileTail : public testing::TestWithParam<TTailCase> {};

TEST_P(HostileFileTail, LoadingReadsNothingOfTheTail) {
  constexpr int64_t Tail = int64_t(3) << 30;
  const TTailCase& Case = GetParam();
  const std::string Path = WriteSparseFile(std::string(Case.Name) + ".png", Case.Head, Tail);
  const TOutcome FromFile = RunIsolated(
      [&] {
        TPortableNetworkGraphic32 Png;
        Png.LoadFromFile(Path);
        TBitmap32 Bitmap;
        Bitmap.Assign(Png);
      },
      16 * MiB);
  ExpectOutcome(FromFile, Case.Expected, 16 * MiB);

  const TOutcome ThroughMemory = RunIsolated(
      [&] {
        TMemoryStream Stream;
        TPortableNetworkGraphic::ReadPngFile(Path, Stream);
        if (Stream.DataSize() != static_cast<int64_t>(Case.Head.size()) + Case.TailRead)
          throw Exception("read " + std::to_string(Stream.DataSize()) + " bytes");
        TPortableNetworkGraphic32 Png;
        Png.LoadFromStream(Stream);
        TBitmap32 Bitmap;
        Bitmap.Assign(Png);
      },
      16 * MiB);
  ExpectOutcome(ThroughMemory, Case.Expected, 16 * MiB);
}

// A stream of Head followed by zeros up to a size far beyond any memory, as a device or a
// network stream may report; it counts how far it was read.
class TTailStream : public TStream {
public:
  TTailStream(Bytes Head, int64_t Size) : FHead(std::move(Head)), FSize(Size) {}

  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t N = std::clamp<int64_t>(FSize - FPosition, 0, std::max<int64_t>(Count, 0));
    auto* Out = static_cast<uint8_t*>(Buffer);
    for (int64_t I = 0; I < N; ++I) {
      const int64_t At = FPosition + I;
      Out[I] = At < static_cast<int64_t>(FHead.size()) ? FHead[static_cast<size_t>(At)] : 0;
    }
    FPosition += N;
    FFurthest = std::max(FFurthest, FPosition);
    return N;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const int64_t Base = Origin == TSeekOrigin::soBeginning ? 0
                         : Origin == TSeekOrigin::soCurrent ? FPosition
                                                            : FSize;
    FPosition = std::clamp<int64_t>(Base + Offset, 0, FSize);
    return FPosition;
  }
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t) override { throw Exception("the stream has a fixed size"); }

  // The end of the furthest read.
  int64_t Furthest() const { return FFurthest; }

private:
  Bytes FHead;
  int64_t FSize;
  int64_t FPosition = 0;
  int64_t FFurthest = 0;
};

TEST_P(HostileFileTail, LoadingAStreamOfAHugeSizeReadsNothingOfTheTail) {
  const TTailCase& Case = GetParam();
  const TOutcome Outcome = RunIsolated(
      [&] {
        TTailStream Stream(Case.Head, int64_t(1) << 50);
        TPortableNetworkGraphic32 Png;
        std::string Loaded;
        try {
          Png.LoadFromStream(Stream);
        } catch (const Exception& E) {
          Loaded = E.Message();
        }
        if (Stream.Furthest() > static_cast<int64_t>(Case.Head.size()) + Case.TailRead)
          throw Exception("read up to " + std::to_string(Stream.Furthest()));
        if (!Loaded.empty())
          throw Exception(Loaded);
        TBitmap32 Bitmap;
        Bitmap.Assign(Png);
      },
      16 * MiB);
  ExpectOutcome(Outcome, Case.Expected, 16 * MiB);
}

Bytes SmallImage(bool WithEnd) {
  PngBuilder B;
  B.Ihdr(4, 4, 8, 2).Chunk("tEXt", Concat({Text("Comment"), {0}, Text("a tail follows")}));
  B.ImageData(FlatScanlines(12, 4));
  if (WithEnd)
    B.Iend();
  return B.Data();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileFileTail,
    testing::Values(TTailCase{"AfterTheEnd", SmallImage(true), "OK", 0},
                    // The zeros read as a chunk of length 0 whose CRC does not match.
                    TTailCase{"WithoutAnEnd", SmallImage(false), "CRC Error", 12}),
    [](const testing::TestParamInfo<TTailCase>& Info) { return std::string(Info.param.Name); });

// --- Hostile texts ---------------------------------------------------------------------------

// Files whose only fault is the size of their texts open within the bound and keep the texts
// past the limits compressed; a file whose inflated texts were compressed at level 9 saves back
// byte for byte.
TEST(HostileTexts, LargeTextsOpenWithinTheBoundAndSaveBackUnchanged) {
  struct TCase {
    const char* Name;
    Bytes File;
    size_t Inflated;    // texts whose text was inflated
    size_t Kept;        // texts kept compressed
    bool SavedAsLoaded; // every text written back as the file has it
  };
  const Bytes Bomb = ZeroBomb(int64_t(1) << 30);
  const TCase Cases[] = {
      {"one text of 1 GiB in zTXt and in iTXt, one small one",
       PngBuilder()
           .Ihdr(1, 1, 8, 0)
           .Chunk("zTXt", Concat({Text("Comment"), {0, 0}, Bomb}))
           .Chunk("iTXt", Concat({Text("XML:com.adobe.xmp"), {0, 1, 0}, {0}, {0}, Bomb}))
           .Chunk("zTXt", Concat({Text("Title"), {0, 0}, Deflate(Text("small"))}))
           .ImageData({0, 0})
           .Iend()
           .Data(),
       1, 2, true},
      {"100 texts of 8 MiB", ManyLargeCompressedTexts(),
       static_cast<size_t>(MaxInflatedDocumentSize / (8 * MiB)),
       100 - static_cast<size_t>(MaxInflatedDocumentSize / (8 * MiB)), false},
  };
  constexpr int64_t Bound = 96 * MiB;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TOutcome Outcome = RunIsolated(
        [&] {
          TPortableNetworkGraphic Png;
          Png.LoadFromStream(*StreamOf(C.File));
          size_t Inflated = 0, Kept = 0;
          for (const auto* Chunk : ChunksOf<TCustomChunkPngText>(Png))
            ++(Chunk->GetTextState() == tsInflated ? Inflated : Kept);
          if (Inflated != C.Inflated || Kept != C.Kept)
            throw Exception(std::to_string(Inflated) + " texts inflated, " + std::to_string(Kept) +
                            " kept");
          if (C.SavedAsLoaded && Save(Png) != C.File)
            throw Exception("saved file differs");
        },
        Bound);
    ExpectOutcome(Outcome, "OK", Bound);
  }
}

// --- Re-encoding hostile documents ----------------------------------------------------------

// The interlace switch and the recompression inflate, transcode and deflate the image data:
// bombs and rows wider than the data cost no more than the image.
TEST(HostileReencoding, InterlaceSwitchAndRecompressionStayWithinTheBound) {
  struct TCase {
    const char* Name;
    Bytes File;
    std::function<void(TPortableNetworkGraphic&)> Change;
    std::string Expected;
  };
  auto ToAdam7 = [](TPortableNetworkGraphic& Png) { Png.SetInterlaceMethod(imAdam7); };
  auto ToPlain = [](TPortableNetworkGraphic& Png) { Png.SetInterlaceMethod(imNone); };
  auto Level1 = [](TPortableNetworkGraphic& Png) { Png.SetCompressionLevel(1); };
  const Bytes Wide = PngBuilder().Ihdr((1 << 28) - 1, 1, 16, 6).ImageData({0, 1, 2}).Iend().Data();
  const Bytes WideAdam7 =
      PngBuilder().Ihdr((1 << 28) - 1, 1, 16, 6, 1).ImageData({0, 1, 2}).Iend().Data();
  const Bytes Bomb = WithImageData(1024, 1024, 8, 0, ZeroBomb(int64_t(1) << 30));
  const Bytes BombAdam7 = WithImageData(1024, 1024, 8, 0, ZeroBomb(int64_t(1) << 30), 1);
  // An animation of eight frames of the image's size, each fdAT a bomb of 1 GiB: each frame
  // is inflated only as far as its rows go.
  PngBuilder Animated;
  Animated.Ihdr(1024, 1024, 8, 0).Chunk("acTL", Concat({Be32(9), Be32(0)}));
  Animated.Idat(ZeroBomb(2 * MiB));
  const Bytes FrameBomb = ZeroBomb(int64_t(1) << 30);
  // After the sequence number: the image's size at 0, 0, shown for 1/10 s.
  const Bytes FrameControl = Concat({Be32(1024), Be32(1024), Be32(0), Be32(0), Be32(0x0001000A)});
  for (uint32_t Frame = 0; Frame < 8; ++Frame)
    Animated.Chunk("fcTL", Concat({Be32(2 * Frame), FrameControl, {0, 0}}))
        .Chunk("fdAT", Concat({Be32(2 * Frame + 1), FrameBomb}));
  const Bytes FrameBombs = Animated.Iend().Data();
  const TCase Cases[] = {
      {"wide row to Adam7", Wide, ToAdam7, "Data not complete"},
      {"wide Adam7 row to non-interlaced", WideAdam7, ToPlain, "Data not complete"},
      {"bomb to Adam7", Bomb, ToAdam7, "OK"},
      {"Adam7 bomb to non-interlaced", BombAdam7, ToPlain, "OK"},
      {"bomb recompressed", Bomb, Level1, "OK"},
      {"animation frame bombs to Adam7", FrameBombs, ToAdam7, "OK"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TOutcome Outcome = RunIsolated(
        [&] {
          auto Stream = StreamOf(C.File);
          TPortableNetworkGraphic Png;
          Png.LoadFromStream(*Stream);
          C.Change(Png);
        },
        128 * MiB);
    ExpectOutcome(Outcome, C.Expected, 128 * MiB);
  }
}

// --- Adam7 against its non-interlaced twin ---------------------------------------------------

// Pixels of BitsPerPixel bits, packed into rows from the most significant bit.
struct TFormat {
  uint8_t Depth, ColorType, Channels;
};

void PutBits(Bytes& Row, int64_t Bit, uint64_t Value, int Bits) {
  for (int B = Bits - 1; B >= 0; --B, ++Bit)
    if ((Value >> B) & 1u)
      Row[static_cast<size_t>(Bit >> 3)] |= static_cast<uint8_t>(0x80u >> (Bit & 7));
}

// Filtered scanlines (filter type 0) of the pixels at the given columns of the given rows.
Bytes PackRows(const std::vector<uint64_t>& Pixels, int32_t Width, int Bits,
               const std::vector<int32_t>& Rows, const std::vector<int32_t>& Columns) {
  Bytes Out;
  for (const int32_t Y : Rows) {
    Bytes Row((Columns.size() * static_cast<size_t>(Bits) + 7) / 8, 0);
    for (size_t K = 0; K < Columns.size(); ++K)
      PutBits(Row, static_cast<int64_t>(K) * Bits,
              Pixels[static_cast<size_t>(Y) * Width + Columns[K]], Bits);
    Out.push_back(0);
    Out.insert(Out.end(), Row.begin(), Row.end());
  }
  return Out;
}

TEST(HostileAdam7, EverySmallSizeDecodesLikeItsNonInterlacedTwin) {
  static constexpr int32_t RowStart[7] = {0, 0, 4, 0, 2, 0, 1};
  static constexpr int32_t ColumnStart[7] = {0, 4, 0, 2, 0, 1, 0};
  static constexpr int32_t RowStep[7] = {8, 8, 8, 4, 4, 2, 2};
  static constexpr int32_t ColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};
  const TFormat Formats[] = {{1, 0, 1}, {2, 0, 1}, {4, 3, 1}, {16, 0, 1}, {8, 2, 3}, {16, 6, 4}};
  uint64_t Seed = 12345;
  auto Next = [&] {
    Seed = Seed * 6364136223846793005ull + 1442695040888963407ull;
    return Seed >> 11;
  };
  for (const TFormat& F : Formats) {
    const int Bits = F.Depth * F.Channels;
    for (int32_t W = 1; W <= 9; ++W)
      for (int32_t H = 1; H <= 9; ++H) {
        std::vector<uint64_t> Pixels(static_cast<size_t>(W) * H);
        for (uint64_t& P : Pixels)
          P = Bits == 64 ? Next() : Next() & ((uint64_t(1) << Bits) - 1);
        std::vector<int32_t> AllRows, AllColumns;
        for (int32_t Y = 0; Y < H; ++Y)
          AllRows.push_back(Y);
        for (int32_t X = 0; X < W; ++X)
          AllColumns.push_back(X);
        const Bytes Plain = PackRows(Pixels, W, Bits, AllRows, AllColumns);
        Bytes Interlaced;
        for (int P = 0; P < 7; ++P) {
          std::vector<int32_t> Rows, Columns;
          for (int32_t Y = RowStart[P]; Y < H; Y += RowStep[P])
            Rows.push_back(Y);
          for (int32_t X = ColumnStart[P]; X < W; X += ColumnStep[P])
            Columns.push_back(X);
          if (Rows.empty() || Columns.empty())
            continue; // an empty pass has no bytes at all
          const Bytes Pass = PackRows(Pixels, W, Bits, Rows, Columns);
          Interlaced.insert(Interlaced.end(), Pass.begin(), Pass.end());
        }
        auto File = [&](const Bytes& Lines, uint8_t Interlace) {
          PngBuilder B;
          B.Ihdr(static_cast<uint32_t>(W), static_cast<uint32_t>(H), F.Depth, F.ColorType,
                 Interlace);
          if (F.ColorType == 3) {
            Bytes Palette;
            for (int K = 0; K < 16; ++K)
              Palette.insert(Palette.end(),
                             {static_cast<uint8_t>(K * 16), static_cast<uint8_t>(255 - K),
                              static_cast<uint8_t>(K * 7)});
            B.Chunk("PLTE", Palette);
          }
          return B.ImageData(Lines).Iend().Data();
        };
        SCOPED_TRACE(testing::Message() << "depth " << int(F.Depth) << ", colour type "
                                        << int(F.ColorType) << ", " << W << " x " << H);
        EXPECT_EQ(Decode(File(Interlaced, 1)), Decode(File(Plain, 0)));
      }
  }
}

// --- PngSuite's broken files -----------------------------------------------------------------

TEST(HostilePngSuite, EveryBrokenFileFailsWithItsMessage) {
  const auto& Cases = PngSuiteRefusedFiles();
  size_t Seen = 0;
  for (const auto& Entry : std::filesystem::directory_iterator(TestDataPath("pngsuite")))
    if (Entry.path().filename().string()[0] == 'x')
      ++Seen;
  EXPECT_EQ(Seen, Cases.size()) << "a broken PngSuite file without an expected message";
  for (const auto& [Name, Message] : Cases) {
    const Bytes File = ReadFileBytes(TestDataPath("pngsuite/" + Name));
    SCOPED_TRACE(Name);
    ExpectOutcome(RunIsolated([&] { LoadAndDecode(File); }, 64 * MiB), Message, 64 * MiB);
  }
}

// --- Regressions found by fuzzing ------------------------------------------------------------

// Every file of tests/data/regressions made the library crash, hang, overrun or overallocate
// once; now each loads and decodes or ends with a library exception, within the bound (which
// leaves room for the sanitizer's shadow of a bitmap at the pixel ceiling).
TEST(HostileRegressions, EveryFuzzFindingEndsCleanly) {
  const std::filesystem::path Folder = TestDataPath("regressions");
  if (!std::filesystem::exists(Folder))
    GTEST_SKIP() << "no regression fixtures";
  for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
    if (!Entry.is_regular_file() || Entry.path().extension() == ".md")
      continue;
    const Bytes File = ReadFileBytes(Entry.path().string());
    SCOPED_TRACE(Entry.path().filename().string());
    const TOutcome Outcome = RunIsolated(
        [&] {
          // The checker walks the same bytes on its own: it must end cleanly too.
          ValidatePng(File);
          try {
            LoadAndDecode(File);
          } catch (const EPngError&) {
          } catch (const EOutOfResources&) {
          }
        },
        256 * MiB);
    ExpectOutcome(Outcome, "OK", 256 * MiB);
  }
}

} // namespace

// A chunk of gigabytes is read once: loading holds the file's bytes (when they were read into
// memory first, as the window reads a file) and the one copy the chunk keeps, its CRC computed
// as it is read, and a chunk whose CRC is wrong fails with "CRC Error" after it was parsed.
// Loading stays within twice the file up to the end of IEND plus 64 MiB (sparse files, no disk).
TEST(HostileInputTest, AHugeChunkIsReadOnceWithinTwiceTheFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "gigabytes of chunk data under the sanitizer; the 32-bit build checks the bound";
#endif
  struct THugeChunkCase {
    const char* Name;
    const char* Chunk;
    uint32_t Length;
    bool ReadIntoMemoryFirst; // as the window does: ReadPngFile, then LoadFromStream
  };
  const THugeChunkCase Cases[] = {
      // An unknown chunk's bytes go into one block aligned for huge pages: 2 GiB - 64 MiB is
      // what a 32-bit process finds room for in one piece.
      {"2 GiB - 64 MiB unknown chunk from the file", "prVt", 0x7C000000u, false},
      {"2 GiB tEXt from the file", "tEXt", 0x7FFFFFFFu, false},
      {"600 MiB unknown chunk read into memory first", "prVt", 600u << 20, true},
      {"600 MiB tEXt read into memory first", "tEXt", 600u << 20, true},
  };
  for (const THugeChunkCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The data and the CRC are zeros: the CRC does not match.
    const Bytes Head =
        PngBuilder().Ihdr(1, 1, 8, 0).Raw(Concat({Be32(Case.Length), Text(Case.Chunk)})).Data();
    const int64_t Size = static_cast<int64_t>(Head.size()) + int64_t{Case.Length} + 4;
    const std::string Path = WriteSparseFile("huge-chunk.png", Head, int64_t{Case.Length} + 4);
    const int64_t Bound = 2 * Size + 64 * MiB;
    const TOutcome Outcome = RunIsolated(
        [&] {
          TPortableNetworkGraphic Png;
          if (!Case.ReadIntoMemoryFirst) {
            Png.LoadFromFile(Path);
            return;
          }
          TMemoryStream Stream;
          TPortableNetworkGraphic::ReadPngFile(Path, Stream);
          Png.LoadFromStream(Stream);
        },
        Bound);
    ExpectOutcome(Outcome, "CRC Error", Bound);
    std::filesystem::remove(Path);
  }
}
