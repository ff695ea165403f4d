#include "ChunkRules.h"

#include <algorithm>
#include <iterator>

namespace {

using enum TChunkMultiplicity;
using enum TChunkPlacement;
using enum TChunkLength;
constexpr TRuleSeverity Warning = TRuleSeverity::Warning;

constexpr uint8_t WithPalette = ColorTypeBit(2) | ColorTypeBit(3) | ColorTypeBit(6);
constexpr uint8_t WithoutAlpha = ColorTypeBit(0) | ColorTypeBit(2) | ColorTypeBit(3);

// The table. Where libpng and pngcheck both read a file that breaks a rule, the rule is a
// warning; everything else is an error.
constexpr TChunkRule Rules[] = {
    // Critical chunks.
    {.Name = ChunkNameOf("IHDR"),
     .Multiplicity = Once,
     .Placement = First,
     .LengthKind = Fixed,
     .Length = 13},
    {.Name = ChunkNameOf("PLTE"),
     .Multiplicity = Once,
     .Placement = BeforeIdat,
     .LengthKind = PaletteEntries,
     .Length = 3,
     .ColorTypes = WithPalette,
     .NeededForColorTypes = ColorTypeBit(3)},
    {.Name = ChunkNameOf("IDAT"), .Multiplicity = Many, .Placement = ImageDataRun},
    {.Name = ChunkNameOf("IEND"),
     .Multiplicity = Once,
     .Placement = Last,
     .LengthKind = Fixed,
     .Length = 0},

    // Transparency.
    {.Name = ChunkNameOf("tRNS"),
     .Multiplicity = Once,
     .Placement = AfterPlteBeforeIdat,
     .LengthKind = ByColorType,
     .LengthByColorType = {2, 0, 6, 0, 0, 0, 0}, // colour type 3: one byte per entry at most
     .ColorTypes = WithoutAlpha,
     .ColorTypeNote = " (the image has an alpha channel)"},

    // Colour space.
    {.Name = ChunkNameOf("cHRM"),
     .Multiplicity = Once,
     .Placement = BeforePlteAndIdat,
     .LengthKind = Fixed,
     .Length = 32},
    {.Name = ChunkNameOf("gAMA"),
     .Multiplicity = Once,
     .Placement = BeforePlteAndIdat,
     .LengthKind = Fixed,
     .Length = 4},
    // Profile name, zero byte, compression method, and a zlib stream.
    {.Name = ChunkNameOf("iCCP"),
     .Multiplicity = Once,
     .Placement = BeforePlteAndIdat,
     .LengthKind = Keyword,
     .Length = 3,
     .ExcludedBy = ChunkNameOf("sRGB")},
    {.Name = ChunkNameOf("sBIT"),
     .Multiplicity = Once,
     .Placement = BeforePlteAndIdat,
     .LengthKind = ByColorType,
     .LengthByColorType = {1, 0, 3, 3, 2, 0, 4}},
    {.Name = ChunkNameOf("sRGB"),
     .Multiplicity = Once,
     .Placement = BeforePlteAndIdat,
     .LengthKind = Fixed,
     .Length = 1},
    {.Name = ChunkNameOf("cICP"),
     .Multiplicity = Once,
     .Placement = BeforePlteAndIdat,
     .LengthKind = Fixed,
     .Length = 4},
    {.Name = ChunkNameOf("mDCV"),
     .Multiplicity = Once,
     .Placement = BeforePlteAndIdat,
     .LengthKind = Fixed,
     .Length = 24},
    {.Name = ChunkNameOf("cLLI"),
     .Multiplicity = Once,
     .Placement = BeforePlteAndIdat,
     .LengthKind = Fixed,
     .Length = 8},

    // Text: keyword, zero byte, then the text (zTXt: method and stream; iTXt: flag, method,
    // language tag, zero byte, translated keyword, zero byte).
    {.Name = ChunkNameOf("tEXt"),
     .Multiplicity = Many,
     .Placement = Anywhere,
     .LengthKind = Keyword,
     .Length = 2},
    {.Name = ChunkNameOf("zTXt"),
     .Multiplicity = Many,
     .Placement = Anywhere,
     .LengthKind = Keyword,
     .Length = 3},
    {.Name = ChunkNameOf("iTXt"),
     .Multiplicity = Many,
     .Placement = Anywhere,
     .LengthKind = Keyword,
     .Length = 6},

    // Miscellaneous information.
    {.Name = ChunkNameOf("bKGD"),
     .Multiplicity = Once,
     .Placement = AfterPlteBeforeIdat,
     .LengthKind = ByColorType,
     .LengthByColorType = {2, 0, 6, 1, 2, 0, 6}},
    // The colour types that allow a PLTE, through NeedsPalette.
    {.Name = ChunkNameOf("hIST"),
     .Multiplicity = Once,
     .Placement = AfterPlteBeforeIdat,
     .LengthKind = PerPaletteEntry,
     .Length = 2,
     .NeedsPalette = true},
    {.Name = ChunkNameOf("pHYs"),
     .Multiplicity = Once,
     .Placement = BeforeIdat,
     .LengthKind = Fixed,
     .Length = 9},
    // Palette name, zero byte, sample depth, entries.
    {.Name = ChunkNameOf("sPLT"),
     .Multiplicity = Many,
     .Placement = BeforeIdat,
     .LengthKind = Keyword,
     .Length = 3},
    // At least the TIFF header (byte order, 42, offset of the first directory).
    {.Name = ChunkNameOf("eXIf"),
     .Multiplicity = Once,
     .Placement = BeforeIdat,
     .PlacementSeverity = Warning,
     .LengthKind = AtLeast,
     .Length = 8,
     .LengthSeverity = Warning},
    {.Name = ChunkNameOf("tIME"),
     .Multiplicity = Once,
     .Placement = Anywhere,
     .LengthKind = Fixed,
     .Length = 7},

    // Animation (APNG): the control chunk before the image data, frame controls anywhere
    // outside it, frame data after it. libpng 1.6 and pngcheck 3 read every one of these
    // rules broken, so all are warnings.
    {.Name = ChunkNameOf("acTL"),
     .Multiplicity = Once,
     .MultiplicitySeverity = Warning,
     .Placement = BeforeIdat,
     .PlacementSeverity = Warning,
     .LengthKind = Fixed,
     .Length = 8,
     .LengthSeverity = Warning},
    {.Name = ChunkNameOf("fcTL"),
     .Multiplicity = Many,
     .Placement = Anywhere,
     .LengthKind = Fixed,
     .Length = 26,
     .LengthSeverity = Warning},
    // Sequence number, then frame data.
    {.Name = ChunkNameOf("fdAT"),
     .Multiplicity = Many,
     .Placement = AfterIdat,
     .PlacementSeverity = Warning,
     .LengthKind = AtLeast,
     .Length = 4,
     .LengthSeverity = Warning},

    // Registered extensions.
    {.Name = ChunkNameOf("oFFs"),
     .Multiplicity = Once,
     .Placement = BeforeIdat,
     .LengthKind = Fixed,
     .Length = 9},
    // Calibration name, zero byte, two limits, equation type, parameter count, unit and its
    // zero byte.
    {.Name = ChunkNameOf("pCAL"),
     .Multiplicity = Once,
     .Placement = BeforeIdat,
     .LengthKind = AtLeast,
     .Length = 13},
    // Unit, width, zero byte, height (each at least one digit).
    {.Name = ChunkNameOf("sCAL"),
     .Multiplicity = Once,
     .Placement = BeforeIdat,
     .LengthKind = AtLeast,
     .Length = 4},
    {.Name = ChunkNameOf("sTER"),
     .Multiplicity = Once,
     .Placement = BeforeIdat,
     .LengthKind = Fixed,
     .Length = 1},
    {.Name = ChunkNameOf("gIFg"),
     .Multiplicity = Many,
     .Placement = Anywhere,
     .LengthKind = Fixed,
     .Length = 4},
    // Application identifier (8) and authentication code (3), then data.
    {.Name = ChunkNameOf("gIFx"),
     .Multiplicity = Many,
     .Placement = Anywhere,
     .LengthKind = AtLeast,
     .Length = 11},
    // Grid and cell geometry and colours (24 bytes), then text.
    {.Name = ChunkNameOf("gIFt"),
     .Multiplicity = Many,
     .Placement = Anywhere,
     .LengthKind = AtLeast,
     .Length = 24},
    {.Name = ChunkNameOf("dSIG"), .Multiplicity = Pairs, .Placement = Signature},
    {.Name = ChunkNameOf("fRAc"), .Multiplicity = Many, .Placement = Anywhere},

    // Segmented image data: method, type and segment count (mARK); segment count (iDOT).
    {.Name = ChunkNameOf("mARK"),
     .Multiplicity = Once,
     .Placement = BeforeIdat,
     .LengthKind = AtLeast,
     .Length = 6},
    {.Name = ChunkNameOf("iDOT"),
     .Multiplicity = Once,
     .Placement = BeforeIdat,
     .LengthKind = AtLeast,
     .Length = 4},
};

// Every name once: a second entry would never be found.
constexpr bool NamesAreUnique() {
  for (size_t I = 0; I < std::size(Rules); ++I)
    for (size_t K = I + 1; K < std::size(Rules); ++K)
      if (Rules[I].Name == Rules[K].Name)
        return false;
  return true;
}
static_assert(NamesAreUnique());

} // namespace

std::span<const TChunkRule> ChunkRules() {
  return Rules;
}

const TChunkRule* FindChunkRule(const TChunkName& Name) {
  const auto Found = std::find_if(std::begin(Rules), std::end(Rules),
                                  [&](const TChunkRule& Rule) { return Rule.Name == Name; });
  return Found != std::end(Rules) ? &*Found : nullptr;
}

const char* RuleSeverityName(TRuleSeverity Severity) {
  return Severity == TRuleSeverity::Error ? "error" : "warning";
}
