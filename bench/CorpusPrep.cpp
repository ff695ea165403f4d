// Derives benchmark images from one PNG file: an Adam7 copy written by this library (the
// interlace change of the document), and a 16-bit and a grey copy written by libpng (this
// library's encoder writes 8-bit images only).
//
//   corpus_prep <source.png> <output folder>
// writes <stem>-adam7.png, <stem>-16bit.png and <stem>-grey.png;
//   corpus_prep --scaling <source.png> <output folder>
// writes square images of 1, 4, 16 and 64 megapixels (scale-01mp.png ... scale-64mp.png) and
// an Adam7 copy of each: the source tiled with mirrored copies of itself, so that every size
// has the same content statistics and time and memory can be compared per pixel;
//   corpus_prep --icons <output folder>
// writes generated icons of 16 to 64 pixels in five formats (see Icons);
//   corpus_prep --optimize-classes <corpus image folder> <output folder>
// writes the optimizer bench's grey, grey-with-alpha and 16-bit images, derived from named
// corpus photos and logos (see OptimizeClasses).
#include "png32/PortableNetworkGraphic32.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Reads Source through libpng's simplified interface in Format and writes it back in the same
// format to Target.
bool Rewrite(const std::string& Source, const std::string& Target, png_uint_32 Format) {
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&Image, Source.c_str()))
    return false;
  Image.format = Format;
  std::vector<png_byte> Pixels(PNG_IMAGE_SIZE(Image));
  if (!png_image_finish_read(&Image, nullptr, Pixels.data(), 0, nullptr)) {
    png_image_free(&Image);
    return false;
  }
  const bool Ok = png_image_write_to_file(&Image, Target.c_str(), 0, Pixels.data(), 0, nullptr);
  png_image_free(&Image);
  return Ok;
}

// Writes Side × Side RGB pixels made from the source by mirrored tiling, then an Adam7 copy.
bool WriteScaled(const png_image& Source, const std::vector<png_byte>& Pixels, uint32_t Side,
                 const std::string& Target, const std::string& Adam7Target) {
  const uint32_t W = Source.width, H = Source.height;
  auto Mirror = [](uint32_t V, uint32_t N) {
    const uint32_t M = V % (2 * N);
    return M < N ? M : 2 * N - 1 - M;
  };
  std::vector<png_byte> Out(size_t(Side) * Side * 3);
  for (uint32_t Y = 0; Y < Side; ++Y) {
    const png_byte* Row = Pixels.data() + size_t(Mirror(Y, H)) * W * 3;
    png_byte* Dest = Out.data() + size_t(Y) * Side * 3;
    for (uint32_t X = 0; X < Side; ++X)
      std::memcpy(Dest + size_t(X) * 3, Row + size_t(Mirror(X, W)) * 3, 3);
  }
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  Image.width = Side;
  Image.height = Side;
  Image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&Image, Target.c_str(), 0, Out.data(), 0, nullptr))
    return false;
  TPortableNetworkGraphic32 Document;
  Document.LoadFromFile(Target);
  Document.SetInterlaceMethod(imAdam7);
  Document.SaveToFile(Adam7Target);
  return true;
}

int Scaling(const std::string& Source, const std::filesystem::path& Folder) {
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&Image, Source.c_str()))
    return 1;
  Image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> Pixels(PNG_IMAGE_SIZE(Image));
  if (!png_image_finish_read(&Image, nullptr, Pixels.data(), 0, nullptr))
    return 1;
  std::filesystem::create_directories(Folder);
  for (const uint32_t Megapixels : {1u, 4u, 16u, 64u}) {
    char Name[32];
    std::snprintf(Name, sizeof(Name), "scale-%02ump", Megapixels);
    const uint32_t Side = 1024u * (Megapixels == 1    ? 1
                                   : Megapixels == 4  ? 2
                                   : Megapixels == 16 ? 4
                                                      : 8);
    const std::string Stem = (Folder / Name).string();
    try {
      if (!WriteScaled(Image, Pixels, Side, Stem + ".png", Stem + "-adam7.png")) {
        std::fprintf(stderr, "%s: libpng could not write it\n", Stem.c_str());
        return 1;
      }
    } catch (const std::exception& E) {
      std::fprintf(stderr, "%s: %s\n", Stem.c_str(), E.what());
      return 1;
    }
  }
  return 0;
}

// One pixel (R, G, B, A) of an icon Side pixels square: a rounded square with a diagonal
// gradient, a disc of another colour and a little noise, with soft edges on a transparent
// ground; Seed varies the colours and the shapes.
void IconPixel(uint32_t X, uint32_t Y, uint32_t Side, uint32_t Seed, uint32_t& Noise,
               png_byte Out[4]) {
  const double S = Side, Fx = (X + 0.5) / S, Fy = (Y + 0.5) / S;
  const double Corner = 0.18, Inset = 0.06;
  const double Dx = std::max({Inset + Corner - Fx, Fx - (1 - Inset - Corner), 0.0});
  const double Dy = std::max({Inset + Corner - Fy, Fy - (1 - Inset - Corner), 0.0});
  const double Edge = (Corner - std::sqrt(Dx * Dx + Dy * Dy)) * S; // pixels inside the edge
  const double Coverage = std::clamp(Edge + 0.5, 0.0, 1.0);
  const double Hue = (Seed % 7) / 7.0;
  double R = 60 + 150 * Fx * (0.5 + Hue), G = 90 + 120 * Fy, B = 200 - 120 * Fx * Fy;
  const double Cx = 0.35 + 0.1 * (Seed % 3), Cy = 0.45, Radius = 0.2 + 0.03 * (Seed % 4);
  const double Disc =
      std::clamp((Radius - std::hypot(Fx - Cx, Fy - Cy)) * S + 0.5, 0.0, 1.0); // soft disc
  R = R * (1 - Disc) + 250 * Disc;
  G = G * (1 - Disc) + (200 - 20 * (Seed % 5)) * Disc;
  B = B * (1 - Disc) + 40 * Disc;
  Noise = Noise * 1664525u + 1013904223u;
  const double N = static_cast<double>(Noise >> 29) - 3.5; // -3.5 .. 3.5
  auto Level = [](double V) { return static_cast<png_byte>(std::clamp(V, 0.0, 255.0)); };
  Out[0] = Level(R + N);
  Out[1] = Level(G + N);
  Out[2] = Level(B + N);
  Out[3] = Level(255 * Coverage);
}

// Writes icons of 16 to 64 pixels square in five formats (RGBA, RGB, grey with alpha, grey and
// a 16-colour palette), three of each, written by libpng at its default compression:
// icon-<side>-<format>-<n>.png.
int Icons(const std::filesystem::path& Folder) {
  std::filesystem::create_directories(Folder);
  struct TFormat {
    const char* Name;
    png_uint_32 Format;
  };
  const TFormat Formats[] = {{"rgba", PNG_FORMAT_RGBA},
                             {"rgb", PNG_FORMAT_RGB},
                             {"ga", PNG_FORMAT_GA},
                             {"grey", PNG_FORMAT_GRAY},
                             {"palette", PNG_FORMAT_RGB_COLORMAP}};
  for (const uint32_t Side : {16u, 24u, 32u, 48u, 64u})
    for (const TFormat& F : Formats)
      for (uint32_t Seed = 0; Seed < 3; ++Seed) {
        std::vector<png_byte> Rgba(size_t(Side) * Side * 4);
        uint32_t Noise = Seed * 977u + Side;
        for (uint32_t Y = 0; Y < Side; ++Y)
          for (uint32_t X = 0; X < Side; ++X)
            IconPixel(X, Y, Side, Seed, Noise, &Rgba[(size_t(Y) * Side + X) * 4]);
        png_image Image{};
        Image.version = PNG_IMAGE_VERSION;
        Image.width = Side;
        Image.height = Side;
        Image.format = F.Format;
        std::vector<png_byte> Pixels, Colormap;
        const size_t Channels = PNG_IMAGE_PIXEL_CHANNELS(F.Format);
        if (F.Format == PNG_FORMAT_RGB_COLORMAP) {
          // 16 colours: 4 levels of red, 4 of blue, 2 of green.
          for (int C = 0; C < 16; ++C) {
            Colormap.push_back(static_cast<png_byte>(85 * (C & 3)));
            Colormap.push_back(static_cast<png_byte>(120 + 40 * (C >> 3)));
            Colormap.push_back(static_cast<png_byte>(85 * ((C >> 2) & 3)));
          }
          Image.colormap_entries = 16;
          for (size_t I = 0; I < Rgba.size(); I += 4)
            Pixels.push_back(static_cast<png_byte>(
                (Rgba[I] * 4 / 256) | (Rgba[I + 2] * 4 / 256) << 2 | (Rgba[I + 1] >= 140 ? 8 : 0)));
        } else {
          for (size_t I = 0; I < Rgba.size(); I += 4) {
            const png_byte Grey =
                static_cast<png_byte>((Rgba[I] * 3 + Rgba[I + 1] * 6 + Rgba[I + 2]) / 10);
            if (Channels >= 3) {
              Pixels.insert(Pixels.end(), {Rgba[I], Rgba[I + 1], Rgba[I + 2]});
            } else {
              Pixels.push_back(Grey);
            }
            if (F.Format & PNG_FORMAT_FLAG_ALPHA)
              Pixels.push_back(Rgba[I + 3]);
          }
        }
        char Name[64];
        std::snprintf(Name, sizeof(Name), "icon-%02u-%s-%u.png", Side, F.Name, Seed);
        const std::string Target = (Folder / Name).string();
        if (!png_image_write_to_file(&Image, Target.c_str(), 0, Pixels.data(), 0,
                                     Colormap.empty() ? nullptr : Colormap.data())) {
          std::fprintf(stderr, "%s: libpng could not write it\n", Target.c_str());
          return 1;
        }
      }
  return 0;
}

// An image read through libpng's simplified interface as 8-bit RGBA.
struct TRgbaImage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<png_byte> Pixels; // R, G, B, A per pixel, row after row
  const png_byte* At(uint32_t X, uint32_t Y) const { return &Pixels[(size_t(Y) * Width + X) * 4]; }
};

bool ReadRgba(const std::string& Path, TRgbaImage& Out) {
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&Image, Path.c_str()))
    return false;
  Image.format = PNG_FORMAT_RGBA;
  Out.Width = Image.width;
  Out.Height = Image.height;
  Out.Pixels.resize(PNG_IMAGE_SIZE(Image));
  if (!png_image_finish_read(&Image, nullptr, Out.Pixels.data(), 0, nullptr)) {
    png_image_free(&Image);
    return false;
  }
  return true;
}

// The grey level of an 8-bit RGB pixel, in the encoded values (Rec. 709 weights).
uint32_t GreyOf(const png_byte* P) {
  return (P[0] * 2126u + P[1] * 7152u + P[2] * 722u) / 10000u;
}

// Writes Width × Height samples (Channels per pixel, 8 or 16 bits) with libpng.
template <typename TSample>
bool WriteSamples(const std::string& Target, uint32_t Width, uint32_t Height, png_uint_32 Format,
                  const std::vector<TSample>& Samples) {
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  Image.width = Width;
  Image.height = Height;
  Image.format = Format;
  return png_image_write_to_file(&Image, Target.c_str(), 0, Samples.data(), 0, nullptr);
}

// The derived images of one photo, cut from its centre: Side is the crop's width and height.
// - grey8-STEM: the grey levels of a Width × Height crop, 8 bits;
// - rgb16-STEM and grey16-STEM: 3 × 3 box averages of a crop three times as large, kept in 16
//   bits (sum × 257 / 9, rounded), so that most low bytes differ from the high bytes and no
//   optimizer can write them with 8 bits: genuine 16-bit samples;
// - rgb16from8-STEM and grey16from8-STEM: the 8-bit crop widened to 16 bits by repeating each
//   byte (V × 257), the kind of file that every optimizer writes back with 8 bits.
// Returns false when the photo is too small or a write fails.
bool DerivePhoto(const TRgbaImage& Photo, const std::string& Folder, const std::string& Stem,
                 uint32_t Width, uint32_t Height) {
  if (Photo.Width < 3 * Width || Photo.Height < 3 * Height)
    return false;
  const uint32_t X0 = (Photo.Width - Width) / 2, Y0 = (Photo.Height - Height) / 2;
  std::vector<png_byte> Grey8;
  std::vector<uint16_t> Rgb16From8, Grey16From8;
  for (uint32_t Y = 0; Y < Height; ++Y)
    for (uint32_t X = 0; X < Width; ++X) {
      const png_byte* P = Photo.At(X0 + X, Y0 + Y);
      const uint32_t G = GreyOf(P);
      Grey8.push_back(static_cast<png_byte>(G));
      Grey16From8.push_back(static_cast<uint16_t>(G * 257));
      for (int C = 0; C < 3; ++C)
        Rgb16From8.push_back(static_cast<uint16_t>(P[C] * 257));
    }
  const uint32_t X3 = (Photo.Width - 3 * Width) / 2, Y3 = (Photo.Height - 3 * Height) / 2;
  std::vector<uint16_t> Rgb16, Grey16;
  for (uint32_t Y = 0; Y < Height; ++Y)
    for (uint32_t X = 0; X < Width; ++X) {
      std::array<uint32_t, 4> Sum{}; // R, G, B, grey
      for (uint32_t Dy = 0; Dy < 3; ++Dy)
        for (uint32_t Dx = 0; Dx < 3; ++Dx) {
          const png_byte* P = Photo.At(X3 + 3 * X + Dx, Y3 + 3 * Y + Dy);
          for (int C = 0; C < 3; ++C)
            Sum[C] += P[C];
          Sum[3] += GreyOf(P);
        }
      for (int C = 0; C < 3; ++C)
        Rgb16.push_back(static_cast<uint16_t>((Sum[C] * 257 + 4) / 9));
      Grey16.push_back(static_cast<uint16_t>((Sum[3] * 257 + 4) / 9));
    }
  const std::string Base = Folder + "/";
  return WriteSamples(Base + "grey8-" + Stem + ".png", Width, Height, PNG_FORMAT_GRAY, Grey8) &&
         WriteSamples(Base + "rgb16-" + Stem + ".png", Width, Height, PNG_FORMAT_LINEAR_RGB,
                      Rgb16) &&
         WriteSamples(Base + "grey16-" + Stem + ".png", Width, Height, PNG_FORMAT_LINEAR_Y,
                      Grey16) &&
         WriteSamples(Base + "rgb16from8-" + Stem + ".png", Width, Height, PNG_FORMAT_LINEAR_RGB,
                      Rgb16From8) &&
         WriteSamples(Base + "grey16from8-" + Stem + ".png", Width, Height, PNG_FORMAT_LINEAR_Y,
                      Grey16From8);
}

// greyalpha8-STEM: a logo's grey levels and alpha, box-averaged by the smallest whole factor
// that fits it in MaxSide × MaxSide. Returns false unless some alpha lies strictly between 0
// and 255 (an alpha of only 0 and 255 is a tRNS key colour's job, not grey with alpha).
bool DeriveLogo(const TRgbaImage& Logo, const std::string& Folder, const std::string& Stem,
                uint32_t MaxSide) {
  const uint32_t K = std::max((std::max(Logo.Width, Logo.Height) + MaxSide - 1) / MaxSide, 1u);
  const uint32_t Width = Logo.Width / K, Height = Logo.Height / K;
  std::vector<png_byte> Samples;
  bool Translucent = false;
  for (uint32_t Y = 0; Y < Height; ++Y)
    for (uint32_t X = 0; X < Width; ++X) {
      uint32_t Grey = 0, Alpha = 0;
      for (uint32_t Dy = 0; Dy < K; ++Dy)
        for (uint32_t Dx = 0; Dx < K; ++Dx) {
          const png_byte* P = Logo.At(K * X + Dx, K * Y + Dy);
          Grey += GreyOf(P);
          Alpha += P[3];
        }
      const uint32_t Area = K * K;
      Samples.push_back(static_cast<png_byte>((Grey + Area / 2) / Area));
      Samples.push_back(static_cast<png_byte>((Alpha + Area / 2) / Area));
      Translucent = Translucent || (Samples.back() > 0 && Samples.back() < 255);
    }
  return Translucent && WriteSamples(Folder + "/greyalpha8-" + Stem + ".png", Width, Height,
                                     PNG_FORMAT_GA, Samples);
}

// The optimizer bench's classes the corpus lacks at a size zopflipng takes seconds for, not
// minutes: grey, grey with alpha, 16-bit RGB and 16-bit grey (each 16-bit kind both genuine
// and widened from 8 bits), 384 × 288 pixels (about 0.11 megapixels) for the photos. The
// sources are named, so that every run derives the same files from the same packages.
int OptimizeClasses(const std::filesystem::path& Corpus, const std::filesystem::path& Folder) {
  static const char* const Photos[] = {
      "usr_share_wallpapers_Altai_contents_images_5120x2880.png",
      "usr_share_wallpapers_Canopee_contents_images_3840x2160.png",
      "usr_share_wallpapers_Cascade_contents_images_3840x2160.png",
      "usr_share_wallpapers_Kokkini_contents_images_3840x2160.png",
      "usr_share_wallpapers_MilkyWay_contents_images_5120x2880.png",
      "usr_share_wallpapers_Opal_contents_images_3840x2160.png",
  };
  static const char* const Logos[] = {
      "usr_share_plymouth_themes_emerald_logo+emerald.png",
      "usr_share_plymouth_themes_emerald_glow.png",
      "usr_share_plymouth_themes_lines_logo.png",
      "usr_share_plymouth_themes_futureprototype_logo.png",
      "usr_share_plymouth_themes_moonlight_logo_in_circle.png",
      "usr_share_plymouth_themes_softwaves_logo.png",
      "usr_share_plymouth_themes_spacefun_swirlaxy.png",
      "usr_share_desktop-base_emerald-theme_grub_grub-4x3.png",
  };
  std::filesystem::create_directories(Folder);
  int Made = 0;
  auto Derive = [&](const char* Name, bool Photo) {
    const std::filesystem::path Source = Corpus / Name;
    TRgbaImage Image;
    if (!std::filesystem::exists(Source) || !ReadRgba(Source.string(), Image)) {
      std::fprintf(stderr, "%s: missing or unreadable, skipped\n", Source.c_str());
      return;
    }
    const std::string Stem = Source.stem().string();
    const bool Ok = Photo ? DerivePhoto(Image, Folder.string(), Stem, 384, 288)
                          : DeriveLogo(Image, Folder.string(), Stem, 512);
    if (Ok)
      ++Made;
    else
      std::fprintf(stderr, "%s: not usable (too small, no translucent alpha or not written)\n",
                   Source.c_str());
  };
  for (const char* Name : Photos)
    Derive(Name, true);
  for (const char* Name : Logos)
    Derive(Name, false);
  return Made > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--scaling")
    return Scaling(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--icons")
    return Icons(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "--optimize-classes")
    return OptimizeClasses(argv[2], argv[3]);
  if (argc != 3) {
    std::fprintf(
        stderr,
        "usage: %s [--scaling] <source.png> <output folder>\n       %s --icons <output folder>\n"
        "       %s --optimize-classes <corpus image folder> <output folder>\n",
        argv[0], argv[0], argv[0]);
    return 2;
  }
  const std::filesystem::path Source = argv[1];
  const std::filesystem::path Folder = argv[2];
  const std::string Stem = (Folder / Source.stem()).string();
  try {
    TPortableNetworkGraphic32 Document;
    Document.LoadFromFile(Source.string());
    Document.SetInterlaceMethod(imAdam7);
    Document.SaveToFile(Stem + "-adam7.png");
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s: %s\n", Source.c_str(), E.what());
    return 1;
  }
  // The linear formats of the simplified interface are 16 bits per channel.
  if (!Rewrite(Source.string(), Stem + "-16bit.png", PNG_FORMAT_LINEAR_RGB) ||
      !Rewrite(Source.string(), Stem + "-grey.png", PNG_FORMAT_GRAY)) {
    std::fprintf(stderr, "%s: libpng could not rewrite it\n", Source.c_str());
    return 1;
  }
  return 0;
}
