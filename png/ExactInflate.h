// Fast inflation of image data whose inflated size is known in advance, straight into its
// final buffer: libdeflate when the build has it, else zlib with the whole output at once.
#pragma once

#include <cstdint>
#include <span>

// Inflates the zlib stream at the start of Input into Output. Returns the number of bytes
// made when the stream is intact and ends within Output.size() bytes (bytes after the end of
// the stream are ignored). Returns -1 for anything else (corrupt or truncated data, a stream
// longer than Output, an Output too large for the inflater): Output's content is then
// undefined and the caller decides through the streaming inflate, which gives the exact error
// or the exact prefix.
int64_t InflateExact(std::span<const uint8_t> Input, std::span<uint8_t> Output);

// True when InflateExact runs on libdeflate.
bool InflateExactUsesLibdeflate();
// The version of libdeflate the build uses ("1.14"), or null without it.
const char* LibdeflateVersion();

// How a draw inflates the image data: Streaming inflates batch by batch as the decoder reads
// the rows (ISA-L where the build has it, zlib otherwise); Whole inflates it at once with
// InflateExact (into the bitmap's own store where the rows fit it, into a buffer otherwise)
// and decodes the rows from there, falling back to Streaming whenever InflateExact declines.
enum class TImageDataInflation { Automatic, Streaming, Whole };

// The faster of the two for image data of Compressed bytes inflating to Inflated bytes with
// pixels of PixelByteSize bytes (rows Adam7 interlaced or not), from what is known before
// inflating; never Automatic. Streaming wherever the build lacks libdeflate; Whole wherever it
// has libdeflate but not ISA-L (zlib's streaming inflate takes about twice libdeflate's time).
// With both, as measured on the benchmark corpus (bench/README.md):
// - Whole for small data (at most SmallImageData bytes): no streaming state or buffer to set
//   up, which costs icons more than their inflate;
// - rows that fit the bitmap's store (non-interlaced, at most 4 bytes a pixel): Whole from an
//   inflate ratio (Inflated ÷ Compressed) of WholeRatioColour for pixels of 3 or 4 bytes, of
//   WholeRatioGrey for 1 and 2 bytes, Streaming below (noisy photographic data, where ISA-L
//   inflates faster and the streamed rows stay in the cache);
// - rows that need a buffer of their own (more than 4 bytes a pixel, Adam7): Streaming. The
//   buffer's extra pass over memory costs more than libdeflate saves, at every ratio measured.
TImageDataInflation ChooseImageDataInflation(int64_t Compressed, int64_t Inflated,
                                             int32_t PixelByteSize, bool Interlaced);

// Whether inflating Inflated bytes whole into a buffer of their own pays (see above): always
// without ISA-L up to WholeBufferLimit, for small data only with it.
bool WholeBufferPays(int64_t Inflated);

// Image data of at most this many inflated bytes is inflated whole whatever its content.
inline constexpr int64_t SmallImageData = int64_t(256) << 10;
// Inflate ratios from which the whole inflate into the bitmap's store beats ISA-L's streaming.
inline constexpr int64_t WholeRatioColour = 3;
inline constexpr int64_t WholeRatioGrey = 6;
// Builds without ISA-L inflate rows that need a buffer whole only up to this size (the
// buffer a thread keeps for its next draws). Every format that needs one has rows of at least
// a quarter of the bitmap's size (grey Adam7; 16-bit RGB 1.5 times it), so a larger buffer
// beside the bitmap would take a draw's peak beyond 1.1 times libpng's (bitmap and rows);
// those images stream (pipelined where that pays) instead.
inline constexpr int64_t WholeBufferLimit = int64_t(1) << 20;
