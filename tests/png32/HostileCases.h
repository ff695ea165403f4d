// The hostile-input table: crafted files that try to make loading and decoding crash, hang,
// read outside a buffer or allocate memory the file cannot justify, each with the outcome it
// must end with, and the forked run that checks an outcome within a memory bound. Shared by
// the library's hostile-input test and the viewer's.
#pragma once

#include "PngBuilder.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

inline constexpr int64_t HostileMiB = int64_t(1) << 20;

struct THostileCase {
  const char* Name;
  std::function<Bytes()> Make;
  std::string Expected; // "OK" (loads and decodes) or the message it fails with
  int64_t Bound;        // memory bound of load + decode, bytes
};

const std::vector<THostileCase>& HostileCases();

struct TOutcome {
  std::string Result; // "OK", the exception's message, or what killed the child
  int64_t PeakGrowth; // peak resident growth in bytes while Action ran (sanitizer builds), or -1
};

// Runs Action in a forked child. Without AddressSanitizer the child's address space is capped
// at its current size plus Bound, so any allocation beyond it fails inside Action; under the
// sanitizer (which reserves terabytes of address space) the peak resident size is measured
// instead. A child that runs longer than TimeLimit seconds is killed.
TOutcome RunIsolated(const std::function<void()>& Action, int64_t Bound, unsigned TimeLimit = 120);

// A file of Head followed by a tail of TailSize zero bytes that takes no disk space (a sparse
// file), under the test's temporary folder.
std::string WriteSparseFile(const std::string& Name, const Bytes& Head, int64_t TailSize);
// Test names print the case's name.
void PrintTo(const THostileCase& Case, std::ostream* Out);

// Filtered scanlines (filter type 0) of an image whose every row byte is Value.
Bytes FlatScanlines(int64_t RowBytes, int64_t Rows, uint8_t Value = 0x5A);
// A complete zlib stream of Total zero bytes (a multiple of 1 MiB, at least 2 MiB), built
// cheaply: about 1 KB per MiB, without deflating Total bytes.
Bytes ZeroBomb(int64_t Total);
// A 1 x 1 greyscale file with 100 zTXt chunks, each inflating to 8 MiB of zeros.
Bytes ManyLargeCompressedTexts();
// A file whose IDAT data is exactly Z.
Bytes WithImageData(uint32_t Width, uint32_t Height, uint8_t Depth, uint8_t ColorType,
                    const Bytes& Z, uint8_t Interlace = 0);
