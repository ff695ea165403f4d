// The five PNG row filters in both directions and the row cost used by the adaptive choice.
//
// Every row pointer uses the layout of the coders' row buffers: byte 0 is the filter-type
// byte and bytes 1 to BytesPerRow are the row's bytes. All arithmetic is modulo 256; the left
// neighbour of byte j is byte j - PixelByteSize, and the first PixelByteSize bytes of a row
// have none (treated as 0).
#pragma once

#include <cstdint>
#include <span>

// Filter-type bytes of a scanline.
enum TPngFilterType : uint8_t { pftNone = 0, pftSub = 1, pftUp = 2, pftAverage = 3, pftPaeth = 4 };

// The Paeth predictor with the standard's tie order: Left, then Above, then AboveLeft.
inline uint8_t PaethPredictor(uint8_t Left, uint8_t Above, uint8_t AboveLeft) {
  const int32_t A = Left, B = Above, C = AboveLeft;
  int32_t PA = B - C, PB = A - C, PC = A + B - 2 * C;
  PA = PA < 0 ? -PA : PA;
  PB = PB < 0 ? -PB : PB;
  PC = PC < 0 ? -PC : PC;
  const int32_t BOrC = PB <= PC ? B : C;
  return static_cast<uint8_t>((PA <= PB && PA <= PC) ? A : BOrC);
}

// Filtering for output: Out[1..N] from Cur[1..N] and Prev[1..N]; Cur and Prev are not
// changed, Out[0] is not written. Prev is unused by FilterSub.
void FilterSub(const uint8_t* Cur, const uint8_t* Prev, uint8_t* Out, int32_t BytesPerRow,
               int32_t PixelByteSize);
void FilterUp(const uint8_t* Cur, const uint8_t* Prev, uint8_t* Out, int32_t BytesPerRow,
              int32_t PixelByteSize);
void FilterAverage(const uint8_t* Cur, const uint8_t* Prev, uint8_t* Out, int32_t BytesPerRow,
                   int32_t PixelByteSize);
void FilterPaeth(const uint8_t* Cur, const uint8_t* Prev, uint8_t* Out, int32_t BytesPerRow,
                 int32_t PixelByteSize);

// Reconstruction in place: Cur[1..N] from the filtered bytes and the reconstructed row above.
// Prev is unused by UnfilterSub.
void UnfilterSub(uint8_t* Cur, const uint8_t* Prev, int32_t BytesPerRow, int32_t PixelByteSize);
void UnfilterUp(uint8_t* Cur, const uint8_t* Prev, int32_t BytesPerRow, int32_t PixelByteSize);
void UnfilterAverage(uint8_t* Cur, const uint8_t* Prev, int32_t BytesPerRow, int32_t PixelByteSize);
void UnfilterPaeth(uint8_t* Cur, const uint8_t* Prev, int32_t BytesPerRow, int32_t PixelByteSize);

// Sum of Row[1..N], each byte at its unsigned value, as an unsigned 32-bit number.
uint32_t FilterCost(const uint8_t* Row, int32_t BytesPerRow);

// Span forms over whole row buffers (filter byte included): N is Cur.size() - 1. They raise
// std::out_of_range when Cur is empty or a companion row is shorter than Cur.
void FilterSub(std::span<const uint8_t> Cur, std::span<const uint8_t> Prev, std::span<uint8_t> Out,
               int32_t PixelByteSize);
void FilterUp(std::span<const uint8_t> Cur, std::span<const uint8_t> Prev, std::span<uint8_t> Out,
              int32_t PixelByteSize);
void FilterAverage(std::span<const uint8_t> Cur, std::span<const uint8_t> Prev,
                   std::span<uint8_t> Out, int32_t PixelByteSize);
void FilterPaeth(std::span<const uint8_t> Cur, std::span<const uint8_t> Prev,
                 std::span<uint8_t> Out, int32_t PixelByteSize);
void UnfilterSub(std::span<uint8_t> Cur, std::span<const uint8_t> Prev, int32_t PixelByteSize);
void UnfilterUp(std::span<uint8_t> Cur, std::span<const uint8_t> Prev, int32_t PixelByteSize);
void UnfilterAverage(std::span<uint8_t> Cur, std::span<const uint8_t> Prev, int32_t PixelByteSize);
void UnfilterPaeth(std::span<uint8_t> Cur, std::span<const uint8_t> Prev, int32_t PixelByteSize);
uint32_t FilterCost(std::span<const uint8_t> Row);

using TRowFilterProc = void (*)(const uint8_t* Cur, const uint8_t* Prev, uint8_t* Out,
                                int32_t BytesPerRow, int32_t PixelByteSize);
using TRowUnfilterProc = void (*)(uint8_t* Cur, const uint8_t* Prev, int32_t BytesPerRow,
                                  int32_t PixelByteSize);

// The filter kernels for one pixel byte step, indexed by filter type - 1 (Sub, Up, Average,
// Paeth). Steps 1, 2, 3, 4, 6 and 8 have kernels with the step fixed at compile time; every
// other step shares general kernels that read the step from their argument. A coder picks its
// table once per image.
struct TRowFilterKernels {
  int32_t PixelByteSize;
  TRowFilterProc Filter[4];
  TRowUnfilterProc Unfilter[4];
};

// The kernel table for PixelByteSize; a step below 1 is treated as 1. On x86 processors with
// SSE2 (every x86-64 one, and the 32-bit build checks at run time) Sub, Average and Paeth
// reconstruct 3-, 4-, 6- and 8-byte pixels with SSE2 kernels, and Up every step; otherwise
// every kernel is portable C++.
const TRowFilterKernels& RowFilterKernels(int32_t PixelByteSize);

// True when the processor can run the SSE2 kernels.
bool RowFilterSimdAvailable();
// Whether RowFilterKernels hands out the SSE2 kernels from now on (they are chosen by default
// where available; disabling them gives the portable ones, as on a processor without SSE2).
// Returns the previous choice. Tables already handed out stay as they are.
bool SetRowFilterSimd(bool Enabled);
bool RowFilterSimdEnabled();
