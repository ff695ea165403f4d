#include "png/ExactInflate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Deflate(const Bytes& Data) {
  uLongf Size = compressBound(static_cast<uLong>(Data.size()));
  Bytes Out(Size);
  compress2(Out.data(), &Size, Data.data(), static_cast<uLong>(Data.size()), 6);
  Out.resize(Size);
  return Out;
}

Bytes Sample(size_t Size) {
  Bytes Data(Size);
  for (size_t I = 0; I < Size; ++I)
    Data[I] = static_cast<uint8_t>((I * 31) ^ (I >> 7));
  return Data;
}

TEST(ExactInflateTest, InflatesIntoTheBufferAndReportsTheBytesMade) {
  const Bytes Data = Sample(100000);
  Bytes Stream = Deflate(Data);
  Stream.insert(Stream.end(), {1, 2, 3}); // bytes after the stream are ignored
  Bytes Out(Data.size());
  ASSERT_EQ(InflateExact(Stream, Out), static_cast<int64_t>(Data.size()));
  EXPECT_EQ(Out, Data);

  // A stream that ends before the buffer is full: the bytes it holds.
  Bytes Larger(Data.size() + 500);
  ASSERT_EQ(InflateExact(Stream, Larger), static_cast<int64_t>(Data.size()));
  EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Larger.begin()));
}

// Everything the fast path cannot settle is left to the streaming inflate.
TEST(ExactInflateTest, UndecidedCasesReturnMinusOne) {
  const Bytes Data = Sample(50000);
  const Bytes Stream = Deflate(Data);
  Bytes Out(Data.size());

  Bytes Short(Data.size() - 1);
  EXPECT_EQ(InflateExact(Stream, Short), -1) << "stream longer than the buffer";

  const Bytes Truncated(Stream.begin(), Stream.begin() + Stream.size() / 2);
  EXPECT_EQ(InflateExact(Truncated, Out), -1);

  Bytes BadCheck = Stream;
  BadCheck.back() ^= 0xFF; // the Adler-32 of the data
  EXPECT_EQ(InflateExact(BadCheck, Out), -1);

  Bytes BadHeader = Stream;
  BadHeader[0] = 0x77;
  EXPECT_EQ(InflateExact(BadHeader, Out), -1);

  EXPECT_EQ(InflateExact({}, Out), -1);
}

} // namespace
