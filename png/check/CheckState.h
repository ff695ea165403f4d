// What the stages of the checker share: the chunks as the walk framed them, the header the
// other rules read, the problems found so far, and the helpers that word a problem. The
// stages (framing and walk, order and multiplicity, fields, zlib streams and image data) each
// read and add to one TCheckState, in the fixed order ValidatePng runs them.
#pragma once

#include "png/ByteOrder.h"
#include "png/ChunkRules.h"
#include "png/PngValidator.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace check {

constexpr uint8_t Signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

using TName = std::array<char, 4>;

inline bool IsLetter(uint8_t C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

inline std::string Hex32(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%08X", Value);
  return Text;
}

// "1 byte", "N bytes".
inline std::string ByteCount(int64_t Count) {
  return std::to_string(Count) + (Count == 1 ? " byte" : " bytes");
}

inline std::string HexByte(uint8_t Value) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "0x%02X", Value);
  return Text;
}

// Printable ASCII as is, anything else as \xHH, so a name or keyword stays on one line.
inline std::string Printable(std::span<const uint8_t> Bytes) {
  std::string Result;
  for (const uint8_t C : Bytes) {
    if (C >= 0x20 && C < 0x7F && C != '\\') {
      Result += static_cast<char>(C);
    } else if (C == '\\') {
      Result += "\\\\";
    } else {
      char Text[8];
      std::snprintf(Text, sizeof Text, "\\x%02X", C);
      Result += Text;
    }
  }
  return Result;
}

// A chunk as the walk found it.
struct TChunk {
  int64_t Offset = 0;
  TName Name{};
  std::string Label; // the name as reported
  std::span<const uint8_t> Data;
  bool NameValid = false;
  bool AfterIend = false;

  bool Is(const char (&Other)[5]) const { return std::equal(Name.begin(), Name.end(), Other); }
  bool Is(const TName& Other) const { return Name == Other; }
};

// What the header says, as far as the rules of other chunks need it.
struct THeader {
  bool Present = false;
  bool Valid = false; // every field valid: the image-data layout is known
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint8_t BitDepth = 0;
  uint8_t ColorType = 0;
  uint8_t Interlace = 0;
};

inline bool DepthFitsColorType(uint8_t ColorType, uint8_t Depth) {
  switch (ColorType) {
  case 0:
    return Depth == 1 || Depth == 2 || Depth == 4 || Depth == 8 || Depth == 16;
  case 3:
    return Depth == 1 || Depth == 2 || Depth == 4 || Depth == 8;
  case 2:
  case 4:
  case 6:
    return Depth == 8 || Depth == 16;
  default:
    return false;
  }
}

inline int ChannelCount(uint8_t ColorType) {
  switch (ColorType) {
  case 2:
    return 3;
  case 4:
    return 2;
  case 6:
    return 4;
  default:
    return 1;
  }
}

// Everything the stages share for one run.
struct TCheckState {
  TCheckState(std::span<const uint8_t> TheFile, const TPngValidatorOptions& TheOptions)
      : File(TheFile), Options(TheOptions) {}

  std::span<const uint8_t> File;
  TPngValidatorOptions Options;
  TPngValidation Result;
  std::vector<TChunk> Chunks;
  THeader Header;
  int64_t HeaderOffset = 8;
  std::optional<int> PaletteEntries;
  bool Truncated = false;
  bool Iend = false;
  bool ProfileChecked = false;
};

// A stage of the checker: reads and adds to the shared state.
class TCheckStage {
public:
  explicit TCheckStage(TCheckState& State) : FState(State) {}

protected:
  void Add(int64_t Offset, std::string Chunk, TPngProblemSeverity Severity, std::string Message) {
    FState.Result.Problems.push_back({Offset, std::move(Chunk), Severity, std::move(Message)});
  }
  void Error(const TChunk& Chunk, std::string Message) {
    Add(Chunk.Offset, Chunk.Label, psError, std::move(Message));
  }
  void Warning(const TChunk& Chunk, std::string Message) {
    Add(Chunk.Offset, Chunk.Label, psWarning, std::move(Message));
  }
  void Report(const TChunk& Chunk, TRuleSeverity Severity, std::string Message) {
    Add(Chunk.Offset, Chunk.Label, Severity == TRuleSeverity::Error ? psError : psWarning,
        std::move(Message));
  }

  TCheckState& FState;
};

} // namespace check
