// What pnglumora-info --check reports for one file: the checker's problems and chunk map, in
// the plain-text form compilers use ("FILE:OFFSET: error: CHUNK: MESSAGE", then a summary
// line) and as JSON.
#pragma once

#include "png/PngValidator.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <string>

struct TCheckedFile {
  std::string File;                 // the name as given on the command line
  std::optional<std::string> Error; // the file could not be read
  TPngValidation Validation;

  // Unreadable, or at least one error.
  bool Failed() const { return Error.has_value() || Validation.HasErrors(); }
};

// Checks FileName under InspectorCheckPolicy: a file is read in bounded pieces, standard
// input ("-") or a pipe whole. Never throws for a bad file.
TCheckedFile CheckFile(const std::string& FileName);

// "FILE: OK", "FILE: 2 errors, 1 warning", "FILE: 1 warning".
std::string CheckSummary(const TCheckedFile& Checked);

// One line per problem, then the summary line; with ChunkMap, the chunk map first. Prints
// nothing for a file that could not be read (its message goes to standard error).
void WriteCheckText(std::ostream& Out, const TCheckedFile& Checked, bool ChunkMap);

// The checker's problems as JSON: offset, chunk, severity, message, in file order.
nlohmann::ordered_json ProblemsToJson(const TPngValidation& Validation);

// file, ok, error, errors, warnings, problems (offset, chunk, severity, message) and
// chunk_map (offset, name, length, crc, crc_ok) in file order.
nlohmann::ordered_json CheckToJson(const TCheckedFile& Checked);
