// The optimizer: lossless reductions (and the reductions it must not make), the chunks it keeps
// byte for byte and the ones it rewrites, checked against libpng's decode with tRNS applied.
#include "png32/Optimizer.h"

#include "LibPngReference.h"
#include "PngBuilder.h"
#include "png/PixelGeometry.h"
#include "png/PngError.h"
#include "png/PngValidator.h"
#include "png/PortableNetworkGraphic.h"
#include "support/SegmentChecking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace {

// An image as samples at its depth, channels per pixel as its colour type has them.
struct TImage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint8_t ColorType = 2;
  uint8_t Depth = 8;
  std::vector<uint16_t> Samples;
};

// Unfiltered scanlines (filter type 0) of Image.
Bytes Scanlines(const TImage& Image) {
  const size_t PerRow = Image.Width * size_t(PngChannelCount(Image.ColorType));
  const size_t RowBytes = (PerRow * Image.Depth + 7) / 8;
  Bytes Out;
  for (uint32_t Y = 0; Y < Image.Height; ++Y) {
    Bytes Row(RowBytes + 1, 0);
    for (size_t I = 0; I < PerRow; ++I) {
      const uint16_t V = Image.Samples[Y * PerRow + I];
      if (Image.Depth == 16) {
        Row[1 + 2 * I] = static_cast<uint8_t>(V >> 8);
        Row[2 + 2 * I] = static_cast<uint8_t>(V);
      } else if (Image.Depth == 8) {
        Row[1 + I] = static_cast<uint8_t>(V);
      } else {
        const size_t Bit = I * Image.Depth;
        Row[1 + Bit / 8] |= static_cast<uint8_t>(V << (8 - Image.Depth - Bit % 8));
      }
    }
    Out.insert(Out.end(), Row.begin(), Row.end());
  }
  return Out;
}

struct TChunkSpec {
  std::string Name;
  Bytes Data;
};

// A file of Image with Before between IHDR and IDAT and After between IDAT and IEND.
Bytes MakePng(const TImage& Image, const std::vector<TChunkSpec>& Before = {},
              const std::vector<TChunkSpec>& After = {}) {
  PngBuilder B;
  B.Ihdr(Image.Width, Image.Height, Image.Depth, Image.ColorType);
  for (const auto& C : Before)
    B.Chunk(C.Name, C.Data);
  B.ImageData(Scanlines(Image));
  for (const auto& C : After)
    B.Chunk(C.Name, C.Data);
  B.Iend();
  return B.Data();
}

// Image of Width x Height whose samples Sample(x, y, channel) gives.
TImage Generate(uint32_t Width, uint32_t Height, uint8_t ColorType, uint8_t Depth,
                const std::function<uint16_t(uint32_t, uint32_t, int)>& Sample) {
  TImage Image{Width, Height, ColorType, Depth, {}};
  for (uint32_t Y = 0; Y < Height; ++Y)
    for (uint32_t X = 0; X < Width; ++X)
      for (int C = 0; C < PngChannelCount(ColorType); ++C)
        Image.Samples.push_back(Sample(X, Y, C));
  return Image;
}

struct TDecoded {
  std::vector<uint16_t> Samples;
  uint32_t Width = 0, Height = 0;
};

TDecoded Reference(const Bytes& File) {
  TDecoded D;
  std::string Error;
  EXPECT_TRUE(DecodeWithLibPng16(File, D.Samples, D.Width, D.Height, Error)) << Error;
  return D;
}

struct THeader {
  uint8_t Depth, ColorType, Interlace;
};
THeader HeaderOf(const Bytes& File) {
  return {File[24], File[25], File[28]};
}

// The chunks of a file: name and the whole chunk's bytes.
std::vector<std::pair<std::string, Bytes>> ChunksOf(const Bytes& File) {
  std::vector<std::pair<std::string, Bytes>> Out;
  for (size_t At = 8; At + 12 <= File.size();) {
    const uint32_t Length = (uint32_t(File[At]) << 24) | (uint32_t(File[At + 1]) << 16) |
                            (uint32_t(File[At + 2]) << 8) | File[At + 3];
    Out.emplace_back(std::string(File.begin() + long(At) + 4, File.begin() + long(At) + 8),
                     Bytes(File.begin() + long(At), File.begin() + long(At + 12 + Length)));
    At += 12 + Length;
  }
  return Out;
}

Bytes PayloadOf(const Bytes& File, const std::string& Name) {
  for (const auto& [N, Whole] : ChunksOf(File))
    if (N == Name)
      return Bytes(Whole.begin() + 8, Whole.end() - 4);
  return {};
}

bool HasChunk(const Bytes& File, const std::string& Name) {
  const auto Chunks = ChunksOf(File);
  return std::any_of(Chunks.begin(), Chunks.end(), [&](const auto& C) { return C.first == Name; });
}

// Optimizes File at Level and checks what holds for every output: libpng decodes it to the
// input's samples, pngcheck accepts it, and it is no larger than the input.
Bytes OptimizeChecked(const Bytes& File, TOptimizeLevel Level, bool Interlace = false) {
  TOptimizeOptions Options;
  Options.Level = Level;
  Options.Interlace = Interlace;
  const TOptimizeResult Result = OptimizePngFile(File, Options);
  const TDecoded Before = Reference(File);
  const TDecoded After = Reference(Result.File);
  EXPECT_EQ(After.Width, Before.Width);
  EXPECT_EQ(After.Height, Before.Height);
  EXPECT_TRUE(After.Samples == Before.Samples) << "the optimized file shows other pixels";
  const bool InterlacedInput = File[28] == 1;
  EXPECT_EQ(Result.File[28], Interlace ? 1 : 0);
  if (Interlace == InterlacedInput) {
    EXPECT_LE(Result.File.size(), File.size());
  }
  // pngcheck accepts the output wherever it accepts the input.
  auto Verdict = [](const Bytes& Data, const char* Name) {
    const std::string Path = (std::filesystem::path(TestTempDir()) / Name).string();
    {
      TFileStream Out(Path, TFileMode::fmCreate);
      Out.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
    }
    const int Check = Pngcheck(Path);
    std::filesystem::remove(Path);
    return Check;
  };
  if (Verdict(File, "input.png") == 0) {
    EXPECT_EQ(Verdict(Result.File, "optimized.png"), 0) << "pngcheck refuses the optimized file";
  }
  return Result.File;
}

// A pseudo-random number for sample X, Y, C.
uint32_t Noise(uint32_t X, uint32_t Y, int C) {
  uint32_t H = X * 374761393u + Y * 668265263u + uint32_t(C) * 2246822519u;
  H = (H ^ (H >> 13)) * 1274126177u;
  return H ^ (H >> 16);
}

struct TReductionCase {
  const char* Name;
  std::function<Bytes()> File;
  // Whether the output's colour type and depth are what the case expects.
  std::function<bool(uint8_t ColorType, uint8_t Depth)> Expected;
  const char* Expectation;
};

std::vector<TReductionCase> ReductionCases() {
  return {
      {"FewColoursBecomeAPalette",
       [] {
         return MakePng(Generate(40, 30, 2, 8, [](uint32_t X, uint32_t Y, int C) {
           return uint16_t((Noise(X, Y, 0) % 9) * 20 + uint32_t(C) * 7);
         }));
       },
       [](uint8_t Ct, uint8_t D) { return Ct == 3 && D == 4; }, "palette 4-bit"},
      {"GreyTruecolourBecomesTwoBitGrey",
       [] {
         return MakePng(Generate(40, 30, 2, 8, [](uint32_t X, uint32_t Y, int) {
           return uint16_t(((X + Y) % 4) * 85);
         }));
       },
       [](uint8_t Ct, uint8_t D) { return (Ct == 0 || Ct == 3) && D == 2; },
       "2-bit grey or palette"},
      {"OpaqueAlphaIsDropped",
       [] {
         return MakePng(Generate(64, 64, 6, 8, [](uint32_t X, uint32_t Y, int C) {
           return uint16_t(C == 3 ? 255 : (X * 4 + Y * (C + 1)) % 256);
         }));
       },
       [](uint8_t Ct, uint8_t) { return Ct == 2; }, "truecolour"},
      {"BinaryAlphaOfOneColourBecomesAKey",
       [] {
         return MakePng(Generate(64, 64, 6, 8, [](uint32_t X, uint32_t Y, int C) {
           const bool Hole = (X / 8 + Y / 8) % 5 == 0;
           if (C == 3)
             return uint16_t(Hole ? 0 : 255);
           return uint16_t(Hole ? 7 : (X * 4 + Y * (C + 2)) % 200 + 10);
         }));
       },
       [](uint8_t Ct, uint8_t) { return Ct == 2; }, "truecolour with a tRNS key"},
      {"SixteenBitsWhoseLowBytesRepeatBecomeEight",
       [] {
         return MakePng(Generate(64, 64, 2, 16, [](uint32_t X, uint32_t Y, int C) {
           const uint16_t V = uint16_t((X * 3 + Y * 5 + uint32_t(C) * 11) % 256);
           return uint16_t(V * 257);
         }));
       },
       [](uint8_t Ct, uint8_t D) { return (Ct == 2 || Ct == 3) && D <= 8; },
       "8-bit truecolour or palette"},
      // The reductions that must not happen.
      {"SixteenBitsWithADifferentLowByteStay",
       [] {
         return MakePng(Generate(32, 32, 0, 16, [](uint32_t X, uint32_t Y, int) {
           return uint16_t((X * 2000 + Y * 37) | ((X == 5 && Y == 5) ? 1 : 0));
         }));
       },
       [](uint8_t Ct, uint8_t D) { return Ct == 0 && D == 16; }, "grey 16-bit"},
      {"GreyWithOneColouredPixelIsNotGrey",
       [] {
         return MakePng(Generate(48, 48, 2, 8, [](uint32_t X, uint32_t Y, int C) {
           if (X == 10 && Y == 20)
             return uint16_t(C == 0 ? 200 : 30);
           return uint16_t(Noise(X, Y, 0) % 256);
         }));
       },
       [](uint8_t Ct, uint8_t) { return Ct == 2 || Ct == 3; }, "truecolour or palette"},
      {"AlphaWithOneValueBelowFullStays",
       [] {
         return MakePng(Generate(48, 48, 6, 8, [](uint32_t X, uint32_t Y, int C) {
           if (C == 3)
             return uint16_t(X == 3 && Y == 4 ? 254 : 255);
           return uint16_t(Noise(X, Y, C) % 256);
         }));
       },
       [](uint8_t Ct, uint8_t) { return Ct == 6; }, "truecolour with alpha"},
      {"TranslucentGreyBecomesGreyWithAlpha",
       [] {
         return MakePng(Generate(48, 48, 6, 8, [](uint32_t X, uint32_t Y, int C) {
           const uint16_t G = uint16_t(Noise(X, Y, 0) % 256);
           return uint16_t(C == 3 ? (X * 5) % 256 : G);
         }));
       },
       [](uint8_t Ct, uint8_t D) { return Ct == 4 && D == 8; }, "grey with alpha 8-bit"},
      {"TranslucentPaletteKeepsItsAlphas",
       [] {
         return MakePng(Generate(40, 40, 6, 8, [](uint32_t X, uint32_t Y, int C) {
           const uint32_t K = Noise(X, Y, 0) % 12;
           return uint16_t(C == 3 ? K * 20 : K * 17 + uint32_t(C));
         }));
       },
       [](uint8_t Ct, uint8_t D) { return Ct == 3 && D == 4; }, "palette 4-bit"},
      {"InterlacedInputIsWrittenWithoutInterlacing",
       [] {
         const TImage Image = Generate(19, 13, 0, 8, [](uint32_t X, uint32_t Y, int) {
           return uint16_t(Noise(X, Y, 0) % 256);
         });
         // An Adam7 file of the same samples: every pass's rows, unfiltered.
         static constexpr int P[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
         Bytes Rows;
         for (const auto& Pass : P)
           for (uint32_t Y = uint32_t(Pass[1]); Y < Image.Height; Y += uint32_t(Pass[3])) {
             if (uint32_t(Pass[0]) >= Image.Width)
               break;
             Rows.push_back(0);
             for (uint32_t X = uint32_t(Pass[0]); X < Image.Width; X += uint32_t(Pass[2]))
               Rows.push_back(static_cast<uint8_t>(Image.Samples[Y * Image.Width + X]));
           }
         return PngBuilder().Ihdr(19, 13, 8, 0, 1).ImageData(Rows).Iend().Data();
       },
       [](uint8_t Ct, uint8_t D) { return Ct == 0 && D == 8; }, "grey 8-bit"},
      {"ManyColoursStayTruecolour",
       [] {
         return MakePng(Generate(40, 40, 2, 8, [](uint32_t X, uint32_t Y, int C) {
           return uint16_t(Noise(X, Y, C) % 256);
         }));
       },
       [](uint8_t Ct, uint8_t D) { return Ct == 2 && D == 8; }, "truecolour 8-bit"},
  };
}

class OptimizerReduction : public testing::TestWithParam<TReductionCase> {};

TEST_P(OptimizerReduction, KeepsThePixelsAndReachesTheExpectedFormat) {
  const TReductionCase& Case = GetParam();
  const Bytes File = Case.File();
  for (TOptimizeLevel Level : {TOptimizeLevel::Fast, TOptimizeLevel::Normal, TOptimizeLevel::Max}) {
    SCOPED_TRACE(static_cast<int>(Level));
    const Bytes Out = OptimizeChecked(File, Level);
    const THeader H = HeaderOf(Out);
    EXPECT_TRUE(Case.Expected(H.ColorType, H.Depth))
        << "got colour type " << int(H.ColorType) << " depth " << int(H.Depth) << ", expected "
        << Case.Expectation;
    EXPECT_EQ(H.Interlace, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OptimizerReduction, testing::ValuesIn(ReductionCases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(Optimizer, KeepsOtherChunksByteForByteAndDropsTheSegmentTables) {
  const TImage Image = Generate(32, 32, 2, 8, [](uint32_t X, uint32_t Y, int C) {
    return uint16_t((X * 8 + Y * uint32_t(C + 1)) % 256);
  });
  const Bytes File =
      MakePng(Image,
              {{"gAMA", Be32(45455)},
               {"tEXt", Concat({Text("Title"), Bytes{0}, Text("kept as it is")})},
               {"iDOT", Concat({Be32(1), Be32(0), Be32(32), Be32(40)})},
               {"prIv", Text("private data")}},
              {{"zTXt", Concat({Text("Comment"), Bytes{0, 0}, Deflate(Text("late text"), 1)})}});
  const Bytes Out = OptimizeChecked(File, TOptimizeLevel::Normal);
  const auto Before = ChunksOf(File);
  const auto After = ChunksOf(Out);
  for (const char* Name : {"gAMA", "tEXt", "prIv", "zTXt"}) {
    SCOPED_TRACE(Name);
    auto Find = [&](const auto& Chunks) {
      return std::find_if(Chunks.begin(), Chunks.end(),
                          [&](const auto& C) { return C.first == Name; });
    };
    ASSERT_NE(Find(After), After.end());
    EXPECT_EQ(Find(After)->second, Find(Before)->second);
  }
  EXPECT_FALSE(HasChunk(Out, "iDOT"));
  // The zTXt after the image data stays after it.
  std::vector<std::string> Order;
  for (const auto& C : After)
    Order.push_back(C.first);
  EXPECT_GT(std::find(Order.begin(), Order.end(), "zTXt") - Order.begin(),
            std::find(Order.begin(), Order.end(), "IDAT") - Order.begin());
}

TEST(Optimizer, WeighsTheInputPalettesChunksAgainstDroppingThem) {
  // 200 grey entries with 200 alphas: PLTE and tRNS take over 800 bytes, while grey with alpha
  // codes the same diagonal bands in far fewer. Keeping the palette saves image data bytes but
  // costs its chunks, and the trials must count them.
  const TImage Indexes = Generate(
      64, 64, 3, 8, [](uint32_t X, uint32_t Y, int) { return uint16_t((X + Y * 3) % 200); });
  Bytes Plte, Trns;
  for (uint8_t I = 0; I < 200; ++I) {
    Plte.insert(Plte.end(), {I, I, I});
    Trns.push_back(static_cast<uint8_t>(255 - I));
  }
  const Bytes File = MakePng(Indexes, {{"PLTE", Plte}, {"tRNS", Trns}});
  for (TOptimizeLevel Level : {TOptimizeLevel::Normal, TOptimizeLevel::Max}) {
    SCOPED_TRACE(static_cast<int>(Level));
    const Bytes Out = OptimizeChecked(File, Level);
    EXPECT_EQ(HeaderOf(Out).ColorType, 4);
    EXPECT_LT(Out.size(), Plte.size() + Trns.size());
  }
}

TEST(Optimizer, RewritesBackgroundAndSignificantBitsToMeanTheSame) {
  // Grey 8-bit whose values are multiples of 85: 2-bit grey, with bKGD 170 becoming 2 and sBIT
  // limited to the new depth.
  const TImage Grey = Generate(30, 30, 0, 8, [](uint32_t X, uint32_t Y, int) {
    return uint16_t(((X / 3 + Y / 3) % 4) * 85);
  });
  const Bytes GreyFile = MakePng(Grey, {{"sBIT", {8}}, {"bKGD", Be16(170)}});
  const Bytes GreyOut = OptimizeChecked(GreyFile, TOptimizeLevel::Normal);
  const THeader H = HeaderOf(GreyOut);
  if (H.ColorType == 0) {
    EXPECT_EQ(H.Depth, 2);
    EXPECT_EQ(PayloadOf(GreyOut, "bKGD"), Be16(2));
    EXPECT_EQ(PayloadOf(GreyOut, "sBIT"), Bytes{2});
  }

  // A palette image whose background colour no pixel has: the colour gets an entry of its own.
  const TImage Rgb = Generate(40, 40, 2, 8, [](uint32_t X, uint32_t Y, int C) {
    return uint16_t((Noise(X, Y, 0) % 3) * 60 + uint32_t(C));
  });
  const Bytes RgbFile = MakePng(Rgb, {{"bKGD", Concat({Be16(9), Be16(99), Be16(199)})}});
  const Bytes RgbOut = OptimizeChecked(RgbFile, TOptimizeLevel::Normal);
  ASSERT_EQ(HeaderOf(RgbOut).ColorType, 3);
  const Bytes Index = PayloadOf(RgbOut, "bKGD");
  ASSERT_EQ(Index.size(), 1u);
  const Bytes Palette = PayloadOf(RgbOut, "PLTE");
  ASSERT_LT(size_t(Index[0]) * 3 + 2, Palette.size());
  EXPECT_EQ((Bytes{Palette[Index[0] * 3u], Palette[Index[0] * 3u + 1], Palette[Index[0] * 3u + 2]}),
            (Bytes{9, 99, 199}));
}

TEST(Optimizer, AnimatedFilesKeepTheirFormatAndFrames) {
  const TImage Image = Generate(16, 16, 2, 8, [](uint32_t X, uint32_t Y, int C) {
    return uint16_t(((X / 4 + Y / 4) % 3) * 80 + uint32_t(C));
  });
  const Bytes Frame = Deflate(Scanlines(Image), 1);
  auto Fctl = [](uint32_t Sequence) {
    return Concat(
        {Be32(Sequence), Be32(16), Be32(16), Be32(0), Be32(0), Be16(1), Be16(10), Bytes{0, 0}});
  };
  const Bytes File = PngBuilder()
                         .Ihdr(16, 16, 8, 2)
                         .Chunk("acTL", Concat({Be32(2), Be32(0)}))
                         .Chunk("fcTL", Fctl(0))
                         .ImageData(Scanlines(Image), 1, 1)
                         .Chunk("fcTL", Fctl(1))
                         .Chunk("fdAT", Concat({Be32(2), Frame}))
                         .Iend()
                         .Data();
  const Bytes Out = OptimizeChecked(File, TOptimizeLevel::Max);
  EXPECT_EQ(HeaderOf(Out).ColorType, 2);
  EXPECT_EQ(HeaderOf(Out).Depth, 8);
  for (const char* Name : {"acTL", "fdAT"})
    EXPECT_EQ(PayloadOf(Out, Name), PayloadOf(File, Name)) << Name;
}

TEST(Optimizer, WritesAdam7WhenAsked) {
  const TImage Image = Generate(
      21, 17, 2, 8, [](uint32_t X, uint32_t Y, int C) { return uint16_t(Noise(X, Y, C) % 256); });
  const Bytes Out = OptimizeChecked(MakePng(Image), TOptimizeLevel::Fast, true);
  EXPECT_EQ(HeaderOf(Out).Interlace, 1);
}

TEST(Optimizer, RefusesFilesThatDoNotLoadOrDecode) {
  const TImage Image = Generate(8, 8, 0, 8, [](uint32_t X, uint32_t, int) { return uint16_t(X); });
  Bytes BadCrc = MakePng(Image);
  BadCrc[BadCrc.size() - 20] ^= 0xFF; // a byte of the IDAT data: its CRC no longer matches
  EXPECT_THROW(OptimizePngFile(BadCrc, {}), EPngError);

  Bytes Rows = Scanlines(Image);
  Rows[0] = 7; // no such filter type
  const Bytes BadFilter = PngBuilder().Ihdr(8, 8, 8, 0).ImageData(Rows).Iend().Data();
  try {
    OptimizePngFile(BadFilter, {});
    ADD_FAILURE() << "a filter type of 7 was accepted";
  } catch (const EPngError& E) {
    EXPECT_STREQ(E.what(), "Unsupported Filter"); // as the decoders refuse it
  }
}

} // namespace

namespace {

// Every PngSuite image the library loads comes out with the same pixels, a valid file, and no
// larger; the ones it refuses are refused by the optimizer too.
TEST(Optimizer, EveryPngSuiteImageKeepsItsPixels) {
  const auto Files = PngSuiteFiles();
  ASSERT_FALSE(Files.empty());
  for (const std::string& Path : Files) {
    SCOPED_TRACE(Path);
    const Bytes File = ReadFileBytes(Path);
    TPortableNetworkGraphic Document;
    bool Loads = true;
    try {
      Document.LoadFromStream(*StreamOf(File));
    } catch (const std::exception&) {
      Loads = false;
    }
    TLibPngImage Image;
    std::string Error;
    if (!Loads || !DecodeWithLibPng(File, Image, Error)) {
      if (!Loads) {
        EXPECT_THROW(OptimizePngFile(File, {}), std::exception);
      }
      continue;
    }
    OptimizeChecked(File, TOptimizeLevel::Normal);
  }
}

// A stop asked for before or while the optimizer runs ends it with EOptimizeStopped, at every
// level; without a stop the same file is optimized.
TEST(Optimizer, AStopEndsTheRun) {
  const Bytes File = MakePng(Generate(
      96, 64, 2, 8, [](uint32_t X, uint32_t Y, int C) { return uint16_t(Noise(X, Y, C) % 256); }));
  for (TOptimizeLevel Level : {TOptimizeLevel::Fast, TOptimizeLevel::Normal, TOptimizeLevel::Max}) {
    std::stop_source Source;
    Source.request_stop();
    TOptimizeOptions Options;
    Options.Level = Level;
    Options.Stop = Source.get_token();
    EXPECT_THROW(OptimizePngFile(File, Options), EOptimizeStopped);
  }
  EXPECT_FALSE(OptimizePngFile(File, {}).File.empty());
}

} // namespace

namespace {

// Segmented output at every level: the strips hold (the test's own reader), libpng shows the
// input's samples and the checker finds nothing, whatever format and filter rule won. The
// photo-like image's rows are best filtered Up, which no strip may start with.
TEST(Optimizer, WritesSegmentsAtEveryLevelWithTheirFirstRowsStandingAlone) {
  struct TSegmentCase {
    const char* Name;
    Bytes File;
    uint32_t Count;
  };
  const TImage Photo = Generate(40, 33, 2, 8, [](uint32_t X, uint32_t Y, int C) {
    return uint16_t((Noise(X, 0, C) + 3 * Y) % 256);
  });
  const TImage Grey16 = Generate(19, 24, 0, 16, [](uint32_t X, uint32_t Y, int) {
    return uint16_t(Noise(X, 0, 0) * 97 + Y * 1000);
  });
  // Every row the same 300 colours: the rows deflate below a 32nd, where the finals also try
  // the lazy level and keep the smaller stream with its own segment offsets.
  const TImage Repeated = Generate(
      300, 40, 2, 8, [](uint32_t X, uint32_t, int C) { return uint16_t(Noise(X, 0, C) % 256); });
  const std::vector<TSegmentCase> Cases = {
      {"photo", MakePng(Photo), 4},
      {"repeated rows", MakePng(Repeated), 4},
      {"photo, a strip per row but the first", MakePng(Photo), 32},
      {"grey 16-bit", MakePng(Grey16), 5},
      {"palette", ReadFileBytes(TestDataPath("pngsuite/basn3p08.png")), 3},
      {"grey 1-bit", ReadFileBytes(TestDataPath("pngsuite/basn0g01.png")), 2},
      {"interlaced input", ReadFileBytes(TestDataPath("pngsuite/basi6a08.png")), 6},
  };
  for (const TSegmentCase& Case : Cases)
    for (const TOptimizeLevel Level :
         {TOptimizeLevel::Fast, TOptimizeLevel::Normal, TOptimizeLevel::Max}) {
      SCOPED_TRACE(std::string(Case.Name) + ", level " + std::to_string(int(Level)));
      TOptimizeOptions Options;
      Options.Level = Level;
      Options.Segments = static_cast<int32_t>(Case.Count);
      const TOptimizeResult Result = OptimizePngFile(Case.File, Options);
      EXPECT_FALSE(Result.Unchanged);
      const TSegmentCheck Check = CheckSegments(Result.File, Case.Count);
      EXPECT_EQ(Check.Problems, std::vector<std::string>{});
      EXPECT_EQ(Check.TableType, 1);
      EXPECT_TRUE(Reference(Result.File).Samples == Reference(Case.File).Samples);
      EXPECT_FALSE(ValidatePng(Result.File).HasErrors());
      EXPECT_EQ(ValidatePng(Result.File).WarningCount(), 0u);
    }
}

TEST(Optimizer, RefusesSegmentsItCannotWrite) {
  const Bytes File = ReadFileBytes(TestDataPath("pngsuite/basn2c08.png")); // 32 rows
  struct TRefusal {
    int32_t Segments;
    bool Interlace;
    const char* Message;
  };
  for (const TRefusal& R :
       {TRefusal{4, true, "Segmented image data needs a non-interlaced image"},
        TRefusal{32, false,
                 "Segment count 32 needs an image height above it (the height is 32)"}}) {
    TOptimizeOptions Options;
    Options.Segments = R.Segments;
    Options.Interlace = R.Interlace;
    try {
      OptimizePngFile(File, Options);
      ADD_FAILURE() << R.Message;
    } catch (const EPngError& E) {
      EXPECT_STREQ(E.what(), R.Message);
    }
  }
}

} // namespace

TEST(Optimizer, RowsThatRepeatKeepTheirPixelsAtEveryLevel) {
  // Every row the same 300 colours: the rows deflate below a 32nd, where the finals also try
  // libdeflate's lazy level and keep the smaller stream.
  const TImage Repeated = Generate(
      300, 40, 2, 8, [](uint32_t X, uint32_t, int C) { return uint16_t(Noise(X, 0, C) % 256); });
  for (const TOptimizeLevel Level :
       {TOptimizeLevel::Fast, TOptimizeLevel::Normal, TOptimizeLevel::Max}) {
    SCOPED_TRACE(int(Level));
    OptimizeChecked(MakePng(Repeated), Level);
  }
}
