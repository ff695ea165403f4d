// Runs a piece of test code in a forked child under a memory bound and a time limit, so a
// hostile input that crashes, hangs or overallocates fails the test instead of the test program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct TOutcome {
  std::string Result; // "OK", the exception's message, or what killed the child
  int64_t PeakGrowth; // peak resident growth in bytes while Action ran (sanitizer builds), or -1
};

// Runs Action in a forked child. Without AddressSanitizer the child's address space is capped
// at its current size plus Bound, so any allocation beyond it fails inside Action; under the
// sanitizer (which reserves terabytes of address space) the peak resident size is measured
// instead. A child that runs longer than TimeLimit seconds is killed. The result is "OK", the
// message of the library exception Action raised, or what ended the child.
TOutcome RunIsolated(const std::function<void()>& Action, int64_t Bound, unsigned TimeLimit = 120);
