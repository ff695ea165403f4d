// Loads a document from the fuzz bytes and re-encodes its image data: the interlace switch in
// both directions and a change of compression level. When the document decodes before and
// after a switch, the pixels must be the same.
#include "platform/Bitmap32.h"
#include "png32/PortableNetworkGraphic32.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// The decoded pixels, or nothing when the document does not decode.
std::optional<std::vector<TColor32>> Pixels(TPortableNetworkGraphic32& Png) {
  // Decoding records the row filters in the header's adaptive set; the switch must not
  // depend on that, so the set is restored afterwards.
  const TAvailableAdaptiveFilterMethods Filters = Png.ImageHeader().GetAdaptiveFilterMethods();
  TBitmap32 Bitmap;
  try {
    Bitmap.Assign(Png);
  } catch (const Exception&) {
    Png.ImageHeader().SetAdaptiveFilterMethods(Filters);
    return std::nullopt;
  }
  Png.ImageHeader().SetAdaptiveFilterMethods(Filters);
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
  TMemoryStream Stream;
  Stream.WriteBuffer(Data, static_cast<int64_t>(Size));
  Stream.SetPosition(0);
  TPortableNetworkGraphic32 Png;
  try {
    Png.LoadFromStream(Stream);
  } catch (const Exception&) {
    return 0;
  }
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
