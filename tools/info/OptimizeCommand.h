// pnglumora-info --optimize: the optimizer on one file, its summary on standard error.
#pragma once

#include <string>

// Optimizes Input ("-": standard input) at Level ("fast", "normal" or "max") into Out ("-":
// standard output), Adam7 when Interlace is set, and prints what it did on standard error.
// Returns the exit status: 0 when written, 1 when the file could not be read, optimized or
// written.
int RunOptimize(const std::string& Input, const std::string& Out, const std::string& Level,
                bool Interlace);
