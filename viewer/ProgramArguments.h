// The program's command line as it arrives, before the application object exists: the
// program's own options, Qt's options (left to Qt), the file to open, and the usage errors and
// file problems to report.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TProgramArguments {
  enum class TAction { Run, Help, Version, UsageError };
  TAction Action = TAction::Run;
  // UsageError: what is wrong, for "pnglumora: PROBLEM".
  std::string Problem;
  // The program name and Qt's own options with their values, in their order: what the
  // application object is built from.
  std::vector<std::string> QtArguments;
  // The file to open (the first file name), and the file of --screenshot.
  std::optional<std::string> File;
  std::optional<std::string> ScreenshotFile;
  // File names after the first: they are not opened.
  std::vector<std::string> ExtraFiles;
};

// Reads Argv (Argv[0] the program name) without touching the file system or a display:
// --help and --version answer at once (the first of them wins); --screenshot takes OUT as the
// next argument or after "="; "--" ends the options; Qt's options ("-platform NAME",
// "-style=NAME", "-reverse", also with two dashes) go to QtArguments; any other argument that
// begins with "-" (but "-" itself) is an unknown option. A missing value is a usage error.
TProgramArguments ParseProgramArguments(int Argc, const char* const* Argv);

// What is wrong with opening FileName, for standard error: "FILE: No such file or directory",
// "FILE: Is a directory", or the system's reason when it cannot be read; nothing when it can
// be opened.
std::optional<std::string> FileProblem(const std::string& FileName);

// The text of --help.
const char* ProgramUsage();
