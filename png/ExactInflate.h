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
