#include "ChunkViews.h"

#include <algorithm>
#include <type_traits>

// --- Tree ---------------------------------------------------------------------------------------

std::vector<TChunkTreeNode> NamedSlotNodes(const TPortableNetworkGraphic& Document) {
  std::vector<TChunkTreeNode> Nodes;
  auto Add = [&Nodes](const char* Name, TCustomChunk* Chunk) {
    if (Chunk)
      Nodes.push_back({Name, Chunk});
  };
  Add("PLTE", Document.PaletteChunk());
  Add("gAMA", Document.GammaChunk());
  Add("tIME", Document.TimeChunk());
  Add("sBIT", Document.SignificantBits());
  Add("cHRM", Document.ChromaChunk());
  Add("pHYs", Document.PhysicalDimensions());
  return Nodes;
}

std::vector<TChunkTreeNode> ChunkTreeNodes(const TPortableNetworkGraphic& Document) {
  std::vector<TChunkTreeNode> Nodes;
  Nodes.push_back({"IHDR", &Document.ImageHeader()});
  for (auto& Node : NamedSlotNodes(Document))
    Nodes.push_back(std::move(Node));
  for (const auto& Chunk : Document.AdditionalChunkList())
    Nodes.push_back({Latin1ToUtf8(Chunk->ChunkNameAsString()), Chunk.get()});
  return Nodes;
}

// --- Detail views -------------------------------------------------------------------------------

std::optional<std::string> ChunkStatusText(const TCustomChunk& Chunk) {
  if (!dynamic_cast<const TCustomDefinedChunk*>(&Chunk))
    return std::nullopt;
  return "Chunk Size: " + FormatDecimal(Chunk.ChunkSize());
}

namespace {
// A limit in whole mebibytes, as the reasons name them.
std::string Mebibytes(int64_t Bytes) {
  return FormatDecimal(Bytes >> 20) + " MiB";
}
} // namespace

std::string TextNotShownReason(const TCustomChunkPngText& Chunk) {
  switch (Chunk.GetTextState()) {
  case tsInflated:
    break;
  case tsUnknownMethod: {
    uint8_t Method = 0;
    if (auto* Z = dynamic_cast<const TChunkPngCompressedText*>(&Chunk))
      Method = Z->GetCompressionMethod();
    else if (auto* I = dynamic_cast<const TChunkPngInternationalText*>(&Chunk))
      Method = I->GetCompressionMethod();
    return "(text not shown: compression method " + FormatDecimal(Method) + " is unknown)";
  }
  case tsOverLimit:
    return "(text not shown: more than " + Mebibytes(MaxInflatedTextSize) +
           " inflated, over the limit per chunk)";
  case tsOverBudget:
    return "(text not shown: past the budget of " + Mebibytes(MaxInflatedDocumentSize) +
           " of inflated text per file)";
  }
  return {};
}

std::string RenderingIntentToString(uint8_t Value) {
  switch (Value) {
  case 0:
    return "Perceptual";
  case 1:
    return "Relative Colorimetric";
  case 2:
    return "Saturation";
  case 3:
    return "Absolute Colorimetric";
  default:
    return FormatDecimal(Value);
  }
}

namespace {

std::vector<TViewRow> HeaderRows(const TChunkPngImageHeader& H) {
  return {{"Width", FormatDecimal(H.GetWidth())},
          {"Height", FormatDecimal(H.GetHeight())},
          {"Bit Depth", FormatDecimal(H.GetBitDepth())},
          {"Color Type", ColorTypeToString(H.GetColorType())},
          {"Compression Method", FormatDecimal(H.GetCompressionMethod())},
          {"Filter Method", "Adaptive"},
          {"Interlace Method", InterlaceMethodToString(H.GetInterlaceMethod())}};
}

std::vector<TViewRow> PaletteRows(const TChunkPngPalette& Palette) {
  std::vector<TViewRow> Rows;
  const auto Entries = Palette.Entries();
  Rows.reserve(Entries.size());
  for (size_t K = 0; K < Entries.size(); ++K)
    Rows.push_back({FormatDecimal(static_cast<uint64_t>(K)), FormatColor(Entries[K])});
  return Rows;
}

std::vector<TViewRow> GammaRows(const TChunkPngGamma& Chunk, const TViewLocale& Locale) {
  return {{"Gamma", FormatFraction(Chunk.GetGammaAsSingle(), Locale)}};
}

// The row is built by moving its cells in: a text may be megabytes long.
TViewRow TextRow(const TCustomChunkPngText& Chunk) {
  const auto* International = dynamic_cast<const TChunkPngInternationalText*>(&Chunk);
  std::string Caption = Latin1ToUtf8(Chunk.GetKeyword());
  // A translation that only repeats the keyword adds nothing.
  if (International && !International->GetTranslatedKeyword().empty() &&
      International->GetTranslatedKeyword() != Chunk.GetKeyword())
    Caption += " (" + ValidUtf8(International->GetTranslatedKeyword()) + ")";
  std::string Value;
  if (Chunk.GetTextState() != tsInflated)
    Value = TextNotShownReason(Chunk);
  else
    Value = International ? ValidUtf8(Chunk.GetText()) : Latin1ToUtf8(Chunk.GetText());
  TViewRow Row;
  Row.reserve(2);
  Row.push_back(std::move(Caption));
  Row.push_back(std::move(Value));
  return Row;
}

TDateTimeFields FieldsOf(const TChunkPngTime& Time) {
  Time.CheckFields();
  TDateTimeFields F;
  F.Year = Time.GetYear();
  F.Month = Time.GetMonth();
  F.Day = Time.GetDay();
  F.Hour = Time.GetHour();
  F.Minute = Time.GetMinute();
  F.Second = Time.GetSecond();
  return F;
}

std::vector<TViewRow> TimeRows(const TChunkPngTime& Chunk, const TViewLocale& Locale) {
  return {{"Time", FormatDateTime(FieldsOf(Chunk), Locale)}};
}

std::vector<TViewRow> TextRows(const TCustomChunkPngText& Text) {
  std::vector<TViewRow> Rows;
  Rows.push_back(TextRow(Text));
  return Rows;
}

std::vector<TViewRow> RenderingIntentRows(const TChunkPngStandardColorSpaceRGB& Chunk) {
  return {{"Rendering Indent", RenderingIntentToString(Chunk.GetRenderingIntent())}};
}

std::vector<TViewRow> HistogramRows(const TChunkPngImageHistogram& Histogram) {
  std::vector<TViewRow> Rows;
  const uint32_t Count = Histogram.GetCount();
  Rows.reserve(Count);
  for (uint32_t K = 0; K < Count; ++K)
    Rows.push_back(
        {FormatDecimal(K), FormatDecimal(Histogram.GetFrequency(static_cast<int32_t>(K)))});
  return Rows;
}

std::vector<TViewRow> BackgroundRows(const TChunkPngBackgroundColor& Chunk) {
  const TCustomPngBackgroundColor* B = Chunk.GetBackground();
  if (auto F04 = dynamic_cast<const TPngBackgroundColorFormat04*>(B))
    return {{"Grey", FormatDecimal(F04->GetGraySampleValue())}};
  if (auto F26 = dynamic_cast<const TPngBackgroundColorFormat26*>(B))
    return {{"Red", FormatDecimal(F26->GetRedSampleValue())},
            {"Blue", FormatDecimal(F26->GetBlueSampleValue())},
            {"Green", FormatDecimal(F26->GetGreenSampleValue())}};
  if (auto F3 = dynamic_cast<const TPngBackgroundColorFormat3*>(B))
    return {{"Palette Index", FormatDecimal(F3->GetPaletteIndex())}};
  return {};
}

std::vector<TViewRow> SignificantBitsRows(const TChunkPngSignificantBits& Chunk) {
  const TCustomPngSignificantBits* S = Chunk.GetSignificantBits();
  if (auto F0 = dynamic_cast<const TPngSignificantBitsFormat0*>(S))
    return {{"Greyscale Bits", FormatDecimal(F0->GetGrayBits())}};
  if (auto F23 = dynamic_cast<const TPngSignificantBitsFormat23*>(S))
    return {{"Red Bits", FormatDecimal(F23->GetRedBits())},
            {"Green Bits", FormatDecimal(F23->GetGreenBits())},
            {"Blue Bits", FormatDecimal(F23->GetBlueBits())}};
  if (auto F4 = dynamic_cast<const TPngSignificantBitsFormat4*>(S))
    return {{"Greyscale Bits", FormatDecimal(F4->GetGrayBits())},
            {"Alpha Bits", FormatDecimal(F4->GetAlphaBits())}};
  if (auto F6 = dynamic_cast<const TPngSignificantBitsFormat6*>(S))
    return {{"Red Bits", FormatDecimal(F6->GetRedBits())},
            {"Green Bits", FormatDecimal(F6->GetGreenBits())},
            {"Blue Bits", FormatDecimal(F6->GetBlueBits())},
            {"Alpha Bits", FormatDecimal(F6->GetAlphaBits())}};
  return {};
}

std::vector<TViewRow> ChromaticitiesRows(const TChunkPngPrimaryChromaticities& C,
                                         const TViewLocale& L) {
  return {{"White X", FormatFraction(C.GetWhiteXAsSingle(), L)},
          {"White Y", FormatFraction(C.GetWhiteYAsSingle(), L)},
          {"Red X", FormatFraction(C.GetRedXAsSingle(), L)},
          {"Red Y", FormatFraction(C.GetRedYAsSingle(), L)},
          {"Green X", FormatFraction(C.GetGreenXAsSingle(), L)},
          {"Green Y", FormatFraction(C.GetGreenYAsSingle(), L)},
          {"Blue X", FormatFraction(C.GetBlueXAsSingle(), L)},
          {"Blue Y", FormatFraction(C.GetBlueYAsSingle(), L)}};
}

std::vector<TViewRow> PhysicalDimensionsRows(const TChunkPngPhysicalPixelDimensions& P) {
  return {{"Pixels per unit X", FormatDecimal(P.GetPixelsPerUnitX())},
          {"Pixels per unit Y", FormatDecimal(P.GetPixelsPerUnitY())}};
}

std::vector<TViewRow> GenericRows(const TCustomChunk& Chunk) {
  return {{"Chunk Name", Latin1ToUtf8(Chunk.ChunkNameAsString())},
          {"Chunk Size", FormatDecimal(Chunk.ChunkSize())}};
}

// --- The chunk kinds ----------------------------------------------------------------------------

using TViewColumns = std::array<const char*, 2>;
constexpr TViewColumns NameValue = {"Name", "Value"};

// What the views know of one chunk class: the class test, the view it gets (kind, columns,
// rows) and its typed fields (ChunkFieldsOf, chosen by the class).
struct TChunkKindEntry {
  bool (*Is)(const TCustomChunk&);
  TChunkViewKind Kind;
  TViewColumns Columns;
  std::vector<TViewRow> (*Rows)(const TCustomChunk&, const TViewLocale&);
  TChunkFields (*Fields)(const TCustomChunk&);
  // The typed fields of the payload readers (PayloadFields.h) that the class's own fields
  // lack are added to them.
  bool WithPayloadFields = false;
};

constexpr bool WithPayload = true;

// The entry of class T, whose rows come from RowsOf (with or without the locale).
template <class T, auto RowsOf>
constexpr TChunkKindEntry KindOf(TChunkViewKind Kind, TViewColumns Columns = NameValue,
                                 bool WithPayloadFields = false) {
  return {[](const TCustomChunk& Chunk) {
            if constexpr (std::is_same_v<T, TCustomChunk>)
              return true;
            else
              return dynamic_cast<const T*>(&Chunk) != nullptr;
          },
          Kind,
          Columns,
          [](const TCustomChunk& Chunk, const TViewLocale& Locale) {
            if constexpr (std::is_invocable_v<decltype(RowsOf), const T&, const TViewLocale&>)
              return RowsOf(static_cast<const T&>(Chunk), Locale);
            else
              return RowsOf(static_cast<const T&>(Chunk));
          },
          [](const TCustomChunk& Chunk) { return ChunkFieldsOf(static_cast<const T&>(Chunk)); },
          WithPayloadFields};
}

// Every chunk class the views know, in the order of the class tests: a chunk gets the first
// entry its class passes (a test also accepts subclasses, so the text chunks with fields of
// their own come before their common base). A new chunk kind adds its entry here, besides its
// registry entry in png/ChunkRegistry.cpp.
const TChunkKindEntry ChunkKinds[] = {
    KindOf<TChunkPngImageHeader, HeaderRows>(TChunkViewKind::Header),
    KindOf<TChunkPngPalette, PaletteRows>(TChunkViewKind::Palette, {"Index", "Color"}),
    KindOf<TChunkPngGamma, GammaRows>(TChunkViewKind::Gamma),
    KindOf<TChunkPngTime, TimeRows>(TChunkViewKind::Time),
    KindOf<TChunkPngInternationalText, TextRows>(TChunkViewKind::Text),
    KindOf<TChunkPngCompressedText, TextRows>(TChunkViewKind::Text),
    KindOf<TCustomChunkPngText, TextRows>(TChunkViewKind::Text),
    KindOf<TChunkPngStandardColorSpaceRGB, RenderingIntentRows>(TChunkViewKind::RenderingIntent),
    KindOf<TChunkPngImageHistogram, HistogramRows>(TChunkViewKind::Histogram,
                                                   {"Index", "Frequency"}),
    KindOf<TChunkPngBackgroundColor, BackgroundRows>(TChunkViewKind::Background),
    KindOf<TChunkPngPrimaryChromaticities, ChromaticitiesRows>(TChunkViewKind::Chromaticities),
    KindOf<TChunkPngPhysicalPixelDimensions, PhysicalDimensionsRows>(
        TChunkViewKind::PhysicalDimensions, NameValue, WithPayload),
    KindOf<TChunkPngSignificantBits, SignificantBitsRows>(TChunkViewKind::SignificantBits),
    // Chunks with fields of their own and the generic view.
    KindOf<TChunkPngTransparency, GenericRows>(TChunkViewKind::Generic),
    KindOf<TChunkPngEmbeddedIccProfile, GenericRows>(TChunkViewKind::Generic, NameValue,
                                                     WithPayload),
    KindOf<TChunkPngImageOffset, GenericRows>(TChunkViewKind::Generic),
    KindOf<TChunkPngPixelCalibrator, GenericRows>(TChunkViewKind::Generic, NameValue, WithPayload),
};

// Any other chunk (an unknown one): the generic view, its length and the fields of its payload.
constexpr TChunkKindEntry OtherChunk =
    KindOf<TCustomChunk, GenericRows>(TChunkViewKind::Generic, NameValue, WithPayload);

const TChunkKindEntry* FindEntry(const TCustomChunk& Chunk) {
  for (const TChunkKindEntry& Entry : ChunkKinds)
    if (Entry.Is(Chunk))
      return &Entry;
  return nullptr;
}

const TChunkKindEntry& EntryOf(const TCustomChunk& Chunk) {
  const TChunkKindEntry* Entry = FindEntry(Chunk);
  return Entry ? *Entry : OtherChunk;
}

} // namespace

bool HasChunkKind(const TCustomChunk& Chunk) {
  return FindEntry(Chunk) != nullptr;
}

TChunkViewKind ChunkViewKind(const TCustomChunk& Chunk) {
  return EntryOf(Chunk).Kind;
}

std::vector<std::string> ChunkViewColumns(TChunkViewKind Kind) {
  for (const TChunkKindEntry& Entry : ChunkKinds)
    if (Entry.Kind == Kind)
      return {Entry.Columns[0], Entry.Columns[1]};
  return {NameValue[0], NameValue[1]};
}

std::vector<TViewRow> ChunkViewRows(const TCustomChunk& Chunk, const TViewLocale& Locale) {
  return EntryOf(Chunk).Rows(Chunk, Locale);
}

std::vector<uint8_t> ChunkPayload(const TCustomChunk& Chunk) {
  if (auto* Unknown = dynamic_cast<const TChunkPngUnknown*>(&Chunk)) {
    const auto Bytes = Unknown->DataStream().Bytes();
    return {Bytes.begin(), Bytes.end()};
  }
  TMemoryStream Stream;
  // Writing reads the chunk's fields only; the framework declares it for a mutable chunk.
  const_cast<TCustomChunk&>(Chunk).WriteToStream(Stream);
  const auto Bytes = Stream.Bytes();
  return {Bytes.begin(), Bytes.end()};
}

std::optional<THeaderInfo> ChunkHeaderInfo(const TCustomChunk& Chunk) {
  const TChunkPngImageHeader* Header = dynamic_cast<const TChunkPngImageHeader*>(&Chunk);
  if (auto* WithHeader = dynamic_cast<const TCustomDefinedChunkWithHeader*>(&Chunk))
    Header = WithHeader->Header();
  if (!Header)
    return std::nullopt;
  return THeaderInfo{static_cast<uint32_t>(Header->GetWidth()),
                     static_cast<uint32_t>(Header->GetHeight()), Header->GetBitDepth(),
                     static_cast<uint8_t>(Header->GetColorType())};
}

TFieldRows ChunkPayloadFields(const TCustomChunk& Chunk) {
  if (!HasPayloadFields(Chunk.ChunkName()))
    return {};
  const auto Header = ChunkHeaderInfo(Chunk);
  return PayloadFields(Chunk.ChunkName(), ChunkPayload(Chunk), Header ? &*Header : nullptr);
}

TChunkFields ChunkFields(const TCustomChunk& Chunk) {
  const TChunkKindEntry& Entry = EntryOf(Chunk);
  TChunkFields Fields = Entry.Fields(Chunk);
  if (!Entry.WithPayloadFields)
    return Fields;
  for (TChunkField& Field : TypedFieldsOf(ChunkPayloadFields(Chunk))) {
    const bool Known = std::any_of(Fields.begin(), Fields.end(),
                                   [&](const TChunkField& Own) { return Own.Name == Field.Name; });
    if (!Known)
      Fields.push_back(std::move(Field));
  }
  return Fields;
}

TChunkView BuildChunkView(const TCustomChunk& Chunk, const TViewLocale& Locale) {
  TChunkView View;
  View.Kind = ChunkViewKind(Chunk);
  View.Columns = ChunkViewColumns(View.Kind);
  View.StatusText = ChunkStatusText(Chunk);
  View.Rows = ChunkViewRows(Chunk, Locale);
  return View;
}
