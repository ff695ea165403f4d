#include "HostileCases.h"

#include "platform/Exceptions.h"
#include "png/PngTypes.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines a macro for AddressSanitizer, while Clang answers through __has_feature. The feature
// test sits in a nested #if because a preprocessor without __has_feature could not parse it as
// part of the #elif condition. RunIsolated uses the result to choose how memory is bounded.
#define LUMORA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMORA_UNDER_ASAN 1
#endif
#endif

// --- Fixture builders ------------------------------------------------------------------------

namespace {
// The 13 bytes of an IHDR body: two big-endian sizes, then depth, colour type, compression method
// 0, filter method 0 and interlace. It is separate from the builder's Ihdr so that a correct body
// can be put under a false chunk length.
Bytes IhdrPayload(uint32_t Width, uint32_t Height, uint8_t Depth, uint8_t ColorType,
                  uint8_t Interlace = 0) {
  return Concat({Be32(Width), Be32(Height), {Depth, ColorType, 0, 0, Interlace}});
}
} // namespace

// Each text inflates to 8 MiB, so the 100 chunks stand for 800 MiB, far above the 96 MiB bound of
// the case that uses them. The compressed text is built once and reused, which keeps the file
// itself small.
Bytes ManyLargeCompressedTexts() {
  const Bytes Text8MiB = ZeroBomb(8 * HostileMiB);
  PngBuilder B;
  B.Ihdr(1, 1, 8, 0);
  for (int I = 0; I < 100; ++I)
    B.Chunk("zTXt", Concat({Text("Comment"), {0, 0}, Text8MiB}));
  return B.ImageData({0, 0}).Iend().Data();
}

// Filtered scanlines (filter type 0) of an image whose every row byte is Value.
Bytes FlatScanlines(int64_t RowBytes, int64_t Rows, uint8_t Value) {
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
  constexpr int64_t Block = HostileMiB;
  const Bytes Zeros(static_cast<size_t>(Block), 0);
  z_stream Z{};
  deflateInit(&Z, 9);
  Bytes Out(static_cast<size_t>(deflateBound(&Z, Block)) + 64);
  auto Run = [&](const uint8_t* In, uInt InSize, int Flush) {
    Bytes Produced;
    Z.next_in = In;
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

namespace {
PngBuilder Gray8(uint32_t Width, uint32_t Height, uint8_t Interlace = 0) {
  PngBuilder B;
  B.Ihdr(Width, Height, 8, 0, Interlace);
  return B;
}
} // namespace

// A file whose IDAT data is exactly Z.
Bytes WithImageData(uint32_t Width, uint32_t Height, uint8_t Depth, uint8_t ColorType,
                    const Bytes& Z, uint8_t Interlace) {
  // Z goes in as given, so callers can pass empty, cut or oversized streams that do not fit the
  // header.
  return PngBuilder().Ihdr(Width, Height, Depth, ColorType, Interlace).Idat(Z).Iend().Data();
}

// A 4 × 2 true-colour image whose second row has filter type Filter.
namespace {
Bytes WithFilterType(uint8_t Filter) {
  Bytes Lines = FlatScanlines(12, 2);
  // Four pixels of three bytes make 12 bytes per row, plus the filter byte. Index 13 is thus the
  // second row's filter byte, and the first row stays valid.
  Lines[13] = Filter;
  return WithImageData(4, 2, 8, 2, Deflate(Lines));
}
} // namespace

// --- The table -------------------------------------------------------------------------------

namespace {
// Lets one table entry expect different results in different builds. Filter type 128 is 0 modulo
// 128 and 132 is 4, both valid, so those cases expect "OK" in the 32-bit build; 127 and 255 both
// give 127 and fail in either build.
std::string OkIf(bool Condition, const char* Message) {
  return Condition ? "OK" : Message;
}
} // namespace

const std::vector<THostileCase>& HostileCases() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The fields are the name, the file builder, the expected result and the memory bound in
  // bytes. The lambdas capture nothing, so an entry depends on no local state.
  static const std::vector<THostileCase> Cases = {
      // Dimensions: each side alone, the product, and byte counts that wrap 32 bits.
      {"WidthAtTheSignedMaximum",
       [] {
         return Gray8(0x7FFFFFFF, 1).ImageData({0, 0}).Iend().Data();
       },
       "Bitmap size is too large", 64 * HostileMiB},
      {"HeightAtTheSignedMaximum",
       [] {
         return Gray8(1, 0x7FFFFFFF).ImageData({0, 0}).Iend().Data();
       },
       "Bitmap size is too large", 64 * HostileMiB},
      {"WidthWithTheTopBitSet",
       [] {
         // Read as a signed 32-bit number this width is -2147483648, which would slip under a
         // check that tests only an upper limit.
         return Gray8(0x80000000u, 1).ImageData({0, 0}).Iend().Data();
       },
       "Bitmap size is too large", 64 * HostileMiB},
      {"HeightOfAllOnes",
       [] {
         return Gray8(1, 0xFFFFFFFFu).ImageData({0, 0}).Iend().Data();
       },
       "Bitmap size is too large", 64 * HostileMiB},
      {"ProductWrapsThirtyTwoBits",
       // 65536 × 65537 pixels: the 32-bit product is 65536.
       [] {
         return Gray8(65536, 65537).ImageData({0, 0}).Iend().Data();
       },
       "Bitmap size is too large", 64 * HostileMiB},
      {"ProductJustAboveTheBitmapCeiling",
       [] {
         // 16385 * 16384 is 268451840, which is 2^28 + 16384 pixels. The wide-row cases below use
         // 2^28 - 1 pixels and expect to get past this check.
         return Gray8(16385, 16384).ImageData({0, 0}).Iend().Data();
       },
       "Bitmap size is too large", 64 * HostileMiB},
      {"RowBytesWrapThirtyTwoBits",
       // 2^30 pixels of 8 bytes: 2^33 row bytes; no pixels since the height is 0.
       [] { return PngBuilder().Ihdr(0x40000000, 0, 16, 6).ImageData({0}).Iend().Data(); },
       "Image dimensions are too large", 64 * HostileMiB},
      {"RowBytesJustAboveTheSignedMaximum",
       [] { return PngBuilder().Ihdr(0x20000000, 0, 8, 6).ImageData({0}).Iend().Data(); },
       "Image dimensions are too large", 64 * HostileMiB},
      {"Adam7RowBytesWrapThirtyTwoBits",
       [] { return PngBuilder().Ihdr(0x7FFFFFFF, 0, 16, 2, 1).ImageData({0}).Iend().Data(); },
       "Image dimensions are too large", 64 * HostileMiB},
      // Rows far wider than the data at hand: the row buffers must not be sized by the header.
      {"WideRowWithoutData",
       [] {
         // At 8 bytes per pixel the row takes 2^31 - 8 bytes, just within a signed 32-bit count. A
         // row buffer of that size, about 2048 MiB, would not fit the 1200 MiB bound, so the case
         // can reach "Data not complete" only if the buffer follows the data.
         return PngBuilder().Ihdr((1 << 28) - 1, 1, 16, 6).ImageData({0, 1, 2}).Iend().Data();
       },
       "Data not complete", 1200 * HostileMiB},
      {"WideAdam7RowWithoutData",
       [] {
         return PngBuilder().Ihdr((1 << 28) - 1, 1, 16, 6, 1).ImageData({0, 1, 2}).Iend().Data();
       },
       "Data not complete", 1200 * HostileMiB},
      {"EmptyWidthWithManyRows",
       // Width 0 has only filter bytes: 2^20 of them must be present.
       [] { return Gray8(0, 1 << 20).ImageData(Bytes(1 << 20, 0)).Iend().Data(); }, "OK",
       64 * HostileMiB},

      // Decompression bombs: 4 GiB of zeros in about 4 MB of IDAT. Only what the image needs
      // is inflated and kept.
      {"ZlibBombInImageData",
       [] { return WithImageData(1024, 1024, 8, 0, ZeroBomb(int64_t(4) << 30)); }, "OK",
       96 * HostileMiB},
      {"ZlibBombInAdam7ImageData",
       [] { return WithImageData(1000, 999, 8, 6, ZeroBomb(int64_t(4) << 30), 1); }, "OK",
       128 * HostileMiB},
      {"ZlibBombWithAnUnknownColourType",
       [] { return WithImageData(16, 16, 8, 5, ZeroBomb(int64_t(1) << 30)); },
       "Image data is too large", 96 * HostileMiB},
      {"ZlibBombInCompressedText",
       [] {
         return Gray8(1, 1)
             .Chunk("zTXt", Concat({Text("Comment"), {0, 0}, ZeroBomb(int64_t(1) << 30)}))
             .ImageData({0, 0})
             .Iend()
             .Data();
       },
       "OK", 96 * HostileMiB},
      {"ZlibBombInInternationalText",
       [] {
         // After the keyword come its terminator, compression flag 1 and method 0, then the
         // terminators of an empty language tag and an empty translated keyword. Without the flag
         // the bomb would count as plain text and not be inflated.
         return Gray8(1, 1)
             .Chunk(
                 "iTXt",
                 Concat(
                     {Text("XML:com.adobe.xmp"), {0, 1, 0}, {0}, {0}, ZeroBomb(int64_t(1) << 30)}))
             .ImageData({0, 0})
             .Iend()
             .Data();
       },
       "OK", 96 * HostileMiB},
      // Texts that each stay below the limit of one chunk but add up to far more than the
      // document's budget: those past it are kept compressed.
      {"ManyLargeCompressedTexts", [] { return ManyLargeCompressedTexts(); }, "OK",
       96 * HostileMiB},

      // Truncated image data: the zlib stream cut short, and complete streams with too few rows.
      {"EmptyImageData", [] { return WithImageData(8, 8, 8, 0, {}); }, "Error during decompression",
       64 * HostileMiB},
      {"ImageDataCutAfterTheZlibHeader",
       [] {
         Bytes Z = Deflate(FlatScanlines(8, 8));
         // Two bytes are exactly the zlib header, so the stream opens correctly but has no deflate
         // block.
         Z.resize(2);
         return WithImageData(8, 8, 8, 0, Z);
       },
       "Error during decompression", 64 * HostileMiB},
      {"ImageDataCutInTheMiddle",
       [] {
         Bytes Z = Deflate(FlatScanlines(300, 300, 0), 0); // stored blocks: cut mid-data
         Z.resize(Z.size() / 2);
         return WithImageData(300, 300, 8, 0, Z);
       },
       "Error during decompression", 64 * HostileMiB},
      {"ImageDataWithoutItsChecksum",
       [] {
         Bytes Z = Deflate(FlatScanlines(8, 8));
         // The last four bytes are the Adler-32. All pixel data is still there, so this case
         // requires that a missing checksum alone is an error.
         Z.resize(Z.size() - 4);
         return WithImageData(8, 8, 8, 0, Z);
       },
       "Error during decompression", 64 * HostileMiB},
      {"ImageDataOneByteShortOfTheLastRow",
       [] {
         Bytes Lines = FlatScanlines(8, 8);
         // The shortened lines are compressed afterwards, so the zlib stream is complete and only
         // the row count falls short. That is why the expected text differs from that of the cut
         // streams above.
         Lines.pop_back();
         return WithImageData(8, 8, 8, 0, Deflate(Lines));
       },
       "Data not complete", 64 * HostileMiB},
      {"ImageDataWithHalfTheRows",
       [] { return WithImageData(8, 8, 8, 0, Deflate(FlatScanlines(8, 4))); }, "Data not complete",
       64 * HostileMiB},
      {"Adam7ImageDataShort",
       [] {
         Bytes Lines(static_cast<size_t>(2 * 7 + 9), 0); // 9 × 9 grey needs more than this
         return WithImageData(9, 9, 8, 0, Deflate(Lines), 1);
       },
       "Data not complete", 64 * HostileMiB},
      {"FileCutInsideTheImageDataChunk",
       [] {
         Bytes File = WithImageData(8, 8, 8, 0, Deflate(FlatScanlines(8, 8)));
         // The 20 bytes are the 12 of the IEND chunk, the 4 of the IDAT checksum and the last 4 of
         // the IDAT data, so the cut falls inside the chunk.
         File.resize(File.size() - 20);
         return File;
       },
       "Not a valid PNG file", 64 * HostileMiB},

      // Chunk lengths that promise more than the file holds.
      {"ChunkLengthNearTwoToTheThirtyOne",
       [] { return Gray8(1, 1).ChunkWithLength("tEXt", 0x7FFFFFF0, Text("a\0b")).Iend().Data(); },
       "Not a valid PNG file", 64 * HostileMiB},
      {"ImageDataChunkLengthNearTwoToTheThirtyOne",
       [] {
         return Gray8(1, 1).ChunkWithLength("IDAT", 0x7FFFFFFF, {0x78, 0x9C}).Data();
       },
       "Not a valid PNG file", 64 * HostileMiB},
      {"ChunkLengthWithTheTopBitSet",
       [] { return Gray8(1, 1).ChunkWithLength("zTXt", 0x80000000u, {}).Iend().Data(); },
       "Not a valid PNG file", 64 * HostileMiB},
      {"HeaderLengthOfAllOnes",
       [] {
         return PngBuilder().ChunkWithLength("IHDR", 0xFFFFFFFFu, IhdrPayload(1, 1, 8, 0)).Data();
       },
       "Not a valid PNG file", 64 * HostileMiB},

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
       "OK", 192 * HostileMiB},

      // Palettes and transparency that do not match the indices.
      {"PaletteShorterThanTheIndicesUsed",
       [] {
         // X * 4 + Y with X up to 63 and Y up to 3 yields every index from 0 to 255 exactly once.
         // The palette has two entries, so 254 of the pixels point past its end.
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
       "OK", 64 * HostileMiB},
      {"IndexedWithoutPalette",
       [] {
         // Sixteen 4-bit pixels fill 8 bytes, and 0xFF makes each index 15, the highest at this
         // depth.
         return PngBuilder().Ihdr(16, 2, 4, 3).ImageData(FlatScanlines(8, 2, 0xFF)).Iend().Data();
       },
       "OK", 64 * HostileMiB},
      {"TransparencyLongerThanThePalette",
       [] {
         // Of the indices 0, 1, 2 and 199, the first two are in the palette. The others have only
         // a transparency entry, 199 being the last of the 200.
         return PngBuilder()
             .Ihdr(4, 1, 8, 3)
             .Chunk("PLTE", {1, 2, 3, 4, 5, 6})
             .Chunk("tRNS", Bytes(200, 0x80))
             .ImageData({0, 0, 1, 2, 199})
             .Iend()
             .Data();
       },
       "OK", 64 * HostileMiB},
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
       "OK", 64 * HostileMiB},
      {"PaletteOfMoreThan256EntriesIsKept",
       [] {
         return PngBuilder()
             .Ihdr(1, 1, 8, 3)
             .Chunk("PLTE", Bytes(3 * 300, 7))
             .ImageData({0, 0})
             .Iend()
             .Data();
       },
       "OK", 64 * HostileMiB},

      // Filter-type bytes outside 0 to 4; the 32-bit build takes them modulo 128.
      {"FilterType5", [] { return WithFilterType(5); }, "Unsupported Filter", 64 * HostileMiB},
      {"FilterType127", [] { return WithFilterType(127); }, "Unsupported Filter", 64 * HostileMiB},
      {"FilterType128", [] { return WithFilterType(128); }, OkIf(IsBuild32, "Unsupported Filter"),
       64 * HostileMiB},
      {"FilterType132", [] { return WithFilterType(132); }, OkIf(IsBuild32, "Unsupported Filter"),
       64 * HostileMiB},
      {"FilterType255", [] { return WithFilterType(255); }, "Unsupported Filter", 64 * HostileMiB},
      {"Adam7FilterType200",
       [] {
         Bytes Lines(64, 0);
         // The first byte is the filter type of the first Adam7 pass. 200 modulo 128 is 72, still
         // outside 0 to 4, so both builds expect the same error. The 64 bytes are more than a 3 ×
         // 3 image needs, so missing data cannot cause the failure.
         Lines[0] = 200;
         return WithImageData(3, 3, 8, 0, Deflate(Lines), 1);
       },
       "Unsupported Filter", 64 * HostileMiB},
  };
  return Cases;
}

void PrintTo(const THostileCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

// --- Isolated runs ---------------------------------------------------------------------------

namespace {
// A value of the "Vm…:" lines of /proc/self/status in bytes, or -1.
int64_t ProcStatus(const char* Key) {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  // The colon is checked after the key so that a key which is only the beginning of a longer name
  // does not match. The number is given in kB: "2048 kB" is parsed up to the space and returned as
  // 2097152.
  const size_t KeyLength = std::strlen(Key);
  while (std::getline(Status, Line))
    if (Line.compare(0, KeyLength, Key) == 0 && Line.size() > KeyLength && Line[KeyLength] == ':')
      return std::stoll(Line.substr(KeyLength + 1)) * 1024;
  return -1;
}

} // namespace

TOutcome RunIsolated(const std::function<void()>& Action, int64_t Bound, unsigned TimeLimit) {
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
    // A bound beyond what the limit can count (more than 4 GiB in the 32-bit build) leaves
    // the address space as it is: the process cannot grow past it anyway.
    if (Space > 0 && static_cast<uint64_t>(Space + Bound) <
                         static_cast<uint64_t>(std::numeric_limits<rlim_t>::max())) {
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

std::string WriteSparseFile(const std::string& Name, const Bytes& Head, int64_t TailSize) {
  const std::string Path = PngBuilder(false).Raw(Head).WriteFile(Name);
  // truncate sets the whole length, hence the head's size is added. The added part reads as zeros
  // and, on file systems with sparse files, takes no disk space, so very large files are cheap to
  // make.
  if (truncate(Path.c_str(), static_cast<off_t>(Head.size()) + TailSize) != 0)
    throw std::runtime_error("cannot extend " + Path);
  return Path;
}
