// zlib-format compression and decompression: deflate of whole buffers, inflate through one
// 32768-byte work buffer.
#pragma once

#include "platform/Streams.h"

#include <cstdint>

// Deflates Size bytes at Data (Level 0..9) and appends the zlib stream to OutStream: with
// libdeflate where the build has it (DeflateBuffer), else through zlib's streaming deflate.
// Raises EPngError "Error during compression" or "Error on stream validation".
void ZCompress(const void* Data, int64_t Size, TStream& OutStream, int Level);
// The same for the whole buffer of a memory stream, whatever its position.
void ZCompress(const TMemoryStream& Data, TStream& OutStream, int Level);

// Inflates a zlib stream of Size bytes at Data and appends the result to OutStream. Corrupt or
// truncated input, or input that makes no progress, raises EPngError "Error during
// decompression"; bytes after the end of the zlib stream are ignored.
void ZDecompress(const void* Data, int64_t Size, TStream& OutStream);
// The same for the whole buffer of a memory stream.
void ZDecompress(const TMemoryStream& Data, TStream& OutStream);
// Like ZDecompress, but returns false as soon as the output would grow beyond Limit bytes;
// OutStream then holds the first Limit bytes of the output and the rest of the input is not
// inflated.
bool ZDecompressLimited(const void* Data, int64_t Size, TStream& OutStream, int64_t Limit);
