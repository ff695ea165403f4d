// What the viewer shows for a document and its chunks, as plain strings: the tree nodes of a
// document, the detail rows of every chunk kind and the status-bar text (the number, colour,
// date-time and timing formats are in ValueFormats.h). Nothing here depends on a window
// framework, so the main window and the command-line tool produce the same texts from the same
// code.
//
// Every string returned is UTF-8. The 8-bit strings kept in chunks (keywords, texts, chunk
// names) are read as ISO 8859-1, the character set PNG prescribes for them; the text and the
// translated keyword of an iTXt chunk are UTF-8 already (invalid sequences are shown as U+FFFD).
#pragma once

#include "ChunkFields.h"
#include "PayloadFields.h"
#include "ValueFormats.h"
#include "platform/Utf8.h"
#include "png/PortableNetworkGraphic.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// --- Tree ---------------------------------------------------------------------------------------

struct TChunkTreeNode {
  std::string Text;    // UTF-8
  TCustomChunk* Chunk; // owned by the document
};

// The named-slot chunks of Document in tree order: PLTE, gAMA, tIME, sBIT, cHRM, pHYs. Empty
// slots are left out.
std::vector<TChunkTreeNode> NamedSlotNodes(const TPortableNetworkGraphic& Document);

// The children of the tree's root: "IHDR" with the header, the named slots, then every chunk of
// the additional list in list order under its chunk name. Image-data chunks get no node.
std::vector<TChunkTreeNode> ChunkTreeNodes(const TPortableNetworkGraphic& Document);

// --- Detail views -------------------------------------------------------------------------------

enum class TChunkViewKind {
  Header,
  Palette,
  Gamma,
  Time,
  Text,
  RenderingIntent,
  Histogram,
  Background,
  Chromaticities,
  PhysicalDimensions,
  SignificantBits,
  Generic
};

using TViewRow = std::vector<std::string>; // caption cell, then the value cells

struct TChunkView {
  TChunkViewKind Kind = TChunkViewKind::Generic;
  std::vector<std::string> Columns;
  std::vector<TViewRow> Rows;
  // "Chunk Size: N" for every chunk of a defined class; none for an unknown chunk, which leaves
  // the status bar as it was.
  std::optional<std::string> StatusText;
};

// The first view kind whose class test the chunk passes (a class test accepts subclasses).
TChunkViewKind ChunkViewKind(const TCustomChunk& Chunk);
// True when the chunk's class has an entry in the table of chunk kinds (every class but the
// unknown chunk should); such a chunk gets its own fields.
bool HasChunkKind(const TCustomChunk& Chunk);
// The column captions of a view: "Index"/"Color" for the palette, "Index"/"Frequency" for the
// histogram, "Name"/"Value" for every other view.
std::vector<std::string> ChunkViewColumns(TChunkViewKind Kind);
std::optional<std::string> ChunkStatusText(const TCustomChunk& Chunk);
// The rows of the chunk's view. A tIME chunk whose fields form no date or time raises the date
// or time conversion error (EConvertError); its own fields are shown otherwise, a leap second
// too. A text chunk shows its keyword (an iTXt's translated keyword after it in parentheses,
// unless it repeats the keyword) and its text, or why the text is not shown (see
// TextNotShownReason).
std::vector<TViewRow> ChunkViewRows(const TCustomChunk& Chunk, const TViewLocale& Locale);
// The chunk's values as typed fields (see ChunkFields.h), followed by the typed payload fields
// its class does not give (a chunk without a class of its own is described from its payload
// alone); never raises.
TChunkFields ChunkFields(const TCustomChunk& Chunk);
// The header values the payload readers need, of the chunk's document (none for a chunk
// without one).
std::optional<THeaderInfo> ChunkHeaderInfo(const TCustomChunk& Chunk);
// The payload field rows of the chunk (PayloadFields of the payload it holds, the bytes it
// writes to a file, and of its document's header): every field
// of every kind with a reader, for a list of the file's layout. These are not the detail
// view's rows, which ChunkViewRows gives.
TFieldRows ChunkPayloadFields(const TCustomChunk& Chunk);
// All of the above at once; raises as ChunkViewRows does.
TChunkView BuildChunkView(const TCustomChunk& Chunk, const TViewLocale& Locale);

// --- What the typed fields of each kind look like ----------------------------------------------

// The typed fields a report can show for chunks of one kind, in the order ChunkFields gives
// them: the fields of the kind's class (and those its payload reader adds), or of its payload
// reader for a kind without a class. "length" is left out: every kind starts with it.
struct TChunkKindFields {
  TChunkName Name{};
  bool HasClass = false; // the library models the chunk, so its size is known
  // The kind has a fixed length, which its class always writes (its payload is then complete:
  // the reader finds no problem in it).
  std::optional<uint32_t> FixedLength;
  const char* Description = nullptr;
  std::vector<TFieldSchema> Fields; // "problems" last where the payload reader can give it
};

// Every kind with fields of its own: the classes in the order of the table of chunk kinds,
// then the kinds described from their payload alone, in the order of the payload readers.
std::vector<TChunkKindFields> ChunkKindFields();

// Why a compressed text is not shown, in parentheses: an unknown compression method, or more
// inflated text than one chunk or one file may hold. Empty for a text that is shown.
std::string TextNotShownReason(const TCustomChunkPngText& Chunk);

// The rendering-intent text of an sRGB value.
std::string RenderingIntentToString(uint8_t Value);
