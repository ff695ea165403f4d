// pnglumora-info --optimize: the optimizer on one file, its summary on standard error.
#pragma once

#include "EditCommand.h"

#include <string>

// Optimizes Input ("-": standard input) at Level ("fast", "normal" or "max") into Out ("-":
// standard output), Adam7 when Interlace is set, after the removals of Removals (--remove,
// --keep, --strip), in Segments strips when that is not 0, and prints what it did on standard
// error. Returns the exit status: 0 when written, 1 when the file could not be read, optimized
// or written, 2 for a segment count the image does not allow.
int RunOptimize(const std::string& Input, const std::string& Out, const std::string& Level,
                bool Interlace, const TEditOptions& Removals, int32_t Segments = 0);
