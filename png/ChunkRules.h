// What the PNG standard (third edition), its registered extensions and APNG say about each
// chunk kind: how often it may occur, where it may stand, how long its payload is and with
// which colour types it may occur, with the severity of breaking each rule. The checker's
// order, multiplicity and length rules read this table and nothing else, and so does the
// writer's placement of the chunks it does not keep in a slot of its own.
//
// A rule is an error, or a warning where libpng 1.6 and pngcheck 3 both read such a file
// without complaint (an eXIf after the image data, APNG's control chunks out of place).
#pragma once

#include "PngTypes.h"

#include <cstdint>
#include <span>
#include <string_view>

enum class TRuleSeverity : uint8_t { Error, Warning };

enum class TChunkMultiplicity : uint8_t {
  Once,  // at most one
  Many,  // any number
  Pairs, // dSIG: one after IHDR for each one before IEND
};

enum class TChunkPlacement : uint8_t {
  First,               // IHDR: the first chunk
  BeforeIdat,          // before the first IDAT
  BeforePlteAndIdat,   // before PLTE and the first IDAT
  AfterPlteBeforeIdat, // after PLTE (when there is one) and before the first IDAT
  ImageDataRun,        // IDAT: all of them one after another
  AfterIdat,           // after the IDAT run (APNG's frame data)
  Anywhere,            // anywhere between IHDR and IEND, outside the IDAT run
  Signature,           // dSIG: right after IHDR or right before IEND
  Last,                // IEND: the last chunk
};

enum class TChunkLength : uint8_t {
  Any,             // no rule
  Fixed,           // exactly Length bytes
  AtLeast,         // Length bytes or more
  ByColorType,     // exactly LengthByColorType[colour type] bytes where that is not 0
  PerPaletteEntry, // Length bytes for each palette entry (when the file has a palette)
  PaletteEntries,  // entries of Length bytes, from 1 to 256 of them
  // The payload starts with a keyword ended by a zero byte: Length is the smallest payload,
  // and the keyword's own rules ("no zero byte ends the keyword") name what is short.
  Keyword,
};

// Bit N stands for colour type N.
inline constexpr uint8_t ColorTypeBit(int ColorType) {
  return static_cast<uint8_t>(1u << ColorType);
}
inline constexpr uint8_t AllColorTypes =
    ColorTypeBit(0) | ColorTypeBit(2) | ColorTypeBit(3) | ColorTypeBit(4) | ColorTypeBit(6);

struct TChunkRule {
  TChunkName Name{};
  TChunkMultiplicity Multiplicity = TChunkMultiplicity::Many;
  TRuleSeverity MultiplicitySeverity = TRuleSeverity::Error;
  TChunkPlacement Placement = TChunkPlacement::Anywhere;
  TRuleSeverity PlacementSeverity = TRuleSeverity::Error;
  TChunkLength LengthKind = TChunkLength::Any;
  uint32_t Length = 0;
  uint8_t LengthByColorType[7] = {}; // with ByColorType, indexed by colour type
  TRuleSeverity LengthSeverity = TRuleSeverity::Error;
  uint8_t ColorTypes = AllColorTypes;  // the colour types that allow the chunk
  std::string_view ColorTypeNote = {}; // why the others do not, as the message adds it
  uint8_t NeededForColorTypes = 0;     // PLTE: colour type 3 cannot do without it
  bool NeedsPalette = false;           // hIST: only with a PLTE
  TChunkName ExcludedBy{};             // iCCP: not together with sRGB; zero for none

  bool Is(const TChunkName& Other) const { return Name == Other; }
  bool AllowsColorType(uint8_t ColorType) const {
    return ColorType < 8 && (ColorTypes & (1u << ColorType)) != 0;
  }
  bool HasExclusion() const { return ExcludedBy != TChunkName{}; }
};

// Every kind the table describes, in the order of the PNG standard's chunk list followed by
// the extensions, APNG and the image-data segmentation chunks.
std::span<const TChunkRule> ChunkRules();

// The rule of a chunk name, or null for a kind the table does not describe.
const TChunkRule* FindChunkRule(const TChunkName& Name);

// "error" or "warning", for messages and tests.
const char* RuleSeverityName(TRuleSeverity Severity);
