#include "Optimizer.h"

#include "FileSamples.h"

#include "platform/Limits.h"
#include "png/Adam7.h"
#include "png/ByteOrder.h"
#include "png/ChunkSequence.h"
#include "png/Deflate.h"
#include "png/PixelGeometry.h"
#include "png/PngError.h"
#include "png/PortableNetworkGraphic.h"
#include "png/RowFilters.h"
#include "png/SegmentedImageData.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

namespace {

uint16_t LoadBe16(const uint8_t* P) {
  return static_cast<uint16_t>((P[0] << 8) | P[1]);
}

void StoreBe32(uint8_t* P, uint32_t Value) {
  for (int I = 0; I < 4; ++I)
    P[I] = static_cast<uint8_t>(Value >> (24 - 8 * I));
}

// --- The input's chunks ---------------------------------------------------------------------

const TSequenceChunk* FindChunk(const std::vector<TSequenceChunk>& Chunks, const char* Name) {
  for (const TSequenceChunk& Chunk : Chunks)
    if (Chunk.NameString() == Name)
      return &Chunk;
  return nullptr;
}

// --- Formats and geometry -------------------------------------------------------------------

struct TFormat {
  uint8_t ColorType = 0;
  uint8_t Depth = 8;
  bool operator==(const TFormat&) const = default;
};

TPixelGeometry GeometryOf(TFormat Format) {
  return {Format.ColorType, Format.Depth};
}
bool HasAlphaChannel(uint8_t ColorType) {
  return ColorType == 4 || ColorType == 6;
}

// One pass of the image (the whole image when it is not interlaced): where its pixels lie, and
// its pixels per row and rows, both at least 1.
struct TPass {
  int32_t X0, Y0, DX, DY;
  int32_t Columns, Rows;
};

std::vector<TPass> PassesOf(int32_t Width, int32_t Height, bool Interlaced) {
  std::vector<TPass> Passes;
  if (!Interlaced) {
    if (Width > 0 && Height > 0)
      Passes.push_back({0, 0, 1, 1, Width, Height});
    return Passes;
  }
  for (int32_t P = 0; P < Adam7PassCount; ++P) {
    const int64_t Columns = Adam7PassColumns(Width, P), Rows = Adam7PassRows(Height, P);
    if (Columns > 0 && Rows > 0)
      Passes.push_back({Adam7ColumnStart[P], Adam7RowStart[P], Adam7ColumnIncrement[P],
                        Adam7RowIncrement[P], static_cast<int32_t>(Columns),
                        static_cast<int32_t>(Rows)});
  }
  return Passes;
}

// --- The image as samples -------------------------------------------------------------------

// Every pixel as red, green, blue and alpha at 8 bits (Sixteen false: grey of 1, 2 and 4 bits
// scaled up exactly, palette entries looked up) or at 16 bits. A tRNS key colour is alpha 0.
struct TSamples {
  int32_t Width = 0;
  int32_t Height = 0;
  bool Sixteen = false;
  std::vector<uint16_t> Px; // 4 per pixel

  uint16_t Max() const { return Sixteen ? 65535 : 255; }
  const uint16_t* At(size_t Index) const { return Px.data() + 4 * Index; }
  size_t Count() const { return size_t(Width) * size_t(Height); }
};

// The source's format-dependent chunks, read into sample terms.
struct TSourceMeta {
  TFormat Format;
  bool Interlaced = false;
  std::vector<std::array<uint8_t, 4>> Palette;       // RGBA, alpha from tRNS
  std::optional<std::array<uint16_t, 3>> Key;        // tRNS key of grey (all three equal) or RGB
  std::optional<std::array<uint16_t, 3>> Background; // bKGD as a colour at the sample scale
  std::optional<std::array<uint8_t, 4>> SignificantBits; // R G B A
  bool HasHistogram = false;
  bool HasPalette = false;
  bool Animated = false;
  // The bytes of the chunks that a candidate of another format drops or rewrites (PLTE of a
  // palette image, tRNS, bKGD, sBIT), so that the source's format is compared fairly.
  size_t FormatChunkBytes = 0;
};

uint16_t ScaleUp(uint32_t Value, uint8_t Depth) {
  if (Depth >= 8)
    return static_cast<uint16_t>(Value);
  return static_cast<uint16_t>(Value * (255u / ((1u << Depth) - 1u)));
}

TSourceMeta ReadMeta(const std::vector<TSequenceChunk>& Chunks,
                     const TPortableNetworkGraphic& Document) {
  const TChunkPngImageHeader& Header = Document.ImageHeader();
  TSourceMeta Meta;
  Meta.Format = {static_cast<uint8_t>(Header.GetColorType()), Header.GetBitDepth()};
  Meta.Interlaced = Header.GetInterlaceMethod() == imAdam7;
  const uint8_t Ct = Meta.Format.ColorType;
  const uint8_t Depth = Meta.Format.Depth;
  if (const TSequenceChunk* Plte = FindChunk(Chunks, "PLTE")) {
    Meta.HasPalette = true;
    const auto D = Plte->Payload();
    for (size_t I = 0; I + 2 < D.size(); I += 3)
      Meta.Palette.push_back({D[I], D[I + 1], D[I + 2], 255});
  }
  // The transparency as decoders apply it (a tRNS chunk they ignore gives none).
  if (const auto Key = PngTransparencyKeyOf(Document)) {
    if (Ct == 3)
      for (size_t I = 0; I < Meta.Palette.size(); ++I)
        Meta.Palette[I][3] = Key->Alphas[I];
    else
      Meta.Key = Key->Key;
  }
  if (const TSequenceChunk* Bkgd = FindChunk(Chunks, "bKGD")) {
    const auto D = Bkgd->Payload();
    if (Ct == 3 && D.size() >= 1 && D[0] < Meta.Palette.size()) {
      const auto& E = Meta.Palette[D[0]];
      Meta.Background = std::array<uint16_t, 3>{E[0], E[1], E[2]};
    } else if ((Ct == 0 || Ct == 4) && D.size() >= 2) {
      const uint16_t G = ScaleUp(LoadBe16(D.data()), Depth);
      Meta.Background = std::array<uint16_t, 3>{G, G, G};
    } else if ((Ct == 2 || Ct == 6) && D.size() >= 6) {
      Meta.Background = std::array<uint16_t, 3>{LoadBe16(D.data()), LoadBe16(D.data() + 2),
                                                LoadBe16(D.data() + 4)};
    }
  }
  if (const TSequenceChunk* Sbit = FindChunk(Chunks, "sBIT")) {
    const auto D = Sbit->Payload();
    const uint8_t Full = Ct == 3 ? 8 : Depth;
    if ((Ct == 0 && D.size() >= 1))
      Meta.SignificantBits = std::array<uint8_t, 4>{D[0], D[0], D[0], Full};
    else if ((Ct == 2 || Ct == 3) && D.size() >= 3)
      Meta.SignificantBits = std::array<uint8_t, 4>{D[0], D[1], D[2], Full};
    else if (Ct == 4 && D.size() >= 2)
      Meta.SignificantBits = std::array<uint8_t, 4>{D[0], D[0], D[0], D[1]};
    else if (Ct == 6 && D.size() >= 4)
      Meta.SignificantBits = std::array<uint8_t, 4>{D[0], D[1], D[2], D[3]};
  }
  for (const TSequenceChunk& Chunk : Chunks) {
    const std::string Name = Chunk.NameString();
    if ((Name == "PLTE" && Ct == 3) || Name == "tRNS" || Name == "bKGD" || Name == "sBIT")
      Meta.FormatChunkBytes += 12 + Chunk.Payload().size();
  }
  Meta.HasHistogram = FindChunk(Chunks, "hIST") != nullptr;
  Meta.Animated = FindChunk(Chunks, "acTL") != nullptr;
  return Meta;
}

// Every pixel of the document's image data as samples, read with the library's own inflation
// and unfiltering (so the optimizer sees the image its decoders see).
TSamples DecodeSamples(TPortableNetworkGraphic& Document, const TSourceMeta& Meta) {
  const TFormat Format = Meta.Format;
  TSamples S;
  S.Width = Document.GetWidth();
  S.Height = Document.GetHeight();
  S.Sixteen = Format.Depth == 16;
  S.Px.assign(S.Count() * 4, 0);
  const uint16_t Max = S.Max();
  const uint8_t Depth = Format.Depth;
  // Palette entries as samples; an index past them is refused.
  std::array<std::array<uint16_t, 4>, 256> Entries{};
  for (size_t I = 0; I < Meta.Palette.size() && I < Entries.size(); ++I)
    for (size_t C = 0; C < 4; ++C)
      Entries[I][C] = Meta.Palette[I][C];
  const std::array<uint16_t, 3> Key = Meta.Key.value_or(std::array<uint16_t, 3>{});
  const bool Keyed = Meta.Key.has_value();
  ForEachPngSampleRun(Document, [&](const TPngSampleRun& Run) {
    uint16_t* P = S.Px.data() + 4 * (size_t(Run.Y) * size_t(S.Width) + size_t(Run.FirstColumn));
    const size_t Stride = 4 * size_t(Run.Step);
    const uint8_t* B = Run.Bytes;
    const int64_t Count = Run.Count;
    switch (Format.ColorType) {
    case 3:
      for (int64_t X = 0; X < Count; ++X, P += Stride) {
        const uint16_t Index = PackedSample(B, X, Depth);
        if (Index >= Meta.Palette.size())
          throw EPngError("Palette index " + std::to_string(Index) + " has no entry");
        std::memcpy(P, Entries[Index].data(), 4 * sizeof(uint16_t));
      }
      break;
    case 0:
      for (int64_t X = 0; X < Count; ++X, P += Stride) {
        const uint16_t V = PackedSample(B, X, Depth);
        P[0] = P[1] = P[2] = ScaleUp(V, Depth);
        P[3] = Keyed && Key[0] == V ? 0 : Max;
      }
      break;
    case 2:
      for (int64_t X = 0; X < Count; ++X, P += Stride) {
        for (int C = 0; C < 3; ++C)
          P[C] = PackedSample(B, 3 * X + C, Depth);
        P[3] = Keyed && Key[0] == P[0] && Key[1] == P[1] && Key[2] == P[2] ? 0 : Max;
      }
      break;
    case 4:
      for (int64_t X = 0; X < Count; ++X, P += Stride) {
        P[0] = P[1] = P[2] = PackedSample(B, 2 * X, Depth);
        P[3] = PackedSample(B, 2 * X + 1, Depth);
      }
      break;
    default:
      for (int64_t X = 0; X < Count; ++X, P += Stride)
        for (int C = 0; C < 4; ++C)
          P[C] = PackedSample(B, 4 * X + C, Depth);
    }
  });
  return S;
}

// --- Analysis -------------------------------------------------------------------------------

struct TAnalysis {
  bool Grey = true;
  bool Opaque = true;
  bool KeyPossible = false; // every alpha is 0 or full, and one colour only is transparent
  std::array<uint16_t, 3> KeyColour{};
  uint8_t GreyDepth = 8;              // the smallest depth that holds every grey value
  std::vector<uint32_t> Colours;      // RGBA8 colours sorted for a palette (<= 256)
  std::vector<uint32_t> ColourCounts; // their pixel counts
  bool PaletteFits = false;
};

uint32_t PackRgba(const uint16_t* P) {
  return (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | P[3];
}

bool LowBytesRepeat(const TSamples& S, const TSourceMeta& Meta) {
  for (uint16_t V : S.Px)
    if ((V >> 8) != (V & 0xFF))
      return false;
  if (Meta.Background)
    for (uint16_t V : *Meta.Background)
      if ((V >> 8) != (V & 0xFF))
        return false;
  return true;
}

void ReduceTo8Bits(TSamples& S, TSourceMeta& Meta) {
  for (uint16_t& V : S.Px)
    V = static_cast<uint16_t>(V >> 8);
  if (Meta.Background)
    for (uint16_t& V : *Meta.Background)
      V = static_cast<uint16_t>(V >> 8);
  S.Sixteen = false;
}

// The distinct colours (RGBA8) of an image with at most 256 of them, each with a number (a pixel
// count, or an index plus one): an open-addressed table that lives on the stack, since a hash
// map's allocation per colour costs more than the image's small loops.
class TColourTable {
public:
  static constexpr size_t Limit = 256;
  // Adds Value to Colour's number; false, and nothing added, when Colour would be colour 257.
  bool Add(uint32_t Colour, uint32_t Value) {
    size_t Slot = SlotOf(Colour);
    if (Numbers[Slot] == 0) {
      if (Size == Limit)
        return false;
      ++Size;
      Colours[Slot] = Colour;
    }
    Numbers[Slot] += Value;
    return true;
  }
  // Colour's number; 0 for a colour not in the table.
  uint32_t Find(uint32_t Colour) const { return Numbers[SlotOf(Colour)]; }
  std::vector<std::pair<uint32_t, uint32_t>> Entries() const {
    std::vector<std::pair<uint32_t, uint32_t>> Out;
    for (size_t I = 0; I < Slots; ++I)
      if (Numbers[I] != 0)
        Out.emplace_back(Colours[I], Numbers[I]);
    return Out;
  }

private:
  static constexpr size_t Slots = 1024; // at most a quarter full
  // The slot that holds Colour, or the empty one where it would go.
  size_t SlotOf(uint32_t Colour) const {
    size_t Slot = (Colour * 0x9E3779B1u) >> 22;
    while (Numbers[Slot] != 0 && Colours[Slot] != Colour)
      Slot = (Slot + 1) % Slots;
    return Slot;
  }
  std::array<uint32_t, Slots> Colours{};
  std::array<uint32_t, Slots> Numbers{};
  size_t Size = 0;
};

TAnalysis Analyse(const TSamples& S) {
  TAnalysis A;
  const uint16_t Max = S.Max();
  const size_t Count = S.Count();
  bool AlphaBinary = true;
  std::optional<std::array<uint16_t, 3>> Transparent;
  bool OneTransparentColour = true;
  for (size_t I = 0; I < Count; ++I) {
    const uint16_t* P = S.At(I);
    A.Grey = A.Grey && P[0] == P[1] && P[1] == P[2];
    if (P[3] != Max)
      A.Opaque = false;
    if (P[3] != 0 && P[3] != Max)
      AlphaBinary = false;
    if (P[3] == 0) {
      const std::array<uint16_t, 3> C{P[0], P[1], P[2]};
      if (!Transparent)
        Transparent = C;
      else if (*Transparent != C)
        OneTransparentColour = false;
    }
  }
  if (!A.Opaque && AlphaBinary && OneTransparentColour && Transparent) {
    A.KeyPossible = true;
    A.KeyColour = *Transparent;
    for (size_t I = 0; I < Count && A.KeyPossible; ++I) {
      const uint16_t* P = S.At(I);
      if (P[3] == Max && P[0] == A.KeyColour[0] && P[1] == A.KeyColour[1] && P[2] == A.KeyColour[2])
        A.KeyPossible = false; // an opaque pixel of the key colour would turn transparent
    }
  }
  if (A.Grey && !S.Sixteen) {
    std::array<bool, 256> Used{};
    for (size_t I = 0; I < Count; ++I)
      Used[S.At(I)[0]] = true;
    for (uint8_t Depth : {uint8_t{1}, uint8_t{2}, uint8_t{4}}) {
      const uint16_t Step = static_cast<uint16_t>(255u / ((1u << Depth) - 1u));
      bool Fits = true;
      for (size_t V = 0; V < Used.size() && Fits; ++V)
        Fits = !Used[V] || V % Step == 0;
      if (Fits) {
        A.GreyDepth = Depth;
        break;
      }
    }
  } else if (S.Sixteen) {
    A.GreyDepth = 16;
  }
  if (!S.Sixteen) {
    TColourTable Counts;
    bool Fits = true;
    // Runs of one colour are counted at once: images with few colours have long runs.
    uint32_t Run = PackRgba(S.At(0)), Length = 0;
    for (size_t I = 0; I < Count && Fits; ++I) {
      const uint32_t Colour = PackRgba(S.At(I));
      if (Colour != Run) {
        Fits = Counts.Add(Run, Length);
        Run = Colour, Length = 0;
      }
      ++Length;
    }
    Fits = Fits && Counts.Add(Run, Length);
    if (Fits) {
      A.PaletteFits = true;
      std::vector<std::pair<uint32_t, uint32_t>> Sorted = Counts.Entries();
      // Translucent entries first so that tRNS is short, then the most frequent colours.
      std::sort(Sorted.begin(), Sorted.end(), [](const auto& L, const auto& R) {
        const bool LT = (L.first & 0xFF) != 0xFF, RT = (R.first & 0xFF) != 0xFF;
        if (LT != RT)
          return LT;
        if (L.second != R.second)
          return L.second > R.second;
        return L.first < R.first;
      });
      for (const auto& [Colour, N] : Sorted) {
        A.Colours.push_back(Colour);
        A.ColourCounts.push_back(N);
      }
    }
  }
  return A;
}

// --- Candidates -----------------------------------------------------------------------------

// Colours (RGBA8) with the translucent ones first, as tRNS wants them, each group ordered by
// alpha and then by luminance (Rec. 601 weights; ties by the colour's value).
std::vector<uint32_t> LuminanceOrder(std::vector<uint32_t> Colours) {
  auto Key = [](uint32_t C) {
    const uint32_t A = C & 0xFF;
    const uint32_t Luma = 299 * (C >> 24) + 587 * ((C >> 16) & 0xFF) + 114 * ((C >> 8) & 0xFF);
    return std::tuple(A == 0xFF, A, Luma, C);
  };
  std::sort(Colours.begin(), Colours.end(),
            [&](uint32_t L, uint32_t R) { return Key(L) < Key(R); });
  return Colours;
}

// One way of writing the image: its format and, for a palette, its entries (RGBA8).
struct TCandidate {
  TFormat Format;
  std::vector<uint32_t> Palette;
  bool UseKey = false;
  std::array<uint16_t, 3> Key{};
  bool KeepsSourceChunks = false; // the source's format and palette: every chunk stays as it is
  size_t SourceChunkBytes = 0;    // then: the bytes of its format-dependent chunks
  // The rewritten format-dependent chunks (payloads); empty optional: none.
  std::optional<std::vector<uint8_t>> Sbit, Trns, Bkgd;
};

uint8_t PaletteDepth(size_t Entries) {
  if (Entries <= 2)
    return 1;
  if (Entries <= 4)
    return 2;
  if (Entries <= 16)
    return 4;
  return 8;
}

std::vector<uint8_t> Be16Bytes(std::initializer_list<uint16_t> Values) {
  std::vector<uint8_t> Out;
  for (uint16_t V : Values) {
    Out.push_back(static_cast<uint8_t>(V >> 8));
    Out.push_back(static_cast<uint8_t>(V & 0xFF));
  }
  return Out;
}

// A grey value at the 8- or 16-bit sample scale as a sample of Depth bits, if it is one.
std::optional<uint16_t> GreyAtDepth(uint16_t Value, uint8_t Depth) {
  if (Depth >= 8)
    return Value;
  const uint16_t Step = static_cast<uint16_t>(255u / ((1u << Depth) - 1u));
  if (Value % Step != 0)
    return std::nullopt;
  return static_cast<uint16_t>(Value / Step);
}

// Fills the candidate's sBIT, tRNS and bKGD; false when one of them cannot keep its meaning.
bool RewriteFormatChunks(TCandidate& C, const TSourceMeta& Meta) {
  const uint8_t Ct = C.Format.ColorType;
  const uint8_t SampleDepth = Ct == 3 ? 8 : C.Format.Depth;
  if (Meta.SignificantBits) {
    std::array<uint8_t, 4> B = *Meta.SignificantBits;
    for (uint8_t& V : B)
      V = std::min(V, SampleDepth);
    if (Ct == 0 || Ct == 4) {
      if (B[0] != B[1] || B[1] != B[2])
        return false;
      C.Sbit = std::vector<uint8_t>{B[0]};
      if (Ct == 4)
        C.Sbit->push_back(HasAlphaChannel(Meta.Format.ColorType) ? B[3] : SampleDepth);
    } else {
      C.Sbit = std::vector<uint8_t>{B[0], B[1], B[2]};
      if (Ct == 6)
        C.Sbit->push_back(HasAlphaChannel(Meta.Format.ColorType) ? B[3] : SampleDepth);
    }
  }
  if (Ct == 3) {
    size_t Last = 0;
    for (size_t I = 0; I < C.Palette.size(); ++I)
      if ((C.Palette[I] & 0xFF) != 0xFF)
        Last = I + 1;
    if (Last > 0) {
      C.Trns = std::vector<uint8_t>();
      for (size_t I = 0; I < Last; ++I)
        C.Trns->push_back(static_cast<uint8_t>(C.Palette[I] & 0xFF));
    }
  } else if (C.UseKey) {
    if (Ct == 0) {
      const auto G = GreyAtDepth(C.Key[0], C.Format.Depth);
      if (!G)
        return false;
      C.Trns = Be16Bytes({*G});
    } else {
      C.Trns = Be16Bytes({C.Key[0], C.Key[1], C.Key[2]});
    }
  }
  if (Meta.Background) {
    const auto& Bg = *Meta.Background;
    if (Ct == 3) {
      const uint32_t Wanted =
          (uint32_t(Bg[0]) << 24) | (uint32_t(Bg[1]) << 16) | (uint32_t(Bg[2]) << 8) | 0xFF;
      auto It = std::find_if(C.Palette.begin(), C.Palette.end(),
                             [&](uint32_t E) { return (E | 0xFF) == Wanted; });
      if (It == C.Palette.end()) {
        if (C.Palette.size() >= 256)
          return false;
        C.Palette.push_back(Wanted);
        It = C.Palette.end() - 1;
        C.Format.Depth = PaletteDepth(C.Palette.size());
      }
      C.Bkgd = std::vector<uint8_t>{static_cast<uint8_t>(It - C.Palette.begin())};
    } else if (Ct == 0 || Ct == 4) {
      if (Bg[0] != Bg[1] || Bg[1] != Bg[2])
        return false;
      const auto G = GreyAtDepth(Bg[0], C.Format.Depth);
      if (!G)
        return false;
      C.Bkgd = Be16Bytes({*G});
    } else {
      C.Bkgd = Be16Bytes({Bg[0], Bg[1], Bg[2]});
    }
  }
  return true;
}

std::vector<TCandidate> Candidates(const TSamples& S, const TAnalysis& A, const TSourceMeta& Meta,
                                   bool Reduced16, std::vector<std::string>& Notes) {
  std::vector<TCandidate> List;
  // The source's own format, palette as it is: always possible, and the only one for an
  // animated file (its frames share the header) or a palette with a histogram.
  const bool SourceOnly = Meta.Animated || (Meta.HasHistogram && Meta.Format.ColorType == 3);
  if (!Reduced16 || SourceOnly) {
    TCandidate Source;
    Source.Format = Meta.Format;
    Source.KeepsSourceChunks = true;
    Source.SourceChunkBytes = Meta.FormatChunkBytes;
    for (const auto& E : Meta.Palette)
      Source.Palette.push_back((uint32_t(E[0]) << 24) | (uint32_t(E[1]) << 16) |
                               (uint32_t(E[2]) << 8) | E[3]);
    if (Meta.Format.ColorType != 3) {
      Source.UseKey = Meta.Key.has_value();
      if (Meta.Key)
        Source.Key = {ScaleUp((*Meta.Key)[0], Meta.Format.Depth),
                      ScaleUp((*Meta.Key)[1], Meta.Format.Depth),
                      ScaleUp((*Meta.Key)[2], Meta.Format.Depth)};
    }
    List.push_back(Source);
  }
  if (SourceOnly) {
    Notes.push_back(Meta.Animated ? "animated: the format is kept for every frame"
                                  : "hIST: the palette is kept as it is");
    return List;
  }
  // A truecolour image's suggested palette only stays meaningful in a truecolour image.
  const bool SuggestedPalette = Meta.HasPalette && Meta.Format.ColorType != 3;
  const uint8_t Depth = S.Sixteen ? 16 : 8;
  auto Add = [&](TCandidate C) {
    if (!RewriteFormatChunks(C, Meta)) {
      Notes.push_back(OptimizeFormatName(C.Format.ColorType, C.Format.Depth) +
                      ": not made, a chunk's meaning could not be kept");
      return;
    }
    if (std::none_of(List.begin(), List.end(), [&](const TCandidate& O) {
          return O.Format == C.Format && O.Palette == C.Palette && O.UseKey == C.UseKey;
        }))
      List.push_back(std::move(C));
  };
  if (A.PaletteFits && !SuggestedPalette) {
    TCandidate C;
    C.Palette = A.Colours;
    C.Format = {3, PaletteDepth(C.Palette.size())};
    Add(C);
    // The same entries by luminance: neighbouring colours get neighbouring indexes, which the
    // row filters can then predict (smooth renders, anti-aliased edges).
    C.Palette = LuminanceOrder(A.Colours);
    C.Format = {3, PaletteDepth(C.Palette.size())};
    Add(C);
  }
  const bool Keyed = !A.Opaque && A.KeyPossible;
  if (A.Grey && !SuggestedPalette) {
    TCandidate C;
    if (A.Opaque || Keyed) {
      C.Format = {0, A.GreyDepth};
      C.UseKey = Keyed;
      C.Key = A.KeyColour;
    } else {
      C.Format = {4, Depth};
    }
    Add(C);
  }
  {
    TCandidate C;
    if (A.Opaque || Keyed) {
      C.Format = {2, Depth};
      C.UseKey = Keyed;
      C.Key = A.KeyColour;
    } else {
      C.Format = {6, Depth};
    }
    Add(C);
  }
  return List;
}

// --- Packing rows ---------------------------------------------------------------------------

void PutSample(uint8_t* Row, size_t Index, uint8_t Depth, uint32_t Value) {
  if (Depth == 8) {
    Row[Index] = static_cast<uint8_t>(Value);
  } else if (Depth == 16) {
    Row[2 * Index] = static_cast<uint8_t>(Value >> 8);
    Row[2 * Index + 1] = static_cast<uint8_t>(Value);
  } else {
    const size_t Bit = Index * Depth;
    const unsigned Shift = 8u - Depth - static_cast<unsigned>(Bit % 8);
    Row[Bit / 8] = static_cast<uint8_t>(Row[Bit / 8] | (Value << Shift));
  }
}

// The unfiltered rows of every pass of the image in Candidate's format, each row with a
// leading 0 byte for its filter type.
struct TRawImage {
  std::vector<uint8_t> Bytes;
  struct TRows {
    size_t Offset;
    size_t RowBytes;
    int32_t Rows;
  };
  std::vector<TRows> Passes;
  int32_t Step = 1;
};

TRawImage PackImage(const TSamples& S, const TCandidate& C, bool Interlace) {
  TRawImage Raw;
  const TPixelGeometry Pixel = GeometryOf(C.Format);
  Raw.Step = Pixel.PixelBytes();
  const uint8_t Depth = C.Format.Depth;
  const uint8_t Ct = C.Format.ColorType;
  TColourTable Index; // the index of each colour plus one
  if (Ct == 3)
    for (size_t I = 0; I < C.Palette.size(); ++I)
      if (Index.Find(C.Palette[I]) == 0) // the first entry of a colour wins
        Index.Add(C.Palette[I], static_cast<uint32_t>(I + 1));
  const uint16_t GreyStep =
      Depth < 8 ? static_cast<uint16_t>(255u / ((1u << Depth) - 1u)) : uint16_t(1);
  const std::vector<TPass> Passes = PassesOf(S.Width, S.Height, Interlace);
  size_t Total = 0;
  for (const TPass& Pass : Passes) {
    const size_t Bytes = static_cast<size_t>(Pixel.RowBytes(static_cast<uint32_t>(Pass.Columns)));
    Raw.Passes.push_back({Total, Bytes, Pass.Rows});
    Total += (Bytes + 1) * size_t(Pass.Rows);
  }
  Raw.Bytes.assign(Total, 0);
  size_t PassIndex = 0;
  for (const TPass& Pass : Passes) {
    const int32_t PW = Pass.Columns, PH = Pass.Rows;
    const auto& Rows = Raw.Passes[PassIndex++];
    for (int32_t Y = 0; Y < PH; ++Y) {
      uint8_t* Row = Raw.Bytes.data() + Rows.Offset + size_t(Y) * (Rows.RowBytes + 1) + 1;
      const size_t Line = size_t(Pass.Y0 + Y * Pass.DY) * size_t(S.Width);
      for (int32_t X = 0; X < PW; ++X) {
        const uint16_t* P = S.At(Line + size_t(Pass.X0 + X * Pass.DX));
        const size_t X0 = size_t(X);
        switch (Ct) {
        case 3: {
          const uint32_t Entry = Index.Find(PackRgba(P));
          if (Entry == 0)
            throw EPngError("Internal error: a colour has no palette entry");
          PutSample(Row, X0, Depth, Entry - 1);
          break;
        }
        case 0:
          PutSample(Row, X0, Depth, P[0] / GreyStep);
          break;
        case 4:
          PutSample(Row, 2 * X0, Depth, P[0]);
          PutSample(Row, 2 * X0 + 1, Depth, P[3]);
          break;
        case 2:
          for (size_t K = 0; K < 3; ++K)
            PutSample(Row, 3 * X0 + K, Depth, P[K]);
          break;
        default:
          for (size_t K = 0; K < 4; ++K)
            PutSample(Row, 4 * X0 + K, Depth, P[K]);
        }
      }
    }
  }
  return Raw;
}

// --- Filtering ------------------------------------------------------------------------------

enum class TFilterStrategy { None, Sub, Up, Average, Paeth, MinSum, Entropy, Brute };

const char* StrategyName(TFilterStrategy Strategy) {
  switch (Strategy) {
  case TFilterStrategy::None:
    return "none";
  case TFilterStrategy::Sub:
    return "sub";
  case TFilterStrategy::Up:
    return "up";
  case TFilterStrategy::Average:
    return "average";
  case TFilterStrategy::Paeth:
    return "paeth";
  case TFilterStrategy::MinSum:
    return "minimum sum (signed)";
  case TFilterStrategy::Entropy:
    return "minimum entropy";
  case TFilterStrategy::Brute:
    return "per-row brute force";
  }
  return "";
}

uint64_t SignedSum(const uint8_t* Row, size_t Bytes) {
  uint64_t Sum = 0;
  for (size_t I = 0; I < Bytes; ++I)
    Sum += Row[I] < 128 ? Row[I] : 256u - Row[I];
  return Sum;
}

double Entropy(const uint8_t* Row, size_t Bytes) {
  std::array<uint32_t, 256> Counts{};
  for (size_t I = 0; I < Bytes; ++I)
    ++Counts[Row[I]];
  double Bits = 0;
  for (uint32_t N : Counts)
    if (N)
      Bits -= N * std::log2(double(N) / double(Bytes));
  return Bits;
}

std::vector<uint8_t> Compress(std::span<const uint8_t> Data, int Level);

// Raises EOptimizeStopped once a stop is requested.
void StopPoint(const std::stop_token& Stop) {
  if (Stop.stop_requested())
    throw EOptimizeStopped();
}

// The per-row brute force sizes each row's filters with this much of the rows before it, at
// this libdeflate level. On the corpus 16 KiB at level 3 choose as well as the whole 32 KiB
// window at level 6 (the final files are as small, to a tenth of a percent) in a third of the
// time.
constexpr size_t BruteContext = size_t(16) << 10;
constexpr int BruteLevel = 3;

// The filtered image data of Raw with Strategy. The rows StripStart marks (of a non-interlaced
// image cut into segments) are filtered None or Sub only, so that no strip looks at the row
// before it: a fixed filter that looks up gives way to the better of the two by the
// minimum-sum rule, and the other rules choose between those two.
std::vector<uint8_t> FilterImage(const TRawImage& Raw, TFilterStrategy Strategy,
                                 const std::stop_token& Stop,
                                 const std::vector<bool>& StripStart = {}) {
  std::vector<uint8_t> Out(Raw.Bytes.size());
  const TRowFilterKernels& Kernels = RowFilterKernels(Raw.Step);
  for (const auto& Pass : Raw.Passes) {
    const size_t Bytes = Pass.RowBytes;
    std::vector<uint8_t> Zero(Bytes + 1, 0);
    std::array<std::vector<uint8_t>, 5> Trial;
    for (auto& T : Trial)
      T.assign(Bytes + 1, 0);
    for (int32_t Y = 0; Y < Pass.Rows; ++Y) {
      StopPoint(Stop);
      const uint8_t* Cur = Raw.Bytes.data() + Pass.Offset + size_t(Y) * (Bytes + 1);
      const uint8_t* Prev = Y > 0 ? Cur - (Bytes + 1) : Zero.data();
      uint8_t* Dest = Out.data() + Pass.Offset + size_t(Y) * (Bytes + 1);
      auto Make = [&](int Type) -> const std::vector<uint8_t>& {
        auto& T = Trial[size_t(Type)];
        if (Type == 0)
          std::memcpy(T.data() + 1, Cur + 1, Bytes);
        else
          Kernels.Filter[Type - 1](Cur, Prev, T.data(), static_cast<int32_t>(Bytes),
                                   Kernels.PixelByteSize);
        T[0] = static_cast<uint8_t>(Type);
        return T;
      };
      const bool Alone = Y < static_cast<int32_t>(StripStart.size()) && StripStart[size_t(Y)];
      const int Types = Alone ? 2 : 5;
      TFilterStrategy Rule = Strategy;
      if (Alone && (Strategy == TFilterStrategy::Up || Strategy == TFilterStrategy::Average ||
                    Strategy == TFilterStrategy::Paeth))
        Rule = TFilterStrategy::MinSum;
      int Chosen = 0;
      switch (Rule) {
      case TFilterStrategy::None:
      case TFilterStrategy::Sub:
      case TFilterStrategy::Up:
      case TFilterStrategy::Average:
      case TFilterStrategy::Paeth:
        Chosen = static_cast<int>(Rule);
        Make(Chosen);
        break;
      case TFilterStrategy::MinSum: {
        uint64_t Best = UINT64_MAX;
        for (int Type = 0; Type < Types; ++Type) {
          const uint64_t Cost = SignedSum(Make(Type).data() + 1, Bytes);
          if (Cost < Best)
            Best = Cost, Chosen = Type;
        }
        break;
      }
      case TFilterStrategy::Entropy: {
        double Best = 1e300;
        for (int Type = 0; Type < Types; ++Type) {
          const double Cost = Entropy(Make(Type).data() + 1, Bytes);
          if (Cost < Best)
            Best = Cost, Chosen = Type;
        }
        break;
      }
      case TFilterStrategy::Brute: {
        // Each filter is tried with up to BruteContext bytes of the rows chosen before it, and
        // the one whose deflated size grows least is kept.
        const size_t Done = size_t(Dest - Out.data()) - Pass.Offset;
        const size_t Context = std::min<size_t>(Done, BruteContext);
        std::vector<uint8_t> Window(Context + Bytes + 1);
        std::memcpy(Window.data(), Dest - Context, Context);
        size_t Best = SIZE_MAX;
        for (int Type = 0; Type < Types; ++Type) {
          std::memcpy(Window.data() + Context, Make(Type).data(), Bytes + 1);
          const size_t Cost = DeflatedSize(Window, BruteLevel);
          if (Cost < Best)
            Best = Cost, Chosen = Type;
        }
        break;
      }
      }
      // Every rule has just made the rows it chose from, the chosen one among them.
      std::memcpy(Dest, Trial[size_t(Chosen)].data(), Bytes + 1);
    }
  }
  return Out;
}

// --- Deflating ------------------------------------------------------------------------------

// A zlib stream of Data in one piece, on the calling thread (the trials run side by side).
std::vector<uint8_t> Compress(std::span<const uint8_t> Data, int Level) {
  return DeflateStrong(Data, Level);
}

// The final stream at libdeflate's strongest level, which takes about 0.2 s a megabyte: data
// of at least two MinBlock lengths in up to eight blocks of at least MinBlock, compressed on
// several threads (below that, in one piece). normal's blocks of 256 KiB cost 0.5 to 2 % of
// the size of one piece on the corpus' 0.5 MiB logos in half the time; max's of 1 MiB a few
// tenths of a percent.
// With Starts the stream is cut into segments there, and Offsets receives where they begin.
std::vector<uint8_t> CompressFinal(std::span<const uint8_t> Data, int Level, size_t MinBlock,
                                   std::span<const size_t> Starts = {},
                                   std::vector<int64_t>* Offsets = nullptr) {
  const size_t Blocks = std::clamp<size_t>(Data.size() / MinBlock, 1, 8);
  return DeflateStrong(Data, Level, (Data.size() + Blocks - 1) / Blocks, Starts, Offsets);
}

// The work one thread is given at least: below it, starting a thread and warming its own
// compressors (a few hundred kilobytes of tables each) costs more than the thread saves, and
// the calling thread's compressors stay warm from task to task.
constexpr size_t BytesPerThread = size_t(128) << 10;

// Runs Task(0 .. Count - 1) on up to the machine's cores, one thread for every BytesPerThread
// of the tasks' input (TaskBytes each); no task starts once Stop is requested.
template <class TTask>
void RunParallel(size_t Count, size_t TaskBytes, const std::stop_token& Stop, TTask&& Task) {
  // Read once: the processor count comes from /sys, a few system calls per run.
  static const size_t Cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  const size_t ForWork = std::max<size_t>(1, Count * TaskBytes / BytesPerThread);
  const size_t Threads = std::min({Count, Cores, ForWork});
  std::atomic<size_t> Next{0};
  std::exception_ptr Failure;
  std::atomic<bool> Failed{false};
  auto Work = [&] {
    for (size_t I; (I = Next++) < Count;) {
      try {
        StopPoint(Stop);
        Task(I);
      } catch (...) {
        if (!Failed.exchange(true))
          Failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> Pool;
  for (size_t T = 1; T < Threads; ++T)
    Pool.emplace_back(Work);
  Work();
  for (auto& T : Pool)
    T.join();
  if (Failure)
    std::rethrow_exception(Failure);
}

// --- Writing --------------------------------------------------------------------------------

void AppendChunk(TChunkSequence& Out, const TChunkName& Name, std::span<const uint8_t> Data) {
  Out.Chunks.push_back(TChunkSequence::MakeChunk(Name, Data));
}

std::vector<uint8_t> WriteFile(const std::vector<TSequenceChunk>& Chunks,
                               const TChunkPngImageHeader& Header, const TSourceMeta& Meta,
                               const TCandidate& C, bool Interlace,
                               const std::vector<uint8_t>& ImageData,
                               const std::vector<int64_t>& SegmentOffsets,
                               std::vector<std::string>& Notes) {
  TChunkSequence Out;
  std::array<uint8_t, 13> Ihdr{};
  StoreBe32(Ihdr.data(), static_cast<uint32_t>(Header.GetWidth()));
  StoreBe32(Ihdr.data() + 4, static_cast<uint32_t>(Header.GetHeight()));
  Ihdr[8] = C.Format.Depth;
  Ihdr[9] = C.Format.ColorType;
  Ihdr[12] = Interlace ? 1 : 0;
  AppendChunk(Out, ChunkNameOf("IHDR"), Ihdr);
  // A palette is rewritten when the image is or becomes a palette image; a truecolour image's
  // suggested palette (and its histogram) stays as it is.
  const bool PaletteRewritten =
      !C.KeepsSourceChunks && (Meta.Format.ColorType == 3 || C.Format.ColorType == 3);
  bool ImageDataWritten = false;
  for (const TSequenceChunk& Chunk : Chunks) {
    const std::string Name = Chunk.NameString();
    if (Name == "IHDR")
      continue;
    if (Name == "iDOT" || Name == "mARK") {
      Notes.push_back(Name + ": dropped, it described the old image data");
      continue;
    }
    if (!C.KeepsSourceChunks) {
      // sBIT keeps its place (before PLTE and the image data); PLTE, tRNS and bKGD go right
      // before the image data, after every chunk that must precede PLTE.
      if (Name == "sBIT") {
        if (C.Sbit) {
          AppendChunk(Out, ChunkNameOf("sBIT"), *C.Sbit);
          Notes.push_back("sBIT: rewritten for the new format");
        }
        continue;
      }
      if (Name == "tRNS" || Name == "bKGD" ||
          (PaletteRewritten && (Name == "PLTE" || Name == "hIST")))
        continue;
    }
    if (Name == "IDAT") {
      if (ImageDataWritten)
        continue;
      ImageDataWritten = true;
      if (!C.KeepsSourceChunks) {
        if (C.Format.ColorType == 3) {
          std::vector<uint8_t> Plte;
          for (uint32_t E : C.Palette)
            for (int Shift : {24, 16, 8})
              Plte.push_back(static_cast<uint8_t>(E >> Shift));
          AppendChunk(Out, ChunkNameOf("PLTE"), Plte);
        }
        if (C.Trns)
          AppendChunk(Out, ChunkNameOf("tRNS"), *C.Trns);
        if (C.Bkgd) {
          AppendChunk(Out, ChunkNameOf("bKGD"), *C.Bkgd);
          Notes.push_back("bKGD: rewritten for the new format");
        }
      }
      if (!SegmentOffsets.empty()) {
        // Segments: the table, then each segment in IDAT chunks of its own.
        const TSegmentedChunks Laid =
            LaySegmentChunks(ImageData, SegmentOffsets, static_cast<int64_t>(MaxChunkLength));
        AppendChunk(Out, SegmentTableChunkName, Laid.Table);
        for (const std::span<const uint8_t> Payload : Laid.Chunks)
          AppendChunk(Out, ChunkNameOf("IDAT"), Payload);
        continue;
      }
      for (size_t At = 0;;) {
        const size_t Piece = std::min<size_t>(ImageData.size() - At, MaxChunkLength);
        AppendChunk(Out, ChunkNameOf("IDAT"),
                    std::span<const uint8_t>(ImageData.data() + At, Piece));
        At += Piece;
        if (At >= ImageData.size())
          break;
      }
      continue;
    }
    Out.Chunks.push_back(Chunk);
  }
  // The order-keeping writer refuses an order the chunk rules forbid.
  return Out.SaveToBytes();
}

// The bytes the candidate's format-dependent chunks take in the file, so that trials of
// different formats compare by the whole file's size.
size_t ChunkOverhead(const TCandidate& C) {
  if (C.KeepsSourceChunks)
    return C.SourceChunkBytes;
  size_t Bytes = 0;
  if (C.Format.ColorType == 3)
    Bytes += 12 + 3 * C.Palette.size();
  for (const auto* Payload : {&C.Sbit, &C.Trns, &C.Bkgd})
    if (*Payload)
      Bytes += 12 + (*Payload)->size();
  return Bytes;
}

// Whether the rows of a format are only tried unfiltered and by the filter rules: palette
// indexes and packed samples are rarely helped by a fixed filter.
bool IsPacked(const TCandidate& C) {
  return C.Format.ColorType == 3 || C.Format.Depth < 8;
}

std::string CandidateName(const TCandidate& C) {
  std::string Name = OptimizeFormatName(C.Format.ColorType, C.Format.Depth);
  if (C.Format.ColorType == 3)
    Name += ", " + std::to_string(C.Palette.size()) + " entries";
  if (C.UseKey)
    Name += ", tRNS key colour";
  return Name;
}

bool SameImage(const TSamples& A, const TSamples& B) {
  if (A.Width != B.Width || A.Height != B.Height)
    return false;
  auto At16 = [](const TSamples& S, size_t I) -> uint16_t {
    return S.Sixteen ? S.Px[I] : static_cast<uint16_t>(S.Px[I] * 257);
  };
  for (size_t I = 0; I < A.Px.size(); ++I)
    if (At16(A, I) != At16(B, I))
      return false;
  return true;
}

// Loads a file through the library (every check of loading applies) and decodes its samples.
struct TLoaded {
  TPortableNetworkGraphic Document;
  std::vector<TSequenceChunk> Chunks;
  TSourceMeta Meta;
  TSamples Samples;
};

void LoadAndDecode(std::span<const uint8_t> File, TLoaded& L) {
  TMemoryStream Stream;
  Stream.WriteBuffer(File.data(), static_cast<int64_t>(File.size()));
  Stream.SetPosition(0);
  L.Document.LoadFromStream(Stream);
  const TChunkPngImageHeader& Header = L.Document.ImageHeader();
  if (Header.GetWidth() < 1 || Header.GetHeight() < 1)
    throw EPngError("Image width and height must be at least 1");
  if (int64_t(Header.GetWidth()) * Header.GetHeight() > MaxBitmapPixelCount)
    throw EPngError("Image is too large to optimize");
  L.Chunks = TChunkSequence::Read(File).Chunks;
  L.Meta = ReadMeta(L.Chunks, L.Document);
  L.Samples = DecodeSamples(L.Document, L.Meta);
}

} // namespace

std::string OptimizeFormatName(uint8_t ColorType, uint8_t BitDepth) {
  const char* Kind = "unknown";
  switch (ColorType) {
  case 0:
    Kind = "grey";
    break;
  case 2:
    Kind = "truecolour";
    break;
  case 3:
    Kind = "palette";
    break;
  case 4:
    Kind = "grey with alpha";
    break;
  case 6:
    Kind = "truecolour with alpha";
    break;
  }
  return std::string(Kind) + " " + std::to_string(BitDepth) + "-bit";
}

TOptimizeResult OptimizePngFile(std::span<const uint8_t> File, const TOptimizeOptions& Options) {
  TLoaded Source;
  LoadAndDecode(File, Source);
  TOptimizeResult Result;
  Result.InputFormat = OptimizeFormatName(Source.Meta.Format.ColorType, Source.Meta.Format.Depth);

  // The samples the candidates are made of: the source's, or a copy cut to 8 bits.
  const TSamples* Use = &Source.Samples;
  TSamples Cut;
  TSourceMeta Meta = Source.Meta;
  bool Reduced16 = false;
  if (Use->Sixteen && !Meta.Animated && !Meta.HasHistogram && LowBytesRepeat(*Use, Meta)) {
    Cut = Source.Samples;
    ReduceTo8Bits(Cut, Meta);
    Use = &Cut;
    Reduced16 = true;
  }
  const TSamples& Samples = *Use;
  const TAnalysis Analysis = Analyse(Samples);
  std::vector<TCandidate> List = Candidates(Samples, Analysis, Meta, Reduced16, Result.Notes);
  if (List.empty())
    throw EPngError("No format can hold the image");

  // The fewest bits per pixel first; a palette after a grey of the same size, since filters
  // work on grey values and not on indexes.
  std::stable_sort(List.begin(), List.end(), [](const TCandidate& A, const TCandidate& B) {
    const int BA = GeometryOf(A.Format).BitsPerPixel(), BB = GeometryOf(B.Format).BitsPerPixel();
    if (BA != BB)
      return BA < BB;
    return (A.Format.ColorType == 3) < (B.Format.ColorType == 3);
  });
  // fast tries the first candidate, normal every candidate of the first two formats (a
  // palette in the input's order, by frequency and by luminance are one format), max all.
  if (Options.Level != TOptimizeLevel::Max) {
    const size_t Formats = Options.Level == TOptimizeLevel::Normal ? 2 : 1;
    std::vector<TFormat> Kept;
    std::vector<TCandidate> Chosen;
    for (TCandidate& C : List) {
      if (std::find(Kept.begin(), Kept.end(), C.Format) == Kept.end()) {
        if (Kept.size() == Formats)
          continue;
        Kept.push_back(C.Format);
      } else if (Options.Level == TOptimizeLevel::Fast) {
        continue;
      }
      Chosen.push_back(std::move(C));
    }
    List = std::move(Chosen);
  }

  std::vector<TFilterStrategy> Strategies;
  if (Options.Level == TOptimizeLevel::Fast) {
    Strategies = {TFilterStrategy::MinSum};
  } else {
    Strategies = {TFilterStrategy::None,    TFilterStrategy::Sub,   TFilterStrategy::Up,
                  TFilterStrategy::Average, TFilterStrategy::Paeth, TFilterStrategy::MinSum,
                  TFilterStrategy::Entropy};
  }

  // Segments: the first row of each strip, and where each strip starts in every candidate's
  // rows.
  const bool Segmented = Options.Segments != 0;
  std::vector<TSegmentStrip> Strips;
  std::vector<bool> StripStart;
  if (Segmented) {
    if (Options.Interlace)
      throw EPngError("Segmented image data needs a non-interlaced image");
    Strips = SegmentStrips(Samples.Height, Options.Segments);
    StripStart.assign(static_cast<size_t>(Samples.Height), false);
    for (const TSegmentStrip& Strip : Strips)
      StripStart[static_cast<size_t>(Strip.FirstRow)] = true;
  }

  std::vector<TRawImage> Raw(List.size());
  RunParallel(List.size(), Samples.Count() * 4, Options.Stop,
              [&](size_t I) { Raw[I] = PackImage(Samples, List[I], Options.Interlace); });

  struct TTrial {
    size_t Candidate;
    TFilterStrategy Strategy;
    std::vector<uint8_t> Filtered;
    size_t Size = 0;               // of the zlib stream: of Deflated once it is made
    std::vector<uint8_t> Deflated; // fast's trial and the finals' streams
    std::vector<int64_t> Offsets;  // where the segments begin in Deflated, when it has them
  };
  auto StartsOf = [&](const TTrial& T) {
    return Segmented
               ? SegmentStarts(Strips, static_cast<int32_t>(Raw[T.Candidate].Passes[0].RowBytes))
               : std::vector<size_t>{};
  };
  std::vector<TTrial> Trials;
  const int TrialLevel = Options.Level == TOptimizeLevel::Fast ? 12 : 6;
  // Runs the trials from First on.
  auto RunTrials = [&](size_t First) {
    size_t TrialBytes = 0;
    for (size_t I = First; I < Trials.size(); ++I)
      TrialBytes = std::max(TrialBytes, Raw[Trials[I].Candidate].Bytes.size());
    RunParallel(Trials.size() - First, TrialBytes, Options.Stop, [&](size_t I) {
      TTrial& T = Trials[First + I];
      T.Filtered = FilterImage(Raw[T.Candidate], T.Strategy, Options.Stop, StripStart);
      // The one trial of fast is its result: in segments when they are asked for.
      if (Options.Level != TOptimizeLevel::Fast)
        T.Size = DeflatedSize(T.Filtered, TrialLevel); // only ranked: the finals make streams
      else if (Segmented)
        T.Deflated = DeflateStrong(T.Filtered, TrialLevel, SIZE_MAX, StartsOf(T), &T.Offsets);
      else
        T.Deflated = Compress(T.Filtered, TrialLevel);
      if (!T.Deflated.empty())
        T.Size = T.Deflated.size();
    });
  };
  auto TrialSize = [&](const TTrial& T) { return T.Size + ChunkOverhead(List[T.Candidate]); };
  // Palette indexes and packed samples are rarely helped by filters; the minimum-sum rule
  // already tries None, so only None and the rules are tried for them.
  auto FirstStrategy = [&](size_t I) {
    return IsPacked(List[I]) ? TFilterStrategy::None : TFilterStrategy::MinSum;
  };
  std::vector<bool> Tried(List.size(), true);
  if (Options.Level == TOptimizeLevel::Normal && List.size() > 1) {
    // normal screens its formats: every candidate's first trial runs first, and a format whose
    // best first trial is more than a quarter above the best one's is not tried further. A
    // palette of three colours is never beaten by its image as RGBA, whose trials would take
    // most of the time; a grey with alpha that comes near a palette with long PLTE and tRNS
    // chunks is tried.
    for (size_t I = 0; I < List.size(); ++I)
      Trials.push_back({I, FirstStrategy(I), {}, 0, {}, {}});
    RunTrials(0);
    const size_t Best = TrialSize(
        *std::min_element(Trials.begin(), Trials.end(), [&](const TTrial& A, const TTrial& B) {
          return TrialSize(A) < TrialSize(B);
        }));
    for (size_t I = 0; I < List.size(); ++I) {
      size_t FormatBest = SIZE_MAX;
      for (const TTrial& T : Trials)
        if (List[T.Candidate].Format == List[I].Format)
          FormatBest = std::min(FormatBest, TrialSize(T));
      Tried[I] = FormatBest * 4 <= Best * 5;
      if (!Tried[I])
        Raw[I] = {};
    }
    std::erase_if(Trials, [&](const TTrial& T) { return !Tried[T.Candidate]; });
  }
  const size_t Screened = Trials.size();
  for (size_t I = 0; I < List.size(); ++I)
    for (TFilterStrategy S : Strategies) {
      if (!Tried[I] || (Screened > 0 && S == FirstStrategy(I)))
        continue;
      if (IsPacked(List[I]) && S != TFilterStrategy::None && S != TFilterStrategy::MinSum &&
          S != TFilterStrategy::Entropy && S != TFilterStrategy::Brute)
        continue;
      Trials.push_back({I, S, {}, 0, {}, {}});
    }
  RunTrials(Screened);
  if (Options.Level == TOptimizeLevel::Max) {
    // The per-row brute force deflates every row five times with the rows before it, which
    // costs more than all the other trials together: it runs only for the candidates whose
    // best trial is within a tenth of the best one, and not for rows that trial deflated
    // below a 32nd (flat palette images, mostly empty icons), where it took most of max's
    // time on the corpus and left every class's size within a tenth of a percent.
    const size_t Tries = Trials.size();
    std::vector<size_t> CandidateBest(List.size(), SIZE_MAX);
    for (const TTrial& T : Trials)
      CandidateBest[T.Candidate] = std::min(CandidateBest[T.Candidate], TrialSize(T));
    const size_t Best = *std::min_element(CandidateBest.begin(), CandidateBest.end());
    for (size_t I = 0; I < List.size(); ++I)
      if (CandidateBest[I] != SIZE_MAX && CandidateBest[I] * 10 <= Best * 11 &&
          CandidateBest[I] * 32 >= Raw[I].Bytes.size())
        Trials.push_back({I, TFilterStrategy::Brute, {}, 0, {}, {}});
    RunTrials(Tries);
  }
  auto Smaller = [&](const TTrial& A, const TTrial& B) { return TrialSize(A) < TrialSize(B); };
  std::stable_sort(Trials.begin(), Trials.end(), Smaller);
  if (Options.Level != TOptimizeLevel::Fast) {
    // The best trials are deflated again at the strongest level: max's two best (a third and
    // a fourth made the corpus' truecolour images 0.1 % smaller and the other classes no
    // smaller, for a tenth of max's time on icons), normal's best.
    const size_t Finalists =
        std::min<size_t>(Trials.size(), Options.Level == TOptimizeLevel::Max ? 2 : 1);
    const size_t MinBlock = Options.Level == TOptimizeLevel::Max ? size_t(1) << 20 : 256u << 10;
    RunParallel(Finalists, BytesPerThread, Options.Stop, [&](size_t I) {
      TTrial& T = Trials[I];
      // On extremely repetitive rows (flat palette images, mostly empty icons: the trial
      // deflated them below a 32nd) libdeflate's near-optimal levels take 20 to 60 times its
      // lazy level 9, whose stream is often as small or smaller. max makes both and keeps the
      // smaller. normal's near-optimal pass there is level 11, at a third of level 12's time,
      // and below 16 KiB of rows (where the near-optimal level's tables cost more than the
      // whole rest of the run, and the lazy stream was the smaller one or within a few bytes
      // on the corpus) normal makes the lazy stream alone.
      const bool Repetitive = T.Size * 32 < T.Filtered.size();
      const bool Normal = Options.Level == TOptimizeLevel::Normal;
      const bool LazyOnly = Repetitive && Normal && T.Filtered.size() < (size_t(16) << 10);
      const int Level = LazyOnly ? 9 : Repetitive && Normal ? 11 : 12;
      // In segments the strong stream is the result whatever its size: the trial has none.
      std::vector<int64_t> Offsets;
      std::vector<uint8_t> Strong =
          CompressFinal(T.Filtered, Level, MinBlock, StartsOf(T), Segmented ? &Offsets : nullptr);
      if (Repetitive && !LazyOnly) {
        std::vector<int64_t> LazyOffsets;
        std::vector<uint8_t> Lazy =
            CompressFinal(T.Filtered, 9, MinBlock, StartsOf(T), Segmented ? &LazyOffsets : nullptr);
        if (Lazy.size() < Strong.size()) {
          Strong = std::move(Lazy);
          Offsets = std::move(LazyOffsets);
        }
      }
      if (!Segmented && T.Size < Strong.size()) {
        // Rarely (a few hundred bytes of data) the trial's level makes the smaller stream.
        T.Deflated = Compress(T.Filtered, TrialLevel);
        if (T.Deflated.size() < Strong.size()) {
          T.Size = T.Deflated.size();
          return;
        }
      }
      T.Deflated = std::move(Strong);
      T.Offsets = std::move(Offsets);
      T.Size = T.Deflated.size();
    });
    std::stable_sort(Trials.begin(), Trials.begin() + static_cast<std::ptrdiff_t>(Finalists),
                     Smaller);
  }
  StopPoint(Options.Stop);
  const TTrial& Best = Trials.front();
  const TCandidate& Chosen = List[Best.Candidate];
  std::vector<uint8_t> Written =
      WriteFile(Source.Chunks, Source.Document.ImageHeader(), Source.Meta, Chosen,
                Options.Interlace, Best.Deflated, Best.Offsets, Result.Notes);

  // What was written must load and give the same samples, or it is not kept.
  TLoaded Check;
  LoadAndDecode(Written, Check);
  if (!SameImage(Source.Samples, Check.Samples))
    throw EPngError("Internal error: the optimized image differs from the original");

  Result.OutputFormat = CandidateName(Chosen);
  Result.Filter = StrategyName(Best.Strategy);
  // The input is kept when nothing smaller was found, unless its interlacing is not the one
  // asked for (none, unless Adam7 is asked for).
  const bool InterlaceChanges = Options.Interlace != Source.Meta.Interlaced;
  if (Written.size() >= File.size() && !InterlaceChanges && !Segmented) {
    Result.Unchanged = true;
    Result.File.assign(File.begin(), File.end());
    Result.Notes.clear();
  } else {
    Result.File = std::move(Written);
  }
  return Result;
}
