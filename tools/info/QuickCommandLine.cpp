#include "QuickCommandLine.h"

#include <string_view>

namespace {

// A FILE or the value of --out: "-" (standard input or output) or a word the full parser
// cannot take for an option.
bool IsOperand(std::string_view Arg) {
  return Arg == "-" || (!Arg.empty() && Arg[0] != '-');
}

} // namespace

std::optional<TQuickCommandLine> ReadQuickCommandLine(std::span<const char* const> Args) {
  TQuickCommandLine Line;
  bool SawCheck = false, SawJson = false, SawVerbose = false, SawOptimize = false, SawOut = false;
  // Sets a flag seen for the first time; a repeated option is left to the full parser.
  auto First = [](bool& Seen) {
    const bool Was = Seen;
    Seen = true;
    return !Was;
  };
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string_view Arg = Args[I];
    if (Arg == "--check") {
      if (!First(SawCheck))
        return std::nullopt;
      Line.Check = true;
    } else if (Arg == "--json") {
      if (!First(SawJson))
        return std::nullopt;
      Line.Json = true;
    } else if (Arg == "-v" || Arg == "--verbose") {
      if (!First(SawVerbose))
        return std::nullopt;
      Line.Verbose = true;
    } else if (Arg == "--optimize" || Arg == "--optimize=fast" || Arg == "--optimize=normal" ||
               Arg == "--optimize=max") {
      if (!First(SawOptimize))
        return std::nullopt;
      Line.Optimize = Arg == "--optimize" ? "true" : std::string(Arg.substr(Arg.find('=') + 1));
    } else if (Arg == "--out") {
      if (!First(SawOut) || I + 1 == Args.size() || !IsOperand(Args[I + 1]))
        return std::nullopt;
      Line.Out = Args[++I];
    } else if (IsOperand(Arg)) {
      Line.Files.emplace_back(Arg);
    } else {
      return std::nullopt;
    }
  }
  if (Line.Files.empty())
    return std::nullopt;
  return Line;
}
