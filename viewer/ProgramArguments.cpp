/*
 * Sorts the command line into the program's own options, Qt's options and file names, and
 * separately probes whether a file can be opened. Parsing is one left-to-right pass that fills a
 * single result and stops at the first help, version or usage error. Only FileProblem touches the
 * file system, so parsing gives the same result whether or not the named files exist.
 */
#include "ProgramArguments.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Qt's command-line options (QGuiApplication, QApplication and the xcb platform), without
// their leading dash; Qt accepts each with one dash or two.
constexpr std::string_view QtOptionsWithValue[] = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "display",         "geometry",           "title",         "name",
    "style",           "stylesheet",         "visual"};
constexpr std::string_view QtFlags[] = {"reverse", "widgetcount", "nograb",
                                        "dograb",  "sync",        "testability"};

// Matches whole names, case included; abbreviations are not recognised.
bool Contains(std::span<const std::string_view> Names, std::string_view Name) {
  return std::find(Names.begin(), Names.end(), Name) != Names.end();
}

} // namespace

TProgramArguments ParseProgramArguments(int Argc, const char* const* Argv) {
  TProgramArguments Result;
  // The program name comes first even when Argv is empty, as Qt expects an argument list to begin
  // with it.
  Result.QtArguments.push_back(Argc > 0 && Argv[0] ? Argv[0] : "pnglumora");
  // Returns a copy of Result, so whatever was collected before the error is still in it.
  auto Fail = [&Result](std::string Problem) {
    Result.Action = TProgramArguments::TAction::UsageError;
    Result.Problem = std::move(Problem);
    return Result;
  };
  auto AddFile = [&Result](std::string Name) {
    if (!Result.File)
      Result.File = std::move(Name);
    else
      Result.ExtraFiles.push_back(std::move(Name));
  };
  bool Options = true;
  for (int I = 1; I < Argc; ++I) {
    const std::string_view Argument = Argv[I];
    // The length test lets an empty argument and a lone "-" through as file names; after "--"
    // everything is one, even "--help".
    if (!Options || Argument.size() < 2 || Argument[0] != '-') {
      AddFile(std::string(Argument));
      continue;
    }
    if (Argument == "--") {
      Options = false;
      continue;
    }
    if (Argument == "--help") {
      Result.Action = TProgramArguments::TAction::Help;
      return Result;
    }
    if (Argument == "--version") {
      Result.Action = TProgramArguments::TAction::Version;
      return Result;
    }
    if (Argument == "--screenshot") {
      if (I + 1 >= Argc)
        return Fail("option '--screenshot' needs an argument OUT.png");
      // Takes the next argument whatever it looks like, and steps over it so that it is not read
      // again as an option or file. A repeated option replaces the earlier name.
      Result.ScreenshotFile = Argv[++I];
      continue;
    }
    if (Argument.starts_with("--screenshot=")) {
      // 13 is the length of "--screenshot=".
      Result.ScreenshotFile = std::string(Argument.substr(13));
      if (Result.ScreenshotFile->empty())
        return Fail("option '--screenshot' needs an argument OUT.png");
      continue;
    }
    // Qt's: "-name VALUE", "-name=VALUE" or a flag, with one dash or two.
    const std::string_view Bare = Argument.substr(Argument.starts_with("--") ? 2 : 1);
    // For "--style=fusion", Bare is "style=fusion", Equals is 5 and Name is "style". Without "=",
    // Equals is npos and Name is all of Bare.
    const size_t Equals = Bare.find('=');
    const std::string_view Name = Bare.substr(0, Equals);
    if (Contains(QtOptionsWithValue, Name)) {
      // Passed on as typed, dashes and any "=VALUE" included; a separate value follows as its own
      // entry, keeping the pair adjacent for Qt.
      Result.QtArguments.emplace_back(Argument);
      if (Equals == std::string_view::npos) {
        if (I + 1 >= Argc)
          return Fail("option '" + std::string(Argument) + "' needs an argument");
        Result.QtArguments.emplace_back(Argv[++I]);
      }
      continue;
    }
    // A flag written with "=" does not match here and ends as an unknown option.
    if (Contains(QtFlags, Name) && Equals == std::string_view::npos) {
      Result.QtArguments.emplace_back(Argument);
      continue;
    }
    if (Name == "qmljsdebugger" && Equals != std::string_view::npos) {
      Result.QtArguments.emplace_back(Argument);
      continue;
    }
    return Fail("unknown option '" + std::string(Argument) + "'");
  }
  return Result;
}

std::optional<std::string> FileProblem(const std::string& FileName) {
  struct stat Status;
  if (stat(FileName.c_str(), &Status) != 0)
    return FileName + ": " + std::strerror(errno);
  // Directories need their own test because a read-only open of one succeeds.
  if (S_ISDIR(Status.st_mode))
    return FileName + ": " + std::strerror(EISDIR);
  // O_NONBLOCK keeps the probe from hanging on a FIFO that has no writer. The descriptor is closed
  // at once, so the answer holds only for this moment.
  const int Handle = open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Handle < 0)
    return FileName + ": " + std::strerror(errno);
  close(Handle);
  return std::nullopt;
}

const char* ProgramUsage() {
  return R"(Usage: pnglumora [FILE.png]
       pnglumora [--screenshot OUT.png] [QT-OPTION]... [--] [FILE.png]
Shows the chunks of a PNG file, the fields of each chunk and the decoded image.

  FILE.png                   opened when the window is first shown
  --screenshot OUT.png       save a picture of the window to OUT.png once FILE is open, then quit
  --version                  print the version and exit
  --help                     print this help and exit
  --                         end of the options: what follows is a file name

Qt's own options (-platform NAME, -display NAME, -style NAME, -geometry WxH+X+Y, -reverse, ...)
are passed to Qt. An unknown option or a missing argument exits with status 2.

The command-line inspector pnglumora-info prints the same views without a window.
)";
}
