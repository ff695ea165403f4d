// Checks the fuzz bytes with the validator, loads a document from them and, when it loads,
// decodes it into a bitmap: what the viewer does with every file it opens. Library exceptions are
// the expected way to fail; anything else (a crash, a sanitizer report, a leak, a hang, an
// allocation above the fuzzer's limit) is a finding.
#include "FuzzSupport.h"
#include "png/PngValidator.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The checker never throws for bad input.
  ValidatePng({Data, Size});
  TPortableNetworkGraphic32 Png;
  if (!LoadFromBytes(Data, Size, Png))
    return 0;
  TBitmap32 Bitmap;
  Decode(Png, Bitmap);
  return 0;
}
