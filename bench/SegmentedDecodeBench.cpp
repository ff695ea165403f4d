// Times the draw of a segmented image (a mARK table, method 0 type 1: each segment one IDAT
// chunk ending with a zlib full flush) serially and on every core, against libdeflate's
// single-thread inflate of the same image data, and checks that both draws give the same
// pixels. The file is made here: an RGB image with photographic noise, filtered Sub, deflated
// at level 6.
//
//   segmented_decode_bench [megapixels, default 64] [segments, default 8] [runs, default 5]
#include "BenchSupport.h"
#include "platform/Bitmap32.h"
#include "platform/Streams.h"
#include "png32/PortableNetworkGraphic32.h"

#include <zlib.h>
#ifdef PNGLUMORA_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using TBytes = std::vector<uint8_t>;

void Put32(TBytes& Out, uint32_t V) {
  for (int Shift = 24; Shift >= 0; Shift -= 8)
    Out.push_back(static_cast<uint8_t>(V >> Shift));
}

void PutChunk(TBytes& Out, const char* Name, const uint8_t* Data, size_t Size) {
  Put32(Out, static_cast<uint32_t>(Size));
  const size_t At = Out.size();
  Out.insert(Out.end(), Name, Name + 4);
  Out.insert(Out.end(), Data, Data + Size);
  Put32(Out, static_cast<uint32_t>(crc32(0, Out.data() + At, static_cast<uInt>(Size + 4))));
}

// A segmented file of Width × Height RGB pixels and the image data's zlib stream joined.
struct TSegmentedFile {
  TBytes File;
  TBytes ImageData;
  size_t Inflated = 0;
};

TSegmentedFile MakeFile(uint32_t Width, uint32_t Height, uint32_t Segments) {
  const size_t RowSize = size_t(Width) * 3 + 1;
  std::vector<uint32_t> Starts; // the first row of each segment, then the height
  for (uint32_t K = 0; K < Segments; ++K)
    Starts.push_back(K == 0 ? 0 : Height % Segments + K * (Height / Segments));
  Starts.push_back(Height);

  z_stream Z{};
  if (deflateInit(&Z, 6) != Z_OK)
    throw std::runtime_error("deflateInit");
  TSegmentedFile Out;
  Out.Inflated = RowSize * Height;
  std::vector<TBytes> Parts(Segments);
  TBytes Row(RowSize), Raw(RowSize);
  std::vector<double> Across(size_t(Width) * 3);
  for (uint32_t X = 0; X < Width; ++X)
    for (uint32_t C = 0; C < 3; ++C)
      Across[X * 3 + C] = 90 * std::sin(X * 0.003 + C);
  uint32_t Noise = 12345;
  for (uint32_t K = 0; K < Segments; ++K) {
    for (uint32_t Y = Starts[K]; Y < Starts[K + 1]; ++Y) {
      // A smooth picture with noise of a few levels, as a photograph has.
      const double Down[3] = {std::cos(Y * 0.002), std::cos(Y * 0.002 + 0.5),
                              std::cos(Y * 0.002 + 1.0)};
      for (size_t I = 0; I < Across.size(); ++I) {
        Noise = Noise * 1103515245u + 12345u;
        const double V = 128 + Across[I] * Down[I % 3];
        Raw[1 + I] = static_cast<uint8_t>(static_cast<int>(V) + static_cast<int>(Noise >> 28));
      }
      Row[0] = 1; // Sub: no row of a segment looks at the row above
      for (size_t I = 1; I < RowSize; ++I)
        Row[I] = static_cast<uint8_t>(Raw[I] - (I > 3 ? Raw[I - 3] : 0));
      Z.next_in = Row.data();
      Z.avail_in = static_cast<uInt>(RowSize);
      const bool End = Y + 1 == Starts[K + 1];
      const int Flush = !End ? Z_NO_FLUSH : K + 1 == Segments ? Z_FINISH : Z_FULL_FLUSH;
      int Status;
      do {
        uint8_t Buffer[1 << 16];
        Z.next_out = Buffer;
        Z.avail_out = sizeof Buffer;
        Status = deflate(&Z, Flush);
        Parts[K].insert(Parts[K].end(), Buffer, Buffer + (sizeof Buffer - Z.avail_out));
      } while (Z.avail_out == 0 || (Flush == Z_FINISH && Status != Z_STREAM_END));
    }
  }
  deflateEnd(&Z);

  const uint8_t Signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Out.File.assign(Signature, Signature + 8);
  TBytes Header;
  Put32(Header, Width);
  Put32(Header, Height);
  Header.insert(Header.end(), {8, 2, 0, 0, 0});
  PutChunk(Out.File, "IHDR", Header.data(), Header.size());
  TBytes Table = {0, 1};
  Put32(Table, Segments);
  PutChunk(Out.File, "mARK", Table.data(), Table.size());
  for (const TBytes& Part : Parts) {
    PutChunk(Out.File, "IDAT", Part.data(), Part.size());
    Out.ImageData.insert(Out.ImageData.end(), Part.begin(), Part.end());
  }
  PutChunk(Out.File, "IEND", nullptr, 0);
  return Out;
}

// The draw alone is timed, as a program opening a file draws: into a new, zero bitmap.
double TimeDraws(TPortableNetworkGraphic32& Document, bool Segmented, int Runs,
                 std::vector<TColor32>& Pixels) {
  Document.SetSegmentedDecoding(Segmented);
  TBitmap32 Bitmap;
  const double Time = Median(
      [&] {
        Bitmap = TBitmap32();
        Bitmap.Assign(Document);
      },
      Runs);
  const TColor32* P = static_cast<const TBitmap32&>(Bitmap).Bits();
  Pixels.assign(P, P + size_t(Bitmap.GetWidth()) * size_t(Bitmap.GetHeight()));
  return Time;
}

} // namespace

int main(int argc, char** argv) {
  const double Megapixels = argc > 1 ? std::atof(argv[1]) : 64;
  const auto Segments = static_cast<uint32_t>(argc > 2 ? std::atoi(argv[2]) : 8);
  const int Runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const auto Side = static_cast<uint32_t>(std::sqrt(Megapixels * 1e6));
  if (Megapixels <= 0 || Segments < 2 || Side <= Segments) {
    std::fprintf(stderr, "usage: %s [megapixels] [segments >= 2] [runs]\n", argv[0]);
    return 2;
  }
  std::printf("making a %u x %u RGB image in %u segments ...\n", Side, Side, Segments);
  const TSegmentedFile File = MakeFile(Side, Side, Segments);
  std::printf("%.1f MB file, %.1f MB of rows, %u cores\n", double(File.File.size()) / 1e6,
              double(File.Inflated) / 1e6, std::thread::hardware_concurrency());

  TMemoryStream Stream;
  Stream.Write(File.File.data(), static_cast<int64_t>(File.File.size()));
  Stream.Seek(0, TSeekOrigin::soBeginning);
  TPortableNetworkGraphic32 Document;
  Document.LoadFromStream(Stream);

  std::vector<TColor32> Serial, Parallel;
  const double SerialTime = TimeDraws(Document, false, Runs, Serial);
  const double ParallelTime = TimeDraws(Document, true, Runs, Parallel);
  const bool Same = Serial == Parallel;
  std::printf("serial draw      %8.1f ms\n", SerialTime * 1e3);
  std::printf("segmented draw   %8.1f ms  (%.2f x serial)\n", ParallelTime * 1e3,
              ParallelTime / SerialTime);
#ifdef PNGLUMORA_BENCH_LIBDEFLATE
  TBytes Rows(File.Inflated);
  libdeflate_decompressor* D = libdeflate_alloc_decompressor();
  const double InflateTime = Median(
      [&] {
        size_t Made = 0;
        if (libdeflate_zlib_decompress(D, File.ImageData.data(), File.ImageData.size(), Rows.data(),
                                       Rows.size(), &Made) != LIBDEFLATE_SUCCESS ||
            Made != Rows.size())
          std::abort();
      },
      Runs);
  libdeflate_free_decompressor(D);
  std::printf("libdeflate inflate %6.1f ms  (one thread, the same image data)\n",
              InflateTime * 1e3);
  std::printf("segmented draw / libdeflate inflate: %.2f (goal 0.35 with 8 segments on 8 cores "
              "or more)\n",
              ParallelTime / InflateTime);
  // The line scripts/bench gathers into its table of goals.
  const double Ratio = ParallelTime / InflateTime;
  std::printf("goal: 6 | segmented %.0f MP draw, %u segments, %u cores, / libdeflate inflate | "
              "%.2f | <= 0.35 | %s\n",
              Megapixels, Segments, std::thread::hardware_concurrency(), Ratio,
              !Same           ? "missed (pixels differ)"
              : Ratio <= 0.35 ? "met"
                              : "missed");
#else
  std::printf("libdeflate inflate: not measured (the build has no libdeflate)\n");
#endif
  std::printf("pixels: %s\n", Same ? "the same both ways" : "DIFFERENT");
  return Same ? 0 : 1;
}
