// What pnglumora-info --layout reports for one file: every chunk in file order as the bytes
// frame it (the walk of png/FileLayout), with the checker's problems attached and each chunk's
// typed fields, as tab-separated text and as JSON.
#pragma once

#include "png/FileLayout.h"
#include "views/ChunkFields.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct TLayoutFile {
  std::string File;                 // the name as given on the command line
  std::optional<std::string> Error; // the file could not be read, or failed to load
  bool Read = false;                // the file's bytes were read (and walked)
  TFileLayout Layout;
  std::vector<TChunkFields> Fields; // one list per row of the layout

  // Unreadable, failing to load, or its walk stopped early.
  bool Failed() const { return Error.has_value() || Layout.StoppedEarly(); }
};

// Walks FileName, checks it, reads each chunk's fields and loads it as the viewer does (to
// learn whether it loads). A file is read in bounded pieces: the walk and the check hold a
// window of it, each payload with fields (at most MaxLayoutFieldPayload) is read on its own,
// and the load holds what the viewer's open holds. Standard input ("-") or a pipe is read
// whole. Never throws for a bad file.
TLayoutFile LayoutOfFile(const std::string& FileName);

// "FILE:" and one line per row (LayoutRowText). Prints nothing for a file that could not be
// read.
void WriteLayoutText(std::ostream& Out, const TLayoutFile& File);

// file, ok, error and layout: per row offset, stored_length, type, crc, computed_crc (only
// when it differs from crc), ancillary, private, reserved, safe_to_copy, summary, fields and
// problems (offset, chunk, severity, message).
nlohmann::ordered_json LayoutToJson(TLayoutFile&& File);
