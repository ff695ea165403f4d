/*
 * Decodes a PNG held in memory through libpng, either to 8-bit ARGB pixels or to 16-bit RGBA
 * samples. Each decoder fills a TReadState, and RunReader creates the reader, runs the decode
 * steps on it and destroys it. libpng pulls the file through ReadData and reports failures through
 * OnError, which jumps back to the setjmp of the running decode step. The state must therefore
 * outlive the reader, and outputs may be partly filled when the result is false.
 */
#include "LibPngReference.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>

namespace {

// Reached from the callbacks through libpng's io and error pointers; it lives outside the frames a
// longjmp discards, so Error is still readable afterwards.
struct TReadState {
  std::span<const uint8_t> File;
  size_t Position = 0;
  bool ApplyTransparency = false;
  bool HasTransparency = false;
  std::string Error;
  jmp_buf Jump;
};

void ReadData(png_structp Png, png_bytep Data, size_t Length) {
  auto* State = static_cast<TReadState*>(png_get_io_ptr(Png));
  // Position never passes the file size, so the subtraction cannot wrap as Position + Length
  // could. With 2 bytes left, a request for 4 ends in png_error, which does not return, so nothing
  // is copied.
  if (Length > State->File.size() - State->Position)
    png_error(Png, "Read past end of file");
  std::memcpy(Data, State->File.data() + State->Position, Length);
  State->Position += Length;
}

// Must not return to libpng. The message is copied before the jump, since it may sit in a buffer
// of a frame the jump discards.
[[noreturn]] void OnError(png_structp Png, png_const_charp Message) {
  auto* State = static_cast<TReadState*>(png_get_error_ptr(Png));
  State->Error = Message ? Message : "libpng error";
  longjmp(State->Jump, 1);
}

// Keeps libpng's default handler from printing warnings to stderr.
void OnWarning(png_structp, png_const_charp) {}

// The part between setjmp and the end of decoding; kept free of objects with destructors so
// that a longjmp out of it skips nothing.
bool Decode(png_structp Png, png_infop Info, TReadState& State, TLibPngImage& Image,
            std::vector<png_bytep>& Rows) {
  // Returns 0 at first and 1 after OnError's jump. Jump is valid only while this function runs.
  if (setjmp(State.Jump))
    return false;
  png_set_read_fn(Png, &State, ReadData);
  png_read_info(Png, Info);
  // Read before png_read_update_info, which changes what Info reports to the transformed format.
  const png_byte ColorType = png_get_color_type(Png, Info);
  const png_byte Depth = png_get_bit_depth(Png, Info);
  SetReferenceTransforms(Png, ColorType, Depth);
  State.HasTransparency = png_get_valid(Png, Info, PNG_INFO_tRNS) != 0;
  if (State.ApplyTransparency && State.HasTransparency)
    png_set_tRNS_to_alpha(Png);
  png_read_update_info(Png, Info);
  Image.Width = png_get_image_width(Png, Info);
  Image.Height = png_get_image_height(Png, Info);
  Image.ColorType = ColorType;
  Image.Interlaced = png_get_interlace_type(Png, Info) != PNG_INTERLACE_NONE;
  // Rows point into a buffer of 4 bytes a pixel, so wider rows would write past its end.
  if (png_get_rowbytes(Png, Info) != size_t(Image.Width) * 4)
    png_error(Png, "Unexpected row size");
  // The product is taken in 64 bits so that it cannot wrap; 8192 x 8192 is exactly the limit and
  // passes.
  if (uint64_t(Image.Width) * Image.Height > (uint64_t(1) << 26))
    png_error(Png, "Image too large for a reference decode");
  Image.Pixels.assign(size_t(Image.Width) * Image.Height, 0);
  Rows.resize(Image.Height);
  for (uint32_t Y = 0; Y < Image.Height; ++Y)
    Rows[Y] = reinterpret_cast<png_bytep>(Image.Pixels.data() + size_t(Y) * Image.Width);
  png_read_image(Png, Rows.data());
  // Reads on through IEND, so an error libpng raises after the image data fails the decode too.
  png_read_end(Png, nullptr);
  return true;
}

// The 16-bit RGBA decode, under the same rules as Decode.
bool Decode16(png_structp Png, png_infop Info, TReadState& State, std::vector<uint16_t>& Samples,
              uint32_t& Width, uint32_t& Height, std::vector<png_bytep>& Rows) {
  if (setjmp(State.Jump))
    return false;
  png_set_read_fn(Png, &State, ReadData);
  png_read_info(Png, Info);
  png_set_expand(Png);
  png_set_tRNS_to_alpha(Png);
  png_set_gray_to_rgb(Png);
  // Scales 8-bit samples by 257: 0x12 becomes 0x1212.
  png_set_expand_16(Png);
  png_set_add_alpha(Png, 0xFFFF, PNG_FILLER_AFTER);
  // PNG stores 16-bit samples high byte first; this gives little-endian ones.
  png_set_swap(Png);
  png_set_interlace_handling(Png);
  png_read_update_info(Png, Info);
  Width = png_get_image_width(Png, Info);
  Height = png_get_image_height(Png, Info);
  if (png_get_rowbytes(Png, Info) != size_t(Width) * 8)
    png_error(Png, "Unexpected row size");
  if (uint64_t(Width) * Height > (uint64_t(1) << 24))
    png_error(Png, "Image too large for a reference decode");
  Samples.assign(size_t(Width) * Height * 4, 0);
  Rows.resize(Height);
  for (uint32_t Y = 0; Y < Height; ++Y)
    Rows[Y] = reinterpret_cast<png_bytep>(Samples.data() + size_t(Y) * Width * 4);
  png_read_image(Png, Rows.data());
  png_read_end(Png, nullptr);
  return true;
}

} // namespace

namespace {

// Runs Decode(Png, Info, Rows) on a libpng reader of State's file, then frees the reader;
// false with libpng's message in Error when it fails.
template <class TDecode>
bool RunReader(TReadState& State, std::string& Error, const TDecode& Decode) {
  png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &State, OnError, OnWarning);
  if (!Png) {
    Error = "png_create_read_struct failed";
    return false;
  }
  png_infop Info = png_create_info_struct(Png);
  // Kept outside Decode's frame, so a longjmp skips no destructor and the rows are freed either
  // way.
  std::vector<png_bytep> Rows;
  const bool Ok = Info && Decode(Png, Info, Rows);
  png_destroy_read_struct(&Png, &Info, nullptr);
  if (!Ok)
    Error = State.Error;
  return Ok;
}

} // namespace

bool DecodeWithLibPng16(std::span<const uint8_t> File, std::vector<uint16_t>& Samples,
                        uint32_t& Width, uint32_t& Height, std::string& Error) {
  TReadState State;
  State.File = File;
  return RunReader(State, Error,
                   [&](png_structp Png, png_infop Info, std::vector<png_bytep>& Rows) {
                     return Decode16(Png, Info, State, Samples, Width, Height, Rows);
                   });
}

namespace {

bool DecodeWithLibPng(std::span<const uint8_t> File, TLibPngImage& Image, std::string& Error,
                      bool ApplyTransparency) {
  TReadState State;
  State.File = File;
  State.ApplyTransparency = ApplyTransparency;
  if (!RunReader(State, Error, [&](png_structp Png, png_infop Info, std::vector<png_bytep>& Rows) {
        return Decode(Png, Info, State, Image, Rows);
      }))
    return false;
  // BGRA bytes in memory read as a little-endian 32-bit ARGB value.
  static_assert(std::endian::native == std::endian::little);
  // The palette expansion also applies tRNS, so alpha is forced here when it was not asked for:
  // 0x80112233 becomes 0xFF112233. Types with an alpha channel keep theirs.
  const bool Opaque = Image.ColorType == PNG_COLOR_TYPE_GRAY ||
                      Image.ColorType == PNG_COLOR_TYPE_RGB ||
                      Image.ColorType == PNG_COLOR_TYPE_PALETTE;
  if (Opaque && !(ApplyTransparency && State.HasTransparency))
    for (auto& P : Image.Pixels)
      P |= 0xFF000000u;
  return true;
}

} // namespace

bool DecodeWithLibPng(std::span<const uint8_t> File, TLibPngImage& Image, std::string& Error) {
  return DecodeWithLibPng(File, Image, Error, false);
}

bool DecodeWithLibPngTransparency(std::span<const uint8_t> File, TLibPngImage& Image,
                                  std::string& Error) {
  return DecodeWithLibPng(File, Image, Error, true);
}

void SetReferenceTransforms(png_structp Png, uint8_t ColorType, uint8_t Depth) {
  if (ColorType == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb(Png);
  if (ColorType == PNG_COLOR_TYPE_GRAY && Depth < 8)
    png_set_expand_gray_1_2_4_to_8(Png);
  // Drops the low byte without rounding: 0x12FF becomes 0x12.
  if (Depth == 16)
    png_set_strip_16(Png);
  if (ColorType == PNG_COLOR_TYPE_GRAY || ColorType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(Png);
  if (!(ColorType & PNG_COLOR_MASK_ALPHA))
    png_set_filler(Png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(Png);
  // Lets png_read_image run all Adam7 passes.
  png_set_interlace_handling(Png);
}
