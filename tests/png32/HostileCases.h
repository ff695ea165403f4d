// The hostile-input table: crafted files that try to make loading and decoding crash, hang,
// read outside a buffer or allocate memory the file cannot justify, each with the outcome it
// must end with. Shared by the library's hostile-input test and the viewer's.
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
