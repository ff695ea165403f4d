#include "Crc.h"

#include <limits>
#include <zlib.h>

#ifdef PNGLUMORA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {
TCrcTable& Table() {
  static TCrcTable T = [] {
    TCrcTable Init{};
    return Init;
  }();
  return T;
}

struct TCrcTableInit {
  TCrcTableInit() { BuildCrcTable(0xEDB88320u); }
};
} // namespace

void BuildCrcTable(uint32_t Polynomial) {
  TCrcTable& T = Table();
  for (uint32_t N = 0; N < 256; ++N) {
    uint32_t C = N;
    for (int K = 0; K < 8; ++K)
      C = (C & 1u) ? Polynomial ^ (C >> 1) : C >> 1;
    T[N] = C;
  }
}

const TCrcTable& CrcTable() {
  static TCrcTableInit Once;
  return Table();
}

uint32_t UpdateCrcWithTable(uint32_t Crc, std::span<const uint8_t> Bytes) {
  const TCrcTable& T = CrcTable();
  for (uint8_t B : Bytes)
    Crc = T[(Crc ^ B) & 0xFFu] ^ (Crc >> 8);
  return Crc;
}

uint32_t CalculateCrc(std::span<const uint8_t> Bytes) {
  return ContinueCrc(0, Bytes);
}

uint32_t ContinueCrc(uint32_t Start, std::span<const uint8_t> Bytes) {
#ifdef PNGLUMORA_HAVE_LIBDEFLATE
  // The same CRC-32 (polynomial, initial value and complement) with carry-less
  // multiplication where the processor has it: about three times zlib's speed.
  return libdeflate_crc32(Start, Bytes.data(), Bytes.size());
#else
  // zlib's crc32 computes the same CRC-32, several bytes at a time.
  uLong Crc = Start;
  const uint8_t* P = Bytes.data();
  size_t Left = Bytes.size();
  while (Left > 0) {
    const uInt Chunk = Left > std::numeric_limits<uInt>::max() ? std::numeric_limits<uInt>::max()
                                                               : static_cast<uInt>(Left);
    Crc = crc32(Crc, P, Chunk);
    P += Chunk;
    Left -= Chunk;
  }
  return static_cast<uint32_t>(Crc);
#endif
}
