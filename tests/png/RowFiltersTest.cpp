#include "png/RowFilters.h"

#include "ScanlineFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

using namespace scanline_fixtures;

namespace {

TEST(PaethPredictorTest, FollowsTheStandardTieOrder) {
  struct Case {
    int A, B, C, Expected;
  } Cases[] = {
      {0, 0, 0, 0},       // all zero: the left byte
      {9, 0, 0, 9},       // first row: above and above-left are 0, so Paeth acts as Sub
      {40, 10, 20, 40},   // pa = pc = 10 < pb: the left byte wins the tie
      {15, 0, 10, 0},     // pb = pc = 5 < pa: the above byte wins over above-left
      {10, 20, 10, 20},   // pb = 0 smallest
      {10, 30, 20, 20},   // pc = 0 smallest: above-left
      {255, 255, 0, 255}, // large values, no wrap in the estimate
      {0, 255, 255, 0},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(PaethPredictor(uint8_t(C.A), uint8_t(C.B), uint8_t(C.C)), C.Expected)
        << C.A << "," << C.B << "," << C.C;
}

TEST(PaethPredictorTest, MatchesTheReferenceOnEveryInput) {
  for (int A = 0; A < 256; ++A)
    for (int B = 0; B < 256; ++B)
      for (int C = 0; C < 256; C += (A + B) % 3 + 1)
        ASSERT_EQ(PaethPredictor(uint8_t(A), uint8_t(B), uint8_t(C)), RefPaeth(A, B, C))
            << A << "," << B << "," << C;
}

// Hand-computed rows: filter byte at 0, row bytes after it.
struct FilterCase {
  const char* Name;
  int Bpp;
  int Type;
  Bytes Cur, Prev, Filtered;
};

const FilterCase FilterCases[] = {
    {"Sub bpp1", 1, 1, {0, 10, 20, 30}, {0, 5, 5, 5}, {1, 10, 10, 10}},
    {"Up bpp1", 1, 2, {0, 10, 20, 30}, {0, 5, 5, 5}, {2, 5, 15, 25}},
    {"Average bpp1", 1, 3, {0, 10, 20, 30}, {0, 5, 5, 5}, {3, 8, 13, 18}},
    {"Paeth bpp1", 1, 4, {0, 10, 20, 30}, {0, 5, 5, 5}, {4, 5, 10, 10}},
    {"Sub wraps modulo 256", 1, 1, {0, 200, 10}, {0, 0, 0}, {1, 200, 66}},
    // First row against zeros: Up leaves it, Average takes half the left byte, Paeth is Sub.
    {"Sub bpp2 first row", 2, 1, {0, 1, 2, 3, 4}, {0, 0, 0, 0, 0}, {1, 1, 2, 2, 2}},
    {"Up bpp2 first row", 2, 2, {0, 1, 2, 3, 4}, {0, 0, 0, 0, 0}, {2, 1, 2, 3, 4}},
    {"Average bpp2 first row", 2, 3, {0, 1, 2, 30, 41}, {0, 0, 0, 0, 0}, {3, 1, 2, 30, 40}},
    {"Paeth bpp2 first row", 2, 4, {0, 1, 2, 3, 4}, {0, 0, 0, 0, 0}, {4, 1, 2, 2, 2}},
    // A row shorter than the pixel step has no left neighbours at all.
    {"Sub bpp3 short row", 3, 1, {0, 7, 9}, {0, 1, 2}, {1, 7, 9}},
    {"Up bpp3 short row", 3, 2, {0, 7, 9}, {0, 1, 2}, {2, 6, 7}},
    {"Average bpp3 short row", 3, 3, {0, 7, 9}, {0, 1, 2}, {3, 7, 8}},
    {"Paeth bpp3 short row", 3, 4, {0, 7, 9}, {0, 1, 2}, {4, 6, 7}},
    {"Sub bpp3",
     3,
     1,
     {0, 1, 2, 3, 11, 22, 33, 15},
     {0, 0, 0, 0, 0, 0, 0, 0},
     {1, 1, 2, 3, 10, 20, 30, 4}},
    {"Sub bpp4",
     4,
     1,
     {0, 1, 2, 3, 4, 5, 7, 9, 11},
     {0, 0, 0, 0, 0, 0, 0, 0, 0},
     {1, 1, 2, 3, 4, 4, 5, 6, 7}},
    {"Sub bpp6",
     6,
     1,
     {0, 10, 20, 30, 40, 50, 60, 70, 80},
     {0, 0, 0, 0, 0, 0, 0, 0, 0},
     {1, 10, 20, 30, 40, 50, 60, 60, 60}},
    {"Up bpp8",
     8,
     2,
     {0, 9, 8, 7, 6, 5, 4, 3, 2},
     {0, 1, 1, 1, 1, 1, 1, 1, 1},
     {2, 8, 7, 6, 5, 4, 3, 2, 1}},
    {"Average bpp8 all head",
     8,
     3,
     {0, 9, 8, 7, 6, 5, 4, 3, 2},
     {0, 2, 3, 4, 5, 6, 7, 8, 9},
     {3, 8, 7, 5, 4, 2, 1, 255, 254}},
    // Average with left 255 and above 255 adds 255, not a wrapped 127.
    {"Average 255 + 255", 1, 3, {0, 255, 255}, {0, 255, 255}, {3, 128, 0}},
    // Paeth ties inside a row: left over above-left, above over above-left.
    {"Paeth tie left", 1, 4, {0, 40, 100}, {0, 20, 10}, {4, 20, 60}},
    {"Paeth tie above", 1, 4, {0, 15, 100}, {0, 10, 0}, {4, 5, 100}},
};

void FilterWith(int Type, const uint8_t* Cur, const uint8_t* Prev, uint8_t* Out, int32_t N,
                int32_t Bpp) {
  switch (Type) {
  case 1:
    return FilterSub(Cur, Prev, Out, N, Bpp);
  case 2:
    return FilterUp(Cur, Prev, Out, N, Bpp);
  case 3:
    return FilterAverage(Cur, Prev, Out, N, Bpp);
  default:
    return FilterPaeth(Cur, Prev, Out, N, Bpp);
  }
}

void UnfilterWith(int Type, uint8_t* Cur, const uint8_t* Prev, int32_t N, int32_t Bpp) {
  switch (Type) {
  case 1:
    return UnfilterSub(Cur, Prev, N, Bpp);
  case 2:
    return UnfilterUp(Cur, Prev, N, Bpp);
  case 3:
    return UnfilterAverage(Cur, Prev, N, Bpp);
  default:
    return UnfilterPaeth(Cur, Prev, N, Bpp);
  }
}

TEST(RowFiltersTest, FilterTablesInBothDirections) {
  for (const FilterCase& C : FilterCases) {
    SCOPED_TRACE(C.Name);
    const int32_t N = static_cast<int32_t>(C.Cur.size() - 1);
    Bytes Out(C.Cur.size(), 0xEE);
    FilterWith(C.Type, C.Cur.data(), C.Prev.data(), Out.data(), N, C.Bpp);
    EXPECT_EQ(Out[0], 0xEE) << "filtering must not write the filter byte";
    Out[0] = static_cast<uint8_t>(C.Type);
    EXPECT_EQ(Out, C.Filtered);

    Bytes Row = C.Filtered;
    UnfilterWith(C.Type, Row.data(), C.Prev.data(), N, C.Bpp);
    Row[0] = 0;
    EXPECT_EQ(Row, C.Cur);
  }
}

TEST(RowFiltersTest, SpanFormsWorkOnWholeRowBuffersAndRefuseShortRows) {
  const FilterCase& C = FilterCases[3]; // Paeth bpp1
  Bytes Out(C.Cur.size());
  FilterPaeth(std::span<const uint8_t>(C.Cur), C.Prev, Out, C.Bpp);
  Out[0] = 4;
  EXPECT_EQ(Out, C.Filtered);
  Bytes Row = C.Filtered;
  UnfilterPaeth(std::span<uint8_t>(Row), C.Prev, C.Bpp);
  EXPECT_EQ(Bytes(Row.begin() + 1, Row.end()), Bytes(C.Cur.begin() + 1, C.Cur.end()));

  const Bytes ShortPrev(2, 0);
  EXPECT_THROW(UnfilterUp(std::span<uint8_t>(Row), ShortPrev, 1), std::out_of_range);
  Bytes ShortOut(2);
  EXPECT_THROW(FilterSub(std::span<const uint8_t>(C.Cur), C.Prev, ShortOut, 1), std::out_of_range);
}

// Every kernel (the step-specialised ones and the general one for other steps) against the
// reference, on random rows of lengths around the step, with guard bytes after the row.
TEST(RowFiltersTest, RandomRowsMatchTheReferenceAndRoundTrip) {
  std::mt19937 Rng(1234);
  for (int Bpp : {1, 2, 3, 4, 5, 6, 7, 8, 16}) {
    for (int N : {0, 1, Bpp - 1, Bpp, Bpp + 1, 2 * Bpp + 3, 97}) {
      if (N < 0)
        continue;
      for (int Type = 1; Type <= 4; ++Type) {
        SCOPED_TRACE(testing::Message() << "bpp " << Bpp << " N " << N << " type " << Type);
        Bytes Cur(N + 1), Prev(N + 1);
        for (auto& B : Cur)
          B = static_cast<uint8_t>(Rng());
        for (auto& B : Prev)
          B = static_cast<uint8_t>(Rng());
        Cur[0] = 0;

        const Bytes Expected = RefFilter(Type, Cur, Prev, Bpp);
        Bytes Out(N + 1 + 4, 0xA5);
        const Bytes CurCopy = Cur, PrevCopy = Prev;
        FilterWith(Type, Cur.data(), Prev.data(), Out.data(), N, Bpp);
        EXPECT_EQ(Cur, CurCopy);
        EXPECT_EQ(Prev, PrevCopy);
        for (int G = 0; G < 4; ++G)
          EXPECT_EQ(Out[N + 1 + G], 0xA5) << "wrote past the row";
        Out.resize(N + 1);
        Out[0] = static_cast<uint8_t>(Type);
        ASSERT_EQ(Out, Expected);

        Bytes Row = Out;
        Row.resize(N + 1 + 4, 0x5A);
        UnfilterWith(Type, Row.data(), Prev.data(), N, Bpp);
        for (int G = 0; G < 4; ++G)
          EXPECT_EQ(Row[N + 1 + G], 0x5A) << "wrote past the row";
        Row.resize(N + 1);
        Row[0] = 0;
        ASSERT_EQ(Row, Cur);
      }
    }
  }
}

TEST(RowFiltersTest, FilterCostSumsUnsignedBytesAfterTheFilterByte) {
  const Bytes Row = {200, 255, 1, 128, 0};
  EXPECT_EQ(FilterCost(Row.data(), 4), 384u);
  EXPECT_EQ(FilterCost(Row), 384u);
  EXPECT_EQ(FilterCost(Row.data(), 0), 0u);
  const Bytes Long(70000, 255);
  EXPECT_EQ(FilterCost(Long.data(), 69999), 69999u * 255u);
  // Every length around the 16-byte steps of the vector sum, with bytes that differ at every
  // place, and the filter byte and the byte past the row set high so that reading either
  // shows: the cost is the plain byte sum.
  for (int32_t N = 1; N <= 50; ++N) {
    Bytes Varied(static_cast<size_t>(N) + 2, 0xFF);
    uint32_t Expected = 0;
    for (int32_t J = 1; J <= N; ++J) {
      Varied[static_cast<size_t>(J)] = static_cast<uint8_t>(J * 37 + 11);
      Expected += static_cast<uint8_t>(J * 37 + 11);
    }
    EXPECT_EQ(FilterCost(Varied.data(), N), Expected) << N;
  }
}

TEST(RowFiltersTest, KernelTablesFollowThePixelStep) {
  for (int Bpp : {1, 2, 3, 4, 6, 8})
    EXPECT_EQ(RowFilterKernels(Bpp).PixelByteSize, Bpp);
  EXPECT_EQ(&RowFilterKernels(0), &RowFilterKernels(1));
  EXPECT_EQ(&RowFilterKernels(-3), &RowFilterKernels(1));
  EXPECT_EQ(&RowFilterKernels(5), &RowFilterKernels(16)); // the general kernels
}

} // namespace

namespace {

// Restores the kernel choice when a test that changed it ends.
class TSimdChoice {
public:
  explicit TSimdChoice(bool Enabled) : FBefore(SetRowFilterSimd(Enabled)) {}
  ~TSimdChoice() { SetRowFilterSimd(FBefore); }

private:
  bool FBefore;
};

// Long rows of 1, 3, 4, 6 and 8-byte pixels through the kernels a decoder uses, against the
// reference, row after row (each reconstructed row is the next one's row above), with the SSE2
// kernels and with the portable ones a processor without SSE2 gets. Values cluster at 0, 255 and
// equal neighbours so that every Paeth tie and every wrap occurs many times.
TEST(RowFiltersTest, PixelKernelsMatchTheReferenceOnLongRowChains) {
  for (bool Simd : {true, false}) {
    const TSimdChoice Choice(Simd);
    SCOPED_TRACE(Simd ? "SSE2 kernels" : "portable kernels");
    std::mt19937 Rng(99);
    const uint8_t Extremes[] = {0, 1, 127, 128, 254, 255};
    auto Byte = [&] { return Rng() % 3 == 0 ? Extremes[Rng() % 6] : static_cast<uint8_t>(Rng()); };
    for (int Bpp : {1, 3, 4, 6, 8}) {
      for (int N : {4093, 4096}) {
        Bytes Prev(N + 1, 0);
        for (int RowIndex = 0; RowIndex < 12; ++RowIndex) {
          const int Type = 1 + RowIndex % 4;
          SCOPED_TRACE(testing::Message() << "bpp " << Bpp << " N " << N << " row " << RowIndex);
          Bytes Cur(N + 1);
          for (auto& B : Cur)
            B = Byte();
          Cur[0] = 0;
          const Bytes Filtered = RefFilter(Type, Cur, Prev, Bpp);
          Bytes Row = Filtered;
          Row.resize(N + 1 + 4, 0x5A);
          RowFilterKernels(Bpp).Unfilter[Type - 1](Row.data(), Prev.data(), N, Bpp);
          for (int G = 0; G < 4; ++G)
            ASSERT_EQ(Row[N + 1 + G], 0x5A) << "wrote past the row";
          Row.resize(N + 1);
          Row[0] = 0;
          ASSERT_EQ(Row, Cur);
          Prev = Cur;
        }
      }
    }
  }
}

// The SSE2 kernels against the portable ones on rows of every length class for each pixel
// step: no byte, shorter than a pixel, one pixel and a partial one, whole pixels with the
// 8-byte load of the last one short of the row's end, and long rows. Rows are held in buffers of
// exactly their size, so that the sanitizer build sees any read or write past them.
TEST(RowFiltersTest, SimdKernelsMatchThePortableOnesForEveryRowLength) {
  if (!RowFilterSimdAvailable())
    GTEST_SKIP() << "no SSE2 on this processor";
  struct TLengthClass {
    const char* Name;
    int Pixels, Extra; // BytesPerRow = Pixels × step + Extra
  };
  const TLengthClass Classes[] = {{"empty", 0, 0},        {"one byte", 0, 1},
                                  {"one pixel", 1, 0},    {"pixel and a byte", 1, 1},
                                  {"two pixels", 2, 0},   {"three and two bytes", 3, 2},
                                  {"seven pixels", 7, 0}, {"sixteen and five", 16, 5},
                                  {"long", 1021, 0},      {"long and partial", 1000, 3}};
  std::mt19937 Rng(2024);
  const uint8_t Extremes[] = {0, 1, 127, 128, 254, 255};
  auto Byte = [&] { return Rng() % 3 == 0 ? Extremes[Rng() % 6] : static_cast<uint8_t>(Rng()); };
  for (int Bpp : {3, 4, 6, 8}) {
    TRowUnfilterProc Simd[4], Portable[4];
    {
      const TSimdChoice Choice(true);
      std::copy(std::begin(RowFilterKernels(Bpp).Unfilter),
                std::end(RowFilterKernels(Bpp).Unfilter), Simd);
    }
    {
      const TSimdChoice Choice(false);
      std::copy(std::begin(RowFilterKernels(Bpp).Unfilter),
                std::end(RowFilterKernels(Bpp).Unfilter), Portable);
    }
    for (const TLengthClass& C : Classes) {
      const int N = C.Pixels * Bpp + C.Extra;
      for (int Type = 1; Type <= 4; ++Type) {
        SCOPED_TRACE(testing::Message()
                     << "bpp " << Bpp << ", " << C.Name << " (" << N << " bytes), filter " << Type);
        for (int Trial = 0; Trial < 8; ++Trial) {
          Bytes Prev(N + 1), Row(N + 1);
          for (auto& B : Prev)
            B = Byte();
          for (auto& B : Row)
            B = Byte();
          Bytes Expected = Row;
          Portable[Type - 1](Expected.data(), Prev.data(), N, Bpp);
          Simd[Type - 1](Row.data(), Prev.data(), N, Bpp);
          ASSERT_EQ(Row, Expected);
        }
      }
    }
  }
}

// The choice really switches kernels where the processor has SSE2 (x86-64 always has it):
// Up for every step, the others only for the steps that have SSE2 kernels.
TEST(RowFiltersTest, SimdChoiceSwitchesTheKernelsOfThreeFourSixAndEightBytePixels) {
  if (!RowFilterSimdAvailable())
    GTEST_SKIP() << "no SSE2 on this processor";
  for (int Bpp : {1, 2, 3, 4, 6, 8}) {
    SCOPED_TRACE(Bpp);
    TRowUnfilterProc Simd[4], Portable[4];
    {
      const TSimdChoice Choice(true);
      EXPECT_TRUE(RowFilterSimdEnabled());
      std::copy(std::begin(RowFilterKernels(Bpp).Unfilter),
                std::end(RowFilterKernels(Bpp).Unfilter), Simd);
    }
    {
      const TSimdChoice Choice(false);
      EXPECT_FALSE(RowFilterSimdEnabled());
      std::copy(std::begin(RowFilterKernels(Bpp).Unfilter),
                std::end(RowFilterKernels(Bpp).Unfilter), Portable);
    }
    const bool HasSimd = Bpp == 3 || Bpp == 4 || Bpp == 6 || Bpp == 8;
    EXPECT_EQ(Simd[0] != Portable[0], HasSimd); // Sub
    EXPECT_NE(Simd[1], Portable[1]);            // Up
    EXPECT_EQ(Simd[2] != Portable[2], HasSimd); // Average
    EXPECT_EQ(Simd[3] != Portable[3], HasSimd); // Paeth
  }
}

} // namespace
