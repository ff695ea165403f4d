// Times, on every PNG file of a folder, this library against libpng, libspng, stb_image and
// the bare inflate of the image data (zlib and libdeflate), and prints median times and the
// ratios "ours ÷ theirs" per file and their geometric means over the folder.
//
//   compare_bench <folder> [--min-megapixels M] [--runs N] [--split] [--per-megapixel]
//                 [--no-process] [--inflaters] [--classes] [--batch N] [--portable-filters]
//                 [--csv]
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
//   mem      the peak of this library's allocations during draw, divided by the peak of
//            libpng's decode (its output image and row pointers; libpng's own few rows are
//            allocated inside the shared library, which the accounting does not see);
//   all      the same for load + draw of a fresh document (the document's copy of the
//            compressed image data included).
//   process  (unless --no-process) a fresh child of this program per run decodes the file as
//            a program opening it would: its wall time and peak resident memory, ours against
//            libpng's, less the peak of a child that only starts and exits.
//   --split  where the time of a draw goes, per non-interlaced file: inflate (the image data
//            inflated batch by batch, as the decoder reads it, or whole where the draw
//            inflates it into the bitmap's store), unfilter (the rows
//            reconstructed in a batch buffer), convert (the raw rows converted to ARGB into
//            a bitmap already in memory), faults (a fresh bitmap's pages touched once), and
//            the rest of the draw; with the page faults one draw takes.
//   --per-megapixel  times and peaks per megapixel for each file (the scaling images).
//   --inflaters  each file's draw with the image data inflated streaming and whole, against
//            the inflate ratio, and how often the automatic choice took the faster way.
//   --classes  geometric means by size class of the larger side (<= 32, 33-64, 65-256, more).
//   --batch N  N decodes of the folder's files in turn in one process, ours against libpng.
//   --portable-filters  the portable unfilter kernels instead of the SSE2 ones.
//
// Every output buffer is fresh memory: large blocks are always mapped anew (M_MMAP_THRESHOLD),
// so each decoder pays its page faults, as a program decoding a file once does.
#include "BenchSupport.h"
#include "LibPngReference.h"
#include "platform/Bitmap32.h"
#include "platform/Streams.h"
#include "png/ExactInflate.h"
#include "png/InflateStream.h"
#include "png/RowFilters.h"
#include "png32/Decoders.h"
#include "png32/PortableNetworkGraphic32.h"

#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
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
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <malloc.h>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <sys/resource.h>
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
  Z.next_in = Idat.data();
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
  Z.next_in = Idat.data();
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

// The peak of what Run allocates beyond what is held before it, in bytes.
int64_t PeakOf(const std::function<void()>& Run) {
  const int64_t Before = HeldBytes.load();
  PeakBytes.store(Before);
  Run();
  return PeakBytes.load() - Before;
}

long MinorFaults() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return Usage.ru_minflt;
}

// Where the time of a draw goes (seconds), for a non-interlaced image.
struct TSplit {
  double Inflate = 0, Unfilter = 0, Convert = 0, Faults = 0;
  double UnfilterPortable = 0; // 6 and 8-byte pixels: the unfilter with the portable kernels
  long PageFaults = 0;         // minor faults of one fresh load + draw
  bool Valid = false;
};

TSplit SplitOf(TPortableNetworkGraphic32& Document, const TMemoryStream& File, int Runs) {
  TSplit Split;
  TChunkPngImageHeader& Header = Document.ImageHeader();
  const TPngDecoderClass* Class =
      FindPngDecoderClass(Header.GetInterlaceMethod(), Header.GetColorType(), Header.GetBitDepth());
  if (!Class || Header.GetInterlaceMethod() != imNone)
    return Split;
  const int64_t Size = Document.ImageDataSize();
  const auto Pieces = Document.ImageDataPieces();
  const int64_t RowSize = int64_t(Header.BytesPerRow()) + 1;
  const int64_t BatchRows =
      std::max<int64_t>(1, int64_t(TCustomPngNonInterlacedDecoder::BatchBytes) / RowSize);
  std::vector<uint8_t> Batch(static_cast<size_t>(BatchRows * RowSize));

  // A draw that inflates the data whole into the bitmap's store (rows of a filter byte and at
  // most 4 bytes a pixel, data in one piece) is timed so, into a buffer already in memory.
  const bool InPlace = Document.GetInPlaceDrawing() && InflateExactUsesLibdeflate() &&
                       Pieces.size() == 1 && RowSize <= int64_t(Header.GetWidth()) * 4 + 1;
  if (InPlace) {
    std::vector<uint8_t> Whole(static_cast<size_t>(Size), 1);
    Split.Inflate = Median([&] { InflateExact(Pieces[0], Whole); }, Runs);
  } else {
    Split.Inflate = Median(
        [&] {
          TInflateStream Stream(Pieces, Size);
          while (Stream.Read(Batch.data(), int64_t(Batch.size())) > 0) {
          }
        },
        Runs);
  }

  std::vector<uint8_t> Filtered(static_cast<size_t>(Size));
  {
    TInflateStream Stream(Pieces, Size);
    if (Stream.Read(Filtered.data(), Size) != Size)
      return Split;
  }
  // The decoder's batch loop, with and without the unfiltering: the difference is the
  // unfiltering alone.
  const int32_t Step = Header.PixelByteSize();
  const TRowFilterKernels* Using = &RowFilterKernels(Step);
  const TRowFilterKernels& Kernels = *Using;
  std::vector<uint8_t> Above(static_cast<size_t>(RowSize), 0);
  auto BatchLoop = [&](bool Unfilter) {
    std::fill(Above.begin(), Above.end(), 0);
    const uint8_t* Previous = Above.data();
    for (int64_t Row = 0; Row * RowSize < Size; Row += BatchRows) {
      const int64_t Rows = std::min(BatchRows, Size / RowSize - Row);
      std::memcpy(Batch.data(), Filtered.data() + Row * RowSize, size_t(Rows * RowSize));
      for (int64_t K = 0; Unfilter && K < Rows; ++K) {
        uint8_t* Line = Batch.data() + K * RowSize;
        if (Line[0] >= 1 && Line[0] <= 4)
          Using->Unfilter[Line[0] - 1](Line, Previous, Header.BytesPerRow(), Step);
        Previous = Line;
      }
      if (Unfilter) {
        std::memcpy(Above.data(), Previous, size_t(RowSize));
        Previous = Above.data();
      }
    }
  };
  const double CopyOnly = Median([&] { BatchLoop(false); }, Runs);
  Split.Unfilter = std::max(0.0, Median([&] { BatchLoop(true); }, Runs) - CopyOnly);
  // 6- and 8-byte pixels also with the portable kernels, against which the SSE2 ones are
  // measured.
  if ((Step == 6 || Step == 8) && RowFilterSimdEnabled()) {
    SetRowFilterSimd(false);
    Using = &RowFilterKernels(Step);
    Split.UnfilterPortable = std::max(0.0, Median([&] { BatchLoop(true); }, Runs) - CopyOnly);
    SetRowFilterSimd(true);
    Using = &Kernels;
  }

  // The raw rows with filter type None, decoded into a bitmap whose pages are in memory.
  {
    std::vector<uint8_t> Previous(static_cast<size_t>(RowSize), 0);
    for (int64_t Row = 0; Row * RowSize < Size; ++Row) {
      uint8_t* Line = Filtered.data() + Row * RowSize;
      if (Line[0] >= 1 && Line[0] <= 4)
        Kernels.Unfilter[Line[0] - 1](Line, Previous.data(), Header.BytesPerRow(), Step);
      Line[0] = 0;
      std::memcpy(Previous.data(), Line, size_t(RowSize));
    }
  }
  TMemoryStream Raw;
  Raw.WriteBuffer(Filtered.data(), Size);
  Filtered = {};
  TBitmap32 Bitmap;
  Bitmap.SetSize(Header.GetWidth(), Header.GetHeight());
  Bitmap.Clear(0);
  const TAvailableAdaptiveFilterMethods Methods = Header.GetAdaptiveFilterMethods();
  const double Decode = Median(
      [&] {
        Raw.SetPosition(0);
        const auto Decoder =
            Class->Create(Raw, &Header, Document.GammaChunk(), Document.PaletteChunk());
        Decoder->DecodeToScanline(&Bitmap,
                                  [&](TPersistent*, int32_t Y) { return Bitmap.ScanLine(Y); });
      },
      Runs);
  Header.SetAdaptiveFilterMethods(Methods);
  Split.Convert = std::max(0.0, Decode - CopyOnly);

  Split.Faults = Median(
      [&] {
        TBitmap32 Fresh;
        Fresh.SetSize(Header.GetWidth(), Header.GetHeight());
        auto* Bytes = reinterpret_cast<volatile uint8_t*>(Fresh.Bits());
        const size_t Total = size_t(Header.GetWidth()) * size_t(Header.GetHeight()) * 4;
        for (size_t At = 0; At < Total; At += 4096)
          Bytes[At] = 1;
      },
      Runs);

  const long Before = MinorFaults();
  {
    TMemoryStream Copy;
    Copy.WriteBuffer(File.Memory(), File.DataSize());
    Copy.SetPosition(0);
    TPortableNetworkGraphic32 Fresh;
    Fresh.LoadFromStream(Copy);
    TBitmap32 Target;
    Target.SetSize(Header.GetWidth(), Header.GetHeight());
    Fresh.DrawToBitmap32(Target);
  }
  Split.PageFaults = MinorFaults() - Before;
  Split.Valid = true;
  return Split;
}

// --- Whole process ----------------------------------------------------------------------------
// Each measurement starts this program anew as "compare_bench --child WHO FILE": the child
// decodes the file once, as a program that opens it would, and exits. Its wall time (start to
// exit) and its peak resident memory (the kernel's count of every page it used, shared
// libraries and their allocations included) are what a user of each decoder sees.

// libpng's row-by-row decode from the file into a full ARGB bitmap (the transforms of the
// in-process reference): the file is read through stdio, so libpng holds a few rows of it.
bool DecodeLibPngFile(const char* FileName) {
  FILE* In = std::fopen(FileName, "rb");
  if (!In)
    return false;
  png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop PngInfo = Png ? png_create_info_struct(Png) : nullptr;
  // Set after setjmp, so kept in memory for the jump back.
  png_bytep volatile Pixels = nullptr;
  png_bytepp volatile Rows = nullptr;
  volatile bool Ok = false;
  if (PngInfo && !setjmp(png_jmpbuf(Png))) {
    png_init_io(Png, In);
    png_read_info(Png, PngInfo);
    const png_byte ColorType = png_get_color_type(Png, PngInfo);
    const png_byte Depth = png_get_bit_depth(Png, PngInfo);
    SetReferenceTransforms(Png, ColorType, Depth);
    png_read_update_info(Png, PngInfo);
    const size_t Width = png_get_image_width(Png, PngInfo);
    const size_t Height = png_get_image_height(Png, PngInfo);
    Pixels = static_cast<png_bytep>(std::malloc(Width * Height * 4 + 1));
    Rows = static_cast<png_bytepp>(std::malloc(Height * sizeof(png_bytep) + 1));
    if (Pixels && Rows && png_get_rowbytes(Png, PngInfo) == Width * 4) {
      for (size_t Y = 0; Y < Height; ++Y)
        Rows[Y] = Pixels + Y * Width * 4;
      png_read_image(Png, Rows);
      png_read_end(Png, nullptr);
      Ok = true;
    }
  }
  png_destroy_read_struct(&Png, &PngInfo, nullptr);
  std::free(Rows);
  std::free(Pixels);
  std::fclose(In);
  return Ok;
}

// The peak resident memory of this process so far, in bytes (the kernel's high-water mark).
int64_t OwnPeakRss() {
  FILE* Status = std::fopen("/proc/self/status", "r");
  if (!Status)
    return 0;
  char Line[256];
  long long Kilobytes = 0;
  while (std::fgets(Line, sizeof(Line), Status))
    if (std::sscanf(Line, "VmHWM: %lld kB", &Kilobytes) == 1)
      break;
  std::fclose(Status);
  return Kilobytes * 1024;
}

// The child's work: "ours" reads the file into memory and loads and draws it as the viewer does
// (the file's memory is given back after loading), "decode" the same as pnglumora-info --decode
// does (the file's pages given back as the load reads them, the compressed image data as the
// draw inflates it), "libpng" decodes
// it with libpng, "none" only starts and exits (the baseline).
int DecodeOnce(const std::string& Who, const char* FileName) {
  try {
    if (Who == "ours" || Who == "decode") {
      TPortableNetworkGraphic32 Document;
      {
        TMemoryStream Stream;
        TPortableNetworkGraphic::ReadPngFile(FileName, Stream);
        if (Who == "decode")
          Document.LoadFromStreamGivingBack(Stream);
        else
          Document.LoadFromStream(Stream);
      }
      TBitmap32 Bitmap;
      Bitmap.SetSize(Document.ImageHeader().GetWidth(), Document.ImageHeader().GetHeight());
      if (Who == "decode")
        Document.DrawToBitmap32GivingBackImageData(Bitmap);
      else
        Document.DrawToBitmap32(Bitmap);
      return 0;
    }
    if (Who == "libpng")
      return DecodeLibPngFile(FileName) ? 0 : 1;
    return Who == "none" ? 0 : 2;
  } catch (const std::exception&) {
    return 1;
  }
}

// A child's whole run: the decode, then its peak resident memory on standard output.
int RunChild(const std::string& Who, const char* FileName) {
  const int Status = DecodeOnce(Who, FileName);
  std::printf("%lld\n", static_cast<long long>(OwnPeakRss()));
  return Status;
}

struct TProcess {
  double Seconds = 0;  // median wall time
  int64_t PeakRss = 0; // the smallest peak resident memory of the runs, bytes
};

// Runs "compare_bench --child Who File" Runs times (after one warm-up run). The child prints
// its own high-water mark: the rusage of a child started with posix_spawn would also count the
// memory of this process, which the child shares until it replaces its image.
TProcess MeasureProcess(const char* Who, const std::string& File, int Runs) {
  std::vector<double> Times;
  TProcess Result;
  Result.PeakRss = std::numeric_limits<int64_t>::max();
  for (int I = 0; I <= Runs; ++I) {
    std::string Self = "/proc/self/exe", Child = "--child", Name = Who, Path = File;
    char* Argv[] = {Self.data(), Child.data(), Name.data(), Path.data(), nullptr};
    int Pipe[2];
    if (pipe(Pipe) != 0)
      return {};
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    const auto Start = TClock::now();
    pid_t Pid = 0;
    const int Spawned = posix_spawn(&Pid, Self.c_str(), &Actions, nullptr, Argv, environ);
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    std::string Output;
    char Buffer[64];
    for (ssize_t Got; Spawned == 0 && (Got = read(Pipe[0], Buffer, sizeof(Buffer))) > 0;)
      Output.append(Buffer, static_cast<size_t>(Got));
    close(Pipe[0]);
    int Status = 0;
    if (Spawned != 0 || waitpid(Pid, &Status, 0) != Pid || !WIFEXITED(Status) ||
        WEXITSTATUS(Status) != 0)
      return {};
    const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
    if (I == 0)
      continue;
    Times.push_back(Seconds);
    Result.PeakRss = std::min<int64_t>(Result.PeakRss, std::atoll(Output.c_str()));
  }
  std::sort(Times.begin(), Times.end());
  const size_t N = Times.size();
  Result.Seconds = N % 2 ? Times[N / 2] : (Times[N / 2 - 1] + Times[N / 2]) / 2;
  return Result;
}

struct TRow {
  std::string Name;
  double Load = 0, Draw = 0, Ours = 0, LibPng = 0, Spng = 0, Stb = 0, Zlib = 0, Deflate = 0;
  double LoadRate = 0, Mem = 0, AllMem = 0;
  double Megapixels = 0;
  int64_t DrawPeak = 0, AllPeak = 0, LibPngPeak = 0;
  size_t ImageDataBytes = 0; // the compressed image data in the file
  size_t IdatChunks = 0;
  uint32_t Width = 0, Height = 0;
  // Draw with the image data inflated streaming and whole (--inflaters), the draw's own choice.
  double DrawStreaming = 0, DrawWhole = 0;
  TImageDataInflation Chosen = TImageDataInflation::Automatic;
  size_t InflatedBytes = 0;
  double Unfilter = 0;   // the unfilter alone (--split), for the bound
  bool HasSplit = false; // the split was measured (its unfilter may come out as zero)
  double UnfilterPortable = 0;
  std::string Format;
  // Draw serial (never pipelined, as before pipelining) and pipelined (--pipeline).
  double DrawSerial = 0, DrawPipelined = 0;
  // Whole process: times, and peak resident memory less the baseline child's.
  double ProcOurs = 0, ProcLibPng = 0, ProcTime = 0, ProcMem = 0;
  int64_t RssOurs = 0, RssLibPng = 0;
  // The same for pnglumora-info --decode's draw, which gives the image data back.
  double ProcDecode = 0, ProcDecodeMem = 0;
  int64_t RssDecode = 0;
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

// One goal of the performance work with its measured ratio, as a line scripts/bench gathers
// into its table of goals: "goal: ITEM | WHAT | MEASURED | TARGET | VERDICT".
void PrintGoal(const char* Item, const std::string& What, double Measured, double Target,
               const std::string& Detail = {}) {
  std::printf("goal: %s | %s | %.2f%s | <= %.2f | %s\n", Item, What.c_str(), Measured,
              Detail.empty() ? "" : (" (" + Detail + ")").c_str(), Target,
              Measured <= Target ? "met" : "missed");
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child")
    return RunChild(argv[2], argv[3]);
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: %s <folder> [--min-megapixels M] [--runs N] [--split] [--per-megapixel] "
        "[--no-process] [--inflaters] [--classes] [--batch N] [--portable-filters] [--csv]\n",
        argv[0]);
    return 2;
  }
  double MinMegapixels = 0;
  int Runs = 7;
  bool Csv = false, ShowSplit = false, PerMegapixel = false, Process = true, Inflaters = false;
  bool Classes = false, Pipeline = false;
  int Batch = 0;
  for (int I = 2; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "--min-megapixels" && I + 1 < argc)
      MinMegapixels = std::atof(argv[++I]);
    else if (Arg == "--runs" && I + 1 < argc)
      Runs = std::max(1, std::atoi(argv[++I]));
    else if (Arg == "--csv")
      Csv = true;
    else if (Arg == "--split")
      ShowSplit = true;
    else if (Arg == "--per-megapixel")
      PerMegapixel = true;
    else if (Arg == "--no-process")
      Process = false;
    else if (Arg == "--inflaters")
      Inflaters = true;
    else if (Arg == "--portable-filters")
      SetRowFilterSimd(false);
    else if (Arg == "--classes")
      Classes = true;
    else if (Arg == "--pipeline")
      Pipeline = true;
    else if (Arg == "--batch" && I + 1 < argc)
      Batch = std::max(1, std::atoi(argv[++I]));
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
  std::printf("inflater: %s; row filters: %s\n",
              !InflateExactUsesLibdeflate() ? (TInflateStream::UsesIsal() ? "ISA-L" : "zlib")
              : TInflateStream::UsesIsal()
                  ? "chosen per image: libdeflate whole (small data, rows that fit the bitmap "
                    "from the measured inflate ratio) or ISA-L streaming"
                  : "libdeflate whole (into the bitmap's store, or a buffer)",
              RowFilterSimdEnabled() ? "SSE2 for 3, 4, 6 and 8-byte pixels" : "portable");
  std::printf("%-40s %-7s %9s %6s %8s %8s %8s | %7s %7s %7s %7s %7s | %5s %5s\n", "file", "format",
              "size", "load", "draw", "ours", "libpng", "/libpng", "/spng", "/stb", "/zlib",
              "/defl", "mem", "all");
  std::printf("%-40s %-7s %9s %6s %8s %8s %8s | %7s %7s %7s %7s %7s | %5s %5s\n", "", "", "",
              "GB/s", "ms", "ms", "ms", "", "", "", "", "", "/png", "/png");

  // The peak resident memory of a child that only starts and exits: the part of every child's
  // peak that no decoder causes.
  const TProcess Baseline = Process ? MeasureProcess("none", "-", Runs) : TProcess{};
  if (Process)
    std::printf("whole process: a child that starts and exits takes %.2f ms and %.1f MB\n",
                Baseline.Seconds * 1e3, double(Baseline.PeakRss) / 1e6);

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
    Row.Format = FormatName(Info);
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

    // Peaks of what drawing, loading and drawing, and libpng's decode allocate beyond what is
    // held before them.
    Row.DrawPeak = PeakOf([&] { DrawOurs(Document, Info.Width, Info.Height); });
    Row.AllPeak = PeakOf([&] {
      TPortableNetworkGraphic32 Fresh;
      LoadOurs(Stream, Fresh);
      DrawOurs(Fresh, Info.Width, Info.Height);
    });
    Row.LibPngPeak = PeakOf([&] { DecodeLibPng(File); });
    Row.Mem = Ratio(double(Row.DrawPeak), double(Row.LibPngPeak));
    Row.AllMem = Ratio(double(Row.AllPeak), double(Row.LibPngPeak));
    Row.Megapixels = double(Info.Width) * Info.Height / 1e6;
    Row.IdatChunks = Info.IdatChunks;
    Row.Width = Info.Width;
    Row.Height = Info.Height;
    Row.InflatedBytes = ImageDataSize;
    Row.Chosen = Document.ChosenImageDataInflation();
    if (Inflaters) {
      Document.SetImageDataInflation(TImageDataInflation::Streaming);
      Row.DrawStreaming = Median([&] { DrawOurs(Document, Info.Width, Info.Height); }, Runs);
      Document.SetImageDataInflation(TImageDataInflation::Whole);
      Row.DrawWhole = Median([&] { DrawOurs(Document, Info.Width, Info.Height); }, Runs);
      Document.SetImageDataInflation(TImageDataInflation::Automatic);
    }
    if (Pipeline) {
      Document.SetPipelinedDecoding(TPipelinedDecoding::Never);
      Row.DrawSerial = Median([&] { DrawOurs(Document, Info.Width, Info.Height); }, Runs);
      Document.SetPipelinedDecoding(TPipelinedDecoding::Always);
      Row.DrawPipelined = Median([&] { DrawOurs(Document, Info.Width, Info.Height); }, Runs);
      Document.SetPipelinedDecoding(TPipelinedDecoding::Automatic);
    }
    if (Process) {
      const TProcess Ours = MeasureProcess("ours", Path.string(), Runs);
      const TProcess Theirs = MeasureProcess("libpng", Path.string(), Runs);
      Row.ProcOurs = Ours.Seconds;
      Row.ProcLibPng = Theirs.Seconds;
      Row.RssOurs = std::max<int64_t>(Ours.PeakRss - Baseline.PeakRss, 0);
      Row.RssLibPng = std::max<int64_t>(Theirs.PeakRss - Baseline.PeakRss, 0);
      Row.ProcTime = Ratio(Row.ProcOurs, Row.ProcLibPng);
      Row.ProcMem = Ratio(double(Row.RssOurs), double(Row.RssLibPng));
      const TProcess Decode = MeasureProcess("decode", Path.string(), Runs);
      Row.ProcDecode = Decode.Seconds;
      Row.RssDecode = std::max<int64_t>(Decode.PeakRss - Baseline.PeakRss, 0);
      Row.ProcDecodeMem = Ratio(double(Row.RssDecode), double(Row.RssLibPng));
    }

    char Size[32];
    std::snprintf(Size, sizeof(Size), "%ux%u", Info.Width, Info.Height);
    std::printf(
        "%-40.40s %-7s %9s %6.2f %8.2f %8.2f %8.2f | %7.2f %7.2f %7.2f %7.2f %7.2f | %5.2f %5.2f\n",
        Row.Name.c_str(), FormatName(Info), Size, Row.LoadRate, Row.Draw * 1e3, Row.Ours * 1e3,
        Row.LibPng * 1e3, Ratio(Row.Ours, Row.LibPng), Ratio(Row.Ours, Row.Spng),
        Ratio(Row.Ours, Row.Stb), Ratio(Row.Ours, Row.Zlib), Ratio(Row.Ours, Row.Deflate), Row.Mem,
        Row.AllMem);
    if (Process && Row.ProcOurs > 0)
      std::printf("    process: ours %.2f ms, libpng %.2f ms (%.2f); peak memory above the start: "
                  "ours %.1f MB, libpng %.1f MB (%.2f); %zu IDAT, %.2f bytes per pixel\n",
                  Row.ProcOurs * 1e3, Row.ProcLibPng * 1e3, Row.ProcTime, double(Row.RssOurs) / 1e6,
                  double(Row.RssLibPng) / 1e6, Row.ProcMem, Row.IdatChunks,
                  double(Row.ImageDataBytes) / (Row.Megapixels * 1e6));
    if (Process && Row.ProcDecode > 0)
      std::printf("    as pnglumora-info --decode (image data given back while drawing): %.2f ms, "
                  "peak %.1f MB (%.2f of libpng's)\n",
                  Row.ProcDecode * 1e3, double(Row.RssDecode) / 1e6, Row.ProcDecodeMem);
    if (Inflaters)
      std::printf("    inflated / compressed %.1f; draw streaming %.3f ms, whole %.3f ms (whole / "
                  "streaming %.2f); chosen: %s\n",
                  double(Row.InflatedBytes) / double(std::max<size_t>(Row.ImageDataBytes, 1)),
                  Row.DrawStreaming * 1e3, Row.DrawWhole * 1e3,
                  Ratio(Row.DrawWhole, Row.DrawStreaming),
                  Row.Chosen == TImageDataInflation::Whole ? "whole" : "streaming");
    if (Pipeline)
      std::printf("    draw serial %.2f ms (%s), pipelined %.2f ms (pipelined / serial %.2f); "
                  "inflated / compressed %.1f\n",
                  Row.DrawSerial * 1e3,
                  Row.Chosen == TImageDataInflation::Whole ? "whole" : "streaming",
                  Row.DrawPipelined * 1e3, Ratio(Row.DrawPipelined, Row.DrawSerial),
                  double(Row.InflatedBytes) / double(std::max<size_t>(Row.ImageDataBytes, 1)));
    if (ShowSplit) {
      const TSplit Split = SplitOf(Document, Stream, Runs);
      Row.HasSplit = Split.Valid;
      Row.Unfilter = Split.Valid ? Split.Unfilter : 0;
      Row.UnfilterPortable = Split.Valid ? Split.UnfilterPortable : 0;
      if (Split.Valid) {
        const double Rest =
            std::max(0.0, Row.Draw - Split.Inflate - Split.Unfilter - Split.Convert - Split.Faults);
        auto Share = [&](double T) { return Row.Draw > 0 ? 100 * T / Row.Draw : 0; };
        std::printf("    draw %.2f ms: inflate %.2f (%.0f%%), unfilter %.2f (%.0f%%), convert %.2f "
                    "(%.0f%%), faults %.2f (%.0f%%), rest %.2f (%.0f%%); %ld page faults\n",
                    Row.Draw * 1e3, Split.Inflate * 1e3, Share(Split.Inflate), Split.Unfilter * 1e3,
                    Share(Split.Unfilter), Split.Convert * 1e3, Share(Split.Convert),
                    Split.Faults * 1e3, Share(Split.Faults), Rest * 1e3, Share(Rest),
                    Split.PageFaults);
      }
    }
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
  auto GeoMeanOf = [&](double TRow::*Ratios) {
    double Sum = 0;
    int N = 0;
    for (const auto& R : Rows)
      if (R.*Ratios > 0) {
        Sum += std::log(R.*Ratios);
        ++N;
      }
    return N ? std::exp(Sum / N) : 0.0;
  };
  // Below a megabyte of image data a load is bound by the kernel's 4 KB page faults (the
  // block is too small for huge pages); those files are reported apart.
  constexpr size_t LargeImageData = size_t(1) << 20;
  double MinLoad = 1e30, MinLargeLoad = 1e30, MaxStb = 0, MaxMem = 0, MaxAllMem = 0;
  double MinSplitLoad = 1e30, MaxProcTime = 0, MaxProcMem = 0;
  size_t LargeFiles = 0, SplitFiles = 0;
  std::string WorstProcTime, WorstProcMem;
  std::string WorstStb;
  for (const auto& R : Rows) {
    MinLoad = std::min(MinLoad, R.LoadRate);
    if (R.ImageDataBytes >= LargeImageData) {
      MinLargeLoad = std::min(MinLargeLoad, R.LoadRate);
      ++LargeFiles;
    }
    if (R.IdatChunks > 1 && R.ImageDataBytes >= LargeImageData) {
      MinSplitLoad = std::min(MinSplitLoad, R.LoadRate);
      ++SplitFiles;
    }
    if (R.ProcTime > MaxProcTime) {
      MaxProcTime = R.ProcTime;
      WorstProcTime = R.Name;
    }
    if (R.ProcMem > MaxProcMem) {
      MaxProcMem = R.ProcMem;
      WorstProcMem = R.Name;
    }
    MaxMem = std::max(MaxMem, R.Mem);
    MaxAllMem = std::max(MaxAllMem, R.AllMem);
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
  std::printf("  load: median %.2f GB/s, slowest %.2f GB/s\n", LoadRates[LoadRates.size() / 2],
              MinLoad);
  std::printf(
      "  peak memory / libpng's: draw %.3f (largest %.3f), load + draw %.3f (largest %.3f)\n",
      GeoMeanOf(&TRow::Mem), MaxMem, GeoMeanOf(&TRow::AllMem), MaxAllMem);
  if (LargeFiles > 0)
    std::printf("  load of the %zu files with 1 MB of image data or more: slowest %.2f GB/s\n",
                LargeFiles, MinLargeLoad);
  if (SplitFiles > 0)
    std::printf("  of them the %zu split into several IDAT chunks: slowest %.2f GB/s\n", SplitFiles,
                MinSplitLoad);
  if (Process) {
    std::printf("  whole process / libpng's: time %.3f (slowest %.3f, %s)\n",
                GeoMeanOf(&TRow::ProcTime), MaxProcTime, WorstProcTime.c_str());
    std::printf("  whole process peak memory above the start / libpng's: %.3f (largest %.3f, %s)\n",
                GeoMeanOf(&TRow::ProcMem), MaxProcMem, WorstProcMem.c_str());
  }
  // The goals this run measures (the lines scripts/bench gathers).
  {
    std::printf("\n");
    // The inflate bound of highly compressible images (flat renders: rows inflating 20 times
    // or more; palette images) and of 16-bit images: libdeflate's whole inflate plus the
    // unfilter.
    auto BoundGoal = [&](const char* What, double Target, auto&& Selects) {
      // Files of mostly unfiltered rows measure an unfilter of zero: their bound is the
      // inflate alone, and they count as well.
      double Sum = 0, Worst = 0;
      int N = 0;
      std::string WorstName;
      for (const auto& R : Rows)
        if (Selects(R) && R.Deflate > 0 && R.HasSplit) {
          const double Q = R.Ours / (R.Deflate + R.Unfilter);
          Sum += std::log(Q);
          if (Q > Worst)
            WorstName = R.Name;
          Worst = std::max(Worst, Q);
          ++N;
        }
      if (N > 0)
        PrintGoal("2", std::string(What) + " (" + std::to_string(N) + " files) / bound", Worst,
                  Target,
                  "largest, " + WorstName + "; geometric mean " +
                      std::to_string(std::exp(Sum / N)).substr(0, 4));
    };
    auto Flat = [](const TRow& R) {
      return R.Format.rfind("pal", 0) == 0 ||
             (R.InflatedBytes >= 20 * std::max<size_t>(R.ImageDataBytes, 1) &&
              R.Format.find("16") == std::string::npos);
    };
    BoundGoal("flat renders and palette images", 1.5, Flat);
    BoundGoal("16-bit images", 1.2,
              [](const TRow& R) { return R.Format.find("16") != std::string::npos; });
    // The SSE2 unfilter of 6- and 8-byte pixels against the portable one.
    double KernelWorst = 0;
    for (const auto& R : Rows)
      if (R.UnfilterPortable > 0)
        KernelWorst = std::max(KernelWorst, R.Unfilter / R.UnfilterPortable);
    if (KernelWorst > 0)
      PrintGoal("3", "unfilter of 6- and 8-byte pixels, SSE2 / portable", KernelWorst, 1.0,
                "largest");
    // Decode memory: pnglumora-info --decode's whole-process peak against libpng's, per class
    // of format, named with the sizes of its files and the largest's.
    struct TClassWorst {
      double Worst = 0, Smallest = 1e9, Largest = 0;
      std::string File;
    };
    std::map<std::string, TClassWorst> WorstByClass;
    for (const auto& R : Rows)
      if (R.ProcDecodeMem > 0) {
        TClassWorst& C = WorstByClass[R.Format];
        if (R.ProcDecodeMem > C.Worst) {
          C.Worst = R.ProcDecodeMem;
          C.File = R.Name;
        }
        C.Smallest = std::min(C.Smallest, R.Megapixels);
        C.Largest = std::max(C.Largest, R.Megapixels);
      }
    for (const auto& [Class, C] : WorstByClass) {
      char Sizes[64];
      std::snprintf(Sizes, sizeof Sizes, " (%.0f to %.0f MP)", C.Smallest, C.Largest);
      PrintGoal("5", "--decode peak memory / libpng's, " + Class + Sizes, C.Worst, 1.1,
                "largest, " + C.File);
    }
    // Pipelining: files of 16 megapixels and more against the serial draw.
    double PipeWorst = 0;
    int PipeN = 0;
    for (const auto& R : Rows)
      if (R.DrawSerial > 0 && R.Megapixels >= 16) {
        PipeWorst = std::max(PipeWorst, R.DrawPipelined / R.DrawSerial);
        ++PipeN;
      }
    if (PipeN > 0)
      PrintGoal(
          "7", "pipelined draw / serial draw, " + std::to_string(PipeN) + " files of 16 MP or more",
          PipeWorst, 0.75, "largest");
  }

  if (Classes) {
    // Icon size classes by the larger side: in process (the same file decoded again and again)
    // and, unless --no-process, as a fresh process per decode.
    struct TClass {
      const char* Name;
      uint32_t Low, High;
    };
    const TClass SizeClasses[] = {{"<= 32 px", 0, 32},
                                  {"33-64 px", 33, 64},
                                  {"65-256 px", 65, 256},
                                  {"> 256 px", 257, UINT32_MAX}};
    std::printf("\nsize classes (larger side), geometric mean of ours (load + draw) / libpng:\n");
    for (const TClass& C : SizeClasses) {
      double Sum = 0, ProcSum = 0, Worst = 0;
      int N = 0, ProcN = 0;
      for (const auto& R : Rows) {
        const uint32_t Side = std::max(R.Width, R.Height);
        if (Side < C.Low || Side > C.High || R.LibPng <= 0)
          continue;
        Sum += std::log(R.Ours / R.LibPng);
        Worst = std::max(Worst, R.Ours / R.LibPng);
        ++N;
        if (R.ProcTime > 0) {
          ProcSum += std::log(R.ProcTime);
          ++ProcN;
        }
      }
      if (N == 0)
        continue;
      std::printf("  %-10s %3d files: in process %.3f (slowest %.3f)", C.Name, N, std::exp(Sum / N),
                  Worst);
      if (ProcN > 0)
        std::printf(", whole process %.3f", std::exp(ProcSum / ProcN));
      std::printf("\n");
      if (C.High <= 64)
        PrintGoal("1", std::string("icons ") + C.Name + " in process / libpng", std::exp(Sum / N),
                  0.8, "geometric mean");
    }
  }
  if (Batch > 0) {
    // Batch decodes of the folder's files in turn in one process, each from its bytes: ours
    // (a fresh document loaded and drawn) against libpng's.
    std::vector<std::vector<uint8_t>> BatchFiles;
    std::vector<std::pair<uint32_t, uint32_t>> Sizes;
    for (const auto& R : Rows) {
      BatchFiles.push_back(ReadFile(fs::path(argv[1]) / R.Name));
      Sizes.emplace_back(R.Width, R.Height);
    }
    std::vector<TMemoryStream> Streams(BatchFiles.size());
    for (size_t I = 0; I < BatchFiles.size(); ++I)
      FillStream(Streams[I], BatchFiles[I]);
    const double Ours = Median(
        [&] {
          for (int K = 0; K < Batch; ++K) {
            const size_t I = size_t(K) % BatchFiles.size();
            TPortableNetworkGraphic32 Fresh;
            LoadOurs(Streams[I], Fresh);
            DrawOurs(Fresh, Sizes[I].first, Sizes[I].second);
          }
        },
        Runs);
    const double Theirs = Median(
        [&] {
          for (int K = 0; K < Batch; ++K)
            DecodeLibPng(BatchFiles[size_t(K) % BatchFiles.size()]);
        },
        Runs);
    std::printf("\n%d decodes of the %zu files in turn, in one process: ours %.2f ms, libpng %.2f "
                "ms (%.3f)\n",
                Batch, BatchFiles.size(), Ours * 1e3, Theirs * 1e3, Ratio(Ours, Theirs));
    PrintGoal("1", std::to_string(Batch) + " decodes in one process / libpng", Ratio(Ours, Theirs),
              0.5);
  }
  if (Inflaters) {
    // Whole against streaming per file, and how often the automatic choice took the faster.
    int Right = 0, N = 0;
    double Lost = 0;
    for (const auto& R : Rows) {
      if (R.DrawStreaming <= 0 || R.DrawWhole <= 0)
        continue;
      ++N;
      const bool WholeFaster = R.DrawWhole < R.DrawStreaming;
      const double Taken = R.Chosen == TImageDataInflation::Whole ? R.DrawWhole : R.DrawStreaming;
      Right += (R.Chosen == TImageDataInflation::Whole) == WholeFaster;
      Lost = std::max(Lost, Taken / std::min(R.DrawWhole, R.DrawStreaming));
    }
    std::printf("\ninflater choice: the faster way on %d of %d files; the worst choice draws in "
                "%.3f x the faster way's time\n",
                Right, N, Lost);
  }
  if (PerMegapixel) {
    std::printf(
        "\nper megapixel: in process ours (load + draw) ms, libpng ms; peaks of our draw, "
        "our load + draw, libpng's MB; whole process ours ms, libpng ms, ours MB, libpng MB\n");
    for (const auto& R : Rows)
      std::printf("  %-24s %5.1f MP %6.2f %6.2f | %6.3f %6.3f %6.3f | %6.2f %6.2f %6.3f %6.3f\n",
                  R.Name.c_str(), R.Megapixels, R.Ours * 1e3 / R.Megapixels,
                  R.LibPng * 1e3 / R.Megapixels, double(R.DrawPeak) / 1e6 / R.Megapixels,
                  double(R.AllPeak) / 1e6 / R.Megapixels, double(R.LibPngPeak) / 1e6 / R.Megapixels,
                  R.ProcOurs * 1e3 / R.Megapixels, R.ProcLibPng * 1e3 / R.Megapixels,
                  double(R.RssOurs) / 1e6 / R.Megapixels, double(R.RssLibPng) / 1e6 / R.Megapixels);
  }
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
