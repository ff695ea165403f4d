// pnglumora-chunks FILE.png: loads the file with the PNG library and lists its chunks in the
// order the document keeps them (header, named slots, other chunks, image data).
#include "png/PortableNetworkGraphic.h"

#include <cstdio>
#include <exception>

namespace {
// The field width matches the IHDR line that main prints itself, so the sizes line up in one
// column.
void PrintChunk(const TCustomChunk& Chunk) {
  std::printf("  %s  %10u bytes\n", Chunk.ChunkNameAsString().c_str(), Chunk.ChunkSize());
}
} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    // A usage mistake exits with 2, so a script can tell it from a file that failed, which exits
    // with 1.
    std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
    return 2;
  }
  try {
    TPortableNetworkGraphic Png;
    Png.LoadFromFile(argv[1]);
    const TChunkPngImageHeader& H = Png.ImageHeader();
    std::printf("%s\n", argv[1]);
    std::printf("  IHDR  %10u bytes  %d x %d, bit depth %u, %s, interlace %s\n", H.ChunkSize(),
                H.GetWidth(), H.GetHeight(), unsigned{H.GetBitDepth()},
                ColorTypeToString(H.GetColorType()).c_str(),
                InterlaceMethodToString(H.GetInterlaceMethod()).c_str());
    // A null pointer here means there is no such chunk to list, and the loop skips it. The order
    // of this array, not that of the file, sets the order of these lines.
    const TCustomChunk* const Slots[] = {Png.PaletteChunk(),       Png.GammaChunk(),
                                         Png.ChromaChunk(),        Png.SignificantBits(),
                                         Png.PhysicalDimensions(), Png.TimeChunk()};
    for (const TCustomChunk* Slot : Slots)
      if (Slot)
        PrintChunk(*Slot);
    for (const auto& Chunk : Png.AdditionalChunkList())
      PrintChunk(*Chunk);
    for (const auto& Chunk : Png.DataChunkList())
      PrintChunk(*Chunk);
  } catch (const std::exception& E) {
    // Loading and listing share one try block, so lines already printed stay on standard output
    // when a later step throws.
    std::fprintf(stderr, "%s: %s\n", argv[1], E.what());
    return 1;
  }
  return 0;
}
