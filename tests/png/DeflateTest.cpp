// Deflate of whole buffers: at every level and however the input is split into blocks, the
// zlib stream inflates to the input in zlib and in the exact inflater (libdeflate where the
// build has it), and the bytes written do not depend on the number of threads.
#include "png/Deflate.h"
#include "png/ExactInflate.h"
#include "png/ZLib.h"
#include "support/ChunkTesting.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

constexpr size_t SmallBlock = size_t(64) << 10;

Bytes Noise(size_t Size, unsigned Seed) {
  std::mt19937 Rng(Seed);
  Bytes B(Size);
  for (auto& V : B)
    V = static_cast<uint8_t>(Rng());
  return B;
}

// Rows of a smooth gradient with a little noise, as filtered photo rows look to deflate.
Bytes ImageLike(size_t Size) {
  std::mt19937 Rng(11);
  Bytes B(Size);
  for (size_t I = 0; I < Size; ++I)
    B[I] = static_cast<uint8_t>((I % 3000) / 40 + Rng() % 5);
  return B;
}

// A short pattern repeated with rare changes: libdeflate's fastest level shrinks it far below
// an eighth, so level 9 compresses its blocks with zlib, each primed with the data before it.
Bytes Repetitive(size_t Size) {
  Bytes B(Size);
  for (size_t I = 0; I < Size; ++I)
    B[I] = static_cast<uint8_t>("flat render "[I % 12] + (I / 50000));
  return B;
}

struct TInput {
  const char* Name;
  Bytes Data;
};

const std::vector<TInput>& Inputs() {
  static const std::vector<TInput> All = [] {
    std::vector<TInput> I = {{"empty", {}},
                             {"short", Text("a few bytes")},
                             {"noise", Noise(200000, 3)},
                             {"image-like", ImageLike(200000)},
                             {"repetitive", Repetitive(200000)},
                             {"zeros", Bytes(200000, 0)}};
    // Blocks of both kinds in one stream: noise, then a run.
    Bytes Mixed = Noise(3 * SmallBlock / 2, 5);
    Mixed.resize(4 * SmallBlock + 17, 0x42);
    I.push_back({"mixed", Mixed});
    // Exactly one block (not split), one byte more (two blocks of half the length), and
    // exactly two blocks.
    I.push_back({"one block", ImageLike(SmallBlock)});
    I.push_back({"one byte over a block", ImageLike(SmallBlock + 1)});
    I.push_back({"two blocks", ImageLike(2 * SmallBlock)});
    return I;
  }();
  return All;
}

Bytes Compress(const Bytes& Input, int Level) {
  TMemoryStream Out;
  ZCompress(Input.data(), static_cast<int64_t>(Input.size()), Out, Level);
  return {Out.Memory(), Out.Memory() + Out.DataSize()};
}

// The input as what it holds: any data through ZCompress, index rows straight to the deflate.
Bytes Compress(const Bytes& Input, int Level, TDeflateInput Kind) {
  if (Kind == TDeflateInput::Any || !DeflateBufferAvailable())
    return Compress(Input, Level);
  TMemoryStream Out;
  DeflateBuffer(Input, Out, Level, Kind);
  return {Out.Memory(), Out.Memory() + Out.DataSize()};
}

// Inflates Stream with zlib and with the exact inflater and checks that both give Input.
void ExpectInflatesTo(const Bytes& Stream, const Bytes& Input) {
  ASSERT_GE(Stream.size(), 6u);
  EXPECT_EQ((Stream[0] * 256 + Stream[1]) % 31, 0) << "zlib header check bits";
  TMemoryStream ByZlib;
  ZDecompress(Stream.data(), static_cast<int64_t>(Stream.size()), ByZlib);
  EXPECT_EQ(Bytes(ByZlib.Memory(), ByZlib.Memory() + ByZlib.DataSize()), Input) << "zlib";

  Bytes Exact(Input.size() + 1);
  const int64_t Made = InflateExact(Stream, Exact);
  ASSERT_EQ(Made, static_cast<int64_t>(Input.size()))
      << (InflateExactUsesLibdeflate() ? "libdeflate" : "zlib, whole buffer");
  Exact.resize(Input.size());
  EXPECT_EQ(Exact, Input);
}

} // namespace

class DeflateLevels : public ::testing::TestWithParam<int> {};

TEST_P(DeflateLevels, EveryInputInflatesBackWholeOrInBlocksOnAnyNumberOfThreads) {
  const int Level = GetParam();
  // Index rows from level 6 on (unless flat), and very repetitive data at level 9, are
  // compressed by zlib in blocks of an eighth (index rows below level 9) or a quarter of the
  // block size, whose open blocks end in zlib's own sync flush; libdeflate's blocks at level 9
  // are half of it.
  for (const TDeflateInput Kind : {TDeflateInput::Any, TDeflateInput::IndexRows})
    for (const TInput& Input : Inputs()) {
      SCOPED_TRACE(std::string(Input.Name) +
                   (Kind == TDeflateInput::IndexRows ? ", index rows" : ", any data"));
      Bytes Whole, OneThread, FourThreads;
      {
        TBlockingScope Scope({size_t(256) << 20, 1});
        Whole = Compress(Input.Data, Level, Kind);
      }
      {
        TBlockingScope Scope({SmallBlock, 1});
        OneThread = Compress(Input.Data, Level, Kind);
      }
      {
        TBlockingScope Scope({SmallBlock, 4});
        FourThreads = Compress(Input.Data, Level, Kind);
      }
      ExpectInflatesTo(Whole, Input.Data);
      ExpectInflatesTo(OneThread, Input.Data);
      EXPECT_EQ(FourThreads, OneThread) << "the output depends on the thread count";
      const bool IndexRows = Kind == TDeflateInput::IndexRows && Level >= 6;
      const size_t OneBlock = IndexRows && Level < 9    ? SmallBlock / 8
                              : IndexRows || Level == 9 ? SmallBlock / 4
                                                        : SmallBlock;
      if (Input.Data.size() <= OneBlock) {
        EXPECT_EQ(OneThread, Whole) << "an input of one block is not split";
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, DeflateLevels, ::testing::Range(0, 10));

TEST(Deflate, SameInputGivesTheSameBytesEveryTime) {
  // zTXt writes the length its ChunkSize computed by compressing once before.
  const Bytes Input = ImageLike(100000);
  for (int Level : {1, 6, 9})
    EXPECT_EQ(Compress(Input, Level), Compress(Input, Level)) << Level;
}

TEST(Deflate, DeflatedSizeIsTheLengthOfTheStrongStream) {
  // The optimizer ranks its trials by DeflatedSize and keeps DeflateStrong's stream of the
  // winner: above a few kilobytes both run the same compressor, below that DeflateStrong may
  // also take zlib's smaller stream.
  const std::vector<TInput> Cases = {{"noise", Noise(20000, 3)},
                                     {"image rows", ImageLike(50000)},
                                     {"repetitive", Repetitive(120000)},
                                     {"short noise", Noise(300, 4)},
                                     {"short repetitive", Repetitive(2000)}};
  for (const TInput& Case : Cases)
    for (int Level : {1, 3, 6, 12}) {
      SCOPED_TRACE(std::string(Case.Name) + ", level " + std::to_string(Level));
      const size_t Stream = DeflateStrong(Case.Data, Level).size();
      const size_t Sized = DeflatedSize(Case.Data, Level);
      EXPECT_GE(Sized, Stream);
      // Without libdeflate zlib's level 9 also tries its filtered strategy.
      if (Case.Data.size() >= 4096 && (DeflateBufferAvailable() || Level < 9)) {
        EXPECT_EQ(Sized, Stream);
      }
    }
}

TEST(Deflate, LevelMappingGrowsWithTheLevel) {
  int Previous = LibdeflateLevelOf(0);
  EXPECT_EQ(Previous, 0);
  for (int Level = 1; Level <= 9; ++Level) {
    EXPECT_GE(LibdeflateLevelOf(Level), Previous) << Level;
    Previous = LibdeflateLevelOf(Level);
  }
  EXPECT_LE(Previous, 12);
}

TEST(Deflate, BadLevelsRaiseCompressionError) {
  TMemoryStream Out;
  for (int Level : {-2, 10, 255})
    EXPECT_EQ(MessageOf([&] { ZCompress("x", 1, Out, Level); }), "Error during compression")
        << Level;
}

TEST(Deflate, BlockingSettingsAreKeptWithinTheirBounds) {
  TBlockingScope Scope({1, 0});
  EXPECT_EQ(GetDeflateBlocking().BlockSize, SmallBlock);
  EXPECT_EQ(GetDeflateBlocking().Threads, 1u);
}
