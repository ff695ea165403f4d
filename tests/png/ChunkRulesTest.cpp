// The chunk rules: every kind of the table saved through the document into an indexed and a
// truecolour image and checked (the writer's placement and the checker's rules must agree),
// and each kind of rule (placement, multiplicity, length, colour types, severity) on crafted
// files, with pngcheck's verdict on every rule the table calls a warning.
#include "png/ChunkRules.h"
#include "ChunkTesting.h"
#include "PngBuilder.h"
#include "png/PngValidator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

namespace {

std::string Describe(const TPngValidation& Result) {
  std::ostringstream Out;
  for (const TPngProblem& Problem : Result.Problems)
    Out << "  " << FormatPngProblem(Problem) << '\n';
  return Out.str();
}

std::vector<std::string> NamesOf(const Bytes& File) {
  std::vector<std::string> Names;
  for (const TPngChunkRecord& Record : ValidatePng(File).ChunkMap)
    Names.push_back(Record.Name);
  return Names;
}

TChunkName NameOf(const std::string& Text) {
  TChunkName Name{};
  std::copy_n(Text.begin(), std::min<size_t>(Text.size(), 4), Name.begin());
  return Name;
}

Bytes Zlib(const std::string& Raw) {
  return Deflate(Text(Raw));
}

// Where a test file holds a chunk, as the PNG standard allows it.
enum TStand { stBeforePalette, stAfterPalette, stAfterImageData, stSignaturePair };

// The chunks of a sound animation of 2 × 2 frames at 8 bits: the animation control, a frame
// control at 0,0 and frame data of colour type 3 or 2.
Bytes Actl(uint32_t Frames) {
  return Concat({Be32(Frames), Be32(0)});
}
Bytes Fctl(uint32_t Sequence) {
  return Concat(
      {Be32(Sequence), Be32(2), Be32(2), Be32(0), Be32(0), Be16(1), Be16(10), Bytes{0, 0}});
}
Bytes Fdat(uint32_t Sequence, bool Truecolour) {
  return Concat({Be32(Sequence), Deflate(Truecolour ? Bytes(14, 0) : Bytes{0, 0, 1, 0, 1, 0})});
}

// A minimal valid payload of one kind, for colour type 3 (Indexed) and colour type 2, with the
// other chunks its kind needs (With, each put before the case's chunk where both stand).
struct TKindCase {
  const char* Name;
  TStand Stand;
  Bytes Indexed;
  Bytes Truecolour = {}; // empty: the same as Indexed
  bool NeedsPalette = false;
  std::vector<std::tuple<TStand, const char*, Bytes>> With = {};
};

// One case for every kind the table describes (the critical chunks are in every file).
const std::vector<TKindCase>& KindCases() {
  static const std::vector<TKindCase> Cases = {
      {"tRNS", stAfterPalette, {255}, Concat({Be16(1), Be16(2), Be16(3)})},
      {"cHRM", stBeforePalette,
       Concat({Be32(31270), Be32(32900), Be32(64000), Be32(33000), Be32(30000), Be32(60000),
               Be32(15000), Be32(6000)})},
      {"gAMA", stBeforePalette, Be32(45455)},
      {"iCCP", stBeforePalette,
       Concat({Text("icc"), Bytes{0, 0},
               Deflate(IccProfile(Concat({Text("desc"), Be32(0), Be32(2), Text("A"), {0}})))})},
      {"sBIT", stBeforePalette, {8, 8, 8}},
      {"sRGB", stBeforePalette, {0}},
      {"cICP", stBeforePalette, {1, 13, 0, 1}},
      {"mDCV", stBeforePalette,
       Concat({Be16(35400), Be16(14600), Be16(8500), Be16(39850), Be16(6550), Be16(2300),
               Be16(15635), Be16(16450), Be32(10000000), Be32(1)})},
      {"cLLI", stBeforePalette, Concat({Be32(10000000), Be32(2000000)})},
      {"tEXt", stBeforePalette, Concat({Text("Title"), Bytes{0}, Text("x")})},
      {"zTXt", stAfterImageData, Concat({Text("Comment"), Bytes{0, 0}, Zlib("x")})},
      {"iTXt", stAfterPalette, Concat({Text("Title"), Bytes{0, 0, 0}, Text("en"), Bytes{0, 0}})},
      {"bKGD", stAfterPalette, {0}, Concat({Be16(1), Be16(2), Be16(3)})},
      {"hIST", stAfterPalette, Concat({Be16(1), Be16(3)}), {}, true},
      {"pHYs", stBeforePalette, Concat({Be32(2835), Be32(2835), Bytes{1}})},
      {"sPLT", stAfterPalette, Concat({Text("p"), Bytes{0, 8}, Bytes(6, 1)})},
      {"eXIf", stAfterPalette, Concat({Text("MM"), Bytes{0, 42}, Be32(8), Be16(0), Be32(0)})},
      {"tIME", stAfterImageData, Concat({Be16(2024), Bytes{2, 29, 12, 0, 0}})},
      // An animation's chunks come with the others: frame 0 is the image data, or after it.
      {"acTL", stBeforePalette, Actl(1), {}, false, {{stAfterPalette, "fcTL", Fctl(0)}}},
      {"fcTL", stAfterPalette, Fctl(0), {}, false, {{stBeforePalette, "acTL", Actl(1)}}},
      {"fdAT",
       stAfterImageData,
       Fdat(1, false),
       Fdat(1, true),
       false,
       {{stBeforePalette, "acTL", Actl(1)}, {stAfterImageData, "fcTL", Fctl(0)}}},
      {"oFFs", stBeforePalette, Concat({Be32(1), Be32(2), Bytes{0}})},
      {"pCAL", stBeforePalette,
       Concat({Text("cal"), Bytes{0}, Be32(0), Be32(255), Bytes{0, 2}, Text("m"), Bytes{0},
               Text("0"), Bytes{0}, Text("1")})},
      {"sCAL", stAfterPalette, Concat({Bytes{1}, Text("1.5"), Bytes{0}, Text("2")})},
      {"sTER", stBeforePalette, {0}},
      {"gIFg", stAfterPalette, {0, 0, 0, 10}},
      {"gIFx", stAfterImageData, Text("NETSCAPE2.0\x03\x01")},
      {"gIFt", stAfterPalette, Concat({Bytes(24, 1), Text("text")})},
      {"dSIG", stSignaturePair, Text("signature")},
      {"fRAc", stAfterImageData, Text("fractal")},
      {"mARK", stBeforePalette, {0, 1, 0, 0, 0, 1}},
      // Right before the image data, where its offset of 28 (its own 28 bytes) leads.
      {"iDOT", stAfterPalette, Concat({Be32(1), Be32(0), Be32(2), Be32(28)})},
  };
  return Cases;
}

// A 2 × 2 file of 8 bits: colour type 3 with a palette of two entries, or colour type 2 (with
// a palette too where the kind needs one), holding the case's chunk where it stands.
Bytes KindFile(const TKindCase& Case, bool Indexed) {
  const Bytes& Payload = Indexed || Case.Truecolour.empty() ? Case.Indexed : Case.Truecolour;
  const bool Palette = Indexed || Case.NeedsPalette;
  PngBuilder B;
  const auto Put = [&](TStand Stand) {
    for (const auto& [At, Name, Data] : Case.With)
      if (At == Stand)
        B.Chunk(Name, Data);
    if (Case.Stand == Stand || (Case.Stand == stSignaturePair && Stand != stAfterPalette))
      B.Chunk(Case.Name, Payload);
  };
  B.Ihdr(2, 2, 8, Indexed ? 3 : 2);
  Put(stBeforePalette);
  if (Palette)
    B.Chunk("PLTE", {0, 0, 0, 255, 255, 255});
  Put(stAfterPalette);
  B.ImageData(Indexed ? Bytes{0, 0, 1, 0, 1, 0} : Bytes(14, 0));
  Put(stAfterImageData);
  return B.Iend().Data();
}

// Loads and saves File; the chunks named Added as if a program had added them.
Bytes LoadAndSave(const Bytes& File, const std::string& Added = {}) {
  TPortableNetworkGraphic Doc;
  Doc.LoadFromStream(*StreamOf(File));
  // Chunks a program adds have no place of their own: the writer alone decides.
  for (const auto& Chunk : Doc.AdditionalChunkList())
    if (ChunkNameToString(Chunk->GetChunkName()) == Added)
      Chunk->SetPlace(cpUnplaced);
  return Save(Doc);
}

} // namespace

TEST(ChunkRules, EveryKindHasARoundTripCase) {
  for (const TChunkRule& Rule : ChunkRules()) {
    const std::string Name = ChunkNameToString(Rule.Name);
    const bool Critical = Name == "IHDR" || Name == "PLTE" || Name == "IDAT" || Name == "IEND";
    const bool Found = std::any_of(KindCases().begin(), KindCases().end(),
                                   [&](const TKindCase& Case) { return Name == Case.Name; });
    EXPECT_TRUE(Critical || Found) << Name << " has no case in KindCases";
  }
}

// The fuzzers build chunks of every kind from their dictionary.
TEST(ChunkRules, TheFuzzDictionaryNamesEveryKind) {
  const Bytes Dictionary = ReadFileBytes(TestDataPath("../../fuzz/png.dict"));
  const std::string Text(Dictionary.begin(), Dictionary.end());
  for (const TChunkRule& Rule : ChunkRules()) {
    const std::string Name = ChunkNameToString(Rule.Name);
    EXPECT_NE(Text.find("\"" + Name + "\""), std::string::npos) << Name;
  }
}

// What the writer places must be what the checker accepts, for every kind, loaded from its
// place or added by a program, in an indexed and in a truecolour image.
TEST(ChunkRules, EveryKindSavesWhereTheCheckerAcceptsIt) {
  for (const TKindCase& Case : KindCases()) {
    ASSERT_NE(FindChunkRule(NameOf(Case.Name)), nullptr) << Case.Name << " is not in the table";
    for (const bool Indexed : {true, false}) {
      const Bytes File = KindFile(Case, Indexed);
      SCOPED_TRACE(std::string(Case.Name) + (Indexed ? " indexed" : " truecolour"));
      const TPngValidation Source = ValidatePng(File);
      ASSERT_TRUE(Source.Problems.empty()) << "the case's own file:\n" << Describe(Source);
      const auto Count = [&](const Bytes& Of) {
        const auto Names = NamesOf(Of);
        return std::count(Names.begin(), Names.end(), std::string(Case.Name));
      };
      for (const bool AsIfAdded : {false, true}) {
        SCOPED_TRACE(AsIfAdded ? "added by a program" : "as loaded");
        const Bytes Saved = LoadAndSave(File, AsIfAdded ? Case.Name : "");
        const TPngValidation Result = ValidatePng(Saved);
        EXPECT_TRUE(Result.Problems.empty()) << Describe(Result);
        EXPECT_EQ(Count(Saved), Count(File));
      }
    }
  }
}

TEST(ChunkRules, TheWriterMovesAChunkToTheStretchItsKindNeeds) {
  struct TCase {
    const char* Name;
    std::function<void(PngBuilder&)> BeforePalette, AfterImageData;
    std::vector<std::string> Saved;
    std::vector<std::string> Problems = {}; // of the saved file
  };
  const Bytes Exif = Concat({Text("MM"), Bytes{0, 42}, Be32(8), Be16(0), Be32(0)});
  const std::vector<TCase> Cases = {
      // An eXIf after the image data (a warning) is saved before it.
      {"eXIf after IDAT",
       {},
       [&](PngBuilder& B) { B.Chunk("eXIf", Exif); },
       {"IHDR", "PLTE", "eXIf", "IDAT", "IEND"}},
      // The signature pair stays right after IHDR and right before IEND, around the slots
      // and the other chunks.
      {"dSIG around pHYs and tEXt",
       [](PngBuilder& B) {
         B.Chunk("dSIG", Text("a"));
         B.Chunk("pHYs", Concat({Be32(1), Be32(1), Bytes{0}}));
       },
       [](PngBuilder& B) {
         B.Chunk("dSIG", Text("b"));
         B.Chunk("tEXt", Concat({Text("k"), Bytes{0}}));
       },
       {"IHDR", "dSIG", "pHYs", "PLTE", "IDAT", "tEXt", "dSIG", "IEND"}},
      // Frame data loaded before the image data (a warning) goes after it. It has no frame
      // control there: the saved file's problems say so, none of them its place.
      {"fdAT before IDAT",
       [](PngBuilder& B) {
         B.Chunk("fdAT", Concat({Be32(1), Bytes{1, 2}}));
       },
       {},
       {"IHDR", "PLTE", "IDAT", "fdAT", "IEND"},
       {"fdAT without acTL: readers show the image data alone",
        "sequence number 1, expected 0 (a gap)",
        "fdAT belongs to no frame: no fcTL stands between the image data and it"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    PngBuilder B;
    B.Ihdr(2, 2, 8, 3);
    if (Case.BeforePalette)
      Case.BeforePalette(B);
    B.Chunk("PLTE", {0, 0, 0, 255, 255, 255}).ImageData({0, 0, 1, 0, 1, 0});
    if (Case.AfterImageData)
      Case.AfterImageData(B);
    const Bytes Saved = LoadAndSave(B.Iend().Data());
    EXPECT_EQ(NamesOf(Saved), Case.Saved);
    std::vector<std::string> Problems;
    for (const TPngProblem& Problem : ValidatePng(Saved).Problems)
      Problems.push_back(Problem.Message);
    EXPECT_EQ(Problems, Case.Problems) << Describe(ValidatePng(Saved));
  }
}

namespace {

constexpr TPngProblemSeverity E = psError;
constexpr TPngProblemSeverity W = psWarning;

struct TRuleCase {
  const char* Name;
  std::function<void(PngBuilder&)> BeforePalette = {}, AfterPalette = {}, AfterImageData = {};
  std::vector<std::pair<TPngProblemSeverity, std::string>> Problems = {}; // severity, message
  bool Truecolour = false;
  Bytes IendPayload = {};
};

PngBuilder RuleFile(const TRuleCase& Case) {
  PngBuilder B;
  B.Ihdr(2, 2, 8, Case.Truecolour ? 2 : 3);
  if (Case.BeforePalette)
    Case.BeforePalette(B);
  if (!Case.Truecolour)
    B.Chunk("PLTE", {0, 0, 0, 255, 255, 255});
  if (Case.AfterPalette)
    Case.AfterPalette(B);
  B.ImageData(Case.Truecolour ? Bytes(14, 0) : Bytes{0, 0, 1, 0, 1, 0});
  if (Case.AfterImageData)
    Case.AfterImageData(B);
  B.Chunk("IEND", Case.IendPayload);
  return B;
}

std::function<void(PngBuilder&)> Put(const char* Name, Bytes Payload, int Times = 1) {
  return [=](PngBuilder& B) {
    for (int I = 0; I < Times; ++I)
      B.Chunk(Name, Payload);
  };
}

// One case per kind of rule; every message in full.
const std::vector<TRuleCase>& RuleCases() {
  static const std::vector<TRuleCase> Cases = {
      // Placement.
      {"cICP after PLTE", {}, Put("cICP", {1, 13, 0, 1}), {}, {{E, "cICP after PLTE"}}},
      {"mDCV after IDAT", {}, {}, Put("mDCV", Bytes(24, 1)), {{E, "mDCV after IDAT"}}},
      {"cLLI after PLTE", {}, Put("cLLI", Bytes(8, 1)), {}, {{E, "cLLI after PLTE"}}},
      {"sTER after IDAT", {}, {}, Put("sTER", {0}), {{E, "sTER after IDAT"}}},
      {"mARK after IDAT", {}, {}, Put("mARK", {0, 1, 0, 0, 0, 1}), {{E, "mARK after IDAT"}}},
      {"iDOT after IDAT", {}, {}, Put("iDOT", Be32(0)), {{E, "iDOT after IDAT"}}},
      {"acTL after IDAT", {}, Put("fcTL", Fctl(0)), Put("acTL", Actl(1)), {{W, "acTL after IDAT"}}},
      {"fdAT before IDAT",
       Put("acTL", Actl(1)),
       [](PngBuilder& B) {
         B.Chunk("fcTL", Fctl(0));
         B.Chunk("fdAT", Concat({Be32(1), Bytes{1}}));
       },
       {},
       {{W, "fdAT before IDAT"}}},
      {"tIME, fcTL, gIFg, fRAc and iTXt anywhere outside the image data",
       [](PngBuilder& B) {
         B.Chunk("tIME", Concat({Be16(2024), Bytes{1, 1, 0, 0, 0}}));
         B.Chunk("acTL", Actl(1));
       },
       Put("gIFg", Bytes(4, 0)),
       [](PngBuilder& B) {
         B.Chunk("fcTL", Fctl(0));
         B.Chunk("fdAT", Fdat(1, false));
         B.Chunk("fRAc", {});
         B.Chunk("iTXt", Concat({Text("k"), Bytes{0, 0, 0, 0, 0}}));
       },
       {}},
      {"dSIG pair around the rest", Put("dSIG", Text("a")), {}, Put("dSIG", Text("b")), {}},
      {"dSIG between other chunks",
       Put("cICP", {1, 13, 0, 1}),
       Put("dSIG", Text("a")),
       {},
       {{E, "dSIG is neither right after IHDR nor right before IEND"}}},
      {"dSIG without its partner",
       Put("dSIG", Text("a"), 2),
       {},
       Put("dSIG", Text("b")),
       {{E, "2 dSIG right after IHDR and 1 right before IEND: they come in pairs"}}},

      // Multiplicity.
      {"two cICP",
       Put("cICP", {1, 13, 0, 1}, 2),
       {},
       {},
       {{E, "a second cICP chunk (the first is at offset 33)"}}},
      {"two acTL",
       Put("acTL", Actl(1), 2),
       Put("fcTL", Fctl(0)),
       {},
       {{W, "a second acTL chunk (the first is at offset 33)"}}},
      {"two mARK",
       Put("mARK", {0, 1, 0, 0, 0, 1}, 2),
       {},
       {},
       {{E, "a second mARK chunk (the first is at offset 33)"}}},
      {"many sPLT, fcTL, gIFx and gIFt",
       {},
       [](PngBuilder& B) {
         for (int I = 0; I < 2; ++I) {
           B.Chunk("sPLT", Concat({Text(I ? "a" : "b"), Bytes{0, 8}, Bytes(6, 1)}));
           B.Chunk("gIFx", Text("APPLICATauth"));
           B.Chunk("gIFt", Bytes(25, 1));
         }
       },
       {},
       {}},

      // Length.
      {"IEND of one byte", {}, {}, {}, {{E, "length 1, must be 0"}}, false, {0}},
      {"cICP of 3 bytes", Put("cICP", {1, 13, 0}), {}, {}, {{E, "length 3, must be 4"}}},
      {"mDCV of 23 bytes", Put("mDCV", Bytes(23, 1)), {}, {}, {{E, "length 23, must be 24"}}},
      {"cLLI of 9 bytes", Put("cLLI", Bytes(9, 1)), {}, {}, {{E, "length 9, must be 8"}}},
      {"sTER of 2 bytes", Put("sTER", {0, 0}), {}, {}, {{E, "length 2, must be 1"}}},
      {"gIFg of 3 bytes", {}, {}, Put("gIFg", {0, 0, 0}), {{E, "length 3, must be 4"}}},
      {"gIFx of 10 bytes",
       {},
       {},
       Put("gIFx", Bytes(10, 'a')),
       {{E, "length 10, must be at least 11"}}},
      {"gIFt of 23 bytes",
       {},
       {},
       Put("gIFt", Bytes(23, 1)),
       {{E, "length 23, must be at least 24"}}},
      {"sCAL of 3 bytes",
       Put("sCAL", Concat({Bytes{1}, Text("1"), Bytes{0}})),
       {},
       {},
       {{E, "length 3, must be at least 4"}}},
      {"pCAL of 7 bytes",
       Put("pCAL", Concat({Text("c"), Bytes{0}, Bytes(5, 0)})),
       {},
       {},
       {{E, "length 7, must be at least 13"}}},
      {"mARK of 5 bytes",
       Put("mARK", {0, 1, 0, 0, 0}),
       {},
       {},
       {{E, "length 5, must be at least 6"}}},
      {"iDOT of 3 bytes", Put("iDOT", {0, 0, 0}), {}, {}, {{E, "length 3, must be at least 4"}}},
      {"acTL of 7 bytes", Put("acTL", Bytes(7, 0)), {}, {}, {{W, "length 7, must be 8"}}},
      {"fcTL of 25 bytes",
       Put("acTL", Actl(1)),
       Put("fcTL", Bytes(25, 0)),
       {},
       {{W, "length 25, must be 26"}}},
      {"fdAT of 3 bytes",
       Put("acTL", Actl(1)),
       {},
       [](PngBuilder& B) {
         B.Chunk("fcTL", Fctl(0));
         B.Chunk("fdAT", {0, 0, 1});
       },
       {{W, "length 3, must be at least 4"}}},
      {"eXIf of 7 bytes",
       Put("eXIf", Concat({Text("MM"), Bytes{0, 42, 0, 0, 0}})),
       {},
       {},
       {{W, "length 7, must be at least 8"}}},

      // Colour types and lengths by colour type.
      {"tRNS in truecolour of 2 bytes",
       {},
       Put("tRNS", Be16(1)),
       {},
       {{E, "length 2, must be 6"}},
       true},
      {"sBIT in truecolour of 4 bytes",
       Put("sBIT", {8, 8, 8, 8}),
       {},
       {},
       {{E, "length 4, must be 3"}},
       true},
      {"bKGD in indexed of 2 bytes", {}, Put("bKGD", Be16(0)), {}, {{E, "length 2, must be 1"}}},
      {"hIST in truecolour without PLTE",
       {},
       Put("hIST", Be16(1)),
       {},
       {{E, "hIST without PLTE"}},
       true},
      {"hIST of one entry for two", {}, Put("hIST", Be16(1)), {}, {{E, "length 2, must be 4"}}},
  };
  return Cases;
}

} // namespace

TEST(ChunkRules, EachRuleGivesItsProblemWithItsSeverity) {
  for (const TRuleCase& Case : RuleCases()) {
    SCOPED_TRACE(Case.Name);
    const TPngValidation Result = ValidatePng(RuleFile(Case).Data());
    std::vector<std::pair<TPngProblemSeverity, std::string>> Found;
    for (const TPngProblem& Problem : Result.Problems)
      Found.emplace_back(Problem.Severity, Problem.Message);
    EXPECT_EQ(Found, Case.Problems) << Describe(Result);
  }
}

// A rule is a warning only where other readers accept the file: pngcheck reads every file
// whose problems are all warnings without complaint.
TEST(ChunkRules, PngcheckAcceptsTheFilesOfEveryWarningRule) {
  for (const TRuleCase& Case : RuleCases()) {
    const bool AllWarnings =
        !Case.Problems.empty() && std::all_of(Case.Problems.begin(), Case.Problems.end(),
                                              [](const auto& P) { return P.first == W; });
    if (!AllWarnings)
      continue;
    SCOPED_TRACE(Case.Name);
    const std::string Path = RuleFile(Case).WriteFile("chunk-rule-warning.png");
    const int Verdict = Pngcheck(Path);
    std::filesystem::remove(Path);
    if (Verdict == 127)
      GTEST_SKIP() << "pngcheck cannot be run";
    EXPECT_EQ(Verdict, 0);
  }
}
