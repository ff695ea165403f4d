// Encoding a 32-bit ARGB bitmap into the document: the scan that picks the PNG pixel format,
// the header, palette, transparency and gamma updates, and the encoder run.
#include "PortableNetworkGraphic32.h"

#include "Encoders.h"
#include "platform/Streams.h"
#include "png/PngError.h"

#include <algorithm>

namespace {

// What the scan of a bitmap found out.
struct TBitmapScan {
  bool IsGrey = true;           // every pixel has red = green = blue
  bool PaletteFits = true;      // the colours fit a palette (see ScanBitmap)
  bool HasTranslucency = false; // some pixel has alpha below 255
  uint8_t SharedAlpha = 0;      // the alpha of the first translucent pixel
  TPalette24 Palette;           // the colours in order of first appearance
  // Per palette entry: whether its pixels are translucent (they then all have SharedAlpha).
  std::vector<bool> EntryIsTranslucent;
};

// Visits the pixels in memory order and stops once the result is fixed as true colour with
// alpha. A palette result needs at most 256 colours and, when there is translucency, one alpha
// shared by every translucent pixel and a colour that is either always opaque or always
// translucent, so that one transparency entry per palette entry gives every pixel its alpha.
TBitmapScan ScanBitmap(const TColor32* Bits, int64_t Count) {
  TBitmapScan S;
  if (Count <= 0 || !Bits)
    return S;
  TPngColorIndexMap Colors;
  S.Palette.reserve(TPngColorIndexMap::Capacity);

  auto AddColor = [&](TColor32 P, bool Translucent) {
    Colors.Add(P, static_cast<uint8_t>(S.Palette.size()));
    S.Palette.push_back(
        {static_cast<uint8_t>(P >> 16), static_cast<uint8_t>(P >> 8), static_cast<uint8_t>(P)});
    S.EntryIsTranslucent.push_back(Translucent);
  };
  auto IsGreyPixel = [](TColor32 P) {
    const uint8_t R = static_cast<uint8_t>(P >> 16), G = static_cast<uint8_t>(P >> 8),
                  B = static_cast<uint8_t>(P);
    return R == G && B == G;
  };

  const TColor32 First = Bits[0];
  const uint8_t FirstAlpha = static_cast<uint8_t>(First >> 24);
  S.HasTranslucency = FirstAlpha < 255;
  if (S.HasTranslucency)
    S.SharedAlpha = FirstAlpha;
  AddColor(First, S.HasTranslucency);
  S.IsGrey = IsGreyPixel(First);

  TColor32 Previous = First;
  for (int64_t I = 1; I < Count; ++I) {
    const TColor32 P = Bits[I];
    // A pixel equal to the one before it changes nothing.
    if (P == Previous)
      continue;
    Previous = P;

    const uint8_t A = static_cast<uint8_t>(P >> 24);
    const bool Translucent = A < 255;
    if (Translucent) {
      if (S.HasTranslucency) {
        if (A != S.SharedAlpha)
          S.PaletteFits = false;
      } else {
        S.SharedAlpha = A;
      }
      S.HasTranslucency = true;
    }

    // Once neither a palette nor grey is possible, only the alpha can still matter.
    if (!S.PaletteFits && !S.IsGrey) {
      if (S.HasTranslucency)
        break;
      continue;
    }

    const int32_t Index = Colors.Find(P);
    if (Index < 0) {
      if (S.PaletteFits) {
        if (S.Palette.size() < TPngColorIndexMap::Capacity)
          AddColor(P, Translucent);
        else
          S.PaletteFits = false;
      }
      if (!IsGreyPixel(P))
        S.IsGrey = false;
    } else if (S.PaletteFits && S.EntryIsTranslucent[static_cast<size_t>(Index)] != Translucent) {
      // One palette entry cannot be opaque for some pixels and translucent for others.
      S.PaletteFits = false;
    }

    if (S.HasTranslucency && !S.PaletteFits && !S.IsGrey)
      break;
  }
  return S;
}

uint8_t PaletteBitDepth(size_t Count) {
  if (Count <= 2)
    return 1;
  if (Count <= 4)
    return 2;
  if (Count <= 16)
    return 4;
  return 8;
}

} // namespace

void TPortableNetworkGraphic32::AnalyzeBitmap(const TCustomBitmap32& Source) {
  TChunkPngImageHeader& Header = *FImageHeader;
  Header.SetWidth(Source.GetWidth());
  Header.SetHeight(Source.GetHeight());
  Header.SetCompressionMethod(0);
  Header.SetInterlaceMethod(imNone);

  const TBitmapScan Scan =
      ScanBitmap(Source.Bits(), int64_t{Source.GetWidth()} * Source.GetHeight());

  TColorType ColorType;
  uint8_t BitDepth = 8;
  if (Scan.IsGrey && Scan.HasTranslucency) {
    ColorType = ctGrayscaleAlpha;
  } else if (Scan.IsGrey || Scan.PaletteFits) {
    ColorType = ctIndexedColor;
    BitDepth = PaletteBitDepth(Scan.Palette.size());
  } else {
    ColorType = Scan.HasTranslucency ? ctTrueColorAlpha : ctTrueColor;
  }
  Header.SetColorType(ColorType);
  Header.SetBitDepth(BitDepth);

  if (ColorType == ctIndexedColor) {
    if (!FPaletteChunk)
      FPaletteChunk = std::make_unique<TChunkPngPalette>(FImageHeader.get());
    FPaletteChunk->SetCount(static_cast<uint32_t>(Scan.Palette.size()));
    for (size_t K = 0; K < Scan.Palette.size(); ++K)
      FPaletteChunk->SetPaletteEntry(static_cast<int32_t>(K), Scan.Palette[K]);
  }

  // The transparency follows the bitmap: a translucent palette image gets one alpha per
  // palette entry; every other result has its alpha in the samples or none at all, and an
  // earlier transparency chunk would be wrong for it (or not allowed for its colour type).
  const bool KeepsTransparency = ColorType == ctIndexedColor && Scan.HasTranslucency;
  TChunkList& Additional = *FAdditionalChunkList;
  TChunkPngTransparency* Transparency = nullptr;
  for (int32_t I = 0; I < static_cast<int32_t>(Additional.Count());) {
    TCustomChunk* Chunk = Additional.GetChunk(I);
    if (Chunk->GetChunkName() != TChunkPngTransparency::ClassChunkName) {
      ++I;
      continue;
    }
    // The first transparency chunk is reused in its place; any other one goes.
    auto* Candidate = dynamic_cast<TChunkPngTransparency*>(Chunk);
    if (KeepsTransparency && !Transparency && Candidate) {
      Transparency = Candidate;
      ++I;
    } else {
      Additional.Delete(I);
    }
  }
  if (KeepsTransparency) {
    if (Transparency) {
      Transparency->HeaderChanged(); // takes the palette format of the new colour type
    } else {
      auto Fresh = std::make_unique<TChunkPngTransparency>(FImageHeader.get());
      Transparency = Fresh.get();
      Additional.Add(std::move(Fresh));
    }
    auto& Alphas = dynamic_cast<TPngTransparencyFormat3&>(*Transparency->GetTransparency());
    Alphas.SetCount(0);
    Alphas.SetCount(static_cast<uint32_t>(Scan.Palette.size()));
    for (size_t K = 0; K < Scan.Palette.size(); ++K)
      if (Scan.EntryIsTranslucent[K])
        Alphas.SetTransparency(static_cast<int32_t>(K), Scan.SharedAlpha);
  }

  FGammaChunk.reset();
}

void TPortableNetworkGraphic32::AssignFromBitmap(const TCustomBitmap32& Source) {
  AnalyzeBitmap(Source);

  const TChunkPngImageHeader& Header = *FImageHeader;
  const TPngEncoderClass* EncoderClass =
      FindPngEncoderClass(Header.GetColorType(), Header.GetBitDepth());
  if (!EncoderClass)
    throw EPngError("Unsupported Format");

  TMemoryStream Stream;
  Stream.Reserve((int64_t{Header.BytesPerRow()} + 1) * std::max<int32_t>(Header.GetHeight(), 0));
  {
    const std::unique_ptr<TCustomPngEncoder> Encoder =
        EncoderClass->Create(Stream, FImageHeader.get(), FGammaChunk.get(), FPaletteChunk.get());
    // The encoders only read the rows they are handed.
    Encoder->EncodeFromScanline(const_cast<TCustomBitmap32*>(&Source), ChooseScanLineCallback());
  }
  Stream.SetPosition(0);
  CompressImageDataFromStream(Stream);
}
