// pnglumora-info FILE...: prints the chunk tree of each PNG file and the detail view of every
// node, as the viewer shows them, in plain text, as one JSON document or as one JSON line per
// file; optionally decodes the image, writes it as a PAM file, re-encodes it, or saves it with
// another interlace method or compression level, or writes the frames of an animation as PNG
// or PAM files. "-" as FILE is standard input, "-" as an output is standard output. --check
// checks each file against the PNG rules instead; --layout lists every chunk of each file in
// file order, as its bytes frame it.
#include "CheckReport.h"
#include "EditCommand.h"
#include "InfoReport.h"
#include "LayoutReport.h"
#include "OptimizeCommand.h"
#include "QuickCommandLine.h"
#include "ReportSchema.h"
#include "ReportWriter.h"

#include "png/ChunkEditing.h"
#include "png/PngTypes.h"
#include "png32/AnimationComposer.h"
#include "png32/FileSamples.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const ProgramName = "pnglumora-info";

struct TCommandLine {
  std::vector<std::string> Files;
  bool Json = false;
  bool JsonLines = false;
  bool Decode = false;
  bool Timings = false;
  std::string Pam;
  bool Transparency = false; // --pam with the tRNS chunk applied
  std::string Reencode;
  std::optional<std::string> Interlace; // "none" or "adam7"
  std::optional<int> Level;
  std::optional<int32_t> Segments; // --segments: the strips of the written image data
  std::string Out;
  std::string Optimize;  // fast, normal or max; empty without --optimize
  std::string Frames;    // folder of --frames
  std::string FramesPam; // folder of --frames-pam
  bool Check = false;
  bool Verbose = false;
  bool Layout = false;
  TEditOptions Edits;

  bool WritesFrames() const { return !Frames.empty() || !FramesPam.empty(); }
  bool Writes() const {
    return !Pam.empty() || !Reencode.empty() || Interlace || Level || Segments ||
           !Optimize.empty() || WritesFrames() || Edits.Any();
  }
  // The outputs of the write options that are given, in the order they are written.
  std::vector<std::string> Outputs() const {
    std::vector<std::string> Names;
    for (const std::string* Name : {&Pam, &Reencode, &Out})
      if (!Name->empty())
        Names.push_back(*Name);
    return Names;
  }
  // Standard output carries a written file ("-" as an output), so no report goes there.
  bool WritesStandardOutput() const {
    const auto Names = Outputs();
    return std::find(Names.begin(), Names.end(), "-") != Names.end();
  }
};

// A failure of one file: stdout is flushed first, so that a combined output keeps the order.
void ReportFailure(const std::string& Name, const std::string& Message) {
  std::cout.flush();
  std::cerr << Name << ": " << Message << std::endl;
}

// Usage problems the parser does not see: which options go together.
std::optional<std::string> CheckCombination(const TCommandLine& Cmd) {
  if (Cmd.Layout &&
      (Cmd.Check || Cmd.Verbose || Cmd.Decode || Cmd.Timings || Cmd.Writes() || !Cmd.Out.empty()))
    return "--layout goes with --json and --jsonl only";
  if (Cmd.Check && (Cmd.JsonLines || Cmd.Decode || Cmd.Timings || Cmd.Writes() || !Cmd.Out.empty()))
    return "--check goes with --json and -v only";
  if (Cmd.Verbose && !Cmd.Check)
    return "-v goes with --check";
  if (Cmd.Transparency && Cmd.Pam.empty())
    return "--transparency goes with --pam";
  if (Cmd.Writes() && Cmd.Files.size() != 1)
    return "--pam, --reencode, --interlace, --level, --segments, --optimize, --frames, "
           "--frames-pam and the edit options take exactly one FILE";
  if (Cmd.Edits.Any()) {
    if (!Cmd.Optimize.empty() && !OnlyRemovals(Cmd.Edits))
      return "--optimize goes with --remove, --keep and --strip only of the edit options";
    if (!Cmd.Pam.empty() || !Cmd.Reencode.empty() || Cmd.Json || Cmd.JsonLines || Cmd.Decode ||
        Cmd.Timings || Cmd.WritesFrames())
      return "the edit options go with --out, --interlace, --level and --optimize only";
    if (Cmd.Out.empty())
      return "the edit options need --out OUT.png";
    if (auto Problem = CheckEditOptions(Cmd.Edits))
      return Problem;
  }
  if (!Cmd.Optimize.empty()) {
    if (Cmd.Optimize != "fast" && Cmd.Optimize != "normal" && Cmd.Optimize != "max")
      return "--optimize=LEVEL takes fast, normal or max";
    if (Cmd.Level || !Cmd.Reencode.empty() || !Cmd.Pam.empty() || Cmd.WritesFrames())
      return "--optimize does not go with --level, --reencode, --pam, --frames or --frames-pam";
    if (Cmd.Out.empty())
      return "--optimize needs --out OUT.png";
  }
  if (Cmd.Segments) {
    if (*Cmd.Segments < 2)
      return "--segments takes 2 or more (and fewer than the image's rows), not " +
             std::to_string(*Cmd.Segments);
    if (Cmd.Interlace == "adam7")
      return "--segments writes non-interlaced image data: it does not go with --interlace adam7";
    if (Cmd.Edits.Any() && Cmd.Optimize.empty())
      return "--segments goes with the edit options only with --optimize";
    if (Cmd.Reencode.empty() && Cmd.Out.empty())
      return "--segments needs --reencode OUT.png, --out OUT.png or --optimize --out OUT.png";
  }
  if ((Cmd.Interlace || Cmd.Level) && Cmd.Out.empty())
    return "--interlace and --level need --out OUT.png";
  if (!Cmd.Out.empty() && !Cmd.Interlace && !Cmd.Level && !Cmd.Segments && Cmd.Optimize.empty() &&
      !Cmd.Edits.Any())
    return "--out needs --interlace, --level, --segments, --optimize or an edit option";
  const auto Names = Cmd.Outputs();
  if (std::count(Names.begin(), Names.end(), "-") > 1)
    return "only one output can be standard output (-)";
  return std::nullopt;
}

// Saves a document as the library does, or to standard output for "-".
void SaveDocument(TPortableNetworkGraphic& Document, const std::string& FileName) {
  if (FileName == "-")
    WriteOutputFile(FileName, [&](TStream& Stream) { Document.SaveToStream(Stream); });
  else
    Document.SaveToFile(FileName);
}

// Writes the frames of Document in play order into Folder as frame-0000.png (or .pam), ...:
// an animation's composed frames, or the image alone for a file that is not animated. The
// frames that compose are written; a problem of the animation is reported under Input.
// With TFrameDataUse::GiveBack the document's frame data goes as the frames are written.
// False when anything failed.
bool WriteFrames(TPortableNetworkGraphic32& Document, const std::string& Input,
                 const std::string& Folder, bool Pam, TFrameDataUse Use) {
  std::error_code Error;
  if (!std::filesystem::is_directory(Folder, Error)) {
    ReportFailure(Folder, "No such directory");
    return false;
  }
  // The frame data a load left in the file is read from it frame by frame.
  std::unique_ptr<TFileStream> File;
  if (Document.FrameDataLeftInFile()) {
    try {
      File = std::make_unique<TFileStream>(Input, TFileMode::fmOpenRead);
    } catch (const std::exception&) {
      // the file went away since it was loaded: the frames that need it fail
    }
  }
  const auto Composer = File ? std::make_unique<TAnimationComposer>(Document, Use, *File)
                             : std::make_unique<TAnimationComposer>(Document, Use);
  bool Ok = true;
  while (Composer->ComposeNext()) {
    char Name[32];
    std::snprintf(Name, sizeof Name, "frame-%04d.%s", Composer->Position(), Pam ? "pam" : "png");
    const std::string Path = (std::filesystem::path(Folder) / Name).string();
    try {
      if (Pam) {
        WritePam(Composer->Canvas(), Path);
      } else {
        TPortableNetworkGraphic32 Encoded;
        Encoded.Assign(Composer->Canvas());
        Encoded.SaveToFile(Path);
      }
    } catch (const std::exception& E) {
      ReportFailure(Path, E.what());
      return false;
    }
  }
  if (Composer->Problem()) {
    ReportFailure(Input, *Composer->Problem());
    Ok = false;
  }
  return Ok;
}

// Runs the write options on the one loaded (and, where needed, decoded) file. Returns false
// when one of them failed; the failure is reported under the file it concerns.
bool RunWrites(const TCommandLine& Cmd, const std::string& Input, TInfoDocument& Document,
               const TBitmap32& Bitmap, bool Decoded) {
  bool Ok = true;
  // Each step: the name its failure is reported under, and the step itself.
  auto Step = [&Ok](const std::string& Name, auto&& Action) {
    try {
      Action();
      return true;
    } catch (const std::exception& E) {
      ReportFailure(Name, E.what());
      Ok = false;
      return false;
    }
  };

  // The decoded image: the PAM file and the re-encoding need it; a decoding failure has been
  // reported with the file.
  if (Decoded && !Cmd.Pam.empty() && !Cmd.Transparency)
    Step(Cmd.Pam, [&] { WritePam(Bitmap, Cmd.Pam); });
  if (Decoded && !Cmd.Pam.empty() && Cmd.Transparency) {
    // The same pixels with the alpha the file's tRNS chunk gives them.
    TBitmap32 Applied;
    if (Step(Input, [&] {
          Applied.Assign(Bitmap);
          ApplyPngTransparency(Document, Applied);
        }))
      Step(Cmd.Pam, [&] { WritePam(Applied, Cmd.Pam); });
  }

  if (Decoded && !Cmd.Reencode.empty()) {
    TPortableNetworkGraphic32 Encoded;
    if (Step(Input, [&] {
          Encoded.SetSegmentCount(Cmd.Segments.value_or(0));
          Encoded.Assign(Bitmap);
        }))
      Step(Cmd.Reencode, [&] { SaveDocument(Encoded, Cmd.Reencode); });
  }

  // The frames of the document as loaded, before an interlace change re-lays them. The last
  // writing of frames gives the frame data back as it goes unless the document is saved after.
  for (const auto& [Folder, Pam] : {std::pair{&Cmd.Frames, false}, {&Cmd.FramesPam, true}}) {
    if (Folder->empty())
      continue;
    const bool Last = Pam || Cmd.FramesPam.empty();
    const TFrameDataUse Use =
        Last && Cmd.Out.empty() ? TFrameDataUse::GiveBack : TFrameDataUse::Keep;
    if (!WriteFrames(Document, Input, *Folder, Pam, Use))
      Ok = false;
  }

  if (!Cmd.Out.empty()) {
    const TInterlaceMethod Method = Cmd.Interlace && *Cmd.Interlace == "adam7" ? imAdam7
                                    : Cmd.Interlace                            ? imNone
                                                    : Document.GetInterlaceMethod();
    // The image data is re-encoded: an iDOT or mARK of the file would describe data that is
    // gone. The segments are asked for before the level re-encodes the image data, which then
    // encodes it in segments once; saving cuts it otherwise.
    std::vector<std::string> Removed;
    const bool Changed = Step(Input, [&] {
      if (Cmd.Level || Cmd.Segments || Method != Document.GetInterlaceMethod())
        Removed = RemoveImageDataPointers(Document);
      Document.SetInterlaceMethod(Method);
      if (Cmd.Segments)
        Document.SetSegmentCount(*Cmd.Segments);
      if (Cmd.Level)
        Document.SetCompressionLevelAlways(static_cast<uint8_t>(*Cmd.Level));
    });
    if (Changed && Step(Cmd.Out, [&] { SaveDocument(Document, Cmd.Out); }))
      for (const std::string& Note : Removed)
        ReportFailure(Input, Note);
  }
  return Ok;
}

// Reports one file and runs the write options on it; false when anything failed. A view that
// cannot be formatted is reported and counted, and the file is written all the same: the
// writes depend on the document and the decoded image only.
bool InspectAndWrite(const TCommandLine& Cmd, const std::string& File, const TInfoOptions& Options,
                     const TViewLocale& Locale, TReportWriter& Report,
                     std::optional<std::string>& Usage) {
  TInfoDocument Document;
  TBitmap32 Bitmap;
  TInfoOptions FileOptions = Options;
  FileOptions.Fields = Report.ShowsFields();
  FileOptions.Check = Report.ShowsCheck();
  // Each node's view goes to the report as soon as it is built, so a file's views are never
  // all held at once.
  Report.File(File);
  const TInfoFile Info = InspectFile(File, Document, Bitmap, FileOptions, Locale,
                                     [&](TInfoNode& Node) { Report.Node(std::move(Node)); });
  Report.EndFile(Info);
  if (Info.Error)
    ReportFailure(File, *Info.Error);
  for (const TInfoNode& Node : Info.Nodes)
    if (Node.Error)
      ReportFailure(File, Node.Text + ": " + *Node.Error);
  if (Info.DecodeError)
    ReportFailure(File, *Info.DecodeError);
  if (!Info.Loaded())
    return false;
  // A segment count the image does not allow is bad usage, known only now.
  if (Cmd.Segments) {
    const int32_t Height = Document.GetHeight();
    if (!Cmd.Reencode.empty())
      Usage = SegmentsProblem(*Cmd.Segments, Height, false);
    if (!Usage && !Cmd.Out.empty())
      Usage = SegmentsProblem(*Cmd.Segments, Height,
                              Cmd.Interlace ? *Cmd.Interlace == "adam7"
                                            : Document.GetInterlaceMethod() != imNone);
    if (Usage)
      return false;
  }
  const bool Reported = Info.Succeeded();
  const bool Written =
      !Cmd.Writes() || RunWrites(Cmd, File, Document, Bitmap, !Info.DecodeError.has_value());
  return Reported && Written;
}

// The report of the command line's form: none while standard output carries a written file.
std::unique_ptr<TReportWriter> MakeReport(const TCommandLine& Cmd) {
  if (Cmd.WritesStandardOutput())
    return std::make_unique<TReportWriter>();
  if (Cmd.Json || Cmd.JsonLines)
    return MakeJsonReport(std::cout, Cmd.JsonLines);
  if (Cmd.Check)
    return MakeCheckReport(std::cout, Cmd.Verbose);
  return MakeTextReport(std::cout, Cmd.Timings);
}

// Ends the report and standard output: Status, or 1 when standard output could not be
// written.
int FinishReport(TReportWriter& Report, int Status) {
  Report.End();
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "pnglumora-info: cannot write to standard output" << std::endl;
    return 1;
  }
  return Status;
}

// --check: every problem of every file; 1 when any file has an error or cannot be read.
int RunCheck(const TCommandLine& Cmd) {
  const auto Report = MakeReport(Cmd);
  Report->Begin();
  bool AnyError = false;
  for (const std::string& File : Cmd.Files) {
    const TCheckedFile Checked = CheckFile(File);
    AnyError = AnyError || Checked.Failed();
    Report->Checked(Checked);
    if (Checked.Error)
      ReportFailure(File, *Checked.Error);
  }
  return FinishReport(*Report, AnyError ? 1 : 0);
}

// --layout: every chunk of every file; 1 when any file cannot be read, fails to load or its
// walk stops early.
int RunLayout(const TCommandLine& Cmd) {
  const auto Report = MakeReport(Cmd);
  Report->Begin();
  bool AnyFailed = false;
  for (const std::string& File : Cmd.Files) {
    TLayoutFile Layout = LayoutOfFile(File);
    AnyFailed = AnyFailed || Layout.Failed();
    const std::optional<std::string> Error = Layout.Error;
    Report->Layout(std::move(Layout));
    if (Error)
      ReportFailure(File, *Error);
  }
  return FinishReport(*Report, AnyFailed ? 1 : 0);
}

// Shown at the end of --help.
const char* const Examples = R"(Examples:
  pnglumora-info image.png                      the chunk tree and every detail view
  pnglumora-info --json --decode *.png          one JSON document for all files
  find . -name '*.png' -print0 | xargs -0 pnglumora-info --jsonl > report.jsonl
                                                one JSON object per line, per file
  unzip -p images.zip logo.png | pnglumora-info -
                                                read the file from standard input
  pnglumora-info --pam - image.png | pamtopng > copy.png
                                                decoded pixels to standard output
  pnglumora-info --interlace adam7 --level 9 --out web.png image.png
  pnglumora-info --frames frames/ animated.png  every frame of an animation as a PNG file
  pnglumora-info --optimize=max --out small.png image.png
                                                the smallest lossless file, what it did on
                                                standard error
  pnglumora-info --strip --out web.png photo.png
                                                metadata removed, pixels and colours kept
  pnglumora-info --set-text Author=Anna --set-time now --out out.png image.png
  pnglumora-info --check assets/*.png           every problem of every file, one per line
  pnglumora-info --layout broken.png            every chunk in file order: offset, length,
                                                type, CRC, property bits, summary

FILE and OUT may be "-" for standard input and standard output. While an output goes to
standard output, the report is left out. Exit status: 0 when every file loaded (and decoded
with --decode, and every view and write succeeded), 1 otherwise, 2 for bad usage.)";

// Declares every option on App, bound to Cmd.
void DeclareOptions(CLI::App& App, TCommandLine& Cmd) {
  App.set_version_flag("--version", "pnglumora-info " PNGLUMORA_VERSION,
                       "Print the version and exit");
  App.add_option("FILE", Cmd.Files, "PNG files to inspect (- for standard input)")->required();
  auto* Json =
      App.add_flag("--json", Cmd.Json, "Print one JSON document (an array, one object per file)");
  App.add_flag("--jsonl", Cmd.JsonLines,
               "Print one JSON object per file, one line each, as soon as the file is done")
      ->excludes(Json);
  App.add_flag("--decode", Cmd.Decode, "Also decode each image; a decoding failure is a failure");
  App.add_flag("--timings", Cmd.Timings,
               "Add the loading, interpreting and building times (not deterministic)");
  App.add_option("--pam", Cmd.Pam, "Decode and write the image as a PAM file (RGB_ALPHA)")
      ->type_name("OUT.pam");
  App.add_flag("--transparency", Cmd.Transparency,
               "With --pam, apply the file's tRNS chunk: the key colour or the palette alphas");
  App.add_option("--reencode", Cmd.Reencode,
                 "Decode, encode the bitmap into a new document and save it")
      ->type_name("OUT.png");
  App.add_option("--interlace", Cmd.Interlace, "Save with this interlace method (with --out)")
      ->type_name("none|adam7")
      ->check(CLI::IsMember({"none", "adam7"}).description(""));
  App.add_option("--level", Cmd.Level, "Save with this compression level (with --out)")
      ->type_name("1..9")
      ->check(CLI::Range(1, 9).description(""));
  App.add_option("--segments", Cmd.Segments,
                 "Write the image data of --reencode, --out or --optimize in N strips that "
                 "decode on their own, for parallel decoding (a mARK chunk; 2 <= N < height, "
                 "not interlaced)")
      ->type_name("N");
  App.add_option("--out", Cmd.Out,
                 "Output of --interlace, --level, --segments, --optimize and the edit options")
      ->type_name("OUT.png");
  // A flag with an optional value (a bare flag reads "true", taken as normal): a level is given
  // only after '=', so that the word after --optimize stays a FILE.
  App.add_flag("--optimize", Cmd.Optimize,
               "Write the smallest lossless file found to --out (LEVEL fast, normal or max, "
               "after '=')")
      ->type_name("[=LEVEL]");
  App.add_option("--frames", Cmd.Frames,
                 "Write the frames in play order as DIR/frame-0000.png, frame-0001.png, ... (an "
                 "image that is not animated as frame-0000.png)")
      ->type_name("DIR");
  App.add_option("--frames-pam", Cmd.FramesPam,
                 "The same as PAM files (RGB_ALPHA): DIR/frame-0000.pam, ...")
      ->type_name("DIR");
  App.add_flag("--fix", Cmd.Edits.Fix,
               "Edit: repair first (bad CRCs, bytes after IEND, a missing IEND, unreadable "
               "chunks, image data cut short, a signature damaged in transfer, impossible IHDR "
               "fields the rest of the file determines, an animation cut short); each repair on "
               "standard error");
  // The edit options: applied in this order whatever their order on the line, then
  // --interlace and --level; every chunk they do not name keeps its bytes and its place.
  App.add_option("--remove", Cmd.Edits.Remove,
                 "Edit: remove the ancillary chunks named (comma-separated; any of acTL, fcTL, "
                 "fdAT removes all three)")
      ->type_name("NAMES");
  App.add_option("--keep", Cmd.Edits.Keep, "Edit: remove every ancillary chunk not named")
      ->type_name("NAMES");
  App.add_flag("--strip", Cmd.Edits.Strip,
               "Edit: remove every ancillary chunk but tRNS, gAMA, cHRM, sRGB, iCCP, cICP, mDCV, "
               "cLLI, sBIT, acTL, fcTL and fdAT");
  App.add_option("--remove-text", Cmd.Edits.RemoveText,
                 "Edit: remove the tEXt, zTXt and iTXt chunks of this keyword (repeatable)")
      ->type_name("KEYWORD")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  App.add_option("--set-text", Cmd.Edits.SetText,
                 "Edit: set the text of KEYWORD (UTF-8; an iTXt when not Latin-1) in the place "
                 "of its first chunk, or before IDAT (repeatable)")
      ->type_name("KEYWORD=TEXT")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  App.add_option("--set-time", Cmd.Edits.SetTime, "Edit: set the tIME chunk (UTC)")
      ->type_name("now|YYYY-MM-DDTHH:MM:SS");
  App.add_option("--split-idat", Cmd.Edits.SplitIdat,
                 "Edit: write the image data in IDAT chunks of at most BYTES bytes")
      ->type_name("BYTES")
      ->check(CLI::Range(int64_t{1}, int64_t{0x7FFFFFFF}).description(""));
  App.add_flag("--check", Cmd.Check,
               "Check each file against the PNG rules and list every problem found");
  App.add_flag("-v,--verbose", Cmd.Verbose, "With --check, also print each file's chunk map");
  App.add_flag("--layout", Cmd.Layout,
               "List every chunk of each file in file order, as its bytes frame it");
  App.add_flag_callback(
      "--schema",
      [] {
        WriteSchema(std::cout, ReportSchema());
        throw CLI::Success();
      },
      "Print the JSON schema of the JSON reports and exit");
  App.footer(Examples);
}

} // namespace

// Reads the command line into Cmd. Returns the exit status when the run ends with parsing
// (--help, --version, --schema, bad usage), or std::nullopt.
static std::optional<int> ParseCommandLine(int argc, char** argv, TCommandLine& Cmd) {
  if (auto Quick = ReadQuickCommandLine({argv + 1, static_cast<size_t>(argc > 0 ? argc - 1 : 0)})) {
    Cmd.Files = std::move(Quick->Files);
    Cmd.Check = Quick->Check;
    Cmd.Json = Quick->Json;
    Cmd.Verbose = Quick->Verbose;
    Cmd.Optimize = std::move(Quick->Optimize);
    Cmd.Out = std::move(Quick->Out);
    return std::nullopt;
  }
  CLI::App App{"Shows the chunks of PNG files and their fields as the PNG Lumora viewer does.",
               ProgramName};
  DeclareOptions(App, Cmd);
  try {
    App.parse(argc, argv);
  } catch (const CLI::CallForHelp& E) {
    return App.exit(E);
  } catch (const CLI::CallForVersion& E) {
    return App.exit(E);
  } catch (const CLI::Success& E) {
    return App.exit(E); // --schema is printed
  } catch (const CLI::ParseError& E) {
    return UsageError(ProgramName, E.what());
  }
  return std::nullopt;
}

static int RunInspector(int argc, char** argv) {
  TCommandLine Cmd;
  if (const auto Status = ParseCommandLine(argc, argv, Cmd))
    return *Status;
  if (Cmd.Optimize == "true")
    Cmd.Optimize = "normal";
  if (const auto Problem = CheckCombination(Cmd))
    return UsageError(ProgramName, *Problem);

  if (Cmd.Check)
    return RunCheck(Cmd);
  if (Cmd.Layout)
    return RunLayout(Cmd);
  if (!Cmd.Optimize.empty())
    return RunOptimize(Cmd.Files.front(), Cmd.Out, Cmd.Optimize,
                       Cmd.Interlace && *Cmd.Interlace == "adam7", Cmd.Edits,
                       Cmd.Segments.value_or(0));
  if (Cmd.Edits.Any())
    return RunEdit(Cmd.Files.front(), Cmd.Out, Cmd.Edits, Cmd.Interlace, Cmd.Level);

  TInfoOptions Options;
  Options.Decode = Cmd.Decode || !Cmd.Pam.empty() || !Cmd.Reencode.empty();
  Options.Timings = Cmd.Timings;
  // A text report is written before the decode; the PAM file (without the tRNS chunk, which
  // is inflated again) and the re-encoding take the bitmap only. Everything else reads the
  // document's image data after the decode.
  Options.GiveBackImageData = Options.Decode && !Cmd.Json && !Cmd.JsonLines && !Cmd.Transparency &&
                              !Cmd.Interlace && !Cmd.Level && Cmd.Out.empty() &&
                              !Cmd.WritesFrames() && Cmd.Optimize.empty() && !Cmd.Edits.Any();
  // The frames are the last reader of the frame data unless the document is saved.
  Options.LeaveFrameData = Cmd.WritesFrames() && Cmd.Out.empty();
  const TViewLocale Locale = TViewLocale::FromEnvironment();

  const auto Report = MakeReport(Cmd);
  Report->Begin();
  bool AllOk = true;
  for (const std::string& File : Cmd.Files) {
    // Whatever goes wrong with one file (running out of memory, say) is that file's failure.
    try {
      std::optional<std::string> Usage;
      if (!InspectAndWrite(Cmd, File, Options, Locale, *Report, Usage))
        AllOk = false;
      if (Usage)
        return UsageError(ProgramName, *Usage);
    } catch (const std::exception& E) {
      ReportFailure(File, E.what());
      AllOk = false;
    }
  }
  return FinishReport(*Report, AllOk ? 0 : 1);
}

int main(int argc, char** argv) {
  // Failures of single files are reported per file; what escapes is a failure of the run itself
  // (out of memory while parsing the command line, say).
  try {
    return RunInspector(argc, argv);
  } catch (const std::exception& E) {
    std::cerr << "pnglumora-info: " << E.what() << std::endl;
    return 1;
  }
}
