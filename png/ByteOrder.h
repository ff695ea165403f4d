// Byte swaps and the big-endian stream readers and writers of the PNG format.
#pragma once

#include "platform/Streams.h"

#include <cstdint>

constexpr uint16_t Swap16(uint16_t Value) {
  return static_cast<uint16_t>((Value >> 8) | (Value << 8));
}
constexpr uint32_t Swap32(uint32_t Value) {
  return (Value >> 24) | ((Value >> 8) & 0x0000FF00u) | ((Value << 8) & 0x00FF0000u) |
         (Value << 24);
}

// The readers do not check how many bytes arrived: missing bytes read as zero. Callers check
// the chunk size first.
uint16_t ReadSwappedWord(TStream& Stream);
uint32_t ReadSwappedCardinal(TStream& Stream);
uint8_t ReadByte(TStream& Stream);
void WriteSwappedWord(TStream& Stream, uint16_t Value);
void WriteSwappedCardinal(TStream& Stream, uint32_t Value);
void WriteByte(TStream& Stream, uint8_t Value);

inline uint32_t LoadBigEndian32(const uint8_t* P) {
  return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}
