/*
 * Checks the contents of one chunk at a time: CheckFields first applies the chunk's rule for
 * colour type and length, then picks a handler by chunk name. Handlers that read fixed offsets do
 * not test the size again, so that order must stay. What earlier chunks established comes from
 * FState: the header, the palette's entry count and whether a profile was already seen. Where the
 * header is not valid or the palette count is unset, the checks that depend on them are skipped
 * rather than guessed. The text and profile handlers find their own way through variable-length
 * fields and hand the compressed rest to the inflate helpers.
 */
#include "Fields.h"

#include "ColorSpace.h"
#include "png/SegmentTables.h"

#include "platform/Limits.h"

namespace check {

// Returns false on a mismatch whatever the severity, so even a length that earns just a warning
// keeps the caller from reading the fields.
bool TFieldStage::CheckLength(const TChunk& Chunk, size_t Expected, TRuleSeverity Severity) {
  if (Chunk.Data.size() == Expected)
    return true;
  Report(Chunk, Severity,
         "length " + std::to_string(Chunk.Data.size()) + ", must be " + std::to_string(Expected));
  return false;
}

uint32_t TFieldStage::SampleLimit() const {
  // Depth 4 gives 15 and depth 8 gives 255. The header must be valid before this is asked; the
  // callers here return early when it is not.
  return FState.Header.BitDepth >= 16 ? 0xFFFFu : (1u << FState.Header.BitDepth) - 1;
}

bool TFieldStage::CheckRuleLength(const TChunk& Chunk, const TChunkRule& Rule) {
  // A colour type that does not allow the chunk is reported, but the result depends on the length
  // alone, so the fields may still be checked.
  if (FState.Header.Valid && !Rule.AllowsColorType(FState.Header.ColorType))
    Error(Chunk, Chunk.Label + " is not allowed for color type " +
                     std::to_string(FState.Header.ColorType) + std::string(Rule.ColorTypeNote));
  const size_t Size = Chunk.Data.size();
  switch (Rule.LengthKind) {
  // These kinds have no length to compare here. The handlers of keyword chunks test the size
  // themselves before each read past the keyword.
  case TChunkLength::Any:
  case TChunkLength::Keyword:
    return true;
  case TChunkLength::Fixed:
    return CheckLength(Chunk, Rule.Length, Rule.LengthSeverity);
  case TChunkLength::AtLeast:
    if (Size >= Rule.Length)
      return true;
    Report(Chunk, Rule.LengthSeverity,
           "length " + std::to_string(Size) + ", must be at least " + std::to_string(Rule.Length));
    return false;
  case TChunkLength::ByColorType:
    // Without a valid header there is no colour type to index the table with, and a 0 in the table
    // means no length is set for that type. Both pass, so a handler whose layout depends on the
    // colour type must test Header.Valid again before it reads.
    if (!FState.Header.Valid || Rule.LengthByColorType[FState.Header.ColorType] == 0)
      return true;
    return CheckLength(Chunk, Rule.LengthByColorType[FState.Header.ColorType], Rule.LengthSeverity);
  case TChunkLength::PerPaletteEntry:
    // Passes when no palette count is known. With a Rule.Length of 2, a palette of 16 entries
    // needs 32 bytes.
    return !FState.PaletteEntries ||
           CheckLength(Chunk, size_t(*FState.PaletteEntries) * Rule.Length, Rule.LengthSeverity);
  case TChunkLength::PaletteEntries: {
    // A remainder is reported but does not decide the result; the number of whole entries does.
    // With a Rule.Length of 3, 10 bytes are reported and still return true with 3 entries, while 2
    // bytes get both reports and return false.
    if (Size % Rule.Length != 0)
      Report(Chunk, Rule.LengthSeverity,
             "length " + std::to_string(Size) + " is not a multiple of " +
                 std::to_string(Rule.Length));
    const size_t Entries = Size / Rule.Length;
    if (Entries == 0)
      Report(Chunk, Rule.LengthSeverity, "the palette has no entries");
    else if (Entries > 256)
      Report(Chunk, Rule.LengthSeverity,
             "the palette has " + std::to_string(Entries) + " entries, more than 256");
    return Entries >= 1 && Entries <= 256;
  }
  }
  return true;
}

void TFieldStage::CheckFields(const TChunk& Chunk) {
  const auto D = Chunk.Data;
  // A chunk without a rule goes on to the names below. The direct reads of D[0] and D[8], and the
  // fixed offsets in the handlers, have no size test of their own and rely on the rule's length
  // check having passed.
  if (const TChunkRule* Rule = FindChunkRule(Chunk.Name); Rule && !CheckRuleLength(Chunk, *Rule))
    return;
  if (Chunk.Is("IHDR"))
    CheckHeaderFields(Chunk);
  else if (Chunk.Is("PLTE"))
    CheckPalette(Chunk);
  else if (Chunk.Is("tRNS"))
    CheckTransparency(Chunk);
  else if (Chunk.Is("bKGD"))
    CheckBackground(Chunk);
  else if (Chunk.Is("sBIT"))
    CheckSignificantBits(Chunk);
  else if (Chunk.Is("pHYs") || Chunk.Is("oFFs")) {
    // Both chunks hold two 4-byte values followed by the unit byte, which puts it at offset 8.
    if (D[8] > 1)
      Error(Chunk, "unit " + std::to_string(D[8]) + " is not defined (0 or 1)");
  } else if (Chunk.Is("sCAL")) {
    if (D[0] != 1 && D[0] != 2)
      Error(Chunk, "unit " + std::to_string(D[0]) + " is not defined (1 or 2)");
  } else if (Chunk.Is("tIME"))
    CheckTime(Chunk);
  else if (Chunk.Is("gAMA")) {
    if (LoadBigEndian32(D.data()) == 0)
      Error(Chunk, "gamma is 0");
  } else if (Chunk.Is("cHRM"))
    CheckChromaticities(Chunk);
  else if (Chunk.Is("sRGB")) {
    if (D[0] > 3)
      Error(Chunk, "rendering intent " + std::to_string(D[0]) + " is not defined (0 to 3)");
  } else if (Chunk.Is("cICP"))
    TColorSpaceRules(FState).CheckCodePoints(Chunk);
  else if (Chunk.Is("mDCV"))
    TColorSpaceRules(FState).CheckMasteringDisplay(Chunk);
  else if (Chunk.Is("cLLI"))
    TColorSpaceRules(FState).CheckLightLevels(Chunk);
  else if (Chunk.Is("iCCP")) {
    // A second iCCP is an error of its own; only the first profile is inflated, so a file
    // of many profiles costs no more than one.
    if (!FState.ProfileChecked)
      CheckProfile(Chunk);
    // Set whether or not the profile passed, so a broken first profile also keeps later ones from
    // being inflated.
    FState.ProfileChecked = true;
  } else if (Chunk.Is("tEXt"))
    KeywordEnd(Chunk, "keyword");
  else if (Chunk.Is("zTXt"))
    CheckCompressedText(Chunk);
  else if (Chunk.Is("iTXt"))
    CheckInternationalText(Chunk);
  else if (Chunk.Is("sPLT"))
    CheckSuggestedPalette(Chunk);
  else if (Chunk.Is("pCAL"))
    KeywordEnd(Chunk, "keyword");
  else if (Chunk.Is("mARK") || Chunk.Is("iDOT"))
    CheckSegmentTable(Chunk);
}

// Needs State.Chunks to be filled, since the IDAT chunks that come after the table are looked up
// there. Without any IDAT the plan is still made, with an empty chunk list.
std::optional<TSegmentPlan> SegmentPlanOf(TCheckState& State, const TChunk& Chunk) {
  if (!State.Header.Valid || Chunk.Data.size() > MaxSegmentTable)
    return std::nullopt;
  std::vector<TImageDataChunkFrame> Frames;
  for (const TChunk& Other : State.Chunks)
    if (Other.Is("IDAT") && !Other.AfterIend)
      Frames.push_back({Other.Offset, static_cast<uint32_t>(Other.Data.size())});
  // A table after the image data has its order error and leads nowhere.
  if (!Frames.empty() && Frames.front().Offset < Chunk.Offset)
    return std::nullopt;
  // The chunk's data comes in pieces, while the planner takes one contiguous block, hence the
  // copy. The size limit above bounds it.
  std::vector<uint8_t> Payload;
  Payload.reserve(Chunk.Data.size());
  Chunk.Data.ForEachPiece([&](std::span<const uint8_t> Piece) {
    Payload.insert(Payload.end(), Piece.begin(), Piece.end());
  });
  TSegmentLayout Layout;
  // Layout.Height is signed: a height above 2^31 - 1 is held at that maximum instead of turning
  // negative in the cast.
  Layout.Height = static_cast<int32_t>(std::min<uint32_t>(
      State.Header.Height, static_cast<uint32_t>(std::numeric_limits<int32_t>::max())));
  Layout.InterlaceMethod = State.Header.Interlace;
  Layout.Chunks = Frames;
  Layout.TableOffset = Chunk.Offset;
  Layout.FileSize = State.Reader.Size();
  TChunkName Kind{};
  std::copy(Chunk.Name.begin(), Chunk.Name.end(), Kind.begin());
  return PlanImageSegments(Kind, Payload, Layout);
}

void TFieldStage::CheckSegmentTable(const TChunk& Chunk) {
  // A decoder may ignore the table, so whatever is wrong with it is a warning. Its offsets
  // are resolved against the IDAT chunks as the walk found them.
  if (FState.Header.Valid && Chunk.Data.size() > MaxSegmentTable) {
    Warning(Chunk, "the segment table of " + ByteCount(static_cast<int64_t>(Chunk.Data.size())) +
                       " is too long to be checked");
    return;
  }
  // No plan means there was nothing to check against, which is not a finding. A plan with an empty
  // Problem is a consistent table.
  if (const auto Plan = SegmentPlanOf(FState, Chunk); Plan && !Plan->Problem.empty())
    Warning(Chunk, Plan->Problem);
}

// Reads the raw bytes, not FState.Header, so it can describe a header that was not accepted as
// valid. Width and height fill bytes 0 to 7, and the five single-byte fields follow at 8 to 12.
void TFieldStage::CheckHeaderFields(const TChunk& Chunk) {
  const uint8_t* P = Chunk.Data.data();
  for (const auto& [Name, Value] :
       {std::pair{"width", LoadBigEndian32(P)}, std::pair{"height", LoadBigEndian32(P + 4)}}) {
    if (Value == 0)
      Error(Chunk, std::string(Name) + " is 0");
    else if (Value > 0x7FFFFFFFu)
      Error(Chunk, std::string(Name) + " " + std::to_string(Value) + " exceeds 2^31 - 1");
  }
  const uint8_t Depth = P[8], ColorType = P[9];
  // The depth is judged only for a defined colour type, as the allowed depths depend on it; an
  // undefined type therefore gives one error, not two.
  if (PngChannelCount(ColorType) == 0)
    Error(Chunk, "color type " + std::to_string(ColorType) + " is not defined");
  else if (!PngDepthAllowed(ColorType, Depth))
    Error(Chunk, "bit depth " + std::to_string(Depth) + " is not allowed for color type " +
                     std::to_string(ColorType));
  if (P[10] != 0)
    Error(Chunk, "compression method " + std::to_string(P[10]) + " is not defined (0)");
  if (P[11] != 0)
    Error(Chunk, "filter method " + std::to_string(P[11]) + " is not defined (0)");
  if (P[12] > 1)
    Error(Chunk, "interlace method " + std::to_string(P[12]) + " is not defined (0 or 1)");
}

void TFieldStage::CheckPalette(const TChunk& Chunk) {
  const size_t Entries = Chunk.Data.size() / 3;
  // Only palette images index the palette with their samples. At depth 4 they reach 16 entries, so
  // a 17th is an error; for other colour types just the general limit of 256 applies.
  if (FState.Header.Valid && FState.Header.ColorType == 3 &&
      Entries > (size_t{1} << FState.Header.BitDepth))
    Error(Chunk, "the palette has " + std::to_string(Entries) + " entries, more than bit depth " +
                     std::to_string(FState.Header.BitDepth) + " can index (" +
                     std::to_string(1u << FState.Header.BitDepth) + ")");
}

void TFieldStage::CheckTransparency(const TChunk& Chunk) {
  if (!FState.Header.Valid)
    return;
  const auto D = Chunk.Data;
  // The layout follows the colour type: one 16-bit sample for greyscale, three for RGB, and one
  // alpha byte per palette entry for type 3.
  switch (FState.Header.ColorType) {
  case 0:
    if (LoadBigEndian16(D.data()) > SampleLimit())
      Warning(Chunk,
              "grey value " + std::to_string(LoadBigEndian16(D.data())) + " exceeds the bit depth");
    return;
  case 2:
    CheckSamples(Chunk, "value", 3);
    return;
  case 3:
    // Fewer alpha bytes than palette entries are fine, since PNG takes the remaining entries as
    // opaque. The comparison is skipped when the palette's size is not known.
    if (FState.PaletteEntries && D.size() > size_t(*FState.PaletteEntries))
      Error(Chunk, std::to_string(D.size()) + " entries, more than the palette's " +
                       std::to_string(*FState.PaletteEntries));
    else if (D.empty())
      Warning(Chunk, "no entries");
    return;
  default:
    return;
  }
}

uint16_t TFieldStage::LoadBigEndian16(const uint8_t* P) {
  return static_cast<uint16_t>(P[0] << 8 | P[1]);
}

// The data must hold 2 * Count bytes. Samples are stored in 16 bits whatever the depth, so at
// depth 8 a stored 256 is over the limit of 255. The first such sample ends the check, which keeps
// it to one warning a chunk.
void TFieldStage::CheckSamples(const TChunk& Chunk, const char* What, int Count) {
  for (int I = 0; I < Count; ++I) {
    const uint16_t Value = LoadBigEndian16(Chunk.Data.data() + 2 * I);
    if (Value > SampleLimit()) {
      Warning(Chunk, std::string(What) + " " + std::to_string(Value) + " exceeds bit depth " +
                         std::to_string(FState.Header.BitDepth));
      return;
    }
  }
}

void TFieldStage::CheckBackground(const TChunk& Chunk) {
  if (!FState.Header.Valid)
    return;
  // Palette images store a one-byte index, types 0 and 4 one grey sample, and the rest three
  // samples. Indexes start at 0, so with 16 entries index 16 is already outside.
  switch (FState.Header.ColorType) {
  case 3:
    if (FState.PaletteEntries && Chunk.Data[0] >= *FState.PaletteEntries)
      Error(Chunk, "palette index " + std::to_string(Chunk.Data[0]) + " is beyond the palette's " +
                       std::to_string(*FState.PaletteEntries) + " entries");
    return;
  case 0:
  case 4:
    CheckSamples(Chunk, "grey value", 1);
    return;
  default:
    CheckSamples(Chunk, "value", 3);
    return;
  }
}

void TFieldStage::CheckSignificantBits(const TChunk& Chunk) {
  if (!FState.Header.Valid)
    return;
  // For palette images the significant bits describe the 8-bit palette samples, not the index: at
  // depth 4 a value of 8 is still in range.
  const int Maximum = FState.Header.ColorType == 3 ? 8 : FState.Header.BitDepth;
  for (const uint8_t Bits : Chunk.Data)
    if (Bits == 0 || Bits > Maximum) {
      Error(Chunk, "significant bits " + std::to_string(Bits) + " outside 1 to " +
                       std::to_string(Maximum));
      return;
    }
}

void TFieldStage::CheckTime(const TChunk& Chunk) {
  const uint8_t* P = Chunk.Data.data();
  struct TField {
    const char* Name;
    int Value, Low, High;
  };
  // The year fills bytes 0 and 1 and has no range here. Second 60 is allowed for leap seconds.
  const TField Fields[] = {{"month", P[2], 1, 12},
                           {"day", P[3], 1, 31},
                           {"hour", P[4], 0, 23},
                           {"minute", P[5], 0, 59},
                           {"second", P[6], 0, 60}};
  for (const TField& F : Fields)
    if (F.Value < F.Low || F.Value > F.High)
      Error(Chunk, std::string(F.Name) + " " + std::to_string(F.Value) + " outside " +
                       std::to_string(F.Low) + " to " + std::to_string(F.High));
}

void TFieldStage::CheckChromaticities(const TChunk& Chunk) {
  // The white point comes first here, while mDCV puts it last.
  static constexpr const char* Names[4] = {"white point", "red", "green", "blue"};
  for (int I = 0; I < 4; ++I) {
    const uint32_t X = LoadBigEndian32(Chunk.Data.data() + 8 * I);
    const uint32_t Y = LoadBigEndian32(Chunk.Data.data() + 8 * I + 4);
    const std::string Point = Names[I];
    // The tests run as a chain, so a point gets one error at most. A white point with y = 0 has
    // its own test because conversion to XYZ divides by y. In units of 0.00001 the value 1 is
    // 100000: 31270 + 32900 = 64170 passes.
    if (X > 0x7FFFFFFFu || Y > 0x7FFFFFFFu)
      Error(Chunk, Point + " value exceeds 2^31 - 1");
    else if (I == 0 && Y == 0)
      Error(Chunk, "white point y is 0");
    // x + y above 1 leaves z = 1 - x - y below 0: no colour has such a chromaticity.
    else if (int64_t{X} + Y > 100000)
      Error(Chunk, Point + " x + y exceeds 1 (" + std::to_string(X) + " + " + std::to_string(Y) +
                       " in units of 0.00001)");
  }
}

// The result tells where the next field starts, not whether the keyword is good: a bad keyword is
// reported and the offset still returned, so callers go on with the rest of the chunk. For "Title"
// and its zero byte it is 6. When the zero is the last byte the offset equals the data size, so
// callers must test it before reading there.
std::optional<size_t> TFieldStage::KeywordEnd(const TChunk& Chunk, const char* What) {
  const auto D = Chunk.Data;
  const auto Zero = std::find(D.begin(), D.end(), uint8_t{0});
  const TChunkData Keyword = D.subspan(0, static_cast<size_t>(Zero - D.begin()));
  if (Zero == D.end()) {
    Error(Chunk, std::string("no zero byte ends the ") + What);
    return std::nullopt;
  }
  const std::string Shown = std::string(What) + " \"" + Printable(Keyword) + "\"";
  // One error at most for each keyword. The empty case must come first, as front() and back() need
  // at least one byte.
  if (Keyword.empty())
    Error(Chunk, std::string("the ") + What + " is empty");
  else if (Keyword.size() > 79)
    Error(Chunk, Shown + " is " + std::to_string(Keyword.size()) + " bytes long, at most 79");
  else if (Keyword.front() == ' ')
    Error(Chunk, Shown + " starts with a space");
  else if (Keyword.back() == ' ')
    Error(Chunk, Shown + " ends with a space");
  else {
    for (size_t I = 0; I < Keyword.size(); ++I) {
      const uint8_t C = Keyword[I];
      // Leaves out the control codes, DEL and the no-break space 0xA0, which looks like an
      // ordinary space.
      if (C < 0x20 || (C >= 0x7F && C <= 0xA0)) {
        Error(Chunk, Shown + " holds the byte " + HexByte(C) + ", not printable Latin-1");
        break;
      }
      if (C == ' ' && I > 0 && Keyword[I - 1] == ' ') {
        Error(Chunk, Shown + " holds two spaces in a row");
        break;
      }
    }
  }
  return static_cast<size_t>(Zero - D.begin()) + 1;
}

// True means the byte at At exists and is 0, so a caller may take the data from At + 1 on; that
// range is empty when the method byte is the last one.
bool TFieldStage::CheckMethod(const TChunk& Chunk, size_t At) {
  if (At >= Chunk.Data.size()) {
    Error(Chunk, "the compression method is missing");
    return false;
  }
  if (Chunk.Data[At] != 0) {
    Error(Chunk, "compression method " + std::to_string(Chunk.Data[At]) + " is not defined (0)");
    return false;
  }
  return true;
}

void TFieldStage::CheckProfile(const TChunk& Chunk) {
  const auto Rest = KeywordEnd(Chunk, "profile name");
  if (!Rest || !CheckMethod(Chunk, *Rest))
    return;
  TProfileHead Head;
  // The profile is not kept: each inflated piece goes to Head, which takes the first 128 bytes and
  // ignores the rest, while Outcome counts the whole. The header is judged only if ReportInflate
  // accepts the stream.
  const TInflateOutcome Outcome =
      InflateWith(Chunk.Data.subspan(*Rest + 1), MaxCheckedProfileSize,
                  [&](const uint8_t* Data, size_t Size) { Head.Feed(Data, Size); });
  if (ReportInflate(Chunk, "profile", Outcome, MaxCheckedProfileSize))
    TColorSpaceRules(FState).CheckProfileHead(Chunk, Head, Outcome.Inflated);
}

void TFieldStage::CheckCompressedText(const TChunk& Chunk) {
  const auto Rest = KeywordEnd(Chunk, "keyword");
  if (!Rest || !CheckMethod(Chunk, *Rest))
    return;
  // No UTF-8 check is passed in, because zTXt text is Latin-1.
  ReportInflate(Chunk, "compressed text",
                InflateWhole(Chunk.Data.subspan(*Rest + 1), MaxInflatedTextSize, nullptr),
                MaxInflatedTextSize, true);
}

void TFieldStage::CheckInternationalText(const TChunk& Chunk) {
  const auto D = Chunk.Data;
  const auto Rest = KeywordEnd(Chunk, "keyword");
  if (!Rest)
    return;
  // Both bytes must be there even for uncompressed text. This also keeps the search for the
  // language tag from starting past the end of the data.
  if (D.size() < *Rest + 2) {
    Error(Chunk, "the compression flag and method are missing");
    return;
  }
  const uint8_t Flag = D[*Rest];
  if (Flag > 1) {
    Error(Chunk, "compression flag " + std::to_string(Flag) + " is not defined (0 or 1)");
    return;
  }
  // The method byte has a meaning only when the text is compressed, so with flag 0 its value is
  // not looked at.
  if (Flag == 1 && !CheckMethod(Chunk, *Rest + 1))
    return;
  // Language tag and translated keyword, each ended by a zero byte.
  size_t At = *Rest + 2;
  // After the keyword "Title" the flag is at 6, the method at 7 and the search starts at 8. If
  // both fields are empty, their zeros are at 8 and 9 and the text starts at 10. The text may be
  // empty: the start is then the data size itself.
  TChunkData Fields[2];
  for (auto& Field : Fields) {
    const auto Zero = std::find(D.begin() + static_cast<std::ptrdiff_t>(At), D.end(), uint8_t{0});
    if (Zero == D.end()) {
      Error(Chunk, "no zero byte ends the language tag and translated keyword");
      return;
    }
    Field = D.subspan(At, static_cast<size_t>(Zero - D.begin()) - At);
    At = static_cast<size_t>(Zero - D.begin()) + 1;
  }
  if (!IsUtf8(Fields[1]))
    Error(Chunk, "the translated keyword is not UTF-8");
  const auto Text = D.subspan(At);
  if (Flag == 0) {
    if (!IsUtf8(Text))
      Error(Chunk, "the text is not UTF-8");
    return;
  }
  TUtf8Check Inflated;
  // The text is checked for UTF-8 as it inflates instead of being stored. That verdict is used
  // only when ReportInflate accepts the stream, so a rejected stream does not get a second error
  // about its text.
  const TInflateOutcome Outcome = InflateWhole(Text, MaxInflatedTextSize, &Inflated);
  if (ReportInflate(Chunk, "compressed text", Outcome, MaxInflatedTextSize, true) &&
      !Inflated.Valid())
    Error(Chunk, "the text is not UTF-8");
}

void TFieldStage::CheckSuggestedPalette(const TChunk& Chunk) {
  const auto Rest = KeywordEnd(Chunk, "palette name");
  if (!Rest)
    return;
  if (*Rest >= Chunk.Data.size()) {
    Error(Chunk, "the sample depth is missing");
    return;
  }
  const uint8_t Depth = Chunk.Data[*Rest];
  if (Depth != 8 && Depth != 16) {
    Error(Chunk, "sample depth " + std::to_string(Depth) + " is not defined (8 or 16)");
    return;
  }
  // An entry is four samples and a 2-byte frequency: 4 + 2 = 6 bytes at depth 8, 8 + 2 = 10 at
  // depth 16.
  const size_t EntrySize = Depth == 8 ? 6 : 10;
  // A count of bytes, not of entries: what remains after the name, its zero and the depth byte. At
  // depth 8, 12 bytes are two entries and 13 are an error; 0 bytes pass.
  const size_t Entries = Chunk.Data.size() - *Rest - 1;
  if (Entries % EntrySize != 0)
    Error(Chunk, std::to_string(Entries) + " bytes of entries, not a multiple of " +
                     std::to_string(EntrySize));
}

} // namespace check
