/*
 * Formats text in two passes over the same arguments, first measuring, then writing.
 */
#include "Exceptions.h"

#include <cstdarg>
#include <cstdio>

std::string Format(const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  // vsnprintf uses up the va_list it is given, so measuring takes a copy.
  va_list Copy;
  va_copy(Copy, Args);
  const int Needed = std::vsnprintf(nullptr, 0, Fmt, Copy);
  va_end(Copy);
  std::string Result;
  if (Needed > 0) {
    Result.resize(static_cast<size_t>(Needed));
    std::vsnprintf(Result.data(), Result.size() + 1, Fmt, Args);
  }
  va_end(Args);
  return Result;
}
