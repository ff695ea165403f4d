#include "FileSamples.h"

#include "Decoders.h"
#include "platform/Exceptions.h"
#include "platform/Limits.h"
#include "png/Adam7.h"
#include "png/InflateStream.h"
#include "png/PngError.h"

#include <algorithm>
#include <cstring>

namespace {

// Row loops that hand the unfiltered rows on instead of converting them: the decoders' row
// and pass loops, with a transfer that reports the row. The loops ask for the bitmap row of
// each image row before they transfer it; the callback notes that row in *Y and returns any
// address, so that the transfer runs.
class TRunNonInterlacedReader final : public TCustomPngNonInterlacedDecoder {
public:
  TRunNonInterlacedReader(TStream& Stream, TChunkPngImageHeader* Header,
                          const TPngSampleRunVisitor& Visit, const int32_t& Y)
      : TCustomPngNonInterlacedDecoder(Stream, Header, nullptr, nullptr), FVisit(Visit), FY(Y) {}

  void TransferRowToBitmap(const uint8_t* Source, TColor32*) override {
    FVisit({FY, 0, 1, FHeader->GetWidth(), Source});
  }

private:
  const TPngSampleRunVisitor& FVisit;
  const int32_t& FY;
};

class TRunAdam7Reader final : public TCustomPngAdam7Decoder {
public:
  TRunAdam7Reader(TStream& Stream, TChunkPngImageHeader* Header, const TPngSampleRunVisitor& Visit,
                  const int32_t& Y)
      : TCustomPngAdam7Decoder(Stream, Header, nullptr, nullptr), FVisit(Visit), FY(Y) {}

  void TransferRowToBitmap(int32_t Pass, const uint8_t* Source, TColor32*) override {
    const TAdam7PassGeometry Geometry = Adam7PassGeometryOf(*FHeader, Pass);
    FVisit({FY, Adam7ColumnStart[Pass], Adam7ColumnIncrement[Pass], Geometry.PixelsPerRow, Source});
  }

private:
  const TPngSampleRunVisitor& FVisit;
  const int32_t& FY;
};

// The first tRNS chunk of the document, or null.
const TChunkPngTransparency* TransparencyChunkOf(const TPortableNetworkGraphic& Document) {
  for (const auto& Chunk : Document.AdditionalChunkList())
    if (Chunk->GetChunkName() == TChunkPngTransparency::ClassChunkName)
      if (auto* Transparency = dynamic_cast<const TChunkPngTransparency*>(Chunk.get()))
        return Transparency;
  return nullptr;
}

} // namespace

void ForEachPngSampleRun(TPortableNetworkGraphic& Document, const TPngSampleRunVisitor& Visit) {
  TChunkPngImageHeader& Header = Document.ImageHeader();
  if (!FindPngDecoderClass(Header.GetInterlaceMethod(), Header.GetColorType(),
                           Header.GetBitDepth())) {
    // The image data is inflated all the same, so that its errors come first.
    TMemoryStream Inflated;
    Document.DecompressImageDataToStream(Inflated);
    throw EPngError("Unsupported Format");
  }
  TInflateStream Stream(Document.ImageDataPieces(), Document.ImageDataSize());
  int32_t Y = 0;
  TColor32 Unused = 0;
  const TScanLineCallback Callback = [&Y, &Unused](TPersistent*, int32_t Row) {
    Y = Row;
    return &Unused;
  };
  const TAvailableAdaptiveFilterMethods Methods = Header.GetAdaptiveFilterMethods();
  struct TRestore {
    TChunkPngImageHeader& Header;
    TAvailableAdaptiveFilterMethods Methods;
    ~TRestore() { Header.SetAdaptiveFilterMethods(Methods); }
  } Restore{Header, Methods};
  std::unique_ptr<TCustomPngDecoder> Reader;
  if (Header.GetInterlaceMethod() == imAdam7)
    Reader = std::make_unique<TRunAdam7Reader>(Stream, &Header, Visit, Y);
  else
    Reader = std::make_unique<TRunNonInterlacedReader>(Stream, &Header, Visit, Y);
  try {
    Reader->DecodeToScanline(nullptr, Callback);
  } catch (const EPngError&) {
    // As in DrawToBitmap32: a failure of the inflation comes ahead of the reader's own.
    Stream.CheckRest();
    throw;
  }
  Stream.CheckRest();
}

uint8_t TPngTransparencyKey::AlphaOf(const uint16_t* Samples) const {
  switch (ColorType) {
  case ctGrayscale:
    return Samples[0] == Key[0] ? 0 : 255;
  case ctTrueColor:
    return Samples[0] == Key[0] && Samples[1] == Key[1] && Samples[2] == Key[2] ? 0 : 255;
  case ctIndexedColor:
    return Samples[0] < Alphas.size() ? Alphas[Samples[0]] : 255;
  default:
    return 255;
  }
}

std::optional<TPngTransparencyKey> PngTransparencyKeyOf(const TPortableNetworkGraphic& Document) {
  const TChunkPngTransparency* Chunk = TransparencyChunkOf(Document);
  // As libpng reads it: a tRNS chunk after the image data comes too late to apply.
  if (!Chunk || Chunk->GetPlace() == cpAfterImageData)
    return std::nullopt;
  TPngTransparencyKey Key;
  Key.ColorType = Document.ImageHeader().GetColorType();
  Key.Alphas.fill(255);
  const TCustomPngTransparency* Format = Chunk->GetTransparency();
  if (Key.ColorType == ctGrayscale) {
    auto* Grey = dynamic_cast<const TPngTransparencyFormat0*>(Format);
    if (!Grey)
      return std::nullopt;
    Key.Key[0] = Grey->GetGraySampleValue();
  } else if (Key.ColorType == ctTrueColor) {
    auto* Colour = dynamic_cast<const TPngTransparencyFormat2*>(Format);
    if (!Colour)
      return std::nullopt;
    Key.Key = {Colour->GetRedSampleValue(), Colour->GetGreenSampleValue(),
               Colour->GetBlueSampleValue()};
  } else if (Key.ColorType == ctIndexedColor) {
    auto* Alphas = dynamic_cast<const TPngTransparencyFormat3*>(Format);
    // As libpng reads it: alphas before the palette, none at all, or more than the palette
    // has entries are no transparency.
    if (!Alphas || Chunk->GetPlace() == cpBeforePalette || Alphas->GetCount() == 0 ||
        Alphas->GetCount() > static_cast<uint32_t>(Document.GetPaletteEntryCount()))
      return std::nullopt;
    const uint32_t Count = std::min<uint32_t>(Alphas->GetCount(), Key.Alphas.size());
    for (uint32_t I = 0; I < Count; ++I)
      Key.Alphas[I] = Alphas->GetTransparency(static_cast<int32_t>(I));
  } else {
    return std::nullopt;
  }
  return Key;
}

void ApplyPngTransparency(TPortableNetworkGraphic& Document, TCustomBitmap32& Bitmap) {
  const std::optional<TPngTransparencyKey> Key = PngTransparencyKeyOf(Document);
  if (!Key)
    return;
  const TChunkPngImageHeader& Header = Document.ImageHeader();
  const uint8_t Depth = Header.GetBitDepth();
  const int32_t Channels = PngChannelCount(Header.GetColorType());
  const int32_t Width = std::min(Bitmap.GetWidth(), Header.GetWidth());
  const int32_t Height = std::min(Bitmap.GetHeight(), Header.GetHeight());
  ForEachPngSampleRun(Document, [&](const TPngSampleRun& Run) {
    if (Run.Y >= Height)
      return;
    TColor32* Row = Bitmap.ScanLine(Run.Y);
    uint16_t Samples[3] = {};
    for (int32_t K = 0; K < Run.Count; ++K) {
      const int64_t X = Run.FirstColumn + int64_t(K) * Run.Step;
      if (X >= Width)
        break;
      for (int32_t C = 0; C < Channels; ++C)
        Samples[C] = PackedSample(Run.Bytes, int64_t(K) * Channels + C, Depth);
      Row[X] = (Row[X] & 0x00FFFFFFu) | TColor32(Key->AlphaOf(Samples)) << 24;
    }
  });
}

TPngFileSamples::TPngFileSamples(TPortableNetworkGraphic& Document, uint64_t MaxBytes) {
  const TChunkPngImageHeader& Header = Document.ImageHeader();
  FWidth = std::max(0, Header.GetWidth());
  FHeight = std::max(0, Header.GetHeight());
  FColorType = Header.GetColorType();
  FBitDepth = Header.GetBitDepth();
  const TPixelGeometry Pixel(FColorType, FBitDepth);
  // Whole rows of the final layout; the data must hold every one of them before the reader
  // gets past its checks, so the store never exceeds what the file inflates to.
  FRowBytes = static_cast<size_t>(Pixel.RowBytes(static_cast<uint32_t>(FWidth)));
  const uint64_t Needed = uint64_t(FRowBytes) * uint64_t(FHeight);
  if (Needed > MaxBytes)
    throw EOutOfResources("Image dimensions are too large");
  // Rows the image data cannot inflate to are never allocated: the walk alone then raises the
  // error of the missing data.
  uint64_t Compressed = 0;
  for (const auto& Piece : Document.ImageDataPieces())
    Compressed += Piece.size();
  if (Needed / MaxDeflateExpansion > Compressed) {
    ForEachPngSampleRun(Document, [](const TPngSampleRun&) {});
    throw EPngError("Data not complete");
  }
  FRows.assign(static_cast<size_t>(Needed), 0);
  if (FColorType == ctIndexedColor)
    for (int32_t I = 0; I < Document.GetPaletteEntryCount(); ++I)
      FPalette.push_back(Document.GetPaletteEntry(I));
  FKey = PngTransparencyKeyOf(Document);

  const int32_t PixelBits = Pixel.BitsPerPixel();
  ForEachPngSampleRun(Document, [&](const TPngSampleRun& Run) {
    if (Run.Y < 0 || Run.Y >= FHeight)
      return;
    uint8_t* Row = FRows.data() + static_cast<size_t>(Run.Y) * FRowBytes;
    if (Run.Step == 1 && Run.FirstColumn == 0) {
      const auto RunBytes = static_cast<size_t>(Pixel.RowBytes(static_cast<uint32_t>(Run.Count)));
      std::memcpy(Row, Run.Bytes, std::min(FRowBytes, RunBytes));
      return;
    }
    for (int32_t K = 0; K < Run.Count; ++K) {
      const int64_t X = Run.FirstColumn + int64_t(K) * Run.Step;
      if (X >= FWidth)
        break;
      if (PixelBits >= 8) {
        std::memcpy(Row + X * (PixelBits / 8), Run.Bytes + int64_t(K) * (PixelBits / 8),
                    static_cast<size_t>(PixelBits / 8));
        continue;
      }
      // One sample of 1, 2 or 4 bits (grey or an index).
      const unsigned Shift = 8 - FBitDepth - static_cast<unsigned>(X * FBitDepth % 8);
      const unsigned Mask = ((1u << FBitDepth) - 1) << Shift;
      uint8_t& Byte = Row[X * FBitDepth / 8];
      Byte =
          static_cast<uint8_t>((Byte & ~Mask) | (PackedSample(Run.Bytes, K, FBitDepth) << Shift));
    }
  });
}

std::optional<TPngPixelSamples> TPngFileSamples::At(int32_t X, int32_t Y) const {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight)
    return std::nullopt;
  TPngPixelSamples Pixel;
  Pixel.ColorType = FColorType;
  Pixel.BitDepth = FBitDepth;
  Pixel.Count = PngChannelCount(FColorType);
  const uint8_t* Row = FRows.data() + static_cast<size_t>(Y) * FRowBytes;
  for (int32_t C = 0; C < Pixel.Count; ++C)
    Pixel.Values[C] = PackedSample(Row, int64_t(X) * Pixel.Count + C, FBitDepth);
  if (FColorType == ctIndexedColor && Pixel.Values[0] < FPalette.size())
    Pixel.Entry = FPalette[Pixel.Values[0]];
  if (FKey)
    Pixel.TransparencyAlpha = FKey->AlphaOf(Pixel.Values.data());
  return Pixel;
}
