// Encoding a 32-bit ARGB bitmap into the document: the scan that picks the PNG pixel format,
// the header, palette, transparency and gamma updates, the chunks that follow the new header,
// and the encoder run.
#include "PortableNetworkGraphic32.h"

#include "Encoders.h"
#include "platform/Streams.h"
#include "png/Deflate.h"
#include "png/PngError.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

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
  // With a palette result: the palette index of every pixel in memory order, so the encoder
  // need not look the pixels up again. Null otherwise, or when there was no memory for it.
  std::unique_ptr<uint8_t[]> Indexes;
};

// A map from whole ARGB values to palette indexes for the colours of a palette result (at most
// 256): one hash probe for a pixel whose value was seen before. While a palette result holds,
// each ARGB value stands for one palette entry, since a colour's pixels all have alpha 255 or
// all the shared alpha.
class TArgbIndexMap {
public:
  TArgbIndexMap() { FIndexes.fill(EmptySlot); }
  int32_t Find(TColor32 Color) const {
    for (uint32_t Slot = SlotOf(Color);; Slot = (Slot + 1) & SlotMask) {
      if (FIndexes[Slot] == EmptySlot)
        return -1;
      if (FKeys[Slot] == Color)
        return FIndexes[Slot];
    }
  }
  // Color must not be in the map yet, and at most 256 colours are added.
  void Add(TColor32 Color, uint8_t Index) {
    uint32_t Slot = SlotOf(Color);
    while (FIndexes[Slot] != EmptySlot)
      Slot = (Slot + 1) & SlotMask;
    FKeys[Slot] = Color;
    FIndexes[Slot] = Index;
  }

private:
  static constexpr uint32_t SlotCount = 1024; // never more than a quarter full
  static constexpr uint32_t SlotMask = SlotCount - 1;
  static constexpr int16_t EmptySlot = -1;
  static uint32_t SlotOf(TColor32 Key) { return (Key * 0x9E3779B1u) >> 22; }

  std::array<TColor32, SlotCount> FKeys{};
  std::array<int16_t, SlotCount> FIndexes;
};

// Visits the pixels in memory order and stops once the result is fixed as true colour with
// alpha. A palette result needs at most 256 colours and, when there is translucency, one alpha
// shared by every translucent pixel and a colour that is either always opaque or always
// translucent, so that one transparency entry per palette entry gives every pixel its alpha.
//
// While a palette result is possible, each pixel's index is written as it is visited: a pixel
// equal to the one before it, or whose ARGB value was seen before, changes nothing and takes
// the index found then; only a value seen for the first time goes through the rules.
TBitmapScan ScanBitmap(const TColor32* Bits, int64_t Count, bool WantIndexes) {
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
  // The rules for a pixel after the first: alpha, palette and grey. Returns the pixel's
  // palette index while a palette result still holds, else -1.
  auto Visit = [&](TColor32 P) -> int32_t {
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
    if (!S.PaletteFits && !S.IsGrey)
      return -1;

    int32_t Index = Colors.Find(P);
    if (Index < 0) {
      if (S.PaletteFits) {
        if (S.Palette.size() < TPngColorIndexMap::Capacity) {
          Index = static_cast<int32_t>(S.Palette.size());
          AddColor(P, Translucent);
        } else {
          S.PaletteFits = false;
        }
      }
      if (!IsGreyPixel(P))
        S.IsGrey = false;
    } else if (S.PaletteFits && S.EntryIsTranslucent[static_cast<size_t>(Index)] != Translucent) {
      // One palette entry cannot be opaque for some pixels and translucent for others.
      S.PaletteFits = false;
    }
    return S.PaletteFits ? Index : -1;
  };

  const TColor32 First = Bits[0];
  const uint8_t FirstAlpha = static_cast<uint8_t>(First >> 24);
  S.HasTranslucency = FirstAlpha < 255;
  if (S.HasTranslucency)
    S.SharedAlpha = FirstAlpha;
  AddColor(First, S.HasTranslucency);
  S.IsGrey = IsGreyPixel(First);

  // While a palette result is possible, every pixel's index is written when the caller wants
  // them: a quarter of the bitmap's size; without the memory the encoder looks them up.
  if (WantIndexes)
    S.Indexes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(Count)]);
  uint8_t* const Indexes = S.Indexes.get();
  TArgbIndexMap Seen;
  Seen.Add(First, 0);
  TColor32 Previous = First;
  uint8_t PreviousIndex = 0;
  int64_t I = 1;
  if (Indexes) {
    Indexes[0] = 0;
    while (I < Count) {
      // Runs of the pixel before, four pixels at a time.
      const uint32_t Fill = PreviousIndex * 0x01010101u;
      for (; I + 4 <= Count; I += 4) {
        const TColor32* Q = Bits + I;
        if (((Q[0] ^ Previous) | (Q[1] ^ Previous) | (Q[2] ^ Previous) | (Q[3] ^ Previous)) != 0)
          break;
        std::memcpy(Indexes + I, &Fill, 4);
      }
      if (I == Count)
        break;
      const TColor32 P = Bits[I];
      if (P != Previous) {
        int32_t Index = Seen.Find(P);
        if (Index < 0) {
          Index = Visit(P);
          if (Index < 0)
            break; // no palette result: the pixels after this one go through the loop below
          Seen.Add(P, static_cast<uint8_t>(Index));
        }
        Previous = P;
        PreviousIndex = static_cast<uint8_t>(Index);
      }
      Indexes[I++] = PreviousIndex;
    }
    if (I == Count)
      return S;
    S.Indexes.reset();
    Previous = Bits[I++];
    if (S.HasTranslucency && !S.PaletteFits && !S.IsGrey)
      return S;
  }

  for (; I < Count; ++I) {
    const TColor32 P = Bits[I];
    // A pixel equal to the one before it changes nothing.
    if (P == Previous)
      continue;
    Previous = P;
    Visit(P);
    if (S.HasTranslucency && !S.PaletteFits && !S.IsGrey)
      break;
  }
  S.Indexes.reset();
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

// A sample of BitDepth bits (1 to 16) scaled to 8 bits, rounded; values above the depth's
// maximum count as the maximum.
uint8_t SampleTo8Bits(uint16_t Value, uint8_t BitDepth) {
  const uint32_t Max = (uint32_t{1} << BitDepth) - 1;
  const uint32_t V = std::min<uint32_t>(Value, Max);
  return static_cast<uint8_t>((V * 255 + Max / 2) / Max);
}

bool IsSampleDepth(uint8_t BitDepth) {
  return BitDepth == 1 || BitDepth == 2 || BitDepth == 4 || BitDepth == 8 || BitDepth == 16;
}

// The colour a bKGD chunk names under the header and palette it was read with, in 8 bits per
// sample: grey and colour samples scaled from the bit depth, a palette index looked up in the
// palette. None when it names no colour (an index past the palette, an unknown depth).
std::optional<TRGB24> BackgroundColorOf(const TChunkPngBackgroundColor& Chunk, uint8_t BitDepth,
                                        const TChunkPngPalette* Palette) {
  const TCustomPngBackgroundColor* Format = Chunk.GetBackground();
  if (auto* Grey = dynamic_cast<const TPngBackgroundColorFormat04*>(Format)) {
    if (!IsSampleDepth(BitDepth))
      return std::nullopt;
    const uint8_t G = SampleTo8Bits(Grey->GetGraySampleValue(), BitDepth);
    return TRGB24{G, G, G};
  }
  if (auto* Colour = dynamic_cast<const TPngBackgroundColorFormat26*>(Format)) {
    if (!IsSampleDepth(BitDepth))
      return std::nullopt;
    return TRGB24{SampleTo8Bits(Colour->GetRedSampleValue(), BitDepth),
                  SampleTo8Bits(Colour->GetGreenSampleValue(), BitDepth),
                  SampleTo8Bits(Colour->GetBlueSampleValue(), BitDepth)};
  }
  if (auto* Indexed = dynamic_cast<const TPngBackgroundColorFormat3*>(Format)) {
    if (!Palette || Indexed->GetPaletteIndex() >= Palette->GetCount())
      return std::nullopt;
    return Palette->GetPaletteEntry(Indexed->GetPaletteIndex());
  }
  return std::nullopt;
}

// Gives a bKGD chunk, already switched to the format of the new colour type, the colour it
// named before. False when the new format cannot express that colour exactly (a colour in a
// grey image, a colour the new palette lacks) or there was none: the chunk must then go.
bool SetBackgroundColor(TChunkPngBackgroundColor& Chunk, const std::optional<TRGB24>& Color,
                        const TChunkPngPalette* Palette) {
  if (!Color)
    return false;
  TCustomPngBackgroundColor* Format = Chunk.GetBackground();
  if (auto* Grey = dynamic_cast<TPngBackgroundColorFormat04*>(Format)) {
    if (Color->R != Color->G || Color->B != Color->G)
      return false;
    Grey->SetGraySampleValue(Color->R);
    return true;
  }
  if (auto* Colour = dynamic_cast<TPngBackgroundColorFormat26*>(Format)) {
    Colour->SetRedSampleValue(Color->R);
    Colour->SetGreenSampleValue(Color->G);
    Colour->SetBlueSampleValue(Color->B);
    return true;
  }
  if (auto* Indexed = dynamic_cast<TPngBackgroundColorFormat3*>(Format)) {
    if (!Palette)
      return false;
    const std::span<const TRGB24> Entries = Palette->Entries();
    for (size_t K = 0; K < Entries.size() && K < 256; ++K)
      if (Entries[K].R == Color->R && Entries[K].G == Color->G && Entries[K].B == Color->B) {
        Indexed->SetPaletteIndex(static_cast<uint8_t>(K));
        return true;
      }
    return false;
  }
  return false;
}

// Keeps every significant-bit count of an sBIT format object within 1 to MaxBits: a count
// above the new sample depth becomes that depth, and 0 (nothing known, as for an alpha channel
// the image did not have before) becomes MaxBits, all bits significant.
void ClampSignificantBits(TCustomPngSignificantBits* Format, uint8_t MaxBits) {
  auto Fit = [MaxBits](uint8_t Bits) { return Bits == 0 || Bits > MaxBits ? MaxBits : Bits; };
  if (auto* F0 = dynamic_cast<TPngSignificantBitsFormat0*>(Format)) {
    F0->SetGrayBits(Fit(F0->GetGrayBits()));
  } else if (auto* F23 = dynamic_cast<TPngSignificantBitsFormat23*>(Format)) {
    F23->SetRedBits(Fit(F23->GetRedBits()));
    F23->SetGreenBits(Fit(F23->GetGreenBits()));
    F23->SetBlueBits(Fit(F23->GetBlueBits()));
  } else if (auto* F4 = dynamic_cast<TPngSignificantBitsFormat4*>(Format)) {
    F4->SetGrayBits(Fit(F4->GetGrayBits()));
    F4->SetAlphaBits(Fit(F4->GetAlphaBits()));
  } else if (auto* F6 = dynamic_cast<TPngSignificantBitsFormat6*>(Format)) {
    F6->SetRedBits(Fit(F6->GetRedBits()));
    F6->SetGreenBits(Fit(F6->GetGreenBits()));
    F6->SetBlueBits(Fit(F6->GetBlueBits()));
    F6->SetAlphaBits(Fit(F6->GetAlphaBits()));
  }
}

} // namespace

void TPortableNetworkGraphic32::AnalyzeBitmap(const TCustomBitmap32& Source) {
  AnalyzeBitmap(Source, nullptr);
}

void TPortableNetworkGraphic32::AnalyzeBitmap(const TCustomBitmap32& Source,
                                              std::unique_ptr<uint8_t[]>* Indexes) {
  TChunkPngImageHeader& Header = *FImageHeader;
  // The colour each bKGD chunk names, taken while the old header and palette still hold.
  std::vector<std::pair<TChunkPngBackgroundColor*, std::optional<TRGB24>>> Backgrounds;
  for (const auto& Chunk : *FAdditionalChunkList)
    if (auto* Background = dynamic_cast<TChunkPngBackgroundColor*>(Chunk.get()))
      Backgrounds.emplace_back(
          Background, BackgroundColorOf(*Background, Header.GetBitDepth(), FPaletteChunk.get()));

  Header.SetWidth(Source.GetWidth());
  Header.SetHeight(Source.GetHeight());
  Header.SetCompressionMethod(0);
  Header.SetInterlaceMethod(imNone);

  TBitmapScan Scan = ScanBitmap(Source.Bits(), int64_t{Source.GetWidth()} * Source.GetHeight(),
                                Indexes != nullptr);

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

  FitChunksToHeader(Backgrounds);
  FGammaChunk.reset();
  if (Indexes && ColorType == ctIndexedColor)
    *Indexes = std::move(Scan.Indexes);
}

void TPortableNetworkGraphic32::FitChunksToHeader(
    const std::vector<std::pair<TChunkPngBackgroundColor*, std::optional<TRGB24>>>& Backgrounds) {
  const TColorType ColorType = FImageHeader->GetColorType();
  TChunkList& Additional = *FAdditionalChunkList;

  // A grey image has no palette; a colour image may keep one as a suggestion while it is one
  // a file can hold (1 to 256 entries).
  if (FPaletteChunk && ColorType != ctIndexedColor &&
      (ColorType == ctGrayscale || ColorType == ctGrayscaleAlpha ||
       FPaletteChunk->GetCount() == 0 || FPaletteChunk->GetCount() > 256))
    FPaletteChunk.reset();

  // bKGD takes the format of the new colour type and keeps its colour where that format can
  // express it exactly; otherwise it goes.
  for (const auto& [Background, Color] : Backgrounds) {
    Background->HeaderChanged();
    if (!SetBackgroundColor(*Background, Color, FPaletteChunk.get()))
      Additional.Remove(Background);
  }

  // sBIT takes the format of the new colour type, its counts within the new sample depth (a
  // palette's samples have 8 bits).
  if (FSignificantBits) {
    FSignificantBits->HeaderChanged();
    ClampSignificantBits(FSignificantBits->GetSignificantBits(),
                         ColorType == ctIndexedColor ? 8 : FImageHeader->GetBitDepth());
  }

  // hIST counts the palette's entries: without a palette, or with one of another size, it goes.
  for (int32_t I = static_cast<int32_t>(Additional.Count()) - 1; I >= 0; --I) {
    auto* Histogram = dynamic_cast<TChunkPngImageHistogram*>(Additional.GetChunk(I));
    if (Histogram && (!FPaletteChunk || Histogram->GetCount() != FPaletteChunk->GetCount()))
      Additional.Delete(I);
  }
}

void TPortableNetworkGraphic32::AssignFromBitmap(const TCustomBitmap32& Source) {
  // The palette index of every pixel, when the scan found a palette result.
  std::unique_ptr<uint8_t[]> Indexes;
  AnalyzeBitmap(Source, &Indexes);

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
    if (Indexes)
      if (auto* Palette = dynamic_cast<TCustomPngPaletteEncoder*>(Encoder.get()))
        Palette->UseIndexes(Source, {Indexes.get(), static_cast<size_t>(Source.GetWidth()) *
                                                        static_cast<size_t>(Source.GetHeight())});
    // The encoders only read the rows they are handed.
    Encoder->EncodeFromScanline(const_cast<TCustomBitmap32*>(&Source), ChooseScanLineCallback());
  }
  Stream.SetPosition(0);
  if (SegmentsApply()) {
    StoreSegmentedImageData({Stream.Memory(), static_cast<size_t>(Stream.DataSize())},
                            Header.GetColorType() == ctIndexedColor);
    return;
  }
  if (Header.GetColorType() != ctIndexedColor || !DeflateBufferAvailable()) {
    CompressImageDataFromStream(Stream);
    return;
  }
  // Index rows take the compressor that suits their runs and repeats.
  TMemoryStream Compressed;
  DeflateBuffer(Stream.Bytes(), Compressed, GetCompressionLevel(), TDeflateInput::IndexRows);
  Compressed.SetPosition(0);
  StoreImageData(Compressed);
}
