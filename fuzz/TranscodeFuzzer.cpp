// Loads a document from the fuzz bytes and re-encodes its image data: the interlace switch in
// both directions and a change of compression level. When the document decodes before and
// after a switch, the pixels must be the same.
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

// The decoded pixels, or nothing when the document does not decode.
std::optional<std::vector<TColor32>> Pixels(TPortableNetworkGraphic32& Png) {
  // Decoding records the row filters in the header's adaptive set; the switch must not
  // depend on that, so the set is restored afterwards.
  const TAvailableAdaptiveFilterMethods Filters = Png.ImageHeader().GetAdaptiveFilterMethods();
  TBitmap32 Bitmap;
  const bool Decoded = Decode(Png, Bitmap);
  Png.ImageHeader().SetAdaptiveFilterMethods(Filters);
  if (!Decoded)
    return std::nullopt;
  const size_t Count = static_cast<size_t>(Bitmap.GetWidth()) * Bitmap.GetHeight();
  return std::vector<TColor32>(Bitmap.Bits(), Bitmap.Bits() + Count);
}

// Switches the interlace method; when both sides decode, their pixels must agree.
bool Switch(TPortableNetworkGraphic32& Png, TInterlaceMethod Method) {
  const auto Before = Pixels(Png);
  try {
    Png.SetInterlaceMethod(Method);
  } catch (const Exception&) {
    return false;
  }
  const auto After = Pixels(Png);
  if (Before && After && *Before != *After)
    std::abort(); // the transcoder changed the image
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TPortableNetworkGraphic32 Png;
  if (!LoadFromBytes(Data, Size, Png))
    return 0;
  const TInterlaceMethod Original = Png.GetInterlaceMethod();
  const TInterlaceMethod Other = Original == imAdam7 ? imNone : imAdam7;
  if (Switch(Png, Other))
    Switch(Png, Original);
  try {
    Png.SetCompressionLevel(Png.GetCompressionLevel() == 1 ? 2 : 1);
  } catch (const Exception&) {
  }
  return 0;
}
