// Loads a document from the fuzz bytes and, when it loads, decodes it into a bitmap: what the
// viewer does with every file it opens. Library exceptions are the expected way to fail;
// anything else (a crash, a sanitizer report, a leak, a hang, an allocation above the fuzzer's
// limit) is a finding.
#include "platform/Bitmap32.h"
#include "png32/PortableNetworkGraphic32.h"

#include <cstddef>
#include <cstdint>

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
  TBitmap32 Bitmap;
  try {
    Bitmap.Assign(Png);
  } catch (const Exception&) {
  }
  return 0;
}
