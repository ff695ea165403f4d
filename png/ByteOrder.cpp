/*
 * Moves 8-, 16- and 32-bit values between a stream and memory, most significant byte first, by
 * shifting single bytes, so the result does not depend on the machine's own byte order.
 */
#include "ByteOrder.h"

uint16_t ReadSwappedWord(TStream& Stream) {
  uint8_t B[2] = {0, 0};
  Stream.Read(B, 2);
  // B[0] widens to int before the shift: 01 02 gives 258.
  return static_cast<uint16_t>((B[0] << 8) | B[1]);
}

uint32_t ReadSwappedCardinal(TStream& Stream) {
  uint8_t B[4] = {0, 0, 0, 0};
  Stream.Read(B, 4);
  return LoadBigEndian32(B);
}

uint8_t ReadByte(TStream& Stream) {
  uint8_t B = 0;
  Stream.Read(&B, 1);
  return B;
}

void WriteSwappedWord(TStream& Stream, uint16_t Value) {
  const uint8_t B[2] = {static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value)};
  Stream.WriteBuffer(B, 2);
}

void WriteSwappedCardinal(TStream& Stream, uint32_t Value) {
  const uint8_t B[4] = {static_cast<uint8_t>(Value >> 24), static_cast<uint8_t>(Value >> 16),
                        static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value)};
  Stream.WriteBuffer(B, 4);
}

void WriteByte(TStream& Stream, uint8_t Value) {
  Stream.WriteBuffer(&Value, 1);
}
