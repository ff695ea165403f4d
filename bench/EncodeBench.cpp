// Encode benchmark: bitmaps encoded by this library (scan, format choice, filtering, deflate,
// save) and by libpng writing the same samples in the same PNG format at the same zlib level
// with its default filter heuristic, at levels 6 and 9. Prints times, file sizes and ratios.
//
// Usage:
//   encode_bench [width height [repeats]]
//       generated bitmaps (default 3000 x 2000, best of 3)
//   encode_bench [--runs N] [--group NAME FILE...]... [--icons FOLDER]
//       PNG files decoded by this library, in named groups; --icons adds a group of every
//       RGBA or grey-alpha file of FOLDER no larger than 256 x 256. Times are medians of N runs
//       (default 3); a group's ratios are its summed times and sizes. Also printed per group:
//       the level-9 size when the deflate runs whole on one thread (the split into blocks on
//       several threads costs at most that much), and the recompression of the files' own image
//       data at level 9 (as pnglumora-info --level 9 --out does) against the files' own data,
//       and the size ratio split into the filter choice's and the deflate's share.
//       scripts/bench-encode runs this on the corpus of scripts/bench.
#include "png/Deflate.h"
#include "png32/PortableNetworkGraphic32.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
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
  std::vector<double> Times; // seconds, one per run
  size_t Size = 0;
  double Best() const { return *std::min_element(Times.begin(), Times.end()); }
  double Median() const {
    std::vector<double> T = Times;
    std::sort(T.begin(), T.end());
    return T.size() % 2 ? T[T.size() / 2] : (T[T.size() / 2 - 1] + T[T.size() / 2]) / 2;
  }
};

TResult EncodeHere(const TBitmap32& Bitmap, uint8_t Level, int Repeats,
                   TPortableNetworkGraphic32& Doc) {
  TResult Result;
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
    Result.Times.push_back(std::chrono::duration<double>(TClock::now() - Start).count());
    Result.Size = static_cast<size_t>(Out.DataSize());
    if (I == 0)
      Doc.Assign(Fresh);
  }
  return Result;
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
  TResult Result;
  for (int I = 0; I < Repeats; ++I) {
    TWriteState S;
    S.Out.reserve(Raw.size() / 2);
    const auto Start = TClock::now();
    if (!LibPngWrite(S, Doc, Rows, Level))
      std::exit(1);
    Result.Times.push_back(std::chrono::duration<double>(TClock::now() - Start).count());
    Result.Size = S.Out.size();
  }
  return Result;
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

// The format a document was encoded in, as "RGB 8" or "palette 4".
std::string FormatOf(TPortableNetworkGraphic32& Doc) {
  char F[32];
  if (Doc.ImageHeader().GetColorType() == ctIndexedColor)
    std::snprintf(F, sizeof F, "%s %d", FormatName(Doc.ImageHeader()), Doc.GetBitDepth());
  else
    std::snprintf(F, sizeof F, "%s", FormatName(Doc.ImageHeader()));
  return F;
}

// --- Generated bitmaps ---------------------------------------------------------------------------

int GeneratedImages(int W, int H, int Repeats) {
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
      std::printf("%-12s %-9s %5d %10.1f %10.1f %7.2f %12zu %12zu %7.3f\n", Image.Name,
                  FormatOf(Doc).c_str(), Level, Ours.Best() * 1e3, Theirs.Best() * 1e3,
                  Ours.Best() / Theirs.Best(), Ours.Size, Theirs.Size,
                  double(Ours.Size) / double(Theirs.Size));
    }
  return 0;
}

// --- PNG files in groups
// ---------------------------------------------------------------------------

struct TGroup {
  std::string Name;
  std::vector<std::filesystem::path> Files;
};

// The small RGBA and grey-alpha files of Folder, sorted.
std::vector<std::filesystem::path> IconsOf(const std::filesystem::path& Folder) {
  std::vector<std::filesystem::path> Icons;
  std::error_code Error;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error)) {
    if (Entry.path().extension() != ".png")
      continue;
    try {
      TPortableNetworkGraphic32 Doc;
      Doc.LoadFromFile(Entry.path().string());
      const uint8_t Type = Doc.ImageHeader().GetColorType();
      if ((Type == ctTrueColorAlpha || Type == ctGrayscaleAlpha) && Doc.GetWidth() <= 256 &&
          Doc.GetHeight() <= 256)
        Icons.push_back(Entry.path());
    } catch (const Exception&) {
    }
  }
  std::sort(Icons.begin(), Icons.end());
  return Icons;
}

// The size of the image data of Doc.
int64_t ImageDataBytes(TPortableNetworkGraphic& Doc) {
  int64_t Total = 0;
  for (const auto& Chunk : Doc.DataChunkList())
    Total += Chunk->GetChunkSize();
  return Total;
}

struct TSums {
  double Ours = 0, Theirs = 0;
  double OursBytes = 0, TheirsBytes = 0;
  // Our file with its filtered rows deflated by zlib at the same level instead: against
  // libpng's file it shows what the filter choice alone gives, against ours what our deflate
  // gives.
  double ZlibBytes = 0;
};

// The size Doc's file would have with its filtered rows deflated by zlib at Level.
double SizeWithZlib(TPortableNetworkGraphic32& Doc, size_t FileSize, int Level) {
  TMemoryStream Raw;
  Doc.DecompressImageDataToStream(Raw);
  uLongf Made = compressBound(static_cast<uLong>(Raw.DataSize()));
  std::vector<Bytef> Out(Made);
  if (compress2(Out.data(), &Made, reinterpret_cast<const Bytef*>(Raw.Memory()),
                static_cast<uLong>(Raw.DataSize()), Level) != Z_OK)
    std::exit(1);
  return double(FileSize) - double(ImageDataBytes(Doc)) + double(Made);
}

int FileGroups(const std::vector<TGroup>& Groups, int Runs) {
  std::printf("Encoding PNG files decoded by this library; times are medians of %d runs.\n", Runs);
  std::printf("This library: scan, format choice, filtering, deflate and save, from ARGB.\n");
  std::printf("libpng: the same samples in the same PNG format, default filter heuristic.\n");
  std::printf("whole: level-9 size with the deflate whole on one thread; recompressed: the\n");
  std::printf("file's own image data deflated anew at level 9, against the file's data.\n\n");
  const TDeflateBlocking Blocking = GetDeflateBlocking();
  std::printf("Deflate blocks of %zu KiB on up to %u threads.\n\n", Blocking.BlockSize >> 10,
              Blocking.Threads);
  std::printf("%-44s %-9s %5s %9s %9s %6s %11s %11s %6s\n", "file", "format", "level", "ours ms",
              "libpng ms", "time x", "ours bytes", "libpng", "size x");
  struct TSummary {
    std::string Name;
    TSums Level[2];
    double Whole = 0, Split = 0;
    double Recompressed = 0, Source = 0;
  };
  std::vector<TSummary> Summaries;
  for (const TGroup& Group : Groups) {
    TSummary Sum{Group.Name, {}, 0, 0, 0, 0};
    for (const auto& Path : Group.Files) {
      TPortableNetworkGraphic32 Source;
      TBitmap32 Bitmap;
      try {
        Source.LoadFromFile(Path.string());
        Bitmap.SetSize(Source.GetWidth(), Source.GetHeight());
        Source.DrawToBitmap32(Bitmap);
      } catch (const Exception& E) {
        std::fprintf(stderr, "%s: %s\n", Path.c_str(), E.Message().c_str());
        continue;
      }
      std::string Name = Path.filename().string();
      if (Name.size() > 44)
        Name = Name.substr(Name.size() - 44);
      for (int L = 0; L < 2; ++L) {
        const int Level = L ? 9 : 6;
        TPortableNetworkGraphic32 Doc;
        const TResult Ours = EncodeHere(Bitmap, static_cast<uint8_t>(Level), Runs, Doc);
        const TResult Theirs = EncodeWithLibPng(Doc, Level, Runs);
        std::printf("%-44s %-9s %5d %9.1f %9.1f %6.2f %11zu %11zu %6.3f\n", Name.c_str(),
                    FormatOf(Doc).c_str(), Level, Ours.Median() * 1e3, Theirs.Median() * 1e3,
                    Ours.Median() / Theirs.Median(), Ours.Size, Theirs.Size,
                    double(Ours.Size) / double(Theirs.Size));
        TSums& S = Sum.Level[L];
        S.Ours += Ours.Median();
        S.Theirs += Theirs.Median();
        S.OursBytes += double(Ours.Size);
        S.TheirsBytes += double(Theirs.Size);
        S.ZlibBytes += SizeWithZlib(Doc, Ours.Size, Level);
        if (Level == 9) {
          Sum.Split += double(Ours.Size);
          SetDeflateBlocking({size_t(256) << 20, 1});
          TPortableNetworkGraphic32 Whole;
          Sum.Whole += double(EncodeHere(Bitmap, 9, 1, Whole).Size);
          SetDeflateBlocking(Blocking);
        }
      }
      // The recompression of the file's own image data at level 9.
      TMemoryStream Raw;
      Source.DecompressImageDataToStream(Raw);
      Raw.SetPosition(0);
      const int64_t Before = ImageDataBytes(Source);
      Source.CompressImageDataFromStream(Raw);
      Sum.Source += double(Before);
      Sum.Recompressed += double(ImageDataBytes(Source));
      std::fflush(stdout);
    }
    Summaries.push_back(Sum);
  }
  std::printf("\nPer group, summed over its files. size x = filters x deflate: filters is our\n"
              "file with zlib's deflate at the same level against libpng's file (the filter\n"
              "choice alone), deflate is our file against that one (our deflate alone).\n\n");
  std::printf("%-8s %5s %7s %7s %8s %8s %9s %13s\n", "group", "level", "time x", "size x",
              "filters", "deflate", "x whole", "recompressed");
  auto Ratio = [](double A, double B) { return B > 0 ? A / B : 0.0; };
  for (const TSummary& S : Summaries)
    for (int L = 0; L < 2; ++L) {
      const TSums& T = S.Level[L];
      std::printf("%-8s %5d %7.2f %7.3f %8.3f %8.3f", S.Name.c_str(), L ? 9 : 6,
                  Ratio(T.Ours, T.Theirs), Ratio(T.OursBytes, T.TheirsBytes),
                  Ratio(T.ZlibBytes, T.TheirsBytes), Ratio(T.OursBytes, T.ZlibBytes));
      if (L)
        std::printf(" %9.4f %13.3f\n", Ratio(S.Split, S.Whole), Ratio(S.Recompressed, S.Source));
      else
        std::printf("\n");
    }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] == '-') {
    int Runs = 3;
    std::vector<TGroup> Groups;
    for (int I = 1; I < argc; ++I) {
      const std::string Arg = argv[I];
      if (Arg == "--runs" && I + 1 < argc) {
        Runs = std::max(1, std::atoi(argv[++I]));
      } else if (Arg == "--group" && I + 1 < argc) {
        Groups.push_back({argv[++I], {}});
      } else if (Arg == "--icons" && I + 1 < argc) {
        Groups.push_back({"icons", IconsOf(argv[++I])});
      } else if (Arg[0] != '-' && !Groups.empty()) {
        Groups.back().Files.emplace_back(Arg);
      } else {
        std::fprintf(stderr, "usage: encode_bench [--runs N] [--group NAME FILE...]... "
                             "[--icons FOLDER]\n");
        return 2;
      }
    }
    return FileGroups(Groups, Runs);
  }
  const int W = argc > 2 ? std::atoi(argv[1]) : 3000;
  const int H = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int Repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  return GeneratedImages(W, H, Repeats);
}
