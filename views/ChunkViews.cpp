/*
 * Turns PNG chunks into what people and reports read: tree nodes, a status text, table rows in the
 * user's locale, typed fields and the schema of those fields. The table ChunkKinds drives the
 * views: EntryOf takes the first entry whose class test accepts a chunk, else OtherChunk, and view
 * kind, rows and fields come from that entry. ChunkPayloadFields is a second source, which hands
 * payload bytes and header values to the payload reader for the sample chunks and the entries
 * marked WithPayload. ChunkKindFields walks the same table without a chunk, so a field function
 * and its schema array have to change together.
 */
#include "ChunkViews.h"

#include "png/ChunkRules.h"

#include <algorithm>
#include <string_view>
#include <type_traits>

// --- Tree ---------------------------------------------------------------------------------------

std::vector<TChunkTreeNode> NamedSlotNodes(const TPortableNetworkGraphic& Document) {
  std::vector<TChunkTreeNode> Nodes;
  // A slot without a chunk gives no node, so the result holds the filled slots in the fixed order
  // of the calls below, whatever their order in the file.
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
  // The nodes carry plain pointers to the document's chunks and keep none of them alive, so they
  // must not be used after the chunk or the document is gone. IHDR comes first, then the named
  // slots, then the additional chunks in list order.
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
  // Chunks outside this class hierarchy get no status text at all, which a caller can tell from an
  // empty one.
  if (!dynamic_cast<const TCustomDefinedChunk*>(&Chunk))
    return std::nullopt;
  return "Chunk Size: " + FormatDecimal(Chunk.ChunkSize());
}

namespace {
// A limit in whole mebibytes, as the reasons name them.
std::string Mebibytes(int64_t Bytes) {
  // Shifting by 20 bits divides by 1048576 and drops the remainder: 8388608 bytes give "8 MiB",
  // 1572864 bytes give "1 MiB". A limit that is not a whole number of mebibytes would be named too
  // low.
  return FormatDecimal(Bytes >> 20) + " MiB";
}
} // namespace

std::string TextNotShownReason(const TCustomChunkPngText& Chunk) {
  // The switch has no default: a state without a case of its own ends at the empty string below,
  // just like an inflated text.
  switch (Chunk.GetTextState()) {
  case tsInflated:
    break;
  case tsUnknownMethod: {
    // The method byte is fetched through whichever of the two compressed text classes the chunk
    // has. A chunk of neither class would be reported with method 0.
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
  // An empty reason means that the text itself can be shown. TextRow asks for a reason after it
  // has found another state than tsInflated.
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
    // A value outside the four named intents stays visible as its number: 7 is shown as "7".
    return FormatDecimal(Value);
  }
}

namespace {

// --- The rows and fields of each chunk kind -----------------------------------------------------
//
// For every kind, side by side: the rows of its detail view (the window's and the text
// report's texts, following the locale) and its typed fields (for machine-readable reports,
// locale-free, never failing). The table below names both for each class.

std::vector<TViewRow> HeaderRows(const TChunkPngImageHeader& H) {
  // The filter row is a fixed text, while HeaderFields reports the stored filter byte. Colour type
  // and interlace method are spelled out here and are numbers there.
  return {{"Width", FormatDecimal(H.GetWidth())},
          {"Height", FormatDecimal(H.GetHeight())},
          {"Bit Depth", FormatDecimal(H.GetBitDepth())},
          {"Color Type", ColorTypeToString(H.GetColorType())},
          {"Compression Method", FormatDecimal(H.GetCompressionMethod())},
          {"Filter Method", "Adaptive"},
          {"Interlace Method", InterlaceMethodToString(H.GetInterlaceMethod())}};
}

// The true in an entry marks a field that every chunk of the kind has. HeaderFields adds its seven
// fields without a condition, so all seven are marked; a field added there under a condition has
// to leave the mark out.
constexpr TFieldSchema HeaderFieldTypes[] = {{"width", TFieldType::Int32, true},
                                             {"height", TFieldType::Int32, true},
                                             {"bit_depth", TFieldType::Byte, true},
                                             {"color_type", TFieldType::Byte, true},
                                             {"compression_method", TFieldType::Byte, true},
                                             {"filter_method", TFieldType::Byte, true},
                                             {"interlace_method", TFieldType::Byte, true}};

TChunkFields HeaderFields(const TChunkPngImageHeader& Chunk) {
  // The enum values are reported as their numbers, so a colour type of 6 is the integer 6 here.
  // Each value is widened to int64_t, the one integer type that TFieldValue holds.
  return WithLength(
      Chunk, {{"width", int64_t{Chunk.GetWidth()}},
              {"height", int64_t{Chunk.GetHeight()}},
              {"bit_depth", int64_t{Chunk.GetBitDepth()}},
              {"color_type", int64_t{static_cast<uint8_t>(Chunk.GetColorType())}},
              {"compression_method", int64_t{Chunk.GetCompressionMethod()}},
              {"filter_method", int64_t{static_cast<uint8_t>(Chunk.GetFilterMethod())}},
              {"interlace_method", int64_t{static_cast<uint8_t>(Chunk.GetInterlaceMethod())}}});
}

std::vector<TViewRow> PaletteRows(const TChunkPngPalette& Palette) {
  std::vector<TViewRow> Rows;
  const auto Entries = Palette.Entries();
  Rows.reserve(Entries.size());
  // The index column counts from 0, as the pixels of an indexed image do when they refer to an
  // entry.
  for (size_t K = 0; K < Entries.size(); ++K)
    Rows.push_back({FormatDecimal(static_cast<uint64_t>(K)), FormatColor(Entries[K])});
  return Rows;
}

constexpr TFieldSchema PaletteFieldTypes[] = {{"entries", TFieldType::ColorList, true}};

TChunkFields PaletteFields(const TChunkPngPalette& Chunk) {
  // The reports get no index field: the position in the list is the palette index, so entries must
  // stay in order and none may be skipped.
  std::vector<std::string> Entries;
  for (const TRGB24& Entry : Chunk.Entries())
    Entries.push_back(FormatColor(Entry));
  return WithLength(Chunk, {{"entries", std::move(Entries)}});
}

std::vector<TViewRow> GammaRows(const TChunkPngGamma& Chunk, const TViewLocale& Locale) {
  return {{"Gamma", FormatFraction(Chunk.GetGammaAsSingle(), Locale)}};
}

constexpr TFieldSchema GammaFieldTypes[] = {{"gamma", TFieldType::Fixed, true}};

TChunkFields GammaFields(const TChunkPngGamma& Chunk) {
  // Uses the stored integer, not the single-precision value that the row formats, so the report
  // depends neither on that rounding nor on the locale.
  return WithLength(Chunk, {{"gamma", FixedPoint(Chunk.GetGamma())}});
}

TDateTimeFields FieldsOf(const TChunkPngTime& Time) {
  // The check runs before any value is copied, so that a check that throws stops the row before
  // formatting starts. TimeFields does not come through here: it reports the stored digits without
  // this check.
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

// The pattern has to follow the format in FormatIsoTime. The widths there are minimums, hence the
// ranges: year 65535 gives five digits where 2024 gives four, and a stored month of 200 gives
// three digits where 7 gives "07".
constexpr TFieldSchema TimeFieldTypes[] = {
    {"time", TFieldType::Text, true, "YYYY-MM-DDThh:mm:ss, the chunk's fields as stored.",
     "^[0-9]{4,5}-[0-9]{2,3}-[0-9]{2,3}T[0-9]{2,3}:[0-9]{2,3}:[0-9]{2,3}$"}};

TChunkFields TimeFields(const TChunkPngTime& Chunk) {
  return WithLength(Chunk, {{"time", FormatIsoTime(Chunk)}});
}

// The row is built by moving its cells in: a text may be megabytes long.
TViewRow TextRow(const TCustomChunkPngText& Chunk) {
  // Null for tEXt and zTXt. The pointer decides two things below: whether a translated keyword can
  // follow the caption, and whether the text is taken as UTF-8 or converted from ISO 8859-1.
  const auto* International = dynamic_cast<const TChunkPngInternationalText*>(&Chunk);
  std::string Caption = Latin1ToUtf8(Chunk.GetKeyword());
  // A translation that only repeats the keyword adds nothing.
  if (International && !International->GetTranslatedKeyword().empty() &&
      International->GetTranslatedKeyword() != Chunk.GetKeyword())
    Caption += " (" + ValidUtf8(International->GetTranslatedKeyword()) + ")";
  std::string Value;
  // The state is tested before the text is used, so a text that was not inflated shows its reason
  // instead of an empty cell.
  if (Chunk.GetTextState() != tsInflated)
    Value = TextNotShownReason(Chunk);
  else
    Value = International ? ValidUtf8(Chunk.GetText()) : Latin1ToUtf8(Chunk.GetText());
  TViewRow Row;
  // A braced list would copy both strings, since the elements of an initializer list are const and
  // cannot be moved from.
  Row.reserve(2);
  Row.push_back(std::move(Caption));
  Row.push_back(std::move(Value));
  return Row;
}

std::vector<TViewRow> TextRows(const TCustomChunkPngText& Text) {
  std::vector<TViewRow> Rows;
  // Pushed rather than returned in a braced list, for the same reason as in TextRow: the temporary
  // row is moved and its text is not copied.
  Rows.push_back(TextRow(Text));
  return Rows;
}

// tEXt (and any other text chunk without fields of its own).
constexpr TFieldSchema TextFieldTypes[] = {{"keyword", TFieldType::Text, true},
                                           {"text", TFieldType::Text, true}};

TChunkFields TextFields(const TCustomChunkPngText& Chunk) {
  // There is no text_state here, as the text of a tEXt chunk is stored uncompressed. Both strings
  // are ISO 8859-1 in the file and become UTF-8 for the report.
  return WithLength(Chunk, {{"keyword", Latin1ToUtf8(Chunk.GetKeyword())},
                            {"text", Latin1ToUtf8(Chunk.GetText())}});
}

// "text_state" of a compressed text, and "text" when the text could be inflated: a text that
// is kept compressed (unknown method, over a limit) has none, rather than an empty one.
constexpr const char* TextStates[] = {"inflated", "unknown_method", "over_limit", "over_budget"};

void AddText(TChunkFields& Fields, const TCustomChunkPngText& Chunk, std::string Text) {
  const TTextState State = Chunk.GetTextState();
  // The numeric value of the state is the index into TextStates, so the strings there must stand
  // in the order of the enum. A new state needs its string in that array, or this reads past its
  // end.
  Fields.push_back({"text_state", std::string(TextStates[State])});
  if (State == tsInflated)
    Fields.push_back({"text", std::move(Text)});
}

// "text" carries no required mark because AddText leaves it out unless the state is "inflated".
// The two nullptr in the text_state entry fill Description and Pattern, so that TextStates lands
// in Choices; the same holds for the array of the international text.
constexpr TFieldSchema CompressedTextFieldTypes[] = {
    {"keyword", TFieldType::Text, true},
    {"compression_method", TFieldType::Byte, true},
    {"text_state", TFieldType::TextState, true, nullptr, nullptr, TextStates},
    {"text", TFieldType::Text}};

TChunkFields CompressedTextFields(const TChunkPngCompressedText& Chunk) {
  TChunkFields Fields =
      WithLength(Chunk, {{"keyword", Latin1ToUtf8(Chunk.GetKeyword())},
                         {"compression_method", int64_t{Chunk.GetCompressionMethod()}}});
  // The text of zTXt is ISO 8859-1 like its keyword, so it is converted, where
  // InternationalTextFields checks UTF-8 instead. The conversion is done before AddText decides
  // whether the text is reported.
  AddText(Fields, Chunk, Latin1ToUtf8(Chunk.GetText()));
  return Fields;
}

// The keyword is ISO 8859-1 like every keyword; the translated keyword and the text are UTF-8
// in the file already (a byte that starts no valid sequence becomes U+FFFD).
constexpr TFieldSchema InternationalTextFieldTypes[] = {
    {"keyword", TFieldType::Text, true},
    {"compression_flag", TFieldType::Byte, true},
    {"compression_method", TFieldType::Byte, true},
    {"language_tag", TFieldType::Text, true},
    {"translated_keyword", TFieldType::Text, true},
    {"text_state", TFieldType::TextState, true, nullptr, nullptr, TextStates},
    {"text", TFieldType::Text}};

TChunkFields InternationalTextFields(const TChunkPngInternationalText& Chunk) {
  TChunkFields Fields =
      WithLength(Chunk, {{"keyword", Latin1ToUtf8(Chunk.GetKeyword())},
                         {"compression_flag", int64_t{Chunk.GetCompressionFlag()}},
                         {"compression_method", int64_t{Chunk.GetCompressionMethod()}},
                         {"language_tag", ValidUtf8(Chunk.GetLanguageString())},
                         {"translated_keyword", ValidUtf8(Chunk.GetTranslatedKeyword())}});
  AddText(Fields, Chunk, ValidUtf8(Chunk.GetText()));
  return Fields;
}

std::vector<TViewRow> RenderingIntentRows(const TChunkPngStandardColorSpaceRGB& Chunk) {
  return {{"Rendering Indent", RenderingIntentToString(Chunk.GetRenderingIntent())}};
}

constexpr TFieldSchema RenderingIntentFieldTypes[] = {{"rendering_intent", TFieldType::Byte, true}};

TChunkFields RenderingIntentFields(const TChunkPngStandardColorSpaceRGB& Chunk) {
  // The byte as stored, also when it is none of the four intents that RenderingIntentToString has
  // names for.
  return WithLength(Chunk, {{"rendering_intent", int64_t{Chunk.GetRenderingIntent()}}});
}

std::vector<TViewRow> HistogramRows(const TChunkPngImageHistogram& Histogram) {
  std::vector<TViewRow> Rows;
  const uint32_t Count = Histogram.GetCount();
  Rows.reserve(Count);
  // Row K is the frequency of palette entry K, since hIST runs parallel to PLTE. The index goes to
  // GetFrequency as a signed number, so it is cast after the comparison with the unsigned count.
  for (uint32_t K = 0; K < Count; ++K)
    Rows.push_back(
        {FormatDecimal(K), FormatDecimal(Histogram.GetFrequency(static_cast<int32_t>(K)))});
  return Rows;
}

constexpr TFieldSchema HistogramFieldTypes[] = {{"frequencies", TFieldType::Uint16List, true}};

TChunkFields HistogramFields(const TChunkPngImageHistogram& Chunk) {
  std::vector<int64_t> Frequencies;
  for (uint32_t K = 0; K < Chunk.GetCount(); ++K)
    Frequencies.push_back(Chunk.GetFrequency(static_cast<int32_t>(K)));
  // As with the palette, the position in the list stands for the index: the third number belongs
  // to palette entry 2.
  return WithLength(Chunk, {{"frequencies", std::move(Frequencies)}});
}

// bKGD, sBIT and tRNS: the samples of the header's format (ChunkSamples), shown as rows in
// the order the view fixes and as typed fields.
std::vector<TViewRow> BackgroundRows(const TChunkPngBackgroundColor& Chunk) {
  // A background is gray, RGB or a palette index, so the first sample found settles which rows are
  // returned. Red stands for the whole triple: Green and Blue are dereferenced without a test of
  // their own, so the sample layout must give the three together.
  const TChunkSamples S = ChunkSamples(Chunk);
  if (S.Gray)
    return {{"Grey", FormatDecimal(*S.Gray)}};
  if (S.Red)
    return {{"Red", FormatDecimal(*S.Red)},
            {"Blue", FormatDecimal(*S.Blue)},
            {"Green", FormatDecimal(*S.Green)}};
  if (S.PaletteIndex)
    return {{"Palette Index", FormatDecimal(*S.PaletteIndex)}};
  // No sample was found, for instance because the colour type has no format. The view then has its
  // columns and no rows.
  return {};
}

std::vector<TViewRow> SignificantBitsRows(const TChunkPngSignificantBits& Chunk) {
  // Unlike in BackgroundRows the tests add up, because alpha comes on top of the colour samples:
  // gray with alpha gives two rows, RGB with alpha four. Red again vouches for Green and Blue.
  const TChunkSamples S = ChunkSamples(Chunk);
  std::vector<TViewRow> Rows;
  if (S.Gray)
    Rows.push_back({"Greyscale Bits", FormatDecimal(*S.Gray)});
  if (S.Red) {
    Rows.push_back({"Red Bits", FormatDecimal(*S.Red)});
    Rows.push_back({"Green Bits", FormatDecimal(*S.Green)});
    Rows.push_back({"Blue Bits", FormatDecimal(*S.Blue)});
  }
  if (S.Alpha)
    Rows.push_back({"Alpha Bits", FormatDecimal(*S.Alpha)});
  return Rows;
}

// bKGD and sBIT: what is present depends on the colour type, so nothing is required.
constexpr TFieldSchema SampleFieldTypes[] = {
    {"gray", TFieldType::Uint16},  {"red", TFieldType::Uint16},
    {"green", TFieldType::Uint16}, {"blue", TFieldType::Uint16},
    {"alpha", TFieldType::Uint16}, {"palette_index", TFieldType::Byte}};
constexpr TKindSchema SampleKind = {
    SampleFieldTypes,
    "bKGD and sBIT: the samples of the header's colour type (none without a format for it)."};
// tRNS: alpha is the list of a palette image's alphas.
constexpr TFieldSchema TransparencyFieldTypes[] = {{"gray", TFieldType::Uint16},
                                                   {"red", TFieldType::Uint16},
                                                   {"green", TFieldType::Uint16},
                                                   {"blue", TFieldType::Uint16},
                                                   {"alpha", TFieldType::ByteList}};

template <class T> TChunkFields SampleFields(const T& Chunk) {
  // Rows with a problem are skipped by ChunkSamples, so a chunk whose samples cannot be read still
  // gives a list, with "length" alone in it.
  return WithLength(Chunk, ChunkSampleFields(ChunkSamples(Chunk)));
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

constexpr TFieldSchema ChromaticitiesFieldTypes[] = {
    {"white_x", TFieldType::Fixed, true}, {"white_y", TFieldType::Fixed, true},
    {"red_x", TFieldType::Fixed, true},   {"red_y", TFieldType::Fixed, true},
    {"green_x", TFieldType::Fixed, true}, {"green_y", TFieldType::Fixed, true},
    {"blue_x", TFieldType::Fixed, true},  {"blue_y", TFieldType::Fixed, true}};

TChunkFields ChromaticitiesFields(const TChunkPngPrimaryChromaticities& Chunk) {
  // These come from the stored integers, where the rows format the single-precision values: a
  // stored 31270 is reported as 0.3127. The names and their order match ChromaticitiesFieldTypes.
  return WithLength(Chunk, {{"white_x", FixedPoint(Chunk.GetWhiteX())},
                            {"white_y", FixedPoint(Chunk.GetWhiteY())},
                            {"red_x", FixedPoint(Chunk.GetRedX())},
                            {"red_y", FixedPoint(Chunk.GetRedY())},
                            {"green_x", FixedPoint(Chunk.GetGreenX())},
                            {"green_y", FixedPoint(Chunk.GetGreenY())},
                            {"blue_x", FixedPoint(Chunk.GetBlueX())},
                            {"blue_y", FixedPoint(Chunk.GetBlueY())}});
}

std::vector<TViewRow> PhysicalDimensionsRows(const TChunkPngPhysicalPixelDimensions& P) {
  // The unit byte has no row in this view; it is reported in the "unit" field.
  return {{"Pixels per unit X", FormatDecimal(P.GetPixelsPerUnitX())},
          {"Pixels per unit Y", FormatDecimal(P.GetPixelsPerUnitY())}};
}

constexpr TFieldSchema PhysicalDimensionsFieldTypes[] = {
    {"pixels_per_unit_x", TFieldType::Uint32, true},
    {"pixels_per_unit_y", TFieldType::Uint32, true},
    {"unit", TFieldType::Byte, true}};

TChunkFields PhysicalDimensionsFields(const TChunkPngPhysicalPixelDimensions& Chunk) {
  return WithLength(Chunk, {{"pixels_per_unit_x", int64_t{Chunk.GetPixelsPerUnitX()}},
                            {"pixels_per_unit_y", int64_t{Chunk.GetPixelsPerUnitY()}},
                            {"unit", int64_t{Chunk.GetPixelUnit()}}});
}

// The generic view: the chunk's name and size, for the classes without a view of their own and
// for unknown chunks.
std::vector<TViewRow> GenericRows(const TCustomChunk& Chunk) {
  return {{"Chunk Name", Latin1ToUtf8(Chunk.ChunkNameAsString())},
          {"Chunk Size", FormatDecimal(Chunk.ChunkSize())}};
}

constexpr TFieldSchema IccProfileFieldTypes[] = {{"profile_name", TFieldType::Text, true},
                                                 {"compression_method", TFieldType::Byte, true}};

TChunkFields IccProfileFields(const TChunkPngEmbeddedIccProfile& Chunk) {
  // This covers the start of the chunk. The entry is marked WithPayload, so ChunkFields appends
  // what the payload reader gives beyond these two names.
  return WithLength(Chunk, {{"profile_name", Latin1ToUtf8(Chunk.GetProfileName())},
                            {"compression_method", int64_t{Chunk.GetCompressionMethod()}}});
}

constexpr TFieldSchema ImageOffsetFieldTypes[] = {{"x", TFieldType::Int32, true},
                                                  {"y", TFieldType::Int32, true},
                                                  {"unit", TFieldType::Byte, true}};

TChunkFields ImageOffsetFields(const TChunkPngImageOffset& Chunk) {
  // Positions are signed, hence Int32 in the schema where pHYs has Uint32. An int64_t holds the
  // full range of both.
  return WithLength(Chunk, {{"x", int64_t{Chunk.GetImagePositionX()}},
                            {"y", int64_t{Chunk.GetImagePositionY()}},
                            {"unit", int64_t{Chunk.GetUnitSpecifier()}}});
}

constexpr TFieldSchema PixelCalibratorFieldTypes[] = {{"calibration_name", TFieldType::Text, true},
                                                      {"x0", TFieldType::Int32, true},
                                                      {"x1", TFieldType::Int32, true},
                                                      {"equation_type", TFieldType::Byte, true},
                                                      {"parameter_count", TFieldType::Byte, true}};

TChunkFields PixelCalibratorFields(const TChunkPngPixelCalibrator& Chunk) {
  // Just the number of parameters is given here. This kind is marked WithPayload too, so further
  // fields come from the payload reader.
  return WithLength(Chunk, {{"calibration_name", Latin1ToUtf8(Chunk.GetCalibratorName())},
                            {"x0", int64_t{Chunk.GetOriginalZeroMin()}},
                            {"x1", int64_t{Chunk.GetOriginalZeroMax()}},
                            {"equation_type", int64_t{Chunk.GetEquationType()}},
                            {"parameter_count", int64_t{Chunk.GetNumberOfParams()}}});
}

// Any other chunk: its length; the fields of its payload are added (see WithPayloadFields).
TChunkFields LengthOnly(const TCustomChunk& Chunk) {
  return WithLength(Chunk, {});
}

// --- The chunk kinds ----------------------------------------------------------------------------

using TViewColumns = std::array<const char*, 2>;
// The default columns of an entry, and the answer of ChunkViewColumns for a view kind that no
// entry has.
constexpr TViewColumns NameValue = {"Name", "Value"};

// What the views know of one chunk class: the class test, the view it gets (kind, columns,
// rows), its typed fields and what they look like.
struct TChunkKindEntry {
  // Used by ChunkKindFields to look up the length rule and the payload schema. Finding the entry
  // of a given chunk goes by Is and does not look at the name.
  TChunkName Name; // the class's chunk name
  // Must have accepted a chunk before Rows or Fields is called with it: both cast to the entry's
  // class without a test of their own. FindEntry keeps this order.
  bool (*Is)(const TCustomChunk&);
  TChunkViewKind Kind;
  TViewColumns Columns;
  std::vector<TViewRow> (*Rows)(const TCustomChunk&, const TViewLocale&);
  TChunkFields (*Fields)(const TCustomChunk&);
  // Holds a span, not a copy, so the field array behind it must live as long as the table. The
  // arrays above are constants at namespace scope. "length" is left out of them, although Fields
  // returns it first.
  TKindSchema FieldTypes; // of Fields
  // The typed fields of the payload reader (PayloadFields.h) that the class's own fields lack
  // are added to them.
  bool WithPayloadFields = false;
};

constexpr bool WithPayload = true;

// The entry of class T: its rows come from RowsOf (with or without the locale), its fields
// from FieldsOf, which gives the fields of FieldTypes. Its chunk name is the one of class
// Named (of T itself unless given).
template <class T, auto RowsOf, auto FieldsOf, class Named = T>
constexpr TChunkKindEntry KindOf(TChunkViewKind Kind, TKindSchema FieldTypes,
                                 TViewColumns Columns = NameValue, bool WithPayloadFields = false) {
  // The name stays value-initialised if the class declares no ClassChunkName. An entry of
  // ChunkKinds for such a class has to pass Named, as the text base class does with TChunkPngText,
  // or ChunkKindFields would list it under that blank name.
  TChunkName Name{};
  if constexpr (requires { Named::ClassChunkName; })
    Name = Named::ClassChunkName;
  return {Name,
          [](const TCustomChunk& Chunk) {
            // For the base class the answer is known at compile time: any chunk is one. For the
            // other classes the cast also accepts subclasses, which is why the order of the table
            // matters.
            if constexpr (std::is_same_v<T, TCustomChunk>)
              return true;
            else
              return dynamic_cast<const T*>(&Chunk) != nullptr;
          },
          Kind,
          Columns,
          [](const TCustomChunk& Chunk, const TViewLocale& Locale) {
            // Picks the call that RowsOf can take. HeaderRows has no locale parameter and
            // GammaRows has one; the branch that does not fit is discarded at compile time, so
            // both kinds of function can stand in the table.
            if constexpr (std::is_invocable_v<decltype(RowsOf), const T&, const TViewLocale&>)
              return RowsOf(static_cast<const T&>(Chunk), Locale);
            else
              return RowsOf(static_cast<const T&>(Chunk));
          },
          [](const TCustomChunk& Chunk) { return FieldsOf(static_cast<const T&>(Chunk)); },
          FieldTypes,
          WithPayloadFields};
}

using TView = TChunkViewKind;

// Every chunk class the views know, in the order of the class tests: a chunk gets the first
// entry its class passes (a test also accepts subclasses, so the text chunks with fields of
// their own come before their common base). A new chunk class adds its entry here, besides its
// registry entry in png/ChunkRegistry.cpp; a kind without a class needs no entry (its payload
// reader in PayloadFields.cpp describes it).
const TChunkKindEntry ChunkKinds[] = {
    KindOf<TChunkPngImageHeader, HeaderRows, HeaderFields>(TView::Header, {HeaderFieldTypes}),
    KindOf<TChunkPngPalette, PaletteRows, PaletteFields>(TView::Palette, {PaletteFieldTypes},
                                                         {"Index", "Color"}),
    KindOf<TChunkPngGamma, GammaRows, GammaFields>(TView::Gamma, {GammaFieldTypes}),
    KindOf<TChunkPngTime, TimeRows, TimeFields>(TView::Time, {TimeFieldTypes}),
    KindOf<TChunkPngInternationalText, TextRows, InternationalTextFields>(
        TView::Text, {InternationalTextFieldTypes}),
    KindOf<TChunkPngCompressedText, TextRows, CompressedTextFields>(TView::Text,
                                                                    {CompressedTextFieldTypes}),
    KindOf<TCustomChunkPngText, TextRows, TextFields, TChunkPngText>(TView::Text, {TextFieldTypes}),
    KindOf<TChunkPngStandardColorSpaceRGB, RenderingIntentRows, RenderingIntentFields>(
        TView::RenderingIntent, {RenderingIntentFieldTypes}),
    KindOf<TChunkPngImageHistogram, HistogramRows, HistogramFields>(
        TView::Histogram, {HistogramFieldTypes}, {"Index", "Frequency"}),
    KindOf<TChunkPngBackgroundColor, BackgroundRows, SampleFields<TChunkPngBackgroundColor>>(
        TView::Background, SampleKind),
    KindOf<TChunkPngPrimaryChromaticities, ChromaticitiesRows, ChromaticitiesFields>(
        TView::Chromaticities, {ChromaticitiesFieldTypes}),
    KindOf<TChunkPngPhysicalPixelDimensions, PhysicalDimensionsRows, PhysicalDimensionsFields>(
        TView::PhysicalDimensions, {PhysicalDimensionsFieldTypes}, NameValue, WithPayload),
    KindOf<TChunkPngSignificantBits, SignificantBitsRows, SampleFields<TChunkPngSignificantBits>>(
        TView::SignificantBits, SampleKind),
    // Chunks with fields of their own and the generic view.
    KindOf<TChunkPngTransparency, GenericRows, SampleFields<TChunkPngTransparency>>(
        TView::Generic, {TransparencyFieldTypes}),
    KindOf<TChunkPngEmbeddedIccProfile, GenericRows, IccProfileFields>(
        TView::Generic, {IccProfileFieldTypes}, NameValue, WithPayload),
    KindOf<TChunkPngImageOffset, GenericRows, ImageOffsetFields>(TView::Generic,
                                                                 {ImageOffsetFieldTypes}),
    KindOf<TChunkPngPixelCalibrator, GenericRows, PixelCalibratorFields>(
        TView::Generic, {PixelCalibratorFieldTypes}, NameValue, WithPayload),
};

// Any other chunk (an unknown one): the generic view, its length and the fields of its payload.
constexpr TChunkKindEntry OtherChunk =
    KindOf<TCustomChunk, GenericRows, LengthOnly>(TView::Generic, {}, NameValue, WithPayload);

// The first match wins, so an entry for a base class placed before one of its subclasses would
// hide the subclass entry. Null means that no entry accepts the chunk.
const TChunkKindEntry* FindEntry(const TCustomChunk& Chunk) {
  for (const TChunkKindEntry& Entry : ChunkKinds)
    if (Entry.Is(Chunk))
      return &Entry;
  return nullptr;
}

const TChunkKindEntry& EntryOf(const TCustomChunk& Chunk) {
  const TChunkKindEntry* Entry = FindEntry(Chunk);
  // Both possible results are constants at namespace scope, so the reference stays valid after the
  // call.
  return Entry ? *Entry : OtherChunk;
}

} // namespace

bool HasChunkKind(const TCustomChunk& Chunk) {
  // Asks FindEntry, not EntryOf: the latter answers with OtherChunk for an unmatched chunk and
  // would hide the difference.
  return FindEntry(Chunk) != nullptr;
}

TChunkViewKind ChunkViewKind(const TCustomChunk& Chunk) {
  // Generic is the answer for unmatched chunks and also for classes such as TChunkPngTransparency
  // that have an entry with the generic view. HasChunkKind tells the two apart.
  return EntryOf(Chunk).Kind;
}

std::vector<std::string> ChunkViewColumns(TChunkViewKind Kind) {
  // The first entry of the kind decides. Entries that share a kind, like the three for text, must
  // therefore have the same columns, or the later ones would get headings that do not belong to
  // their rows.
  for (const TChunkKindEntry& Entry : ChunkKinds)
    if (Entry.Kind == Kind)
      return {Entry.Columns[0], Entry.Columns[1]};
  return {NameValue[0], NameValue[1]};
}

std::vector<TViewRow> ChunkViewRows(const TCustomChunk& Chunk, const TViewLocale& Locale) {
  return EntryOf(Chunk).Rows(Chunk, Locale);
}

std::optional<THeaderInfo> ChunkHeaderInfo(const TCustomChunk& Chunk) {
  // An IHDR chunk describes itself. A chunk that is tied to a header answers with that header
  // instead, and if its pointer is null the result is empty, as for a chunk of neither class.
  const TChunkPngImageHeader* Header = dynamic_cast<const TChunkPngImageHeader*>(&Chunk);
  if (auto* WithHeader = dynamic_cast<const TCustomDefinedChunkWithHeader*>(&Chunk))
    Header = WithHeader->Header();
  if (!Header)
    return std::nullopt;
  // Width and height are signed in the chunk and unsigned here; the cast keeps the bits, so -1
  // becomes 4294967295.
  return THeaderInfo{static_cast<uint32_t>(Header->GetWidth()),
                     static_cast<uint32_t>(Header->GetHeight()), Header->GetBitDepth(),
                     static_cast<uint8_t>(Header->GetColorType())};
}

TFieldRows ChunkPayloadFields(const TCustomChunk& Chunk) {
  const TChunkName Name = Chunk.ChunkName();
  // Leaving early saves writing out the payload of a chunk that has no reader.
  if (!HasPayloadFields(Name))
    return {};
  const auto Header = ChunkHeaderInfo(Chunk);
  // Points into the local optional above, so it is valid until this function returns. Null tells
  // the reader that there is no header to take the sample format from.
  const THeaderInfo* HeaderPointer = Header ? &*Header : nullptr;
  // An unknown chunk keeps its payload: it is read where it is (an fdAT may be large).
  if (auto* Unknown = dynamic_cast<const TChunkPngUnknown*>(&Chunk))
    return PayloadFields(Name, Unknown->DataStream().Bytes(), HeaderPointer);
  // Other classes are written out again to obtain their bytes. The reader therefore sees what the
  // chunk would write now, including changes made to its fields since it was loaded.
  TMemoryStream Payload;
  // Writing reads the chunk's fields only; the framework declares it for a mutable chunk.
  const_cast<TCustomChunk&>(Chunk).WriteToStream(Payload);
  // The stream ends with this function, so the returned rows must not refer to its bytes.
  return PayloadFields(Name, Payload.Bytes(), HeaderPointer);
}

TChunkFields ChunkFields(const TCustomChunk& Chunk) {
  const TChunkKindEntry& Entry = EntryOf(Chunk);
  // The class's own fields come first and start with "length"; for entries without payload fields
  // they are the whole result.
  TChunkFields Fields = Entry.Fields(Chunk);
  if (!Entry.WithPayloadFields)
    return Fields;
  for (TChunkField& Field : TypedFieldsOf(ChunkPayloadFields(Chunk))) {
    // A field of the class wins over a payload field of the same name: pHYs has a "unit" of its
    // own, so a "unit" from the reader would be dropped. Fields grows during the loop, so a name
    // the reader gives twice is added once.
    const bool Known = std::any_of(Fields.begin(), Fields.end(),
                                   [&](const TChunkField& Own) { return Own.Name == Field.Name; });
    if (!Known)
      Fields.push_back(std::move(Field));
  }
  return Fields;
}

std::vector<TChunkKindFields> ChunkKindFields() {
  // Filled in two passes: first a kind per table entry, then the kinds that have a payload reader
  // but no entry. The second pass relies on the first, since Described searches what is already in
  // the list.
  std::vector<TChunkKindFields> Kinds;
  const auto Described = [&Kinds](TChunkName Name) {
    return std::any_of(Kinds.begin(), Kinds.end(),
                       [&](const TChunkKindFields& Kind) { return Kind.Name == Name; });
  };
  // The reader's fields that the kind lacks, as ChunkFields adds them, and its problems.
  const auto AddPayloadFields = [](TChunkKindFields& Kind) {
    // Null means that there is no schema for this name; the kind then keeps the fields it has, and
    // the test for "problems" below still applies.
    if (const TKindSchema* Payload = PayloadFieldTypes(Kind.Name)) {
      for (const TFieldSchema& Field : Payload->Fields) {
        const bool Known =
            std::any_of(Kind.Fields.begin(), Kind.Fields.end(), [&](const TFieldSchema& Own) {
              // The keys are C strings. Through string_view their characters are compared, where
              // == on the two pointers would compare addresses.
              return std::string_view(Own.Key) == Field.Key;
            });
        if (!Known)
          Kind.Fields.push_back(Field);
      }
      // The description from the table entry has precedence; the one of the payload schema fills
      // the gap.
      if (!Kind.Description)
        Kind.Description = Payload->Description;
    }
    // Kinds with a fixed length are listed without "problems". The second pass below sets no
    // FixedLength on the kinds it adds.
    if (!Kind.FixedLength)
      Kind.Fields.push_back({"problems", TFieldType::Problems});
  };
  for (const TChunkKindEntry& Entry : ChunkKinds) {
    TChunkKindFields Kind;
    Kind.Name = Entry.Name;
    Kind.HasClass = true;
    // A name without a rule gives null here and leaves FixedLength as it was, just like a rule of
    // another length kind.
    const TChunkRule* Rule = FindChunkRule(Entry.Name);
    if (Rule && Rule->LengthKind == TChunkLength::Fixed)
      Kind.FixedLength = Rule->Length;
    Kind.Description = Entry.FieldTypes.Description;
    Kind.Fields.assign(Entry.FieldTypes.Fields.begin(), Entry.FieldTypes.Fields.end());
    // Comes after FixedLength, Description and Fields are set, because AddPayloadFields reads all
    // three to decide what is still lacking. Called earlier, it could add a field twice.
    if (Entry.WithPayloadFields)
      AddPayloadFields(Kind);
    Kinds.push_back(std::move(Kind));
  }
  for (const TChunkName Name : PayloadFieldKinds()) {
    // Skips the kinds the first pass covered, and also a name that PayloadFieldKinds might give a
    // second time.
    if (Described(Name))
      continue;
    TChunkKindFields Kind;
    Kind.Name = Name;
    AddPayloadFields(Kind);
    Kinds.push_back(std::move(Kind));
  }
  return Kinds;
}

TChunkView BuildChunkView(const TCustomChunk& Chunk, const TViewLocale& Locale) {
  TChunkView View;
  View.Kind = ChunkViewKind(Chunk);
  // The columns depend on the kind alone and the rows on the chunk's own entry, so each row must
  // have as many cells as the kind has columns, which is two. An exception from a row function
  // leaves the caller without a view, not with a partly filled one.
  View.Columns = ChunkViewColumns(View.Kind);
  View.StatusText = ChunkStatusText(Chunk);
  View.Rows = ChunkViewRows(Chunk, Locale);
  return View;
}
