// Encode benchmark: large generated bitmaps encoded by this library (scan, format choice,
// filtering, deflate) and by libpng writing the same pixels in the same PNG format at the same
// zlib level with its default filter heuristic. Prints times, file sizes and their ratios.
//
// Usage: EncodeBench [width height [repeats]]   (default 3000 × 2000, best of 3)
#include "png32/PortableNetworkGraphic32.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// A small deterministic generator, so every run encodes the same pixels.
struct TRandom {
  uint64_t State;
  explicit TRandom(uint64_t Seed) : State(Seed) {}
  uint32_t Next() {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return static_cast<uint32_t>(State >> 16);
  }
  int Noise(int Amplitude) { return static_cast<int>(Next() % (2 * Amplitude + 1)) - Amplitude; }
};

uint8_t Clamp(double V) {
  return static_cast<uint8_t>(std::clamp(V, 0.0, 255.0));
}

// Smooth photo-like field: gradients and low-frequency waves per channel.
double Field(int Channel, int X, int Y, int W, int H) {
  const double U = double(X) / W, V = double(Y) / H;
  switch (Channel) {
  case 0:
    return 40 + 170 * U + 30 * std::sin(V * 9 + U * 3);
  case 1:
    return 60 + 120 * V + 40 * std::sin(U * 7 - V * 5);
  default:
    return 200 - 120 * U * V + 25 * std::cos((U + V) * 11);
  }
}

std::unique_ptr<TBitmap32> PhotoRgb(int W, int H) {
  auto B = std::make_unique<TBitmap32>();
  B->SetSize(W, H);
  TRandom R(1);
  for (int Y = 0; Y < H; ++Y) {
    TColor32* Row = B->ScanLine(Y);
    for (int X = 0; X < W; ++X) {
      const uint8_t Red = Clamp(Field(0, X, Y, W, H) + R.Noise(6));
      const uint8_t Green = Clamp(Field(1, X, Y, W, H) + R.Noise(6));
      const uint8_t Blue = Clamp(Field(2, X, Y, W, H) + R.Noise(6));
      Row[X] = 0xFF000000u | (TColor32{Red} << 16) | (TColor32{Green} << 8) | Blue;
    }
  }
  return B;
}

std::unique_ptr<TBitmap32> PhotoRgba(int W, int H) {
  auto B = PhotoRgb(W, H);
  TRandom R(2);
  for (int Y = 0; Y < H; ++Y) {
    TColor32* Row = B->ScanLine(Y);
    for (int X = 0; X < W; ++X) {
      const uint8_t Alpha = Clamp(255.0 * (0.3 + 0.7 * double(X + Y) / (W + H)) + R.Noise(3));
      Row[X] = (Row[X] & 0xFFFFFFu) | (TColor32{Alpha} << 24);
    }
  }
  return B;
}

// 200 colours: the photo field quantized to a fixed palette, with noise in the choice, as a
// posterized or dithered image would be.
std::unique_ptr<TBitmap32> Palette200(int W, int H) {
  std::vector<TColor32> Colours(200);
  for (int K = 0; K < 200; ++K)
    Colours[K] = 0xFF000000u | (TColor32(K * 37 % 256) << 16) | (TColor32(K * 91 % 256) << 8) |
                 TColor32(K * 53 % 256);
  auto B = std::make_unique<TBitmap32>();
  B->SetSize(W, H);
  TRandom R(3);
  for (int Y = 0; Y < H; ++Y) {
    TColor32* Row = B->ScanLine(Y);
    for (int X = 0; X < W; ++X) {
      const double V = (Field(0, X, Y, W, H) + Field(1, X, Y, W, H)) / 2;
      const int K = std::clamp(static_cast<int>(V * 200 / 256) + R.Noise(1), 0, 199);
      Row[X] = Colours[static_cast<size_t>(K)];
    }
  }
  return B;
}

// --- This library ------------------------------------------------------------------------------

struct TResult {
  double Seconds = 0;
  size_t Size = 0;
};

TResult EncodeHere(const TBitmap32& Bitmap, uint8_t Level, int Repeats,
                   TPortableNetworkGraphic32& Doc) {
  TResult Best{1e30, 0};
  for (int I = 0; I < Repeats; ++I) {
    TPortableNetworkGraphic32 Fresh;
    try {
      Fresh.SetCompressionLevel(Level); // no image data yet: only the level is stored
    } catch (const EPngError&) {
    }
    const auto Start = TClock::now();
    Fresh.Assign(Bitmap);
    TMemoryStream Out;
    Fresh.SaveToStream(Out);
    const double S = std::chrono::duration<double>(TClock::now() - Start).count();
    if (S < Best.Seconds)
      Best = {S, static_cast<size_t>(Out.DataSize())};
    if (I == 0)
      Doc.Assign(Fresh);
  }
  return Best;
}

// --- libpng --------------------------------------------------------------------------------------

struct TWriteState {
  std::vector<uint8_t> Out;
  jmp_buf Jump;
};

void WriteData(png_structp Png, png_bytep Data, size_t Length) {
  auto* S = static_cast<TWriteState*>(png_get_io_ptr(Png));
  S->Out.insert(S->Out.end(), Data, Data + Length);
}
void Flush(png_structp) {}
[[noreturn]] void OnError(png_structp Png, png_const_charp Message) {
  std::fprintf(stderr, "libpng: %s\n", Message);
  longjmp(static_cast<TWriteState*>(png_get_error_ptr(Png))->Jump, 1);
}
void OnWarning(png_structp, png_const_charp) {}

// The document's rows in its PNG format, ready for libpng: the inflated, unfiltered image of the
// document (so both encoders write exactly the same samples).
std::vector<uint8_t> RawRowsOf(TPortableNetworkGraphic32& Doc, size_t& RowBytes) {
  const TChunkPngImageHeader& H = Doc.ImageHeader();
  RowBytes = static_cast<size_t>(H.BytesPerRow());
  TMemoryStream Filtered;
  Doc.DecompressImageDataToStream(Filtered);
  const int Bpp = H.PixelByteSize();
  std::vector<uint8_t> Raw(RowBytes * H.GetHeight());
  std::vector<uint8_t> Prev(RowBytes, 0);
  const uint8_t* In = Filtered.Memory();
  for (int Y = 0; Y < H.GetHeight(); ++Y, In += RowBytes + 1) {
    uint8_t* Row = Raw.data() + RowBytes * Y;
    for (size_t X = 0; X < RowBytes; ++X) {
      const int A = X >= size_t(Bpp) ? Row[X - Bpp] : 0, B = Prev[X],
                C = X >= size_t(Bpp) ? Prev[X - Bpp] : 0;
      int P = 0;
      switch (In[0]) {
      case 1:
        P = A;
        break;
      case 2:
        P = B;
        break;
      case 3:
        P = (A + B) / 2;
        break;
      case 4: {
        const int Pa = std::abs(B - C), Pb = std::abs(A - C), Pc = std::abs(A + B - 2 * C);
        P = Pa <= Pb && Pa <= Pc ? A : Pb <= Pc ? B : C;
        break;
      }
      default:
        break;
      }
      Row[X] = static_cast<uint8_t>(In[1 + X] + P);
    }
    std::memcpy(Prev.data(), Row, RowBytes);
  }
  return Raw;
}

bool LibPngWrite(TWriteState& S, TPortableNetworkGraphic32& Doc, std::vector<png_bytep>& Rows,
                 int Level) {
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &S, OnError, OnWarning);
  png_infop Info = png_create_info_struct(Png);
  if (setjmp(S.Jump)) {
    png_destroy_write_struct(&Png, &Info);
    return false;
  }
  png_set_write_fn(Png, &S, WriteData, Flush);
  png_set_compression_level(Png, Level);
  const TChunkPngImageHeader& H = Doc.ImageHeader();
  png_set_IHDR(Png, Info, static_cast<png_uint_32>(H.GetWidth()),
               static_cast<png_uint_32>(H.GetHeight()), H.GetBitDepth(), H.GetColorType(),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> Palette;
  std::vector<png_byte> Alphas;
  if (H.GetColorType() == ctIndexedColor && Doc.PaletteChunk()) {
    for (const TRGB24& E : Doc.PaletteChunk()->Entries())
      Palette.push_back({E.R, E.G, E.B});
    png_set_PLTE(Png, Info, Palette.data(), static_cast<int>(Palette.size()));
    for (const auto& Chunk : Doc.AdditionalChunkList())
      if (auto* T = dynamic_cast<TChunkPngTransparency*>(Chunk.get()))
        if (auto* F = dynamic_cast<TPngTransparencyFormat3*>(T->GetTransparency())) {
          for (uint32_t K = 0; K < F->GetCount(); ++K)
            Alphas.push_back(F->GetTransparency(static_cast<int32_t>(K)));
          png_set_tRNS(Png, Info, Alphas.data(), static_cast<int>(Alphas.size()), nullptr);
        }
  }
  png_write_info(Png, Info);
  png_write_image(Png, Rows.data());
  png_write_end(Png, Info);
  png_destroy_write_struct(&Png, &Info);
  return true;
}

TResult EncodeWithLibPng(TPortableNetworkGraphic32& Doc, int Level, int Repeats) {
  size_t RowBytes = 0;
  std::vector<uint8_t> Raw = RawRowsOf(Doc, RowBytes);
  std::vector<png_bytep> Rows(static_cast<size_t>(Doc.GetHeight()));
  for (size_t Y = 0; Y < Rows.size(); ++Y)
    Rows[Y] = Raw.data() + Y * RowBytes;
  TResult Best{1e30, 0};
  for (int I = 0; I < Repeats; ++I) {
    TWriteState S;
    S.Out.reserve(Raw.size() / 2);
    const auto Start = TClock::now();
    if (!LibPngWrite(S, Doc, Rows, Level))
      std::exit(1);
    const double Sec = std::chrono::duration<double>(TClock::now() - Start).count();
    if (Sec < Best.Seconds)
      Best = {Sec, S.Out.size()};
  }
  return Best;
}

const char* FormatName(const TChunkPngImageHeader& H) {
  switch (H.GetColorType()) {
  case ctTrueColor:
    return "RGB 8";
  case ctTrueColorAlpha:
    return "RGBA 8";
  case ctIndexedColor:
    return "palette";
  case ctGrayscaleAlpha:
    return "grey+alpha 8";
  default:
    return "other";
  }
}

} // namespace

int main(int argc, char** argv) {
  const int W = argc > 2 ? std::atoi(argv[1]) : 3000;
  const int H = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int Repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  struct TImage {
    const char* Name;
    std::unique_ptr<TBitmap32> Bitmap;
  };
  TImage Images[] = {{"photo RGB", PhotoRgb(W, H)},
                     {"photo RGBA", PhotoRgba(W, H)},
                     {"200 colours", Palette200(W, H)}};

  std::printf("Encoding %d x %d bitmaps (%.1f megapixels), best of %d runs.\n", W, H,
              double(W) * H / 1e6, Repeats);
  std::printf("This library: scan, format choice, filtering, deflate and save, from ARGB.\n");
  std::printf("libpng: the same samples in the same PNG format, default filter heuristic.\n\n");
  std::printf("%-12s %-9s %5s %10s %10s %7s %12s %12s %7s\n", "image", "format", "level", "ours ms",
              "libpng ms", "time x", "ours bytes", "libpng bytes", "size x");
  for (TImage& Image : Images)
    for (int Level : {6, 9}) {
      TPortableNetworkGraphic32 Doc;
      const TResult Ours = EncodeHere(*Image.Bitmap, static_cast<uint8_t>(Level), Repeats, Doc);
      const TResult Theirs = EncodeWithLibPng(Doc, Level, Repeats);
      char Format[32];
      if (Doc.ImageHeader().GetColorType() == ctIndexedColor)
        std::snprintf(Format, sizeof Format, "%s %d", FormatName(Doc.ImageHeader()),
                      Doc.GetBitDepth());
      else
        std::snprintf(Format, sizeof Format, "%s", FormatName(Doc.ImageHeader()));
      std::printf("%-12s %-9s %5d %10.1f %10.1f %7.2f %12zu %12zu %7.3f\n", Image.Name, Format,
                  Level, Ours.Seconds * 1e3, Theirs.Seconds * 1e3, Ours.Seconds / Theirs.Seconds,
                  Ours.Size, Theirs.Size, double(Ours.Size) / double(Theirs.Size));
    }
  return 0;
}
