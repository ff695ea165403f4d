// The frames of animated files as the composer gives them: equal to the reference compositor's
// (written in the test from the APNG rules) for every fixture, equal to Pillow's where Pillow
// follows the rules, and for broken animations the frames before the problem with the problem
// named, within a memory bound.
#include "AnimationFixtures.h"
#include "ChildProcess.h"
#include "HostileCases.h"

#include "png/ByteOrder.h"
#include "png32/AnimationComposer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace animation_fixtures;

std::unique_ptr<TPortableNetworkGraphic32> Load(const Bytes& File) {
  auto Document = std::make_unique<TPortableNetworkGraphic32>();
  auto Stream = StreamOf(File);
  Document->LoadFromStream(*Stream);
  return Document;
}

TPixels PixelsOf(const TBitmap32& Bitmap) {
  const TColor32* Bits = Bitmap.Bits();
  return Bits ? TPixels(Bits, Bits + int64_t{Bitmap.GetWidth()} * Bitmap.GetHeight()) : TPixels{};
}

// Every frame the composer gives, in play order, from the start.
std::vector<TPixels> ComposedFrames(TAnimationComposer& Composer) {
  std::vector<TPixels> Frames;
  Composer.Rewind();
  while (Composer.ComposeNext())
    Frames.push_back(PixelsOf(Composer.Canvas()));
  return Frames;
}

// The first pixel where two frames differ, for a readable failure.
std::string FirstDifference(const TPixels& Got, const TPixels& Want, uint32_t Width) {
  if (Got.size() != Want.size())
    return "size " + std::to_string(Got.size()) + " instead of " + std::to_string(Want.size());
  for (size_t I = 0; I < Got.size(); ++I)
    if (Got[I] != Want[I]) {
      char Text[96];
      std::snprintf(Text, sizeof Text, "pixel (%zu, %zu): %08X instead of %08X", I % Width,
                    I / Width, Got[I], Want[I]);
      return Text;
    }
  return "";
}

void ExpectFrames(const std::vector<TPixels>& Got, const std::vector<TPixels>& Want,
                  uint32_t Width) {
  ASSERT_EQ(Got.size(), Want.size());
  for (size_t I = 0; I < Got.size(); ++I)
    EXPECT_EQ(FirstDifference(Got[I], Want[I], Width), "") << "frame " << I;
}

class AnimationFixtureTest : public testing::TestWithParam<TTestAnimation> {};

TEST_P(AnimationFixtureTest, ComposesTheReferenceFrames) {
  const TTestAnimation& A = GetParam();
  const auto Document = Load(A.File());
  TAnimationComposer Composer(*Document);
  EXPECT_TRUE(Composer.IsAnimated());
  EXPECT_EQ(Composer.Problem(), std::nullopt);
  EXPECT_EQ(Composer.DefaultImageIsFrame(), A.DefaultImageIsFrame);
  EXPECT_EQ(Composer.PlayCount(), A.Plays);
  ASSERT_EQ(Composer.FrameCount(), static_cast<int32_t>(A.Frames.size()));
  for (size_t I = 0; I < A.Frames.size(); ++I)
    EXPECT_EQ(Composer.FrameControl(static_cast<int32_t>(I)).DelayNumerator,
              A.Frames[I].DelayNumerator);

  const std::vector<TPixels> Reference = ReferenceFrames(A);
  ExpectFrames(ComposedFrames(Composer), Reference, A.Width);

  // A second play, and a step back to an earlier frame, compose the same frames again.
  Composer.Rewind();
  ASSERT_TRUE(Composer.Seek(Composer.FrameCount() - 1));
  ASSERT_TRUE(Composer.Seek(2));
  EXPECT_EQ(FirstDifference(PixelsOf(Composer.Canvas()), Reference[2], A.Width), "");
  ExpectFrames(ComposedFrames(Composer), Reference, A.Width);
}

// Giving the frame data back composes the same frames in one play, leaves the document
// without the frames' data (no IDAT chunk, empty fdAT chunks), and a second play then fails at
// its first frame instead of composing anything else.
TEST_P(AnimationFixtureTest, GivingTheFrameDataBackComposesTheSameFramesOnce) {
  const TTestAnimation& A = GetParam();
  const auto Document = Load(A.File());
  TAnimationComposer Composer(*Document, TFrameDataUse::GiveBack);
  EXPECT_EQ(Composer.DefaultImageIsFrame(), A.DefaultImageIsFrame);
  std::vector<TPixels> Frames;
  while (Composer.ComposeNext())
    Frames.push_back(PixelsOf(Composer.Canvas()));
  EXPECT_EQ(Composer.Problem(), std::nullopt);
  ExpectFrames(Frames, ReferenceFrames(A), A.Width);
  EXPECT_TRUE(Document->ImageDataPieces().empty());
  for (const auto& Chunk : Document->AdditionalChunkList())
    if (const auto* Data = AnimationChunkNamed(Chunk, FrameDataName)) {
      EXPECT_EQ(Data->DataStream().DataSize(), 0);
    }
  Composer.Rewind();
  EXPECT_FALSE(Composer.ComposeNext());
  EXPECT_EQ(Composer.Problem(), "frame 0: Frame data given back");
}

// Pillow's frames of a file: the program prints the frame count and size, then every frame's
// RGBA bytes. A default image that is no frame comes first in Pillow's frames and is skipped.
const char* const PillowFrames = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
skip = 1 if im.info.get("default_image") else 0
with open(sys.argv[2], "wb") as out:
    out.write(b"%d %d %d\n" % (im.n_frames - skip, im.width, im.height))
    for i in range(skip, im.n_frames):
        im.seek(i)
        out.write(im.convert("RGBA").tobytes())
)";

// Runs PillowFrames on File; the frames as ARGB pixels.
std::vector<TPixels> FramesByPillow(const std::string& File) {
  const std::string Script = TestTempDir() + "/pillow-frames.py";
  const std::string Out = TestTempDir() + "/pillow-frames.out";
  std::ofstream(Script) << PillowFrames;
  // Debian's own interpreter, which python3-pil belongs to.
  const std::string Command = "/usr/bin/python3 '" + Script + "' '" + File + "' '" + Out + "'";
  const int Status = std::system(Command.c_str());
  std::filesystem::remove(Script);
  EXPECT_EQ(Status, 0) << Command << " (Pillow: Debian python3-pil)";
  std::ifstream In(Out, std::ios::binary);
  size_t Count = 0, Width = 0, Height = 0;
  In >> Count >> Width >> Height;
  In.get();
  std::vector<TPixels> Frames;
  for (size_t F = 0; F < Count && In; ++F) {
    TPixels Pixels(Width * Height);
    for (uint32_t& P : Pixels) {
      unsigned char C[4] = {};
      In.read(reinterpret_cast<char*>(C), 4);
      P = uint32_t{C[3]} << 24 | uint32_t{C[0]} << 16 | uint32_t{C[1]} << 8 | C[2];
    }
    Frames.push_back(std::move(Pixels));
  }
  In.close();
  std::filesystem::remove(Out);
  return Frames;
}

// The fixtures where Pillow follows the rules (see PillowFollowsRules).
std::vector<TTestAnimation> PillowFixtures() {
  std::vector<TTestAnimation> Fixtures;
  for (TTestAnimation& A : AnimationFixtures())
    if (A.PillowFollowsRules)
      Fixtures.push_back(std::move(A));
  return Fixtures;
}

class PillowFixtureTest : public testing::TestWithParam<TTestAnimation> {};

TEST_P(PillowFixtureTest, EqualsPillowsFrames) {
  const TTestAnimation& A = GetParam();
  const std::string Path = PngBuilder(false).Raw(A.File()).WriteFile(A.Name + ".png");
  const auto Document = Load(A.File());
  TAnimationComposer Composer(*Document);
  ExpectFrames(ComposedFrames(Composer), FramesByPillow(Path), A.Width);
  std::filesystem::remove(Path);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AnimationFixtureTest, testing::ValuesIn(AnimationFixtures()),
                         [](const auto& Info) { return Info.param.Name; });
INSTANTIATE_TEST_SUITE_P(Fixtures, PillowFixtureTest, testing::ValuesIn(PillowFixtures()),
                         [](const auto& Info) { return Info.param.Name; });

// --- Files that are not animated -----------------------------------------------------------------

TEST(AnimationComposer, FileWithoutAnimationIsOneFrameWithTransparency) {
  // A palette image whose entry 1 is fully transparent: the one frame has tRNS applied.
  const Bytes File = PngBuilder()
                         .Ihdr(3, 1, 8, 3)
                         .Chunk("PLTE", {10, 20, 30, 40, 50, 60})
                         .Chunk("tRNS", {255, 0})
                         .ImageData({0, 0, 1, 1})
                         .Iend()
                         .Data();
  const auto Document = Load(File);
  TAnimationComposer Composer(*Document);
  EXPECT_FALSE(Composer.IsAnimated());
  EXPECT_EQ(Composer.Problem(), std::nullopt);
  EXPECT_EQ(Composer.PlayCount(), 1u);
  ASSERT_EQ(Composer.FrameCount(), 1);
  ASSERT_TRUE(Composer.ComposeNext());
  EXPECT_EQ(PixelsOf(Composer.Canvas()), (TPixels{0xFF0A141E, 0x0028323C, 0x0028323C}));
  EXPECT_FALSE(Composer.ComposeNext());
  EXPECT_EQ(Composer.Position(), 0);
}

// --- Broken animations --------------------------------------------------------------------------

// The first three frames of the first fixture (12 x 10 RGBA, the default image frame 0), whose
// chunks are 0 acTL, 1 fcTL (0), 2 IDAT, 3 fcTL (1), 4 fdAT (2), 5 fdAT (3), 6 fcTL (4), 7 fdAT
// (5).
TTestAnimation Base() {
  TTestAnimation A = AnimationFixtures()[0];
  A.Name = "Base";
  A.Frames.resize(3);
  return A;
}

struct TBrokenCase {
  const char* Name;
  std::function<void(TChunks&)> Break;
  int32_t Frames; // frames that compose; the first ones of Base()
  bool Animated;  // false: the file plays as its image alone
  std::string Problem;

  friend void PrintTo(const TBrokenCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

// The chunk payload Field bytes into the chunk, overwritten with Value (big-endian, Size bytes).
void Poke(TChunks& Chunks, size_t Chunk, size_t Field, uint32_t Value, int Size = 4) {
  for (int I = 0; I < Size; ++I)
    Chunks[Chunk].second[Field + I] = static_cast<uint8_t>(Value >> (8 * (Size - 1 - I)));
}

const std::vector<TBrokenCase>& BrokenCases() {
  static const std::vector<TBrokenCase> Cases = {
      {"SequenceNumberSkipped", [](TChunks& C) { Poke(C, 6, 0, 7); }, 2, true,
       "frame 2: fcTL chunk with sequence number 7 instead of 4"},
      {"SequenceNumberRepeated", [](TChunks& C) { Poke(C, 5, 0, 2); }, 1, true,
       "frame 1: fdAT chunk with sequence number 2 instead of 3"},
      {"FrameOutsideTheCanvas", [](TChunks& C) { Poke(C, 6, 12, 9); }, 2, true,
       "frame 2: region outside the image"},
      {"OffsetThatOverflows", [](TChunks& C) { Poke(C, 3, 16, 0xFFFFFFF0u); }, 1, true,
       "frame 1: region outside the image"},
      {"FrameOfWidth0", [](TChunks& C) { Poke(C, 3, 4, 0); }, 1, true,
       "frame 1: width or height of 0"},
      {"UnknownDisposeOperation", [](TChunks& C) { Poke(C, 6, 24, 3, 1); }, 2, true,
       "frame 2: dispose operation 3"},
      {"UnknownBlendOperation", [](TChunks& C) { Poke(C, 3, 25, 2, 1); }, 1, true,
       "frame 1: blend operation 2"},
      {"FrameControlTooShort", [](TChunks& C) { C[6].second.resize(25); }, 2, true,
       "frame 2: fcTL chunk too short"},
      {"FrameDataTooShort", [](TChunks& C) { C[7].second.resize(3); }, 2, true,
       "frame 2: fdAT chunk too short"},
      {"FrameWithoutData", [](TChunks& C) { C.erase(C.begin() + 7); }, 2, true,
       "frame 2: no fdAT chunk"},
      {"FrameDataThatDoesNotInflate",
       [](TChunks& C) {
         for (size_t I = 6; I < C[7].second.size(); ++I)
           C[7].second[I] = 0xFF;
       },
       2, true, "frame 2: Error during decompression"},
      {"FrameDataThatEndsEarly",
       [](TChunks& C) {
         const TTestAnimation A = Base();
         TTestImage Half = A.Frames[2].Image;
         Half.Height /= 2;
         Half.Samples.resize(Half.Width * Half.Height);
         C[7].second = Concat({Be32(5), Deflate(Scanlines(A, Half))});
       },
       2, true, "frame 2: Data not complete"},
      {"MoreFramesAnnounced", [](TChunks& C) { Poke(C, 0, 0, 5); }, 3, true,
       "acTL chunk announces 5 frames, the file has 3"},
      {"FewerFramesAnnounced", [](TChunks& C) { Poke(C, 0, 0, 2); }, 2, true,
       "acTL chunk announces 2 frames, the file has 3"},
      {"ImageDataThatDoesNotInflate",
       [](TChunks& C) {
         for (size_t I = 2; I < C[2].second.size(); ++I)
           C[2].second[I] = 0xFF;
       },
       0, true, "frame 0: Error during decompression"},
      // Problems that leave no frame of the animation: the file plays as its image.
      {"ImageFrameSmallerThanTheImage", [](TChunks& C) { Poke(C, 1, 4, 7); }, 1, false,
       "frame 0: fcTL chunk of the image data does not cover the whole image"},
      {"FrameDataBeforeTheImageData",
       [](TChunks& C) {
         C.insert(C.begin() + 2, {"fdAT", Concat({Be32(1), Bytes{1, 2}})});
       },
       1, false, "frame 0: fdAT chunk before the image data"},
      {"AnimationControlAfterTheImageData",
       [](TChunks& C) {
         auto Control = C[0];
         C.erase(C.begin());
         C.insert(C.begin() + 2, Control);
       },
       1, false, "acTL chunk after the image data"},
      {"AnimationControlOf0Frames", [](TChunks& C) { Poke(C, 0, 0, 0); }, 1, false,
       "acTL chunk announces 0 frames"},
      {"AnimationControlTooShort", [](TChunks& C) { C[0].second.resize(7); }, 1, false,
       "acTL chunk of 7 bytes instead of 8"},
  };
  return Cases;
}

class BrokenAnimationTest : public testing::TestWithParam<TBrokenCase> {};

TEST_P(BrokenAnimationTest, ComposesTheFramesBeforeTheProblemAndNamesIt) {
  const TBrokenCase& Case = GetParam();
  const TTestAnimation A = Base();
  TChunks Chunks = A.Chunks();
  Case.Break(Chunks);
  const auto Document = Load(A.FileOf(Chunks));
  TAnimationComposer Composer(*Document);
  EXPECT_EQ(Composer.IsAnimated(), Case.Animated);
  const std::vector<TPixels> Frames = ComposedFrames(Composer);
  EXPECT_EQ(Composer.Problem(), Case.Problem);
  EXPECT_EQ(Composer.FrameCount(), Case.Frames);
  std::vector<TPixels> Reference = ReferenceFrames(A);
  Reference.resize(static_cast<size_t>(Case.Frames));
  // Frame 0 covers the canvas with blend "source": the image alone is the same frame.
  ExpectFrames(Frames, Reference, A.Width);
  // Composing again after the failure gives the same frames and no other problem.
  EXPECT_EQ(ComposedFrames(Composer).size(), Frames.size());
  EXPECT_EQ(Composer.Problem(), Case.Problem);
}

// Giving the frame data back, a broken animation composes the same frames and names the same
// problem in its one play.
TEST_P(BrokenAnimationTest, GivingTheFrameDataBackComposesTheSameFramesAndProblem) {
  const TBrokenCase& Case = GetParam();
  const TTestAnimation A = Base();
  TChunks Chunks = A.Chunks();
  Case.Break(Chunks);
  const Bytes File = A.FileOf(Chunks);
  const auto Kept = Load(File), GivenBack = Load(File);
  TAnimationComposer Keeping(*Kept);
  TAnimationComposer Giving(*GivenBack, TFrameDataUse::GiveBack);
  std::vector<TPixels> Frames;
  while (Giving.ComposeNext())
    Frames.push_back(PixelsOf(Giving.Canvas()));
  ExpectFrames(Frames, ComposedFrames(Keeping), A.Width);
  EXPECT_EQ(Giving.Problem(), Keeping.Problem());
  EXPECT_EQ(Giving.FrameCount(), Keeping.FrameCount());
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenAnimationTest, testing::ValuesIn(BrokenCases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// --- Frame data left in the file ----------------------------------------------------------------

// Writes Contents as the file Name of the test's folder; its path.
std::string WriteTestFile(const Bytes& Contents, const std::string& Name) {
  const std::string Path = TestTempDir() + "/" + Name;
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Contents.data()),
            static_cast<std::streamsize>(Contents.size()));
  return Path;
}

// A file written to the test's folder and loaded as a player of the file loads it: the fdAT
// data left in the file (LoadFromStreamLeavingFrameData), read from it frame by frame.
struct TFileLeavingFrameData {
  std::string Path;
  TPortableNetworkGraphic32 Document;
  std::unique_ptr<TFileStream> File;

  explicit TFileLeavingFrameData(const Bytes& Contents)
      : Path(WriteTestFile(Contents, "leaving-frame-data.png")) {
    const auto Stream = StreamOf(Contents);
    Document.LoadFromStreamLeavingFrameData(*Stream);
    File = std::make_unique<TFileStream>(Path, TFileMode::fmOpenRead);
  }
  ~TFileLeavingFrameData() {
    File.reset();
    std::filesystem::remove(Path);
  }
};

// The message a call raises, or "" when it raises none.
std::string MessageOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const std::exception& E) {
    return E.what();
  }
  return "";
}

// Each fdAT chunk of a document: its size and first 4 bytes (all a report reads of it).
std::vector<std::pair<uint32_t, Bytes>> FrameDataHeads(const TPortableNetworkGraphic32& Document) {
  std::vector<std::pair<uint32_t, Bytes>> Heads;
  for (const auto& Chunk : Document.AdditionalChunkList())
    if (const auto* Data = AnimationChunkNamed(Chunk, FrameDataName)) {
      const auto Payload = Data->DataStream().Bytes();
      Heads.emplace_back(Data->GetChunkSize(), Bytes(Payload.begin(), Payload.begin() + 4));
    }
  return Heads;
}

// Every fixture composes its reference frames with its frame data read from the file frame by
// frame, kept (a second play composes them again) or given back; the chunks report the sizes
// and sequence numbers of a normal load before the play.
TEST_P(AnimationFixtureTest, FrameDataLeftInTheFileComposesTheReferenceFrames) {
  const TTestAnimation& A = GetParam();
  const Bytes Contents = A.File();
  const std::vector<TPixels> Reference = ReferenceFrames(A);
  for (const TFrameDataUse Use : {TFrameDataUse::Keep, TFrameDataUse::GiveBack}) {
    SCOPED_TRACE(Use == TFrameDataUse::GiveBack ? "giving back" : "keeping");
    TFileLeavingFrameData Left(Contents);
    EXPECT_TRUE(Left.Document.FrameDataLeftInFile());
    EXPECT_EQ(FrameDataHeads(Left.Document), FrameDataHeads(*Load(Contents)));
    TAnimationComposer Composer(Left.Document, Use, *Left.File);
    std::vector<TPixels> Frames;
    while (Composer.ComposeNext())
      Frames.push_back(PixelsOf(Composer.Canvas()));
    EXPECT_EQ(Composer.Problem(), std::nullopt);
    ExpectFrames(Frames, Reference, A.Width);
    EXPECT_FALSE(Left.Document.FrameDataLeftInFile());
    if (Use == TFrameDataUse::Keep)
      ExpectFrames(ComposedFrames(Composer), Reference, A.Width);
  }
}

// A broken animation composes the same frames and names the same problem with its frame data
// read from the file.
TEST_P(BrokenAnimationTest, FrameDataLeftInTheFileComposesTheSameFramesAndProblem) {
  const TBrokenCase& Case = GetParam();
  const TTestAnimation A = Base();
  TChunks Chunks = A.Chunks();
  Case.Break(Chunks);
  const Bytes Contents = A.FileOf(Chunks);
  const auto Kept = Load(Contents);
  TAnimationComposer Keeping(*Kept);
  TFileLeavingFrameData Left(Contents);
  TAnimationComposer Reading(Left.Document, TFrameDataUse::GiveBack, *Left.File);
  std::vector<TPixels> Frames;
  while (Reading.ComposeNext())
    Frames.push_back(PixelsOf(Reading.Canvas()));
  ExpectFrames(Frames, ComposedFrames(Keeping), A.Width);
  EXPECT_EQ(Reading.Problem(), Keeping.Problem());
  EXPECT_EQ(Reading.FrameCount(), Keeping.FrameCount());
}

// A file that fails to load fails with the normal load's message when its frame data is left
// in the file, and the chunks read before the failure are the same, bytes included.
TEST(AnimationComposer, LoadingLeavingFrameDataFailsAsTheNormalLoad) {
  const Bytes Good = Base().File();
  // Where the second fdAT chunk (frame 1's second) begins: its length field.
  size_t Second = 0;
  for (size_t I = 4, Seen = 0; I + 4 <= Good.size(); ++I)
    if (std::memcmp(Good.data() + I, "fdAT", 4) == 0 && ++Seen == 2) {
      Second = I - 4;
      break;
    }
  ASSERT_GT(Second, 0u);
  const size_t Length = LoadBigEndian32(Good.data() + Second);
  const size_t Crc = Second + 8 + Length;
  struct TCase {
    const char* Name;
    std::function<void(Bytes&)> Break;
  };
  const std::vector<TCase> Cases = {
      {"a CRC error in the data", [&](Bytes& F) { F[Second + 8 + Length - 1] ^= 1; }},
      {"a CRC error in the sequence number", [&](Bytes& F) { F[Second + 11] ^= 1; }},
      {"a CRC error in the CRC", [&](Bytes& F) { F[Crc] ^= 0x80; }},
      {"cut inside the data", [&](Bytes& F) { F.resize(Second + 8 + Length / 2); }},
      {"cut inside the CRC", [&](Bytes& F) { F.resize(Crc + 2); }},
      {"cut after the chunk", [&](Bytes& F) { F.resize(Crc + 4); }},
      {"a length past the end", [&](Bytes& F) { F[Second] = 0x40; }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Bytes File = Good;
    Case.Break(File);
    TPortableNetworkGraphic32 Normal, Leaving;
    const auto NormalStream = StreamOf(File), LeavingStream = StreamOf(File);
    const std::string Message = MessageOf([&] { Normal.LoadFromStream(*NormalStream); });
    EXPECT_EQ(MessageOf([&] { Leaving.LoadFromStreamLeavingFrameData(*LeavingStream); }), Message);
    auto FrameData = [](const TPortableNetworkGraphic32& Document) {
      std::vector<Bytes> Data;
      for (const auto& Chunk : Document.AdditionalChunkList())
        if (const auto* Frame = AnimationChunkNamed(Chunk, FrameDataName)) {
          // Of data left in the file, its sequence number (the play compares the rest).
          const auto Payload = Frame->DataStream().Bytes();
          Data.emplace_back(Payload.begin(), Document.FrameDataLeftInFile(*Frame)
                                                 ? Payload.begin() + 4
                                                 : Payload.end());
        }
      return Data;
    };
    const std::vector<Bytes> NormalData = FrameData(Normal), LeavingData = FrameData(Leaving);
    ASSERT_EQ(LeavingData.size(), NormalData.size());
    for (size_t I = 0; I < NormalData.size(); ++I) {
      const size_t Compared = std::min(LeavingData[I].size(), NormalData[I].size());
      EXPECT_TRUE(std::equal(NormalData[I].begin(), NormalData[I].begin() + Compared,
                             LeavingData[I].begin()))
          << "fdAT chunk " << I;
    }
    // The chunk whose CRC failed holds its bytes.
    if (Message == "CRC Error") {
      EXPECT_EQ(LeavingData.back(), NormalData.back());
    }
  }
}

// A file changed after loading fails the frame whose data is no longer as it was loaded; the
// frames before it compose. Without the file, a frame whose data is in it cannot compose.
TEST(AnimationComposer, AFrameWhoseDataChangedInTheFileFails) {
  const TTestAnimation A = Base();
  const Bytes Contents = A.File();
  size_t Last = 0; // the last fdAT chunk (frame 2's only one)
  for (size_t I = 4; I + 4 <= Contents.size(); ++I)
    if (std::memcmp(Contents.data() + I, "fdAT", 4) == 0)
      Last = I - 4;
  struct TCase {
    const char* Name;
    std::function<void(const std::string&)> Change;
    std::string Problem;
  };
  const std::vector<TCase> Cases = {
      {"a byte of its data",
       [&](const std::string& Path) {
         Bytes Changed = Contents;
         Changed[Last + 14] ^= 0x10;
         WriteTestFile(Changed, std::filesystem::path(Path).filename().string());
       },
       "frame 2: CRC Error"},
      {"its length",
       [&](const std::string& Path) {
         Bytes Changed = Contents;
         Changed[Last + 3] ^= 1;
         WriteTestFile(Changed, std::filesystem::path(Path).filename().string());
       },
       "frame 2: CRC Error"},
      {"cut before it",
       [&](const std::string& Path) { std::filesystem::resize_file(Path, Last + 6); }, ""},
  };
  const std::vector<TPixels> Reference = ReferenceFrames(A);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TFileLeavingFrameData Left(Contents);
    Case.Change(Left.Path);
    TAnimationComposer Composer(Left.Document, TFrameDataUse::GiveBack, *Left.File);
    std::vector<TPixels> Frames;
    while (Composer.ComposeNext())
      Frames.push_back(PixelsOf(Composer.Canvas()));
    ASSERT_EQ(Frames.size(), 2u);
    ExpectFrames(Frames, {Reference[0], Reference[1]}, A.Width);
    ASSERT_TRUE(Composer.Problem());
    if (!Case.Problem.empty()) {
      EXPECT_EQ(*Composer.Problem(), Case.Problem);
    } else {
      EXPECT_EQ(Composer.Problem()->rfind("frame 2: ", 0), 0u) << *Composer.Problem();
    }
  }
  TFileLeavingFrameData Left(Contents);
  TAnimationComposer WithoutFile(Left.Document, TFrameDataUse::GiveBack);
  EXPECT_TRUE(WithoutFile.ComposeNext());
  EXPECT_FALSE(WithoutFile.ComposeNext());
  EXPECT_EQ(WithoutFile.Problem(), "frame 1: Frame data left in the file");
}

// Every PngSuite file loads with its frame data left in the file as it loads normally: the
// same message, or the same frame.
TEST(AnimationComposer, PngSuiteLoadsAndComposesAsWithTheNormalLoad) {
  const std::vector<std::string> Files = PngSuiteFiles();
  if (Files.empty())
    GTEST_SKIP() << "PngSuite not found under tests/data/pngsuite";
  for (const std::string& Path : Files) {
    SCOPED_TRACE(Path);
    const Bytes Contents = ReadFileBytes(Path);
    TPortableNetworkGraphic32 Normal, Leaving;
    const auto NormalStream = StreamOf(Contents), LeavingStream = StreamOf(Contents);
    const std::string Message = MessageOf([&] { Normal.LoadFromStream(*NormalStream); });
    ASSERT_EQ(MessageOf([&] { Leaving.LoadFromStreamLeavingFrameData(*LeavingStream); }), Message);
    if (!Message.empty())
      continue;
    TFileStream File(Path, TFileMode::fmOpenRead);
    TAnimationComposer Keeping(Normal), Reading(Leaving, TFrameDataUse::GiveBack, File);
    const std::vector<TPixels> Want = ComposedFrames(Keeping);
    std::vector<TPixels> Got;
    while (Reading.ComposeNext())
      Got.push_back(PixelsOf(Reading.Canvas()));
    ExpectFrames(Got, Want, static_cast<uint32_t>(std::max(Normal.GetWidth(), 1)));
    EXPECT_EQ(Reading.Problem(), Keeping.Problem());
  }
}

// An animation of Frames full frames of Side x Side RGBA noise, each about Side² × 4 bytes of
// compressed data that does not shrink: frame 0 the image data, each other frame in fdAT chunks
// of at most ChunkData bytes of its stream.
Bytes IncompressibleAnimation(uint32_t Side, uint32_t Frames, size_t ChunkData) {
  PngBuilder B;
  B.Ihdr(Side, Side, 8, 6).Chunk("acTL", Concat({Be32(Frames), Be32(0)}));
  uint32_t Sequence = 0, State = 5;
  auto Stream = [&] {
    Bytes Rows;
    for (uint32_t Y = 0; Y < Side; ++Y) {
      Rows.push_back(0);
      for (uint32_t X = 0; X < Side * 4; ++X) {
        State = State * 1664525u + 1013904223u;
        Rows.push_back(static_cast<uint8_t>(State >> 24));
      }
    }
    return Deflate(Rows, 1);
  };
  auto Control = [&] {
    return Concat(
        {Be32(Sequence++), Be32(Side), Be32(Side), Be32(0), Be32(0), Be16(1), Be16(10), {0, 0}});
  };
  B.Chunk("fcTL", Control()).Idat(Stream());
  for (uint32_t F = 1; F < Frames; ++F) {
    B.Chunk("fcTL", Control());
    const Bytes Data = Stream();
    for (size_t At = 0; At < Data.size(); At += std::min(ChunkData, Data.size() - At)) {
      const size_t End = At + std::min(ChunkData, Data.size() - At);
      B.Chunk("fdAT", Concat({Be32(Sequence++), Bytes(Data.begin() + At, Data.begin() + End)}));
    }
  }
  return B.Iend().Data();
}

// With the frame data left in the file, the loaded document holds none of it, and a play
// holds one frame's data at a time beside the canvas and the frame; a normal load holds every
// frame's (measured in a forked child: resident memory after the load, and the peak of the
// play).
TEST(AnimationComposer, FrameDataLeftInTheFileHoldsOneFramesDataAtATime) {
  if (UnderAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer's shadow memory counts in the resident size";
  constexpr uint32_t Side = 768, Frames = 5;
  // Each frame's stream in chunks of 64 KiB.
  const Bytes Contents = IncompressibleAnimation(Side, Frames, 65536);
  const std::string Path = WriteTestFile(Contents, "frames-in-the-file.png");
  const double Image = double(Side) * Side * 4; // about one frame's compressed data
  for (const bool Leaving : {true, false}) {
    SCOPED_TRACE(Leaving ? "left in the file" : "loaded");
    const std::string Result = RunInChild([&] {
      const int64_t Before = ResidentSize();
      TPortableNetworkGraphic32 Document;
      {
        auto Read = StreamOf(Contents);
        if (Leaving)
          Document.LoadFromStreamLeavingFrameData(*Read);
        else
          Document.LoadFromStreamGivingBack(*Read);
      }
      const double Loaded = double(ResidentSize() - Before) / Image;
      if (!ResetPeakResidentSize())
        return std::string("no peak reset");
      TFileStream File(Path, TFileMode::fmOpenRead);
      auto Composer =
          Leaving ? std::make_unique<TAnimationComposer>(Document, TFrameDataUse::GiveBack, File)
                  : std::make_unique<TAnimationComposer>(Document, TFrameDataUse::GiveBack);
      int32_t Composed = 0;
      while (Composer->ComposeNext())
        ++Composed;
      if (Composed != static_cast<int32_t>(Frames))
        return Composer->Problem().value_or("frames missing");
      return std::to_string(Loaded) + " " +
             std::to_string(double(PeakResidentSize() - Before) / Image);
    });
    if (Result == "no peak reset")
      GTEST_SKIP() << "the peak resident size cannot be reset here";
    ASSERT_FALSE(Result.empty() || !std::isdigit(static_cast<unsigned char>(Result[0]))) << Result;
    double Loaded = 0, Peak = 0;
    std::istringstream(Result) >> Loaded >> Peak;
    if (Leaving) {
      // The image data (frame 0's) and the document; the play adds the canvas, the frame and
      // at most one frame's data (and room for the inflater), where a normal load holds four
      // frames' data beside them.
      EXPECT_LE(Loaded, 2.0) << Result;
      EXPECT_LE(Peak - Loaded, 3.5) << Result;
    } else {
      EXPECT_GE(Loaded, 4.5) << Result;
    }
  }
  std::filesystem::remove(Path);
}

// Many frames of a large canvas whose data inflate to far more than their rows: the memory
// stays at the two canvases and one frame, whatever the number of frames.
TEST(AnimationComposer, MemoryStaysAtTwoCanvasesAndOneFrame) {
  constexpr uint32_t Side = 1024, Frames = 40;
  PngBuilder B;
  B.Ihdr(Side, Side, 8, 6).Chunk("acTL", Concat({Be32(Frames), Be32(0)}));
  const Bytes Bomb = ZeroBomb(8 * HostileMiB);
  uint32_t Sequence = 0;
  auto Control = [&](uint8_t Dispose) {
    return Concat({Be32(Sequence++),
                   Be32(Side),
                   Be32(Side),
                   Be32(0),
                   Be32(0),
                   Be16(1),
                   Be16(10),
                   {Dispose, 1}});
  };
  B.Chunk("fcTL", Control(2)).Idat(Bomb);
  for (uint32_t F = 1; F < Frames; ++F) {
    B.Chunk("fcTL", Control(static_cast<uint8_t>(F % 3)));
    B.Chunk("fdAT", Concat({Be32(Sequence++), Bomb}));
  }
  const Bytes File = B.Iend().Data();
  const int64_t Canvas = int64_t{Side} * Side * 4;
  // Room for the inflaters and the sanitizer's own: far less than the frames would take together.
  const int64_t Bound = 3 * Canvas + 32 * HostileMiB + 2 * static_cast<int64_t>(File.size());
  const TOutcome Outcome = RunIsolated(
      [&] {
        const auto Document = Load(File);
        TAnimationComposer Composer(*Document);
        int32_t Composed = 0;
        while (Composer.ComposeNext())
          ++Composed;
        if (Composed != static_cast<int32_t>(Frames) || Composer.Problem())
          throw std::runtime_error(Composer.Problem().value_or("frames missing"));
      },
      Bound);
  EXPECT_EQ(Outcome.Result, "OK");
  if (Outcome.PeakGrowth >= 0) {
    EXPECT_LE(Outcome.PeakGrowth, Bound) << "peak resident growth in bytes";
  }
}

// Giving the frame data back, each frame's compressed data goes once it is decoded: after a
// play of three incompressible frames the document holds the two images and hardly any of
// the data, where keeping it holds all of it (measured in a forked child, resident memory
// from before the load to the end of the play).
TEST(AnimationComposer, GivingTheFrameDataBackLetsEachFramesDataGo) {
  if (UnderAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer's shadow memory counts in the resident size";
  constexpr uint32_t Side = 768, Frames = 3;
  const Bytes File = IncompressibleAnimation(Side, Frames, SIZE_MAX);
  const double Image = double(Side) * Side * 4; // about one frame's compressed data
  for (const TFrameDataUse Use : {TFrameDataUse::GiveBack, TFrameDataUse::Keep}) {
    SCOPED_TRACE(Use == TFrameDataUse::GiveBack ? "giving back" : "keeping");
    const std::string Result = RunInChild([&] {
      const int64_t Before = ResidentSize();
      const auto Document = Load(File);
      TAnimationComposer Composer(*Document, Use);
      int32_t Composed = 0;
      while (Composer.ComposeNext())
        ++Composed;
      if (Composed != static_cast<int32_t>(Frames))
        return Composer.Problem().value_or("frames missing");
      return std::to_string(double(ResidentSize() - Before) / Image);
    });
    ASSERT_FALSE(Result.empty() || !std::isdigit(static_cast<unsigned char>(Result[0]))) << Result;
    // Two images (the canvas and the frame) and, kept, three frames' data.
    const double Held = std::atof(Result.c_str());
    if (Use == TFrameDataUse::GiveBack) {
      EXPECT_LE(Held, 2.75) << Result;
    } else {
      EXPECT_GE(Held, 4.5) << Result;
    }
  }
}

TEST(AnimationComposer, BlendOverFollowsTheCompositingEquations) {
  // Opaque and fully transparent sources, and a half-transparent one over half-transparent
  // and transparent destinations.
  EXPECT_EQ(BlendPixelOver(0xFF102030, 0x80405060), 0xFF102030u);
  EXPECT_EQ(BlendPixelOver(0x00102030, 0x80405060), 0x80405060u);
  EXPECT_EQ(BlendPixelOver(0x80FF0000, 0x00000000), 0x80FF0000u);
  // as = 128/255, ad = 1: a = 1, red = 255 × 128/255 = 128, blue = 255 × 127/255 = 127.
  EXPECT_EQ(BlendPixelOver(0x80FF0000, 0xFF0000FF), 0xFF80007Fu);
}

TEST(AnimationComposer, DelayInMilliseconds) {
  TFrameControl C;
  C.DelayNumerator = 1;
  C.DelayDenominator = 3;
  EXPECT_EQ(FrameDelayMilliseconds(C), 333u);
  C.DelayDenominator = 0; // counts as 100
  EXPECT_EQ(FrameDelayMilliseconds(C), 10u);
  C.DelayNumerator = 65535;
  C.DelayDenominator = 1;
  EXPECT_EQ(FrameDelayMilliseconds(C), 65535000u);
}

} // namespace
