#include "AnimationFixtures.h"

#include "png/ScanlineFixtures.h"

#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>

namespace animation_fixtures {

namespace {

// The pixels Pixels packed into one row at the animation's bit depth, MSB first, with its
// filter byte 0 in front.
Bytes PackRow(const TTestAnimation& A, const std::vector<TSamples>& Pixels) {
  Bytes Row{0};
  uint32_t Bits = 0;
  int Filled = 0;
  for (const TSamples& Pixel : Pixels)
    for (int C = 0; C < PngChannelCount(A.ColorType); ++C) {
      if (A.BitDepth == 16) {
        Row.push_back(static_cast<uint8_t>(Pixel[C] >> 8));
        Row.push_back(static_cast<uint8_t>(Pixel[C]));
        continue;
      }
      Bits = Bits << A.BitDepth | Pixel[C];
      Filled += A.BitDepth;
      if (Filled == 8) {
        Row.push_back(static_cast<uint8_t>(Bits));
        Bits = 0;
        Filled = 0;
      }
    }
  if (Filled > 0)
    Row.push_back(static_cast<uint8_t>(Bits << (8 - Filled)));
  return Row;
}

Bytes FrameControl(uint32_t Sequence, const TTestFrame& F) {
  return Concat({Be32(Sequence),
                 Be32(F.Image.Width),
                 Be32(F.Image.Height),
                 Be32(F.X),
                 Be32(F.Y),
                 Be16(F.DelayNumerator),
                 Be16(F.DelayDenominator),
                 {F.Dispose, F.Blend}});
}

// Source over Destination, both not premultiplied, from the compositing equations:
// a = as + ad (1 - as), c = (cs as + cd ad (1 - as)) / a, rounded to the nearest level. A fully
// transparent source adds nothing: the destination stays as it is.
uint32_t Over(uint32_t Source, uint32_t Destination) {
  const double As = (Source >> 24) / 255.0, Ad = (Destination >> 24) / 255.0;
  if (As == 0)
    return Destination;
  const double A = As + Ad * (1 - As);
  uint32_t Result = static_cast<uint32_t>(std::lround(A * 255)) << 24;
  // Each channel's numerator and denominator in whole numbers (times 255 × 255), so that a
  // result that lies exactly halfway is rounded as such.
  const uint32_t S = Source >> 24, D = Destination >> 24;
  for (int Shift : {16, 8, 0}) {
    const double Cs = (Source >> Shift) & 0xFF, Cd = (Destination >> Shift) & 0xFF;
    const double Numerator = Cs * S * 255 + Cd * D * (255 - S);
    const double Denominator = S * 255.0 + D * (255.0 - S);
    Result |= static_cast<uint32_t>(std::lround(Numerator / Denominator)) << Shift;
  }
  return Result;
}

// Random pixels for a frame; Sample draws one pixel.
TTestImage RandomImage(uint32_t W, uint32_t H, std::mt19937& Rng,
                       const std::function<TSamples(std::mt19937&)>& Sample) {
  TTestImage Image{W, H, {}};
  for (uint32_t I = 0; I < W * H; ++I)
    Image.Samples.push_back(Sample(Rng));
  return Image;
}

struct TShape {
  uint32_t W, H, X, Y;
  uint8_t Dispose, Blend;
};

// An animation of Shapes (frame 0 covers the canvas when the default image is a frame).
TTestAnimation Make(std::string Name, uint32_t W, uint32_t H, uint8_t Depth, uint8_t ColorType,
                    const std::vector<TShape>& Shapes,
                    const std::function<TSamples(std::mt19937&)>& Sample, unsigned Seed) {
  std::mt19937 Rng(Seed);
  TTestAnimation A;
  A.Name = std::move(Name);
  A.Width = W;
  A.Height = H;
  A.BitDepth = Depth;
  A.ColorType = ColorType;
  uint16_t Delay = 0;
  for (const TShape& S : Shapes) {
    TTestFrame F;
    F.Image = RandomImage(S.W, S.H, Rng, Sample);
    F.X = S.X;
    F.Y = S.Y;
    F.Dispose = S.Dispose;
    F.Blend = S.Blend;
    F.DelayNumerator = Delay;
    F.DelayDenominator = Delay % 3 == 0 ? 0 : 100;
    Delay = static_cast<uint16_t>(Delay + 7);
    A.Frames.push_back(std::move(F));
  }
  return A;
}

uint16_t Max(uint8_t Depth) {
  return static_cast<uint16_t>((1u << Depth) - 1);
}

// Every sample random at Depth; the alpha sample (the last of colour types 4 and 6) either
// random too or only fully transparent or opaque.
std::function<TSamples(std::mt19937&)> Random(uint8_t ColorType, uint8_t Depth, bool BinaryAlpha) {
  return [=](std::mt19937& Rng) {
    TSamples S{};
    const int N = PngChannelCount(ColorType);
    for (int C = 0; C < N; ++C)
      S[C] = static_cast<uint16_t>(Rng() & Max(Depth));
    if (BinaryAlpha && (ColorType == 4 || ColorType == 6))
      S[N - 1] = Rng() % 2 ? Max(Depth) : 0;
    return S;
  };
}

// Samples drawn from Choices only, so that a tRNS key colour occurs often.
std::function<TSamples(std::mt19937&)> OneOf(std::vector<TSamples> Choices) {
  return [=](std::mt19937& Rng) { return Choices[Rng() % Choices.size()]; };
}

// Frames that use every dispose and blend operation, with offsets; frame 0 covers the canvas.
std::vector<TShape> EveryOperation(uint32_t W, uint32_t H) {
  return {
      {W, H, 0, 0, 0, 0},         {5, 4, 2, 3, 1, 1}, {6, 6, W - 6, H - 6, 2, 1},
      {4, 3, 0, H - 3, 0, 0},     {W, H, 0, 0, 2, 1}, {3, 3, W - 3, 0, 1, 0},
      {W - 1, H - 1, 1, 1, 0, 1},
  };
}

} // namespace

uint32_t TTestAnimation::Pixel(const TSamples& S) const {
  const Bytes& T = Transparency ? *Transparency : Bytes{};
  auto Key = [&](size_t I) { return static_cast<uint16_t>(T[2 * I] << 8 | T[2 * I + 1]); };
  auto Eight = [&](uint16_t V) {
    return BitDepth == 16 ? uint32_t{V} >> 8 : uint32_t{V} * 255 / Max(BitDepth);
  };
  switch (ColorType) {
  case 0: {
    const uint32_t G = Eight(S[0]);
    const uint32_t A = Transparency && S[0] == Key(0) ? 0 : 255;
    return A << 24 | G << 16 | G << 8 | G;
  }
  case 2: {
    const bool Keyed = Transparency && S[0] == Key(0) && S[1] == Key(1) && S[2] == Key(2);
    return (Keyed ? 0u : 0xFF000000u) | Eight(S[0]) << 16 | Eight(S[1]) << 8 | Eight(S[2]);
  }
  case 3: {
    const uint32_t A = S[0] < T.size() ? T[S[0]] : 255;
    return A << 24 | uint32_t{Palette[3 * S[0]]} << 16 | uint32_t{Palette[3 * S[0] + 1]} << 8 |
           Palette[3 * S[0] + 2];
  }
  case 4: {
    const uint32_t G = Eight(S[0]);
    return Eight(S[1]) << 24 | G << 16 | G << 8 | G;
  }
  default:
    return Eight(S[3]) << 24 | Eight(S[0]) << 16 | Eight(S[1]) << 8 | Eight(S[2]);
  }
}

Bytes Scanlines(const TTestAnimation& A, const TTestImage& Image) {
  Bytes Out;
  auto At = [&](uint32_t X, uint32_t Y) { return Image.Samples[Y * Image.Width + X]; };
  if (A.Interlace == 0) {
    for (uint32_t Y = 0; Y < Image.Height; ++Y) {
      std::vector<TSamples> Row;
      for (uint32_t X = 0; X < Image.Width; ++X)
        Row.push_back(At(X, Y));
      const Bytes Packed = PackRow(A, Row);
      Out.insert(Out.end(), Packed.begin(), Packed.end());
    }
    return Out;
  }
  // Adam7: pass p takes the pixels at rows RowStart + k RowStep and columns ColStart + k ColStep.
  const uint32_t RowStart[] = {0, 0, 4, 0, 2, 0, 1}, RowStep[] = {8, 8, 8, 4, 4, 2, 2};
  const uint32_t ColStart[] = {0, 4, 0, 2, 0, 1, 0}, ColStep[] = {8, 8, 4, 4, 2, 2, 1};
  for (int P = 0; P < 7; ++P)
    for (uint32_t Y = RowStart[P]; Y < Image.Height; Y += RowStep[P]) {
      std::vector<TSamples> Row;
      for (uint32_t X = ColStart[P]; X < Image.Width; X += ColStep[P])
        Row.push_back(At(X, Y));
      if (Row.empty())
        break; // a pass without columns has no rows either
      const Bytes Packed = PackRow(A, Row);
      Out.insert(Out.end(), Packed.begin(), Packed.end());
    }
  return Out;
}

TChunks TTestAnimation::Chunks() const {
  TChunks C;
  if (!Palette.empty())
    C.emplace_back("PLTE", Palette);
  if (Transparency)
    C.emplace_back("tRNS", *Transparency);
  C.emplace_back("acTL", Concat({Be32(static_cast<uint32_t>(Frames.size())), Be32(Plays)}));
  uint32_t Sequence = 0;
  size_t First = 0;
  if (DefaultImageIsFrame) {
    C.emplace_back("fcTL", FrameControl(Sequence++, Frames[0]));
    C.emplace_back("IDAT", Deflate(Scanlines(*this, Frames[0].Image)));
    First = 1;
  } else {
    C.emplace_back("IDAT", Deflate(Scanlines(*this, DefaultImage)));
  }
  for (size_t I = First; I < Frames.size(); ++I) {
    C.emplace_back("fcTL", FrameControl(Sequence++, Frames[I]));
    const Bytes Z = Deflate(Scanlines(*this, Frames[I].Image));
    const size_t Cut = I % 2 ? Z.size() / 2 : Z.size();
    C.emplace_back("fdAT", Concat({Be32(Sequence++), Bytes(Z.begin(), Z.begin() + Cut)}));
    if (Cut < Z.size())
      C.emplace_back("fdAT", Concat({Be32(Sequence++), Bytes(Z.begin() + Cut, Z.end())}));
  }
  return C;
}

Bytes TTestAnimation::FileOf(const TChunks& Chunks) const {
  PngBuilder B;
  B.Ihdr(Width, Height, BitDepth, ColorType, Interlace);
  for (const auto& [ChunkName, Data] : Chunks)
    B.Chunk(ChunkName, Data);
  B.Iend();
  return B.Data();
}

std::vector<TPixels> ReferenceFrames(const TTestAnimation& A) {
  std::vector<TPixels> Result;
  TPixels Canvas(A.Width * A.Height, 0); // fully transparent black at the start of a play
  TPixels Saved;
  for (size_t I = 0; I < A.Frames.size(); ++I) {
    const TTestFrame& F = A.Frames[I];
    if (I > 0) {
      // The previous frame's dispose operation, now that the next frame comes.
      const TTestFrame& P = A.Frames[I - 1];
      const bool ToBackground = P.Dispose == 1 || (P.Dispose == 2 && I - 1 == 0);
      for (uint32_t Y = P.Y; Y < P.Y + P.Image.Height; ++Y)
        for (uint32_t X = P.X; X < P.X + P.Image.Width; ++X) {
          if (ToBackground)
            Canvas[Y * A.Width + X] = 0;
          else if (P.Dispose == 2)
            Canvas[Y * A.Width + X] = Saved[Y * A.Width + X];
        }
    }
    if (F.Dispose == 2)
      Saved = Canvas;
    for (uint32_t Y = 0; Y < F.Image.Height; ++Y)
      for (uint32_t X = 0; X < F.Image.Width; ++X) {
        const uint32_t Source = A.Pixel(F.Image.Samples[Y * F.Image.Width + X]);
        uint32_t& Target = Canvas[(F.Y + Y) * A.Width + F.X + X];
        Target = F.Blend == 0 ? Source : Over(Source, Target);
      }
    Result.push_back(Canvas);
  }
  return Result;
}

std::vector<TTestAnimation> AnimationFixtures() {
  std::vector<TTestAnimation> All;

  All.push_back(
      Make("Rgba8EveryOperation", 12, 10, 8, 6, EveryOperation(12, 10), Random(6, 8, false), 1));

  All.push_back(
      Make("Rgba8BinaryAlpha", 12, 10, 8, 6, EveryOperation(12, 10), Random(6, 8, true), 2));
  All.back().PillowFollowsRules = true;

  for (const bool Partial : {false, true}) {
    // The default image is no frame. Pillow starts the first play on the default image rather
    // than on a transparent canvas, blends true-colour frames over without their key colour and
    // disposes them to opaque black: it follows the rules where frame 0 covers the canvas, every
    // blend is "source" and no dispose operation is "background".
    const std::vector<TSamples> Colours = {{10, 20, 30, 0}, {200, 100, 50, 0}, {0, 255, 0, 0}};
    const std::vector<TShape> Shapes = Partial ? std::vector<TShape>{{7, 5, 2, 1, 0, 0},
                                                                     {11, 9, 0, 0, 2, 1},
                                                                     {4, 4, 7, 5, 1, 1},
                                                                     {6, 3, 0, 6, 0, 1}}
                                               : std::vector<TShape>{{11, 9, 0, 0, 0, 0},
                                                                     {5, 9, 0, 0, 2, 0},
                                                                     {4, 4, 7, 5, 0, 0},
                                                                     {6, 3, 0, 6, 0, 0},
                                                                     {3, 3, 8, 6, 2, 0}};
    TTestAnimation A =
        Make(Partial ? "Rgb8KeyDefaultImageNotAFramePartial" : "Rgb8KeyDefaultImageNotAFrame", 11,
             9, 8, 2, Shapes, OneOf(Colours), 3);
    A.Transparency = Concat({Be16(200), Be16(100), Be16(50)});
    A.DefaultImageIsFrame = false;
    std::mt19937 Rng(33);
    A.DefaultImage = RandomImage(11, 9, Rng, OneOf(Colours));
    A.PillowFollowsRules = !Partial;
    A.Plays = 3;
    All.push_back(std::move(A));
  }

  for (const uint8_t Interlace : {uint8_t{0}, uint8_t{1}}) {
    TTestAnimation A = Make(Interlace ? "Palette1TransparencyAdam7" : "Palette1Transparency", 13, 9,
                            1, 3, EveryOperation(13, 9), Random(3, 1, false), 4 + Interlace);
    A.Interlace = Interlace;
    A.Palette = {255, 0, 0, 0, 0, 255};
    A.Transparency = Bytes{0x60}; // entry 0 partly transparent, entry 1 opaque
    A.Frames[0].Dispose = 2;      // "previous" for the first frame means "background"
    All.push_back(std::move(A));
  }

  All.push_back(
      Make("Rgba16EveryOperation", 12, 10, 16, 6, EveryOperation(12, 10), Random(6, 16, false), 6));
  for (const uint8_t Interlace : {uint8_t{0}, uint8_t{1}}) {
    TTestAnimation A = Make(Interlace ? "Rgba16BinaryAlphaAdam7" : "Rgba16BinaryAlpha", 11, 10, 16,
                            6, EveryOperation(11, 10), Random(6, 16, true), 7 + Interlace);
    A.Interlace = Interlace;
    A.PillowFollowsRules = !Interlace; // Pillow 9.4 fails on interlaced 16-bit frames
    All.push_back(std::move(A));
  }
  {
    // The key matches whole 16-bit samples only: colours that agree in their high bytes stay.
    TTestAnimation A =
        Make("Rgb16Key", 9, 8, 16, 2, EveryOperation(9, 8),
             OneOf({{0x1234, 0x5678, 0x9ABC, 0}, {0x1299, 0x5678, 0x9ABC, 0}, {7, 8, 9, 0}}), 8);
    A.Transparency = Concat({Be16(0x1234), Be16(0x5678), Be16(0x9ABC)});
    A.PillowFollowsRules = false; // Pillow compares the key after cutting to 8 bits
    All.push_back(std::move(A));
  }
  {
    TTestAnimation A =
        Make("Grey2KeyAdam7", 10, 9, 2, 0, EveryOperation(10, 9), Random(0, 2, false), 9);
    A.Interlace = 1;
    A.Transparency = Be16(1);
    All.push_back(std::move(A));
  }
  All.push_back(Make("GreyAlpha8", 9, 8, 8, 4, EveryOperation(9, 8), Random(4, 8, false), 10));
  {
    TTestAnimation A =
        Make("Palette8Transparency", 9, 8, 8, 3, EveryOperation(9, 8), OneOf({{0}, {1}, {2}}), 11);
    A.Palette = {1, 2, 3, 40, 50, 60, 250, 251, 252};
    A.Transparency = Bytes{0, 128}; // entry 2 has no alpha: opaque
    All.push_back(std::move(A));
  }
  {
    // The other formats, Adam7 and not in turn: grey with a key colour, palettes with tRNS,
    // grey with alpha at 16 bits.
    struct TFormat {
      const char* Name;
      uint8_t ColorType, Depth;
    };
    const TFormat Others[] = {{"Grey1Key", 0, 1},
                              {"Grey4KeyAdam7", 0, 4},
                              {"Grey8Key", 0, 8},
                              {"Grey16KeyAdam7", 0, 16},
                              {"Palette2Transparency", 3, 2},
                              {"Palette4TransparencyAdam7", 3, 4},
                              {"GreyAlpha16Adam7", 4, 16},
                              {"Rgb8", 2, 8}};
    unsigned Seed = 20;
    for (const TFormat& F : Others) {
      const std::string Name = F.Name;
      TTestAnimation A = Make(Name, 10, 9, F.Depth, F.ColorType, EveryOperation(10, 9),
                              Random(F.ColorType, F.Depth, false), Seed++);
      A.Interlace = Name.find("Adam7") != std::string::npos ? 1 : 0;
      if (F.ColorType == 0)
        A.Transparency = Be16(static_cast<uint16_t>(Max(F.Depth) / 3));
      if (F.ColorType == 3) {
        for (uint32_t I = 0; I <= Max(F.Depth); ++I)
          A.Palette.insert(A.Palette.end(),
                           {static_cast<uint8_t>(I * 17), static_cast<uint8_t>(255 - I * 13),
                            static_cast<uint8_t>(I * 5)});
        A.Transparency = Bytes{0, 90, 180}; // the entries past these are opaque
      }
      All.push_back(std::move(A));
    }
  }
  return All;
}

} // namespace animation_fixtures
