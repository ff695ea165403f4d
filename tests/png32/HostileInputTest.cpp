// Hostile input: crafted files that try to make loading and decoding crash, hang, read outside
// a buffer or allocate memory the file cannot justify. Each case runs in a forked child under
// a memory bound and a time limit; the parent checks the outcome (success or the exact
// message) and that the child neither died nor exceeded the bound.
#include "PngBuilder.h"
#include "png32/PortableNetworkGraphic32.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define LUMORA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMORA_UNDER_ASAN 1
#endif
#endif

namespace {

constexpr int64_t MiB = int64_t(1) << 20;

// --- Isolated runs ---------------------------------------------------------------------------

// A value of the "Vm…:" lines of /proc/self/status in bytes, or -1.
int64_t ProcStatus(const char* Key) {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  const size_t KeyLength = std::strlen(Key);
  while (std::getline(Status, Line))
    if (Line.compare(0, KeyLength, Key) == 0 && Line.size() > KeyLength && Line[KeyLength] == ':')
      return std::stoll(Line.substr(KeyLength + 1)) * 1024;
  return -1;
}

struct TOutcome {
  std::string Result; // "OK", the exception's message, or what killed the child
  int64_t PeakGrowth; // peak resident growth in bytes while Action ran (sanitizer builds), or -1
};

// Runs Action in a forked child. Without AddressSanitizer the child's address space is capped
// at its current size plus Bound, so any allocation beyond it fails inside Action; under the
// sanitizer (which reserves terabytes of address space) the peak resident size is measured
// instead. A child that runs longer than TimeLimit seconds is killed.
TOutcome RunIsolated(const std::function<void()>& Action, int64_t Bound, unsigned TimeLimit = 120) {
  int Pipe[2];
  if (pipe(Pipe) != 0)
    return {"pipe failed", -1};
  const pid_t Child = fork();
  if (Child < 0)
    return {"fork failed", -1};
  if (Child == 0) {
    close(Pipe[0]);
    alarm(TimeLimit);
    int64_t Before = -1;
#ifdef LUMORA_UNDER_ASAN
    (void)Bound;
    {
      std::ofstream Reset("/proc/self/clear_refs");
      Reset << "5"; // resets the peak resident size
    }
    Before = ProcStatus("VmRSS");
#else
    const int64_t Space = ProcStatus("VmSize");
    if (Space > 0) {
      const rlimit Limit{static_cast<rlim_t>(Space + Bound), static_cast<rlim_t>(Space + Bound)};
      setrlimit(RLIMIT_AS, &Limit);
    }
#endif
    std::string Result;
    try {
      Action();
      Result = "OK";
    } catch (const Exception& E) {
      Result = E.Message();
    } catch (const std::exception& E) {
      Result = std::string("non-library exception: ") + E.what();
    }
    int64_t Growth = -1;
    if (Before >= 0)
      Growth = ProcStatus("VmHWM") - Before;
    Result += "\n" + std::to_string(Growth);
    const ssize_t Written = write(Pipe[1], Result.data(), Result.size());
    (void)Written;
    close(Pipe[1]);
    _exit(0);
  }
  close(Pipe[1]);
  std::string Text;
  char Block[4096];
  for (;;) {
    const ssize_t N = read(Pipe[0], Block, sizeof(Block));
    if (N <= 0)
      break;
    Text.append(Block, static_cast<size_t>(N));
  }
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (WIFSIGNALED(Status))
    return {WTERMSIG(Status) == SIGALRM ? "killed: time limit exceeded (hang)"
                                        : "killed by signal " + std::to_string(WTERMSIG(Status)),
            -1};
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
    return {"child exited with status " + std::to_string(WEXITSTATUS(Status)), -1};
  const size_t Split = Text.rfind('\n');
  if (Split == std::string::npos)
    return {"no result from child", -1};
  return {Text.substr(0, Split), std::stoll(Text.substr(Split + 1))};
}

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

// --- Fixture builders ------------------------------------------------------------------------

Bytes IhdrPayload(uint32_t Width, uint32_t Height, uint8_t Depth, uint8_t ColorType,
                  uint8_t Interlace = 0) {
  return Concat({Be32(Width), Be32(Height), {Depth, ColorType, 0, 0, Interlace}});
}

// Filtered scanlines (filter type 0) of an image whose every row byte is Value.
Bytes FlatScanlines(int64_t RowBytes, int64_t Rows, uint8_t Value = 0x5A) {
  Bytes Out;
  for (int64_t Y = 0; Y < Rows; ++Y) {
    Out.push_back(0);
    Out.insert(Out.end(), static_cast<size_t>(RowBytes), Value);
  }
  return Out;
}

// A complete zlib stream of Total zero bytes, built without inflating or deflating Total
// bytes: each block of 1 MiB zeros is deflated after a full flush, which resets the
// compressor's history, so every such block compresses to the same bytes and is repeated.
Bytes ZeroBomb(int64_t Total) {
  constexpr int64_t Block = MiB;
  const Bytes Zeros(static_cast<size_t>(Block), 0);
  z_stream Z{};
  deflateInit(&Z, 9);
  Bytes Out(static_cast<size_t>(deflateBound(&Z, Block)) + 64);
  auto Run = [&](const uint8_t* In, uInt InSize, int Flush) {
    Bytes Produced;
    Z.next_in = const_cast<Bytef*>(In);
    Z.avail_in = InSize;
    do {
      Z.next_out = Out.data();
      Z.avail_out = static_cast<uInt>(Out.size());
      deflate(&Z, Flush);
      Produced.insert(Produced.end(), Out.data(), Out.data() + (Out.size() - Z.avail_out));
    } while (Z.avail_out == 0);
    return Produced;
  };
  Bytes Stream = Run(Zeros.data(), Block, Z_FULL_FLUSH); // zlib header and the first block
  const Bytes Repeated = Run(Zeros.data(), Block, Z_FULL_FLUSH);
  Stream.reserve(Stream.size() + Repeated.size() * static_cast<size_t>(Total / Block));
  for (int64_t Done = 2 * Block; Done <= Total; Done += Block)
    Stream.insert(Stream.end(), Repeated.begin(), Repeated.end());
  const int64_t Whole = std::max<int64_t>(Total / Block, 2) * Block;
  // The final empty block; the Adler-32 trailer is replaced by that of Whole zero bytes.
  Bytes Tail = Run(nullptr, 0, Z_FINISH);
  deflateEnd(&Z);
  Tail.resize(Tail.size() - 4);
  Stream.insert(Stream.end(), Tail.begin(), Tail.end());
  const uint32_t Adler = (static_cast<uint32_t>(Whole % 65521) << 16) | 1u;
  const Bytes Trailer = Be32(Adler);
  Stream.insert(Stream.end(), Trailer.begin(), Trailer.end());
  return Stream;
}

PngBuilder Gray8(uint32_t Width, uint32_t Height, uint8_t Interlace = 0) {
  PngBuilder B;
  B.Ihdr(Width, Height, 8, 0, Interlace);
  return B;
}

// A file whose IDAT data is exactly Z.
Bytes WithImageData(uint32_t Width, uint32_t Height, uint8_t Depth, uint8_t ColorType,
                    const Bytes& Z, uint8_t Interlace = 0) {
  return PngBuilder().Ihdr(Width, Height, Depth, ColorType, Interlace).Idat(Z).Iend().Data();
}

// A 4 × 2 true-colour image whose second row has filter type Filter.
Bytes WithFilterType(uint8_t Filter) {
  Bytes Lines = FlatScanlines(12, 2);
  Lines[13] = Filter;
  return WithImageData(4, 2, 8, 2, Deflate(Lines));
}

// --- The table -------------------------------------------------------------------------------

struct THostileCase {
  const char* Name;
  std::function<Bytes()> Make;
  std::string Expected; // "OK" or the message
  int64_t Bound;        // memory bound of load + decode, bytes
};

std::string OkIf(bool Condition, const char* Message) {
  return Condition ? "OK" : Message;
}

const std::vector<THostileCase>& HostileCases() {
  static const std::vector<THostileCase> Cases = {
      // Dimensions: each side alone, the product, and byte counts that wrap 32 bits.
      {"WidthAtTheSignedMaximum",
       [] {
         return Gray8(0x7FFFFFFF, 1).ImageData({0, 0}).Iend().Data();
       },
       "Bitmap size is too large", 64 * MiB},
      {"HeightAtTheSignedMaximum",
       [] {
         return Gray8(1, 0x7FFFFFFF).ImageData({0, 0}).Iend().Data();
       },
       "Bitmap size is too large", 64 * MiB},
      {"WidthWithTheTopBitSet",
       [] {
         return Gray8(0x80000000u, 1).ImageData({0, 0}).Iend().Data();
       },
       "Bitmap size is too large", 64 * MiB},
      {"HeightOfAllOnes",
       [] {
         return Gray8(1, 0xFFFFFFFFu).ImageData({0, 0}).Iend().Data();
       },
       "Bitmap size is too large", 64 * MiB},
      {"ProductWrapsThirtyTwoBits",
       // 65536 × 65537 pixels: the 32-bit product is 65536.
       [] {
         return Gray8(65536, 65537).ImageData({0, 0}).Iend().Data();
       },
       "Bitmap size is too large", 64 * MiB},
      {"ProductJustAboveTheBitmapCeiling",
       [] {
         return Gray8(16385, 16384).ImageData({0, 0}).Iend().Data();
       },
       "Bitmap size is too large", 64 * MiB},
      {"RowBytesWrapThirtyTwoBits",
       // 2^30 pixels of 8 bytes: 2^33 row bytes; no pixels since the height is 0.
       [] { return PngBuilder().Ihdr(0x40000000, 0, 16, 6).ImageData({0}).Iend().Data(); },
       "Image dimensions are too large", 64 * MiB},
      {"RowBytesJustAboveTheSignedMaximum",
       [] { return PngBuilder().Ihdr(0x20000000, 0, 8, 6).ImageData({0}).Iend().Data(); },
       "Image dimensions are too large", 64 * MiB},
      {"Adam7RowBytesWrapThirtyTwoBits",
       [] { return PngBuilder().Ihdr(0x7FFFFFFF, 0, 16, 2, 1).ImageData({0}).Iend().Data(); },
       "Image dimensions are too large", 64 * MiB},
      // Rows far wider than the data at hand: the row buffers must not be sized by the header.
      {"WideRowWithoutData",
       [] {
         return PngBuilder().Ihdr((1 << 28) - 1, 1, 16, 6).ImageData({0, 1, 2}).Iend().Data();
       },
       "Data not complete", 1200 * MiB},
      {"WideAdam7RowWithoutData",
       [] {
         return PngBuilder().Ihdr((1 << 28) - 1, 1, 16, 6, 1).ImageData({0, 1, 2}).Iend().Data();
       },
       "Data not complete", 1200 * MiB},
      {"EmptyWidthWithManyRows",
       // Width 0 has only filter bytes: 2^20 of them must be present.
       [] { return Gray8(0, 1 << 20).ImageData(Bytes(1 << 20, 0)).Iend().Data(); }, "OK", 64 * MiB},

      // Decompression bombs: 4 GiB of zeros in about 4 MB of IDAT. Only what the image needs
      // is inflated and kept.
      {"ZlibBombInImageData",
       [] { return WithImageData(1024, 1024, 8, 0, ZeroBomb(int64_t(4) << 30)); }, "OK", 96 * MiB},
      {"ZlibBombInAdam7ImageData",
       [] { return WithImageData(1000, 999, 8, 6, ZeroBomb(int64_t(4) << 30), 1); }, "OK",
       128 * MiB},
      {"ZlibBombWithAnUnknownColourType",
       [] { return WithImageData(16, 16, 8, 5, ZeroBomb(int64_t(1) << 30)); },
       "Image data is too large", 96 * MiB},
      {"ZlibBombInCompressedText",
       [] {
         return Gray8(1, 1)
             .Chunk("zTXt", Concat({Text("Comment"), {0, 0}, ZeroBomb(int64_t(1) << 30)}))
             .ImageData({0, 0})
             .Iend()
             .Data();
       },
       "Compressed text is too large", 96 * MiB},

      // Truncated image data: the zlib stream cut short, and complete streams with too few rows.
      {"EmptyImageData", [] { return WithImageData(8, 8, 8, 0, {}); }, "Error during decompression",
       64 * MiB},
      {"ImageDataCutAfterTheZlibHeader",
       [] {
         Bytes Z = Deflate(FlatScanlines(8, 8));
         Z.resize(2);
         return WithImageData(8, 8, 8, 0, Z);
       },
       "Error during decompression", 64 * MiB},
      {"ImageDataCutInTheMiddle",
       [] {
         Bytes Z = Deflate(FlatScanlines(300, 300, 0), 0); // stored blocks: cut mid-data
         Z.resize(Z.size() / 2);
         return WithImageData(300, 300, 8, 0, Z);
       },
       "Error during decompression", 64 * MiB},
      {"ImageDataWithoutItsChecksum",
       [] {
         Bytes Z = Deflate(FlatScanlines(8, 8));
         Z.resize(Z.size() - 4);
         return WithImageData(8, 8, 8, 0, Z);
       },
       "Error during decompression", 64 * MiB},
      {"ImageDataOneByteShortOfTheLastRow",
       [] {
         Bytes Lines = FlatScanlines(8, 8);
         Lines.pop_back();
         return WithImageData(8, 8, 8, 0, Deflate(Lines));
       },
       "Data not complete", 64 * MiB},
      {"ImageDataWithHalfTheRows",
       [] { return WithImageData(8, 8, 8, 0, Deflate(FlatScanlines(8, 4))); }, "Data not complete",
       64 * MiB},
      {"Adam7ImageDataShort",
       [] {
         Bytes Lines(static_cast<size_t>(2 * 7 + 9), 0); // 9 × 9 grey needs more than this
         return WithImageData(9, 9, 8, 0, Deflate(Lines), 1);
       },
       "Data not complete", 64 * MiB},
      {"FileCutInsideTheImageDataChunk",
       [] {
         Bytes File = WithImageData(8, 8, 8, 0, Deflate(FlatScanlines(8, 8)));
         File.resize(File.size() - 20);
         return File;
       },
       "Not a valid PNG file", 64 * MiB},

      // Chunk lengths that promise more than the file holds.
      {"ChunkLengthNearTwoToTheThirtyOne",
       [] { return Gray8(1, 1).ChunkWithLength("tEXt", 0x7FFFFFF0, Text("a\0b")).Iend().Data(); },
       "Not a valid PNG file", 64 * MiB},
      {"ImageDataChunkLengthNearTwoToTheThirtyOne",
       [] {
         return Gray8(1, 1).ChunkWithLength("IDAT", 0x7FFFFFFF, {0x78, 0x9C}).Data();
       },
       "Not a valid PNG file", 64 * MiB},
      {"ChunkLengthWithTheTopBitSet",
       [] { return Gray8(1, 1).ChunkWithLength("zTXt", 0x80000000u, {}).Iend().Data(); },
       "Not a valid PNG file", 64 * MiB},
      {"HeaderLengthOfAllOnes",
       [] {
         return PngBuilder().ChunkWithLength("IHDR", 0xFFFFFFFFu, IhdrPayload(1, 1, 8, 0)).Data();
       },
       "Not a valid PNG file", 64 * MiB},

      // Many empty chunks: each costs its object, none loops without reading.
      {"ManyZeroLengthImageDataChunks",
       [] {
         // 200000 chunks of 12 bytes each, appended at once.
         const Bytes Empty = Concat({Be32(0), Text("IDAT"), Be32(Crc32(Text("IDAT")))});
         Bytes Many;
         for (int I = 0; I < 200000; ++I)
           Many.insert(Many.end(), Empty.begin(), Empty.end());
         PngBuilder B = Gray8(4, 4);
         B.Raw(Many);
         return B.ImageData(FlatScanlines(4, 4)).Iend().Data();
       },
       "OK", 192 * MiB},

      // Palettes and transparency that do not match the indices.
      {"PaletteShorterThanTheIndicesUsed",
       [] {
         Bytes Lines;
         for (int Y = 0; Y < 4; ++Y) {
           Lines.push_back(0);
           for (int X = 0; X < 64; ++X)
             Lines.push_back(static_cast<uint8_t>(X * 4 + Y));
         }
         return PngBuilder()
             .Ihdr(64, 4, 8, 3)
             .Chunk("PLTE", {255, 0, 0, 0, 255, 0})
             .ImageData(Lines)
             .Iend()
             .Data();
       },
       "OK", 64 * MiB},
      {"IndexedWithoutPalette",
       [] {
         return PngBuilder().Ihdr(16, 2, 4, 3).ImageData(FlatScanlines(8, 2, 0xFF)).Iend().Data();
       },
       "OK", 64 * MiB},
      {"TransparencyLongerThanThePalette",
       [] {
         return PngBuilder()
             .Ihdr(4, 1, 8, 3)
             .Chunk("PLTE", {1, 2, 3, 4, 5, 6})
             .Chunk("tRNS", Bytes(200, 0x80))
             .ImageData({0, 0, 1, 2, 199})
             .Iend()
             .Data();
       },
       "OK", 64 * MiB},
      {"TransparencyLongerThanAnyPalette",
       [] {
         return PngBuilder()
             .Ihdr(1, 1, 8, 3)
             .Chunk("PLTE", {1, 2, 3})
             .Chunk("tRNS", Bytes(300, 0x80))
             .ImageData({0, 0})
             .Iend()
             .Data();
       },
       "OK", 64 * MiB},
      {"PaletteOfMoreThan256EntriesIsKept",
       [] {
         return PngBuilder()
             .Ihdr(1, 1, 8, 3)
             .Chunk("PLTE", Bytes(3 * 300, 7))
             .ImageData({0, 0})
             .Iend()
             .Data();
       },
       "OK", 64 * MiB},

      // Filter-type bytes outside 0 to 4; the 32-bit build takes them modulo 128.
      {"FilterType5", [] { return WithFilterType(5); }, "Unsupported Filter", 64 * MiB},
      {"FilterType127", [] { return WithFilterType(127); }, "Unsupported Filter", 64 * MiB},
      {"FilterType128", [] { return WithFilterType(128); }, OkIf(IsBuild32, "Unsupported Filter"),
       64 * MiB},
      {"FilterType132", [] { return WithFilterType(132); }, OkIf(IsBuild32, "Unsupported Filter"),
       64 * MiB},
      {"FilterType255", [] { return WithFilterType(255); }, "Unsupported Filter", 64 * MiB},
      {"Adam7FilterType200",
       [] {
         Bytes Lines(64, 0);
         Lines[0] = 200;
         return WithImageData(3, 3, 8, 0, Deflate(Lines), 1);
       },
       "Unsupported Filter", 64 * MiB},
  };
  return Cases;
}

void PrintTo(const THostileCase& Case, std::ostream* Out) {
  *Out << Case.Name;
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

// --- Image-data size -------------------------------------------------------------------------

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
  const TCase Cases[] = {
      {"wide row to Adam7", Wide, ToAdam7, "Data not complete"},
      {"wide Adam7 row to non-interlaced", WideAdam7, ToPlain, "Data not complete"},
      {"bomb to Adam7", Bomb, ToAdam7, "OK"},
      {"Adam7 bomb to non-interlaced", BombAdam7, ToPlain, "OK"},
      {"bomb recompressed", Bomb, Level1, "OK"},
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

std::vector<TColor32> Decode(const Bytes& File) {
  auto Stream = StreamOf(File);
  TPortableNetworkGraphic32 Png;
  Png.LoadFromStream(*Stream);
  TBitmap32 Bitmap;
  Bitmap.Assign(Png);
  return std::vector<TColor32>(
      Bitmap.Bits(), Bitmap.Bits() + static_cast<size_t>(Bitmap.GetWidth()) * Bitmap.GetHeight());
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
  const std::pair<const char*, const char*> Cases[] = {
      {"xc1n0g08.png", "Unsupported Format"},
      {"xc9n2c08.png", "Unsupported Format"},
      {"xcrn0g04.png", "Not a valid PNG file"},
      {"xcsn0g01.png", "CRC Error"},
      {"xd0n2c08.png", "Wrong Bitdepth"},
      {"xd3n2c08.png", "Wrong Bitdepth"},
      {"xd9n2c08.png", "Wrong Bitdepth"},
      {"xdtn0g01.png", "Error during decompression"},
      {"xhdn0g08.png", "CRC Error"},
      {"xlfn0g04.png", "Not a valid PNG file"},
      {"xs1n0g01.png", "Not a valid PNG file"},
      {"xs2n0g01.png", "Not a valid PNG file"},
      {"xs4n0g01.png", "Not a valid PNG file"},
      {"xs7n0g01.png", "Not a valid PNG file"},
  };
  size_t Seen = 0;
  for (const auto& Entry : std::filesystem::directory_iterator(TestDataPath("pngsuite")))
    if (Entry.path().filename().string()[0] == 'x')
      ++Seen;
  EXPECT_EQ(Seen, std::size(Cases)) << "a broken PngSuite file without an expected message";
  for (const auto& [Name, Message] : Cases) {
    const Bytes File = ReadFileBytes(TestDataPath(std::string("pngsuite/") + Name));
    SCOPED_TRACE(Name);
    ExpectOutcome(RunIsolated([&] { LoadAndDecode(File); }, 64 * MiB), Message, 64 * MiB);
  }
}

// --- Regressions found by fuzzing ------------------------------------------------------------

// Every file of tests/data/regressions made the library crash, hang or overrun once; now each
// loads and decodes or ends with a library exception, within the bound.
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
          try {
            LoadAndDecode(File);
          } catch (const EPngError&) {
          } catch (const EOutOfResources&) {
          }
        },
        128 * MiB);
    ExpectOutcome(Outcome, "OK", 128 * MiB);
  }
}

} // namespace
