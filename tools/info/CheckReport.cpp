/*
 * Checks one PNG input and renders the outcome as text or JSON. CheckFile comes first and gathers
 * either a validation or an error message in a TCheckedFile; the writers only read that record and
 * never touch the file again. Text and JSON take their counts from the same validation, so they
 * agree.
 */
#include "CheckReport.h"
#include "InfoReport.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/CheckPolicies.h"

#include <cstdio>
#include <exception>

// A std::exception from opening, reading or checking ends up in Error instead of reaching the
// caller. The name is stored before the try block, so a failed result still says which file it
// belongs to.
TCheckedFile CheckFile(const std::string& FileName) {
  TCheckedFile Checked;
  Checked.File = FileName;
  try {
    OpenInputFile(FileName, [&](TStream& Input, int64_t Size) {
      // A negative size marks an input that cannot be read again; an empty file with size 0 still
      // takes this branch.
      if (Size >= 0) {
        // A file is read in bounded pieces, as often as the check needs.
        Checked.Validation = CheckWithInspectorPolicy(Input, Size);
        return;
      }
      // What can be read once only is held whole.
      TMemoryStream Stream;
      ReadInput(Input, Size, Stream, TInputExtent::Whole);
      Checked.Validation = ValidatePng(Stream.Bytes(), InspectorCheckPolicy());
    });
  } catch (const std::exception& E) {
    Checked.Error = E.what();
  }
  return Checked;
}

namespace {
std::string Counted(size_t Count, const char* Noun) {
  return std::to_string(Count) + " " + Noun + (Count == 1 ? "" : "s");
}
} // namespace

// Gives for example "a.png: 2 errors, 1 warning", leaving out a count of zero. It does not look at
// Error, so callers must handle that first, as WriteCheckText does.
std::string CheckSummary(const TCheckedFile& Checked) {
  const size_t Errors = Checked.Validation.ErrorCount();
  const size_t Warnings = Checked.Validation.WarningCount();
  std::string Summary = Checked.File + ": ";
  if (Errors == 0 && Warnings == 0)
    return Summary + "OK";
  if (Errors > 0)
    Summary += Counted(Errors, "error");
  if (Errors > 0 && Warnings > 0)
    Summary += ", ";
  if (Warnings > 0)
    Summary += Counted(Warnings, "warning");
  return Summary;
}

void WriteCheckText(std::ostream& Out, const TCheckedFile& Checked, bool ChunkMap) {
  if (Checked.Error)
    return;
  if (ChunkMap) {
    Out << Checked.File << ": chunk map\n";
    for (const TPngChunkRecord& Chunk : Checked.Validation.ChunkMap) {
      // The dash stays for a chunk without a CRC; eight hex digits and the NUL fit easily.
      char Crc[16] = "-";
      if (Chunk.Crc)
        std::snprintf(Crc, sizeof Crc, "%08X", *Chunk.Crc);
      char Line[160];
      // A missing CRC is tested before CrcOk, otherwise such a chunk would be listed as bad.
      std::snprintf(Line, sizeof Line, "  %10lld  %-4s  %10u  %s  %s\n",
                    static_cast<long long>(Chunk.Offset), Chunk.Name.c_str(), Chunk.Length, Crc,
                    !Chunk.Crc    ? "missing"
                    : Chunk.CrcOk ? "ok"
                                  : "bad");
      Out << Line;
    }
  }
  for (const TPngProblem& Problem : Checked.Validation.Problems)
    Out << Checked.File << ':' << FormatPngProblem(Problem) << '\n';
  Out << CheckSummary(Checked) << '\n';
}

nlohmann::ordered_json ProblemsToJson(const TPngValidation& Validation) {
  nlohmann::ordered_json Problems = nlohmann::ordered_json::array();
  for (const TPngProblem& Problem : Validation.Problems)
    Problems.push_back({{"offset", Problem.Offset},
                        {"chunk", Problem.Chunk},
                        {"severity", SeverityName(Problem.Severity)},
                        {"message", Problem.Message}});
  return Problems;
}

nlohmann::ordered_json CheckToJson(const TCheckedFile& Checked) {
  nlohmann::ordered_json Object;
  Object["file"] = Checked.File;
  Object["ok"] = !Checked.Failed();
  // Null when there was no error, so the key is present either way.
  Object["error"] = Checked.Error ? nlohmann::ordered_json(*Checked.Error) : nullptr;
  Object["errors"] = Checked.Validation.ErrorCount();
  Object["warnings"] = Checked.Validation.WarningCount();
  Object["problems"] = ProblemsToJson(Checked.Validation);
  // The reference points into Object, whose ordered keys sit in a vector: adding another key while
  // Map is in use could leave it dangling.
  auto& Map = Object["chunk_map"] = nlohmann::ordered_json::array();
  for (const TPngChunkRecord& Chunk : Checked.Validation.ChunkMap)
    Map.push_back({{"offset", Chunk.Offset},
                   {"name", Chunk.Name},
                   {"length", Chunk.Length},
                   {"crc", Chunk.Crc ? nlohmann::ordered_json(*Chunk.Crc) : nullptr},
                   {"crc_ok", Chunk.CrcOk}});
  return Object;
}
