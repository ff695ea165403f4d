// PNGLumora: the PNG structure viewer.
//
//   pnglumora [FILE.png]                   opens FILE.png once the window is first shown
//   pnglumora --screenshot OUT.png [FILE]  the same, then saves a picture of the window to
//                                          OUT.png and quits (for documentation and checks);
//                                          an error goes to standard error instead of a
//                                          message box and makes the exit status 1
//   pnglumora --version | --help           prints the version or the usage, without a window
//
// The command line is read before the application object exists (ProgramArguments.h): a usage
// error exits with status 2 without a display, and Qt sees only its own options.
#include "PNGLumoraMain.h"
#include "ProgramArguments.h"
#include "desktop/AppIcon.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
  const TProgramArguments Parsed = ParseProgramArguments(argc, argv);
  switch (Parsed.Action) {
  case TProgramArguments::TAction::Help:
    std::fputs(ProgramUsage(), stdout);
    return 0;
  case TProgramArguments::TAction::Version:
    std::printf("pnglumora %s\n", PNGLUMORA_VERSION);
    return 0;
  case TProgramArguments::TAction::UsageError:
    std::fprintf(stderr, "pnglumora: %s\nTry 'pnglumora --help' for more information.\n",
                 Parsed.Problem.c_str());
    return 2;
  case TProgramArguments::TAction::Run:
    break;
  }

  // Qt is handed its own options only: file names and this program's options never reach it.
  std::vector<std::string> QtStorage = Parsed.QtArguments;
  std::vector<char*> QtArgv;
  QtArgv.reserve(QtStorage.size() + 1);
  for (std::string& Argument : QtStorage)
    QtArgv.push_back(Argument.data());
  QtArgv.push_back(nullptr);
  int QtArgc = static_cast<int>(QtStorage.size());
  QApplication App(QtArgc, QtArgv.data());
  QApplication::setApplicationName("PNGLumora");
  // The desktop entry this program belongs to (the shell takes its name and icon from it), and
  // the icon of every window.
  QGuiApplication::setDesktopFileName(LumoraAppId);
  QApplication::setWindowIcon(LumoraAppIcon());

  // A file that cannot be opened, and the names after the first, are reported here; the
  // window opens all the same (empty for a file that does not exist).
  bool Failed = false;
  auto Report = [&Failed](const std::string& Message) {
    std::fprintf(stderr, "pnglumora: %s\n", Message.c_str());
    Failed = true;
  };
  std::vector<std::string> Arguments = {Parsed.QtArguments.front()};
  if (Parsed.File) {
    Arguments.push_back(*Parsed.File);
    if (const auto Problem = FileProblem(*Parsed.File))
      Report(*Problem);
  }
  for (const std::string& Extra : Parsed.ExtraFiles)
    Report(Extra + ": not opened, the window shows one file at a time");

  const std::optional<std::string>& ScreenshotFile = Parsed.ScreenshotFile;
  if (ScreenshotFile) {
    // An unattended run never waits for a person: no message box. What the box would show,
    // the checker's problems included, goes to standard error.
    SetExceptionHandler([&Failed](const std::string& Message, const std::string& Details) {
      std::fprintf(stderr, "%s\n", Message.c_str());
      if (!Details.empty())
        std::fprintf(stderr, "%s%s", Details.c_str(), Details.back() == '\n' ? "" : "\n");
      Failed = true;
    });
  }

  TFmPngLumora FmPngLumora;
  FmPngLumora.SetArguments(std::move(Arguments));
  FmPngLumora.show();

  if (ScreenshotFile) {
    // Posted after the first file's opening, which runs once the window is shown.
    const QString Output = QFile::decodeName(QByteArray::fromStdString(*ScreenshotFile));
    QTimer::singleShot(500, &FmPngLumora, [&, Output] {
      const bool Saved = FmPngLumora.grab().save(Output, "PNG");
      if (!Saved)
        std::fprintf(stderr, "Cannot write %s\n", ScreenshotFile->c_str());
      App.exit(Saved && !Failed ? 0 : 1);
    });
  }
  return App.exec();
}
