// What the file-layout view shows, free of any window framework: the cells of a layout row,
// the detail rows of a selected chunk (each with the bytes it stands for), the chunk's typed
// fields and the text of a hex page. The window's File Layout mode and pnglumora-info --layout
// both build on these.
#pragma once

#include "ChunkFields.h"
#include "PayloadFields.h"
#include "png/FileLayout.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A chunk's payload is read for its fields up to this size; a larger one (a long IDAT, a huge
// text) shows its length only.
constexpr int64_t MaxLayoutFieldPayload = int64_t(16) << 20;

// Whether the fields of Row are read from its payload (so that a caller reads the payload only
// then): a chunk of a kind with a payload reader, of at most MaxLayoutFieldPayload bytes.
bool LayoutFieldsNeedPayload(const TLayoutRow& Row);
// The image header an IHDR payload holds; none for a payload of another length.
std::optional<THeaderInfo> LayoutHeaderInfo(std::span<const uint8_t> IhdrPayload);
// The payload fields of Row's chunk (PayloadFields), Payload being its data and Header the
// file's image header (may be null); nothing when the payload is not read (see
// LayoutFieldsNeedPayload) or Payload is not the whole of it. Never raises for bad input.
TFieldRows LayoutFieldRows(const TLayoutRow& Row, std::span<const uint8_t> Payload,
                           const THeaderInfo* Header);
// The typed fields of a layout row for reports: "length" (the stored length), then the typed
// fields of its field rows (TypedFieldsOf); nothing for a row that is not a chunk.
TChunkFields LayoutChunkFields(const TLayoutRow& Row, const TFieldRows& FieldRows);

// A field's value as one line: numbers in C notation, lists joined by ", ".
std::string FieldValueText(const TFieldValue& Value);

// The table's columns and one row's cells: offset, length, type, CRC, property bits, summary.
std::vector<std::string> LayoutColumns();
std::vector<std::string> LayoutCells(const TLayoutRow& Row);

// The frame an fcTL row describes, in play order from 0: the fcTL chunks before it in file
// order (the number its summary shows). None for a row that is not an fcTL chunk.
std::optional<int32_t> LayoutFrameNumber(const TFileLayout& Layout, size_t Row);

// One line of the detail list of a selected row, with the bytes of the file it stands for
// (none for a decoded field or a problem).
struct TLayoutDetailRow {
  std::string Name;
  std::string Value;
  int64_t Begin = -1; // the first byte; -1 for none
  int64_t End = -1;   // past the last byte

  bool HasBytes() const { return Begin >= 0 && End > Begin; }
  bool operator==(const TLayoutDetailRow&) const = default;
};

// The row's framing (length, type, data, CRC, or the row's bytes), then its field rows (caption
// and value, each with its bytes at the chunk's data start plus the field's offset; a problem
// row is named "Problem"), then its problems ("error" or "warning" and "OFFSET: CHUNK: MESSAGE",
// as the root view lists them).
std::vector<TLayoutDetailRow> LayoutDetailRows(const TLayoutRow& Row, const TFieldRows& Fields);

// The row the signature's detail list gets once the optimizer has run on the file: "could be N
// bytes (−P %) with --optimize", P to one decimal (a file it cannot make smaller says so).
TLayoutDetailRow OptimizeEstimateRow(int64_t FileSize, int64_t OptimizedSize, bool Unchanged);
// The same row while the optimizer runs, and after it failed with Message.
TLayoutDetailRow OptimizeEstimatePendingRow();
TLayoutDetailRow OptimizeEstimateFailedRow(const std::string& Message);

// --- Hex pane ----------------------------------------------------------------------------------

// A page of the hex pane: at most this many bytes are read and shown at once.
constexpr int64_t HexPageSize = 4096;
constexpr int HexBytesPerLine = 16;

// The bytes [Begin, End) of the file a row covers, in pages of HexPageSize from Begin.
int64_t HexPageCount(int64_t Begin, int64_t End);
// The page that holds Offset (clamped to the pages there are).
int64_t HexPageOf(int64_t Begin, int64_t End, int64_t Offset);
// The file bytes page Page shows: [first, last).
std::pair<int64_t, int64_t> HexPageBytes(int64_t Begin, int64_t End, int64_t Page);

// The text of a page whose first byte is at file offset First: one line per 16 bytes, the
// decimal offset from the file's start (12 digits wide), the bytes in hex (a gap after the eighth)
// and as ASCII (anything else as "."). Lines are separated by "\n".
std::string HexPageText(int64_t First, std::span<const uint8_t> Bytes);
// Where the hex digits of the bytes [Begin, End) stand in that text, one (position, length)
// span per line they touch; nothing for bytes outside the page.
std::vector<std::pair<int, int>> HexHighlightSpans(int64_t First, int64_t Count, int64_t Begin,
                                                   int64_t End);
