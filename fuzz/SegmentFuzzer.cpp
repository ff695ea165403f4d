// Draws the fuzz bytes as a PNG file from its segments (mARK, iDOT) and serially: whenever the
// parallel draw takes the file, the serial draw must succeed with the same pixels; whenever it
// declines, the bitmap must still be all zero. The chunk CRCs are set right before loading, so
// that mutations of the tables and the image data reach the decoder. The checker reads the
// same bytes for its table warnings. Nothing here may throw but the library's errors.
#include "FuzzSupport.h"
#include "png/PngValidator.h"
#include "png32/SegmentedDecode.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

uint32_t Load32(const uint8_t* P) {
  return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}

// Every complete chunk after the signature gets the CRC of its name and payload.
void SetCrcs(std::vector<uint8_t>& File) {
  for (size_t At = 8; At + 12 <= File.size();) {
    const uint64_t Length = Load32(File.data() + At);
    if (Length > File.size() - At - 12)
      return;
    const uint32_t Crc =
        static_cast<uint32_t>(crc32(0, File.data() + At + 4, static_cast<uInt>(Length + 4)));
    uint8_t* P = File.data() + At + 8 + Length;
    P[0] = static_cast<uint8_t>(Crc >> 24);
    P[1] = static_cast<uint8_t>(Crc >> 16);
    P[2] = static_cast<uint8_t>(Crc >> 8);
    P[3] = static_cast<uint8_t>(Crc);
    At += 12 + Length;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::vector<uint8_t> File(Data, Data + Size);
  SetCrcs(File);
  (void)ValidatePng(File);

  TPortableNetworkGraphic32 Document;
  if (!LoadFromBytes(File.data(), File.size(), Document))
    return 0;
  const int32_t Width = Document.GetWidth(), Height = Document.GetHeight();
  if (Width <= 0 || Height <= 0 || int64_t(Width) * Height > (int64_t(1) << 20))
    return 0;
  TBitmap32 Parallel;
  Parallel.SetSize(Width, Height);
  const TSegmentedDraw Draw = DrawSegmentedImage(Document, Parallel, {.Threads = 3});
  const TColor32* Pixels = static_cast<const TBitmap32&>(Parallel).Bits();
  const size_t Count = static_cast<size_t>(Width) * static_cast<size_t>(Height);
  if (!Draw.Drawn) {
    if (!std::all_of(Pixels, Pixels + Count, [](TColor32 P) { return P == 0; }))
      std::abort();
    return 0;
  }

  TPortableNetworkGraphic32 Serially;
  if (!LoadFromBytes(File.data(), File.size(), Serially))
    std::abort();
  Serially.SetSegmentedDecoding(false);
  TBitmap32 Serial;
  Serial.SetSize(Width, Height);
  try {
    Serially.DrawToBitmap32(Serial);
  } catch (const Exception&) {
    std::abort(); // the parallel draw took a file the serial draw refuses
  }
  if (!std::equal(Pixels, Pixels + Count, static_cast<const TBitmap32&>(Serial).Bits()))
    std::abort();
  if (Document.GetAdaptiveFilterMethods() != Serially.GetAdaptiveFilterMethods())
    std::abort();
  return 0;
}
