// Reference decoding through libpng, for comparing this library's decoders pixel by pixel.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct png_struct_def; // libpng's reader, declared so that this header needs no png.h

struct TLibPngImage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint8_t ColorType = 0;
  bool Interlaced = false;
  // Width × Height pixels, alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
  std::vector<uint32_t> Pixels;
};

// Decodes a whole PNG file (through IEND) into 8-bit ARGB with only these transforms: palette
// expansion, grey 1/2/4 to 8 bits, high byte of 16-bit samples, grey to RGB and an opaque
// filler for formats without alpha. No gamma is applied and sBIT is ignored. Colour types 0, 2
// and 3 come out with alpha 255 whatever their tRNS chunk says. Returns false with libpng's
// message in Error when libpng refuses the file.
bool DecodeWithLibPng(std::span<const uint8_t> File, TLibPngImage& Image, std::string& Error);

// The same with png_set_tRNS_to_alpha added when the file has a tRNS chunk libpng accepts:
// colour types 0, 2 and 3 then come out with the alpha that chunk gives them.
bool DecodeWithLibPngTransparency(std::span<const uint8_t> File, TLibPngImage& Image,
                                  std::string& Error);

// Sets those transforms on a libpng reader (png_structp) of an image of ColorType and Depth
// whose header was read, before png_read_update_info.
void SetReferenceTransforms(png_struct_def* Png, uint8_t ColorType, uint8_t Depth);

// Decodes a whole PNG file into 16-bit RGBA samples (four per pixel, in native byte order)
// with tRNS applied as alpha, as a viewer that honours transparency shows the file: palette
// expansion, grey to RGB, every depth scaled exactly to 16 bits, an opaque alpha where the
// format has none. Returns false with libpng's message in Error when libpng refuses the file.
bool DecodeWithLibPng16(std::span<const uint8_t> File, std::vector<uint16_t>& Samples,
                        uint32_t& Width, uint32_t& Height, std::string& Error);
