/*
 * Turns the rows of a parsed file layout into text: table cells, detail lines with byte ranges,
 * typed fields and pages of a hex dump. For chunk fields, a caller asks whether the payload is
 * needed, decodes it into field rows, and passes those on to the detail list or the typed report.
 * For the hex pane, an offset gives a page, the page gives a byte range, and those bytes give the
 * text. The functions keep no state between calls, so the paging calls agree only when given the
 * same Begin and End. The dump and its highlighting share one set of column constants and must
 * change together.
 */
#include "LayoutView.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Seventeen significant digits are enough for any double to be read back unchanged, at the price
// of texts such as 0.10000000000000001 for 0.1.
std::string Decimal(double Value) {
  char Text[64];
  std::snprintf(Text, sizeof Text, "%.17g", Value);
  return Text;
}

TChunkName NameOf(const TLayoutRow& Row) {
  TChunkName Name{};
  for (size_t I = 0; I < Name.size(); ++I)
    Name[I] = static_cast<char>(Row.Type[I]);
  return Name;
}

// Needs at least four bytes; callers check the size first. Each byte is widened before its shift,
// so a first byte of 0x80 or more does not shift into the sign of an int. The bytes 00 00 01 02
// give 258.
uint32_t BigEndian32(std::span<const uint8_t> Bytes) {
  return uint32_t(Bytes[0]) << 24 | uint32_t(Bytes[1]) << 16 | uint32_t(Bytes[2]) << 8 | Bytes[3];
}

} // namespace

bool LayoutFieldsNeedPayload(const TLayoutRow& Row) {
  return Row.IsChunk() && Row.StoredLength <= MaxLayoutFieldPayload &&
         HasPayloadFields(NameOf(Row));
}

std::optional<THeaderInfo> LayoutHeaderInfo(std::span<const uint8_t> IhdrPayload) {
  // This check is what makes the fixed offsets below valid: width and height take four bytes each,
  // then bytes 8 and 9 hold the bit depth and colour type.
  if (IhdrPayload.size() != 13)
    return std::nullopt;
  return THeaderInfo{BigEndian32(IhdrPayload.first(4)), BigEndian32(IhdrPayload.subspan(4, 4)),
                     IhdrPayload[8], IhdrPayload[9]};
}

TFieldRows LayoutFieldRows(const TLayoutRow& Row, std::span<const uint8_t> Payload,
                           const THeaderInfo* Header) {
  // A row whose payload is not needed stops here, so a caller may pass an empty span for it.
  if (!LayoutFieldsNeedPayload(Row) || static_cast<int64_t>(Payload.size()) != Row.StoredLength)
    return {};
  return PayloadFields(NameOf(Row), Payload, Header);
}

TChunkFields LayoutChunkFields(const TLayoutRow& Row, const TFieldRows& FieldRows) {
  if (!Row.IsChunk())
    return {};
  TChunkFields Fields = {{"length", Row.StoredLength}};
  for (TChunkField& Field : TypedFieldsOf(FieldRows))
    Fields.push_back(std::move(Field));
  return Fields;
}

std::string FieldValueText(const TFieldValue& Value) {
  struct TVisitor {
    std::string operator()(int64_t V) const { return std::to_string(V); }
    std::string operator()(double V) const { return Decimal(V); }
    std::string operator()(const std::string& V) const { return V; }
    std::string operator()(const std::vector<int64_t>& V) const {
      std::string Text;
      // An empty Text can mark the first item here because a number never prints as nothing.
      for (int64_t Item : V)
        Text += (Text.empty() ? "" : ", ") + std::to_string(Item);
      return Text;
    }
    std::string operator()(const std::vector<std::string>& V) const {
      std::string Text;
      // The separator depends on the index, not on Text being empty, since the first string may
      // itself be empty: {"", "a"} gives ", a".
      for (size_t I = 0; I < V.size(); ++I)
        Text += (I ? ", " : "") + V[I];
      return Text;
    }
  };
  return std::visit(TVisitor{}, Value);
}

std::vector<std::string> LayoutColumns() {
  return {"Offset", "Length", "Type", "CRC", "Bits", "Summary"};
}

std::optional<int32_t> LayoutFrameNumber(const TFileLayout& Layout, size_t Row) {
  const auto IsFrameControl = [](const TLayoutRow& R) { return R.IsChunk() && R.Is("fcTL"); };
  // The bounds test must stay first, as it guards the indexing after it.
  if (Row >= Layout.Rows.size() || !IsFrameControl(Layout.Rows[Row]))
    return std::nullopt;
  const auto Begin = Layout.Rows.begin();
  // Row itself is not counted, which makes the number start at 0: with fcTL chunks at rows 3, 5
  // and 8, row 8 gives 2.
  return static_cast<int32_t>(
      std::count_if(Begin, Begin + static_cast<std::ptrdiff_t>(Row), IsFrameControl));
}

// Each branch returns six cells in the order of LayoutColumns; a new column has to be added to all
// of them.
std::vector<std::string> LayoutCells(const TLayoutRow& Row) {
  const std::string Offset = std::to_string(Row.Offset);
  const std::string Length = std::to_string(Row.StoredLength);
  switch (Row.Kind) {
  case TLayoutRowKind::Signature:
    return {Offset, Length, "signature", "", "", Row.Summary};
  case TLayoutRowKind::AfterIend:
    return {Offset, Length, "(after IEND)", "", "", ""};
  case TLayoutRowKind::Truncated:
    return {Offset, Length, "(truncated)", "", "", ""};
  case TLayoutRowKind::Chunk:
    break;
  }
  return {Offset,     Length, LayoutTypeText(Row.Type), LayoutCrcText(Row), LayoutPropertyText(Row),
          Row.Summary};
}

std::vector<TLayoutDetailRow> LayoutDetailRows(const TLayoutRow& Row, const TFieldRows& Fields) {
  std::vector<TLayoutDetailRow> Rows;
  const int64_t At = Row.Offset;
  switch (Row.Kind) {
  case TLayoutRowKind::Signature:
    Rows.push_back({"signature", Row.Summary, At, At + Row.StoredLength});
    break;
  case TLayoutRowKind::AfterIend:
    Rows.push_back(
        {"after IEND", std::to_string(Row.StoredLength) + " bytes", At, At + Row.StoredLength});
    break;
  case TLayoutRowKind::Truncated:
    Rows.push_back(
        {"truncated", std::to_string(Row.StoredLength) + " bytes left", At, At + Row.StoredLength});
    break;
  case TLayoutRowKind::Chunk: {
    // The data follows the four length bytes and four type bytes. For a chunk at 33 with 4 bytes
    // of data, the ranges are length 33 to 37, type 37 to 41, data 41 to 45 and CRC 45 to 49, each
    // end exclusive.
    const int64_t Data = At + 8;
    Rows.push_back({"offset", std::to_string(At)});
    Rows.push_back({"length", std::to_string(Row.StoredLength), At, At + 4});
    Rows.push_back(
        {"type", LayoutTypeText(Row.Type) + " (" + LayoutPropertyText(Row) + ")", At + 4, At + 8});
    // For a chunk without data both ends are equal, so HasBytes is false and the row has nothing
    // to highlight.
    Rows.push_back(
        {"data", std::to_string(Row.StoredLength) + " bytes", Data, Data + Row.StoredLength});
    Rows.push_back(
        {"crc", LayoutCrcText(Row), Data + Row.StoredLength, Data + Row.StoredLength + 4});
    if (!Row.Summary.empty())
      Rows.push_back({"summary", Row.Summary});
    for (const TFieldRow& Field : Fields) {
      if (Field.Name.empty())
        continue; // a typed value only
      TLayoutDetailRow Detail{Field.Name, Field.Value};
      // A field reaching past the stored data keeps its caption and value but gets no range, so a
      // highlight cannot run into the CRC or the next chunk.
      if (Field.Size > 0 && Field.Offset + int64_t{Field.Size} <= Row.StoredLength) {
        Detail.Begin = Data + Field.Offset;
        Detail.End = Detail.Begin + Field.Size;
      }
      Rows.push_back(std::move(Detail));
    }
    break;
  }
  }
  for (const TPngProblem& Problem : Row.Problems)
    Rows.push_back({SeverityName(Problem.Severity), std::to_string(Problem.Offset) + ": " +
                                                        Problem.Chunk + ": " + Problem.Message});
  return Rows;
}

// --- Optimizer estimate ----------------------------------------------------------------------

namespace {
constexpr const char* OptimizeEstimateName = "optimized";
}

TLayoutDetailRow OptimizeEstimateRow(int64_t FileSize, int64_t OptimizedSize, bool Unchanged) {
  // Testing FileSize here also keeps the division below from dividing by zero.
  if (Unchanged || FileSize <= 0 || OptimizedSize >= FileSize)
    return {OptimizeEstimateName, "no smaller file with --optimize"};
  // Tenths of a percent, rounded down so that a saving never looks larger than it is.
  const int64_t Tenths = (FileSize - OptimizedSize) * 1000 / FileSize;
  char Text[96];
  // Tenths is split into whole percents and one decimal: 1000 bytes reduced to 877 give 123, shown
  // as 12.3.
  std::snprintf(Text, sizeof Text, "could be %lld bytes (\u2212%lld.%lld %%) with --optimize",
                static_cast<long long>(OptimizedSize), static_cast<long long>(Tenths / 10),
                static_cast<long long>(Tenths % 10));
  return {OptimizeEstimateName, Text};
}

TLayoutDetailRow OptimizeEstimatePendingRow() {
  return {OptimizeEstimateName, "optimizing\u2026"};
}

TLayoutDetailRow OptimizeEstimateFailedRow(const std::string& Message) {
  return {OptimizeEstimateName, "cannot optimize: " + Message};
}

// --- Hex pane ----------------------------------------------------------------------------------

int64_t HexPageCount(int64_t Begin, int64_t End) {
  // Rounds up, so 4097 bytes take two pages. An empty or reversed range still counts as one page,
  // which keeps the upper bound of the clamps below at 0 or more.
  return End <= Begin ? 1 : (End - Begin + HexPageSize - 1) / HexPageSize;
}

int64_t HexPageOf(int64_t Begin, int64_t End, int64_t Offset) {
  if (Offset <= Begin)
    return 0;
  return std::min((Offset - Begin) / HexPageSize, HexPageCount(Begin, End) - 1);
}

std::pair<int64_t, int64_t> HexPageBytes(int64_t Begin, int64_t End, int64_t Page) {
  const int64_t First =
      Begin + std::clamp<int64_t>(Page, 0, HexPageCount(Begin, End) - 1) * HexPageSize;
  // Both ends are capped at the range's end, so page 1 of [0, 5000) is [4096, 5000). Taking the
  // larger of Begin and End makes a reversed range yield an empty page at Begin.
  return {std::min(First, std::max(Begin, End)),
          std::min(First + HexPageSize, std::max(Begin, End))};
}

namespace {

// The line layout: a 12-digit offset, two spaces, 16 bytes of "xx " with one more space after
// the eighth, a space, then the ASCII column between bars.
constexpr int OffsetWidth = 12;
constexpr int HexColumn = OffsetWidth + 2;

// Column of a byte's first hex digit: 14 for byte 0, 35 for byte 7, and 39 for byte 8 because of
// the extra gap.
int ByteColumn(int Index) {
  return HexColumn + 3 * Index + (Index >= 8 ? 1 : 0);
}

constexpr int LineLength = HexColumn + 3 * HexBytesPerLine + 1 + 1 + HexBytesPerLine + 2;

} // namespace

std::string HexPageText(int64_t First, std::span<const uint8_t> Bytes) {
  static const char HexDigits[] = "0123456789abcdef";
  std::string Text;
  Text.reserve((Bytes.size() / HexBytesPerLine + 1) * (LineLength + 1));
  for (size_t Line = 0; Line < Bytes.size(); Line += HexBytesPerLine) {
    if (Line)
      Text += '\n';
    const std::string Offset = std::to_string(First + static_cast<int64_t>(Line));
    std::string Row(LineLength, ' ');
    // Right-aligned; an offset of more digits than the column (a file of a terabyte) keeps its
    // last ones.
    const size_t Width = std::min<size_t>(Offset.size(), OffsetWidth);
    std::copy_n(Offset.end() - static_cast<std::ptrdiff_t>(Width), Width,
                Row.begin() + static_cast<std::ptrdiff_t>(OffsetWidth - Width));
    const size_t Count = std::min<size_t>(HexBytesPerLine, Bytes.size() - Line);
    // Measured from the last byte's column whatever Count is, so the ASCII part of a short final
    // line stays aligned with the lines above.
    const int Ascii = ByteColumn(HexBytesPerLine - 1) + 3 + 1;
    Row[Ascii] = '|';
    for (size_t I = 0; I < Count; ++I) {
      const uint8_t B = Bytes[Line + I];
      Row[ByteColumn(static_cast<int>(I))] = HexDigits[B >> 4];
      Row[ByteColumn(static_cast<int>(I)) + 1] = HexDigits[B & 15];
      Row[Ascii + 1 + I] = B >= 0x20 && B <= 0x7E ? static_cast<char>(B) : '.';
    }
    Row[Ascii + 1 + Count] = '|';
    // Drops the unused ASCII columns of a short line. A full line keeps all LineLength characters,
    // which HexHighlightSpans relies on to find where lines start.
    Row.resize(Ascii + 2 + Count);
    Text += Row;
  }
  return Text;
}

std::vector<std::pair<int, int>> HexHighlightSpans(int64_t First, int64_t Count, int64_t Begin,
                                                   int64_t End) {
  std::vector<std::pair<int, int>> Spans;
  // Clamping to the page comes first, so a detail row without bytes (-1, -1) ends up with End
  // below Begin and gives no spans.
  Begin = std::max(Begin, First);
  End = std::min(End, First + Count);
  // Each full line's text is LineLength characters and a newline; only the last may be shorter,
  // and the hex digits stand before its ASCII column all the same.
  for (int64_t At = Begin; At < End;) {
    const int64_t Line = (At - First) / HexBytesPerLine;
    const int64_t LineEnd = std::min(End, First + (Line + 1) * HexBytesPerLine);
    const int FirstIndex = static_cast<int>((At - First) % HexBytesPerLine);
    // Index of the last byte included; without the -1, a range ending at a line boundary would
    // wrap to index 0.
    const int LastIndex = static_cast<int>((LineEnd - 1 - First) % HexBytesPerLine);
    const int LineStart = static_cast<int>(Line) * (LineLength + 1);
    // The length runs to the second digit of the last byte, leaving out the space after it. With
    // First 0, bytes [14, 18) give (57, 5) on the first line and (97, 5) on the second, which
    // starts at 83.
    Spans.emplace_back(LineStart + ByteColumn(FirstIndex),
                       ByteColumn(LastIndex) + 2 - ByteColumn(FirstIndex));
    At = LineEnd;
  }
  return Spans;
}
