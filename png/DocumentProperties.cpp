// The document's properties: header values, optional ancillary chunks, the three change
// reactions that re-encode the image data, the queries and removals of optional information,
// and copying one document into another.
#include "PortableNetworkGraphic.h"

#include "Adam7.h"
#include "AnimationFrames.h"
#include "ZLib.h"

#include <algorithm>

namespace {
// The chunk-valued slot rule of the two chunk properties:
// both present → the slot's chunk takes over Value's content; Value none → the slot is
// emptied; slot empty → a new chunk bound to Header takes over Value's content; both empty →
// nothing.
template <class T>
void BringSlotInLine(std::unique_ptr<T>& Slot, const T* Value, TChunkPngImageHeader* Header) {
  if (Slot) {
    if (Value) {
      // The slot's chunk follows its header first, so that a format object it holds is that
      // of the header's colour type (the header may just have been assigned).
      Slot->HeaderChanged();
      Slot->Assign(*Value);
    } else {
      Slot.reset();
    }
  } else if (Value) {
    auto Fresh = std::make_unique<T>(Header);
    Fresh->Assign(*Value);
    Slot = std::move(Fresh);
  }
}

// A copy of a slot chunk bound to Header, or none when Source is none.
template <class T> std::unique_ptr<T> SlotCopy(const T* Source, TChunkPngImageHeader* Header) {
  if (!Source)
    return nullptr;
  auto Copy = std::make_unique<T>(Header);
  Copy->Assign(*Source);
  return Copy;
}
} // namespace

// --- Refused settings ------------------------------------------------------------------------

int32_t TPortableNetworkGraphic::GetWidth() const {
  return FImageHeader->GetWidth();
}

void TPortableNetworkGraphic::SetWidth(int32_t /*Value*/) {
  throw EPngError("Width may not be specified directly yet!");
}

int32_t TPortableNetworkGraphic::GetHeight() const {
  return FImageHeader->GetHeight();
}

void TPortableNetworkGraphic::SetHeight(int32_t /*Value*/) {
  throw EPngError("Height may not be specified directly yet!");
}

uint8_t TPortableNetworkGraphic::GetBitDepth() const {
  return FImageHeader->GetBitDepth();
}

void TPortableNetworkGraphic::SetBitDepth(uint8_t /*Value*/) {
  throw EPngError("Bit depth may not be specified directly yet!");
}

uint8_t TPortableNetworkGraphic::GetCompressionMethod() const {
  return FImageHeader->GetCompressionMethod();
}

void TPortableNetworkGraphic::SetCompressionMethod(uint8_t /*Value*/) {
  throw EPngError("Compression Method may not be specified directly yet!");
}

TFilterMethod TPortableNetworkGraphic::GetFilterMethod() const {
  return FImageHeader->GetFilterMethod();
}

void TPortableNetworkGraphic::SetFilterMethod(TFilterMethod /*Value*/) {
  throw EPngError("Filter Method may not be specified directly yet!");
}

float TPortableNetworkGraphic::GetGamma() const {
  return FGammaChunk ? FGammaChunk->GetGammaAsSingle() : 1.0f;
}

void TPortableNetworkGraphic::SetGamma(float /*Value*/) {
  throw EPngError("Gamma may not be specified directly yet!");
}

// --- Compression level -----------------------------------------------------------------------

void TPortableNetworkGraphic::SetCompressionLevel(uint8_t Value) {
  if (Value < 1 || Value > 9)
    throw EPngError("Invalid compression level");
  if (Value == FCompressionLevel)
    return;
  // The new level stays even when the recompression fails.
  FCompressionLevel = Value;
  CompressionLevelChanged();
}

void TPortableNetworkGraphic::CompressionLevelChanged() {
  // Inflate everything and deflate it again at the new level, so every byte of the image
  // data survives; the IDAT chunks are replaced only once the deflate succeeded.
  TMemoryStream Raw;
  DecompressImageDataToStream(Raw);
  Raw.SetPosition(0);
  CompressImageDataFromStream(Raw);
}

// --- Adaptive filter methods -----------------------------------------------------------------

TAvailableAdaptiveFilterMethods TPortableNetworkGraphic::GetAdaptiveFilterMethods() const {
  return FImageHeader->GetAdaptiveFilterMethods();
}

void TPortableNetworkGraphic::SetAdaptiveFilterMethods(TAvailableAdaptiveFilterMethods Value) {
  if (Value == FImageHeader->GetAdaptiveFilterMethods())
    return;
  // Stored first: the set applies to the next encoding even when re-filtering is refused.
  FImageHeader->SetAdaptiveFilterMethods(Value);
  AdaptiveFilterMethodsChanged();
}

void TPortableNetworkGraphic::AdaptiveFilterMethodsChanged() {
  // Existing image data is not re-filtered.
  if (FDataChunkList->Count() > 0)
    throw EPngError("Not yet implemented");
}

// --- Interlace method ------------------------------------------------------------------------

TInterlaceMethod TPortableNetworkGraphic::GetInterlaceMethod() const {
  return FImageHeader->GetInterlaceMethod();
}

void TPortableNetworkGraphic::SetInterlaceMethod(TInterlaceMethod Value) {
  if (Value == FImageHeader->GetInterlaceMethod())
    return;
  // Only the two layouts the transcoders produce can be named: any other value would leave
  // image data whose layout no header value describes.
  if (Value != imNone && Value != imAdam7)
    throw EPngError("Wrong interlace method");
  if (SegmentsApply() && Value != imNone)
    throw EPngError("Segmented image data needs a non-interlaced image");
  // The header still holds the old method while the image data is transcoded, and takes the
  // new one only when that succeeded.
  InterlaceMethodChanged();
  FImageHeader->SetInterlaceMethod(Value);
}

void TPortableNetworkGraphic::InterlaceMethodChanged() {
  // The transcoder is chosen by the method the image data has now; the header still says so.
  const TInterlaceMethod Old = FImageHeader->GetInterlaceMethod();
  TMemoryStream Raw;
  DecompressImageDataToStream(Raw);
  Raw.SetPosition(0);

  const TPngTranscoderClass* TranscoderClass = FindPngTranscoderClass(Old);
  if (!TranscoderClass)
    throw EPngError("Wrong interlace method");
  std::unique_ptr<TCustomPngTranscoder> Transcoder =
      TranscoderClass->Create(Raw, FImageHeader.get(), nullptr, nullptr);
  // The transcoder reads the whole source before it rewrites the stream, so a failure leaves
  // the IDAT chunks untouched.
  Transcoder->ConvertInterlacing();
  Transcoder.reset();
  // Deflated as CompressImageDataFromStream does, but stored only at the end; the raw image
  // is freed before the frames take their turn.
  // De-interlaced image data is cut into the segments asked for.
  const bool Segmented = SegmentsApply() && Old == imAdam7;
  TDeflatedSegments Segments;
  TMemoryStream& Compressed = Segments.Stream;
  if (Segmented)
    DeflateSegmented({Raw.Memory(), static_cast<size_t>(Raw.DataSize())}, false, Segments);
  else
    ZCompress(Raw, Compressed, FCompressionLevel);
  Raw.Clear();

  // The frames of an animation (fdAT chunks) are laid out by the header's interlace method as
  // well. All or nothing: the new image data and every new frame are made first, and the
  // chunks change only when all of them are there (storing the image data replaces the IDAT
  // chunks only once the new ones exist; giving the fdAT chunks their data cannot fail).
  std::vector<TFrameDataReplacement> Frames =
      TranscodeAnimationFrames(*FAdditionalChunkList, *FImageHeader, FCompressionLevel);
  if (Segmented) {
    StoreSegments(Segments);
  } else {
    Compressed.SetPosition(0);
    StoreImageData(Compressed);
  }
  ReplaceFrameData(Frames);
}

// --- Segment count ---------------------------------------------------------------------------

void TPortableNetworkGraphic::SetSegmentCount(int32_t Value) {
  if (Value < 0 || Value == 1)
    throw EPngError("Invalid segment count");
  const bool HasImageData =
      std::any_of(FDataChunkList->begin(), FDataChunkList->end(), [](const auto& Chunk) {
        return dynamic_cast<const TChunkPngImageData*>(Chunk.get()) != nullptr;
      });
  // Checked against the image at hand; the image data is cut when it is saved or encoded.
  if (Value >= 2 && HasImageData)
    CheckSegmentable(FImageHeader->GetInterlaceMethod(), Value);
  FSegmentCount = Value;
}

// --- Palette ---------------------------------------------------------------------------------

int32_t TPortableNetworkGraphic::GetPaletteEntryCount() const {
  return FPaletteChunk ? static_cast<int32_t>(FPaletteChunk->GetCount()) : 0;
}

TRGB24 TPortableNetworkGraphic::GetPaletteEntry(int32_t Index) const {
  if (!FPaletteChunk)
    throw EPngError(Format("Index out of bounds (%d)", Index));
  return FPaletteChunk->GetPaletteEntry(Index);
}

// --- Modification time -----------------------------------------------------------------------

TDateTime TPortableNetworkGraphic::GetModifiedTime() const {
  // Fields that form no valid date or time raise the date encoder's EConvertError.
  return FTimeChunk ? FTimeChunk->GetModifiedDateTime() : 0.0;
}

void TPortableNetworkGraphic::SetModifiedTime(TDateTime Value) {
  // Written into an existing tIME chunk only; none is created.
  if (FTimeChunk)
    FTimeChunk->SetModifiedDateTime(Value);
}

// --- Physical dimensions ---------------------------------------------------------------------

uint32_t TPortableNetworkGraphic::GetPixelsPerUnitX() const {
  return FPhysicalDimensions ? FPhysicalDimensions->GetPixelsPerUnitX() : 1;
}

uint32_t TPortableNetworkGraphic::GetPixelsPerUnitY() const {
  return FPhysicalDimensions ? FPhysicalDimensions->GetPixelsPerUnitY() : 1;
}

uint8_t TPortableNetworkGraphic::GetPixelUnit() const {
  return FPhysicalDimensions ? FPhysicalDimensions->GetPixelUnit() : 0;
}

void TPortableNetworkGraphic::SetPixelsPerUnitX(uint32_t Value) {
  if (Value == 0)
    throw EPngError("Pixel per unit may not be zero!");
  if (!FPhysicalDimensions)
    FPhysicalDimensions = std::make_unique<TChunkPngPhysicalPixelDimensions>(FImageHeader.get());
  FPhysicalDimensions->SetPixelsPerUnitX(Value);
}

void TPortableNetworkGraphic::SetPixelsPerUnitY(uint32_t Value) {
  if (Value == 0)
    throw EPngError("Pixel per unit may not be zero!");
  if (!FPhysicalDimensions)
    FPhysicalDimensions = std::make_unique<TChunkPngPhysicalPixelDimensions>(FImageHeader.get());
  FPhysicalDimensions->SetPixelsPerUnitY(Value);
}

void TPortableNetworkGraphic::SetPixelUnit(uint8_t Value) {
  if (Value > 1)
    throw EPngError("Unspecified unit");
  if (!FPhysicalDimensions)
    FPhysicalDimensions = std::make_unique<TChunkPngPhysicalPixelDimensions>(FImageHeader.get());
  FPhysicalDimensions->SetPixelUnit(Value);
}

// --- Chunk-valued properties -----------------------------------------------------------------

void TPortableNetworkGraphic::SetSignificantBitsChunk(const TChunkPngSignificantBits* Value) {
  BringSlotInLine(FSignificantBits, Value, FImageHeader.get());
}

void TPortableNetworkGraphic::SetPrimaryChromaticitiesChunk(
    const TChunkPngPrimaryChromaticities* Value) {
  BringSlotInLine(FChromaChunk, Value, FImageHeader.get());
}

// --- Queries and removals --------------------------------------------------------------------

void TPortableNetworkGraphic::RemoveGammaInformation() {
  FGammaChunk.reset();
}

void TPortableNetworkGraphic::RemoveModifiedTimeInformation() {
  FTimeChunk.reset();
}

void TPortableNetworkGraphic::RemovePhysicalPixelDimensionsInformation() {
  FPhysicalDimensions.reset();
}

// --- Copying ---------------------------------------------------------------------------------

void TPortableNetworkGraphic::Assign(const TPersistent& Source) {
  const auto* Doc = dynamic_cast<const TPortableNetworkGraphic*>(&Source);
  if (!Doc) {
    TPersistent::Assign(Source);
    return;
  }
  // A document copied onto itself would empty its own lists before copying them.
  if (Doc == this)
    return;

  // All or nothing: the slots and lists are copied apart, bound to this document's header,
  // and take the places of the old ones only when every chunk was copied. The header takes
  // Source's values first (the copies are made for them) and gets its own back on failure.
  TChunkPngImageHeader* Header = FImageHeader.get();
  TChunkPngImageHeader SavedHeader;
  SavedHeader.Assign(*Header);
  try {
    Header->Assign(*Doc->FImageHeader);
    auto Palette = SlotCopy(Doc->FPaletteChunk.get(), Header);
    auto Gamma = SlotCopy(Doc->FGammaChunk.get(), Header);
    auto Time = SlotCopy(Doc->FTimeChunk.get(), Header);
    auto SignificantBits = SlotCopy(Doc->FSignificantBits.get(), Header);
    auto PhysicalDimensions = SlotCopy(Doc->FPhysicalDimensions.get(), Header);
    auto Chroma = SlotCopy(Doc->FChromaChunk.get(), Header);
    TChunkList DataChunks(Header), AdditionalChunks(Header);
    DataChunks.Assign(*Doc->FDataChunkList);
    AdditionalChunks.Assign(*Doc->FAdditionalChunkList);

    // Nothing below can fail. The compression level is not copied.
    FPaletteChunk = std::move(Palette);
    FGammaChunk = std::move(Gamma);
    FTimeChunk = std::move(Time);
    FSignificantBits = std::move(SignificantBits);
    FPhysicalDimensions = std::move(PhysicalDimensions);
    FChromaChunk = std::move(Chroma);
    FDataChunkList->Swap(DataChunks);
    FAdditionalChunkList->Swap(AdditionalChunks);
    FSegmented = {};
  } catch (...) {
    Header->Assign(SavedHeader);
    throw;
  }
}

void TPortableNetworkGraphic::AssignTo(TPersistent& Dest) const {
  if (auto* Doc = dynamic_cast<TPortableNetworkGraphic*>(&Dest))
    Doc->Assign(*this);
  else
    TPersistent::AssignTo(Dest);
}
