// pnglumora-info run as a program: its plain-text report over the PngSuite against the
// checked-in expected output, the JSON form, the exit statuses, the write options, and its
// agreement with the view code the viewer uses.
#include "AnimationFixtures.h"
#include "CheckReport.h"
#include "ChildProcess.h"
#include "HostileCases.h"
#include "InfoReport.h"
#include "LayoutReport.h"
#include "PngBuilder.h"
#include "QuickCommandLine.h"
#include "SegmentChecking.h"
#include "platform/Exceptions.h"
#include "png/ByteOrder.h"
#include "png/ZLib.h"
#include "png32/LibPngReference.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;

namespace {

const std::string PngSuiteDir = TestDataPath("pngsuite");

struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

std::string Quote(const std::string& Text) {
  std::string Out = "'";
  for (char C : Text)
    Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

std::string ReadText(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

// Runs the tool in Dir under the C locale, with standard input from Input. With Merge,
// standard error goes into Out as well, in the order the tool wrote it.
TRun RunTool(const std::vector<std::string>& Args, const std::string& Dir = PngSuiteDir,
             bool Merge = false, const std::string& Input = "/dev/null") {
  const std::string OutFile = TestTempDir() + "/tool.out";
  const std::string ErrFile = TestTempDir() + "/tool.err";
  std::string Command = "cd " + Quote(Dir) + " && LC_ALL=C " + Quote(LUMORA_INFO_TOOL);
  for (const auto& Arg : Args)
    Command += " " + Quote(Arg);
  Command +=
      " <" + Quote(Input) + " >" + Quote(OutFile) + (Merge ? " 2>&1" : " 2>" + Quote(ErrFile));
  TRun Run;
  const int Raw = std::system(Command.c_str());
  Run.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  Run.Out = ReadText(OutFile);
  Run.Err = Merge ? "" : ReadText(ErrFile);
  return Run;
}

// Runs a shell command; Out holds its standard output and standard error.
TRun RunCommand(const std::string& Command) {
  TShellRun Shell = RunShell(Command + " 2>&1");
  TRun Run;
  Run.Status = Shell.Status;
  Run.Out = std::move(Shell.Output);
  return Run;
}

json RunJson(const std::vector<std::string>& Args, int ExpectedStatus = 0) {
  std::vector<std::string> All = {"--json"};
  All.insert(All.end(), Args.begin(), Args.end());
  const TRun Run = RunTool(All);
  EXPECT_EQ(Run.Status, ExpectedStatus) << Run.Err;
  return json::parse(Run.Out);
}

// The PngSuite's file names, sorted.
std::vector<std::string> PngSuiteNames() {
  std::vector<std::string> Names;
  for (const std::string& Path : PngSuiteFiles())
    Names.push_back(fs::path(Path).filename().string());
  return Names;
}

// A 2 × 2 truecolour image whose image data is not a zlib stream: it loads, and fails to decode.
std::string UndecodableFile() {
  return PngBuilder()
      .Ihdr(2, 2, 8, 2)
      .Idat(Text("not deflated"))
      .Iend()
      .WriteFile("undecodable.png");
}

TLibPngImage LibPngDecode(const std::string& Path) {
  TLibPngImage Image;
  std::string Error;
  const Bytes File = ReadFileBytes(Path);
  EXPECT_TRUE(DecodeWithLibPng(File, Image, Error)) << Path << ": " << Error;
  return Image;
}

} // namespace

// --- Plain text over the PngSuite ------------------------------------------------------------

// The whole suite, load failures included, against the reviewed expected output. Set
// LUMORA_UPDATE_GOLDEN=1 to write the expected output anew after a deliberate change.
TEST(InfoToolText, PngSuiteMatchesExpectedOutput) {
  const std::string Golden = TestDataPath("info/pngsuite.golden.txt");
  const TRun Run = RunTool(PngSuiteNames(), PngSuiteDir, /*Merge=*/true);
  EXPECT_EQ(Run.Status, 1) << "the suite's broken files must fail";
  if (std::getenv("LUMORA_UPDATE_GOLDEN")) {
    std::ofstream(Golden, std::ios::binary) << Run.Out;
    GTEST_SKIP() << "wrote " << Golden;
  }
  const std::string Expected = ReadText(Golden);
  ASSERT_FALSE(Expected.empty()) << Golden;
  if (Run.Out != Expected) {
    const std::string Actual = TestTempDir() + "/pngsuite.actual.txt";
    std::ofstream(Actual, std::ios::binary) << Run.Out;
    FAIL() << "output differs from " << Golden << "; see: diff " << Golden << " " << Actual;
  }
}

// Every cell stays on its line: line breaks and other control characters are escaped.
TEST(InfoToolText, ControlCharactersAreEscaped) {
  EXPECT_EQ(EscapeCell("a\nb\tc\\d\r\x01\x7F"), "a\\nb\\tc\\\\d\\r\\x01\\x7F");
  const std::string File = PngBuilder()
                               .Ihdr(1, 1, 8, 0)
                               .Chunk("tEXt", Text(std::string("Comment\0two\nlines", 17)))
                               .ImageData({0, 0})
                               .Iend()
                               .WriteFile("text-lines.png");
  const TRun Run = RunTool({File});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_NE(Run.Out.find("    Comment  two\\nlines\n"), std::string::npos) << Run.Out;
}

// --- Agreement with the viewer's view code ---------------------------------------------------

class InfoToolAgreesWithViews : public testing::TestWithParam<const char*> {};

// Files that between them reach every view kind the PngSuite has: header, palette, gamma,
// time, the three text chunks, histogram, background, chromaticities, physical dimensions,
// significant bits, and the generic view (tRNS, sPLT, eXIf).
INSTANTIATE_TEST_SUITE_P(PngSuite, InfoToolAgreesWithViews,
                         testing::Values("basn3p08.png", "cm7n0g04.png", "ctzn0g04.png",
                                         "cten0g04.png", "ch1n3p04.png", "bgbn4a08.png",
                                         "ccwn2c08.png", "cdfn2c08.png", "cs3n3p08.png",
                                         "tbrn2c08.png", "ps1n0g08.png", "exif2c08.png"),
                         [](const auto& Info) {
                           std::string Name = Info.param;
                           return Name.substr(0, Name.find('.'));
                         });

TEST_P(InfoToolAgreesWithViews, ChunksAndRowsAreTheViewsOwn) {
  const std::string Name = GetParam();
  TPortableNetworkGraphic32 Document;
  Document.LoadFromFile(PngSuiteDir + "/" + Name);
  const auto Nodes = ChunkTreeNodes(Document);

  const json Report = RunJson({Name});
  ASSERT_EQ(Report.size(), 1u);
  const json& Chunks = Report[0]["chunks"];
  ASSERT_EQ(Chunks.size(), Nodes.size());
  const TRun Text = RunTool({Name});
  size_t Position = 0;
  for (size_t I = 0; I < Nodes.size(); ++I) {
    SCOPED_TRACE(Nodes[I].Text);
    const TChunkView View = BuildChunkView(*Nodes[I].Chunk, TViewLocale::Fixed());
    EXPECT_EQ(Chunks[I]["name"], Nodes[I].Text);
    EXPECT_EQ(Chunks[I]["columns"].get<std::vector<std::string>>(), View.Columns);
    EXPECT_EQ(Chunks[I]["rows"].get<std::vector<TViewRow>>(), View.Rows);
    if (View.StatusText) {
      EXPECT_EQ("Chunk Size: " + Chunks[I]["size"].dump(), *View.StatusText);
    } else {
      EXPECT_TRUE(Chunks[I]["size"].is_null());
    }

    // The plain text holds the same cells, in the same order, one row a line.
    auto Expect = [&](const std::string& Start, const std::string& End) {
      const size_t Line = Text.Out.find("\n" + Start, Position);
      ASSERT_NE(Line, std::string::npos) << Start;
      if (End.empty()) {
        Position = Line + Start.size();
        return;
      }
      const size_t LineEnd = Text.Out.find('\n', Line + 1);
      const std::string Found = Text.Out.substr(Line + 1, LineEnd - Line - 1);
      EXPECT_TRUE(Found.size() >= End.size() && Found.ends_with(End)) << Found;
      Position = LineEnd;
    };
    Expect("  " + Nodes[I].Text, Nodes[I].Text);
    if (View.StatusText)
      Expect("    " + *View.StatusText, *View.StatusText);
    Expect("    " + View.Columns[0] + " ", View.Columns[1]);
    for (const TViewRow& Row : View.Rows) {
      if (Row[1].empty())
        Expect("    " + EscapeCell(Row[0]) + "\n", ""); // no padding after the caption
      else
        Expect("    " + EscapeCell(Row[0]) + " ", EscapeCell(Row[1]));
    }
  }
}

// --- JSON -----------------------------------------------------------------------------------

TEST(InfoToolJson, ShapeOfLoadedBrokenAndUndecodableFiles) {
  const std::string Undecodable = UndecodableFile();
  const json Report = RunJson({"--decode", "basn3p02.png", "xs1n0g01.png", Undecodable}, 1);
  ASSERT_TRUE(Report.is_array());
  ASSERT_EQ(Report.size(), 3u);

  const json& Good = Report[0];
  EXPECT_EQ(Good["file"], "basn3p02.png");
  EXPECT_EQ(Good["ok"], true);
  EXPECT_TRUE(Good["error"].is_null());
  EXPECT_EQ(Good["header"], json::parse(R"({"width": 32, "height": 32, "bit_depth": 2,
                                            "color_type": 3, "interlace_method": 0})"));
  EXPECT_EQ(Good["decoded"], true);
  EXPECT_FALSE(Good.contains("timings"));
  ASSERT_TRUE(Good["chunks"].is_array());
  std::vector<std::string> Names;
  for (const json& Chunk : Good["chunks"]) {
    for (const char* Key : {"name", "size", "columns", "rows"})
      EXPECT_TRUE(Chunk.contains(Key)) << Key;
    EXPECT_TRUE(Chunk["size"].is_number_unsigned());
    for (const json& Row : Chunk["rows"])
      EXPECT_EQ(Row.size(), Chunk["columns"].size());
    Names.push_back(Chunk["name"]);
  }
  EXPECT_EQ(Names, (std::vector<std::string>{"IHDR", "PLTE", "gAMA", "sBIT"}));
  EXPECT_EQ(Good["chunks"][1]["columns"], json::parse(R"(["Index", "Color"])"));
  EXPECT_EQ(Good["chunks"][1]["rows"][1], json::parse(R"(["1", "#FF0000"])"));

  const json& Broken = Report[1];
  EXPECT_EQ(Broken["ok"], false);
  EXPECT_EQ(Broken["error"], "Not a valid PNG file");
  EXPECT_TRUE(Broken["header"].is_null());
  EXPECT_EQ(Broken["chunks"], json::array());

  const json& Bad = Report[2];
  EXPECT_EQ(Bad["ok"], false);
  EXPECT_TRUE(Bad["error"].is_null());
  ASSERT_TRUE(Bad["decoded"].is_string());
  EXPECT_FALSE(Bad["decoded"].get<std::string>().empty());
  EXPECT_EQ(Bad["header"]["width"], 2);
}

TEST(InfoToolJson, UnknownChunkHasNoSizeAndTimingsAreTheViewersRows) {
  const std::string File = PngBuilder()
                               .Ihdr(1, 1, 8, 0)
                               .Chunk("prIv", Text("abc"))
                               .ImageData({0, 0})
                               .Iend()
                               .WriteFile("private.png");
  const json Report = RunJson({"--timings", File});
  const json& Chunk = Report[0]["chunks"][1];
  EXPECT_EQ(Chunk["name"], "prIv");
  EXPECT_TRUE(Chunk["size"].is_null());
  EXPECT_EQ(Chunk["rows"], json::parse(R"([["Chunk Name", "prIv"], ["Chunk Size", "3"]])"));

  const json& Timings = Report[0]["timings"];
  ASSERT_EQ(Timings.size(), 3u);
  const char* Captions[] = {"loading time", "interpreting time", "building tree time"};
  for (size_t I = 0; I < 3; ++I) {
    EXPECT_EQ(Timings[I][0], Captions[I]);
    const std::string Value = Timings[I][1];
    EXPECT_TRUE(Value.ends_with(" ms")) << Value;
    EXPECT_EQ(Value.find(','), std::string::npos) << "the C locale writes a full stop";
  }
}

// Under a locale with a decimal comma the fractions and dates come out as the viewer writes
// them there. The locale is compiled into the test's folder; without glibc's locale sources
// the test is skipped.
TEST(InfoToolLocale, FollowsTheUsersLocale) {
  const std::string LocaleDir = TestTempDir() + "/locales";
  fs::create_directories(LocaleDir);
  const std::string Compile =
      "localedef -c -i de_DE -f UTF-8 " + Quote(LocaleDir + "/de_DE.UTF-8") + " >/dev/null 2>&1";
  if (std::system(Compile.c_str()) == -1 || !fs::exists(LocaleDir + "/de_DE.UTF-8"))
    GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";

  const std::string File = PngBuilder()
                               .Ihdr(1, 1, 8, 0)
                               .Chunk("gAMA", Be32(45455))
                               .Chunk("tIME", Concat({Be16(2004), {2, 29, 13, 5, 9}}))
                               .ImageData({0, 0})
                               .Iend()
                               .WriteFile("locale.png");
  // glibc's newlocale keeps its copy of LOCPATH, which a leak check would report.
  const std::string Command = "ASAN_OPTIONS=detect_leaks=0 LOCPATH=" + Quote(LocaleDir) +
                              " LC_ALL=de_DE.UTF-8 " + Quote(LUMORA_INFO_TOOL) + " " + Quote(File);
  const TRun Run = RunCommand(Command);
  const std::string& Out = Run.Out;
  EXPECT_EQ(Run.Status, 0) << Out;
  EXPECT_NE(Out.find("    Gamma  0,454549998044968\n"), std::string::npos) << Out;
  EXPECT_NE(Out.find("    Time  29.02.2004 13:05:09\n"), std::string::npos) << Out;

  // The same file under the C locale.
  const TRun C = RunTool({File});
  EXPECT_NE(C.Out.find("    Gamma  0.454549998044968\n"), std::string::npos) << C.Out;
  EXPECT_NE(C.Out.find("    Time  02/29/04 13:05:09\n"), std::string::npos) << C.Out;
}

// --- Exit statuses ----------------------------------------------------------------------------

struct TStatusCase {
  const char* Name;
  std::vector<std::string> Args;
  int Status;
  const char* ErrContains; // empty: standard error stays empty
  friend void PrintTo(const TStatusCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class InfoToolStatus : public testing::TestWithParam<TStatusCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, InfoToolStatus,
    testing::Values(
        TStatusCase{"AllLoad", {"basn0g01.png", "basn2c08.png"}, 0, ""},
        TStatusCase{"MissingFile", {"missing.png"}, 1, "missing.png: File does not exists"},
        TStatusCase{"Directory", {"."}, 1, ".: Is a directory"},
        // Any other file that cannot be read: the system's reason.
        TStatusCase{"NotADirectory", {"basn0g01.png/x"}, 1, "basn0g01.png/x: Not a directory"},
        // An endless device is refused at its first bytes, not read to the end.
        TStatusCase{"EndlessDevice", {"/dev/zero"}, 1, "/dev/zero: Not a valid PNG file"},
        TStatusCase{"CrcError", {"xcrn0g04.png"}, 1, "xcrn0g04.png: "},
        TStatusCase{"DecodeOnlyWhenAsked", {"@undecodable"}, 0, ""},
        TStatusCase{"DecodeFailure", {"--decode", "@undecodable"}, 1, "undecodable.png: "},
        TStatusCase{"NoFile", {}, 2, "FILE is required"},
        TStatusCase{"UnknownOption", {"--frobnicate", "basn0g01.png"}, 2, "--frobnicate"},
        TStatusCase{"PamNeedsOneFile",
                    {"--pam", "x.pam", "basn0g01.png", "basn2c08.png"},
                    2,
                    "exactly one FILE"},
        TStatusCase{"TransparencyNeedsPam", {"--transparency", "tbrn2c08.png"}, 2, "--pam"},
        TStatusCase{"InterlaceNeedsOut", {"--interlace", "adam7", "basn0g01.png"}, 2, "--out"},
        TStatusCase{"OneStandardOutput",
                    {"--pam", "-", "--reencode", "-", "basn0g01.png"},
                    2,
                    "only one output"},
        TStatusCase{"JsonOrJsonLines", {"--json", "--jsonl", "basn0g01.png"}, 2, "--json"},
        TStatusCase{"OutNeedsChange", {"--out", "x.png", "basn0g01.png"}, 2, "--interlace"},
        TStatusCase{"BadInterlaceName",
                    {"--interlace", "line", "--out", "x.png", "basn0g01.png"},
                    2,
                    "--interlace"},
        TStatusCase{
            "LevelOutOfRange", {"--level", "10", "--out", "x.png", "basn0g01.png"}, 2, "--level"},
        TStatusCase{"OptimizeLevelIsOneOfThree",
                    {"--optimize=best", "--out", "x.png", "basn0g01.png"},
                    2,
                    "fast, normal or max"},
        // The level follows '=' only: a word after --optimize is a FILE.
        TStatusCase{"OptimizeLevelOnlyAfterEquals",
                    {"--optimize", "fast", "--out", "x.png", "basn0g01.png"},
                    2,
                    "exactly one FILE"},
        TStatusCase{"OptimizeNeedsOut", {"--optimize", "basn0g01.png"}, 2, "--out"},
        TStatusCase{"OptimizeTakesRemovalsOnly",
                    {"--optimize", "--set-text", "Title=x", "--out", "x.png", "basn0g01.png"},
                    2,
                    "--remove, --keep and --strip"},
        TStatusCase{"OptimizeNotWithLevel",
                    {"--optimize", "--level", "9", "--out", "x.png", "basn0g01.png"},
                    2,
                    "--level"},
        TStatusCase{"OptimizeBrokenFile",
                    {"--optimize", "--out", "x.png", "xcrn0g04.png"},
                    1,
                    "xcrn0g04.png: "},
        // --segments: a count the image does not allow is bad usage, also when only the loaded
        // file tells (none of these writes x.png).
        TStatusCase{"SegmentsFromTwo",
                    {"--segments", "1", "--out", "x.png", "basn0g01.png"},
                    2,
                    "--segments takes 2 or more"},
        TStatusCase{"SegmentsBelowTheHeight",
                    {"--segments", "32", "--out", "x.png", "basn0g01.png"},
                    2,
                    "--segments takes 2 to 31 for this image of 32 rows, not 32"},
        TStatusCase{"SegmentsBelowTheHeightReencoded",
                    {"--segments", "40", "--reencode", "x.png", "basn0g01.png"},
                    2,
                    "2 to 31 for this image of 32 rows, not 40"},
        TStatusCase{"SegmentsBelowTheHeightOptimized",
                    {"--segments", "32", "--optimize", "--out", "x.png", "basn0g01.png"},
                    2,
                    "2 to 31 for this image of 32 rows, not 32"},
        TStatusCase{"SegmentsOfATwoRowImage",
                    {"--segments", "2", "--out", "x.png", "s02n3p01.png"},
                    2,
                    "3 rows or more; this one has 2"},
        TStatusCase{"SegmentsNotWithAdam7",
                    {"--segments", "4", "--interlace", "adam7", "--out", "x.png", "basn0g01.png"},
                    2,
                    "does not go with --interlace adam7"},
        TStatusCase{"SegmentsOfAnInterlacedFileWithoutInterlaceNone",
                    {"--segments", "4", "--out", "x.png", "basi0g01.png"},
                    2,
                    "--interlace none"},
        TStatusCase{"SegmentsNeedAnOutput", {"--segments", "4", "basn0g01.png"}, 2, "--reencode"},
        TStatusCase{"SegmentsWithEditsOnlyOptimized",
                    {"--segments", "4", "--strip", "--out", "x.png", "basn0g01.png"},
                    2,
                    "only with --optimize"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_P(InfoToolStatus, ExitStatusAndMessage) {
  std::vector<std::string> Args = GetParam().Args;
  for (auto& Arg : Args)
    if (Arg == "@undecodable")
      Arg = UndecodableFile();
  const TRun Run = RunTool(Args);
  EXPECT_EQ(Run.Status, GetParam().Status) << Run.Err;
  const std::string Expected = GetParam().ErrContains;
  if (Expected.empty()) {
    EXPECT_EQ(Run.Err, "");
  } else {
    EXPECT_NE(Run.Err.find(Expected), std::string::npos) << Run.Err;
  }
  // Bad usage: the problem and where help is, two lines, without the whole help.
  if (GetParam().Status == 2) {
    EXPECT_TRUE(Run.Err.starts_with("pnglumora-info: ")) << Run.Err;
    const size_t FirstEnd = Run.Err.find('\n');
    ASSERT_NE(FirstEnd, std::string::npos) << Run.Err;
    EXPECT_LT(Run.Err.find(Expected), FirstEnd) << Run.Err;
    EXPECT_EQ(Run.Err.substr(FirstEnd + 1), "Try 'pnglumora-info --help' for more information.\n");
  }
}

// A failing file in the middle does not stop the ones after it.
TEST(InfoToolStatusOrder, GoesOnAfterAFailure) {
  const TRun Run = RunTool({"basn0g01.png", "xs1n0g01.png", "basn2c08.png"}, PngSuiteDir, true);
  EXPECT_EQ(Run.Status, 1);
  const size_t First = Run.Out.find("basn0g01.png\n");
  const size_t Failure = Run.Out.find("xs1n0g01.png: Not a valid PNG file\n");
  const size_t Last = Run.Out.find("basn2c08.png\n");
  ASSERT_NE(Last, std::string::npos) << Run.Out;
  EXPECT_LT(First, Failure);
  EXPECT_LT(Failure, Last);
}

// A report that cannot be written is a failure, not a silent success.
TEST(InfoToolStatusOrder, UnwritableOutputFails) {
  if (!fs::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full";
  const std::string Command = Quote(LUMORA_INFO_TOOL) + " " + Quote(PngSuiteDir + "/basn0g01.png") +
                              " >/dev/full 2>/dev/null";
  const int Raw = std::system(Command.c_str());
  ASSERT_TRUE(WIFEXITED(Raw));
  EXPECT_EQ(WEXITSTATUS(Raw), 1);
}

// A tIME whose fields are out of range shows its columns without rows, as the window does,
// and counts as a failure.
TEST(InfoToolStatusOrder, UnformattableTimeIsReported) {
  const Bytes BadTime = Concat({Be16(2020), {13, 40, 12, 0, 0}});
  const std::string File = PngBuilder()
                               .Ihdr(1, 1, 8, 0)
                               .Chunk("tIME", BadTime)
                               .ImageData({0, 0})
                               .Iend()
                               .WriteFile("bad-time.png");
  const TRun Run = RunTool({File});
  EXPECT_EQ(Run.Status, 1);
  EXPECT_NE(Run.Out.find("  tIME\n    Chunk Size: 7\n    Name  Value\n"), std::string::npos)
      << Run.Out;
  EXPECT_EQ(Run.Out.find("    Time"), std::string::npos) << Run.Out;
  EXPECT_NE(Run.Err.find("bad-time.png: tIME: "), std::string::npos) << Run.Err;
}

// --- Files larger than their chunks ----------------------------------------------------------

// A small image followed by gigabytes the file system does not store: the report reads the
// file up to the end of IEND, so it costs what the chunks hold.
TEST(InfoToolLoad, AHugeTailAfterTheEndIsNeverRead) {
  const Bytes Image = ReadFileBytes(PngSuiteDir + "/basn2c08.png");
  const std::string Path = WriteSparseFile("tail.png", Image, int64_t(3) << 30);
  constexpr int64_t Bound = 16 * HostileMiB;
  const TOutcome Outcome = RunIsolated(
      [&] {
        TPortableNetworkGraphic32 Document;
        TBitmap32 Bitmap;
        TInfoOptions Options;
        Options.Decode = true;
        const TInfoFile Info = InspectFile(Path, Document, Bitmap, Options, TViewLocale::Fixed());
        if (!Info.Succeeded())
          throw Exception(Info.Error.value_or("a view or the decoding failed"));
        std::ostringstream Text;
        WriteInfoText(Text, Info);
        Text << InfoToJson(Info).dump();
      },
      Bound);
  EXPECT_EQ(Outcome.Result, "OK");
  if (Outcome.PeakGrowth >= 0) {
    EXPECT_LE(Outcome.PeakGrowth, Bound) << "peak resident growth in bytes";
  }
}

// The JSON report carries the checker's verdict: `problems` exactly as --check --json gives
// them for the same file, and `valid` when none is an error, apart from `ok` (the file loaded).
TEST(InfoToolJson, CarriesTheChecksProblemsAndVerdict) {
  const Bytes Clean = PngBuilder().Ihdr(1, 1, 8, 0).ImageData({0, 0}).Iend().Data();
  const struct {
    const char* Name;
    Bytes File;
    bool Ok, Valid;
    const char* Message; // of one of the problems, or null for none
  } Cases[] = {
      {"clean", Clean, true, true, nullptr},
      {"no-iend", PngBuilder().Ihdr(1, 1, 8, 0).ImageData({0, 0}).Data(), true, false,
       "the file has no IEND chunk"},
      {"tail", Concat({Clean, {1, 2, 3}}), true, false, "3 bytes of data after IEND"},
      {"extra-data", PngBuilder().Ihdr(1, 1, 8, 0).ImageData({0, 0, 0, 0}).Iend().Data(), true,
       true, "after the last row"},
      {"crc-error",
       PngBuilder()
           .Ihdr(1, 1, 8, 0)
           .BadCrcChunk("tEXt", Concat({Text("Title"), {0}, Text("x")}))
           .ImageData({0, 0})
           .Iend()
           .Data(),
       false, false, "CRC error"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Path =
        PngBuilder(false).Raw(Case.File).WriteFile(std::string(Case.Name) + ".png");
    const TRun Checked = RunTool({"--check", "--json", Path});
    const json Check = json::parse(Checked.Out)[0];
    for (const char* Form : {"--json", "--jsonl"}) {
      SCOPED_TRACE(Form);
      const TRun Run = RunTool({Form, Path});
      const json Parsed = json::parse(Run.Out);
      const json& Report = std::string(Form) == "--json" ? Parsed[0] : Parsed;
      EXPECT_EQ(Report["ok"], Case.Ok);
      EXPECT_EQ(Report["valid"], Case.Valid);
      EXPECT_EQ(Report["problems"], Check["problems"]);
      if (Case.Message) {
        EXPECT_NE(Report["problems"].dump().find(Case.Message), std::string::npos)
            << Report["problems"].dump();
      } else {
        EXPECT_TRUE(Report["problems"].empty());
      }
    }
  }
  // A file that cannot be read is not valid, and has no problems to name.
  const json Missing = json::parse(RunTool({"--json", "missing.png"}).Out)[0];
  EXPECT_EQ(Missing["valid"], false);
  EXPECT_EQ(Missing["problems"], json::array());
}

// A huge tail after IEND is checked as --check checks it: by its length, never read.
TEST(InfoToolJson, AHugeTailIsCheckedAsTheCheckDoes) {
  const Bytes Image = ReadFileBytes(PngSuiteDir + "/basn2c08.png");
  const std::string Path = WriteSparseFile("json-tail.png", Image, int64_t(1) << 30);
  const json Report = json::parse(RunTool({"--jsonl", Path}).Out);
  const json Check = json::parse(RunTool({"--check", "--json", Path}).Out)[0];
  EXPECT_EQ(Report["ok"], true);
  EXPECT_EQ(Report["valid"], false);
  EXPECT_EQ(Report["problems"], Check["problems"]);
  ASSERT_EQ(Report["problems"].size(), 1u) << Report["problems"].dump();
  EXPECT_EQ(Report["problems"][0]["offset"], Image.size());
  EXPECT_NE(Report["problems"][0]["message"].get<std::string>().find(
                std::to_string(int64_t(1) << 30) + " bytes"),
            std::string::npos)
      << Report["problems"].dump();
  fs::remove(Path);
}

// Every chunk's object gives the length field of the file as `stored_length`; `fields.length`
// is the chunk's size as the library counts it, which for a zTXt is its text compressed anew.
TEST(InfoToolJson, StoredLengthIsTheFilesLengthField) {
  std::string Words;
  for (int I = 0; I < 400; ++I)
    Words += "word" + std::to_string(I * 7919 % 1000) + " ";
  const Bytes Stored = Deflate(Text(Words), 1);
  const std::string Path = PngBuilder()
                               .Ihdr(1, 1, 8, 0)
                               .Chunk("zTXt", Concat({Text("Comment"), {0, 0}, Stored}))
                               .Chunk("tEXt", Concat({Text("Title"), {0}, Text("Lumora")}))
                               .Chunk("zTXt", Concat({Text("Author"), {0, 0}, Deflate(Text("x"))}))
                               .ImageData({0, 0})
                               .Iend()
                               .WriteFile("stored-length.png");
  for (const char* Form : {"--json", "--jsonl"}) {
    SCOPED_TRACE(Form);
    const json Parsed = json::parse(RunTool({Form, Path}).Out);
    const json& Report = std::string(Form) == "--json" ? Parsed[0] : Parsed;
    std::vector<std::pair<std::string, uint64_t>> Lengths;
    for (const json& Chunk : Report["chunks"])
      Lengths.emplace_back(Chunk["name"], Chunk["stored_length"].get<uint64_t>());
    const std::vector<std::pair<std::string, uint64_t>> Expected = {
        {"IHDR", 13},
        {"zTXt", 9 + Stored.size()},
        {"tEXt", 12},
        {"zTXt", 8 + Deflate(Text("x")).size()}};
    EXPECT_EQ(Lengths, Expected);
    // The first zTXt was stored at level 1: its size counted anew differs.
    EXPECT_NE(Report["chunks"][1]["fields"]["length"], Report["chunks"][1]["stored_length"]);
  }
}

// The texts of this file inflate to the whole text budget of a document. The report goes out
// node by node, so the tool holds little more than the document, in every form, however large
// the report grows (each zero byte is printed as an escape).
TEST(InfoToolLoad, ManyLargeTextsAreReportedWithinAMemoryBound) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory hides the bound; the build without it checks it";
#endif
  const Bytes Text2MiB = ZeroBomb(2 * HostileMiB);
  PngBuilder B;
  B.Ihdr(1, 1, 8, 0);
  for (int I = 0; I < 20; ++I)
    B.Chunk("zTXt", Concat({Text("Comment"), {0, 0}, Text2MiB}));
  const std::string Path = B.ImageData({0, 0}).Iend().WriteFile("many-texts.png");
  struct TFormCase {
    const char* Option;
    int64_t BoundMiB; // peak resident size of the tool
  };
  const TFormCase Cases[] = {{"", 96}, {"--json", 96}, {"--jsonl", 96}};
  for (const TFormCase& Case : Cases) {
    SCOPED_TRACE(Case.Option);
    // The child reports the tool's peak resident size as the text of what it raises.
    const TOutcome Outcome = RunIsolated(
        [&] {
          const std::string Command =
              Quote(LUMORA_INFO_TOOL) + " " + Case.Option + " " + Quote(Path) + " >/dev/null";
          const int Raw = std::system(Command.c_str());
          if (!WIFEXITED(Raw) || WEXITSTATUS(Raw) != 0)
            throw Exception("the tool failed");
          rusage Usage{};
          getrusage(RUSAGE_CHILDREN, &Usage);
          throw Exception("peak " + std::to_string(Usage.ru_maxrss / 1024));
        },
        1024 * HostileMiB);
    ASSERT_EQ(Outcome.Result.rfind("peak ", 0), 0u) << Outcome.Result;
    EXPECT_LE(std::stoll(Outcome.Result.substr(5)), Case.BoundMiB) << "MiB at the peak";
  }
}

// --- Out of memory --------------------------------------------------------------------------

namespace {

// A valid file of Side x Side RGBA pixels, every byte 0, whose image data is a zlib stream of
// about 1 KB per MiB it inflates to.
std::string ZeroImageFile(uint32_t Side, const std::string& Name) {
  const int64_t Inflated = (int64_t{Side} * 4 + 1) * Side;
  return PngBuilder(false)
      .Raw(WithImageData(Side, Side, 8, 6, ZeroBomb((Inflated / HostileMiB + 1) * HostileMiB)))
      .WriteFile(Name);
}

// Unknown ancillary chunks of 4 KiB each after a header, written to Handle until the reader
// goes away (the writing process then ends by SIGPIPE). Each chunk makes the reader's copy
// grow a little: growing it to the exact size each time would copy the whole copy per chunk.
[[noreturn]] void WriteEndlessChunks(int Handle) {
  const Bytes Head = PngBuilder().Ihdr(1, 1, 8, 0).Data();
  PngBuilder Chunks(false);
  for (int I = 0; I < 256; ++I)
    Chunks.Chunk("prVt", Bytes(4096, 0x2A));
  const Bytes Chunk = Chunks.Data();
  auto WriteAll = [Handle](const Bytes& Data) {
    for (size_t Done = 0; Done < Data.size();) {
      const ssize_t N = write(Handle, Data.data() + Done, Data.size() - Done);
      if (N <= 0)
        _exit(0);
      Done += static_cast<size_t>(N);
    }
  };
  WriteAll(Head);
  for (;;)
    WriteAll(Chunk);
}

// Runs the tool with Args under an address-space limit of Limit bytes (set in the child before
// it starts the tool), standard input from Feed when given (run in a process of its own),
// standard output discarded; returns the exit status and standard error. The tool is killed
// by SIGALRM after 120 s, a guard against a hang.
TRun RunToolUnderLimit(const std::vector<std::string>& Args, int64_t Limit,
                       void (*Feed)(int) = nullptr) {
  int Input[2], Errors[2];
  if (pipe(Input) != 0 || pipe(Errors) != 0)
    return {};
  const pid_t Tool = fork();
  if (Tool == 0) {
    dup2(Input[0], STDIN_FILENO);
    dup2(Errors[1], STDERR_FILENO);
    const int Null = open("/dev/null", O_WRONLY);
    dup2(Null, STDOUT_FILENO);
    for (const int Handle : {Input[0], Input[1], Errors[0], Errors[1], Null})
      close(Handle);
    std::vector<std::string> Line = {LUMORA_INFO_TOOL};
    Line.insert(Line.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (std::string& Arg : Line)
      Argv.push_back(Arg.data());
    Argv.push_back(nullptr);
    alarm(120);
    if (LimitAddressSpace(Limit))
      execv(LUMORA_INFO_TOOL, Argv.data());
    _exit(127);
  }
  pid_t Feeder = -1;
  if (Feed) {
    Feeder = fork();
    if (Feeder == 0) {
      close(Input[0]);
      close(Errors[0]);
      close(Errors[1]);
      Feed(Input[1]);
    }
  }
  close(Input[0]);
  close(Input[1]);
  close(Errors[1]);
  TRun Run;
  Run.Err = ReadToEnd(Errors[0]);
  int Status = 0;
  waitpid(Tool, &Status, 0);
  Run.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -WTERMSIG(Status);
  if (Feeder > 0) {
    kill(Feeder, SIGKILL);
    waitpid(Feeder, nullptr, 0);
  }
  return Run;
}

struct TMemoryLimitCase {
  const char* Name;
  int64_t LimitMiB;
  friend void PrintTo(const TMemoryLimitCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

} // namespace

// Under the address-space limits of small machines and containers, work the memory cannot
// hold fails with "Out of memory" and a status of 1, without a hang: a buffer whose final size
// is known is reserved at once, and one that grows does so in steps of half its size, failing
// as soon as a step cannot be had (not by growing to the exact size on every write).
class InfoToolMemoryLimit : public testing::TestWithParam<TMemoryLimitCase> {};
INSTANTIATE_TEST_SUITE_P(Limits, InfoToolMemoryLimit,
                         testing::Values(TMemoryLimitCase{"Limit512MiB", 512},
                                         TMemoryLimitCase{"Limit768MiB", 768},
                                         TMemoryLimitCase{"Limit1GiB", 1024}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A valid file of 1 MB whose 16384 x 16384 RGBA pixels inflate to 1 GiB, re-interlaced.
TEST_P(InfoToolMemoryLimit, ReinterlacingAHugeImageRunsOutOfMemory) {
  if (UnderAddressSanitizer)
    GTEST_SKIP() << "an address-space limit cannot work under AddressSanitizer; the 32-bit "
                    "build runs this test";
  const std::string Input = ZeroImageFile(16384, "huge-rgba.png");
  const std::string Output = TestTempDir() + "/huge-adam7.png";
  const TRun Run = RunToolUnderLimit({"--interlace", "adam7", "--out", Output, Input},
                                     GetParam().LimitMiB * HostileMiB);
  EXPECT_EQ(Run.Status, 1) << Run.Err;
  EXPECT_EQ(Run.Err, Input + ": Out of memory while expanding memory stream\n");
  EXPECT_FALSE(fs::exists(Output));
  fs::remove(Input);
}

// Chunks that never end, on standard input.
TEST_P(InfoToolMemoryLimit, AnEndlessChunkStreamOnStandardInputRunsOutOfMemory) {
  if (UnderAddressSanitizer)
    GTEST_SKIP() << "an address-space limit cannot work under AddressSanitizer; the 32-bit "
                    "build runs this test";
  const TRun Run = RunToolUnderLimit({"-"}, GetParam().LimitMiB * HostileMiB, WriteEndlessChunks);
  EXPECT_EQ(Run.Status, 1) << Run.Err;
  EXPECT_EQ(Run.Err, "-: Out of memory while expanding memory stream\n");
}

// --- Write options ------------------------------------------------------------------------------

namespace {

std::vector<uint8_t> ReadPam(const std::string& Path, uint32_t& Width, uint32_t& Height) {
  const Bytes Data = ReadFileBytes(Path);
  const std::string Text(Data.begin(), Data.end());
  const std::string End = "ENDHDR\n";
  const size_t HeaderEnd = Text.find(End);
  EXPECT_NE(HeaderEnd, std::string::npos);
  std::istringstream Header(Text.substr(0, HeaderEnd));
  std::string Line, Magic;
  std::getline(Header, Magic);
  EXPECT_EQ(Magic, "P7");
  std::string TupleType;
  unsigned Depth = 0, MaxVal = 0;
  while (std::getline(Header, Line)) {
    std::istringstream Field(Line);
    std::string Key;
    Field >> Key;
    if (Key == "WIDTH")
      Field >> Width;
    else if (Key == "HEIGHT")
      Field >> Height;
    else if (Key == "DEPTH")
      Field >> Depth;
    else if (Key == "MAXVAL")
      Field >> MaxVal;
    else if (Key == "TUPLTYPE")
      Field >> TupleType;
  }
  EXPECT_EQ(Depth, 4u);
  EXPECT_EQ(MaxVal, 255u);
  EXPECT_EQ(TupleType, "RGB_ALPHA");
  return {Data.begin() + static_cast<std::ptrdiff_t>(HeaderEnd + End.size()), Data.end()};
}

// The zlib header's level field (0 fastest .. 3 best) of the first image-data chunk.
int ZlibLevelField(const std::string& Path) {
  TPortableNetworkGraphic Document;
  Document.LoadFromFile(Path);
  TMemoryStream Data;
  Document.CopyImageData(Data);
  EXPECT_GE(Data.DataSize(), 2);
  return static_cast<const uint8_t*>(Data.Memory())[1] >> 6;
}

uint8_t InterlaceOf(const std::string& Path) {
  TPortableNetworkGraphic Document;
  Document.LoadFromFile(Path);
  return Document.ImageHeader().GetInterlaceMethod();
}

} // namespace

class InfoToolPam : public testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(PngSuite, InfoToolPam,
                         testing::Values("basn6a08.png", "basi3p08.png", "basn0g04.png"),
                         [](const auto& Info) {
                           std::string Name = Info.param;
                           return Name.substr(0, Name.find('.'));
                         });

// Samples in R G B A order, row after row, equal to the pixels the preview would show.
TEST_P(InfoToolPam, SamplesAreTheDecodedPixels) {
  const std::string Pam = TestTempDir() + "/out.pam";
  const TRun Run = RunTool({"--pam", Pam, GetParam()});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  uint32_t Width = 0, Height = 0;
  const std::vector<uint8_t> Samples = ReadPam(Pam, Width, Height);

  TPortableNetworkGraphic32 Input;
  Input.LoadFromFile(PngSuiteDir + "/" + GetParam());
  TBitmap32 Expected;
  Expected.Assign(Input);
  ASSERT_EQ(Width, uint32_t(Expected.GetWidth()));
  ASSERT_EQ(Height, uint32_t(Expected.GetHeight()));
  ASSERT_EQ(Samples.size(), size_t{Width} * Height * 4);
  for (size_t I = 0; I < size_t{Width} * Height; ++I) {
    const uint32_t P = Expected.Bits()[I];
    const uint8_t Rgba[4] = {uint8_t(P >> 16), uint8_t(P >> 8), uint8_t(P), uint8_t(P >> 24)};
    ASSERT_TRUE(std::equal(Rgba, Rgba + 4, Samples.begin() + 4 * I)) << "pixel " << I;
  }
}

// Without a gAMA chunk the samples are the file's own: every channel in its place.
TEST(InfoToolWrite, PamHoldsTheFilesSamples) {
  const std::string File = PngBuilder()
                               .Ihdr(2, 2, 8, 6)
                               .ImageData({0, 10, 20, 30, 40, 50, 60, 70, 80, //
                                           0, 1, 2, 3, 255, 200, 150, 100, 0})
                               .Iend()
                               .WriteFile("rgba.png");
  const std::string Pam = TestTempDir() + "/rgba.pam";
  ASSERT_EQ(RunTool({"--pam", Pam, File}).Status, 0);
  uint32_t Width = 0, Height = 0;
  EXPECT_EQ(ReadPam(Pam, Width, Height),
            (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 70, 80, 1, 2, 3, 255, 200, 150, 100, 0}));
  EXPECT_EQ(Width, 2u);
  EXPECT_EQ(Height, 2u);
}

// --transparency writes the alpha the tRNS chunk gives (a key colour, palette alphas); without
// the flag the same files come out opaque.
TEST(InfoToolWrite, PamWithTransparencyHoldsTheTrnsAlpha) {
  for (const char* Name : {"tbrn2c08.png", "tbbn3p08.png", "tbwn0g16.png"}) {
    SCOPED_TRACE(Name);
    TPortableNetworkGraphic32 Input;
    Input.LoadFromFile(PngSuiteDir + "/" + Name);
    TBitmap32 Expected;
    Expected.SetSize(Input.ImageHeader().GetWidth(), Input.ImageHeader().GetHeight());
    Input.DrawToBitmap32WithTransparency(Expected);
    for (const bool Applied : {true, false}) {
      const std::string Pam = TestTempDir() + "/transparency.pam";
      std::vector<std::string> Args = {"--pam", Pam, Name};
      if (Applied)
        Args.insert(Args.begin(), "--transparency");
      const TRun Run = RunTool(Args);
      ASSERT_EQ(Run.Status, 0) << Run.Err;
      uint32_t Width = 0, Height = 0;
      const std::vector<uint8_t> Samples = ReadPam(Pam, Width, Height);
      std::filesystem::remove(Pam);
      ASSERT_EQ(Samples.size(), size_t{Width} * Height * 4);
      size_t Clear = 0;
      for (size_t I = 0; I < size_t{Width} * Height; ++I) {
        const uint32_t P = Expected.Bits()[I];
        const uint8_t Alpha = Applied ? uint8_t(P >> 24) : 255;
        const uint8_t Rgba[4] = {uint8_t(P >> 16), uint8_t(P >> 8), uint8_t(P), Alpha};
        ASSERT_TRUE(std::equal(Rgba, Rgba + 4, Samples.begin() + 4 * I)) << "pixel " << I;
        Clear += Alpha != 255;
      }
      EXPECT_EQ(Clear > 0, Applied);
    }
  }
}

TEST(InfoToolWrite, PamToUnwritablePlaceFails) {
  const TRun Run = RunTool({"--pam", "/nonexistent-dir/out.pam", "basn6a08.png"});
  EXPECT_EQ(Run.Status, 1);
  EXPECT_EQ(Run.Err.rfind("/nonexistent-dir/out.pam: ", 0), 0u) << Run.Err;
}

class InfoToolReencode : public testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(PngSuite, InfoToolReencode,
                         testing::Values("basn6a08.png", "basn3p08.png", "basi0g04.png",
                                         "basn2c16.png"),
                         [](const auto& Info) {
                           std::string Name = Info.param;
                           return Name.substr(0, Name.find('.'));
                         });

// The re-encoded file decodes, through libpng, to the pixels this library decoded.
TEST_P(InfoToolReencode, OutputDecodesToTheSamePixels) {
  const std::string Out = TestTempDir() + "/reencoded.png";
  fs::remove(Out);
  const TRun Run = RunTool({"--reencode", Out, GetParam()});
  ASSERT_EQ(Run.Status, 0) << Run.Err;

  TPortableNetworkGraphic32 Input;
  Input.LoadFromFile(PngSuiteDir + "/" + GetParam());
  TBitmap32 Expected;
  Expected.Assign(Input);
  const TLibPngImage Actual = LibPngDecode(Out);
  ASSERT_EQ(Actual.Width, uint32_t(Expected.GetWidth()));
  ASSERT_EQ(Actual.Height, uint32_t(Expected.GetHeight()));
  EXPECT_TRUE(std::equal(Actual.Pixels.begin(), Actual.Pixels.end(), Expected.Bits()));
}

// A file whose header is 0 x 0 is not written: the write fails with the library's message and
// leaves no file, and nothing on standard output for "-".
TEST(InfoToolWrite, AnImageWithoutPixelsIsNotWritten) {
  const std::string Input =
      PngBuilder().Ihdr(0, 0, 8, 2).Idat(Deflate({})).Iend().WriteFile("no-pixels.png");
  const std::string Out = TestTempDir() + "/no-pixels-out.png";
  for (const std::vector<std::string>& Write : {std::vector<std::string>{"--reencode", Out},
                                                {"--level", "1", "--out", Out},
                                                {"--level", "1", "--out", "-"}}) {
    std::vector<std::string> Args = Write;
    Args.push_back(Input);
    const TRun Run = RunTool(Args);
    EXPECT_EQ(Run.Status, 1) << Write[0];
    EXPECT_NE(Run.Err.find(Write.back() + ": Image width and height must be at least 1\n"),
              std::string::npos)
        << Run.Err;
    EXPECT_FALSE(fs::exists(Out)) << Write[0];
    if (Write.back() == "-") {
      EXPECT_EQ(Run.Out, "");
    }
  }
}

struct TSaveCase {
  const char* Name;
  const char* Input;
  std::vector<std::string> Options;
  uint8_t Interlace; // of the output
  int LevelField;    // of the output's zlib header, -1: not checked
  friend void PrintTo(const TSaveCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class InfoToolSave : public testing::TestWithParam<TSaveCase> {};
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoToolSave,
    testing::Values(
        TSaveCase{"ToAdam7", "basn6a08.png", {"--interlace", "adam7"}, 1, -1},
        TSaveCase{"ToNone", "basi6a08.png", {"--interlace", "none"}, 0, -1},
        TSaveCase{"Level1", "basn2c08.png", {"--level", "1"}, 0, 0},
        TSaveCase{"Level9", "@level1", {"--level", "9"}, 0, 3},
        TSaveCase{"Both", "basn3p08.png", {"--interlace", "adam7", "--level", "1"}, 1, 0},
        TSaveCase{"OptimizeFast", "basn2c08.png", {"--optimize=fast"}, 0, -1},
        TSaveCase{"Optimize", "basi3p02.png", {"--optimize"}, 0, -1},
        TSaveCase{"OptimizeStripped", "ct1n0g04.png", {"--strip", "--optimize=fast"}, 0, -1},
        TSaveCase{"OptimizeMax16Bit", "basn6a16.png", {"--optimize=max"}, 0, -1},
        TSaveCase{
            "OptimizeToAdam7", "tbrn2c08.png", {"--optimize", "--interlace", "adam7"}, 1, -1}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The saved file has the asked-for layout and level and still decodes to the input's pixels.
TEST_P(InfoToolSave, OutputHasTheChangeAndThePixels) {
  const TSaveCase& Case = GetParam();
  std::string Input = PngSuiteDir + "/" + Case.Input;
  if (Input.ends_with("@level1")) {
    // A file deflated at level 1: asking for the document's default level must recompress.
    Input = TestTempDir() + "/level1.png";
    ASSERT_EQ(RunTool({"--level", "1", "--out", Input, "basn2c08.png"}).Status, 0);
    ASSERT_EQ(ZlibLevelField(Input), 0);
  }
  const std::string Out = TestTempDir() + "/saved.png";
  fs::remove(Out);
  std::vector<std::string> Args = Case.Options;
  Args.insert(Args.end(), {"--out", Out, Input});
  const TRun Run = RunTool(Args);
  ASSERT_EQ(Run.Status, 0) << Run.Err;

  EXPECT_EQ(InterlaceOf(Out), Case.Interlace);
  if (Case.LevelField >= 0) {
    EXPECT_EQ(ZlibLevelField(Out), Case.LevelField);
  }
  const TLibPngImage Before = LibPngDecode(Input);
  const TLibPngImage After = LibPngDecode(Out);
  EXPECT_EQ(After.Width, Before.Width);
  EXPECT_EQ(After.Pixels, Before.Pixels);
}

// --segments N: every file the encoder writes is cut into N strips that decode on their own
// (the test's own reader follows the mARK table), shows the input's pixels in libpng, and
// --check finds nothing wrong with it.
TEST(InfoToolWrite, SegmentsCutEveryEncodedOutput) {
  const struct {
    const char* Name;
    std::vector<std::string> Options; // @OUT: the output
    const char* Input;
    uint32_t Count;
  } Cases[] = {
      {"out", {"--segments", "4", "--out", "@OUT"}, "basn2c08.png", 4},
      // The decode keeps the image data the saved document is cut from.
      {"out after a decode", {"--decode", "--segments", "4", "--out", "@OUT"}, "basn2c08.png", 4},
      {"deinterlaced at level 1",
       {"--segments", "5", "--interlace", "none", "--level", "1", "--out", "@OUT"},
       "basi6a08.png",
       5},
      // Without gAMA: the decoded bitmap that is re-encoded has the file's own samples.
      {"reencoded, a strip per row but the first",
       {"--segments", "31", "--reencode", "@OUT"},
       "f03n2c08.png",
       31},
      {"optimized", {"--segments", "3", "--optimize=max", "--out", "@OUT"}, "f04n2c08.png", 3},
      {"stripped and optimized",
       {"--strip", "--segments", "2", "--optimize", "--out", "@OUT"},
       "ct1n0g04.png",
       2},
  };
  const std::string Out = TestTempDir() + "/segmented.png";
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    fs::remove(Out);
    std::vector<std::string> Args = Case.Options;
    std::replace(Args.begin(), Args.end(), std::string("@OUT"), Out);
    Args.push_back(Case.Input);
    const TRun Run = RunTool(Args);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    const TSegmentCheck Check = CheckSegments(ReadFileBytes(Out), Case.Count);
    EXPECT_EQ(Check.Problems, std::vector<std::string>{});
    EXPECT_EQ(LibPngDecode(Out).Pixels, LibPngDecode(PngSuiteDir + "/" + Case.Input).Pixels);
    const TRun Checked = RunTool({"--check", Out});
    EXPECT_EQ(Checked.Status, 0);
    EXPECT_EQ(Checked.Out, Out + ": OK\n");
  }
  fs::remove(Out);
}

// --optimize takes the removals first: the texts --strip removes are not in its output, the
// chunks --keep names are.
TEST(InfoToolWrite, OptimizeAppliesRemovalsFirst) {
  const std::string Out = TestTempDir() + "/optimized-stripped.png";
  for (const auto& [Option, KeptText] : std::vector<std::pair<std::vector<std::string>, bool>>{
           {{"--strip"}, false}, {{"--keep", "tEXt"}, true}}) {
    fs::remove(Out);
    std::vector<std::string> Args = Option;
    Args.insert(Args.end(), {"--optimize", "--out", Out, "ct1n0g04.png"});
    const TRun Run = RunTool(Args);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    const std::string Written = ReadText(Out);
    EXPECT_EQ(Written.find("tEXt") != std::string::npos, KeptText) << Option.front();
  }
  fs::remove(Out);
}

// --optimize says on standard error what it did, and writes nothing else to standard output.
TEST(InfoToolWrite, OptimizeReportsFormatsAndSizes) {
  const std::string Out = TestTempDir() + "/optimized.png";
  fs::remove(Out);
  const TRun Run = RunTool({"--optimize", "--out", Out, "basn2c08.png"});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(Run.Out, "");
  EXPECT_NE(Run.Err.find("basn2c08.png: truecolour 8-bit -> "), std::string::npos) << Run.Err;
  EXPECT_NE(Run.Err.find(" -> " + std::to_string(fs::file_size(Out)) + " bytes ("),
            std::string::npos)
      << Run.Err;
  fs::remove(Out);
}

// A view that cannot be formatted is reported, and every write option is still carried out:
// a tIME whose second is 60 (a leap second, valid PNG) and one whose month is 13, each with
// all three writes at once.
TEST(InfoToolWrite, AViewThatCannotBeFormattedSkipsNoWrite) {
  const struct {
    const char* Name;
    Bytes Time;
    bool MustFail; // the view surely cannot be formatted
  } Cases[] = {
      {"leap-second", Concat({Be16(2016), {12, 31, 23, 59, 60}}), false},
      {"month-13", Concat({Be16(2020), {13, 40, 12, 0, 0}}), true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Name = Case.Name;
    const std::string File = PngBuilder()
                                 .Ihdr(2, 1, 8, 2)
                                 .Chunk("tIME", Case.Time)
                                 .ImageData({0, 1, 2, 3, 4, 5, 6})
                                 .Iend()
                                 .WriteFile(Name + ".png");
    const std::string Pam = TestTempDir() + "/" + Name + ".pam";
    const std::string Reencoded = TestTempDir() + "/" + Name + "-reencoded.png";
    const std::string Saved = TestTempDir() + "/" + Name + "-adam7.png";
    for (const std::string& Out : {Pam, Reencoded, Saved})
      fs::remove(Out);
    const TRun Run = RunTool(
        {"--pam", Pam, "--reencode", Reencoded, "--interlace", "adam7", "--out", Saved, File});
    if (Case.MustFail) {
      EXPECT_EQ(Run.Status, 1);
      EXPECT_NE(Run.Err.find(File + ": tIME: "), std::string::npos) << Run.Err;
    }
    EXPECT_EQ(Run.Err.find(Pam), std::string::npos) << Run.Err;
    uint32_t Width = 0, Height = 0;
    EXPECT_EQ(ReadPam(Pam, Width, Height), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
    EXPECT_EQ(LibPngDecode(Reencoded).Pixels, LibPngDecode(File).Pixels);
    EXPECT_EQ(InterlaceOf(Saved), 1);
    EXPECT_EQ(LibPngDecode(Saved).Pixels, LibPngDecode(File).Pixels);
  }
}

// --- Standard streams ---------------------------------------------------------------------------

// "-" as FILE reads standard input: the report is the file's own, under the name "-".
TEST(InfoToolStreams, DashReadsStandardInput) {
  const std::string Input = PngSuiteDir + "/ctzn0g04.png";
  for (const std::vector<std::string>& Options :
       {std::vector<std::string>{}, std::vector<std::string>{"--jsonl", "--decode"}}) {
    std::vector<std::string> Named = Options, Piped = Options;
    Named.push_back("ctzn0g04.png");
    Piped.push_back("-");
    const TRun FromFile = RunTool(Named);
    const TRun FromInput = RunTool(Piped, PngSuiteDir, false, Input);
    ASSERT_EQ(FromInput.Status, 0) << FromInput.Err;
    std::string Expected = FromFile.Out;
    const std::string Name = Options.empty() ? "ctzn0g04.png\n" : "\"file\":\"ctzn0g04.png\"";
    const std::string Dash = Options.empty() ? "-\n" : "\"file\":\"-\"";
    ASSERT_EQ(Expected.find(Name), 0u + (Options.empty() ? 0 : 1)) << Expected;
    Expected.replace(Expected.find(Name), Name.size(), Dash);
    EXPECT_EQ(FromInput.Out, Expected);
  }
}

// Standard input is read only up to the end of IEND, as a file is: a PNG file followed by an
// endless stream is reported as the file alone, and --check reads all of it.
TEST(InfoToolStreams, StandardInputStopsAtTheEndOfTheImage) {
  const std::string Tool = Quote(LUMORA_INFO_TOOL);
  const std::string File = Quote(PngSuiteDir + "/basn0g01.png");
  const TRun Endless = RunCommand("cat " + File + " /dev/zero | timeout 60 " + Tool + " -");
  EXPECT_EQ(Endless.Status, 0) << Endless.Out;
  const TRun Alone = RunTool({"-"}, PngSuiteDir, false, PngSuiteDir + "/basn0g01.png");
  EXPECT_EQ(Endless.Out, Alone.Out);

  const TRun Checked = RunCommand("{ cat " + File + "; printf abc; } | " + Tool + " --check -");
  EXPECT_EQ(Checked.Status, 1);
  EXPECT_EQ(Checked.Out, "-:164: error: IEND: 3 bytes of data after IEND\n-: 1 error\n");
}

struct TOutputCase {
  const char* Name;
  std::vector<std::string> Options; // "@OUT" stands for the output
  bool FromStandardInput;
  friend void PrintTo(const TOutputCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class InfoToolStandardOutput : public testing::TestWithParam<TOutputCase> {};
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoToolStandardOutput,
    testing::Values(TOutputCase{"Pam", {"--pam", "@OUT"}, false},
                    TOutputCase{"Reencode", {"--reencode", "@OUT"}, false},
                    TOutputCase{"Interlace", {"--interlace", "adam7", "--out", "@OUT"}, false},
                    TOutputCase{"LevelFromStandardInput", {"--level", "1", "--out", "@OUT"}, true},
                    TOutputCase{"JsonAndPam", {"--json", "--pam", "@OUT"}, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// "-" as an output writes the very bytes a file would get, and nothing else: the report is
// left out of standard output.
TEST_P(InfoToolStandardOutput, DashWritesTheFileToStandardOutput) {
  const TOutputCase& Case = GetParam();
  auto Arguments = [&](const std::string& Out) {
    std::vector<std::string> Args = Case.Options;
    std::replace(Args.begin(), Args.end(), std::string("@OUT"), Out);
    Args.push_back(Case.FromStandardInput ? "-" : "basn3p08.png");
    return Args;
  };
  const std::string Input = PngSuiteDir + "/basn3p08.png";
  const std::string File = TestTempDir() + "/output-file";
  fs::remove(File);
  const TRun ToFile = RunTool(Arguments(File), PngSuiteDir, false, Input);
  ASSERT_EQ(ToFile.Status, 0) << ToFile.Err;
  const TRun ToOutput = RunTool(Arguments("-"), PngSuiteDir, false, Input);
  EXPECT_EQ(ToOutput.Status, 0) << ToOutput.Err;
  EXPECT_EQ(ToOutput.Err, "");
  const Bytes Written = ReadFileBytes(File);
  ASSERT_FALSE(Written.empty());
  EXPECT_TRUE(ToOutput.Out == std::string(Written.begin(), Written.end()))
      << "standard output holds " << ToOutput.Out.size() << " bytes, the file " << Written.size();
}

// --- JSON lines ---------------------------------------------------------------------------------

// Over the whole suite, load failures included: one line per file, each a complete object,
// equal to that file's object in the --json document.
TEST(InfoToolJsonLines, OneLinePerFileMatchingTheJsonDocument) {
  std::vector<std::string> Args = {"--decode"};
  const auto Files = PngSuiteNames();
  Args.insert(Args.end(), Files.begin(), Files.end());
  std::vector<std::string> Lines = Args, Document = Args;
  Lines.insert(Lines.begin(), "--jsonl");
  Document.insert(Document.begin(), "--json");
  const TRun LinesRun = RunTool(Lines);
  const TRun DocumentRun = RunTool(Document);
  EXPECT_EQ(LinesRun.Status, 1);
  EXPECT_EQ(LinesRun.Err, DocumentRun.Err);
  const json Expected = json::parse(DocumentRun.Out);
  ASSERT_EQ(Expected.size(), Files.size());

  std::istringstream Stream(LinesRun.Out);
  std::string Line;
  size_t Index = 0;
  while (std::getline(Stream, Line)) {
    ASSERT_LT(Index, Files.size()) << Line;
    const json Object = json::parse(Line);
    EXPECT_EQ(Object, Expected[Index]) << Files[Index];
    ++Index;
  }
  EXPECT_EQ(Index, Files.size());
  EXPECT_TRUE(LinesRun.Out.ends_with("}\n"));
}

// Each line is written as soon as its file is done: the first line can be read while the
// second file (a pipe here) has not even been written yet.
TEST(InfoToolJsonLines, EachLineIsWrittenWhenItsFileIsDone) {
  const std::string Fifo = TestTempDir() + "/second.png";
  fs::remove(Fifo);
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  // The time-out only ends a tool that waits for ever on the pipe.
  const std::string Command = "timeout 60 " + Quote(LUMORA_INFO_TOOL) + " --jsonl " +
                              Quote(PngSuiteDir + "/basn0g01.png") + " " + Quote(Fifo);
  FILE* Pipe = popen(Command.c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  char Line[65536];
  ASSERT_NE(fgets(Line, sizeof Line, Pipe), nullptr);
  EXPECT_EQ(json::parse(Line)["file"], PngSuiteDir + "/basn0g01.png");

  const Bytes Second = ReadFileBytes(PngSuiteDir + "/basn2c08.png");
  {
    std::ofstream Writer(Fifo, std::ios::binary);
    Writer.write(reinterpret_cast<const char*>(Second.data()),
                 static_cast<std::streamsize>(Second.size()));
  }
  ASSERT_NE(fgets(Line, sizeof Line, Pipe), nullptr);
  const json Object = json::parse(Line);
  EXPECT_EQ(Object["file"], Fifo);
  EXPECT_EQ(Object["ok"], true);
  EXPECT_EQ(Object["header"]["color_type"], 2);
  EXPECT_EQ(pclose(Pipe), 0);
}

// The chunks of a JSON object come after the file's outcome and the nodes of a text report after
// its timing rows, so the report holds them until the file is done. Several megabytes of them
// (more than it holds in memory) come out in their place, byte for byte as the report of the
// whole file built at once, with the temporary folder left empty, or missing altogether.
TEST(InfoToolReport, PartsWrittenAheadComeOutInTheirPlace) {
  // Control bytes are written as escapes: six bytes each in JSON, four in text.
  Bytes Control(700 * 1024);
  for (size_t I = 0; I < Control.size(); ++I)
    Control[I] = static_cast<uint8_t>(I % 31 + 1);
  PngBuilder B;
  B.Ihdr(1, 1, 8, 0);
  for (int I = 0; I < 4; ++I)
    B.Chunk("tEXt", Concat({Text("Comment"), {0}, Control}));
  // A view that cannot be formatted: the outcome written first is a failure.
  B.Chunk("tIME", Concat({Be16(2020), {13, 40, 12, 0, 0}}));
  const std::string Path = B.ImageData({0, 0}).Iend().WriteFile("large-report.png");

  TInfoOptions Options;
  Options.Check = true;
  Options.Timings = true;
  TPortableNetworkGraphic32 Document;
  TBitmap32 Bitmap;
  const TInfoFile Info = InspectFile(Path, Document, Bitmap, Options, TViewLocale::Fixed());
  ASSERT_FALSE(Info.Succeeded());
  nlohmann::ordered_json Object = InfoToJson(Info);
  Object.erase("timings");
  // Timing values are the only part that differs between two runs.
  auto WithoutTimes = [](std::string Text) {
    for (size_t At = Text.find(" ms\n"); At != std::string::npos; At = Text.find(" ms\n", At)) {
      size_t Start = At;
      while (Start > 0 && (std::isdigit(static_cast<unsigned char>(Text[Start - 1])) ||
                           Text[Start - 1] == '.' || Text[Start - 1] == ','))
        --Start;
      Text.replace(Start, At - Start, "T");
      At = Start + 4;
    }
    return Text;
  };
  std::ostringstream Plain;
  WriteInfoText(Plain, Info);

  const std::string Temporary = TestTempDir() + "/report-tmp";
  fs::create_directory(Temporary);
  const struct {
    const char* Form;
    std::string TemporaryFolder;
    std::string Expected;
  } Cases[] = {
      {"--json", Temporary, nlohmann::ordered_json::array({Object}).dump(2) + "\n"},
      {"--jsonl", Temporary, Object.dump() + "\n"},
      {"--jsonl", Temporary + "/missing", Object.dump() + "\n"},
      {"--timings", Temporary, WithoutTimes(Plain.str())},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Form) + " " + Case.TemporaryFolder);
    const TRun Run =
        RunCommand("(TMPDIR=" + Quote(Case.TemporaryFolder) + " LC_ALL=C " +
                   Quote(LUMORA_INFO_TOOL) + " " + Case.Form + " " + Quote(Path) + " 2>/dev/null)");
    EXPECT_EQ(Run.Status, 1);
    EXPECT_TRUE(WithoutTimes(Run.Out) == Case.Expected)
        << "the output differs from the report built at once; its first "
        << std::min<size_t>(Run.Out.size(), 400) << " bytes: " << Run.Out.substr(0, 400);
    EXPECT_TRUE(fs::is_empty(Temporary)) << "a temporary file was left behind";
  }
  fs::remove_all(Temporary);
  fs::remove(Path);
}

// --- Typed fields -------------------------------------------------------------------------------

namespace {

struct TFieldsCase {
  const char* Name;
  uint8_t ColorType;
  uint8_t BitDepth;
  const char* Chunk;
  Bytes Payload;
  const char* Fields; // the expected fields, "length" left out (it is checked on its own)
  friend void PrintTo(const TFieldsCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

const Bytes TwoEntryPalette = {255, 0, 0, 0, 128, 255};

// Big-endian Exif: make (a string after the directory), orientation and one other tag whose
// values sit in the entry.
Bytes ExifBigEndian() {
  return Concat({Text("MM"),
                 {0, 42},
                 Be32(8),
                 Be16(3),
                 // tag, type, count, value or offset
                 Be16(0x010F),
                 Be16(2),
                 Be32(7),
                 Be32(50), //
                 Be16(0x0112),
                 Be16(3),
                 Be32(1),
                 {0, 6, 0, 0}, //
                 Be16(0x9286),
                 Be16(7),
                 Be32(2),
                 {1, 2, 0, 0}, //
                 Be32(0),
                 Text("Lumora"),
                 {0}});
}

// Little-endian Exif: model and date in the first directory, the pixel dimensions in the Exif
// directory it points to.
Bytes ExifLittleEndian() {
  auto Le16 = [](uint16_t V) { return Bytes{uint8_t(V), uint8_t(V >> 8)}; };
  auto Le32 = [](uint32_t V) {
    return Bytes{uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
  };
  // First directory at 8: 3 entries (8 + 2 + 36 + 4 = 50); the date at 50 (20 bytes); the
  // Exif directory at 70.
  return Concat({Text("II"),   {42, 0},
                 Le32(8),      Le16(3), //
                 Le16(0x0110), Le16(2),
                 Le32(3),      Text("L1"),
                 {0, 0}, //
                 Le16(0x0132), Le16(2),
                 Le32(20),     Le32(50), //
                 Le16(0x8769), Le16(4),
                 Le32(1),      Le32(70), //
                 Le32(0),      Text("2027:01:01 12:00:00"),
                 {0},     //
                 Le16(2), //
                 Le16(0xA002), Le16(3),
                 Le32(1),      Le16(3),
                 Le16(0), //
                 Le16(0xA003), Le16(4),
                 Le32(1),      Le32(2), //
                 Le32(0)});
}

const std::vector<TFieldsCase> FieldsCases = {
    {"Header", 2, 16, "IHDR", {}, R"({"width": 3, "height": 2, "bit_depth": 16, "color_type": 2,
      "compression_method": 0, "filter_method": 0, "interlace_method": 0})"},
    {"Palette", 3, 8, "PLTE", TwoEntryPalette, R"({"entries": ["#FF0000", "#0080FF"]})"},
    {"Gamma", 0, 8, "gAMA", Be32(45455), R"({"gamma": 0.45455})"},
    {"Chromaticities", 2, 8, "cHRM",
     Concat({Be32(31270), Be32(32900), Be32(64000), Be32(33000), Be32(30000), Be32(60000),
             Be32(15000), Be32(6000)}),
     R"({"white_x": 0.3127, "white_y": 0.329, "red_x": 0.64, "red_y": 0.33, "green_x": 0.3,
         "green_y": 0.6, "blue_x": 0.15, "blue_y": 0.06})"},
    {"RenderingIntent", 2, 8, "sRGB", {1}, R"({"rendering_intent": 1})"},
    // A profile too short for its header: the problem is named, the chunk still listed.
    {"IccProfile", 2, 8, "iCCP", Concat({Text("Display P3"), {0, 0}, Deflate(Text("profile"))}),
     R"({"profile_name": "Display P3", "compression_method": 0, "inflated_size": 7,
         "problems": ["the profile has 7 bytes, fewer than its 128-byte header"]})"},
    {"IccProfileHeader", 2, 8, "iCCP",
     Concat(
         {Text("sRGB"),
          {0, 0},
          Deflate(IccProfile(Concat({Text("desc"), Be32(0), Be32(11), Text("Lumora RGB"), {0}})))}),
     R"({"profile_name": "sRGB", "compression_method": 0, "inflated_size": 167,
         "profile_size": 167, "profile_version": "4.3.0", "device_class": "mntr",
         "color_space": "RGB ", "connection_space": "XYZ ", "profile_rendering_intent": 1,
         "profile_description": "Lumora RGB"})"},
    // 2835 pixels per metre are 72.01 dots per inch.
    {"PhysicalDimensions", 2, 8, "pHYs", Concat({Be32(2835), Be32(3780), {1}}),
     R"({"pixels_per_unit_x": 2835, "pixels_per_unit_y": 3780, "unit": 1,
         "dots_per_inch_x": 72.01, "dots_per_inch_y": 96.01})"},
    {"PhysicalDimensionsNoUnit", 2, 8, "pHYs", Concat({Be32(1), Be32(2), {0}}),
     R"({"pixels_per_unit_x": 1, "pixels_per_unit_y": 2, "unit": 0})"},
    {"Offset", 2, 8, "oFFs", Concat({Be32(uint32_t(-5)), Be32(7), {1}}),
     R"({"x": -5, "y": 7, "unit": 1})"},
    {"Calibration", 0, 16, "pCAL",
     Concat({Text("temp"),
             {0},
             Be32(0),
             Be32(65535),
             {0, 2},
             Text("K"),
             {0},
             Text("0"),
             {0},
             Text("100")}),
     R"({"calibration_name": "temp", "x0": 0, "x1": 65535, "equation_type": 0,
         "parameter_count": 2, "unit_name": "K", "parameters": ["0", "100"]})"},
    // A leap second: the fields are the chunk's own, whatever the view makes of them.
    {"Time", 2, 8, "tIME", Concat({Be16(2016), {12, 31, 23, 59, 60}}),
     R"({"time": "2016-12-31T23:59:60"})"},
    {"Text", 0, 8, "tEXt", Text("Title\0Lumi\xE8re"s),
     R"({"keyword": "Title", "text": "Lumière"})"},
    {"CompressedText", 0, 8, "zTXt", Concat({Text("Comment"), {0, 0}, Deflate(Text("two\nlines"))}),
     R"({"keyword": "Comment", "compression_method": 0, "text_state": "inflated",
         "text": "two\nlines"})"},
    // A compression method the library does not know: the text is kept, not shown.
    {"CompressedTextUnknownMethod", 0, 8, "zTXt", Concat({Text("Comment"), {0, 1}, Text("xyz")}),
     R"({"keyword": "Comment", "compression_method": 1, "text_state": "unknown_method"})"},
    {"InternationalText", 0, 8, "iTXt",
     Concat({Text("Title"),
             {0, 1, 0},
             Text("fi"),
             {0},
             Text("Otsikko"),
             {0},
             Deflate(Text("Valo \xC3\xA4\xC3\xB6"))}),
     R"({"keyword": "Title", "compression_flag": 1, "compression_method": 0,
         "language_tag": "fi", "translated_keyword": "Otsikko", "text_state": "inflated",
         "text": "Valo \u00e4\u00f6"})"},
    {"TransparencyGrey", 0, 16, "tRNS", Be16(257), R"({"gray": 257})"},
    {"TransparencyColor", 2, 8, "tRNS", Concat({Be16(1), Be16(2), Be16(3)}),
     R"({"red": 1, "green": 2, "blue": 3})"},
    {"TransparencyPalette", 3, 8, "tRNS", {0, 128}, R"({"alpha": [0, 128]})"},
    {"BackgroundGrey", 4, 8, "bKGD", Be16(5), R"({"gray": 5})"},
    {"BackgroundColor", 6, 8, "bKGD", Concat({Be16(10), Be16(20), Be16(30)}),
     R"({"red": 10, "green": 20, "blue": 30})"},
    {"BackgroundPalette", 3, 8, "bKGD", {1}, R"({"palette_index": 1})"},
    {"SignificantBitsGrey", 0, 8, "sBIT", {2}, R"({"gray": 2})"},
    {"SignificantBitsGreyAlpha", 4, 8, "sBIT", {3, 4}, R"({"gray": 3, "alpha": 4})"},
    {"SignificantBitsColorAlpha",
     6,
     8,
     "sBIT",
     {1, 2, 3, 4},
     R"({"red": 1, "green": 2, "blue": 3, "alpha": 4})"},
    {"Histogram", 3, 8, "hIST", Concat({Be16(100), Be16(200)}), R"({"frequencies": [100, 200]})"},
    {"Unknown", 0, 8, "prIv", Text("abc"), R"({})"},
    // The kinds without a class of their own, described from their payload.
    {"SuggestedPalette", 2, 8, "sPLT",
     Concat({Text("web"), {0, 8}, {255, 0, 0, 255}, Be16(7), {0, 0, 255, 128}, Be16(0)}),
     R"({"palette_name": "web", "sample_depth": 8, "entry_count": 2,
         "entries": ["255 0 0 255, frequency 7", "0 0 255 128, frequency 0"]})"},
    {"PhysicalScale", 2, 8, "sCAL", Concat({{1}, Text("0.5"), {0}, Text("1e-3")}),
     R"({"unit": 1, "pixel_width": "0.5", "pixel_height": "1e-3"})"},
    {"Stereo", 2, 8, "sTER", {1}, R"({"mode": 1})"},
    {"Exif", 2, 8, "eXIf", ExifBigEndian(),
     R"({"byte_order": "MM", "make": "Lumora", "orientation": 6,
         "other_tags": ["0x9286 UNDEFINED 2"]})"},
    {"ExifLittleEndian", 2, 8, "eXIf", ExifLittleEndian(),
     R"({"byte_order": "II", "model": "L1", "date_time": "2027:01:01 12:00:00",
         "pixel_x_dimension": 3, "pixel_y_dimension": 2})"},
    {"CodingPoints",
     2,
     8,
     "cICP",
     {9, 16, 0, 1},
     R"({"color_primaries": 9, "transfer_function": 16, "matrix_coefficients": 0,
         "video_full_range": 1})"},
    {"MasteringDisplay", 2, 8, "mDCV",
     Concat({Be16(35400), Be16(14600), Be16(8500), Be16(39850), Be16(6550), Be16(2300), Be16(15635),
             Be16(16450), Be32(10000000), Be32(50)}),
     R"({"red_x": 0.708, "red_y": 0.292, "green_x": 0.17, "green_y": 0.797, "blue_x": 0.131,
         "blue_y": 0.046, "white_x": 0.3127, "white_y": 0.329, "max_luminance": 1000,
         "min_luminance": 0.005})"},
    {"LightLevel", 2, 8, "cLLI", Concat({Be32(10000000), Be32(4000000)}),
     R"({"max_cll": 1000, "max_fall": 400})"},
    {"AnimationControl", 2, 8, "acTL", Concat({Be32(2), Be32(0)}),
     R"({"num_frames": 2, "num_plays": 0})"},
    {"FrameControl", 2, 8, "fcTL",
     Concat({Be32(0), Be32(3), Be32(2), Be32(0), Be32(0), Be16(1), Be16(4), {1, 1}}),
     R"({"sequence_number": 0, "width": 3, "height": 2, "x_offset": 0, "y_offset": 0,
         "delay_num": 1, "delay_den": 4, "delay": 0.25, "dispose_op": 1, "blend_op": 1})"},
    {"FrameData", 2, 8, "fdAT", Concat({Be32(1), {1, 2, 3}}),
     R"({"sequence_number": 1, "data_length": 3})"},
    {"GifControl", 2, 8, "gIFg", Concat({{2, 0}, Be16(50)}),
     R"({"disposal_method": 2, "user_input_flag": 0, "delay_time": 50})"},
    {"GifApplication", 2, 8, "gIFx", Concat({Text("NETSCAPE2.0"), {3, 1, 0, 0}}),
     R"({"application_identifier": "NETSCAPE", "authentication_code": "2.0",
         "data_length": 4})"},
    {"GifText", 2, 8, "gIFt",
     Concat({Be32(1), Be32(2), Be32(30), Be32(40), {8, 16}, {255, 0, 0}, {0, 0, 255}, Text("Hi")}),
     R"({"grid_left": 1, "grid_top": 2, "grid_width": 30, "grid_height": 40, "cell_width": 8,
         "cell_height": 16, "foreground_color": "#FF0000", "background_color": "#0000FF",
         "text": "Hi"})"},
    // Broken payloads: the fields that could be read, and what is wrong.
    {"ShortFrameControl", 2, 8, "fcTL", Concat({Be32(0), Be32(3)}),
     R"j({"sequence_number": 0, "width": 3, "problems":
         ["the payload ends before Height (8 bytes, at least 12 needed)"]})j"},
    {"ExifBadOffset", 2, 8, "eXIf", Concat({Text("MM"), {0, 42}, Be32(4000)}),
     R"({"byte_order": "MM", "problems":
         ["the first directory offset 4000 lies outside the chunk"]})"},
    {"CodingPointsLong",
     2,
     8,
     "cICP",
     {1, 13, 0, 1, 0},
     R"({"color_primaries": 1, "transfer_function": 13, "matrix_coefficients": 0,
         "video_full_range": 1, "problems": ["1 byte after the last field"]})"},
};

// A 3 × 2 image of the case's format holding the case's chunk (a palette of two entries for
// colour type 3), in a place the chunk may stand.
std::string WriteFieldsFixture(const TFieldsCase& Case) {
  PngBuilder Builder;
  Builder.Ihdr(3, 2, Case.BitDepth, Case.ColorType);
  const std::string Name = Case.Chunk;
  const bool AfterPalette = Name == "tRNS" || Name == "bKGD" || Name == "hIST";
  if (Name != "IHDR" && !AfterPalette)
    Builder.Chunk(Name, Case.Payload);
  if (Case.ColorType == 3 && Name != "PLTE")
    Builder.Chunk("PLTE", TwoEntryPalette);
  if (AfterPalette)
    Builder.Chunk(Name, Case.Payload);
  const int Samples = Case.ColorType == 2   ? 3
                      : Case.ColorType == 4 ? 2
                      : Case.ColorType == 6 ? 4
                                            : 1;
  const size_t Row = 1 + size_t(3) * Samples * Case.BitDepth / 8;
  return Builder.ImageData(Bytes(2 * Row, 0)).Iend().WriteFile(std::string(Case.Name) + ".png");
}

} // namespace

class InfoToolFields : public testing::TestWithParam<TFieldsCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, InfoToolFields, testing::ValuesIn(FieldsCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Numbers are numbers, colours "#RRGGBB", the time ISO 8601, texts UTF-8; "length" is the
// payload size the chunk writes, the size the status bar shows. The rows stay the viewer's.
TEST_P(InfoToolFields, ValuesAreTyped) {
  const TFieldsCase& Case = GetParam();
  const std::string File = WriteFieldsFixture(Case);
  const TRun Run = RunTool({"--jsonl", File});
  const json Report = json::parse(Run.Out);
  ASSERT_TRUE(Report["error"].is_null()) << Report["error"];
  const json* Chunk = nullptr;
  for (const json& Candidate : Report["chunks"])
    if (Candidate["name"] == Case.Chunk)
      Chunk = &Candidate;
  ASSERT_NE(Chunk, nullptr) << Run.Out;
  json Fields = (*Chunk)["fields"];
  ASSERT_TRUE(Fields.contains("length")) << Fields;
  const json Length = Fields["length"];
  Fields.erase("length");
  EXPECT_EQ(Fields, json::parse(Case.Fields));
  if ((*Chunk)["size"].is_null()) {
    EXPECT_EQ(Length, Case.Payload.size()); // an unknown chunk: what it keeps
  } else {
    EXPECT_EQ(Length, (*Chunk)["size"]);
  }
  if (!Chunk->contains("error")) {
    EXPECT_FALSE((*Chunk)["rows"].empty());
  }
}

// The schema in the repository is the one the tool makes from the view entries, byte for byte,
// and --schema needs no FILE.
TEST(InfoToolSchema, TheRepositorysCopyIsTheGeneratedSchema) {
  const std::string Committed = LUMORA_SOURCE_DIR "/tools/info/pnglumora-info.schema.json";
  const TRun Run = RunTool({"--schema"});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(Run.Err, "");
  EXPECT_TRUE(Run.Out == ReadText(Committed))
      << "the schema differs from the view entries; write it anew with\n  " << LUMORA_INFO_TOOL
      << " --schema > " << Committed;
}

// Every kind with fields of its own (a registered class, or a payload reader) has its
// definition in the schema, and is left out of the rule for the kinds without one.
TEST(InfoToolSchema, DescribesEveryChunkKindWithFields) {
  std::ifstream Stream(std::string(LUMORA_SOURCE_DIR) + "/tools/info/pnglumora-info.schema.json");
  const json Schema = json::parse(Stream);
  std::set<std::string> Described, WithoutFields;
  for (const json& Rule : Schema["$defs"]["chunk"]["allOf"]) {
    const json& Name = Rule["if"]["properties"]["name"];
    if (Name.contains("const"))
      Described.insert(Name["const"].get<std::string>());
    else
      for (const json& Kind : Name["not"]["enum"])
        WithoutFields.insert(Kind.get<std::string>());
  }
  std::vector<std::string> Kinds;
  for (const TCustomDefinedChunkWithHeaderClass& Class : RegisteredPngChunks())
    if (Class.ChunkName != TChunkPngImageData::ClassChunkName)
      Kinds.push_back(ChunkNameToString(Class.ChunkName));
  Kinds.push_back("IHDR");
  for (const TChunkName& Name : PayloadFieldKinds())
    Kinds.push_back(ChunkNameToString(Name));
  for (const std::string& Kind : Kinds) {
    EXPECT_TRUE(Described.count(Kind)) << Kind << " has no fields definition";
    EXPECT_TRUE(WithoutFields.count(Kind)) << Kind << " is missing from the other kinds' rule";
  }
}

// The schema in the repository accepts the tool's output over the whole suite and the
// fixtures of every chunk kind, in both JSON forms, with every optional member present.
TEST(InfoToolSchema, ValidatesTheOutput) {
  std::vector<std::string> Files = PngSuiteNames();
  for (const TFieldsCase& Case : FieldsCases)
    Files.push_back(WriteFieldsFixture(Case));
  const std::string Validator = std::string(LUMORA_SOURCE_DIR) + "/tests/tools/validate_json.py";
  const std::string Schema =
      std::string(LUMORA_SOURCE_DIR) + "/tools/info/pnglumora-info.schema.json";
  // The reports in both forms, then the --layout reports in both forms, of the same files.
  std::vector<std::string> Outputs;
  const std::vector<std::vector<std::string>> Forms = {{"--jsonl", "--decode", "--timings"},
                                                       {"--json", "--decode", "--timings"},
                                                       {"--layout", "--jsonl"},
                                                       {"--layout", "--json"}};
  for (const std::vector<std::string>& Form : Forms) {
    std::vector<std::string> Args = Form;
    Args.insert(Args.end(), Files.begin(), Files.end());
    const TRun Run = RunTool(Args);
    EXPECT_EQ(Run.Status, 1) << "the suite's broken files fail";
    const std::string Output = TestTempDir() + "/report" + std::to_string(Outputs.size()) + ".json";
    std::ofstream(Output, std::ios::binary) << Run.Out;
    Outputs.push_back(Output);
  }
  std::string Command = "python3 " + Quote(Validator) + " " + Quote(Schema);
  for (const auto& Output : Outputs)
    Command += " " + Quote(Output);
  const TRun Run = RunCommand(Command);
  EXPECT_EQ(Run.Status, 0) << Run.Out;
  EXPECT_NE(Run.Out.find(" 0 violations"), std::string::npos) << Run.Out;

  // And it is strict: a report with one value of the wrong form is refused.
  std::map<std::string, json> Reports;
  {
    std::ifstream Lines(Outputs[0]);
    for (std::string Line; std::getline(Lines, Line);) {
      json Report = json::parse(Line);
      const std::string Stem = fs::path(Report["file"].get<std::string>()).stem().string();
      Reports[Stem] = std::move(Report);
    }
  }
  {
    std::ifstream Lines(Outputs[2]);
    for (std::string Line; std::getline(Lines, Line);) {
      json Report = json::parse(Line);
      const std::string Stem = fs::path(Report["file"].get<std::string>()).stem().string();
      Reports["layout:" + Stem] = std::move(Report);
    }
  }
  // Each case: the report of one file with one member changed (in the fields of Chunk, or in
  // the report itself when Chunk is null).
  const struct {
    const char* Fixture;
    const char* Chunk;
    const char* Member; // a JSON pointer
    json Value;
  } Broken[] = {
      {"Time", "tIME", "/time", "12/31/16 23:59:60"},
      {"Palette", "PLTE", "/entries/0", "red"},
      {"Gamma", "gAMA", "/gamma", "0.45455"},
      {"basn0g01", nullptr, "/header/bit_depth", 256},
      {"basn0g01", nullptr, "/extra", 1},
      {"layout:basn0g01", nullptr, "/layout/1/crc", "5B014759"},
      {"layout:basn0g01", nullptr, "/layout/1/extra", 1},
      {"layout:basn0g01", nullptr, "/chunks", json::array()},
  };
  const std::string BrokenFile = TestTempDir() + "/broken.jsonl";
  {
    std::ofstream Out(BrokenFile, std::ios::binary);
    for (const auto& Case : Broken) {
      json Report = Reports.at(Case.Fixture);
      json* Target = &Report;
      for (json& Chunk : Report["chunks"])
        if (Case.Chunk && Chunk["name"] == Case.Chunk)
          Target = &Chunk["fields"];
      ASSERT_TRUE(!Case.Chunk || Target != &Report) << Case.Fixture;
      (*Target)[json::json_pointer(Case.Member)] = Case.Value;
      Out << Report.dump() << '\n';
    }
  }
  const TRun Refused =
      RunCommand("python3 " + Quote(Validator) + " " + Quote(Schema) + " " + Quote(BrokenFile));
  EXPECT_EQ(Refused.Status, 1) << Refused.Out;
  for (size_t Line = 1; Line <= std::size(Broken); ++Line) {
    EXPECT_NE(Refused.Out.find(BrokenFile + ":" + std::to_string(Line) + ": "), std::string::npos)
        << "line " << Line << " passed: " << Refused.Out;
  }
}

// --- Version and help ---------------------------------------------------------------------------

struct TVersionCase {
  const char* Name;
  std::string Program;
  const char* Option;
  std::string Expected; // the start of standard output
  friend void PrintTo(const TVersionCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class InfoToolVersion : public testing::TestWithParam<TVersionCase> {};
const TVersionCase VersionCases[] = {
    {"InfoVersion", LUMORA_INFO_TOOL, "--version", "pnglumora-info " LUMORA_VERSION "\n"},
    {"InfoHelp", LUMORA_INFO_TOOL, "--help", "Shows the chunks of PNG files"},
#ifdef LUMORA_VIEWER
    {"ViewerVersion", LUMORA_VIEWER, "--version", "pnglumora " LUMORA_VERSION "\n"},
    {"ViewerHelp", LUMORA_VIEWER, "--help", "Usage: pnglumora [FILE.png]\n"},
#endif
};
INSTANTIATE_TEST_SUITE_P(Cases, InfoToolVersion, testing::ValuesIn(VersionCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The version is the build's (CMake's project version), printed alone on its line, without a
// display for the viewer; help ends in the examples. Both exit with 0.
TEST_P(InfoToolVersion, PrintsAndExits) {
  const TVersionCase& Case = GetParam();
  const std::string Command =
      "env -u DISPLAY -u WAYLAND_DISPLAY " + Quote(Case.Program) + " " + Case.Option;
  const TRun Run = RunCommand(Command);
  EXPECT_EQ(Run.Status, 0) << Run.Out;
  EXPECT_TRUE(Run.Out.starts_with(Case.Expected)) << Run.Out;
  if (std::string(Case.Option) == "--version") {
    EXPECT_EQ(Run.Out, Case.Expected);
  }
  if (Case.Program == LUMORA_INFO_TOOL && std::string(Case.Option) == "--help") {
    EXPECT_NE(Run.Out.find("Examples:\n  pnglumora-info image.png"), std::string::npos) << Run.Out;
  }
}

// An animated file (its animation chunks unknown to the library) recompressed at the level a
// loaded document already has, or re-interlaced (which re-lays its frames too), keeps every
// chunk in its place, so it stays animated; pngcheck accepts the re-interlaced file.
TEST(InfoToolWrite, AnAnimatedFileKeepsItsChunkOrder) {
  auto FrameControl = [](uint32_t Sequence) {
    return Concat({Be32(Sequence), Be32(2), Be32(2), Be32(0), Be32(0), Be16(1), Be16(10), {0, 0}});
  };
  const Bytes Frame = {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12};
  const std::string Input = PngBuilder()
                                .Ihdr(2, 2, 8, 2)
                                .Chunk("acTL", Concat({Be32(2), Be32(0)}))
                                .Chunk("fcTL", FrameControl(0))
                                .ImageData(Frame, 1, 1)
                                .Chunk("fcTL", FrameControl(1))
                                .Chunk("fdAT", Concat({Be32(2), Deflate(Frame)}))
                                .Chunk("tEXt", Concat({Text("Comment"), {0}, Text("two frames")}))
                                .Iend()
                                .WriteFile("animated.png");
  auto Names = [](const std::string& Path) {
    const Bytes File = ReadFileBytes(Path);
    std::vector<std::string> Result;
    for (size_t P = 8; P + 12 <= File.size(); P += 12 + LoadBigEndian32(File.data() + P))
      Result.emplace_back(File.begin() + static_cast<long>(P + 4),
                          File.begin() + static_cast<long>(P + 8));
    return Result;
  };
  for (const std::vector<std::string>& Change :
       {std::vector<std::string>{"--level", "9"}, {"--interlace", "adam7"}}) {
    SCOPED_TRACE(Change[0]);
    const std::string Out = TestTempDir() + "/animated-out.png";
    const TRun Run = RunTool({Change[0], Change[1], "--out", Out, Input});
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    EXPECT_EQ(Names(Out), (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT",
                                                    "tEXt", "IEND"}));
    EXPECT_EQ(ZlibLevelField(Out), 3);
    if (Change[0] == "--interlace") {
      EXPECT_EQ(Pngcheck(Out), 0);
      // The frame is laid out in Adam7 now: passes 1, 6 and 7 of a 2 x 2 frame, 15 bytes.
      TPortableNetworkGraphic Document;
      Document.LoadFromFile(Out);
      const TChunkPngUnknown* FrameData = nullptr;
      for (const auto& Chunk : Document.AdditionalChunkList())
        if (Chunk->ChunkNameAsString() == "fdAT")
          FrameData = dynamic_cast<const TChunkPngUnknown*>(Chunk.get());
      ASSERT_TRUE(FrameData);
      TMemoryStream Inflated;
      ZDecompress(FrameData->DataStream().Memory() + 4, FrameData->DataStream().DataSize() - 4,
                  Inflated);
      EXPECT_EQ(Inflated.DataSize(), 15);
    }
  }
}

// Every output option writes through the safe writer: a FIFO receives the data and stays a
// FIFO, a link stays and the file it leads to gets the data, a replaced file keeps its
// permission bits, and no temporary file is left.
struct TTargetCase {
  const char* Name;
  std::vector<std::string> Options; // the output path follows them
  friend void PrintTo(const TTargetCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class InfoToolOutputTarget : public testing::TestWithParam<TTargetCase> {};
INSTANTIATE_TEST_SUITE_P(Options, InfoToolOutputTarget,
                         testing::Values(TTargetCase{"Out", {"--level", "6", "--out"}},
                                         TTargetCase{"Pam", {"--pam"}},
                                         TTargetCase{"Reencode", {"--reencode"}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_P(InfoToolOutputTarget, KeepsWhatTheTargetIs) {
  const std::string Dir = TestTempDir() + "/targets-" + GetParam().Name;
  fs::create_directories(Dir);
  auto Write = [&](const std::string& Target) {
    std::vector<std::string> Args = GetParam().Options;
    Args.insert(Args.end(), {Target, "basn2c08.png"});
    return RunTool(Args);
  };
  auto Put = [](const std::string& Path) { std::ofstream(Path, std::ios::binary) << "old"; };
  ASSERT_EQ(Write(Dir + "/plain").Status, 0);
  const Bytes Expected = ReadFileBytes(Dir + "/plain");
  ASSERT_FALSE(Expected.empty());

  Put(Dir + "/mode");
  ASSERT_EQ(chmod((Dir + "/mode").c_str(), 0640), 0);
  EXPECT_EQ(Write(Dir + "/mode").Status, 0);
  EXPECT_EQ(ReadFileBytes(Dir + "/mode"), Expected);
  struct stat Mode {};
  ASSERT_EQ(stat((Dir + "/mode").c_str(), &Mode), 0);
  EXPECT_EQ(Mode.st_mode & 07777, 0640u);

  Put(Dir + "/real");
  fs::create_symlink("real", Dir + "/link");
  EXPECT_EQ(Write(Dir + "/link").Status, 0);
  EXPECT_TRUE(fs::is_symlink(Dir + "/link"));
  EXPECT_EQ(ReadFileBytes(Dir + "/real"), Expected);

  // The test holds the FIFO open for writing as well, so the reader sees its end only once
  // the test lets go, whatever the tool did. The read end is opened before the tool runs: a
  // reader thread that opened it only after the tool and the test had let go would wait for
  // a writer forever.
  const std::string Fifo = Dir + "/fifo";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  const int Hold = open(Fifo.c_str(), O_RDWR);
  ASSERT_GE(Hold, 0);
  const int In = open(Fifo.c_str(), O_RDONLY);
  ASSERT_GE(In, 0);
  Bytes Received;
  std::thread Reader([&] {
    uint8_t Block[4096];
    ssize_t N;
    while ((N = read(In, Block, sizeof Block)) > 0)
      Received.insert(Received.end(), Block, Block + N);
    close(In);
  });
  const TRun Run = Write(Fifo);
  close(Hold);
  Reader.join();
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(Received, Expected);
  EXPECT_TRUE(fs::is_fifo(Fifo));

  std::vector<std::string> Names;
  for (const auto& Entry : fs::directory_iterator(Dir))
    Names.push_back(Entry.path().filename().string());
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"fifo", "link", "mode", "plain", "real"}));
}

// A write that runs out of space names the target and the cause, fails the run and leaves
// the target as it was. The small file system is mounted in a child of its own.
TEST(InfoToolWrite, AFullFileSystemLeavesTheTargetAndNamesTheCause) {
  // 256 x 256 pixels of noise: far more than the file system holds, at any level.
  Bytes Rows;
  uint32_t Seed = 12345;
  for (int Y = 0; Y < 256; ++Y) {
    Rows.push_back(0);
    for (int X = 0; X < 256 * 3; ++X) {
      Seed = Seed * 1103515245u + 12345u;
      Rows.push_back(static_cast<uint8_t>(Seed >> 24));
    }
  }
  const std::string Input =
      PngBuilder().Ihdr(256, 256, 8, 2).ImageData(Rows).Iend().WriteFile("noise.png");
  const std::string Mount = TestTempDir() + "/small";
  fs::create_directories(Mount);
  const std::string Target = Mount + "/out.png";
  // The child's report comes back as the text of what it raises.
  const TOutcome Outcome = RunIsolated(
      [&] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", Mount.c_str(), "tmpfs", 0, "size=64k") != 0)
          throw Exception(std::string("skip: ") + std::strerror(errno));
        std::ofstream(Target, std::ios::binary) << "the old file";
        const TRun Run = RunTool({"--level", "1", "--out", Target, Input});
        std::string Report =
            std::to_string(Run.Status) + " | " + Run.Err + " | " + ReadText(Target);
        for (const auto& Entry : fs::directory_iterator(Mount))
          Report += " | " + Entry.path().filename().string();
        throw Exception(Report);
      },
      256 * HostileMiB);
  if (Outcome.Result.rfind("skip: ", 0) == 0)
    GTEST_SKIP() << "cannot mount a small file system here (" << Outcome.Result.substr(6) << ")";
  EXPECT_EQ(Outcome.Result, "1 | " + Target +
                                ": Stream write error (No space left on device)\n | the old file | "
                                "out.png");
}

// --- --check
// --------------------------------------------------------------------------------------

namespace {
// A file with one error (a bad gAMA CRC) and one warning (bytes after the image data's zlib
// stream), and a file with a warning only.
std::string CheckedFile(bool WithError) {
  PngBuilder B;
  B.Ihdr(1, 1, 8, 0);
  if (WithError)
    B.BadCrcChunk("gAMA", Be32(45455));
  return B.Idat(Concat({Deflate({0, 7}), Bytes{9}}))
      .Iend()
      .WriteFile(WithError ? "check-error.png" : "check-warning.png");
}
} // namespace

// --check reads a file in bounded pieces and inflates the image data through a window: a
// tail of 4 GiB after IEND, a text chunk of 1 GiB and image data of 64 MiB inflated (sparse
// files, no disk) each get their verdict within 32 MiB of memory over the process's own.
TEST(InfoToolCheck, HugeFilesAreCheckedInBoundedMemory) {
  constexpr int64_t Bound = 32 * HostileMiB;
  const Bytes Image = ReadFileBytes(PngSuiteDir + "/basn2c08.png");
  // 8192 rows of 8192 grey pixels, all zero: 64 MiB of image data in a few kilobytes.
  const Bytes Rows(size_t{8193} * 8192, 0);
  const Bytes LargeImage = WithImageData(8192, 8192, 8, 0, Deflate(Rows, 6));
  const Bytes TextHead =
      PngBuilder().Ihdr(1, 1, 8, 0).Raw(Concat({Be32(uint32_t{1} << 30), Text("tEXt")})).Data();
  struct TCheckCase {
    const char* Name;
    std::string Path;
    std::string Summary;
    std::string FirstProblem;
  };
  const TCheckCase Cases[] = {
      {"tail", WriteSparseFile("check-tail.png", Image, int64_t(4) << 30), "1 error",
       std::to_string(Image.size()) + ": error: IEND: 4294967296 bytes of data after IEND"},
      {"text", WriteSparseFile("check-text.png", TextHead, (int64_t(1) << 30) + 4), "4 errors",
       "33: error: tEXt: CRC error: stored 0x00000000, computed "},
      {"image", PngBuilder(false).Raw(LargeImage).WriteFile("check-image.png"), "OK", ""},
  };
  for (const TCheckCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TOutcome Outcome = RunIsolated(
        [&] {
          const TCheckedFile Checked = CheckFile(Case.Path);
          if (Checked.Error)
            throw Exception("unreadable: " + *Checked.Error);
          std::ostringstream Text;
          WriteCheckText(Text, Checked, false);
          throw Exception(Text.str());
        },
        Bound);
    EXPECT_TRUE(Outcome.Result.ends_with(Case.Path + ": " + Case.Summary + "\n")) << Outcome.Result;
    EXPECT_TRUE(Outcome.Result.starts_with(Case.Path + (Case.FirstProblem.empty() ? ": " : ":") +
                                           Case.FirstProblem))
        << Outcome.Result;
    if (Outcome.PeakGrowth >= 0) {
      EXPECT_LE(Outcome.PeakGrowth, Bound) << "peak resident growth in bytes";
    }
    fs::remove(Case.Path);
  }
}

// Problem lines in the compilers' form, then one summary line per file; the exit status says
// whether any file has an error.
TEST(InfoToolCheck, TextFormAndExitStatus) {
  const std::string Bad = CheckedFile(true);
  const TRun Run = RunTool({"--check", "basn0g01.png", Bad});
  EXPECT_EQ(Run.Status, 1) << Run.Err;
  EXPECT_EQ(Run.Err, "");
  const Bytes File = ReadFileBytes(Bad);
  auto Hex = [](uint32_t Value) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%08X", Value);
    return std::string(Text);
  };
  const std::string Stored = Hex(LoadBigEndian32(File.data() + 33 + 12));
  const std::string Computed = Hex(Crc32(Concat({Text("gAMA"), Be32(45455)})));
  EXPECT_EQ(Run.Out, "basn0g01.png: OK\n" + Bad + ":33: error: gAMA: CRC error: stored " + Stored +
                         ", computed " + Computed + "\n" + Bad +
                         ":49: warning: IDAT: image data: 1 byte after the end of the zlib "
                         "stream\n" +
                         Bad + ": 1 error, 1 warning\n");

  const TRun Warned = RunTool({"--check", CheckedFile(false)});
  EXPECT_EQ(Warned.Status, 0) << "warnings alone do not fail";
  EXPECT_TRUE(Warned.Out.ends_with("check-warning.png: 1 warning\n")) << Warned.Out;
}

// -v adds the chunk map, IDAT and IEND included, before the problems.
TEST(InfoToolCheck, VerboseAddsTheChunkMap) {
  const TRun Run = RunTool({"--check", "-v", "basn0g01.png"});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(Run.Out, "basn0g01.png: chunk map\n"
                     "           8  IHDR          13  5B014759  ok\n"
                     "          33  gAMA           4  31E8965F  ok\n"
                     "          49  IDAT          91  D02F14C9  ok\n"
                     "         152  IEND           0  AE426082  ok\n"
                     "basn0g01.png: OK\n");
}

TEST(InfoToolCheck, JsonHasProblemsAndChunkMap) {
  const std::string Bad = CheckedFile(true);
  const json Report = RunJson({"--check", Bad, "xs1n0g01.png", "missing.png"}, 1);
  ASSERT_EQ(Report.size(), 3u);
  const json& File = Report[0];
  EXPECT_EQ(File["ok"], false);
  EXPECT_EQ(File["errors"], 1);
  EXPECT_EQ(File["warnings"], 1);
  ASSERT_EQ(File["problems"].size(), 2u);
  EXPECT_EQ(File["problems"][0]["offset"], 33);
  EXPECT_EQ(File["problems"][0]["chunk"], "gAMA");
  EXPECT_EQ(File["problems"][0]["severity"], "error");
  EXPECT_EQ(File["problems"][1]["severity"], "warning");
  std::vector<std::string> Names;
  for (const json& Chunk : File["chunk_map"])
    Names.push_back(Chunk["name"].get<std::string>() + (Chunk["crc_ok"] ? "" : "!"));
  EXPECT_EQ(Names, (std::vector<std::string>{"IHDR", "gAMA!", "IDAT", "IEND"}));
  EXPECT_EQ(File["chunk_map"][3]["crc"], 0xAE426082u);
  EXPECT_EQ(File["chunk_map"][3]["length"], 0);
  EXPECT_EQ(File["chunk_map"][1]["offset"], 33);

  EXPECT_EQ(Report[1]["problems"][0]["chunk"], "signature");
  EXPECT_EQ(Report[2]["error"], "File does not exists");
  EXPECT_EQ(Report[2]["ok"], false);
}

TEST(InfoToolCheck, UsageAndUnreadableFiles) {
  const struct {
    std::vector<std::string> Args;
    int Status;
    const char* ErrContains;
  } Cases[] = {
      {{"--check", "--decode", "basn0g01.png"}, 2, "--check goes with --json and -v only"},
      {{"--check", "--out", "x.png", "basn0g01.png"}, 2, "--check"},
      {{"-v", "basn0g01.png"}, 2, "-v goes with --check"},
      {{"--check", "missing.png", "basn0g01.png"}, 1, "missing.png: File does not exists"},
      {{"--check", "."}, 1, ".: Is a directory"},
      {{"--check", "--jsonl", "basn0g01.png"}, 2, "--check goes with --json and -v only"},
  };
  for (const auto& Case : Cases) {
    const TRun Run = RunTool(Case.Args);
    EXPECT_EQ(Run.Status, Case.Status) << Case.Args[1];
    EXPECT_NE(Run.Err.find(Case.ErrContains), std::string::npos) << Run.Err;
  }
  // The file after an unreadable one is still checked.
  EXPECT_EQ(RunTool({"--check", "missing.png", "basn0g01.png"}).Out, "basn0g01.png: OK\n");
}

// --- The quick command lines ---------------------------------------------------------------------

TEST(InfoToolQuickCommandLine, ReadsOnlyTheCommonForms) {
  const struct {
    std::vector<const char*> Args;
    std::optional<TQuickCommandLine> Expected; // std::nullopt: left to the full parser
  } Cases[] = {
      {{"a.png"}, TQuickCommandLine{{"a.png"}, false, false, false, "", ""}},
      {{"--check", "a.png", "b.png"},
       TQuickCommandLine{{"a.png", "b.png"}, true, false, false, "", ""}},
      {{"a.png", "-v", "--json", "--check"},
       TQuickCommandLine{{"a.png"}, true, true, true, "", ""}},
      {{"--verbose", "-"}, TQuickCommandLine{{"-"}, false, false, true, "", ""}},
      {{"--optimize", "--out", "o.png", "a.png"},
       TQuickCommandLine{{"a.png"}, false, false, false, "true", "o.png"}},
      {{"a.png", "--out", "-", "--optimize=max"},
       TQuickCommandLine{{"a.png"}, false, false, false, "max", "-"}},
      {{"--optimize=fast", "a.png"}, TQuickCommandLine{{"a.png"}, false, false, false, "fast", ""}},
      // Combinations the caller refuses are read all the same.
      {{"--check", "--out", "o.png", "a.png"},
       TQuickCommandLine{{"a.png"}, true, false, false, "", "o.png"}},
      // No FILE, a repeated option, an option or a value the quick form does not know, a word
      // that looks like an option: the full parser's.
      {{}, std::nullopt},
      {{"--check"}, std::nullopt},
      {{"--check", "--check", "a.png"}, std::nullopt},
      {{"-v", "--verbose", "--check", "a.png"}, std::nullopt},
      {{"--out", "o.png", "--out", "p.png", "--optimize", "a.png"}, std::nullopt},
      {{"--optimize", "--optimize=max", "--out", "o.png", "a.png"}, std::nullopt},
      {{"--optimize=true", "--out", "o.png", "a.png"}, std::nullopt},
      {{"--optimize=", "--out", "o.png", "a.png"}, std::nullopt},
      {{"--optimize", "--out"}, std::nullopt},
      {{"--optimize", "--out", "-x", "a.png"}, std::nullopt},
      {{"--optimize", "--out=o.png", "a.png"}, std::nullopt},
      {{"--check", "--", "a.png"}, std::nullopt},
      {{"--check", "-vv", "a.png"}, std::nullopt},
      {{"--check=true", "a.png"}, std::nullopt},
      {{"--decode", "a.png"}, std::nullopt},
      {{"--help"}, std::nullopt},
      {{"--version"}, std::nullopt},
      {{"--check", "-x.png"}, std::nullopt},
      {{"--check", ""}, std::nullopt},
  };
  for (const auto& Case : Cases) {
    std::string Line;
    for (const char* Arg : Case.Args)
      Line += std::string(" ") + Arg;
    const auto Read = ReadQuickCommandLine(Case.Args);
    ASSERT_EQ(Read.has_value(), Case.Expected.has_value()) << Line;
    if (!Read)
      continue;
    EXPECT_EQ(Read->Files, Case.Expected->Files) << Line;
    EXPECT_EQ(Read->Check, Case.Expected->Check) << Line;
    EXPECT_EQ(Read->Json, Case.Expected->Json) << Line;
    EXPECT_EQ(Read->Verbose, Case.Expected->Verbose) << Line;
    EXPECT_EQ(Read->Optimize, Case.Expected->Optimize) << Line;
    EXPECT_EQ(Read->Out, Case.Expected->Out) << Line;
  }
}

// Every quick form runs as the full parser's reading of the same options: each command line
// is run as it is and with "--" before its files, which only the full parser reads. Output,
// messages, exit status and the written file must be the same.
TEST(InfoToolQuickCommandLine, RunsAsTheFullParserReadsIt) {
  const std::string Out = TestTempDir() + "/quick-out.png";
  const struct {
    std::vector<std::string> Options;
    std::vector<std::string> Files;
  } Cases[] = {
      {{"--check"}, {"basn0g01.png", "xc1n0g08.png", "missing.png", "basn2c08.png"}},
      {{"--check", "-v"}, {"basn3p08.png"}},
      {{"--verbose", "--check", "--json"}, {"basn2c08.png", "xcsn0g01.png"}},
      {{}, {"basn0g01.png", "ccwn2c08.png"}},
      {{"--json"}, {"tbrn2c08.png"}},
      {{"-v"}, {"basn0g01.png"}},
      {{"--check", "--out", Out}, {"basn0g01.png"}},
      {{"--optimize", "--out", Out}, {"basn2c08.png"}},
      {{"--optimize=max", "--out", Out}, {"tbrn2c08.png"}},
      {{"--optimize=fast"}, {"basn2c08.png"}},
      {{"--optimize", "--out", Out}, {"basn2c08.png", "basn0g01.png"}},
      {{"--optimize=normal", "--out", Out}, {"xc1n0g08.png"}},
      {{"--optimize", "--out", "-"}, {"basn2c08.png"}},
      {{"--check"}, {"-", "basn0g01.png"}},
  };
  for (const auto& Case : Cases) {
    std::vector<std::string> Quick = Case.Options, Full = Case.Options;
    Quick.insert(Quick.end(), Case.Files.begin(), Case.Files.end());
    Full.push_back("--");
    Full.insert(Full.end(), Case.Files.begin(), Case.Files.end());
    std::vector<const char*> QuickArgs, FullArgs;
    for (const std::string& Arg : Quick)
      QuickArgs.push_back(Arg.c_str());
    for (const std::string& Arg : Full)
      FullArgs.push_back(Arg.c_str());
    ASSERT_TRUE(ReadQuickCommandLine(QuickArgs)) << Quick.front();
    ASSERT_FALSE(ReadQuickCommandLine(FullArgs)) << Full.front();

    fs::remove(Out);
    const TRun QuickRun = RunTool(Quick);
    const Bytes QuickFile = fs::exists(Out) ? ReadFileBytes(Out) : Bytes{};
    fs::remove(Out);
    const TRun FullRun = RunTool(Full);
    const Bytes FullFile = fs::exists(Out) ? ReadFileBytes(Out) : Bytes{};
    fs::remove(Out);
    const std::string Line = testing::PrintToString(Quick);
    EXPECT_EQ(QuickRun.Status, FullRun.Status) << Line;
    EXPECT_EQ(QuickRun.Out, FullRun.Out) << Line;
    EXPECT_EQ(QuickRun.Err, FullRun.Err) << Line;
    EXPECT_EQ(QuickFile, FullFile) << Line;
  }
}

// --- --layout -----------------------------------------------------------------------------------

namespace {

// A walk of a file's bytes written here, apart from the code under test: per row the offset,
// the stored length, the type, the CRC as the tool prints it; the last row may be the bytes
// after IEND or where the framing broke.
std::vector<std::string> IndependentLayout(const Bytes& File) {
  auto Hex = [](uint32_t Value) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "%08x", Value);
    return std::string(Text);
  };
  auto Be = [&](size_t At) { return LoadBigEndian32(File.data() + At); };
  const Bytes Signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::string> Rows;
  if (File.size() < 8) {
    Rows.push_back("0\t" + std::to_string(File.size()) + "\t(truncated)");
    return Rows;
  }
  const bool Png = std::equal(Signature.begin(), Signature.end(), File.begin());
  if (!Png &&
      !(File.size() >= 16 && Be(8) == 13 && std::memcmp(File.data() + 12, "IHDR", 4) == 0)) {
    Rows.push_back("8\t" + std::to_string(File.size() - 8) + "\t(truncated)");
    return Rows;
  }
  size_t Pos = 8;
  while (Pos < File.size()) {
    const size_t Left = File.size() - Pos;
    if (Left < 12 || Be(Pos) > 0x7FFFFFFFu || Be(Pos) + size_t{12} > Left) {
      Rows.push_back(std::to_string(Pos) + "\t" + std::to_string(Left) + "\t(truncated)");
      return Rows;
    }
    const uint32_t Length = Be(Pos);
    std::string Type;
    for (size_t I = Pos + 4; I < Pos + 8; ++I) {
      char Escaped[8];
      std::snprintf(Escaped, sizeof Escaped, "\\x%02X", File[I]);
      Type += File[I] >= 0x20 && File[I] <= 0x7E ? std::string(1, static_cast<char>(File[I]))
                                                 : std::string(Escaped);
    }
    const uint32_t Stored = Be(Pos + 8 + Length);
    const uint32_t Computed =
        Crc32(Bytes(File.begin() + static_cast<std::ptrdiff_t>(Pos + 4),
                    File.begin() + static_cast<std::ptrdiff_t>(Pos + 8 + Length)));
    Rows.push_back(std::to_string(Pos) + "\t" + std::to_string(Length) + "\t" + Type + "\t" +
                   Hex(Stored) + (Stored == Computed ? "" : "!=" + Hex(Computed)));
    Pos += size_t{Length} + 12;
    if (Type == "IEND" && Pos < File.size()) {
      Rows.push_back(std::to_string(Pos) + "\t" + std::to_string(File.size() - Pos) +
                     "\t(after IEND)");
      return Rows;
    }
  }
  return Rows;
}

// The broken fixtures of the layout tests, written to the test's folder.
std::vector<std::string> BrokenLayoutFixtures() {
  const Bytes Rows = {0, 1, 2, 3, 0, 4, 5, 6};
  const Bytes Good = PngBuilder().Ihdr(3, 2, 8, 0).ImageData(Rows, 2).Iend().Data();
  Bytes Truncated(Good.begin(), Good.end() - 20);
  Bytes Foreign = Text("GIF89a and more bytes than a signature");
  Bytes Private = PngBuilder()
                      .Ihdr(3, 2, 8, 0)
                      .Chunk(std::string("pr\x01t", 4), {1, 2})
                      .BadCrcChunk("tEXt", Text("Title\0x"))
                      .ImageData(Rows)
                      .Iend()
                      .Raw({1, 2, 3, 4, 5})
                      .Data();
  std::vector<std::string> Files;
  int N = 0;
  for (const Bytes* Data : {&Truncated, &Foreign, &Private}) {
    const std::string Path = TestTempDir() + "/layout-broken-" + std::to_string(N++) + ".png";
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Data->data()),
               static_cast<std::streamsize>(Data->size()));
    Files.push_back(Path);
  }
  return Files;
}

} // namespace

// Every PngSuite file (the broken ones too), the regression files, the fixtures of every
// chunk kind and some broken files list exactly the rows an independent walk finds, in the
// text form and the JSON form.
TEST(InfoToolLayout, MatchesAnIndependentWalk) {
  std::vector<std::string> Files;
  for (const std::string& Path : PngSuiteFiles())
    Files.push_back(Path);
  for (const auto& Entry : fs::directory_iterator(TestDataPath("regressions")))
    if (Entry.path().extension() == ".png")
      Files.push_back(Entry.path().string());
  for (const TFieldsCase& Case : FieldsCases)
    Files.push_back(WriteFieldsFixture(Case));
  for (const std::string& Path : BrokenLayoutFixtures())
    Files.push_back(Path);
  ASSERT_GT(Files.size(), 100u);

  std::vector<std::string> Args = {"--layout"};
  Args.insert(Args.end(), Files.begin(), Files.end());
  const TRun Text = RunTool(Args);
  EXPECT_EQ(Text.Status, 1) << "broken files fail";
  Args.push_back("--jsonl");
  const TRun Lines = RunTool(Args);
  EXPECT_EQ(Lines.Status, 1);

  std::istringstream TextIn(Text.Out), JsonIn(Lines.Out);
  for (size_t F = 0; F < Files.size(); ++F) {
    SCOPED_TRACE(Files[F]);
    const std::vector<std::string> Expected = IndependentLayout(ReadFileBytes(Files[F]));
    std::string Line;
    if (F > 0) {
      std::getline(TextIn, Line);
      EXPECT_EQ(Line, "");
    }
    std::getline(TextIn, Line);
    EXPECT_EQ(Line, Files[F] + ":");
    std::getline(TextIn, Line);
    EXPECT_EQ(Line.rfind("0\t8\tsignature\t", 0), 0u) << Line;
    for (const std::string& Row : Expected) {
      std::getline(TextIn, Line);
      // The tool's row goes on with the property bits and the summary.
      EXPECT_EQ(Line.substr(0, Row.size()), Row);
      EXPECT_TRUE(Line.size() == Row.size() || Line[Row.size()] == '\t') << Line;
    }

    std::getline(JsonIn, Line);
    const json Report = json::parse(Line);
    EXPECT_EQ(Report["file"], Files[F]);
    const json& Layout = Report["layout"];
    ASSERT_EQ(Layout.size(), Expected.size() + 1);
    for (size_t R = 0; R < Expected.size(); ++R) {
      const json& Row = Layout[R + 1];
      std::string Joined = std::to_string(Row["offset"].get<int64_t>()) + "\t" +
                           std::to_string(Row["stored_length"].get<int64_t>()) + "\t" +
                           Row["type"].get<std::string>();
      if (!Row["crc"].is_null())
        Joined +=
            "\t" + Row["crc"].get<std::string>() +
            (Row.contains("computed_crc") ? "!=" + Row["computed_crc"].get<std::string>() : "");
      EXPECT_EQ(Joined, Expected[R]);
    }
  }
  std::string Rest;
  EXPECT_FALSE(std::getline(TextIn, Rest)) << Rest;
}

// Exit status: 1 when a file fails to load or its walk stops early, whatever the checker
// finds in a file that loads; the rows, their property bits and the problems attached.
TEST(InfoToolLayout, ExitStatusPropertyBitsAndProblems) {
  const std::vector<std::string> Broken = BrokenLayoutFixtures();
  const struct {
    std::string File;
    int Status;
  } Cases[] = {
      {"basn0g01.png", 0}, {"ccwn2c08.png", 0}, {"xcsn0g01.png", 1}, // a CRC error: does not load
      {"xs1n0g01.png", 1},                                           // a bad signature
      {Broken[0], 1},                                                // truncated
      {Broken[1], 1},                                                // not a PNG file
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.File);
    EXPECT_EQ(RunTool({"--layout", Case.File}).Status, Case.Status);
    EXPECT_EQ(RunTool({"--layout", "--json", Case.File}).Status, Case.Status);
  }

  const TRun Run = RunTool({"--layout", "--jsonl", Broken[2]});
  const json Report = json::parse(Run.Out);
  EXPECT_FALSE(Report["ok"]);
  const json& Rows = Report["layout"];
  ASSERT_EQ(Rows.size(), 7u);
  // "pr\x01t": ancillary, private, reserved bit clear (0x01), safe to copy.
  EXPECT_EQ(Rows[2]["type"], "pr\\x01t");
  EXPECT_EQ(Rows[2]["ancillary"], true);
  EXPECT_EQ(Rows[2]["private"], true);
  EXPECT_EQ(Rows[2]["reserved"], false);
  EXPECT_EQ(Rows[2]["safe_to_copy"], true);
  EXPECT_FALSE(Rows[2]["problems"].empty()) << "the name is not four letters";
  EXPECT_TRUE(Rows[3].contains("computed_crc"));
  EXPECT_EQ(Rows[3]["summary"], "Title");
  EXPECT_EQ(Rows[3]["fields"]["keyword"], "Title");
  ASSERT_FALSE(Rows[3]["problems"].empty());
  EXPECT_NE(Rows[3]["problems"][0]["message"].get<std::string>().find("CRC"), std::string::npos);
  EXPECT_EQ(Rows[6]["type"], "(after IEND)");
  EXPECT_EQ(Rows[6]["stored_length"], 5);
  EXPECT_FALSE(Rows[6]["problems"].empty());
  EXPECT_EQ(Rows[1]["fields"]["width"], 3);

  const TRun Text = RunTool({"--layout", Broken[2]});
  EXPECT_NE(Text.Out.find("\tpr\\x01t\t"), std::string::npos) << Text.Out;
  EXPECT_NE(Text.Out.find("\tap-s\t"), std::string::npos) << Text.Out;
}

TEST(InfoToolLayout, UsageAndUnreadableFiles) {
  EXPECT_EQ(RunTool({"--layout", "--check", "basn0g01.png"}).Status, 2);
  EXPECT_EQ(RunTool({"--layout", "--decode", "basn0g01.png"}).Status, 2);
  const TRun Missing = RunTool({"--layout", "no-such-file.png", "basn0g01.png"});
  EXPECT_EQ(Missing.Status, 1);
  EXPECT_EQ(Missing.Out.rfind("basn0g01.png:\n", 0), 0u) << Missing.Out;
  EXPECT_NE(Missing.Err.find("no-such-file.png: "), std::string::npos) << Missing.Err;
  const TRun Json = RunTool({"--layout", "--json", "no-such-file.png"});
  const json Report = json::parse(Json.Out);
  ASSERT_EQ(Report.size(), 1u);
  EXPECT_FALSE(Report[0]["ok"]);
  EXPECT_TRUE(Report[0]["layout"].empty());
}

// Each row's fields are the payload fields of its chunk, read with the file's image header (so
// that a frame outside the canvas is named), and the report stays valid against the schema.
TEST(InfoToolLayout, FieldsAreThePayloadFieldsOfEachChunk) {
  const std::string Path = PngBuilder()
                               .Ihdr(3, 2, 8, 0)
                               .Chunk("pHYs", Concat({Be32(2835), Be32(3780), Bytes{1}}))
                               .Chunk("cICP", {9, 16, 0, 0})
                               .Chunk("tEXt", Text(std::string("Title\0Layout", 12)))
                               // A 2x2 frame at (2, 0): outside the 3x2 canvas.
                               .Chunk("fcTL", Concat({Be32(0), Be32(2), Be32(2), Be32(2), Be32(0),
                                                      Be16(1), Be16(0), Bytes{2, 0}}))
                               .ImageData({0, 1, 2, 3, 0, 4, 5, 6})
                               .Iend()
                               .WriteFile("layout-fields.png");
  const TRun Run = RunTool({"--layout", "--json", Path});
  const json Report = json::parse(Run.Out);
  ASSERT_EQ(Report.size(), 1u);
  const json& Rows = Report[0]["layout"];
  ASSERT_EQ(Rows.size(), 8u);
  EXPECT_EQ(Rows[1]["fields"]["width"], 3);
  const json& Phys = Rows[2]["fields"];
  EXPECT_EQ(Phys["length"], 9);
  EXPECT_EQ(Phys["pixels_per_unit_y"], 3780);
  EXPECT_EQ(Phys["unit"], 1);
  EXPECT_EQ(Phys["dots_per_inch_x"], 72.01);
  EXPECT_EQ(Phys["dots_per_inch_y"], 96.01);
  const json& Cicp = Rows[3]["fields"];
  EXPECT_EQ(Cicp["color_primaries"], 9);
  EXPECT_EQ(Cicp["transfer_function"], 16);
  EXPECT_EQ(Cicp["video_full_range"], 0);
  EXPECT_EQ(Rows[4]["fields"]["keyword"], "Title");
  EXPECT_EQ(Rows[4]["fields"]["text"], "Layout");
  const json& Frame = Rows[5]["fields"];
  EXPECT_EQ(Frame["x_offset"], 2);
  EXPECT_EQ(Frame["delay"], 0.01); // a denominator of 0 stands for 100
  EXPECT_EQ(Frame["dispose_op"], 2);
  EXPECT_EQ(Frame["problems"], json::array({"the frame lies outside the 3x2 canvas"}));
  EXPECT_EQ(Rows[6]["fields"], json({{"length", Rows[6]["stored_length"]}})); // IDAT
  EXPECT_EQ(Rows[7]["fields"], json({{"length", 0}}));                        // IEND
  EXPECT_EQ(Rows[0]["fields"], json::object());                               // the signature

  const std::string Output = TestTempDir() + "/layout-fields.json";
  std::ofstream(Output, std::ios::binary) << Run.Out;
  const TRun Valid = RunCommand(
      "python3 " + Quote(std::string(LUMORA_SOURCE_DIR) + "/tests/tools/validate_json.py") + " " +
      Quote(std::string(LUMORA_SOURCE_DIR) + "/tools/info/pnglumora-info.schema.json") + " " +
      Quote(Output));
  EXPECT_EQ(Valid.Status, 0) << Valid.Out;
  EXPECT_NE(Valid.Out.find(" 0 violations"), std::string::npos) << Valid.Out;
}

// The checker's rules of animations and colour spaces name the chunk they concern: each
// problem is on that chunk's row, and a file that loads keeps exit status 0.
TEST(InfoToolLayout, TheCheckersProblemsStandOnTheirChunksRows) {
  const Bytes Rows = {0, 1, 2, 3, 0, 4, 5, 6};
  const std::string Path = PngBuilder()
                               .Ihdr(3, 2, 8, 0)
                               .Chunk("cICP", {1, 13, 1, 1})
                               .Chunk("acTL", Concat({Be32(2), Be32(0)}))
                               .Chunk("fcTL", Concat({Be32(0), Be32(3), Be32(2), Be32(0), Be32(0),
                                                      Be16(1), Be16(10), Bytes{0, 0}}))
                               .ImageData(Rows)
                               .Chunk("fcTL", Concat({Be32(2), Be32(1), Be32(1), Be32(0), Be32(0),
                                                      Be16(1), Be16(10), Bytes{0, 0}}))
                               .Chunk("fdAT", Concat({Be32(3), Deflate({0})}))
                               .Iend()
                               .WriteFile("layout-rules.png");
  const TRun Run = RunTool({"--layout", "--jsonl", Path});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  const json Report = json::parse(Run.Out);
  std::vector<std::string> Found;
  for (const json& Row : Report["layout"])
    for (const json& Problem : Row["problems"])
      Found.push_back(Row["type"].get<std::string>() + " " +
                      Problem["severity"].get<std::string>() + ": " +
                      Problem["message"].get<std::string>());
  EXPECT_EQ(Found, (std::vector<std::string>{
                       "cICP error: matrix coefficients 1, must be 0 (the image holds RGB samples)",
                       "fcTL warning: sequence number 2, expected 1 (a gap)",
                       "fdAT warning: frame 1 data is short: it inflates to 1 bytes, its fcTL "
                       "asks for 2"}));
  fs::remove(Path);
}

// --layout walks and checks a file in bounded pieces: a tail of 1 GiB after IEND, and a run of
// image data of 1 GiB whose chunks' CRCs are wrong (so that loading stops at the first), are
// listed within 64 MiB of memory over the process's own (sparse files, no disk).
TEST(InfoToolLayout, HugeFilesAreListedInBoundedMemory) {
  constexpr int64_t Bound = 64 * HostileMiB;
  const Bytes Image = ReadFileBytes(PngSuiteDir + "/basn2c08.png");
  const std::string Tail = WriteSparseFile("layout-tail.png", Image, int64_t(1) << 30);

  // 64 IDAT chunks of 16 MiB of zeros each, stored CRC 0, then IEND.
  constexpr uint32_t ChunkLength = 16 << 20;
  const std::string Run = TestTempDir() + "/layout-run.png";
  {
    std::ofstream Out(Run, std::ios::binary | std::ios::trunc);
    const Bytes Head = PngBuilder().Ihdr(8192, 8192, 8, 0).Data();
    Out.write(reinterpret_cast<const char*>(Head.data()),
              static_cast<std::streamsize>(Head.size()));
    int64_t At = static_cast<int64_t>(Head.size());
    for (int I = 0; I < 64; ++I) {
      const Bytes Frame = Concat({Be32(ChunkLength), Text("IDAT")});
      Out.seekp(At);
      Out.write(reinterpret_cast<const char*>(Frame.data()), 8);
      At += int64_t{ChunkLength} + 12;
    }
    const Bytes End = Concat({Be32(0), Text("IEND"), Be32(0xAE426082)});
    Out.seekp(At);
    Out.write(reinterpret_cast<const char*>(End.data()), static_cast<std::streamsize>(End.size()));
  }
  struct TLayoutCase {
    const char* Name;
    std::string Path;
    std::string Expected; // rows, rows with problems, whether it loads
  };
  const TLayoutCase Cases[] = {
      {"tail", Tail,
       std::to_string(WalkFileLayout(Image).Rows.size() + 1) + " rows, 1 with problems, loads"},
      {"image data", Run, "67 rows, 64 with problems, CRC Error"},
  };
  for (const TLayoutCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TOutcome Outcome = RunIsolated(
        [&] {
          const TLayoutFile File = LayoutOfFile(Case.Path);
          if (!File.Read)
            throw Exception("unreadable: " + File.Error.value_or(""));
          const auto Troubled =
              std::count_if(File.Layout.Rows.begin(), File.Layout.Rows.end(),
                            [](const TLayoutRow& Row) { return !Row.Problems.empty(); });
          throw Exception(std::to_string(File.Layout.Rows.size()) + " rows, " +
                          std::to_string(Troubled) + " with problems, " +
                          File.Error.value_or("loads"));
        },
        Bound);
    EXPECT_EQ(Outcome.Result, Case.Expected);
    if (Outcome.PeakGrowth >= 0) {
      EXPECT_LE(Outcome.PeakGrowth, Bound) << "peak resident growth in bytes";
    }
  }
  fs::remove(Tail);
  fs::remove(Run);
}

// --- The frames of an animation -------------------------------------------------------------

namespace {

using namespace animation_fixtures;

// A folder of its own for one test's frames, removed with everything in it.
struct TFrameFolder {
  std::string Path;
  explicit TFrameFolder(const std::string& Name) : Path(TestTempDir() + "/" + Name) {
    fs::remove_all(Path);
    fs::create_directories(Path);
  }
  ~TFrameFolder() { fs::remove_all(Path); }
  // The names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> Result;
    for (const auto& Entry : fs::directory_iterator(Path))
      Result.push_back(Entry.path().filename().string());
    std::sort(Result.begin(), Result.end());
    return Result;
  }
};

std::vector<std::string> FrameNames(size_t Count, const std::string& Extension) {
  std::vector<std::string> Names;
  for (size_t I = 0; I < Count; ++I) {
    char Name[32];
    std::snprintf(Name, sizeof Name, "frame-%04zu.%s", I, Extension.c_str());
    Names.emplace_back(Name);
  }
  return Names;
}

// ARGB pixels from R, G, B, A bytes.
TPixels FromRgba(const std::vector<uint8_t>& Bytes) {
  TPixels Pixels;
  for (size_t I = 0; I + 3 < Bytes.size(); I += 4)
    Pixels.push_back(uint32_t{Bytes[I + 3]} << 24 | uint32_t{Bytes[I]} << 16 |
                     uint32_t{Bytes[I + 1]} << 8 | Bytes[I + 2]);
  return Pixels;
}

// Every frame-*.png of Folder as Pillow reads it (RGBA), in name order.
std::vector<TPixels> PngFramesByPillow(const std::string& Folder, size_t Pixels) {
  const std::string Out = TestTempDir() + "/pillow-png-frames.out";
  const std::string Script = "import glob, sys\n"
                             "from PIL import Image\n"
                             "with open(sys.argv[2], 'wb') as out:\n"
                             "    for p in sorted(glob.glob(sys.argv[1] + '/frame-*.png')):\n"
                             "        out.write(Image.open(p).convert('RGBA').tobytes())\n";
  // Debian's own interpreter, which python3-pil belongs to.
  const TRun Run =
      RunCommand("/usr/bin/python3 -c " + Quote(Script) + " " + Quote(Folder) + " " + Quote(Out));
  EXPECT_EQ(Run.Status, 0) << Run.Out << " (Pillow: Debian python3-pil)";
  const Bytes All = ReadFileBytes(Out);
  fs::remove(Out);
  std::vector<TPixels> Frames;
  for (size_t From = 0; From + 4 * Pixels <= All.size(); From += 4 * Pixels)
    Frames.push_back(FromRgba(Bytes(All.begin() + static_cast<std::ptrdiff_t>(From),
                                    All.begin() + static_cast<std::ptrdiff_t>(From + 4 * Pixels))));
  return Frames;
}

class InfoToolFrames : public testing::TestWithParam<TTestAnimation> {};

// Both writers give the reference compositor's frames: the PAM files byte for byte, the PNG
// files as Pillow decodes them.
TEST_P(InfoToolFrames, WritesTheComposedFramesInPlayOrder) {
  const TTestAnimation& A = GetParam();
  const std::string File = PngBuilder(false).Raw(A.File()).WriteFile(A.Name + ".png");
  const std::vector<TPixels> Reference = ReferenceFrames(A);

  const TFrameFolder Pam("frames-pam-" + A.Name);
  TRun Run = RunTool({"--frames-pam", Pam.Path, File});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  ASSERT_EQ(Pam.Names(), FrameNames(Reference.size(), "pam"));
  for (size_t I = 0; I < Reference.size(); ++I) {
    uint32_t Width = 0, Height = 0;
    const TPixels Pixels =
        FromRgba(ReadPam(Pam.Path + "/" + FrameNames(I + 1, "pam")[I], Width, Height));
    EXPECT_EQ(Width, A.Width);
    EXPECT_EQ(Height, A.Height);
    EXPECT_EQ(Pixels, Reference[I]) << "frame " << I;
  }

  const TFrameFolder Png("frames-png-" + A.Name);
  Run = RunTool({"--frames", Png.Path, File});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  ASSERT_EQ(Png.Names(), FrameNames(Reference.size(), "png"));
  const std::vector<TPixels> Decoded = PngFramesByPillow(Png.Path, A.Width * A.Height);
  ASSERT_EQ(Decoded.size(), Reference.size());
  for (size_t I = 0; I < Reference.size(); ++I)
    EXPECT_EQ(Decoded[I], Reference[I]) << "frame " << I;
  fs::remove(File);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InfoToolFrames, testing::ValuesIn(AnimationFixtures()),
                         [](const auto& Info) { return Info.param.Name; });

} // namespace

TEST(InfoToolFrameFiles, StillImageIsFrame0AndFilesOfThoseNamesAreReplaced) {
  const TFrameFolder Folder("frames-still");
  { std::ofstream(Folder.Path + "/frame-0000.pam") << "old"; }
  { std::ofstream(Folder.Path + "/frame-0001.pam") << "not one of the frames"; }
  const TRun Run = RunTool({"--frames-pam", Folder.Path, "tbrn2c08.png"});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  uint32_t Width = 0, Height = 0;
  const TPixels Pixels = FromRgba(ReadPam(Folder.Path + "/frame-0000.pam", Width, Height));
  ASSERT_EQ(Pixels.size(), 32u * 32u);
  // The one image with its tRNS key colour applied: some pixels transparent, most opaque.
  EXPECT_NE(std::count_if(Pixels.begin(), Pixels.end(), [](uint32_t P) { return P >> 24 == 0; }),
            0);
  EXPECT_NE(std::count_if(Pixels.begin(), Pixels.end(), [](uint32_t P) { return P >> 24 == 255; }),
            0);
  EXPECT_EQ(ReadText(Folder.Path + "/frame-0001.pam"), "not one of the frames");
}

TEST(InfoToolFrameFiles, ProblemsAndUsage) {
  // A broken animation: frame 2's sequence number is wrong, frames 0 and 1 are written.
  TTestAnimation A = AnimationFixtures()[0];
  TChunks Chunks = A.Chunks();
  Chunks[6].second[3] = 9; // fcTL of frame 2: sequence number 9 instead of 4
  const std::string Broken = PngBuilder(false).Raw(A.FileOf(Chunks)).WriteFile("broken-apng.png");
  const TFrameFolder Folder("frames-broken");
  const TRun Run = RunTool({"--frames", Folder.Path, Broken});
  EXPECT_EQ(Run.Status, 1);
  EXPECT_EQ(Run.Err, Broken + ": frame 2: fcTL chunk with sequence number 9 instead of 4\n");
  EXPECT_EQ(Folder.Names(), FrameNames(2, "png"));
  fs::remove(Broken);

  const struct {
    std::vector<std::string> Args;
    int Status;
    std::string Err;
  } Cases[] = {
      {{"--frames", "no-such-folder", "basn0g01.png"}, 1, "no-such-folder: No such directory\n"},
      {{"--frames-pam", "basn0g01.png", "basn0g01.png"}, 1, "basn0g01.png: No such directory\n"},
      {{"--frames", ".", "basn0g01.png", "basn2c08.png"}, 2, "exactly one FILE"},
      {{"--frames-pam", ".", "missing.png"}, 1, "missing.png: File does not exists\n"},
  };
  for (const auto& Case : Cases) {
    const TRun R = RunTool(Case.Args);
    EXPECT_EQ(R.Status, Case.Status) << Case.Args[1];
    EXPECT_NE(R.Err.find(Case.Err), std::string::npos) << R.Err;
  }
}
