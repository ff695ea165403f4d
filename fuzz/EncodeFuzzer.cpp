// Builds a bitmap from the fuzz bytes, encodes it into a document, saves and reloads that
// document and decodes it again: the pixels must come back. The first three bytes choose the
// width, the height and how many distinct colours the bitmap uses (so that every output
// format is reached); the rest are the colours.
#include "platform/Bitmap32.h"
#include "png32/PortableNetworkGraphic32.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 3)
    return 0;
  const int32_t Width = 1 + Data[0] % 64;
  const int32_t Height = 1 + Data[1] % 64;
  // 0: any colour; otherwise a palette of up to Data[2] colours taken from the data.
  const uint32_t Distinct = Data[2];
  const uint8_t* Colours = Data + 3;
  const size_t ColourBytes = Size - 3;
  auto ColourAt = [&](size_t Index) -> TColor32 {
    if (ColourBytes == 0)
      return 0xFF000000u;
    TColor32 C = 0;
    for (size_t K = 0; K < 4; ++K)
      C = (C << 8) | Colours[(Index * 4 + K) % ColourBytes];
    return C;
  };

  TBitmap32 Source;
  Source.SetSize(Width, Height);
  for (int32_t Y = 0; Y < Height; ++Y)
    for (int32_t X = 0; X < Width; ++X) {
      const size_t Index = static_cast<size_t>(Y) * Width + X;
      Source.ScanLine(Y)[X] = ColourAt(Distinct == 0 ? Index : Index % Distinct);
    }

  TPortableNetworkGraphic32 Png;
  Png.Assign(Source);
  TMemoryStream File;
  Png.SaveToStream(File);
  File.SetPosition(0);
  TPortableNetworkGraphic32 Loaded;
  Loaded.LoadFromStream(File);
  TBitmap32 Decoded;
  Decoded.Assign(Loaded);

  if (Decoded.GetWidth() != Width || Decoded.GetHeight() != Height)
    std::abort();
  const bool Indexed = Loaded.ImageHeader().GetColorType() == ctIndexedColor;
  for (int32_t Y = 0; Y < Height; ++Y)
    for (int32_t X = 0; X < Width; ++X) {
      const TColor32 Want = Source.ScanLine(Y)[X];
      const TColor32 Got = Decoded.ScanLine(Y)[X];
      if (Got == Want)
        continue;
      // A palette keeps the colours; whether it keeps a shared translucency is the
      // encoder's choice, so an opaque result is accepted there.
      if (Indexed && (Got & 0xFFFFFFu) == (Want & 0xFFFFFFu) && (Got >> 24) == 0xFF)
        continue;
      std::abort();
    }
  return 0;
}
