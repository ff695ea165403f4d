/*
 * Reads input files, gathers them in a repeatable order and times calls on a monotonic clock, with
 * no state kept between calls.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

std::vector<uint8_t> ReadFile(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

bool ListPngFiles(const char* Folder, std::vector<std::filesystem::path>& Files) {
  std::error_code Error;
  // A folder that cannot be opened sets Error and gives an end iterator, so the loop is skipped.
  for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error))
    if (Entry.is_regular_file() && Entry.path().extension() == ".png")
      Files.push_back(Entry.path());
  if (Error) {
    std::fprintf(stderr, "cannot read %s: %s\n", Folder, Error.message().c_str());
    return false;
  }
  // Directory order is unspecified; sorting also reorders paths the caller already had in Files.
  std::sort(Files.begin(), Files.end());
  return true;
}

double Median(const std::function<void()>& Run, int Runs) {
  Run();
  std::vector<double> Times;
  for (int I = 0; I < Runs; ++I) {
    const auto Start = std::chrono::steady_clock::now();
    Run();
    Times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
  }
  std::sort(Times.begin(), Times.end());
  const size_t N = Times.size();
  // Seven runs give Times[3], four the mean of Times[1] and Times[2]. Runs must be at least 1, as
  // N / 2 - 1 wraps around at zero.
  return N % 2 ? Times[N / 2] : (Times[N / 2 - 1] + Times[N / 2]) / 2;
}
