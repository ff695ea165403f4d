// Writes the viewer's sample image: a colourful 128 × 96 RGBA picture whose alpha fades out
// towards the right edge, with one chunk of most kinds the viewer has a view for and a private
// chunk the library does not know.
//
//   lumora_make_sample OUT.png
#include "png/PortableNetworkGraphic.h"

#include <cmath>
#include <cstdio>
#include <exception>

namespace {

// The document with direct access to its named slots, which have no public setters.
class TSampleDocument : public TPortableNetworkGraphic {
public:
  void Build();
};

// The header and the pixel loops both take the size from these constants, so the rows match what
// the header declares.
constexpr int32_t Width = 128;
constexpr int32_t Height = 96;

// Fills the header first, because the chunks constructed with &Header and the casts to format
// classes below depend on it, and compresses the finished rows last.
void TSampleDocument::Build() {
  TChunkPngImageHeader& Header = *FImageHeader;
  Header.SetWidth(Width);
  Header.SetHeight(Height);
  Header.SetBitDepth(8);
  Header.SetColorType(ctTrueColorAlpha);
  Header.SetInterlaceMethod(imNone);

  FGammaChunk = std::make_unique<TChunkPngGamma>(&Header);
  // PNG stores gamma times 100000, so this is 0.45455, about 1/2.2; the chromaticities below use
  // the same scale.
  FGammaChunk->SetGamma(45455);
  FChromaChunk = std::make_unique<TChunkPngPrimaryChromaticities>(&Header);
  FChromaChunk->SetWhiteX(31270);
  FChromaChunk->SetWhiteY(32900);
  FChromaChunk->SetRedX(64000);
  FChromaChunk->SetRedY(33000);
  FChromaChunk->SetGreenX(30000);
  FChromaChunk->SetGreenY(60000);
  FChromaChunk->SetBlueX(15000);
  FChromaChunk->SetBlueY(6000);
  // Unit 1 is the metre: 2835 pixels per metre × 0.0254 is about 72 per inch.
  SetPixelsPerUnitX(2835);
  SetPixelsPerUnitY(2835);
  SetPixelUnit(1);
  // SetModifiedTime writes into an existing tIME chunk only.
  FTimeChunk = std::make_unique<TChunkPngTime>(&Header);
  SetModifiedTime(EncodeDate(2026, 12, 22) + EncodeTime(3, 14, 15, 0));
  FSignificantBits = std::make_unique<TChunkPngSignificantBits>(&Header);
  // If the slot holds another format class, the cast gives null and the bits are left as
  // constructed.
  if (auto* Bits =
          dynamic_cast<TPngSignificantBitsFormat6*>(FSignificantBits->GetSignificantBits())) {
    Bits->SetRedBits(8);
    Bits->SetGreenBits(8);
    Bits->SetBlueBits(8);
    Bits->SetAlphaBits(8);
  }

  auto Title = std::make_unique<TChunkPngText>(&Header);
  Title->SetKeyword("Title");
  Title->SetText("PNG Lumora sample");
  AdditionalChunkList().Add(std::move(Title));
  auto Comment = std::make_unique<TChunkPngCompressedText>(&Header);
  Comment->SetKeyword("Comment");
  Comment->SetText("A hue sweep from left to right, darker towards the bottom, fading out on the "
                   "right so that the preview's checkerboard shows through.");
  AdditionalChunkList().Add(std::move(Comment));
  auto Background = std::make_unique<TChunkPngBackgroundColor>(&Header);
  if (auto* Color = dynamic_cast<TPngBackgroundColorFormat26*>(Background->GetBackground())) {
    Color->SetRedSampleValue(255);
    Color->SetGreenSampleValue(255);
    Color->SetBlueSampleValue(255);
  }
  AdditionalChunkList().Add(std::move(Background));
  // In PNG the letter case carries flags: the small l marks the chunk as ancillary, the small m as
  // private.
  auto Private = std::make_unique<TChunkPngUnknown>(ChunkNameOf("lmRa"));
  const char Payload[] = "lumora";
  // The size leaves out the terminating zero, so 6 bytes are written.
  Private->DataStream().WriteBuffer(Payload, sizeof Payload - 1);
  AdditionalChunkList().Add(std::move(Private));

  // Filter type 0 rows of R, G, B, A.
  TMemoryStream Rows;
  // Each row is 1 + 128 × 4 = 513 bytes, 49248 for the 96 rows, in the layout the header declares:
  // 8 bits per sample, four samples, not interlaced.
  for (int32_t Y = 0; Y < Height; ++Y) {
    const uint8_t Filter = 0;
    Rows.WriteBuffer(&Filter, 1);
    for (int32_t X = 0; X < Width; ++X) {
      // Runs from 0 to just under 6 (5.95 at X = 127), so the whole part picks one of six colour
      // sextants and default handles the sixth. X = 32 gives 1.5: case 1, with R = 0.5 and G = 1.
      const double Hue = 6.0 * X / Width;
      const double Fraction = Hue - std::floor(Hue);
      // Falls from 1.0 in the top row to about 0.41 in the last, so the scaled samples stay within
      // 0 to 255.
      const double Value = 1.0 - 0.6 * Y / Height;
      double R = 0, G = 0, B = 0;
      switch (static_cast<int>(Hue)) {
      case 0:
        R = 1, G = Fraction;
        break;
      case 1:
        R = 1 - Fraction, G = 1;
        break;
      case 2:
        G = 1, B = Fraction;
        break;
      case 3:
        G = 1 - Fraction, B = 1;
        break;
      case 4:
        R = Fraction, B = 1;
        break;
      default:
        R = 1, B = 1 - Fraction;
        break;
      }
      // Opaque up to X = 96, then linear: X = 112 gives 0.5, stored as 128, and the last column
      // gives 1/32, stored as 8, so no pixel is fully transparent.
      const double Alpha = X < Width * 3 / 4 ? 1.0 : 1.0 - (X - Width * 3 / 4.0) / (Width / 4.0);
      const uint8_t Pixel[4] = {static_cast<uint8_t>(std::lround(255 * R * Value)),
                                static_cast<uint8_t>(std::lround(255 * G * Value)),
                                static_cast<uint8_t>(std::lround(255 * B * Value)),
                                static_cast<uint8_t>(std::lround(255 * Alpha))};
      Rows.WriteBuffer(Pixel, 4);
    }
  }
  CompressImageDataFromStream(Rows);
}

} // namespace

int main(int argc, char* argv[]) {
  // A wrong argument count exits with 2, and an exception while building or saving with 1, so a
  // calling script can tell them apart.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  try {
    TSampleDocument Document;
    Document.Build();
    Document.SaveToFile(argv[1]);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  return 0;
}
