// pnglumora-info's edit options run as a program: a table of edit scripts over a fixture rich in
// chunks and over PngSuite files, each output accepted by the checker and by pngcheck, every
// chunk no option names kept byte for byte and in order, and the pixels as libpng decodes them
// unchanged; then the refusals.
#include "ChildProcess.h"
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

// Outcome of one run of the tool: its status and the text it wrote to standard error.
struct TToolRun {
  int Status = -1;
  std::string Err;
};

// Runs the tool with Args; standard output goes to a file, standard error is kept.
TToolRun RunEditTool(const std::vector<std::string>& Args) {
  // The fixed locale makes the UTF-8 arguments of the cases independent of the environment.
  // LUMORA_INFO_TOOL has to be a string literal, since it is joined with its neighbours at compile
  // time.
  std::string Command = "LC_ALL=C.UTF-8 '" LUMORA_INFO_TOOL "'";
  for (const std::string& Arg : Args) {
    Command += " '";
    // Inside single quotes the shell takes each character literally except the quote itself, so a
    // quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char C : Arg)
      Command += C == '\'' ? std::string("'\\''") : std::string(1, C);
    Command += "'";
  }
  // The order of the redirections matters: standard error is first pointed at the captured output,
  // then standard output alone is sent to /dev/null. Swapped, both would be discarded and Err
  // would be empty.
  Command += " </dev/null 2>&1 >/dev/null";
  TShellRun Shell = RunShell(Command);
  TToolRun Run;
  Run.Status = Shell.Status;
  Run.Err = std::move(Shell.Output);
  return Run;
}

// Whole holds length, name, payload and CRC, so comparing it notices a change in any part of the
// chunk.
struct TRawChunk {
  std::string Name;
  Bytes Whole;
};

std::vector<TRawChunk> ChunksOf(const Bytes& File) {
  std::vector<TRawChunk> Chunks;
  for (size_t P = 8; P + 12 <= File.size();) {
    // The length field counts only the payload; 12 bytes of length, name and CRC are added. An
    // IHDR with 13 payload bytes takes 25, which puts the next chunk at offset 33.
    const size_t Size = 12 + size_t{LoadBigEndian32(File.data() + P)};
    Chunks.push_back({std::string(File.begin() + static_cast<ptrdiff_t>(P + 4),
                                  File.begin() + static_cast<ptrdiff_t>(P + 8)),
                      Bytes(File.begin() + static_cast<ptrdiff_t>(P),
                            File.begin() + static_cast<ptrdiff_t>(P + Size))});
    P += Size;
  }
  return Chunks;
}

// Repeated names stay in the list, so a comparison also checks how many chunks of a kind there are
// and where they stand.
std::vector<std::string> NamesOf(const Bytes& File) {
  std::vector<std::string> Names;
  for (const TRawChunk& Chunk : ChunksOf(File))
    Names.push_back(Chunk.Name);
  return Names;
}

// The raw chunks whose names are not in Changed, in file order.
std::vector<Bytes> Untouched(const Bytes& File, const std::set<std::string>& Changed) {
  // Selection is by kind and not by single chunk: with tEXt in Changed, both the Title and the
  // Software text are left out, even if the script edits only one of them.
  std::vector<Bytes> Result;
  for (const TRawChunk& Chunk : ChunksOf(File))
    if (!Changed.count(Chunk.Name))
      Result.push_back(Chunk.Whole);
  return Result;
}

// The size has to match the 2 × 2 RGB headers used below: two rows of one filter byte and six
// colour bytes, 14 bytes in all.
const Bytes Scanlines = {0, 10, 20, 30, 40, 50, 60, 1, 5, 5, 5, 5, 5, 5};

// Each call writes the same path again; the tests that use it remove the file at their end.
std::string RichFixture() {
  return RichEditFile().WriteFile("edit-rich.png");
}

// Name also becomes part of the test's name, so it must be unique and made of letters and digits.
// A kind missing from Changed makes a case fail when the script alters it, while a needless one
// hides unwanted changes. Names applies to the rich fixture only.
struct TScriptCase {
  const char* Name;
  std::vector<std::string> Args;
  std::set<std::string> Changed;  // the kinds the script may change or add
  std::vector<std::string> Names; // the output's chunks; empty: not compared
};

// The chunk order of the rich fixture. ScriptCases copies this list while it is initialised, so
// the definition has to come first in this file.
const std::vector<std::string> AllKept = {"IHDR", "gAMA", "sRGB", "tEXt", "zTXt", "iTXt", "pHYs",
                                          "bKGD", "tIME", "IDAT", "IDAT", "tEXt", "IEND"};

// Comment is a zTXt chunk in the fixture; the snowman is outside Latin-1, so the text is expected
// as iTXt in the same place and both kinds count as changed. A new text is expected directly
// before the first IDAT. Changing the interlacing alters IHDR and leaves one IDAT. Cases that
// split the image data name no chunks, as the number of pieces depends on the compressed size. The
// string before "e" is broken in two because the hex escape would otherwise take in that letter.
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

// Each TEST_P of this suite runs once for every entry of ScriptCases.
class EditToolScripts : public testing::TestWithParam<TScriptCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, EditToolScripts, testing::ValuesIn(ScriptCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Runs the script on Input and checks the output against every rule of an edit.
void CheckScript(const TScriptCase& Case, const std::string& Input,
                 const std::vector<std::string>* Names) {
  const std::string Out = TestTempDir() + "/edited.png";
  // Options come first, then the output and the input file, so a case lists only what is special
  // to it.
  std::vector<std::string> Args = Case.Args;
  Args.insert(Args.end(), {"--out", Out, Input});
  const TToolRun Run = RunEditTool(Args);
  // A failing ASSERT leaves only this function; a caller that loops over files goes on with the
  // next one.
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const Bytes Before = ReadFileBytes(Input);
  const Bytes After = ReadFileBytes(Out);
  if (Names) {
    EXPECT_EQ(NamesOf(After), *Names);
  }
  // Every chunk of a kind the script does not change is one of the input's, byte for byte and
  // in the input's order (the ones a removal took are missing).
  const auto Unnamed = Untouched(Before, Case.Changed);
  // Next walks once through the input's untouched chunks and never goes back, so the output must
  // be a subsequence of them. From A B C, an output A C passes by skipping B; with C A, finding C
  // moves Next to the end and A is reported. A chunk that was altered is found nowhere and is
  // reported too.
  size_t Next = 0;
  for (const Bytes& Chunk : Untouched(After, Case.Changed)) {
    while (Next < Unnamed.size() && Unnamed[Next] != Chunk)
      ++Next;
    EXPECT_LT(Next, Unnamed.size()) << "a chunk of a kind the script leaves alone changed or moved";
    ++Next;
  }
  const TPngValidation Check = ValidatePng(After);
  // The message is built only when the expectation fails, so front() is not called on the empty
  // list of a clean result.
  EXPECT_FALSE(Check.HasErrors()) << FormatPngProblem(Check.Problems.front());
  // A missing pngcheck gives 127 and fails as well, so the program must be installed for these
  // tests.
  EXPECT_EQ(Pngcheck(Out), 0);
  TLibPngImage Old, New;
  std::string Error;
  ASSERT_TRUE(DecodeWithLibPng(Before, Old, Error)) << Error;
  ASSERT_TRUE(DecodeWithLibPng(After, New, Error)) << Error;
  // Compares decoded pixels and not the compressed bytes, because scripts may re-encode, split or
  // interlace the image data.
  EXPECT_EQ(New.Pixels, Old.Pixels);
  std::filesystem::remove(Out);
}

} // namespace

TEST_P(EditToolScripts, OutputIsValidKeepsUntouchedChunksAndPixels) {
  const TScriptCase& Case = GetParam();
  const std::string Fixture = RichFixture();
  // An empty list means the order is not compared, which CheckScript expects as a null pointer.
  CheckScript(Case, Fixture, Case.Names.empty() ? nullptr : &Case.Names);
  std::filesystem::remove(Fixture);
}

TEST_P(EditToolScripts, SuiteFilesStayValid) {
  const TScriptCase& Case = GetParam();
  // These files hold different chunks from the rich fixture, so no chunk list is passed; a script
  // may also find nothing to remove or may add a text that was not there.
  for (const char* Name : {"basn3p08.png", "tbrn2c08.png", "basi6a16.png", "ctzn0g04.png",
                           "cs3n2c16.png", "ccwn3p08.png"}) {
    SCOPED_TRACE(Name);
    CheckScript(Case, TestDataPath(std::string("pngsuite/") + Name), nullptr);
  }
}

TEST(EditTool, AStaleIdotIsRemovedAndSaidSo) {
  // The file already has a tIME chunk, so setting the time replaces a payload of fixed size and
  // adds no chunk.
  const std::string Input = PngBuilder()
                                .Ihdr(2, 2, 8, 2)
                                .Chunk("tIME", {0x07, 0xE0, 1, 2, 3, 4, 5})
                                .Chunk("iDOT", Bytes(28, 0))
                                .ImageData(Scanlines)
                                .Iend()
                                .WriteFile("edit-idot.png");
  const std::string Out = TestTempDir() + "/edit-idot-out.png";
  // The control run: the new time leaves the image data and its position in the file as they were,
  // so the iDOT must stay and nothing may be reported.
  const TToolRun Kept = RunEditTool({"--set-time", "now", "--out", Out, Input});
  ASSERT_EQ(Kept.Status, 0) << Kept.Err;
  EXPECT_EQ(Kept.Err, "");
  EXPECT_EQ(NamesOf(ReadFileBytes(Out)),
            (std::vector<std::string>{"IHDR", "tIME", "iDOT", "IDAT", "IEND"}));
  // These edits rewrite the IDAT chunks, add a text chunk to a file that has none, or re-encode at
  // another level. The last one includes the time edit that was harmless on its own above.
  for (const std::vector<std::string>& Edit : {std::vector<std::string>{"--split-idat", "4"},
                                               {"--set-text", "A=b"},
                                               {"--level", "1", "--set-time", "now"}}) {
    SCOPED_TRACE(Edit[0]);
    std::vector<std::string> Args = Edit;
    Args.insert(Args.end(), {"--out", Out, Input});
    const TToolRun Run = RunEditTool(Args);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    // Both halves are checked: the tool says that it removed the chunk, and the output no longer
    // has it.
    EXPECT_NE(Run.Err.find("iDOT: removed"), std::string::npos) << Run.Err;
    const auto Names = NamesOf(ReadFileBytes(Out));
    EXPECT_EQ(std::count(Names.begin(), Names.end(), "iDOT"), 0);
  }
  std::filesystem::remove(Out);
  std::filesystem::remove(Input);
}

// --level and --interlace without an edit re-encode the image data: an iDOT or mARK of the
// file would describe data that is gone, so it is removed and said; when nothing is re-encoded
// it stays.
TEST(EditTool, ReencodingAloneRemovesTheImageDataPointers) {
  // The file carries both pointer chunks at once, so each case shows what happens to the two of
  // them. The mARK payload is method 0, type 1 and a count of 1.
  const std::string Input = PngBuilder()
                                .Ihdr(2, 2, 8, 2)
                                .Chunk("tIME", {0x07, 0xE0, 1, 2, 3, 4, 5})
                                .Chunk("mARK", {0, 1, 0, 0, 0, 1})
                                .Chunk("iDOT", Concat({Be32(1), Be32(0), Be32(2), Be32(40)}))
                                .ImageData(Scanlines)
                                .Iend()
                                .WriteFile("reencode-pointers.png");
  const std::string Out = TestTempDir() + "/reencode-pointers-out.png";
  TLibPngImage Original;
  std::string Error;
  // Decoding the input first gives the reference pixels and shows that libpng reads the fixture.
  ASSERT_TRUE(DecodeWithLibPng(ReadFileBytes(Input), Original, Error)) << Error;
  // ImageData deflates at level 9 by default, so asking for 9 again shows that the option itself
  // counts as re-encoding. The image is not interlaced, so "none" alone asks for no change, but
  // together with a level the data is written anew.
  const struct {
    std::vector<std::string> Args;
    bool Removed;
  } Cases[] = {
      {{"--level", "1"}, true},         {{"--level", "9"}, true},
      {{"--interlace", "adam7"}, true}, {{"--interlace", "none", "--level", "5"}, true},
      {{"--interlace", "none"}, false}, // the image data is not touched
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Args[0] + " " + Case.Args[1]);
    std::vector<std::string> Args = Case.Args;
    Args.insert(Args.end(), {"--out", Out, Input});
    const TToolRun Run = RunEditTool(Args);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    const auto Names = NamesOf(ReadFileBytes(Out));
    for (const char* Pointer : {"iDOT", "mARK"}) {
      // The input has one of each, so a kept pointer must be found exactly once.
      EXPECT_EQ(std::count(Names.begin(), Names.end(), Pointer), Case.Removed ? 0 : 1) << Pointer;
      // The report must be present when the pointer is removed and absent when it is kept;
      // comparing the two truth values covers both directions.
      EXPECT_EQ(Run.Err.find(std::string(Pointer) + ": removed, the image data was re-encoded") !=
                    std::string::npos,
                Case.Removed)
          << Run.Err;
    }
    // When the pointers stay, the output still has the fixture's made-up tables, so validity is
    // asked for only after their removal. The pixels are compared either way.
    if (Case.Removed) {
      EXPECT_FALSE(ValidatePng(ReadFileBytes(Out)).HasErrors());
      EXPECT_EQ(Pngcheck(Out), 0);
    }
    TLibPngImage Written;
    ASSERT_TRUE(DecodeWithLibPng(ReadFileBytes(Out), Written, Error)) << Error;
    EXPECT_EQ(Written.Pixels, Original.Pixels);
  }
  std::filesystem::remove(Out);
  std::filesystem::remove(Input);
}

TEST(EditTool, RefusalsNameTheRule) {
  const std::string Input = RichFixture();
  const std::string Out = TestTempDir() + "/edit-refused.png";
  // Status 2 is expected for a wrong command line and 1 for a file that cannot be edited, here one
  // with a damaged signature. Several values lie just past a limit: 80 characters for a keyword of
  // at most 79, and 29 February in 2023, which is not a leap year, while the scripts above set
  // that day in 2024.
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
    // A refusal must come before any output is created. All cases share Out, so a file left by one
    // would also fail those after it.
    EXPECT_FALSE(std::filesystem::exists(Out));
  }
  std::filesystem::remove(Input);
}

// --fix over the suite's damaged files: each comes back as the suite's sound file it was made
// from, byte for byte (but the one whose image data is gone, which is rebuilt); a file beyond
// repair fails with the reason and leaves no output.
TEST(EditToolFix, SuiteFilesAreRepairedOrRefused) {
  const std::string Out = TestTempDir() + "/fixed.png";
  // One grey pixel fills one byte at depths 1, 2, 4 and 8 alike, as (1 × 8 + 7) / 8 is still 1.
  // The length of the image data therefore cannot tell which depth the invalid 3 should have been.
  const std::string Ambiguous =
      PngBuilder().Ihdr(1, 1, 3, 0).ImageData({0, 0x80}).Iend().WriteFile("fix-ambiguous.png");
  // A null Sound marks a result with no file to compare with: one image is rebuilt and so cannot
  // match its source, and the other is refused.
  const struct {
    std::string File;
    const char* Said;  // on standard error
    const char* Sound; // the suite's file it comes back as; null: not compared
    int Status;
  } Cases[] = {
      {"xcsn0g01.png", "IDAT: bad CRC recomputed", "basn0g01.png", 0},
      {"xhdn0g08.png", "IHDR: bad CRC recomputed", "basn0g08.png", 0},
      {"xdtn0g01.png", "image data rebuilt", nullptr, 0},
      {"xcrn0g04.png", "fixed: signature mended: its LF bytes had become CR", "basn0g04.png", 0},
      {"xlfn0g04.png", "fixed: offset 49: IDAT: 1 byte the transfer changed restored",
       "basn0g04.png", 0},
      {"xs1n0g01.png", "fixed: signature mended: its first byte had lost its high bit",
       "basn0g01.png", 0},
      {"xs2n0g01.png", "fixed: signature mended: 1 of its 8 bytes were damaged", "basn0g01.png", 0},
      {"xs4n0g01.png", "fixed: signature mended: 1 of its 8 bytes were damaged", "basn0g01.png", 0},
      {"xs7n0g01.png", "fixed: signature mended: 1 of its 8 bytes were damaged", "basn0g01.png", 0},
      {"xc1n0g08.png", "fixed: IHDR: colour type 1 to 0", "basn0g08.png", 0},
      {"xc9n2c08.png", "fixed: IHDR: colour type 9 to 2", "basn2c08.png", 0},
      {"xd0n2c08.png", "fixed: IHDR: bit depth 0 to 8", "basn2c08.png", 0},
      {"xd3n2c08.png", "fixed: IHDR: bit depth 3 to 8", "basn2c08.png", 0},
      {"xd9n2c08.png", "fixed: IHDR: bit depth 99 to 8", "basn2c08.png", 0},
      {Ambiguous, "beyond repair: the IHDR chunk's colour type 0 with bit depth 3 cannot be",
       nullptr, 1},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.File);
    // Bare names are files of the suite; the ambiguous file comes with its full path, recognised
    // by the slash.
    const std::string Input = Case.File.find('/') == std::string::npos
                                  ? TestDataPath("pngsuite/" + Case.File)
                                  : Case.File;
    const TToolRun Run = RunEditTool({"--fix", "--out", Out, Input});
    EXPECT_EQ(Run.Status, Case.Status) << Run.Err;
    EXPECT_NE(Run.Err.find(Case.Said), std::string::npos) << Run.Err;
    if (Case.Status == 0) {
      EXPECT_EQ(Pngcheck(Out), 0);
      EXPECT_FALSE(ValidatePng(ReadFileBytes(Out)).HasErrors());
      if (Case.Sound) {
        EXPECT_EQ(ReadFileBytes(Out),
                  ReadFileBytes(TestDataPath(std::string("pngsuite/") + Case.Sound)));
      }
    } else {
      EXPECT_FALSE(std::filesystem::exists(Out));
    }
    // Removed after each case, so that a refused one later in the table does not find the output
    // of a repaired one.
    std::filesystem::remove(Out);
  }
  std::filesystem::remove(Ambiguous);
}

// An animation cut inside its last frame: the whole frames stay, acTL counts them, and
// pngcheck takes the result.
TEST(EditToolFix, ACutAnimationKeepsItsWholeFrames) {
  // The 26 bytes of an fcTL: sequence number, width, height, x and y offset, a delay of 1/10
  // second, then dispose and blend operation 0.
  auto Control = [](uint32_t Sequence) {
    return Concat({Be32(Sequence), Be32(2), Be32(2), Be32(0), Be32(0), Be16(1), Be16(10), {0, 0}});
  };
  // An fdAT payload is a sequence number followed by zlib data. fcTL and fdAT share one count, so
  // the file runs 0, 1, 2, 3 and, in the cut chunk, 4.
  const Bytes Frame = Concat({Be32(2), Deflate(Scanlines)});
  // The acTL announces three frames. The last fdAT declares the full length but lacks its final
  // five payload bytes and its CRC, and no IEND follows; its own number 4 replaces the 2 at the
  // start of Frame.
  const std::string Input = PngBuilder()
                                .Ihdr(2, 2, 8, 2)
                                .Chunk("acTL", Concat({Be32(3), Be32(0)}))
                                .Chunk("fcTL", Control(0))
                                .ImageData(Scanlines)
                                .Chunk("fcTL", Control(1))
                                .Chunk("fdAT", Frame)
                                .Chunk("fcTL", Control(3))
                                .Raw(Concat({Be32(uint32_t(Frame.size())), Text("fdAT"), Be32(4),
                                             Bytes(Frame.begin() + 4, Frame.end() - 5)}))
                                .WriteFile("fix-animation.png");
  const std::string Out = TestTempDir() + "/fix-animation-out.png";
  const TToolRun Run = RunEditTool({"--fix", "--out", Out, Input});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  // Frames count from 0, so frame 2 is the third. Its only fdAT is the incomplete one, hence 0
  // whole fdAT chunks dropped.
  EXPECT_NE(Run.Err.find("fixed: frame 2 cut short: dropped with its fcTL and 0 fdAT chunks"),
            std::string::npos)
      << Run.Err;
  EXPECT_NE(Run.Err.find("fixed: acTL: frame count 3 mended to 2"), std::string::npos) << Run.Err;
  const Bytes Fixed = ReadFileBytes(Out);
  // The orphaned fcTL is gone together with the cut data, and an IEND closes the file.
  EXPECT_EQ(NamesOf(Fixed),
            (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "IEND"}));
  // Stricter than HasErrors, as used elsewhere: the validator may not list a problem of any
  // severity.
  EXPECT_TRUE(ValidatePng(Fixed).Problems.empty());
  EXPECT_EQ(Pngcheck(Out), 0);
  std::filesystem::remove(Out);
  std::filesystem::remove(Input);
}

// Trailing bytes and a missing IEND, then a real image cut at a hundred points after IHDR:
// each repaired file is accepted by pngcheck and keeps every row that was readable.
TEST(EditToolFix, TrailingBytesMissingEndAndCutImagesAreRepaired) {
  const Bytes Whole = ReadFileBytes(TestDataPath("pngsuite/basn2c16.png"));
  const std::string Input = TestTempDir() + "/damaged.png";
  const std::string Out = TestTempDir() + "/fixed.png";
  // Replaces the whole input file, so one path serves each kind of damage in turn.
  auto Write = [&](const Bytes& File) {
    FILE* F = std::fopen(Input.c_str(), "wb");
    ASSERT_TRUE(F);
    std::fwrite(File.data(), 1, File.size(), F);
    std::fclose(F);
  };
  // The appended text is 19 bytes long, the number the message below must give.
  Write(Concat({Whole, Text("some trailing bytes")}));
  TToolRun Run = RunEditTool({"--fix", "--out", Out, Input});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_NE(Run.Err.find("dropped 19 bytes after IEND"), std::string::npos) << Run.Err;
  EXPECT_EQ(ReadFileBytes(Out), Whole);
  // An IEND chunk is 12 bytes: a zero length, the name and the CRC. Putting it back must restore
  // the original exactly.
  Write(Bytes(Whole.begin(), Whole.end() - 12));
  Run = RunEditTool({"--fix", "--out", Out, Input});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_NE(Run.Err.find("IEND added"), std::string::npos) << Run.Err;
  EXPECT_EQ(ReadFileBytes(Out), Whole);

  TLibPngImage Original;
  std::string Error;
  ASSERT_TRUE(DecodeWithLibPng(Whole, Original, Error)) << Error;
  // The signature takes 8 bytes and the IHDR chunk 25, that is 12 bytes of framing and 13 of
  // payload.
  const size_t HeaderEnd = 8 + 25;
  int64_t LastKept = 0;
  for (int Point = 0; Point < 100; ++Point) {
    // Spreads the cuts evenly between the end of IHDR and the start of IEND: point 0 keeps just
    // the header, point 50 half of the range and point 99 nearly all of it. IHDR stays whole and
    // IEND is missing in each file.
    const size_t Cut = HeaderEnd + (Whole.size() - 12 - HeaderEnd) * size_t(Point) / 100;
    SCOPED_TRACE(Cut);
    Write(Bytes(Whole.begin(), Whole.begin() + static_cast<ptrdiff_t>(Cut)));
    Run = RunEditTool({"--fix", "--out", Out, Input});
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    ASSERT_EQ(Pngcheck(Out), 0);
    // Without a rebuild (only the CRC of the image data was cut) every row is kept.
    const size_t Said = Run.Err.find(" rows kept");
    // Takes the number directly before " rows kept" by searching back to the space in front of it:
    // a message ending in "7 rows kept" gives 7. The wording of the tool's message is therefore
    // part of what this test relies on.
    const int64_t Kept = Said == std::string::npos
                             ? int64_t{Original.Height}
                             : std::stoll(Run.Err.substr(Run.Err.rfind(' ', Said - 1) + 1));
    // Works because the cuts only move towards the end of the file; the loop must keep that order.
    EXPECT_GE(Kept, LastKept) << "a longer file keeps at least the rows of a shorter one";
    LastKept = Kept;
    TLibPngImage Fixed;
    ASSERT_TRUE(DecodeWithLibPng(ReadFileBytes(Out), Fixed, Error)) << Error;
    // Stops the test on a size mismatch, as the ranges compared below assume equally long pixel
    // arrays.
    ASSERT_EQ(Fixed.Pixels.size(), Original.Pixels.size());
    // Pixels holds one 32-bit value for each pixel, row after row, so this is the index of the
    // first pixel that was not kept.
    const size_t KeptPixels = size_t(Kept) * Original.Width;
    EXPECT_TRUE(std::equal(Fixed.Pixels.begin(),
                           Fixed.Pixels.begin() + static_cast<ptrdiff_t>(KeptPixels),
                           Original.Pixels.begin()));
    // Colour samples of zero decode to opaque black, 0xFF000000, with the alpha in the top byte.
    // If all rows were kept the range is empty and the check passes.
    EXPECT_TRUE(std::all_of(Fixed.Pixels.begin() + static_cast<ptrdiff_t>(KeptPixels),
                            Fixed.Pixels.end(), [](uint32_t P) { return P == 0xFF000000u; }))
        << "the rows after are zero rows";
  }
  // LastKept now belongs to the longest of the cut files. Without this check a repair that kept no
  // rows at all would pass the loop.
  EXPECT_GT(LastKept, 16) << "a file cut near its end keeps most rows";
  std::filesystem::remove(Input);
  std::filesystem::remove(Out);
}
