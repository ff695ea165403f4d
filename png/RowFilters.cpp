#include "RowFilters.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

// The SSE2 kernels are compiled for every x86 build, with a target attribute where the build
// itself does not assume SSE2 (the 32-bit build targets i686); they are chosen at run time
// when the processor has SSE2, the portable kernels otherwise.
#if defined(__i386__) || defined(__x86_64__)
#define PNGLUMORA_SSE2_KERNELS 1
#define PNGLUMORA_SSE2 __attribute__((target("sse2")))
#include <emmintrin.h>
#endif

namespace {

// Step > 0: the pixel byte step is fixed at compile time, so the loops below unroll and the
// independent ones vectorise. Step == 0: the step comes from the argument.
template <int Step> inline int32_t StepOf(int32_t PixelByteSize) {
  if constexpr (Step > 0)
    return Step;
  else
    return PixelByteSize < 1 ? 1 : PixelByteSize;
}

// Bytes 1 .. Head have no left neighbour.
inline int32_t HeadOf(int32_t Step, int32_t BytesPerRow) {
  return std::min(Step, BytesPerRow);
}

template <int Step>
void SubFilterKernel(const uint8_t* __restrict Cur, const uint8_t* /*Prev*/,
                     uint8_t* __restrict Out, int32_t BytesPerRow, int32_t PixelByteSize) {
  const int32_t S = StepOf<Step>(PixelByteSize);
  const int32_t Head = HeadOf(S, BytesPerRow);
  for (int32_t J = 1; J <= Head; ++J)
    Out[J] = Cur[J];
  for (int32_t J = S + 1; J <= BytesPerRow; ++J)
    Out[J] = static_cast<uint8_t>(Cur[J] - Cur[J - S]);
}

template <int Step>
void UpFilterKernel(const uint8_t* __restrict Cur, const uint8_t* __restrict Prev,
                    uint8_t* __restrict Out, int32_t BytesPerRow, int32_t /*PixelByteSize*/) {
  for (int32_t J = 1; J <= BytesPerRow; ++J)
    Out[J] = static_cast<uint8_t>(Cur[J] - Prev[J]);
}

template <int Step>
void AverageFilterKernel(const uint8_t* __restrict Cur, const uint8_t* __restrict Prev,
                         uint8_t* __restrict Out, int32_t BytesPerRow, int32_t PixelByteSize) {
  const int32_t S = StepOf<Step>(PixelByteSize);
  const int32_t Head = HeadOf(S, BytesPerRow);
  for (int32_t J = 1; J <= Head; ++J)
    Out[J] = static_cast<uint8_t>(Cur[J] - (Prev[J] >> 1));
  for (int32_t J = S + 1; J <= BytesPerRow; ++J)
    Out[J] = static_cast<uint8_t>(Cur[J] - ((static_cast<uint32_t>(Cur[J - S]) + Prev[J]) >> 1));
}

template <int Step>
void PaethFilterKernel(const uint8_t* __restrict Cur, const uint8_t* __restrict Prev,
                       uint8_t* __restrict Out, int32_t BytesPerRow, int32_t PixelByteSize) {
  const int32_t S = StepOf<Step>(PixelByteSize);
  const int32_t Head = HeadOf(S, BytesPerRow);
  for (int32_t J = 1; J <= Head; ++J)
    Out[J] = static_cast<uint8_t>(Cur[J] - Prev[J]);
  for (int32_t J = S + 1; J <= BytesPerRow; ++J)
    Out[J] = static_cast<uint8_t>(Cur[J] - PaethPredictor(Cur[J - S], Prev[J], Prev[J - S]));
}

template <int Step>
void SubUnfilterKernel(uint8_t* __restrict Cur, const uint8_t* /*Prev*/, int32_t BytesPerRow,
                       int32_t PixelByteSize) {
  const int32_t S = StepOf<Step>(PixelByteSize);
  for (int32_t J = S + 1; J <= BytesPerRow; ++J)
    Cur[J] = static_cast<uint8_t>(Cur[J] + Cur[J - S]);
}

template <int Step>
void UpUnfilterKernel(uint8_t* __restrict Cur, const uint8_t* __restrict Prev, int32_t BytesPerRow,
                      int32_t /*PixelByteSize*/) {
  for (int32_t J = 1; J <= BytesPerRow; ++J)
    Cur[J] = static_cast<uint8_t>(Cur[J] + Prev[J]);
}

template <int Step>
void AverageUnfilterKernel(uint8_t* __restrict Cur, const uint8_t* __restrict Prev,
                           int32_t BytesPerRow, int32_t PixelByteSize) {
  const int32_t S = StepOf<Step>(PixelByteSize);
  const int32_t Head = HeadOf(S, BytesPerRow);
  for (int32_t J = 1; J <= Head; ++J)
    Cur[J] = static_cast<uint8_t>(Cur[J] + (Prev[J] >> 1));
  for (int32_t J = S + 1; J <= BytesPerRow; ++J)
    Cur[J] = static_cast<uint8_t>(Cur[J] + ((static_cast<uint32_t>(Cur[J - S]) + Prev[J]) >> 1));
}

template <int Step>
void PaethUnfilterKernel(uint8_t* __restrict Cur, const uint8_t* __restrict Prev,
                         int32_t BytesPerRow, int32_t PixelByteSize) {
  const int32_t S = StepOf<Step>(PixelByteSize);
  const int32_t Head = HeadOf(S, BytesPerRow);
  for (int32_t J = 1; J <= Head; ++J)
    Cur[J] = static_cast<uint8_t>(Cur[J] + Prev[J]);
  for (int32_t J = S + 1; J <= BytesPerRow; ++J)
    Cur[J] = static_cast<uint8_t>(Cur[J] + PaethPredictor(Cur[J - S], Prev[J], Prev[J - S]));
}

#if defined(PNGLUMORA_SSE2_KERNELS)
// Pixels of 3, 4, 6 and 8 bytes with SSE2: the reconstruction of a row is a chain from pixel
// to pixel, so each step handles one pixel (its bytes side by side in a register: at most 8,
// so Paeth's 16-bit lanes fit one register too); Paeth computes the three distances in 16-bit
// lanes and picks without branches. Wider registers would not help: the next pixel needs this
// one. The scalar templates above are the reference these must match.

// Four bytes from P; the caller guarantees they are inside the row.
PNGLUMORA_SSE2 inline __m128i Load4(const uint8_t* P) {
  uint32_t V;
  std::memcpy(&V, P, 4);
  return _mm_cvtsi32_si128(static_cast<int>(V));
}

// Eight bytes from P into the low half; the caller guarantees they are inside the row.
PNGLUMORA_SSE2 inline __m128i Load8(const uint8_t* P) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(P));
}

// The Step bytes of one pixel (3, 4, 6 or 8). Within the row, a 3-byte pixel reads the byte
// after it as well and a 6-byte pixel the two after it (their lanes are computed and never
// stored); the row's last pixel is assembled from its own bytes.
template <int Step> PNGLUMORA_SSE2 inline __m128i LoadPixel(const uint8_t* P, bool Last) {
  if constexpr (Step <= 4) {
    if (Step == 4 || !Last)
      return Load4(P);
    return _mm_cvtsi32_si128(static_cast<int>(P[0] | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16));
  } else {
    if (Step == 8 || !Last)
      return Load8(P);
    uint8_t Bytes[8] = {};
    std::memcpy(Bytes, P, Step);
    return Load8(Bytes);
  }
}

// True when fewer bytes than LoadPixel reads for a pixel at J lie inside the row (bytes 1 to
// BytesPerRow): the pixel is then assembled from its own bytes.
template <int Step> inline bool ShortOfLoad(int32_t J, int32_t BytesPerRow) {
  constexpr int32_t Loaded = Step <= 4 ? 4 : 8;
  return J + Loaded > BytesPerRow + 1;
}

template <int Step> PNGLUMORA_SSE2 inline void StorePixel(uint8_t* P, __m128i Value) {
  if constexpr (Step <= 4) {
    const uint32_t V = static_cast<uint32_t>(_mm_cvtsi128_si32(Value));
    std::memcpy(P, &V, Step);
  } else {
    uint8_t Bytes[8];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Bytes), Value);
    std::memcpy(P, Bytes, Step);
  }
}

template <int Step>
PNGLUMORA_SSE2 void SubUnfilterSse2(uint8_t* __restrict Cur, const uint8_t* /*Prev*/,
                                    int32_t BytesPerRow, int32_t /*PixelByteSize*/) {
  __m128i Left = _mm_setzero_si128();
  int32_t J = 1;
  for (; J + Step - 1 <= BytesPerRow; J += Step) {
    Left = _mm_add_epi8(LoadPixel<Step>(Cur + J, ShortOfLoad<Step>(J, BytesPerRow)), Left);
    StorePixel<Step>(Cur + J, Left);
  }
  for (; J <= BytesPerRow; ++J) // a partial pixel (only with a foreign row length)
    Cur[J] = static_cast<uint8_t>(Cur[J] + (J > Step ? Cur[J - Step] : 0));
}

template <int Step>
PNGLUMORA_SSE2 void AverageUnfilterSse2(uint8_t* __restrict Cur, const uint8_t* __restrict Prev,
                                        int32_t BytesPerRow, int32_t /*PixelByteSize*/) {
  const __m128i One = _mm_set1_epi8(1);
  __m128i Left = _mm_setzero_si128();
  int32_t J = 1;
  for (; J + Step - 1 <= BytesPerRow; J += Step) {
    const __m128i Above = LoadPixel<Step>(Prev + J, ShortOfLoad<Step>(J, BytesPerRow));
    // avg_epu8 rounds up; subtracting the low bit of a ^ b makes it floor((a + b) / 2).
    const __m128i Mean =
        _mm_sub_epi8(_mm_avg_epu8(Left, Above), _mm_and_si128(_mm_xor_si128(Left, Above), One));
    Left = _mm_add_epi8(LoadPixel<Step>(Cur + J, ShortOfLoad<Step>(J, BytesPerRow)), Mean);
    StorePixel<Step>(Cur + J, Left);
  }
  for (; J <= BytesPerRow; ++J)
    Cur[J] = static_cast<uint8_t>(
        Cur[J] + ((static_cast<uint32_t>(J > Step ? Cur[J - Step] : 0) + Prev[J]) >> 1));
}

PNGLUMORA_SSE2 inline __m128i Abs16(__m128i X) {
  return _mm_max_epi16(X, _mm_sub_epi16(_mm_setzero_si128(), X));
}

PNGLUMORA_SSE2 inline __m128i Select(__m128i Mask, __m128i IfSet, __m128i IfClear) {
  return _mm_or_si128(_mm_and_si128(Mask, IfSet), _mm_andnot_si128(Mask, IfClear));
}

template <int Step>
PNGLUMORA_SSE2 void PaethUnfilterSse2(uint8_t* __restrict Cur, const uint8_t* __restrict Prev,
                                      int32_t BytesPerRow, int32_t /*PixelByteSize*/) {
  const __m128i Zero = _mm_setzero_si128();
  __m128i A = Zero; // left, 16-bit lanes
  __m128i C = Zero; // above left
  int32_t J = 1;
  for (; J + Step - 1 <= BytesPerRow; J += Step) {
    const __m128i B =
        _mm_unpacklo_epi8(LoadPixel<Step>(Prev + J, ShortOfLoad<Step>(J, BytesPerRow)), Zero);
    const __m128i DistA = _mm_sub_epi16(B, C); // |p - a| before the absolute value
    const __m128i DistB = _mm_sub_epi16(A, C); // |p - b|
    const __m128i PC = Abs16(_mm_add_epi16(DistA, DistB));
    const __m128i PA = Abs16(DistA);
    const __m128i PB = Abs16(DistB);
    const __m128i Smallest = _mm_min_epi16(PC, _mm_min_epi16(PA, PB));
    // Ties go to a, then b, then c.
    const __m128i Predictor =
        Select(_mm_cmpeq_epi16(Smallest, PA), A, Select(_mm_cmpeq_epi16(Smallest, PB), B, C));
    const __m128i Pixel = _mm_add_epi8(LoadPixel<Step>(Cur + J, ShortOfLoad<Step>(J, BytesPerRow)),
                                       _mm_packus_epi16(Predictor, Predictor));
    StorePixel<Step>(Cur + J, Pixel);
    A = _mm_unpacklo_epi8(Pixel, Zero);
    C = B;
  }
  for (; J <= BytesPerRow; ++J)
    Cur[J] = static_cast<uint8_t>(
        Cur[J] + (J > Step ? PaethPredictor(Cur[J - Step], Prev[J], Prev[J - Step]) : Prev[J]));
}

// Up adds the row above byte by byte, 16 bytes at a time: the same for every pixel size. The
// 32-bit build, which does not assume SSE2, gets no vectorised loop from the compiler.
PNGLUMORA_SSE2 void UpUnfilterSse2(uint8_t* __restrict Cur, const uint8_t* __restrict Prev,
                                   int32_t BytesPerRow, int32_t /*PixelByteSize*/) {
  int32_t J = 1;
  for (; J + 15 <= BytesPerRow; J += 16) {
    const __m128i Row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Cur + J));
    const __m128i Above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Prev + J));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Cur + J), _mm_add_epi8(Row, Above));
  }
  for (; J <= BytesPerRow; ++J)
    Cur[J] = static_cast<uint8_t>(Cur[J] + Prev[J]);
}

template <int Step> constexpr TRowFilterKernels SimdKernelsOf() {
  return {Step,
          {&SubFilterKernel<Step>, &UpFilterKernel<Step>, &AverageFilterKernel<Step>,
           &PaethFilterKernel<Step>},
          {&SubUnfilterSse2<Step>, &UpUnfilterSse2, &AverageUnfilterSse2<Step>,
           &PaethUnfilterSse2<Step>}};
}

// Pixel sizes without SSE2 kernels of their own but Up.
template <int Step> constexpr TRowFilterKernels SimdUpKernelsOf() {
  return {Step,
          {&SubFilterKernel<Step>, &UpFilterKernel<Step>, &AverageFilterKernel<Step>,
           &PaethFilterKernel<Step>},
          {&SubUnfilterKernel<Step>, &UpUnfilterSse2, &AverageUnfilterKernel<Step>,
           &PaethUnfilterKernel<Step>}};
}
#endif

template <int Step> constexpr TRowFilterKernels KernelsOf() {
  return {Step,
          {&SubFilterKernel<Step>, &UpFilterKernel<Step>, &AverageFilterKernel<Step>,
           &PaethFilterKernel<Step>},
          {&SubUnfilterKernel<Step>, &UpUnfilterKernel<Step>, &AverageUnfilterKernel<Step>,
           &PaethUnfilterKernel<Step>}};
}

constexpr TRowFilterKernels Kernels1 = KernelsOf<1>();
constexpr TRowFilterKernels Kernels2 = KernelsOf<2>();
constexpr TRowFilterKernels Kernels3 = KernelsOf<3>();
constexpr TRowFilterKernels Kernels4 = KernelsOf<4>();
constexpr TRowFilterKernels Kernels6 = KernelsOf<6>();
constexpr TRowFilterKernels Kernels8 = KernelsOf<8>();
constexpr TRowFilterKernels KernelsAny = KernelsOf<0>();
#if defined(PNGLUMORA_SSE2_KERNELS)
constexpr TRowFilterKernels SimdKernels1 = SimdUpKernelsOf<1>();
constexpr TRowFilterKernels SimdKernels2 = SimdUpKernelsOf<2>();
constexpr TRowFilterKernels SimdKernels3 = SimdKernelsOf<3>();
constexpr TRowFilterKernels SimdKernels4 = SimdKernelsOf<4>();
constexpr TRowFilterKernels SimdKernels6 = SimdKernelsOf<6>();
constexpr TRowFilterKernels SimdKernels8 = SimdKernelsOf<8>();
constexpr TRowFilterKernels SimdKernelsAny = SimdUpKernelsOf<0>();
#endif

int32_t CheckedRows(std::span<const uint8_t> Cur, size_t OtherA, size_t OtherB) {
  if (Cur.empty() || OtherA < Cur.size() || OtherB < Cur.size())
    throw std::out_of_range("row buffers too short for the row");
  return static_cast<int32_t>(Cur.size() - 1);
}

bool CpuHasSse2() {
#if defined(__x86_64__) || defined(__SSE2__)
  return true;
#elif defined(PNGLUMORA_SSE2_KERNELS)
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

// Whether RowFilterKernels hands out the SSE2 kernels; set once from the processor (a local
// static, so that coders created during static initialisation see it too).
bool& UseSimdKernels() {
  static bool Use = CpuHasSse2();
  return Use;
}

} // namespace

bool RowFilterSimdAvailable() {
  static const bool Available = CpuHasSse2();
  return Available;
}

bool SetRowFilterSimd(bool Enabled) {
  const bool Before = UseSimdKernels();
  UseSimdKernels() = Enabled && RowFilterSimdAvailable();
  return Before;
}

bool RowFilterSimdEnabled() {
  return UseSimdKernels();
}

const TRowFilterKernels& RowFilterKernels(int32_t PixelByteSize) {
#if defined(PNGLUMORA_SSE2_KERNELS)
  if (UseSimdKernels()) {
    switch (PixelByteSize) {
    case 1:
      return SimdKernels1;
    case 2:
      return SimdKernels2;
    case 3:
      return SimdKernels3;
    case 4:
      return SimdKernels4;
    case 6:
      return SimdKernels6;
    case 8:
      return SimdKernels8;
    default:
      return PixelByteSize < 1 ? SimdKernels1 : SimdKernelsAny;
    }
  }
#endif
  switch (PixelByteSize) {
  case 1:
    return Kernels1;
  case 2:
    return Kernels2;
  case 3:
    return Kernels3;
  case 4:
    return Kernels4;
  case 6:
    return Kernels6;
  case 8:
    return Kernels8;
  default:
    return PixelByteSize < 1 ? Kernels1 : KernelsAny;
  }
}

void FilterSub(const uint8_t* Cur, const uint8_t* Prev, uint8_t* Out, int32_t BytesPerRow,
               int32_t PixelByteSize) {
  RowFilterKernels(PixelByteSize).Filter[0](Cur, Prev, Out, BytesPerRow, PixelByteSize);
}
void FilterUp(const uint8_t* Cur, const uint8_t* Prev, uint8_t* Out, int32_t BytesPerRow,
              int32_t PixelByteSize) {
  RowFilterKernels(PixelByteSize).Filter[1](Cur, Prev, Out, BytesPerRow, PixelByteSize);
}
void FilterAverage(const uint8_t* Cur, const uint8_t* Prev, uint8_t* Out, int32_t BytesPerRow,
                   int32_t PixelByteSize) {
  RowFilterKernels(PixelByteSize).Filter[2](Cur, Prev, Out, BytesPerRow, PixelByteSize);
}
void FilterPaeth(const uint8_t* Cur, const uint8_t* Prev, uint8_t* Out, int32_t BytesPerRow,
                 int32_t PixelByteSize) {
  RowFilterKernels(PixelByteSize).Filter[3](Cur, Prev, Out, BytesPerRow, PixelByteSize);
}

void UnfilterSub(uint8_t* Cur, const uint8_t* Prev, int32_t BytesPerRow, int32_t PixelByteSize) {
  RowFilterKernels(PixelByteSize).Unfilter[0](Cur, Prev, BytesPerRow, PixelByteSize);
}
void UnfilterUp(uint8_t* Cur, const uint8_t* Prev, int32_t BytesPerRow, int32_t PixelByteSize) {
  RowFilterKernels(PixelByteSize).Unfilter[1](Cur, Prev, BytesPerRow, PixelByteSize);
}
void UnfilterAverage(uint8_t* Cur, const uint8_t* Prev, int32_t BytesPerRow,
                     int32_t PixelByteSize) {
  RowFilterKernels(PixelByteSize).Unfilter[2](Cur, Prev, BytesPerRow, PixelByteSize);
}
void UnfilterPaeth(uint8_t* Cur, const uint8_t* Prev, int32_t BytesPerRow, int32_t PixelByteSize) {
  RowFilterKernels(PixelByteSize).Unfilter[3](Cur, Prev, BytesPerRow, PixelByteSize);
}

uint32_t FilterCost(const uint8_t* Row, int32_t BytesPerRow) {
  uint32_t Sum = 0;
  int32_t J = 1;
#if defined(__SSE2__)
  // 16 bytes at a time: PSADBW against zero adds eight unsigned bytes into each 64-bit half.
  // The halves are added in 64 bits and the total is taken modulo 2^32, as the byte loop does.
  __m128i Total = _mm_setzero_si128();
  const __m128i Zero = _mm_setzero_si128();
  for (; J + 15 <= BytesPerRow; J += 16) {
    const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + J));
    Total = _mm_add_epi64(Total, _mm_sad_epu8(Bytes, Zero));
  }
  Sum = static_cast<uint32_t>(_mm_cvtsi128_si32(Total)) +
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(Total, Total)));
#endif
  for (; J <= BytesPerRow; ++J)
    Sum += Row[J];
  return Sum;
}

void FilterSub(std::span<const uint8_t> Cur, std::span<const uint8_t> Prev, std::span<uint8_t> Out,
               int32_t PixelByteSize) {
  const int32_t N = CheckedRows(Cur, Cur.size(), Out.size());
  FilterSub(Cur.data(), Prev.data(), Out.data(), N, PixelByteSize);
}
void FilterUp(std::span<const uint8_t> Cur, std::span<const uint8_t> Prev, std::span<uint8_t> Out,
              int32_t PixelByteSize) {
  const int32_t N = CheckedRows(Cur, Prev.size(), Out.size());
  FilterUp(Cur.data(), Prev.data(), Out.data(), N, PixelByteSize);
}
void FilterAverage(std::span<const uint8_t> Cur, std::span<const uint8_t> Prev,
                   std::span<uint8_t> Out, int32_t PixelByteSize) {
  const int32_t N = CheckedRows(Cur, Prev.size(), Out.size());
  FilterAverage(Cur.data(), Prev.data(), Out.data(), N, PixelByteSize);
}
void FilterPaeth(std::span<const uint8_t> Cur, std::span<const uint8_t> Prev,
                 std::span<uint8_t> Out, int32_t PixelByteSize) {
  const int32_t N = CheckedRows(Cur, Prev.size(), Out.size());
  FilterPaeth(Cur.data(), Prev.data(), Out.data(), N, PixelByteSize);
}
void UnfilterSub(std::span<uint8_t> Cur, std::span<const uint8_t> Prev, int32_t PixelByteSize) {
  const int32_t N = CheckedRows(Cur, Cur.size(), Cur.size());
  UnfilterSub(Cur.data(), Prev.data(), N, PixelByteSize);
}
void UnfilterUp(std::span<uint8_t> Cur, std::span<const uint8_t> Prev, int32_t PixelByteSize) {
  const int32_t N = CheckedRows(Cur, Prev.size(), Cur.size());
  UnfilterUp(Cur.data(), Prev.data(), N, PixelByteSize);
}
void UnfilterAverage(std::span<uint8_t> Cur, std::span<const uint8_t> Prev, int32_t PixelByteSize) {
  const int32_t N = CheckedRows(Cur, Prev.size(), Cur.size());
  UnfilterAverage(Cur.data(), Prev.data(), N, PixelByteSize);
}
void UnfilterPaeth(std::span<uint8_t> Cur, std::span<const uint8_t> Prev, int32_t PixelByteSize) {
  const int32_t N = CheckedRows(Cur, Prev.size(), Cur.size());
  UnfilterPaeth(Cur.data(), Prev.data(), N, PixelByteSize);
}
uint32_t FilterCost(std::span<const uint8_t> Row) {
  return Row.empty() ? 0 : FilterCost(Row.data(), static_cast<int32_t>(Row.size() - 1));
}
