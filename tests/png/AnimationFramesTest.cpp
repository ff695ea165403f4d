// The frames of an animated file (acTL, fcTL, fdAT) follow an interlace change: every frame is
// re-laid like the image data, in as many fdAT chunks as before with the same sequence numbers,
// and a frame that cannot be re-laid refuses the whole change.
#include "ScanlineFixtures.h"
#include "support/ChunkTesting.h"

#include "png/PortableNetworkGraphic.h"
#include "png/ZLib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace scanline_fixtures;

using TChunks = std::vector<std::pair<std::string, Bytes>>;

// The image is 7 x 5 pixels: every Adam7 pass has pixels, some of them a partial row.
constexpr uint32_t ImageWidth = 7, ImageHeight = 5;

struct TFormat {
  const char* Name;
  uint8_t ColorType, BitDepth;
  int Bpp; // the filters' pixel byte step
  friend void PrintTo(const TFormat& Format, std::ostream* Out) { *Out << Format.Name; }
};

// Whole-byte pixels, and pixels that share a byte (moved at the bit level).
const TFormat Formats[] = {{"TrueColour8", 2, 8, 3}, {"Indexed2", 3, 2, 1}};

// One image of the file: the IDAT image or a frame.
struct TImage {
  uint32_t Width, Height;
  Bytes Raw; // rows without filter bytes
};

// The IDAT image and the two frames after it; the third frame is smaller than the image.
std::vector<TImage> Images(const TFormat& Format) {
  std::mt19937 Rng(Format.ColorType * 31u + Format.BitDepth);
  std::vector<TImage> Result;
  for (auto [W, H] : {std::pair{ImageWidth, ImageHeight}, {ImageWidth, ImageHeight}, {4u, 3u}}) {
    const auto Header = MakeHeader(static_cast<int32_t>(W), static_cast<int32_t>(H),
                                   Format.ColorType, Format.BitDepth);
    Result.push_back({W, H, RandomRawImage(*Header, Rng)});
  }
  return Result;
}

size_t RowBytes(const TFormat& Format, uint32_t Width) {
  return static_cast<size_t>(
      MakeHeader(static_cast<int32_t>(Width), 1, Format.ColorType, Format.BitDepth)->BytesPerRow());
}

// The filtered rows of Image laid out by Method: non-interlaced with the filter types varying
// from row to row, or that re-laid by the library's transcoder.
Bytes Scanlines(const TFormat& Format, const TImage& Image, TInterlaceMethod Method) {
  const Bytes Rows = FilterImage(Image.Raw, RowBytes(Format, Image.Width), Image.Height, Format.Bpp,
                                 {0, 1, 2, 3, 4});
  if (Method == imNone)
    return Rows;
  const auto Header =
      MakeHeader(static_cast<int32_t>(Image.Width), static_cast<int32_t>(Image.Height),
                 Format.ColorType, Format.BitDepth);
  TMemoryStream Stream;
  Stream.WriteBuffer(Rows.data(), static_cast<int64_t>(Rows.size()));
  Stream.SetPosition(0);
  TPngNonInterlacedToAdam7Transcoder(Stream, Header.get(), nullptr, nullptr).ConvertInterlacing();
  return Bytes(Stream.Memory(), Stream.Memory() + Stream.DataSize());
}

Bytes FrameControl(uint32_t Sequence, uint32_t Width, uint32_t Height, uint32_t X = 0,
                   uint32_t Y = 0) {
  return Concat(
      {Be32(Sequence), Be32(Width), Be32(Height), Be32(X), Be32(Y), Be16(1), Be16(10), {0, 0}});
}

// Pieces of Z as the payloads of Count fdAT chunks numbered from Sequence.
TChunks FrameData(uint32_t Sequence, const Bytes& Z, size_t Count) {
  TChunks Chunks;
  const size_t Piece = (Z.size() + Count - 1) / Count;
  for (size_t I = 0; I < Count; ++I) {
    const auto From = Z.begin() + static_cast<std::ptrdiff_t>(std::min(Z.size(), I * Piece));
    const auto To = Z.begin() + static_cast<std::ptrdiff_t>(std::min(Z.size(), (I + 1) * Piece));
    Chunks.emplace_back("fdAT",
                        Concat({Be32(Sequence + static_cast<uint32_t>(I)), Bytes(From, To)}));
  }
  return Chunks;
}

// The chunks after IHDR of a three-frame animation whose first frame is the IDAT image:
// frame 2 covers the image in one fdAT, frame 3 (4 x 3 at 2, 1) is split into three.
TChunks AnimationChunks(const TFormat& Format, const std::vector<TImage>& Frames,
                        TInterlaceMethod Method = imNone) {
  TChunks Chunks;
  if (Format.ColorType == ctIndexedColor)
    Chunks.emplace_back("PLTE", Bytes{0, 0, 0, 255, 0, 0, 0, 255, 0, 250, 250, 250});
  Chunks.emplace_back("acTL", Concat({Be32(3), Be32(0)}));
  Chunks.emplace_back("fcTL", FrameControl(0, ImageWidth, ImageHeight));
  Chunks.emplace_back("IDAT", Deflate(Scanlines(Format, Frames[0], Method)));
  Chunks.emplace_back("fcTL", FrameControl(1, ImageWidth, ImageHeight));
  Chunks.emplace_back("fdAT", Concat({Be32(2), Deflate(Scanlines(Format, Frames[1], Method))}));
  Chunks.emplace_back("fcTL", FrameControl(3, 4, 3, 2, 1));
  for (auto& Chunk : FrameData(4, Deflate(Scanlines(Format, Frames[2], Method)), 3))
    Chunks.push_back(std::move(Chunk));
  Chunks.emplace_back("tEXt", Concat({Text("Comment"), {0}, Text("three frames")}));
  return Chunks;
}

Bytes FileOf(const TFormat& Format, const TChunks& Chunks, TInterlaceMethod Method = imNone) {
  PngBuilder Builder;
  Builder.Ihdr(ImageWidth, ImageHeight, Format.BitDepth, Format.ColorType, Method);
  for (const auto& [Name, Data] : Chunks)
    Builder.Chunk(Name, Data);
  return Builder.Iend().Data();
}

// The chunks of a file after IHDR, without IEND.
TChunks ChunksOfFile(const Bytes& File) {
  TChunks Chunks;
  for (size_t At = 8 + 25; At + 12 <= File.size();) {
    const uint32_t Length = ReadBe32(File, At);
    const auto Start = File.begin() + static_cast<std::ptrdiff_t>(At);
    std::string Name(Start + 4, Start + 8);
    if (Name != "IEND")
      Chunks.emplace_back(std::move(Name), Bytes(Start + 8, Start + 8 + Length));
    At += 12 + Length;
  }
  return Chunks;
}

// Each chunk's name, with the sequence number of an fcTL or fdAT.
std::vector<std::string> NamesAndSequenceNumbers(const TChunks& Chunks) {
  std::vector<std::string> Result;
  for (const auto& [Name, Data] : Chunks)
    Result.push_back(
        Name == "fcTL" || Name == "fdAT" ? Name + " " + std::to_string(ReadBe32(Data, 0)) : Name);
  return Result;
}

// Decodes every image of a saved file (the IDAT image, then each frame after it) the way a
// viewer does: joins its data, inflates it, undoes the interlacing with the library's
// transcoder and unfilters the rows. The inflated data must be exactly the layout's size.
std::vector<TImage> Decode(const TFormat& Format, const Bytes& File) {
  const bool Adam7 = File[8 + 8 + 12] == 1;
  std::vector<TImage> Images;
  std::vector<Bytes> Streams;
  for (const auto& [Name, Data] : ChunksOfFile(File)) {
    if (Name == "IDAT" || (Name == "fcTL" && !Streams.empty())) {
      const bool IsFrame = Name == "fcTL";
      Images.push_back({IsFrame ? ReadBe32(Data, 4) : ImageWidth,
                        IsFrame ? ReadBe32(Data, 8) : ImageHeight,
                        {}});
      Streams.emplace_back(IsFrame ? Bytes{} : Data);
    } else if (Name == "fdAT") {
      Streams.back().insert(Streams.back().end(), Data.begin() + 4, Data.end());
    }
  }
  for (size_t I = 0; I < Images.size(); ++I) {
    TImage& Image = Images[I];
    const auto Header =
        MakeHeader(static_cast<int32_t>(Image.Width), static_cast<int32_t>(Image.Height),
                   Format.ColorType, Format.BitDepth, Adam7 ? 1 : 0);
    TMemoryStream Inflated;
    ZDecompress(Streams[I].data(), static_cast<int64_t>(Streams[I].size()), Inflated);
    const size_t N = RowBytes(Format, Image.Width);
    EXPECT_EQ(Inflated.DataSize(),
              Adam7 ? Adam7ImageDataSize(*Header) : static_cast<int64_t>((N + 1) * Image.Height))
        << "image " << I;
    if (Adam7) {
      Inflated.SetPosition(0);
      TPngAdam7ToNonInterlacedTranscoder(Inflated, Header.get(), nullptr, nullptr)
          .ConvertInterlacing();
    }
    const Bytes Rows(Inflated.Memory(), Inflated.Memory() + Inflated.DataSize());
    size_t Offset = 0;
    Image.Raw = RefUnfilterRows(Rows, Offset, N, Image.Height, Format.Bpp);
  }
  return Images;
}

void ExpectSameImages(const std::vector<TImage>& Actual, const std::vector<TImage>& Expected) {
  ASSERT_EQ(Actual.size(), Expected.size());
  for (size_t I = 0; I < Actual.size(); ++I) {
    SCOPED_TRACE("image " + std::to_string(I));
    EXPECT_EQ(Actual[I].Width, Expected[I].Width);
    EXPECT_EQ(Actual[I].Height, Expected[I].Height);
    EXPECT_EQ(Actual[I].Raw, Expected[I].Raw);
  }
}

// Loads File, switches it to Method, saves it and checks what was saved: pngcheck accepts it,
// the header names the method, the chunks and their sequence numbers are those of File, a
// frame's pieces differ in size by one byte at most, and every image decodes to Expected.
Bytes Reinterlace(const TFormat& Format, const Bytes& File, TInterlaceMethod Method,
                  const std::vector<TImage>& Expected) {
  TPortableNetworkGraphic Doc;
  Doc.LoadFromStream(*StreamOf(File));
  Doc.SetInterlaceMethod(Method);
  const Bytes Output = Save(Doc);
  const std::string Path = PngBuilder(false).Raw(Output).WriteFile(
      std::string("animated-") + Format.Name + (Method == imAdam7 ? "-adam7.png" : "-none.png"));
  EXPECT_EQ(Pngcheck(Path), 0) << "pngcheck refuses " << Path;
  EXPECT_EQ(Output[8 + 8 + 12], Method);
  const TChunks Chunks = ChunksOfFile(Output);
  EXPECT_EQ(NamesAndSequenceNumbers(Chunks), NamesAndSequenceNumbers(ChunksOfFile(File)));
  std::vector<size_t> Pieces;
  for (const auto& [Name, Data] : Chunks)
    if (Name == "fdAT" && ReadBe32(Data, 0) >= 4)
      Pieces.push_back(Data.size() - 4);
  if (!Pieces.empty()) {
    EXPECT_LE(*std::max_element(Pieces.begin(), Pieces.end()) -
                  *std::min_element(Pieces.begin(), Pieces.end()),
              1u);
  }
  ExpectSameImages(Decode(Format, Output), Expected);
  return Output;
}

class AnimatedInterlaceSwitch : public testing::TestWithParam<TFormat> {};
INSTANTIATE_TEST_SUITE_P(Formats, AnimatedInterlaceSwitch, testing::ValuesIn(Formats),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_P(AnimatedInterlaceSwitch, EveryFrameFollowsToAdam7AndBack) {
  const TFormat& Format = GetParam();
  ASSERT_NE(Pngcheck(PngBuilder().Ihdr(1, 1, 8, 0).ImageData({0, 0}).Iend().WriteFile("x.png")),
            127)
      << "pngcheck cannot be run (Debian package pngcheck)";
  const std::vector<TImage> Frames = Images(Format);
  const Bytes Input = FileOf(Format, AnimationChunks(Format, Frames));
  ExpectSameImages(Decode(Format, Input), Frames);
  {
    SCOPED_TRACE("to Adam7");
    const Bytes Adam7 = Reinterlace(Format, Input, imAdam7, Frames);
    SCOPED_TRACE("back to none");
    Reinterlace(Format, Adam7, imNone, Frames);
  }
}

// --- Frames that cannot be re-laid -----------------------------------------------------------

struct TBrokenCase {
  const char* Name;
  // Breaks frame 3 (after the sound frame 2) or adds an fdAT that belongs to no frame, in
  // chunks laid out by the method given.
  std::function<void(TChunks&, const std::vector<TImage>&, TInterlaceMethod)> Break;
  std::string Expected;
  friend void PrintTo(const TBrokenCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

const TFormat& Rgb8 = Formats[0];

// The index of the first chunk named Name whose sequence number is Sequence.
size_t IndexOf(const TChunks& Chunks, const std::string& Name, uint32_t Sequence) {
  for (size_t I = 0; I < Chunks.size(); ++I)
    if (Chunks[I].first == Name && ReadBe32(Chunks[I].second, 0) == Sequence)
      return I;
  throw std::runtime_error("no " + Name + " " + std::to_string(Sequence));
}

size_t IndexOfImageData(const TChunks& Chunks) {
  for (size_t I = 0; I < Chunks.size(); ++I)
    if (Chunks[I].first == "IDAT")
      return I;
  throw std::runtime_error("no IDAT");
}

// Replaces the size fields of frame 3's fcTL.
auto FrameSize(uint32_t Width, uint32_t Height) {
  return [=](TChunks& Chunks, const std::vector<TImage>&, TInterlaceMethod) {
    Chunks[IndexOf(Chunks, "fcTL", 3)].second = FrameControl(3, Width, Height);
  };
}

// Adds an fdAT chunk in front of the chunk that At finds.
auto StrayFrameData(std::function<size_t(const TChunks&)> At) {
  return [=](TChunks& Chunks, const std::vector<TImage>&, TInterlaceMethod) {
    Chunks.insert(Chunks.begin() + static_cast<std::ptrdiff_t>(At(Chunks)),
                  {"fdAT", Concat({Be32(9), Deflate({0})})});
  };
}

const TBrokenCase BrokenCases[] = {
    {"CorruptZlibStream",
     [](TChunks& Chunks, const std::vector<TImage>&, TInterlaceMethod) {
       Bytes& Middle = Chunks[IndexOf(Chunks, "fdAT", 5)].second;
       std::fill(Middle.begin() + 4, Middle.end(), 0xFF);
     },
     "Animation frame 3: Error during decompression"},
    {"DataShortOfTheRows",
     [](TChunks& Chunks, const std::vector<TImage>& Frames, TInterlaceMethod Method) {
       Bytes Rows = Scanlines(Rgb8, Frames[2], Method);
       Rows.resize(Rows.size() - 3);
       const TChunks Data = FrameData(4, Deflate(Rows), 3);
       for (size_t I = 0; I < 3; ++I)
         Chunks[IndexOf(Chunks, "fdAT", 4 + static_cast<uint32_t>(I))] = Data[I];
     },
     "Animation frame 3: Data not complete"},
    {"WiderThanTheImage", FrameSize(ImageWidth + 1, 3), "Animation frame 3: larger than the image"},
    {"TallerThanTheImage", FrameSize(4, ImageHeight + 1),
     "Animation frame 3: larger than the image"},
    {"ZeroWidth", FrameSize(0, 3), "Animation frame 3: width or height of 0"},
    {"ZeroHeight", FrameSize(4, 0), "Animation frame 3: width or height of 0"},
    {"ShortFrameControl",
     [](TChunks& Chunks, const std::vector<TImage>&, TInterlaceMethod) {
       Chunks[IndexOf(Chunks, "fcTL", 3)].second.resize(25);
     },
     "Animation frame 3: fcTL chunk too short"},
    {"FrameDataWithoutItsSequenceNumber",
     [](TChunks& Chunks, const std::vector<TImage>&, TInterlaceMethod) {
       Chunks[IndexOf(Chunks, "fdAT", 6)].second = {0, 0, 0};
     },
     "Animation frame 3: fdAT chunk too short"},
    {"FrameDataRightAfterTheImageData",
     StrayFrameData([](const TChunks& Chunks) { return IndexOfImageData(Chunks) + 1; }),
     "fdAT chunk without a preceding fcTL chunk"},
    {"FrameDataBeforeTheImageData", StrayFrameData(IndexOfImageData),
     "fdAT chunk before the image data"},
};

class AnimatedInterlaceRefusal : public testing::TestWithParam<TBrokenCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, AnimatedInterlaceRefusal, testing::ValuesIn(BrokenCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The image data and frame 2 could be re-laid; the broken frame refuses the change, and the
// document saves exactly as before, in both directions.
TEST_P(AnimatedInterlaceRefusal, NamesTheProblemAndChangesNothing) {
  const std::vector<TImage> Frames = Images(Rgb8);
  for (const TInterlaceMethod From : {imNone, imAdam7}) {
    SCOPED_TRACE(From == imNone ? "to Adam7" : "to none");
    TChunks Chunks = AnimationChunks(Rgb8, Frames, From);
    GetParam().Break(Chunks, Frames, From);
    TPortableNetworkGraphic Doc;
    Doc.LoadFromStream(*StreamOf(FileOf(Rgb8, Chunks, From)));
    const Bytes Before = Save(Doc);
    EXPECT_EQ(MessageOf([&] { Doc.SetInterlaceMethod(From == imNone ? imAdam7 : imNone); }),
              GetParam().Expected);
    EXPECT_EQ(Doc.GetInterlaceMethod(), From);
    EXPECT_EQ(Save(Doc), Before);
  }
}

} // namespace
