// Times, on every PNG file of a folder, this library against libpng, libspng, stb_image and
// the bare inflate of the image data (zlib and libdeflate), and prints median times and the
// ratios "ours ÷ theirs" per file and their geometric means over the folder.
//
//   compare_bench <folder> [--min-megapixels M] [--runs N] [--csv]
//
// Measured per file:
//   load     LoadFromStream of the file held in a memory stream (signature, framing, every
//            CRC, chunk parsing); reported as GB/s of file bytes.
//   draw     DrawToBitmap32 of the loaded document into a freshly sized TBitmap32.
//   ours     load + draw: the whole decode from file bytes to ARGB pixels.
//   libpng   the test suite's reference decode: palette to RGB, grey 1/2/4 to 8, strip 16,
//            grey to RGB, opaque filler, BGR (it refuses images above 2^26 pixels).
//   spng     SPNG_FMT_RGBA8.
//   stb      stbi_load_from_memory with 4 channels.
//   zlib     inflate of the joined IDAT data alone into a buffer of the exact size.
//   deflate  libdeflate_zlib_decompress of the same.
//   mem      the peak of this library's allocations during draw, divided by the bitmap plus
//            the inflated image data (1.00 means nothing but those two).
//
// Every output buffer is fresh memory: large blocks are always mapped anew (M_MMAP_THRESHOLD),
// so each decoder pays its page faults, as a program decoding a file once does.
#include "BenchSupport.h"
#include "LibPngReference.h"
#include "platform/Bitmap32.h"
#include "platform/Streams.h"
#include "png32/PortableNetworkGraphic32.h"

#include <zlib.h>
#ifdef PNGLUMORA_BENCH_SPNG
#include <spng.h>
#endif
#ifdef PNGLUMORA_BENCH_STB
#include <stb/stb_image.h>
#endif
#ifdef PNGLUMORA_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// --- Allocation accounting -------------------------------------------------------------------
// malloc, calloc, realloc, posix_memalign and free are wrapped at link time (-Wl,--wrap) for this
// program and the static libraries linked into it; operator new and delete use the wrappers. The
// counters are the bytes currently held and the peak since the last reset.

extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
int __real_posix_memalign(void**, size_t, size_t);
void __real_free(void*);
}

namespace {
std::atomic<int64_t> HeldBytes{0};
std::atomic<int64_t> PeakBytes{0};

void Account(int64_t Delta) {
  const int64_t Now = HeldBytes.fetch_add(Delta) + Delta;
  int64_t Peak = PeakBytes.load();
  while (Now > Peak && !PeakBytes.compare_exchange_weak(Peak, Now)) {
  }
}
} // namespace

// A block from posix_memalign is counted at the size asked for: its usable size includes the
// untouched pages up to the end of the mapping the alignment needed, which cost no memory.
namespace {
struct TAlignedBlock {
  void* Block;
  int64_t Size;
};
// A fixed table: the accounting must not allocate. Blocks beyond it count at their usable size.
std::mutex AlignedLock;
TAlignedBlock AlignedBlocks[256];
std::atomic<int> AlignedCount{0};

// Returns the bytes Block is counted at.
int64_t NoteAligned(void* Block, int64_t Size) {
  std::lock_guard Guard(AlignedLock);
  for (auto& Entry : AlignedBlocks)
    if (!Entry.Block) {
      Entry = {Block, Size};
      ++AlignedCount;
      return Size;
    }
  return static_cast<int64_t>(malloc_usable_size(Block));
}

// The bytes Block is counted at; it is forgotten.
int64_t ForgetBlock(void* Block) {
  if (AlignedCount.load() > 0) {
    std::lock_guard Guard(AlignedLock);
    for (auto& Entry : AlignedBlocks)
      if (Entry.Block == Block) {
        Entry.Block = nullptr;
        --AlignedCount;
        return Entry.Size;
      }
  }
  return static_cast<int64_t>(malloc_usable_size(Block));
}
} // namespace

extern "C" {
void* __wrap_malloc(size_t Size) {
  void* P = __real_malloc(Size);
  if (P)
    Account(static_cast<int64_t>(malloc_usable_size(P)));
  return P;
}
void* __wrap_calloc(size_t Count, size_t Size) {
  void* P = __real_calloc(Count, Size);
  if (P)
    Account(static_cast<int64_t>(malloc_usable_size(P)));
  return P;
}
void* __wrap_realloc(void* Old, size_t Size) {
  const int64_t Before = Old ? ForgetBlock(Old) : 0;
  void* P = __real_realloc(Old, Size);
  if (P)
    Account(static_cast<int64_t>(malloc_usable_size(P)) - Before);
  else if (Size == 0)
    Account(-Before);
  else if (Old) // the old block stays as it was
    NoteAligned(Old, Before);
  return P;
}
int __wrap_posix_memalign(void** P, size_t Alignment, size_t Size) {
  const int Result = __real_posix_memalign(P, Alignment, Size);
  if (Result == 0) {
    Account(NoteAligned(*P, static_cast<int64_t>(Size)));
  }
  return Result;
}
void __wrap_free(void* P) {
  if (P)
    Account(-ForgetBlock(P));
  __real_free(P);
}
}

// operator new and delete go through the accounting directly (calling the wrappers by name
// also keeps the compiler from pairing a free with a new).
void* operator new(size_t Size) {
  if (void* P = __wrap_malloc(Size ? Size : 1))
    return P;
  throw std::bad_alloc();
}
void* operator new[](size_t Size) {
  return operator new(Size);
}
void operator delete(void* P) noexcept {
  __wrap_free(P);
}
void operator delete[](void* P) noexcept {
  __wrap_free(P);
}
void operator delete(void* P, size_t) noexcept {
  __wrap_free(P);
}
void operator delete[](void* P, size_t) noexcept {
  __wrap_free(P);
}

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

struct TBuffer {
  uint8_t* Data = nullptr;
  explicit TBuffer(size_t Size) : Data(static_cast<uint8_t*>(std::malloc(Size ? Size : 1))) {}
  ~TBuffer() { std::free(Data); }
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;
};

uint32_t Load32(const uint8_t* P) {
  return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3];
}

// What the benchmark needs from a file: the header fields and the joined IDAT data.
struct TFileInfo {
  uint32_t Width = 0, Height = 0;
  uint8_t Depth = 0, ColorType = 0, Interlace = 0;
  size_t IdatChunks = 0;
  std::vector<uint8_t> Idat;
};

bool ParseFile(const std::vector<uint8_t>& File, TFileInfo& Info) {
  if (File.size() < 8 + 25)
    return false;
  size_t Pos = 8;
  while (Pos + 12 <= File.size()) {
    const uint32_t Length = Load32(&File[Pos]);
    if (Length > File.size() - Pos - 12)
      return false;
    const uint8_t* Name = &File[Pos + 4];
    const uint8_t* Data = Name + 4;
    if (std::memcmp(Name, "IHDR", 4) == 0 && Length >= 13) {
      Info.Width = Load32(Data);
      Info.Height = Load32(Data + 4);
      Info.Depth = Data[8];
      Info.ColorType = Data[9];
      Info.Interlace = Data[12];
    } else if (std::memcmp(Name, "IDAT", 4) == 0) {
      Info.Idat.insert(Info.Idat.end(), Data, Data + Length);
      ++Info.IdatChunks;
    } else if (std::memcmp(Name, "IEND", 4) == 0) {
      return Info.Width > 0;
    }
    Pos += 12 + size_t(Length);
  }
  return false;
}

// The median of Runs timed calls (after one untimed warm-up call), in seconds.
double Median(const std::function<void()>& Run, int Runs) {
  Run();
  std::vector<double> Times;
  for (int I = 0; I < Runs; ++I) {
    const auto Start = TClock::now();
    Run();
    Times.push_back(std::chrono::duration<double>(TClock::now() - Start).count());
  }
  std::sort(Times.begin(), Times.end());
  const size_t N = Times.size();
  return N % 2 ? Times[N / 2] : (Times[N / 2 - 1] + Times[N / 2]) / 2;
}

// --- The decoders compared --------------------------------------------------------------------

// libpng through the test suite's reference decode, into a fresh 8-bit ARGB image.
bool DecodeLibPng(const std::vector<uint8_t>& File) {
  TLibPngImage Image;
  std::string Ignored;
  return DecodeWithLibPng(File, Image, Ignored);
}

#ifdef PNGLUMORA_BENCH_SPNG
bool DecodeSpng(const std::vector<uint8_t>& File) {
  spng_ctx* Ctx = spng_ctx_new(0);
  bool Ok = false;
  size_t Size = 0;
  if (Ctx && spng_set_png_buffer(Ctx, File.data(), File.size()) == 0 &&
      spng_decoded_image_size(Ctx, SPNG_FMT_RGBA8, &Size) == 0) {
    TBuffer Out(Size);
    Ok = spng_decode_image(Ctx, Out.Data, Size, SPNG_FMT_RGBA8, 0) == 0;
  }
  spng_ctx_free(Ctx);
  return Ok;
}
#endif

#ifdef PNGLUMORA_BENCH_STB
bool DecodeStb(const std::vector<uint8_t>& File) {
  int W, H, N;
  stbi_uc* Pixels =
      stbi_load_from_memory(File.data(), static_cast<int>(File.size()), &W, &H, &N, 4);
  stbi_image_free(Pixels);
  return Pixels != nullptr;
}
#endif

// The size of the inflated image data: the whole zlib stream inflated once.
size_t InflatedSize(const std::vector<uint8_t>& Idat) {
  std::vector<uint8_t> Block(1 << 16);
  z_stream Z{};
  inflateInit(&Z);
  Z.next_in = const_cast<Bytef*>(Idat.data());
  Z.avail_in = static_cast<uInt>(Idat.size());
  int Status;
  do {
    Z.next_out = Block.data();
    Z.avail_out = static_cast<uInt>(Block.size());
    Status = inflate(&Z, Z_NO_FLUSH);
  } while (Status == Z_OK);
  const size_t Total = Z.total_out;
  inflateEnd(&Z);
  return Total;
}

// Inflates the whole zlib stream into a buffer of exactly Size bytes; returns the bytes made.
size_t InflateZlib(const std::vector<uint8_t>& Idat, size_t Size) {
  TBuffer Out(Size);
  z_stream Z{};
  inflateInit(&Z);
  Z.next_in = const_cast<Bytef*>(Idat.data());
  Z.avail_in = static_cast<uInt>(Idat.size());
  Z.next_out = Out.Data;
  Z.avail_out = static_cast<uInt>(Size);
  inflate(&Z, Z_FINISH);
  const size_t Made = Size - Z.avail_out;
  inflateEnd(&Z);
  return Made;
}

#ifdef PNGLUMORA_BENCH_LIBDEFLATE
libdeflate_decompressor* Decompressor() {
  static libdeflate_decompressor* D = libdeflate_alloc_decompressor();
  return D;
}

bool InflateLibdeflate(const std::vector<uint8_t>& Idat, size_t Size) {
  TBuffer Out(Size);
  size_t Made = 0;
  return libdeflate_zlib_decompress(Decompressor(), Idat.data(), Idat.size(), Out.Data, Size,
                                    &Made) == LIBDEFLATE_SUCCESS;
}
#endif

// --- Ours -------------------------------------------------------------------------------------

// The file in a memory stream of exactly its size.
void FillStream(TMemoryStream& Stream, const std::vector<uint8_t>& File) {
  Stream.Reserve(static_cast<int64_t>(File.size()));
  Stream.WriteBuffer(File.data(), static_cast<int64_t>(File.size()));
}

void LoadOurs(TMemoryStream& Stream, TPortableNetworkGraphic32& Document) {
  Stream.SetPosition(0);
  Document.LoadFromStream(Stream);
}

void DrawOurs(TPortableNetworkGraphic32& Document, uint32_t Width, uint32_t Height) {
  TBitmap32 Bitmap;
  Bitmap.SetSize(static_cast<int32_t>(Width), static_cast<int32_t>(Height));
  Document.DrawToBitmap32(Bitmap);
}

struct TRow {
  std::string Name;
  double Load = 0, Draw = 0, Ours = 0, LibPng = 0, Spng = 0, Stb = 0, Zlib = 0, Deflate = 0;
  double LoadRate = 0, Mem = 0;
  size_t ImageDataBytes = 0; // the compressed image data in the file
};

const char* FormatName(const TFileInfo& Info) {
  static char Text[32];
  const char* Type = "?";
  switch (Info.ColorType) {
  case 0:
    Type = "grey";
    break;
  case 2:
    Type = "rgb";
    break;
  case 3:
    Type = "pal";
    break;
  case 4:
    Type = "greya";
    break;
  case 6:
    Type = "rgba";
    break;
  }
  std::snprintf(Text, sizeof(Text), "%s%u%s", Type, unsigned(Info.Depth),
                Info.Interlace ? "i" : "");
  return Text;
}

double Ratio(double Ours, double Theirs) {
  return Theirs > 0 ? Ours / Theirs : 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [--min-megapixels M] [--runs N] [--csv]\n", argv[0]);
    return 2;
  }
  double MinMegapixels = 0;
  int Runs = 7;
  bool Csv = false;
  for (int I = 2; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "--min-megapixels" && I + 1 < argc)
      MinMegapixels = std::atof(argv[++I]);
    else if (Arg == "--runs" && I + 1 < argc)
      Runs = std::max(1, std::atoi(argv[++I]));
    else if (Arg == "--csv")
      Csv = true;
    else {
      std::fprintf(stderr, "unknown argument %s\n", Arg.c_str());
      return 2;
    }
  }
  // Every large block is a fresh mapping: no decoder reuses pages another one touched.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024);

  std::vector<fs::path> Files;
  if (!ListPngFiles(argv[1], Files))
    return 2;

  std::printf("build: %s; median of %d runs; times in ms, ratios are ours (load + draw) / theirs\n",
              sizeof(void*) == 4 ? "32-bit" : "64-bit", Runs);
  std::printf("%-40s %-7s %9s %6s %8s %8s %8s | %7s %7s %7s %7s %7s | %5s\n", "file", "format",
              "size", "load", "draw", "ours", "libpng", "/libpng", "/spng", "/stb", "/zlib",
              "/defl", "mem");
  std::printf("%-40s %-7s %9s %6s %8s %8s %8s | %7s %7s %7s %7s %7s |\n", "", "", "", "GB/s", "ms",
              "ms", "ms", "", "", "", "", "");

  std::vector<TRow> Rows;
  for (const auto& Path : Files) {
    const std::vector<uint8_t> File = ReadFile(Path);
    TFileInfo Info;
    if (!ParseFile(File, Info)) {
      std::printf("%-40s skipped: not a complete PNG file\n", Path.filename().c_str());
      continue;
    }
    if (double(Info.Width) * Info.Height < MinMegapixels * 1e6)
      continue;

    TMemoryStream Stream;
    FillStream(Stream, File);
    TPortableNetworkGraphic32 Document;
    try {
      LoadOurs(Stream, Document);
      DrawOurs(Document, Info.Width, Info.Height);
    } catch (const std::exception& E) {
      std::printf("%-40s skipped: %s\n", Path.filename().c_str(), E.what());
      continue;
    }
    if (!DecodeLibPng(File)) {
      std::printf("%-40s skipped: libpng refuses it\n", Path.filename().c_str());
      continue;
    }
    const size_t ImageDataSize = InflatedSize(Info.Idat);

    TRow Row;
    Row.Name = Path.filename().string();
    Row.Load = Median([&] { LoadOurs(Stream, Document); }, Runs);
    Row.Draw = Median([&] { DrawOurs(Document, Info.Width, Info.Height); }, Runs);
    Row.Ours = Median(
        [&] {
          TPortableNetworkGraphic32 Fresh;
          LoadOurs(Stream, Fresh);
          DrawOurs(Fresh, Info.Width, Info.Height);
        },
        Runs);
    Row.LibPng = Median([&] { DecodeLibPng(File); }, Runs);
#ifdef PNGLUMORA_BENCH_SPNG
    Row.Spng = Median([&] { DecodeSpng(File); }, Runs);
#endif
#ifdef PNGLUMORA_BENCH_STB
    Row.Stb = Median([&] { DecodeStb(File); }, Runs);
#endif
    Row.Zlib = Median([&] { InflateZlib(Info.Idat, ImageDataSize); }, Runs);
#ifdef PNGLUMORA_BENCH_LIBDEFLATE
    Row.Deflate = Median([&] { InflateLibdeflate(Info.Idat, ImageDataSize); }, Runs);
#endif
    Row.LoadRate = double(File.size()) / Row.Load / 1e9;
    Row.ImageDataBytes = Info.Idat.size();

    // Peak of what drawing allocates beyond what is held before it.
    {
      const int64_t Before = HeldBytes.load();
      PeakBytes.store(Before);
      DrawOurs(Document, Info.Width, Info.Height);
      const double Needed = double(Info.Width) * Info.Height * 4 + double(ImageDataSize);
      Row.Mem = double(PeakBytes.load() - Before) / Needed;
    }

    char Size[32];
    std::snprintf(Size, sizeof(Size), "%ux%u", Info.Width, Info.Height);
    std::printf(
        "%-40.40s %-7s %9s %6.2f %8.2f %8.2f %8.2f | %7.2f %7.2f %7.2f %7.2f %7.2f | %5.2f\n",
        Row.Name.c_str(), FormatName(Info), Size, Row.LoadRate, Row.Draw * 1e3, Row.Ours * 1e3,
        Row.LibPng * 1e3, Ratio(Row.Ours, Row.LibPng), Ratio(Row.Ours, Row.Spng),
        Ratio(Row.Ours, Row.Stb), Ratio(Row.Ours, Row.Zlib), Ratio(Row.Ours, Row.Deflate), Row.Mem);
    std::fflush(stdout);
    Rows.push_back(Row);
  }
  if (Rows.empty())
    return 1;

  // Geometric means of the ratios, and the worst file against stb_image.
  auto GeoMean = [&](double TRow::*Theirs, double TRow::*Mine) {
    double Sum = 0;
    int N = 0;
    for (const auto& R : Rows)
      if (R.*Theirs > 0) {
        Sum += std::log(R.*Mine / R.*Theirs);
        ++N;
      }
    return N ? std::exp(Sum / N) : 0.0;
  };
  // Below a megabyte of image data a load is bound by the kernel's 4 KB page faults (the
  // block is too small for huge pages); those files are reported apart.
  constexpr size_t LargeImageData = size_t(1) << 20;
  double MinLoad = 1e30, MinLargeLoad = 1e30, MaxStb = 0, MaxMem = 0;
  size_t LargeFiles = 0;
  std::string WorstStb;
  for (const auto& R : Rows) {
    MinLoad = std::min(MinLoad, R.LoadRate);
    if (R.ImageDataBytes >= LargeImageData) {
      MinLargeLoad = std::min(MinLargeLoad, R.LoadRate);
      ++LargeFiles;
    }
    MaxMem = std::max(MaxMem, R.Mem);
    if (R.Stb > 0 && R.Ours / R.Stb > MaxStb) {
      MaxStb = R.Ours / R.Stb;
      WorstStb = R.Name;
    }
  }
  std::printf("\ngeometric mean over %zu files, ours (load + draw) / theirs:\n", Rows.size());
  std::printf(
      "  libpng %.3f   spng %.3f   stb %.3f   zlib inflate %.3f   libdeflate inflate %.3f\n",
      GeoMean(&TRow::LibPng, &TRow::Ours), GeoMean(&TRow::Spng, &TRow::Ours),
      GeoMean(&TRow::Stb, &TRow::Ours), GeoMean(&TRow::Zlib, &TRow::Ours),
      GeoMean(&TRow::Deflate, &TRow::Ours));
  std::printf("  draw alone / libpng %.3f\n", GeoMean(&TRow::LibPng, &TRow::Draw));
  if (MaxStb > 0)
    std::printf("  slowest against stb_image: %.3f (%s)\n", MaxStb, WorstStb.c_str());
  std::vector<double> LoadRates;
  for (const auto& R : Rows)
    LoadRates.push_back(R.LoadRate);
  std::sort(LoadRates.begin(), LoadRates.end());
  std::printf("  load: median %.2f GB/s, slowest %.2f GB/s   largest draw memory: %.2f x (bitmap + "
              "image data)\n",
              LoadRates[LoadRates.size() / 2], MinLoad, MaxMem);
  if (LargeFiles > 0)
    std::printf("  load of the %zu files with 1 MB of image data or more: slowest %.2f GB/s\n",
                LargeFiles, MinLargeLoad);
  if (Csv) {
    std::printf(
        "\nfile,load_ms,draw_ms,ours_ms,libpng_ms,spng_ms,stb_ms,zlib_ms,libdeflate_ms,mem\n");
    for (const auto& R : Rows)
      std::printf("%s,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.3f\n", R.Name.c_str(), R.Load * 1e3,
                  R.Draw * 1e3, R.Ours * 1e3, R.LibPng * 1e3, R.Spng * 1e3, R.Stb * 1e3,
                  R.Zlib * 1e3, R.Deflate * 1e3, R.Mem);
  }
  return 0;
}
