// Derives benchmark images from one PNG file: an Adam7 copy written by this library (the
// interlace change of the document), and a 16-bit and a grey copy written by libpng (this
// library's encoder writes 8-bit images only).
//
//   corpus_prep <source.png> <output folder>
// writes <stem>-adam7.png, <stem>-16bit.png and <stem>-grey.png;
//   corpus_prep --scaling <source.png> <output folder>
// writes square images of 1, 4, 16 and 64 megapixels (scale-01mp.png ... scale-64mp.png) and
// an Adam7 copy of each: the source tiled with mirrored copies of itself, so that every size
// has the same content statistics and time and memory can be compared per pixel.
#include "png32/PortableNetworkGraphic32.h"

#include <png.h>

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

} // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--scaling")
    return Scaling(argv[2], argv[3]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s [--scaling] <source.png> <output folder>\n", argv[0]);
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
