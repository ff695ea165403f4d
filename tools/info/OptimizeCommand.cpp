/*
 * Reads the whole input into memory, optionally strips chunks from those bytes, optimizes them and
 * writes the result. Reading and optimizing share one try block and writing has its own, so a
 * failure is reported under the input's or the output's name. The output is opened only once a
 * complete result exists. The summary follows a successful write.
 */
#include "OptimizeCommand.h"

#include "InfoReport.h"
#include "png32/Optimizer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

int RunOptimize(const std::string& Input, const std::string& Out, const std::string& Level,
                bool Interlace, const TEditOptions& Removals, int32_t Segments) {
  // Any level other than "fast" or "max" becomes Normal.
  TOptimizeOptions Options;
  Options.Level = Level == "fast"  ? TOptimizeLevel::Fast
                  : Level == "max" ? TOptimizeLevel::Max
                                   : TOptimizeLevel::Normal;
  Options.Interlace = Interlace;
  Options.Segments = Segments;
  TOptimizeResult Result;
  size_t OldSize = 0;
  try {
    TMemoryStream Stream;
    ReadInputFile(Input, Stream);
    // Taken before the removals, so the reported saving includes the removed chunks.
    OldSize = static_cast<size_t>(Stream.DataSize());
    // A segment count the image's height does not allow is bad usage.
    const std::span<const uint8_t> Bytes = Stream.Bytes();
    // The 8-byte signature and 4-byte length put the first chunk's type at offset 12 and IHDR's
    // height at 20 to 23, hence the minimum of 24. Other input skips this check and goes on to the
    // optimizer.
    if (Segments != 0 && Bytes.size() >= 24 && std::memcmp(Bytes.data() + 12, "IHDR", 4) == 0) {
      const uint32_t Height = (uint32_t{Bytes[20]} << 24) | (uint32_t{Bytes[21]} << 16) |
                              (uint32_t{Bytes[22]} << 8) | Bytes[23];
      // Capping keeps the cast from turning a height such as 0x80000000 negative.
      if (const auto Problem = SegmentsProblem(
              Segments, static_cast<int32_t>(std::min<uint32_t>(Height, INT32_MAX)), false))
        return UsageError("pnglumora-info", *Problem);
    }
    if (Removals.Any())
      Result = OptimizePngFile(ApplyRemovals(Stream.Bytes(), Removals), Options);
    else
      Result = OptimizePngFile(Stream.Bytes(), Options);
  } catch (const std::exception& E) {
    std::cerr << Input << ": " << E.what() << std::endl;
    return 1;
  }
  try {
    WriteOutputFile(Out, [&](TStream& Stream) {
      Stream.WriteBuffer(Result.File.data(), static_cast<int64_t>(Result.File.size()));
    });
  } catch (const std::exception& E) {
    std::cerr << Out << ": " << E.what() << std::endl;
    return 1;
  }
  // The summary is put together first and written in one piece: standard error is unbuffered,
  // and each part of it would be a system call of its own.
  std::string Summary;
  for (const std::string& Note : Result.Notes)
    Summary += Input + ": " + Note + '\n';
  // Negative when the file shrank: 2000 to 1500 bytes gives "-25.0 %". An empty input gives 0
  // instead of dividing by zero.
  const double Change =
      OldSize ? 100.0 * (double(Result.File.size()) - double(OldSize)) / double(OldSize) : 0.0;
  char Percent[32];
  std::snprintf(Percent, sizeof Percent, "%+.1f %%", Change);
  if (Result.Unchanged)
    Summary += Input + ": " + Result.InputFormat + ", no smaller file found; written as it is (" +
               std::to_string(OldSize) + " bytes)\n";
  else
    Summary += Input + ": " + Result.InputFormat + " -> " + Result.OutputFormat + ", filter " +
               Result.Filter + ", " + std::to_string(OldSize) + " -> " +
               std::to_string(Result.File.size()) + " bytes (" + Percent + ")\n";
  std::cerr << Summary << std::flush;
  return 0;
}
