// Checks the fuzz bytes with the validator, loads a document from them and, when it loads,
// decodes it into a bitmap: what the viewer does with every file it opens. Library exceptions are
// the expected way to fail; anything else (a crash, a sanitizer report, a leak, a hang, an
// allocation above the fuzzer's limit) is a finding. The image is decoded a second time with
// the image data inflated whole into the bitmap's store where that applies: a result that
// differs from the first decode (other pixels, another message) is a finding too. The frames of
// an animation are composed as the window plays them (for images of up to 4 Mpixels, so that
// the two canvases and the frame stay within the fuzzer's memory limit).
#include "FuzzSupport.h"
#include "png/PngValidator.h"
#include "png32/AnimationComposer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {
// Decodes Png into Bitmap and returns the message of the failure, empty when it succeeded.
std::string DecodeOutcome(TPortableNetworkGraphic32& Png, TBitmap32& Bitmap) {
  try {
    Bitmap.Assign(Png);
  } catch (const Exception& E) {
    return E.Message().empty() ? std::string("(no message)") : E.Message();
  }
  return {};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The checker never throws for bad input.
  ValidatePng({Data, Size});
  TPortableNetworkGraphic32 Png;
  if (!LoadFromBytes(Data, Size, Png))
    return 0;
  if (int64_t{Png.GetWidth()} * Png.GetHeight() <= (int64_t{1} << 22)) {
    // Never raises: a frame that cannot be composed ends the animation with its problem.
    TAnimationComposer Composer(Png);
    for (int Frame = 0; Frame < 64 && Composer.ComposeNext(); ++Frame) {
    }
  }
  TBitmap32 Bitmap;
  const std::string Outcome = DecodeOutcome(Png, Bitmap);
  if (Png.GetInPlaceDrawing())
    return 0; // the first decode already took that way
  Png.SetInPlaceDrawing(true);
  TBitmap32 InPlace;
  const std::string InPlaceOutcome = DecodeOutcome(Png, InPlace);
  const size_t PixelBytes =
      static_cast<size_t>(Bitmap.GetWidth()) * static_cast<size_t>(Bitmap.GetHeight()) * 4;
  const TBitmap32& A = Bitmap;
  const TBitmap32& B = InPlace;
  if (InPlaceOutcome != Outcome || A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight() ||
      (PixelBytes > 0 && std::memcmp(A.Bits(), B.Bits(), PixelBytes) != 0))
    __builtin_trap();
  return 0;
}
