/*
 * Turns the edit options of one PNG file into changes on its chunk sequence and writes the result.
 * The option strings are parsed twice by the same helpers: CheckEditOptions reports what is wrong
 * with them, and RunEdit later parses them again without looking at the outcome, so the check has
 * to run first. RunEdit edits a copy of the chunks it read, decodes and encodes the image only
 * when an interlace method or level is given, and checks the finished bytes in memory before the
 * output is opened.
 */
#include "EditCommand.h"

#include "InfoReport.h"
#include "png/ChunkEditing.h"
#include "png/ChunkRepair.h"
#include "png/PngValidator.h"

#include <exception>
#include <iostream>

namespace {

// The chunk names of a comma-separated list; a usage message for a malformed one.
std::optional<std::string> ParseNames(const std::string& List, std::vector<TChunkName>& Names) {
  size_t Start = 0;
  for (;;) {
    const size_t Comma = List.find(',', Start);
    // After the last comma Comma is npos, and the huge count makes substr take the rest. "tEXt,"
    // therefore yields a second, empty name, which is refused below.
    const std::string Name = List.substr(Start, Comma - Start);
    const bool Letters = Name.size() == 4 && std::all_of(Name.begin(), Name.end(), [](char C) {
                           return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
                         });
    if (!Letters)
      return "\"" + Name + "\" is not a chunk name (four letters)";
    TChunkName Parsed{};
    std::copy(Name.begin(), Name.end(), Parsed.begin());
    // Bit 0x20 is the lower-case bit of an ASCII letter: 't' (0x74) has it, 'I' (0x49) does not,
    // so IDAT is refused. --keep lists go through the same test.
    if ((Parsed[0] & 0x20) == 0)
      return Name + " is a critical chunk; only ancillary chunks can be removed";
    Names.push_back(Parsed);
    if (Comma == std::string::npos)
      return std::nullopt;
    Start = Comma + 1;
  }
}

std::vector<TChunkName> NamesOf(const std::string& List) {
  std::vector<TChunkName> Names;
  // The problem is dropped here: for a malformed list this would return just the names before the
  // bad one.
  ParseNames(List, Names);
  return Names;
}

void ApplyRemovals(TChunkSequence& Sequence, const TEditOptions& Options) {
  // The three options are independent and combine; each works on what the one before left.
  if (Options.Remove)
    RemoveChunks(Sequence, NamesOf(*Options.Remove));
  if (Options.Keep)
    KeepChunks(Sequence, NamesOf(*Options.Keep));
  if (Options.Strip)
    StripMetadata(Sequence);
}

// KEYWORD=TEXT split at the first '=', the keyword in Latin-1.
struct TTextSetting {
  std::string Keyword;
  std::string Text;
};

std::optional<std::string> ParseSetting(const std::string& Value, TTextSetting& Setting) {
  const size_t Equals = Value.find('=');
  if (Equals == std::string::npos)
    return "\"" + Value + "\" is not KEYWORD=TEXT";
  if (!Utf8ToLatin1(Value.substr(0, Equals), Setting.Keyword))
    return "the keyword \"" + Value.substr(0, Equals) +
           "\" is not Latin-1: a keyword is 1 to 79 printable Latin-1 characters, without "
           "leading, trailing or double spaces";
  if (const auto Problem = KeywordProblem(Setting.Keyword))
    return *Problem;
  // Later equals signs belong to the text: "Title=a=b" sets Title to "a=b". The text stays UTF-8,
  // while the keyword is already Latin-1.
  Setting.Text = Value.substr(Equals + 1);
  if (!IsUtf8(Setting.Text))
    return std::string("the text is not UTF-8");
  return std::nullopt;
}

// The file's checker errors, or none when the file has none.
bool HasCheckErrors(std::span<const uint8_t> File) {
  return ValidatePng(File).HasErrors();
}

std::string FirstCheckError(std::span<const uint8_t> File) {
  // The loop's reference to the Problems member keeps the whole temporary validation alive until
  // the loop ends.
  for (const TPngProblem& Problem : ValidatePng(File).Problems)
    if (Problem.Severity == psError)
      return FormatPngProblem(Problem);
  return {};
}

} // namespace

std::optional<std::string> CheckEditOptions(const TEditOptions& Options) {
  // Scratch for both lists; only the parse result matters here.
  std::vector<TChunkName> Names;
  if (Options.Remove)
    if (const auto Problem = ParseNames(*Options.Remove, Names))
      return "--remove: " + *Problem;
  if (Options.Keep)
    if (const auto Problem = ParseNames(*Options.Keep, Names))
      return "--keep: " + *Problem;
  for (const std::string& Keyword : Options.RemoveText) {
    std::string Latin1;
    // Looser than for --set-text: KeywordProblem is not asked, so a keyword that breaks the PNG
    // rules can still be named for removal.
    if (Keyword.empty() || !Utf8ToLatin1(Keyword, Latin1))
      return "--remove-text: the keyword \"" + Keyword + "\" is not 1 or more Latin-1 characters";
  }
  for (const std::string& Value : Options.SetText) {
    TTextSetting Setting;
    if (const auto Problem = ParseSetting(Value, Setting))
      return "--set-text: " + *Problem;
  }
  if (Options.SetTime && *Options.SetTime != "now" && !ParsePngTime(*Options.SetTime))
    return "--set-time takes now or a UTC time YYYY-MM-DDTHH:MM:SS that exists, not \"" +
           *Options.SetTime + "\"";
  return std::nullopt;
}

int RunEdit(const std::string& Input, const std::string& Out, const TEditOptions& Options,
            const std::optional<std::string>& Interlace, const std::optional<int>& Level) {
  TChunkSequence Sequence;
  TChunkSequence Original;
  std::vector<uint8_t> Written;
  std::vector<std::string> Notes;
  // Decides whether the result must pass the checker. An input that already had errors is edited
  // and written without that test.
  bool InputValid = false;
  try {
    TMemoryStream Stream;
    ReadInputFile(Input, Stream, Options.Fix ? TInputExtent::Whole : TInputExtent::ToIend);
    if (Options.Fix) {
      // A repaired file passes the checker, or RepairPng says why it is beyond repair.
      const TRepairedPng Repaired = RepairPng(Stream.Bytes());
      // Printed at once, so the repairs are reported even when a later step fails.
      for (const std::string& Repair : Repaired.Repairs)
        std::cerr << Input << ": fixed: " << Repair << '\n';
      Original = TChunkSequence::Read(Repaired.Bytes);
      InputValid = true;
    } else {
      InputValid = !HasCheckErrors(Stream.Bytes());
      Original = TChunkSequence::Read(Stream.Bytes());
    }
    // Original stays untouched for the comparison after the last edit.
    Sequence = Original;

    ApplyRemovals(Sequence, Options);
    for (const std::string& Keyword : Options.RemoveText) {
      std::string Latin1;
      Utf8ToLatin1(Keyword, Latin1);
      RemoveText(Sequence, Latin1);
    }
    // Runs after all removals, so a keyword given to both --remove-text and --set-text ends up
    // set.
    for (const std::string& Value : Options.SetText) {
      TTextSetting Setting;
      ParseSetting(Value, Setting);
      SetText(Sequence, Setting.Keyword, Setting.Text);
    }
    // ParsePngTime is dereferenced untested; CheckEditOptions has already refused a time that does
    // not parse.
    if (Options.SetTime)
      SetModificationTime(Sequence, *Options.SetTime == "now" ? CurrentPngTime()
                                                              : *ParsePngTime(*Options.SetTime));
    if (Options.SplitIdat)
      SplitImageData(Sequence, *Options.SplitIdat);
    if (Interlace || Level) {
      // The document re-encodes the image; its header, image data and frame data take the
      // places of the old ones, and the chunk size of --split-idat still holds.
      TInfoDocument Document;
      TMemoryStream Edited;
      Sequence.SaveToStream(Edited);
      Edited.SetPosition(0);
      Document.LoadFromStream(Edited);
      if (Interlace)
        Document.SetInterlaceMethod(*Interlace == "adam7" ? imAdam7 : imNone);
      if (Level)
        Document.SetCompressionLevelAlways(static_cast<uint8_t>(*Level));
      TMemoryStream Encoded;
      Document.SaveToStream(Encoded);
      ReplaceImageData(Sequence, TChunkSequence::Read(Encoded.Bytes()));
      // Needed again because the image data just swapped in is divided as the encoder left it.
      if (Options.SplitIdat)
        SplitImageData(Sequence, *Options.SplitIdat);
    }
    // Must follow every change to the image data, since it compares the final chunks with the
    // original ones.
    Notes = DropStaleImageDataPointers(Original, Sequence);
    Written = Sequence.SaveToBytes();
  } catch (const std::exception& E) {
    std::cerr << Input << ": " << E.what() << std::endl;
    return 1;
  }
  // The edits keep a valid file valid; a result the checker refuses is not written.
  if (InputValid && HasCheckErrors(Written)) {
    std::cerr << Input
              << (Options.Fix ? ": beyond repair, not written: the repaired file still breaks a "
                                "PNG rule: "
                              : ": not written, the edited file would break a PNG rule: ")
              << FirstCheckError(Written) << std::endl;
    return 1;
  }
  // A try block of its own, so that a write failure is reported under the output's name instead of
  // the input's.
  try {
    WriteOutputFile(Out, [&](TStream& Stream) { Stream.WriteBuffer(Written); });
  } catch (const std::exception& E) {
    std::cerr << Out << ": " << E.what() << std::endl;
    return 1;
  }
  // Held back until the write succeeded: a failed run does not announce removals that reached no
  // file.
  for (const std::string& Note : Notes)
    std::cerr << Input << ": " << Note << '\n';
  std::cerr.flush();
  return 0;
}

// Also true when no option is set at all; Remove, Keep and Strip are not looked at.
bool OnlyRemovals(const TEditOptions& Options) {
  return !Options.Fix && Options.RemoveText.empty() && Options.SetText.empty() &&
         !Options.SetTime && !Options.SplitIdat;
}

// Works from bytes to bytes without RunEdit's result check or messages, and lets exceptions pass
// to the caller.
std::vector<uint8_t> ApplyRemovals(std::span<const uint8_t> File, const TEditOptions& Options) {
  TChunkSequence Sequence = TChunkSequence::Read(File);
  ApplyRemovals(Sequence, Options);
  return Sequence.SaveToBytes();
}
