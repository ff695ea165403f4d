// process_timer: the wall time of whole processes, start to exit, with microsecond resolution.
//   process_timer [--runs N] COMMAND [ARG...] [--- COMMAND [ARG...]]...
// Each command is started N times (default 201) with standard output and standard error sent
// to /dev/null. The commands are interleaved: every round starts each command once, in an order
// that rotates from round to round, so that a change in the machine's load falls on all of them
// alike. One untimed round warms the page cache first. For each command it prints the median
// and the quartiles in milliseconds, and the median's ratio to the first command's:
//   median_ms q1_ms q3_ms ratio COMMAND...
// The exit status of the commands is not looked at (a checker exits 1 for a file with an
// error); a command that cannot be started is an error.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Starts Args (Args[0] looked up in PATH) with its output discarded and waits for it. Returns
// the wall time in seconds, or a negative value with the reason in Error when it could not be
// started.
double TimeOnce(const std::vector<char*>& Args, int& Error) {
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  const auto Start = std::chrono::steady_clock::now();
  pid_t Child = 0;
  Error = posix_spawnp(&Child, Args[0], &Actions, nullptr, Args.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Error != 0)
    return -1;
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0)
    if (errno != EINTR) {
      Error = errno;
      return -1;
    }
  const auto End = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(End - Start).count();
}

// The value at fraction Where (0 to 1) of the sorted Times.
double Quantile(std::vector<double> Times, double Where) {
  std::sort(Times.begin(), Times.end());
  return Times[static_cast<size_t>(Where * static_cast<double>(Times.size() - 1) + 0.5)];
}

} // namespace

int main(int argc, char** argv) {
  int Runs = 201;
  int First = 1;
  if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) {
    Runs = std::atoi(argv[2]);
    First = 3;
  }
  std::vector<std::vector<char*>> Commands(1);
  for (int I = First; I < argc; ++I) {
    if (std::strcmp(argv[I], "---") == 0)
      Commands.emplace_back();
    else
      Commands.back().push_back(argv[I]);
  }
  const bool Empty = std::any_of(Commands.begin(), Commands.end(),
                                 [](const std::vector<char*>& C) { return C.empty(); });
  if (Runs < 1 || Empty) {
    std::fprintf(stderr,
                 "usage: process_timer [--runs N] COMMAND [ARG...] [--- COMMAND [ARG...]]...\n");
    return 2;
  }
  for (auto& Command : Commands)
    Command.push_back(nullptr);

  std::vector<std::vector<double>> Times(Commands.size());
  for (int Round = -1; Round < Runs; ++Round) {
    for (size_t K = 0; K < Commands.size(); ++K) {
      const size_t Which = (K + static_cast<size_t>(Round + 1)) % Commands.size();
      int Error = 0;
      const double Seconds = TimeOnce(Commands[Which], Error);
      if (Seconds < 0) {
        std::fprintf(stderr, "process_timer: cannot start %s: %s\n", Commands[Which][0],
                     std::strerror(Error));
        return 1;
      }
      if (Round >= 0)
        Times[Which].push_back(Seconds);
    }
  }

  const double Reference = Quantile(Times[0], 0.5);
  for (size_t K = 0; K < Commands.size(); ++K) {
    const double Median = Quantile(Times[K], 0.5);
    std::printf("%.3f %.3f %.3f %.2f", Median * 1e3, Quantile(Times[K], 0.25) * 1e3,
                Quantile(Times[K], 0.75) * 1e3, Median / Reference);
    // The command and its first arguments; a long list of files is counted.
    const size_t Count = Commands[K].size() - 1;
    for (size_t A = 0; A < std::min<size_t>(Count, 4); ++A)
      std::printf(" %s", Commands[K][A]);
    if (Count > 4)
      std::printf(" ... (%zu arguments)", Count - 1);
    std::printf("\n");
  }
  return 0;
}
