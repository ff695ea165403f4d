/*
 * Runs test code in a forked child or a shell command and hands back its text, and reads or limits
 * the calling process's memory use. A child's result comes through a pipe, which the parent drains
 * before it waits; a death by signal then replaces the text. The limit and the reset act on
 * whichever process calls them.
 */
#include "ChildProcess.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

std::string RunInChild(const std::function<std::string()>& Body, unsigned TimeLimit) {
  int Pipe[2];
  if (pipe(Pipe) != 0)
    return "pipe failed";
  const pid_t Child = fork();
  if (Child < 0)
    return "fork failed";
  if (Child == 0) {
    close(Pipe[0]);
    alarm(TimeLimit);
    std::string Result;
    try {
      Result = Body();
    } catch (const std::exception& E) {
      Result = std::string("unexpected exception: ") + E.what();
    }
    // One write may take fewer bytes than asked for, so the loop goes on from Done.
    for (size_t Done = 0; Done < Result.size();) {
      const ssize_t N = write(Pipe[1], Result.data() + Done, Result.size() - Done);
      if (N <= 0)
        break;
      Done += static_cast<size_t>(N);
    }
    // Leaves without the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(0);
  }
  // While the parent holds its own copy of the write end, ReadToEnd would never see the end of the
  // pipe.
  close(Pipe[1]);
  // Reading must come before waitpid: a result larger than the pipe's buffer would block the child
  // in write while the parent waited for it.
  const std::string Text = ReadToEnd(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (WIFSIGNALED(Status))
    return "child killed by signal " + std::to_string(WTERMSIG(Status));
  return Text;
}

TShellRun RunShell(const std::string& Command) {
  TShellRun Run;
  FILE* Pipe = popen(Command.c_str(), "r");
  if (!Pipe)
    return Run;
  char Buffer[4096];
  for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;)
    Run.Output.append(Buffer, N);
  const int Raw = pclose(Pipe);
  Run.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  return Run;
}

std::string ReadToEnd(int Handle) {
  std::string Text;
  char Block[4096];
  ssize_t N;
  while ((N = read(Handle, Block, sizeof Block)) > 0)
    Text.append(Block, static_cast<size_t>(N));
  close(Handle);
  return Text;
}

namespace {
// The value of the field Name (with its colon) of /proc/self/status, in bytes, or -1.
int64_t StatusBytes(const std::string& Name) {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  // With "VmRSS:" the line "VmRSS: 1234 kB" leaves " 1234 kB"; stoll skips the blank and stops
  // after the digits, giving 1234 * 1024 = 1263616.
  while (std::getline(Status, Line))
    if (Line.rfind(Name, 0) == 0)
      return std::stoll(Line.substr(Name.size())) * 1024;
  return -1;
}
} // namespace

int64_t AddressSpaceSize() {
  return StatusBytes("VmSize:");
}

int64_t PeakResidentSize() {
  return StatusBytes("VmHWM:");
}

int64_t ResidentSize() {
  return StatusBytes("VmRSS:");
}

bool ResetPeakResidentSize() {
  std::ofstream Reset("/proc/self/clear_refs");
  // The flush makes the write happen here, so a refusal by the kernel shows in the stream's state
  // below.
  Reset << "5" << std::flush;
  return static_cast<bool>(Reset);
}

bool LimitAddressSpace(int64_t Bytes) {
  // The hard limit is lowered too, so an unprivileged process cannot raise it again.
  const rlimit Limit{static_cast<rlim_t>(Bytes), static_cast<rlim_t>(Bytes)};
  return setrlimit(RLIMIT_AS, &Limit) == 0;
}
