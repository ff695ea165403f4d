// The optimizer: rewrites a PNG file losslessly into the smallest form it finds. It reduces the
// colour type and bit depth where no sample changes (palette, grey, grey with alpha, an alpha
// channel that is all opaque or that a tRNS key colour can replace, 16-bit samples whose low
// bytes repeat their high bytes, the smallest bit depth, a sorted palette), tries several row
// filter strategies and deflates with the strongest settings. It sits beside the document's
// encoder, which keeps its fixed rules.
//
// Every chunk other than the image data is written byte for byte, in its place, unless the
// new format changes its meaning: then PLTE, tRNS, bKGD, sBIT and hIST are rewritten to mean
// the same, and a reduction whose meaning cannot be kept is not made. iDOT and mARK are
// dropped (they describe the old image data). An animated file keeps its format and frames;
// only its default image is re-encoded.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

enum class TOptimizeLevel {
  Fast,   // the reductions, the signed minimum-sum filter, one deflate trial
  Normal, // every filter strategy on the two best formats (after a first trial of each), on
          // several threads
  Max,    // also a per-row brute-force filter choice and every format
};

struct TOptimizeOptions {
  TOptimizeLevel Level = TOptimizeLevel::Normal;
  bool Interlace = false; // write Adam7 image data; otherwise the output is not interlaced
  // 0, or the number of segments (2 to the height - 1) the non-interlaced image data is cut
  // into, with a mARK chunk before it (png/SegmentedImageData.h); the output is then written
  // even when it is not smaller. With Interlace, or a count the height does not allow, the
  // optimizer raises EPngError.
  int32_t Segments = 0;
  // When a stop is requested the optimizer gives up between its steps (a filter pass, a
  // deflate trial) and raises EOptimizeStopped; the window's estimate uses it.
  std::stop_token Stop;
};

// The optimizer stopped because Options.Stop asked it to; nothing was produced.
class EOptimizeStopped : public std::runtime_error {
public:
  EOptimizeStopped() : std::runtime_error("The optimization was stopped") {}
};

struct TOptimizeResult {
  std::vector<uint8_t> File;      // the whole new file (the input itself when Unchanged)
  std::string InputFormat;        // e.g. "truecolour 8-bit"
  std::string OutputFormat;       // e.g. "palette 4-bit, 12 entries"
  std::string Filter;             // the filter strategy of the written image data
  bool Unchanged = false;         // no smaller file was found
  std::vector<std::string> Notes; // chunks dropped or rewritten, reductions not made
};

// Optimizes a whole PNG file. Raises EPngError with the loading error for a file the library
// does not load, with the decoders' error for image data they refuse (an unknown filter type,
// data cut short), and for a palette index without an entry; EOptimizeStopped when stopped.
TOptimizeResult OptimizePngFile(std::span<const uint8_t> File, const TOptimizeOptions& Options);

// The name of a format as the result reports it: "grey 4-bit", "truecolour with alpha 16-bit".
std::string OptimizeFormatName(uint8_t ColorType, uint8_t BitDepth);
