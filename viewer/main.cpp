// PNGLumora: the PNG structure viewer.
//
//   pnglumora [FILE.png]                   opens FILE.png once the window is first shown
//   pnglumora --screenshot OUT.png [FILE]  the same, then saves a picture of the window to
//                                          OUT.png and quits (for documentation and checks);
//                                          an error goes to standard error instead of a
//                                          message box and makes the exit status 1
//   pnglumora --version | --help           prints the version or the usage, without a window
#include "PNGLumoraMain.h"
#include "desktop/AppIcon.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

const char* const Usage = R"(Usage: pnglumora [FILE.png]
Shows the chunks of a PNG file, the fields of each chunk and the decoded image.

  FILE.png                   opened when the window is first shown
  --screenshot OUT.png       save a picture of the window to OUT.png once FILE is open, then quit
  --version                  print the version and exit
  --help                     print this help and exit

The command-line inspector pnglumora-info prints the same views without a window.
)";

} // namespace

int main(int argc, char* argv[]) {
  // Answered before the application starts, so they need no display.
  for (int I = 1; I < argc; ++I) {
    if (std::strcmp(argv[I], "--version") == 0) {
      std::printf("pnglumora %s\n", PNGLUMORA_VERSION);
      return 0;
    }
    if (std::strcmp(argv[I], "--help") == 0) {
      std::fputs(Usage, stdout);
      return 0;
    }
  }

  QApplication App(argc, argv);
  QApplication::setApplicationName("PNGLumora");
  // The desktop entry this program belongs to (the shell takes its name and icon from it), and
  // the icon of every window.
  QGuiApplication::setDesktopFileName(LumoraAppId);
  QApplication::setWindowIcon(LumoraAppIcon());

  // Qt has taken its own options out of argv; the rest are bytes as the system passed them.
  TCommandLine CommandLine = ParseCommandLine(argc, argv);
  bool Failed = false;
  if (CommandLine.ScreenshotFile) {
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
  FmPngLumora.SetArguments(std::move(CommandLine.Arguments));
  FmPngLumora.show();

  if (CommandLine.ScreenshotFile) {
    // Posted after the first file's opening, which runs once the window is shown.
    const QString Output =
        QFile::decodeName(QByteArray::fromStdString(*CommandLine.ScreenshotFile));
    QTimer::singleShot(500, &FmPngLumora, [&, Output] {
      const bool Saved = FmPngLumora.grab().save(Output, "PNG");
      if (!Saved)
        std::fprintf(stderr, "Cannot write %s\n", CommandLine.ScreenshotFile->c_str());
      App.exit(Saved && !Failed ? 0 : 1);
    });
  }
  return App.exec();
}
