#include "RowFilters.h"

#include <algorithm>
#include <stdexcept>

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

int32_t CheckedRows(std::span<const uint8_t> Cur, size_t OtherA, size_t OtherB) {
  if (Cur.empty() || OtherA < Cur.size() || OtherB < Cur.size())
    throw std::out_of_range("row buffers too short for the row");
  return static_cast<int32_t>(Cur.size() - 1);
}

} // namespace

const TRowFilterKernels& RowFilterKernels(int32_t PixelByteSize) {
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
  for (int32_t J = 1; J <= BytesPerRow; ++J)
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
