#include "png/InflateStream.h"

#include "PngBuilder.h"
#include "platform/Exceptions.h"
#include "png/PngError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>

namespace {

// Image-like data: runs, ramps and noise, so that the deflate stream has literal runs, short
// and long matches and several blocks.
Bytes SampleData(size_t Size, uint32_t Seed) {
  std::mt19937 Rng(Seed);
  Bytes Data(Size);
  for (size_t I = 0; I < Size; ++I) {
    switch ((I / 997) % 3) {
    case 0:
      Data[I] = static_cast<uint8_t>(I / 13);
      break;
    case 1:
      Data[I] = static_cast<uint8_t>(Rng() % 4);
      break;
    default:
      Data[I] = static_cast<uint8_t>(Rng());
    }
  }
  return Data;
}

// Z cut into pieces of the given sizes (the last piece takes the rest).
std::vector<std::span<const uint8_t>> PiecesOf(const Bytes& Z, std::vector<size_t> Sizes) {
  std::vector<std::span<const uint8_t>> Pieces;
  size_t At = 0;
  for (size_t Size : Sizes) {
    Size = std::min(Size, Z.size() - At);
    Pieces.emplace_back(Z.data() + At, Size);
    At += Size;
  }
  Pieces.emplace_back(Z.data() + At, Z.size() - At);
  return Pieces;
}

// Everything the stream delivers, read ReadSize bytes at a time, then CheckRest; the message
// of the first error, or "" when there was none.
struct TOutcome {
  Bytes Data;
  std::string Error;
};

TOutcome ReadAll(TInflateStream& Stream, int64_t ReadSize) {
  TOutcome Out;
  try {
    Bytes Block(static_cast<size_t>(ReadSize));
    for (;;) {
      const int64_t Got = Stream.Read(Block.data(), ReadSize);
      Out.Data.insert(Out.Data.end(), Block.begin(),
                      Block.begin() + static_cast<std::ptrdiff_t>(Got));
      if (Got < ReadSize)
        break;
    }
    Stream.CheckRest();
  } catch (const EPngError& E) {
    Out.Error = E.Message();
  }
  return Out;
}

TEST(InflateStreamTest, DeliversTheInflatedBytesWhateverTheReadSizeAndPieces) {
  const Bytes Raw = SampleData(300000, 1);
  const Bytes Z = Deflate(Raw);
  struct TCase {
    const char* Name;
    std::vector<size_t> Pieces;
    int64_t ReadSize;
  };
  const TCase Cases[] = {
      {"one piece, whole reads", {}, 1 << 20},
      {"one piece, one byte at a time", {}, 1},
      {"one piece, odd small reads", {}, 4093},
      {"header split over pieces", {1, 1, 5}, 70000},
      {"many pieces", {100, 0, 8192, 8192, 8192, 3, 50000}, 65536},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TInflateStream Stream(PiecesOf(Z, C.Pieces), static_cast<int64_t>(Raw.size()));
    const TOutcome Out = ReadAll(Stream, C.ReadSize);
    EXPECT_EQ(Out.Error, "");
    EXPECT_TRUE(Out.Data == Raw);
  }
}

// The verdicts of a complete inflate limited to the image's size: data past the first byte
// beyond the limit decides nothing, and a stream that ends at the limit has its trailer checked.
TEST(InflateStreamTest, TheLimitDecidesWhatIsInflatedAndChecked) {
  const Bytes Raw = SampleData(100000, 2);
  const Bytes Z = Deflate(Raw);
  Bytes BadAdler = Z;
  BadAdler.back() ^= 1;
  Bytes Truncated(Z.begin(), Z.end() - 4); // no Adler-32
  const int64_t Size = static_cast<int64_t>(Raw.size());
  struct TCase {
    const char* Name;
    const Bytes& Data;
    int64_t Limit;
    int64_t Delivered;
    const char* Error;
  };
  const TCase Cases[] = {
      {"stream longer than the limit", Z, Size - 10, Size - 10, ""},
      {"stream shorter than the limit", Z, Size + 10, Size, ""},
      {"bad Adler-32 at the limit", BadAdler, Size, Size, "Error during decompression"},
      {"bad Adler-32 past the limit", BadAdler, Size - 1, Size - 1, ""},
      {"no Adler-32 at the limit", Truncated, Size, Size, "Error during decompression"},
      {"no Adler-32 past the limit", Truncated, Size - 1, Size - 1, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (int64_t ReadSize : {int64_t(1) << 20, int64_t(1000)}) {
      TInflateStream Stream({C.Data}, C.Limit);
      const TOutcome Out = ReadAll(Stream, ReadSize);
      EXPECT_EQ(Out.Error, C.Error);
      if (*C.Error == 0) {
        ASSERT_EQ(int64_t(Out.Data.size()), C.Delivered);
        EXPECT_TRUE(std::equal(Out.Data.begin(), Out.Data.end(), Raw.begin()));
      }
    }
  }
}

TEST(InflateStreamTest, CorruptDataFailsAtTheReadThatReachesItAndAgainAfterwards) {
  const Bytes Raw = SampleData(200000, 3);
  Bytes Z = Deflate(Raw, 1);
  Z[Z.size() / 2] ^= 0xFF;
  Z[Z.size() / 2 + 1] ^= 0x55;
  TInflateStream Stream({Z}, static_cast<int64_t>(Raw.size()));
  Bytes Row(1000);
  int64_t Delivered = 0;
  try {
    for (;;)
      Delivered += Stream.Read(Row.data(), int64_t(Row.size()));
  } catch (const EPngError& E) {
    EXPECT_EQ(E.Message(), "Error during decompression");
  }
  // Some rows came out before the damage; none after.
  EXPECT_GT(Delivered, 0);
  EXPECT_LT(Delivered, int64_t(Raw.size()));
  EXPECT_THROW(Stream.Read(Row.data(), 1), EPngError);
  EXPECT_THROW(Stream.CheckRest(), EPngError);
}

TEST(InflateStreamTest, IsReadOnlyAndSeeksOnlyForwards) {
  const Bytes Raw = SampleData(5000, 4);
  const Bytes Z = Deflate(Raw);
  TInflateStream Stream({Z}, static_cast<int64_t>(Raw.size()));
  EXPECT_EQ(Stream.GetSize(), int64_t(Raw.size()));
  EXPECT_EQ(Stream.Seek(100, TSeekOrigin::soBeginning), 100);
  uint8_t B = 0;
  ASSERT_EQ(Stream.Read(&B, 1), 1);
  EXPECT_EQ(B, Raw[100]);
  EXPECT_EQ(Stream.GetPosition(), 101);
  EXPECT_THROW(Stream.Seek(0, TSeekOrigin::soBeginning), EStreamError);
  EXPECT_THROW(Stream.Write(&B, 1), EStreamError);
  EXPECT_THROW(Stream.SetSize(0), EStreamError);
}

TEST(InflateStreamTest, TheSizeNeverExceedsWhatTheDataCanInflateTo) {
  // A header may announce gigabytes; a few bytes of data cannot make them.
  const Bytes Z = Deflate(Bytes(10, 0));
  TInflateStream Stream({Z}, int64_t(1) << 40);
  EXPECT_LE(Stream.GetSize(), int64_t(Z.size()) * 1032 + 1024);
  TInflateStream Empty({}, 1000);
  EXPECT_LE(Empty.GetSize(), 1024);
  uint8_t B;
  EXPECT_THROW(Empty.Read(&B, 1), EPngError);
}

// The fast inflater and zlib must agree on every input, damaged ones above all: the same bytes
// and the same verdict. Each case damages a valid stream: flipped bytes, a cut, or both.
TEST(InflateStreamTest, TheFastInflaterAndZlibGiveTheSameResultOnDamagedData) {
  if (!TInflateStream::UsesIsal())
    GTEST_SKIP() << "this build inflates with zlib only";
  const Bytes Raw = SampleData(120000, 5);
  std::mt19937 Rng(6);
  int Failures = 0;
  for (int Level : {1, 6, 9}) {
    const Bytes Z = Deflate(Raw, Level);
    for (int Case = 0; Case < 150; ++Case) {
      Bytes Damaged = Z;
      const int Flips = 1 + int(Rng() % 3);
      for (int F = 0; F < Flips; ++F)
        Damaged[Rng() % Damaged.size()] ^= static_cast<uint8_t>(1 + Rng() % 255);
      if (Case % 4 == 0)
        Damaged.resize(Rng() % Damaged.size());
      const int64_t Limit = Case % 3 == 0 ? int64_t(Raw.size()) : int64_t(Rng() % Raw.size());
      SCOPED_TRACE(testing::Message() << "level " << Level << " case " << Case);
      TInflateStream Fast({Damaged}, Limit);
      TInflateStream Zlib({Damaged}, Limit);
      Zlib.ForceZlib();
      const TOutcome A = ReadAll(Fast, 30000);
      const TOutcome B = ReadAll(Zlib, 30000);
      ASSERT_EQ(A.Error, B.Error);
      if (A.Error.empty())
        ASSERT_TRUE(A.Data == B.Data);
      else
        ++Failures;
    }
  }
  EXPECT_GT(Failures, 20); // the damage is seen, not skipped over
}

} // namespace
