// Times decoding every PNG file of a folder into a 32-bit ARGB bitmap, with this library and
// with libpng (same transforms: palette expansion, grey to RGB, 16 to 8 bits, opaque filler),
// and prints the time ratio per file.
//
//   decode_bench <folder> [seconds per measurement, default 0.2]
#include "BenchSupport.h"
#include "LibPngReference.h"
#include "platform/Bitmap32.h"
#include "platform/Streams.h"
#include "png32/PortableNetworkGraphic32.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

// Seconds per run: the fastest of five batches, each batch repeating Run for at least
// Budget / 5 seconds.
double TimePerRun(const std::function<void()>& Run, double Budget) {
  double Best = 1e30;
  for (int Batch = 0; Batch < 5; ++Batch) {
    const auto Start = TClock::now();
    long Runs = 0;
    double Elapsed = 0;
    do {
      Run();
      ++Runs;
      Elapsed = std::chrono::duration<double>(TClock::now() - Start).count();
    } while (Elapsed < Budget / 5);
    Best = std::min(Best, Elapsed / static_cast<double>(Runs));
  }
  return Best;
}

void DecodeWithLumora(const std::vector<uint8_t>& File, TBitmap32& Bitmap) {
  TMemoryStream Stream;
  Stream.Write(File.data(), static_cast<int64_t>(File.size()));
  Stream.Seek(0, TSeekOrigin::soBeginning);
  TPortableNetworkGraphic32 Document;
  Document.LoadFromStream(Stream);
  Bitmap.Assign(Document);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [seconds per measurement]\n", argv[0]);
    return 2;
  }
  const double Budget = argc > 2 ? std::atof(argv[2]) : 0.2;
  std::vector<fs::path> Files;
  if (!ListPngFiles(argv[1], Files))
    return 2;

  std::printf("%-28s %11s %12s %12s %8s\n", "file", "size", "lumora ms", "libpng ms", "ratio");
  double TotalLumora = 0, TotalLibPng = 0;
  for (const auto& Path : Files) {
    const std::vector<uint8_t> File = ReadFile(Path);
    TLibPngImage Reference;
    std::string Message;
    if (!DecodeWithLibPng(File, Reference, Message)) {
      std::printf("%-28s skipped: libpng refuses it (%s)\n", Path.filename().c_str(),
                  Message.c_str());
      continue;
    }
    TBitmap32 Bitmap;
    try {
      DecodeWithLumora(File, Bitmap);
    } catch (const std::exception& E) {
      std::printf("%-28s skipped: %s\n", Path.filename().c_str(), E.what());
      continue;
    }
    const double Lumora = TimePerRun([&] { DecodeWithLumora(File, Bitmap); }, Budget);
    const double LibPng = TimePerRun(
        [&] {
          TLibPngImage Image;
          std::string Ignored;
          DecodeWithLibPng(File, Image, Ignored);
        },
        Budget);
    TotalLumora += Lumora;
    TotalLibPng += LibPng;
    const std::string Size =
        std::to_string(Reference.Width) + "x" + std::to_string(Reference.Height);
    std::printf("%-28s %11s %12.4f %12.4f %8.2f\n", Path.filename().c_str(), Size.c_str(),
                Lumora * 1e3, LibPng * 1e3, Lumora / LibPng);
  }
  if (TotalLibPng > 0)
    std::printf("%-28s %11s %12.4f %12.4f %8.2f\n", "total", "", TotalLumora * 1e3,
                TotalLibPng * 1e3, TotalLumora / TotalLibPng);
  return 0;
}
