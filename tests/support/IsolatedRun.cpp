#include "IsolatedRun.h"

#include "platform/Exceptions.h"

#include <csignal>
#include <cstring>
#include <exception>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define LUMORA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMORA_UNDER_ASAN 1
#endif
#endif

namespace {
// A value of the "Vm…:" lines of /proc/self/status in bytes, or -1.
int64_t ProcStatus(const char* Key) {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  const size_t KeyLength = std::strlen(Key);
  while (std::getline(Status, Line))
    if (Line.compare(0, KeyLength, Key) == 0 && Line.size() > KeyLength && Line[KeyLength] == ':')
      return std::stoll(Line.substr(KeyLength + 1)) * 1024;
  return -1;
}
} // namespace

// Runs Action in a forked child. Without AddressSanitizer the child's address space is capped
// at its current size plus Bound, so any allocation beyond it fails inside Action; under the
// sanitizer (which reserves terabytes of address space) the peak resident size is measured
// instead. A child that runs longer than TimeLimit seconds is killed.
TOutcome RunIsolated(const std::function<void()>& Action, int64_t Bound, unsigned TimeLimit) {
  int Pipe[2];
  if (pipe(Pipe) != 0)
    return {"pipe failed", -1};
  const pid_t Child = fork();
  if (Child < 0)
    return {"fork failed", -1};
  if (Child == 0) {
    close(Pipe[0]);
    alarm(TimeLimit);
    int64_t Before = -1;
#ifdef LUMORA_UNDER_ASAN
    (void)Bound;
    {
      std::ofstream Reset("/proc/self/clear_refs");
      Reset << "5"; // resets the peak resident size
    }
    Before = ProcStatus("VmRSS");
#else
    const int64_t Space = ProcStatus("VmSize");
    if (Space > 0) {
      const rlimit Limit{static_cast<rlim_t>(Space + Bound), static_cast<rlim_t>(Space + Bound)};
      setrlimit(RLIMIT_AS, &Limit);
    }
#endif
    std::string Result;
    try {
      Action();
      Result = "OK";
    } catch (const Exception& E) {
      Result = E.Message();
    } catch (const std::exception& E) {
      Result = std::string("non-library exception: ") + E.what();
    }
    int64_t Growth = -1;
    if (Before >= 0)
      Growth = ProcStatus("VmHWM") - Before;
    Result += "\n" + std::to_string(Growth);
    const ssize_t Written = write(Pipe[1], Result.data(), Result.size());
    (void)Written;
    close(Pipe[1]);
    _exit(0);
  }
  close(Pipe[1]);
  std::string Text;
  char Block[4096];
  for (;;) {
    const ssize_t N = read(Pipe[0], Block, sizeof(Block));
    if (N <= 0)
      break;
    Text.append(Block, static_cast<size_t>(N));
  }
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (WIFSIGNALED(Status))
    return {WTERMSIG(Status) == SIGALRM ? "killed: time limit exceeded (hang)"
                                        : "killed by signal " + std::to_string(WTERMSIG(Status)),
            -1};
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
    return {"child exited with status " + std::to_string(WEXITSTATUS(Status)), -1};
  const size_t Split = Text.rfind('\n');
  if (Split == std::string::npos)
    return {"no result from child", -1};
  return {Text.substr(0, Split), std::stoll(Text.substr(Split + 1))};
}
