// Running a piece of a test in a forked child: for process-wide settings (resource limits,
// mount namespaces, user ids, signal actions) that must not reach the test program itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// True in a build with AddressSanitizer, which reserves terabytes of address space: an
// address-space limit (RLIMIT_AS) cannot work there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool UnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool UnderAddressSanitizer = true;
#else
inline constexpr bool UnderAddressSanitizer = false;
#endif
#else
inline constexpr bool UnderAddressSanitizer = false;
#endif

// Runs Body in a forked child and returns the text it returned; "unexpected exception: WHAT"
// when it raised, or "child killed by signal N" when it did not end by itself. A child still
// running after TimeLimit seconds is killed by SIGALRM (14), a guard against hangs.
std::string RunInChild(const std::function<std::string()>& Body, unsigned TimeLimit = 60);

// The exit status (-1 when the command did not exit by itself) and the standard output of a
// shell command.
struct TShellRun {
  int Status = -1;
  std::string Output;
};
TShellRun RunShell(const std::string& Command);

// Everything Handle gives until its end (or an error), for the output of a child; Handle is
// closed then.
std::string ReadToEnd(int Handle);

// The process's current address-space size in bytes (VmSize), or -1.
int64_t AddressSpaceSize();

// The kernel's high-water mark of the process's resident memory in bytes (VmHWM), or -1.
int64_t PeakResidentSize();
// The process's resident memory now in bytes (VmRSS), or -1.
int64_t ResidentSize();
// Starts the high-water mark of PeakResidentSize again from the resident memory now; false
// where the kernel does not allow it.
bool ResetPeakResidentSize();

// Limits the calling process's address space to Bytes (RLIMIT_AS); false when refused.
bool LimitAddressSpace(int64_t Bytes);
