// What the check of an opened file adds to opening it in the window: opens each file given
// RUNS times through TFmPngLumora::LoadFromFile (reading, interpreting, the check, building the
// tree and decoding the preview) on the offscreen platform, and times the check the window
// runs on the same bytes alone, and the full check with the image data for comparison.
//   viewer_open_bench [--runs N] FILE...
// Prints per file the median open time, the median check time and the check's share of the
// open without it.
#include "BenchSupport.h"
#include "viewer/PNGLumoraMain.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

template <class F> double MedianMs(int Runs, F&& Action) {
  std::vector<double> Times;
  for (int R = 0; R < Runs; ++R) {
    const auto Start = TClock::now();
    Action();
    Times.push_back(std::chrono::duration<double, std::milli>(TClock::now() - Start).count());
  }
  return Median(Times);
}

} // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  int Runs = 9;
  std::vector<std::string> Files;
  for (int I = 1; I < argc; ++I) {
    if (std::strcmp(argv[I], "--runs") == 0 && I + 1 < argc)
      Runs = std::max(1, std::atoi(argv[++I]));
    else
      Files.push_back(argv[I]);
  }
  if (Files.empty()) {
    std::fprintf(stderr, "usage: viewer_open_bench [--runs N] FILE...\n");
    return 2;
  }

  TFmPngLumora Window;
  Window.show();
  std::printf("| file | open (ms) | check in the open (ms) | share | full check (ms) |\n");
  std::printf("|------|----------:|-----------------------:|------:|----------------:|\n");
  for (const std::string& File : Files) {
    const std::vector<uint8_t> Bytes = ReadFile(File);
    try {
      const double Open = MedianMs(Runs, [&] { Window.LoadFromFile(File); });
      const double Check = MedianMs(Runs, [&] { CheckLoadedFile(Bytes, Window.PngFile()); });
      const double Full = MedianMs(Runs, [&] { ValidatePng(Bytes); });
      std::printf("| %s | %.1f | %.2f | %.1f%% | %.1f |\n", File.c_str(), Open, Check,
                  100.0 * Check / (Open - Check), Full);
    } catch (const std::exception& E) {
      std::fprintf(stderr, "%s: %s\n", File.c_str(), E.what());
    }
  }
  return 0;
}
