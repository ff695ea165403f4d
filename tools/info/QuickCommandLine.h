// The command lines that scripts start once per file, read without the full option parser.
// Setting up the parser's thirty-odd options costs about as much as checking a small file
// (some 400,000 instructions at every start), so `--check`, `--optimize` and the plain report
// of a few files are read here, and every other command line goes to the full parser.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

// What a quick command line says, in the full parser's terms.
struct TQuickCommandLine {
  std::vector<std::string> Files;
  bool Check = false;
  bool Json = false;
  bool Verbose = false;
  std::string Optimize; // "true" for a bare --optimize, as the full parser gives it
  std::string Out;
};

// The options of Args (the arguments after the program's name) when they are only these, each
// at most once, in any order: --check, --json, -v or --verbose, --optimize or
// --optimize=fast|normal|max, --out OUT (OUT not starting with '-', or "-" itself), and at
// least one FILE (not starting with '-', or "-" itself). Any other command line gives
// std::nullopt: the full parser reads it and gives its verdict. Which options go together is
// not judged here; the caller checks that for both parsers alike.
std::optional<TQuickCommandLine> ReadQuickCommandLine(std::span<const char* const> Args);
