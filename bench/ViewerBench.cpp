// How long the window takes to show a node of a file with very large text chunks: the files
// that once froze it (a zTXt that inflates to 8 MB, a 20 MB tEXt, a text of 200,000 lines).
// For each node of each file it times the selection, from the tree's selection change through
// the detail list's repaint, the work done before the window returns to its event loop, and
// reports the median and the slowest of several runs, the load times and the peak memory.
//
//   viewer_bench [--runs N]      (default 7; the offscreen platform unless QT_QPA_PLATFORM says
//                                 otherwise)
//
// Exits with status 1 when any selection took 100 ms or longer.
#include "LargeTextFiles.h"
#include "viewer/PNGLumoraMain.h"

#include <QApplication>
#include <QTreeWidget>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

double MillisecondsSince(TClock::time_point Start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
}

} // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  int Runs = 7;
  for (int I = 1; I < argc; ++I)
    if (std::strcmp(argv[I], "--runs") == 0 && I + 1 < argc)
      Runs = std::max(1, std::atoi(argv[++I]));

  QApplication App(argc, argv);
  SetExceptionHandler([](const std::string& Message, const std::string&) {
    std::fprintf(stderr, "%s\n", Message.c_str());
  });
  TFmPngLumora Window;
  Window.show();
  QCoreApplication::processEvents();

  constexpr double Bound = 100;
  double Slowest = 0;
  std::printf("%-16s %-6s %10s %10s\n", "file", "node", "median ms", "max ms");
  for (const TLargeTextFile& File : LargeTextFiles()) {
    const std::string Path = PngBuilder(false).Raw(File.Png).WriteFile(File.Name);
    const TClock::time_point LoadStart = TClock::now();
    Window.LoadFromFile(Path);
    QCoreApplication::processEvents();
    const double Load = MillisecondsSince(LoadStart);

    QTreeWidgetItem* Root = Window.TreeView->topLevelItem(0);
    std::vector<QTreeWidgetItem*> Nodes{Root};
    for (int I = 0; I < Root->childCount(); ++I)
      Nodes.push_back(Root->child(I));
    std::vector<std::vector<double>> Times(Nodes.size());
    for (int Run = 0; Run < Runs; ++Run)
      for (size_t N = 0; N < Nodes.size(); ++N) {
        const TClock::time_point Start = TClock::now();
        Window.TreeView->setCurrentItem(Nodes[N]);
        Window.ListView->viewport()->repaint();
        Times[N].push_back(MillisecondsSince(Start));
        QCoreApplication::processEvents();
      }
    for (size_t N = 0; N < Nodes.size(); ++N) {
      std::vector<double>& T = Times[N];
      std::sort(T.begin(), T.end());
      Slowest = std::max(Slowest, T.back());
      std::printf("%-16s %-6s %10.2f %10.2f\n", File.Name.c_str(),
                  Nodes[N]->text(0).left(6).toUtf8().constData(), T[T.size() / 2], T.back());
    }
    std::printf("%-16s %-6s %10.1f (load, decode and tree)\n", File.Name.c_str(), "open", Load);
  }

  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  std::printf("slowest selection: %.2f ms (bound %.0f ms); peak memory: %ld MB\n", Slowest, Bound,
              Usage.ru_maxrss / 1024);
  return Slowest < Bound ? 0 : 1;
}
