// Compares the pixels of PNG files as libpng decodes them, for the optimizer bench: every
// optimizer's output must hold the input's samples, transparency included.
//
//   pixel_compare A.png B.png
// exits 0 when both decode to the same pixels (each expanded to 16-bit RGBA: palettes, tRNS
// keys and low bit depths resolved, 8-bit samples widened by repeating their byte), 1 when
// they differ (the first differing pixel is printed), 2 when one cannot be decoded;
//   pixel_compare --depth FILE.png
// prints 16 when the file is 16-bit and some sample's low byte differs from its high byte,
// else 8 (the depth that holds the samples without loss).
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TDecoded {
  uint32_t Width = 0;
  uint32_t Height = 0;
  int BitDepth = 0;
  size_t RowBytes = 0;
  std::vector<png_byte> Rows; // Height rows of RowBytes bytes
  std::string Error;
};

void OnError(png_structp Png, png_const_charp Message) {
  auto* Out = static_cast<TDecoded*>(png_get_error_ptr(Png));
  Out->Error = Message;
  png_longjmp(Png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

struct TFileCloser {
  void operator()(std::FILE* F) const { std::fclose(F); }
};

// Reads Path whole into Out. Expand: convert to 16-bit RGBA; otherwise the samples stay as
// stored (only the interlacing is undone). Everything libpng's error path may skip lives in
// Out or in the caller's objects, so the jump leaves nothing half-built in this frame.
bool Decode(const char* Path, bool Expand, TDecoded& Out) {
  std::unique_ptr<std::FILE, TFileCloser> File(std::fopen(Path, "rb"));
  if (!File) {
    Out.Error = "cannot open";
    return false;
  }
  png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &Out, OnError, OnWarning);
  if (!Png) {
    Out.Error = "out of memory";
    return false;
  }
  png_infop Info = png_create_info_struct(Png);
  std::vector<png_bytep> RowPointers;
  if (!Info || setjmp(png_jmpbuf(Png))) {
    png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr);
    if (Out.Error.empty())
      Out.Error = "out of memory";
    return false;
  }
  png_init_io(Png, File.get());
  // Every chunk's CRC is checked; a broken one must fail the comparison.
  png_set_crc_action(Png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_user_limits(Png, 0x7fffffff, 0x7fffffff);
  png_read_info(Png, Info);
  if (Expand) {
    png_set_expand(Png); // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_gray_to_rgb(Png);
    png_set_expand_16(Png);
    png_set_add_alpha(Png, 0xffff, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(Png);
  png_read_update_info(Png, Info);
  Out.Width = png_get_image_width(Png, Info);
  Out.Height = png_get_image_height(Png, Info);
  Out.BitDepth = png_get_bit_depth(Png, Info);
  Out.RowBytes = png_get_rowbytes(Png, Info);
  Out.Rows.resize(Out.RowBytes * Out.Height);
  RowPointers.resize(Out.Height);
  for (uint32_t Y = 0; Y < Out.Height; ++Y)
    RowPointers[Y] = Out.Rows.data() + Out.RowBytes * Y;
  png_read_image(Png, RowPointers.data());
  png_read_end(Png, nullptr);
  png_destroy_read_struct(&Png, &Info, nullptr);
  return true;
}

int Compare(const char* PathA, const char* PathB) {
  TDecoded A, B;
  if (!Decode(PathA, true, A)) {
    std::fprintf(stderr, "%s: %s\n", PathA, A.Error.c_str());
    return 2;
  }
  if (!Decode(PathB, true, B)) {
    std::fprintf(stderr, "%s: %s\n", PathB, B.Error.c_str());
    return 2;
  }
  if (A.Width != B.Width || A.Height != B.Height) {
    std::fprintf(stderr, "%s: %u x %u, %s: %u x %u\n", PathA, A.Width, A.Height, PathB, B.Width,
                 B.Height);
    return 1;
  }
  if (A.Rows == B.Rows)
    return 0;
  for (size_t I = 0; I < A.Rows.size(); I += 8)
    if (std::memcmp(&A.Rows[I], &B.Rows[I], 8) != 0) {
      const size_t Pixel = I / 8;
      std::fprintf(stderr, "pixel (%zu, %zu) differs\n", Pixel % A.Width, Pixel / A.Width);
      break;
    }
  return 1;
}

int Depth(const char* Path) {
  TDecoded Image;
  if (!Decode(Path, false, Image)) {
    std::fprintf(stderr, "%s: %s\n", Path, Image.Error.c_str());
    return 2;
  }
  bool Deep = false;
  if (Image.BitDepth == 16)
    for (size_t I = 0; I + 1 < Image.Rows.size() && !Deep; I += 2)
      Deep = Image.Rows[I] != Image.Rows[I + 1];
  std::printf("%d\n", Deep ? 16 : 8);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--depth")
    return Depth(argv[2]);
  if (argc == 3 && argv[1][0] != '-')
    return Compare(argv[1], argv[2]);
  std::fprintf(stderr, "usage: %s A.png B.png\n       %s --depth FILE.png\n", argv[0], argv[0]);
  return 2;
}
