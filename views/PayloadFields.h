// The fields of a chunk read from its payload bytes alone, for every chunk kind the views know:
// one row per field with its caption, its text, its typed value for machine-readable reports
// and the byte range it occupies in the payload (so that a hex view can highlight it).
//
// The readers are pure functions of the payload (and, where a field depends on it, the image
// header): they never read outside the payload, never raise, and bound what they build (a
// compressed profile is inflated up to MaxPayloadInflated, an Exif directory walk is bounded in
// entries and depth). A payload that is too short, a count or offset that points outside it, or
// a value that cannot be read gives a problem row instead of a crash.
//
// These rows are not the window's detail views of the registered chunk classes (those keep
// their own rows, see ChunkViews.h); they describe a chunk as it is laid out in the file.
#pragma once

#include "ChunkFields.h"
#include "png/PngTypes.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// What a field reader needs to know of the image header (tRNS, bKGD and sBIT depend on the
// colour type).
struct THeaderInfo {
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint8_t BitDepth = 0;
  uint8_t ColorType = 0;
};

// One field of a payload. A row with an empty Name is no row to show: it carries a typed value
// only (a list gathered from the rows before it, such as every alpha value of a tRNS chunk).
struct TFieldRow {
  std::string Name;     // caption, e.g. "Profile Name"; for a problem row "Problem"
  std::string Value;    // UTF-8 text, locale-independent (full stop as decimal separator)
  std::string Key;      // the typed field's name in reports, e.g. "profile_name"; empty: no
                        // typed field (a heading, or a value that is already part of a list)
  TFieldValue Typed;    // the typed value reports show under Key
  uint32_t Offset = 0;  // where the field starts in the payload
  uint32_t Size = 0;    // its length in bytes (0 for a derived value such as dots per inch)
  bool Problem = false; // the row says what is wrong with the payload, in Value
};

using TFieldRows = std::vector<TFieldRow>;

// The most a reader inflates of a compressed payload (an ICC profile): 16 MiB.
inline constexpr int64_t MaxPayloadInflated = int64_t(16) << 20;
// The most entries a reader lists of one list of a payload (sPLT entries, Exif entries, tRNS
// alphas, pCAL parameters); the rest is counted in a row of its own.
inline constexpr uint32_t MaxPayloadListEntries = 65536;

// The rows of a chunk of kind Name with the given payload. Header may be null (no header known:
// the fields that depend on it say so). A kind without a reader gives no rows.
TFieldRows PayloadFields(TChunkName Name, std::span<const uint8_t> Payload,
                         const THeaderInfo* Header);

// True when PayloadFields has a reader for the kind.
bool HasPayloadFields(TChunkName Name);
// What the reader's fields look like where a report shows them as the kind's own (see
// ChunkKindFields in ChunkViews.h): empty for a kind whose class describes its fields; null
// for a kind without a reader.
const TKindSchema* PayloadFieldTypes(TChunkName Name);
// Every kind with a reader.
std::vector<TChunkName> PayloadFieldKinds();

// The typed fields of rows (every row with a Key, in order; the problem rows gathered into one
// "problems" list of strings at the end), for reports.
TChunkFields TypedFieldsOf(const TFieldRows& Rows);
