// A chunk's values as typed fields, for machine-readable reports: numbers stay numbers,
// colours are "#RRGGBB", a modification time is "YYYY-MM-DDThh:mm:ss", texts are UTF-8.
// Unlike the detail views nothing here follows the user's locale, and nothing fails: a field
// shows what the chunk holds, also where the view cannot format it.
//
// The fields of each chunk kind are written beside its view rows in ChunkViews.cpp, whose
// table of chunk kinds names both; this unit holds the field types and what the fields of
// several kinds share.
#pragma once

#include "png/ColorSpaceChunks.h"
#include "png/PaletteChunks.h"
#include "png/PortableNetworkGraphic.h"
#include "png/TextChunks.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// A number, a string, or a list of either.
using TFieldValue =
    std::variant<int64_t, double, std::string, std::vector<int64_t>, std::vector<std::string>>;

struct TChunkField {
  std::string Name; // lower case with underscores, e.g. "bit_depth"
  TFieldValue Value;

  bool operator==(const TChunkField&) const = default;
};

using TChunkFields = std::vector<TChunkField>;

// --- What the fields of a kind look like ------------------------------------------------------
//
// Each kind's entry (ChunkKinds in ChunkViews.cpp, PayloadKinds in PayloadFields.cpp) names the
// fields it gives beside the code that gives them, with the form each value takes in a
// machine-readable report; the JSON schema of the inspector's reports is made from these.

enum class TFieldType : uint8_t {
  Byte,      // an integer from 0 to 255
  Uint16,    // from 0 to 65535
  Uint32,    // from 0 to 4294967295
  Int32,     // a signed 32-bit integer
  Count,     // an integer of at least 0 (a size, a number of entries)
  Number,    // any number
  Fixed,     // a fixed-point value of the file (units of 1/100000) as a number
  Text,      // a string (matching Pattern when one is given)
  Choice,    // one of the strings of Choices
  TextState, // a compressed text's state (Choices): the text is there only when "inflated"
  Color,     // "#RRGGBB"
  ColorList, // lists of those
  Uint16List,
  ByteList,
  TextList,
  Problems, // what is wrong with the payload, a list of strings
};

struct TFieldSchema {
  const char* Key; // the field's name in reports
  TFieldType Type;
  bool Required = false; // every chunk of the kind has the field
  const char* Description = nullptr;
  const char* Pattern = nullptr;          // Text: a regular expression the text matches
  std::span<const char* const> Choices{}; // Choice and TextState: the values
};

// The fields of one kind, "length" left out (every kind starts with it).
struct TKindSchema {
  std::span<const TFieldSchema> Fields;
  const char* Description = nullptr;
};

// Fields, preceded by "length": the payload size the chunk writes. Every list starts so.
TChunkFields WithLength(const TCustomChunk& Chunk, TChunkFields Fields);

// A fixed-point value of the file (gamma, chromaticities: units of 1/100000) as a number.
double FixedPoint(int64_t Value);

// The tIME fields as "YYYY-MM-DDThh:mm:ss", digits as stored (a year above 9999 has more
// digits; out-of-range months or seconds are written as they are).
std::string FormatIsoTime(const TChunkPngTime& Chunk);

// The samples a bKGD, sBIT or tRNS chunk holds in the format of the header's colour type:
// what is present depends on the format (none at all without a format for the colour type).
struct TChunkSamples {
  std::optional<int64_t> Gray, Red, Green, Blue, Alpha, PaletteIndex;
  std::optional<std::vector<int64_t>> Alphas; // tRNS of a palette image: one per entry
};

// The samples of a bKGD, sBIT or tRNS chunk, read from its payload by the same reader the
// payload fields use (its layout table, payload/SampleFields.h, is the one switch over the
// formats), for its view rows and its fields alike.
TChunkSamples ChunkSamples(const TCustomChunk& Chunk);

// The samples as fields: gray, red, green, blue, alpha (a number, or tRNS's list),
// palette_index, in this order, each where present.
TChunkFields ChunkSampleFields(const TChunkSamples& Samples);
