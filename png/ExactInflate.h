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
// pixels of PixelByteSize bytes and samples of BitDepth bits, from what is known before
// inflating; never Automatic. Whole wherever the build has libdeflate but not ISA-L; with
// both: Whole for small data (no fixed cost of a streaming state and buffer), for data that
// inflates WholeRatio times or more (flat renders, palette images: libdeflate's fast paths
// for long matches beat ISA-L) and for 16-bit samples up to WholeBufferLimit; Streaming for
// the rest (photographic data, where ISA-L inflates faster and keeps the rows in the cache).
// Streaming too wherever the build lacks libdeflate.
TImageDataInflation ChooseImageDataInflation(int64_t Compressed, int64_t Inflated,
                                             int32_t PixelByteSize, int32_t BitDepth);

// Image data of at most this many inflated bytes is inflated whole whatever its content.
inline constexpr int64_t SmallImageData = int64_t(256) << 10;
// Inflated ÷ compressed size from which the whole inflate wins over ISA-L's streaming one.
inline constexpr int64_t WholeRatio = 4;
// Rows that do not fit the bitmap's store are inflated whole into a buffer of their own only
// up to this size: beyond it the buffer's memory outweighs the time saved.
inline constexpr int64_t WholeBufferLimit = int64_t(256) << 20;
