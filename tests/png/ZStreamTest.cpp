// The library's zlib streams: what each start makes of the stream, the end's verdict, and the
// reuse of one stream for several inputs.

#include "png/ZStream.h"
#include "support/PngBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

Bytes Sample(size_t Size) {
  // Compressible, but not trivially: short runs of a few random values.
  std::mt19937 Rng(7);
  Bytes Data;
  while (Data.size() < Size)
    Data.insert(Data.end(), 1 + Rng() % 9, static_cast<uint8_t>(Rng() % 5));
  Data.resize(Size);
  return Data;
}

// Deflates Input at once through Z, started by the caller.
Bytes DeflateAll(TZStream& Z, const Bytes& Input) {
  Bytes Out(deflateBound(Z.Get(), static_cast<uLong>(Input.size())));
  Z.SetInput(Input);
  const size_t Room = Z.SetOutput(Out);
  EXPECT_EQ(Z.Deflate(Z_FINISH), Z_STREAM_END);
  Out.resize(Room - Z->avail_out);
  return Out;
}

// Inflates Input through Z, started by the caller; returns the status of the last call.
int InflateAll(TZStream& Z, const Bytes& Input, Bytes& Out) {
  Out.assign(Input.size() * 64 + 1024, 0);
  Z.SetInput(Input);
  const size_t Room = Z.SetOutput(Out);
  const int Status = Z.Inflate(Z_FINISH);
  Out.resize(Room - Z->avail_out);
  return Status;
}

TEST(ZStream, AZlibDeflateIsZlibsOwnDefaultStreamAndInflatesBack) {
  const Bytes Input = Sample(100000);
  for (const int Level : {0, 1, 6, 9}) {
    SCOPED_TRACE(Level);
    TZStream Deflater;
    ASSERT_TRUE(Deflater.StartDeflate(Level));
    const Bytes Deflated = DeflateAll(Deflater, Input);
    // The same bytes as zlib's one-call compression at that level.
    Bytes Reference(compressBound(static_cast<uLong>(Input.size())));
    uLongf Size = static_cast<uLongf>(Reference.size());
    ASSERT_EQ(
        compress2(Reference.data(), &Size, Input.data(), static_cast<uLong>(Input.size()), Level),
        Z_OK);
    Reference.resize(Size);
    EXPECT_EQ(Deflated, Reference);

    TZStream Inflater;
    ASSERT_TRUE(Inflater.StartInflate());
    Bytes Inflated;
    EXPECT_EQ(InflateAll(Inflater, Deflated, Inflated), Z_STREAM_END);
    EXPECT_EQ(Inflated, Input);
  }
}

TEST(ZStream, WindowBitsChooseBetweenTheZlibFormatAndRawDeflate) {
  const Bytes Input = Sample(5000);
  TZStream Raw;
  ASSERT_TRUE(Raw.StartDeflate(6, -15, 8, Z_DEFAULT_STRATEGY));
  const Bytes RawDeflate = DeflateAll(Raw, Input);

  TZStream ZlibFormat;
  ASSERT_TRUE(ZlibFormat.StartDeflate(6));
  const Bytes Zlib = DeflateAll(ZlibFormat, Input);
  // A zlib stream is the raw deflate between a two-byte header and the Adler-32.
  ASSERT_EQ(Zlib.size(), RawDeflate.size() + 6);
  EXPECT_TRUE(std::equal(RawDeflate.begin(), RawDeflate.end(), Zlib.begin() + 2));

  Bytes Out;
  TZStream RawInflater;
  ASSERT_TRUE(RawInflater.StartInflate(-15));
  EXPECT_EQ(InflateAll(RawInflater, RawDeflate, Out), Z_STREAM_END);
  EXPECT_EQ(Out, Input);
  TZStream ZlibInflater;
  ASSERT_TRUE(ZlibInflater.StartInflate());
  EXPECT_EQ(InflateAll(ZlibInflater, RawDeflate, Out), Z_DATA_ERROR);
}

TEST(ZStream, EndSaysWhetherTheStreamWasWholeAndLeavesItClosed) {
  TZStream Never;
  EXPECT_FALSE(Never.Started());
  EXPECT_EQ(Never.End(), Z_OK);
  EXPECT_FALSE(Never.Reset());

  const Bytes Input = Sample(200000);
  TZStream Finished;
  ASSERT_TRUE(Finished.StartDeflate(9));
  DeflateAll(Finished, Input);
  EXPECT_TRUE(Finished.Started());
  EXPECT_EQ(Finished.End(), Z_OK);
  EXPECT_FALSE(Finished.Started());
  EXPECT_EQ(Finished.End(), Z_OK); // a second end has nothing to end

  // A deflate stream ended in the middle of its data: zlib reports it.
  TZStream Cut;
  ASSERT_TRUE(Cut.StartDeflate(9));
  Bytes Out(64);
  Cut.SetInput(Input);
  Cut.SetOutput(Out);
  ASSERT_EQ(Cut.Deflate(Z_NO_FLUSH), Z_OK);
  EXPECT_EQ(Cut.End(), Z_DATA_ERROR);

  // Invalid arguments start nothing.
  TZStream Bad;
  EXPECT_FALSE(Bad.StartDeflate(10));
  EXPECT_FALSE(Bad.Started());
  EXPECT_FALSE(Bad.StartInflate(3));
  EXPECT_FALSE(Bad.Started());
}

TEST(ZStream, OneStreamServesInputAfterInputByResetOrRestart) {
  const Bytes First = Sample(30000), Second = Sample(777);
  TZStream Z;
  ASSERT_TRUE(Z.StartDeflate(6, -15, 8, Z_DEFAULT_STRATEGY));
  const Bytes A = DeflateAll(Z, First);
  ASSERT_TRUE(Z.Reset());
  const Bytes B = DeflateAll(Z, Second);

  // The same stream turned into a raw inflater (the deflater is ended on the way: the leak
  // check of the sanitizer build sees it), reset between the two streams.
  ASSERT_TRUE(Z.StartInflate(-15));
  Bytes Out;
  EXPECT_EQ(InflateAll(Z, A, Out), Z_STREAM_END);
  EXPECT_EQ(Out, First);
  ASSERT_TRUE(Z.Reset());
  EXPECT_EQ(InflateAll(Z, B, Out), Z_STREAM_END);
  EXPECT_EQ(Out, Second);
}

} // namespace
