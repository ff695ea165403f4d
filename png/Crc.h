// The PNG chunk CRC-32 (reflected polynomial 0xEDB88320).
#pragma once

#include <array>
#include <cstdint>
#include <span>

using TCrcTable = std::array<uint32_t, 256>;

// Fills the table for the given reflected polynomial; the library builds it with 0xEDB88320
// before first use.
void BuildCrcTable(uint32_t Polynomial);
const TCrcTable& CrcTable();

// Feeds Bytes through the table onto a running value (start from 0xFFFFFFFF, complement at
// the end). This is the reference form; CalculateCrc uses a faster routine with equal results.
uint32_t UpdateCrcWithTable(uint32_t Crc, std::span<const uint8_t> Bytes);
// The finished CRC-32 of Bytes.
uint32_t CalculateCrc(std::span<const uint8_t> Bytes);
// The finished CRC-32 of the bytes whose finished CRC-32 is Crc followed by Bytes: a CRC
// computed piece by piece as the bytes are read (start from 0).
uint32_t ContinueCrc(uint32_t Crc, std::span<const uint8_t> Bytes);
