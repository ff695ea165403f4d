// pnglumora-info's chunk edits of one file: --fix, --remove, --keep, --strip, --remove-text,
// --set-text, --set-time and --split-idat, with --interlace and --level after them, written
// to --out by the order-keeping writer (png/ChunkSequence.h): every chunk no option names keeps
// its bytes and its place.
#pragma once

#include "png32/PortableNetworkGraphic32.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A loaded document's compression level starts at 9 whatever level its image data was
// deflated with, and setting the level it already has changes nothing; --level 9 must still
// deflate the image data at level 9.
class TInfoDocument : public TPortableNetworkGraphic32 {
public:
  void SetCompressionLevelAlways(uint8_t Value) {
    if (Value == GetCompressionLevel())
      CompressionLevelChanged();
    else
      SetCompressionLevel(Value);
  }
};

struct TEditOptions {
  bool Fix = false;                  // repair first (png/ChunkRepair.h)
  std::optional<std::string> Remove; // comma-separated chunk names
  std::optional<std::string> Keep;
  bool Strip = false;
  std::vector<std::string> RemoveText; // keywords, UTF-8
  std::vector<std::string> SetText;    // KEYWORD=TEXT, UTF-8
  std::optional<std::string> SetTime;  // "now" or YYYY-MM-DDTHH:MM:SS
  std::optional<int64_t> SplitIdat;

  bool Any() const {
    return Fix || Remove || Keep || Strip || !RemoveText.empty() || !SetText.empty() || SetTime ||
           SplitIdat;
  }
};

// What is wrong with the values of the edit options (a critical or malformed chunk name, a
// keyword outside the PNG rules, a time that does not parse), as a usage message; nullopt
// when they are sound.
std::optional<std::string> CheckEditOptions(const TEditOptions& Options);

// Applies the edits to Input in their fixed order (--fix first: each repair is printed on
// standard error, a file beyond repair or one the checker still refuses fails), then the interlace
// method and the compression level, and writes the result to Out ("-": standard output). What an
// edit removed on its own (an iDOT or mARK chunk) is said on standard error. A file the edits would
// make invalid is not written. Returns the exit status: 0, or 1 with the reason on standard
// error.
int RunEdit(const std::string& Input, const std::string& Out, const TEditOptions& Options,
            const std::optional<std::string>& Interlace, const std::optional<int>& Level);
