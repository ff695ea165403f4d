// pnglumora-info's edit options run as a program: a table of edit scripts over a fixture rich in
// chunks and over PngSuite files, each output accepted by the checker and by pngcheck, every
// chunk no option names kept byte for byte and in order, and the pixels as libpng decodes them
// unchanged; then the refusals.
#include "PngBuilder.h"
#include "png/ByteOrder.h"
#include "png/PngValidator.h"
#include "png32/LibPngReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct TToolRun {
  int Status = -1;
  std::string Err;
};

// Runs the tool with Args; standard output goes to a file, standard error is kept.
TToolRun RunEditTool(const std::vector<std::string>& Args) {
  std::string Command = "LC_ALL=C.UTF-8 '" LUMORA_INFO_TOOL "'";
  for (const std::string& Arg : Args) {
    Command += " '";
    for (char C : Arg)
      Command += C == '\'' ? std::string("'\\''") : std::string(1, C);
    Command += "'";
  }
  Command += " </dev/null 2>&1 >/dev/null";
  TToolRun Run;
  FILE* Pipe = popen(Command.c_str(), "r");
  if (!Pipe)
    return Run;
  char Buffer[4096];
  for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;)
    Run.Err.append(Buffer, N);
  const int Raw = pclose(Pipe);
  Run.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  return Run;
}

struct TRawChunk {
  std::string Name;
  Bytes Whole;
};

std::vector<TRawChunk> ChunksOf(const Bytes& File) {
  std::vector<TRawChunk> Chunks;
  for (size_t P = 8; P + 12 <= File.size();) {
    const size_t Size = 12 + size_t{LoadBigEndian32(File.data() + P)};
    Chunks.push_back({std::string(File.begin() + static_cast<ptrdiff_t>(P + 4),
                                  File.begin() + static_cast<ptrdiff_t>(P + 8)),
                      Bytes(File.begin() + static_cast<ptrdiff_t>(P),
                            File.begin() + static_cast<ptrdiff_t>(P + Size))});
    P += Size;
  }
  return Chunks;
}

std::vector<std::string> NamesOf(const Bytes& File) {
  std::vector<std::string> Names;
  for (const TRawChunk& Chunk : ChunksOf(File))
    Names.push_back(Chunk.Name);
  return Names;
}

// The raw chunks whose names are not in Changed, in file order.
std::vector<Bytes> Untouched(const Bytes& File, const std::set<std::string>& Changed) {
  std::vector<Bytes> Result;
  for (const TRawChunk& Chunk : ChunksOf(File))
    if (!Changed.count(Chunk.Name))
      Result.push_back(Chunk.Whole);
  return Result;
}

const Bytes Scanlines = {0, 10, 20, 30, 40, 50, 60, 1, 5, 5, 5, 5, 5, 5};

std::string RichFixture() {
  return RichEditFile().WriteFile("edit-rich.png");
}

struct TScriptCase {
  const char* Name;
  std::vector<std::string> Args;
  std::set<std::string> Changed;  // the kinds the script may change or add
  std::vector<std::string> Names; // the output's chunks; empty: not compared
};

const std::vector<std::string> AllKept = {"IHDR", "gAMA", "sRGB", "tEXt", "zTXt", "iTXt", "pHYs",
                                          "bKGD", "tIME", "IDAT", "IDAT", "tEXt", "IEND"};

const TScriptCase ScriptCases[] = {
    {"RemoveTextsAndTime",
     {"--remove", "tEXt,zTXt,iTXt,tIME"},
     {"tEXt", "zTXt", "iTXt", "tIME"},
     {"IHDR", "gAMA", "sRGB", "pHYs", "bKGD", "IDAT", "IDAT", "IEND"}},
    {"KeepSome",
     {"--keep", "pHYs,tIME"},
     {"gAMA", "sRGB", "tEXt", "zTXt", "iTXt", "bKGD"},
     {"IHDR", "pHYs", "tIME", "IDAT", "IDAT", "IEND"}},
    {"StripForTheWeb",
     {"--strip"},
     {"tEXt", "zTXt", "iTXt", "pHYs", "bKGD", "tIME"},
     {"IHDR", "gAMA", "sRGB", "IDAT", "IDAT", "IEND"}},
    {"SetExistingText", {"--set-text", "Title=New title"}, {"tEXt"}, AllKept},
    {"SetTextWithEquals", {"--set-text", "Title=a=b"}, {"tEXt"}, AllKept},
    {"SetUnicodeText",
     {"--set-text", "Comment=Gr\xC3\xBC\xC3\x9F"
                    "e \xE2\x98\x83"},
     {"zTXt", "iTXt"},
     {"IHDR", "gAMA", "sRGB", "tEXt", "iTXt", "iTXt", "pHYs", "bKGD", "tIME", "IDAT", "IDAT",
      "tEXt", "IEND"}},
    {"AddText",
     {"--set-text", "Author=Anna"},
     {"tEXt"},
     {"IHDR", "gAMA", "sRGB", "tEXt", "zTXt", "iTXt", "pHYs", "bKGD", "tIME", "tEXt", "IDAT",
      "IDAT", "tEXt", "IEND"}},
    {"RemoveText",
     {"--remove-text", "Software"},
     {"tEXt"},
     {"IHDR", "gAMA", "sRGB", "tEXt", "zTXt", "iTXt", "pHYs", "bKGD", "tIME", "IDAT", "IDAT",
      "IEND"}},
    {"SetTime", {"--set-time", "2024-02-29T12:30:00"}, {"tIME"}, AllKept},
    {"SetTimeNow", {"--set-time", "now"}, {"tIME"}, AllKept},
    {"SplitImageData", {"--split-idat", "5"}, {"IDAT"}, {}},
    {"InterlaceAfterEdits",
     {"--interlace", "adam7", "--remove", "tIME"},
     {"IHDR", "IDAT", "tIME"},
     {"IHDR", "gAMA", "sRGB", "tEXt", "zTXt", "iTXt", "pHYs", "bKGD", "IDAT", "tEXt", "IEND"}},
    {"LevelAndSplit",
     {"--level", "1", "--split-idat", "4", "--set-text", "Title=x"},
     {"IDAT", "tEXt"},
     {}},
    {"EverythingInAnyOrder",
     {"--split-idat", "3", "--set-time", "now", "--set-text", "Title=\xE2\x98\x83", "--remove-text",
      "Software", "--strip", "--keep", "gAMA,tEXt,iTXt,tIME", "--remove", "zTXt"},
     {"tEXt", "zTXt", "iTXt", "pHYs", "bKGD", "tIME", "IDAT"},
     {}},
};

class EditToolScripts : public testing::TestWithParam<TScriptCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, EditToolScripts, testing::ValuesIn(ScriptCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Runs the script on Input and checks the output against every rule of an edit.
void CheckScript(const TScriptCase& Case, const std::string& Input,
                 const std::vector<std::string>* Names) {
  const std::string Out = TestTempDir() + "/edited.png";
  std::vector<std::string> Args = Case.Args;
  Args.insert(Args.end(), {"--out", Out, Input});
  const TToolRun Run = RunEditTool(Args);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const Bytes Before = ReadFileBytes(Input);
  const Bytes After = ReadFileBytes(Out);
  if (Names) {
    EXPECT_EQ(NamesOf(After), *Names);
  }
  // Every chunk of a kind the script does not change is one of the input's, byte for byte and
  // in the input's order (the ones a removal took are missing).
  const auto Unnamed = Untouched(Before, Case.Changed);
  size_t Next = 0;
  for (const Bytes& Chunk : Untouched(After, Case.Changed)) {
    while (Next < Unnamed.size() && Unnamed[Next] != Chunk)
      ++Next;
    EXPECT_LT(Next, Unnamed.size()) << "a chunk of a kind the script leaves alone changed or moved";
    ++Next;
  }
  const TPngValidation Check = ValidatePng(After);
  EXPECT_FALSE(Check.HasErrors()) << FormatPngProblem(Check.Problems.front());
  EXPECT_EQ(Pngcheck(Out), 0);
  TLibPngImage Old, New;
  std::string Error;
  ASSERT_TRUE(DecodeWithLibPng(Before, Old, Error)) << Error;
  ASSERT_TRUE(DecodeWithLibPng(After, New, Error)) << Error;
  EXPECT_EQ(New.Pixels, Old.Pixels);
  std::filesystem::remove(Out);
}

} // namespace

TEST_P(EditToolScripts, OutputIsValidKeepsUntouchedChunksAndPixels) {
  const TScriptCase& Case = GetParam();
  const std::string Fixture = RichFixture();
  CheckScript(Case, Fixture, Case.Names.empty() ? nullptr : &Case.Names);
  std::filesystem::remove(Fixture);
}

TEST_P(EditToolScripts, SuiteFilesStayValid) {
  const TScriptCase& Case = GetParam();
  for (const char* Name : {"basn3p08.png", "tbrn2c08.png", "basi6a16.png", "ctzn0g04.png",
                           "cs3n2c16.png", "ccwn3p08.png"}) {
    SCOPED_TRACE(Name);
    CheckScript(Case, TestDataPath(std::string("pngsuite/") + Name), nullptr);
  }
}

TEST(EditTool, AStaleIdotIsRemovedAndSaidSo) {
  const std::string Input = PngBuilder()
                                .Ihdr(2, 2, 8, 2)
                                .Chunk("tIME", {0x07, 0xE0, 1, 2, 3, 4, 5})
                                .Chunk("iDOT", Bytes(28, 0))
                                .ImageData(Scanlines)
                                .Iend()
                                .WriteFile("edit-idot.png");
  const std::string Out = TestTempDir() + "/edit-idot-out.png";
  const TToolRun Kept = RunEditTool({"--set-time", "now", "--out", Out, Input});
  ASSERT_EQ(Kept.Status, 0) << Kept.Err;
  EXPECT_EQ(Kept.Err, "");
  EXPECT_EQ(NamesOf(ReadFileBytes(Out)),
            (std::vector<std::string>{"IHDR", "tIME", "iDOT", "IDAT", "IEND"}));
  for (const std::vector<std::string>& Edit : {std::vector<std::string>{"--split-idat", "4"},
                                               {"--set-text", "A=b"},
                                               {"--level", "1", "--set-time", "now"}}) {
    SCOPED_TRACE(Edit[0]);
    std::vector<std::string> Args = Edit;
    Args.insert(Args.end(), {"--out", Out, Input});
    const TToolRun Run = RunEditTool(Args);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    EXPECT_NE(Run.Err.find("iDOT: removed"), std::string::npos) << Run.Err;
    const auto Names = NamesOf(ReadFileBytes(Out));
    EXPECT_EQ(std::count(Names.begin(), Names.end(), "iDOT"), 0);
  }
  std::filesystem::remove(Out);
  std::filesystem::remove(Input);
}

TEST(EditTool, RefusalsNameTheRule) {
  const std::string Input = RichFixture();
  const std::string Out = TestTempDir() + "/edit-refused.png";
  const struct {
    std::vector<std::string> Args;
    int Status;
    const char* Message;
  } Cases[] = {
      {{"--remove", "tEXt,PLTE", "--out", Out, Input}, 2, "PLTE is a critical chunk"},
      {{"--keep", "IDAT", "--out", Out, Input}, 2, "IDAT is a critical chunk"},
      {{"--remove", "tEX", "--out", Out, Input}, 2, "is not a chunk name"},
      {{"--set-text", " Title=x", "--out", Out, Input}, 2, "starts with a space"},
      {{"--set-text", "A  B=x", "--out", Out, Input}, 2, "two spaces in a row"},
      {{"--set-text", std::string(80, 'k') + "=x", "--out", Out, Input}, 2, "1 to 79"},
      {{"--set-text", "\xE2\x98\x83=x", "--out", Out, Input}, 2, "not Latin-1"},
      {{"--set-text", "=x", "--out", Out, Input}, 2, "empty"},
      {{"--set-text", "NoEquals", "--out", Out, Input}, 2, "KEYWORD=TEXT"},
      {{"--set-time", "2023-02-29T00:00:00", "--out", Out, Input}, 2, "--set-time"},
      {{"--split-idat", "0", "--out", Out, Input}, 2, "--split-idat"},
      {{"--strip", Input}, 2, "need --out"},
      {{"--strip", "--json", "--out", Out, Input}, 2, "go with --out"},
      {{"--strip", "--out", Out, Input, Input}, 2, "exactly one FILE"},
      {{"--strip", "--out", Out, TestDataPath("pngsuite/xcrn0g04.png")}, 1, "signature"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Message);
    const TToolRun Run = RunEditTool(Case.Args);
    EXPECT_EQ(Run.Status, Case.Status) << Run.Err;
    EXPECT_NE(Run.Err.find(Case.Message), std::string::npos) << Run.Err;
    EXPECT_FALSE(std::filesystem::exists(Out));
  }
  std::filesystem::remove(Input);
}

// --fix over the suite's damaged files: the repairable ones come out valid, the others fail
// with the reason and leave no output.
TEST(EditToolFix, SuiteFilesAreRepairedOrRefused) {
  const std::string Out = TestTempDir() + "/fixed.png";
  const struct {
    const char* File;
    const char* Said; // on standard error
    int Status;
  } Cases[] = {
      {"xcsn0g01.png", "IDAT: bad CRC recomputed", 0},
      {"xhdn0g08.png", "IHDR: bad CRC recomputed", 0},
      {"xdtn0g01.png", "image data rebuilt", 0},
      {"xcrn0g04.png", "beyond repair: the file does not start with the PNG signature", 1},
      {"xd0n2c08.png", "beyond repair: the IHDR chunk cannot be read", 1},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.File);
    const TToolRun Run =
        RunEditTool({"--fix", "--out", Out, TestDataPath(std::string("pngsuite/") + Case.File)});
    EXPECT_EQ(Run.Status, Case.Status) << Run.Err;
    EXPECT_NE(Run.Err.find(Case.Said), std::string::npos) << Run.Err;
    if (Case.Status == 0) {
      EXPECT_EQ(Pngcheck(Out), 0);
      EXPECT_FALSE(ValidatePng(ReadFileBytes(Out)).HasErrors());
    } else {
      EXPECT_FALSE(std::filesystem::exists(Out));
    }
    std::filesystem::remove(Out);
  }
}

// Trailing bytes and a missing IEND, then a real image cut at a hundred points after IHDR:
// each repaired file is accepted by pngcheck and keeps every row that was readable.
TEST(EditToolFix, TrailingBytesMissingEndAndCutImagesAreRepaired) {
  const Bytes Whole = ReadFileBytes(TestDataPath("pngsuite/basn2c16.png"));
  const std::string Input = TestTempDir() + "/damaged.png";
  const std::string Out = TestTempDir() + "/fixed.png";
  auto Write = [&](const Bytes& File) {
    FILE* F = std::fopen(Input.c_str(), "wb");
    ASSERT_TRUE(F);
    std::fwrite(File.data(), 1, File.size(), F);
    std::fclose(F);
  };
  Write(Concat({Whole, Text("some trailing bytes")}));
  TToolRun Run = RunEditTool({"--fix", "--out", Out, Input});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_NE(Run.Err.find("dropped 19 bytes after IEND"), std::string::npos) << Run.Err;
  EXPECT_EQ(ReadFileBytes(Out), Whole);
  Write(Bytes(Whole.begin(), Whole.end() - 12));
  Run = RunEditTool({"--fix", "--out", Out, Input});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_NE(Run.Err.find("IEND added"), std::string::npos) << Run.Err;
  EXPECT_EQ(ReadFileBytes(Out), Whole);

  TLibPngImage Original;
  std::string Error;
  ASSERT_TRUE(DecodeWithLibPng(Whole, Original, Error)) << Error;
  const size_t HeaderEnd = 8 + 25;
  int64_t LastKept = 0;
  for (int Point = 0; Point < 100; ++Point) {
    const size_t Cut = HeaderEnd + (Whole.size() - 12 - HeaderEnd) * size_t(Point) / 100;
    SCOPED_TRACE(Cut);
    Write(Bytes(Whole.begin(), Whole.begin() + static_cast<ptrdiff_t>(Cut)));
    Run = RunEditTool({"--fix", "--out", Out, Input});
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    ASSERT_EQ(Pngcheck(Out), 0);
    // Without a rebuild (only the CRC of the image data was cut) every row is kept.
    const size_t Said = Run.Err.find(" rows kept");
    const int64_t Kept = Said == std::string::npos
                             ? int64_t{Original.Height}
                             : std::stoll(Run.Err.substr(Run.Err.rfind(' ', Said - 1) + 1));
    EXPECT_GE(Kept, LastKept) << "a longer file keeps at least the rows of a shorter one";
    LastKept = Kept;
    TLibPngImage Fixed;
    ASSERT_TRUE(DecodeWithLibPng(ReadFileBytes(Out), Fixed, Error)) << Error;
    ASSERT_EQ(Fixed.Pixels.size(), Original.Pixels.size());
    const size_t KeptPixels = size_t(Kept) * Original.Width;
    EXPECT_TRUE(std::equal(Fixed.Pixels.begin(),
                           Fixed.Pixels.begin() + static_cast<ptrdiff_t>(KeptPixels),
                           Original.Pixels.begin()));
    EXPECT_TRUE(std::all_of(Fixed.Pixels.begin() + static_cast<ptrdiff_t>(KeptPixels),
                            Fixed.Pixels.end(), [](uint32_t P) { return P == 0xFF000000u; }))
        << "the rows after are zero rows";
  }
  EXPECT_GT(LastKept, 16) << "a file cut near its end keeps most rows";
  std::filesystem::remove(Input);
  std::filesystem::remove(Out);
}
