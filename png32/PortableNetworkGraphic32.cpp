#include "PortableNetworkGraphic32.h"

#include "Decoders.h"
#include "platform/Streams.h"
#include "png/InflateStream.h"
#include "png/PngError.h"

void TPortableNetworkGraphic32::Assign(const TPersistent& Source) {
  if (auto* Bitmap = dynamic_cast<const TCustomBitmap32*>(&Source))
    AssignFromBitmap(*Bitmap);
  else
    TPortableNetworkGraphic::Assign(Source);
}

void TPortableNetworkGraphic32::AssignTo(TPersistent& Dest) const {
  auto* Bitmap = dynamic_cast<TCustomBitmap32*>(&Dest);
  if (!Bitmap) {
    TPortableNetworkGraphic::AssignTo(Dest);
    return;
  }
  // One resize to the final size: setting the width against the old height first could ask
  // for a transient store far larger than either image.
  Bitmap->SetSize(FImageHeader->GetWidth(), FImageHeader->GetHeight());
  // Decoding records the row filters the image data used in the header's adaptive set, so it
  // cannot run on a const document.
  const_cast<TPortableNetworkGraphic32*>(this)->DrawToBitmap32(*Bitmap);
}

TColor32* TPortableNetworkGraphic32::GetBitmapScanLine(TPersistent* Bitmap, int32_t Y) {
  auto* Bitmap32 = dynamic_cast<TCustomBitmap32*>(Bitmap);
  if (!Bitmap32 || Y < 0 || Y >= Bitmap32->GetHeight())
    return nullptr;
  return Bitmap32->ScanLine(Y);
}

TColor32* TPortableNetworkGraphic32::GetBitmapScanLineWithProgress(TPersistent* Bitmap, int32_t Y) {
  TColor32* Row = GetBitmapScanLine(Bitmap, Y);
  const int32_t Height = FImageHeader->GetHeight();
  // The product is taken in 64 bits: Y × 100 exceeds a 32-bit integer from row 21474837 on.
  const float Percent =
      Height >= 1 ? static_cast<float>(static_cast<double>(int64_t(Y) * 100) / Height) : 100.0f;
  if (FProgressEvent)
    FProgressEvent(this, Percent);
  return Row;
}

TScanLineCallback TPortableNetworkGraphic32::ChooseScanLineCallback() {
  if (FProgressEvent)
    return
        [this](TPersistent* Bitmap, int32_t Y) { return GetBitmapScanLineWithProgress(Bitmap, Y); };
  return [this](TPersistent* Bitmap, int32_t Y) { return GetBitmapScanLine(Bitmap, Y); };
}

void TPortableNetworkGraphic32::DrawToBitmap32(TCustomBitmap32& Bitmap32) {
  const TChunkPngImageHeader& Header = *FImageHeader;
  const TPngDecoderClass* DecoderClass =
      FindPngDecoderClass(Header.GetInterlaceMethod(), Header.GetColorType(), Header.GetBitDepth());
  if (!DecoderClass) {
    // The image data is inflated all the same, so that its errors come first.
    TMemoryStream Inflated;
    DecompressImageDataToStream(Inflated);
    throw EPngError("Unsupported Format");
  }

  // The rows are inflated as the decoder reads them. Every failure of the inflation within
  // the data the image needs is still reported ahead of the decoder's own: before any other
  // error passes, the rest of that data is inflated and checked.
  TInflateStream Stream(ImageDataPieces(), ImageDataSize());
  if (Bitmap32.GetWidth() < Header.GetWidth() || Bitmap32.GetHeight() < Header.GetHeight()) {
    Stream.CheckRest();
    throw EPngError("Bitmap is too small");
  }
  const std::unique_ptr<TCustomPngDecoder> Decoder =
      DecoderClass->Create(Stream, FImageHeader.get(), FGammaChunk.get(), FPaletteChunk.get());
  const TAvailableAdaptiveFilterMethods Methods = FImageHeader->GetAdaptiveFilterMethods();
  try {
    Decoder->DecodeToScanline(&Bitmap32, ChooseScanLineCallback());
  } catch (const EPngError&) {
    Stream.CheckRest();
    throw;
  }
  try {
    Stream.CheckRest();
  } catch (const EPngError&) {
    // A failed inflation leaves the header as it was, as if decoding had never started.
    FImageHeader->SetAdaptiveFilterMethods(Methods);
    throw;
  }
}
