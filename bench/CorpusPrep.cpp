// Derives benchmark images from one PNG file: an Adam7 copy written by this library (the
// interlace change of the document), and a 16-bit and a grey copy written by libpng (this
// library's encoder writes 8-bit images only).
//
//   corpus_prep <source.png> <output folder>
// writes <stem>-adam7.png, <stem>-16bit.png and <stem>-grey.png.
#include "png32/PortableNetworkGraphic32.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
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

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <source.png> <output folder>\n", argv[0]);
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
