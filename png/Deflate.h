// zlib-format compression of a whole buffer at once, with libdeflate where the build has it,
// and in independent blocks on several threads for large inputs.
#pragma once

#include "platform/Streams.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

// True when DeflateBuffer can run (the build has libdeflate); ZCompress streams through zlib
// otherwise.
bool DeflateBufferAvailable();

// The libdeflate level a zlib level 1..9 runs at (0 stays 0, stored blocks only): the level
// whose output is as small as zlib's or smaller, in less time, on photographic and rendered
// image data. Level 9 maps to 11, libdeflate's near-optimal parsing.
int LibdeflateLevelOf(int Level);

// How large inputs are split. An input longer than BlockSize is cut into the fewest blocks of
// at most BlockSize bytes, all of one length to a byte, each compressed on its own and joined
// in order into one zlib stream with one Adler-32, so the bytes written depend on the input
// and the level only, never on the number of threads. Threads is the most threads that
// compress blocks at once (1: the calling thread alone).
struct TDeflateBlocking {
  size_t BlockSize;
  unsigned Threads;
};
TDeflateBlocking GetDeflateBlocking();
// Tests lower the block size so that small inputs take the block path. A block size below
// 64 KiB is taken as 64 KiB, 0 threads as 1.
void SetDeflateBlocking(TDeflateBlocking Value);
// 2 MiB blocks: an RGB image of 2 megapixels gives three of them, and starting each block
// without the data before it costs 0.1 to 0.6% in size at that length.
constexpr size_t DefaultDeflateBlockSize = size_t(2) << 20;

// What the input of DeflateBuffer holds, where the caller knows it.
enum class TDeflateInput {
  Any,
  // Unfiltered rows of palette indexes: long runs and repeats, on which zlib's lazy matcher,
  // in blocks primed with the data before them, is faster than libdeflate's at a smaller size.
  IndexRows,
};

// Deflates Input at Level (0..9) into one zlib stream appended to Out.
// - Index rows of 4 KiB or more at levels 6 to 8 are compressed by zlib (level 6 as zlib's level 7,
// which costs
//   little more time than its level 6 on such data and gives 1 to 6% less), unless eight
//   samples show them to be flat (large areas of one colour), where libdeflate is smaller; at
//   level 9 by zlib's level 9.
// - At level 9 an input that a quick pass shows to be very repetitive (flat renders) is
//   compressed with zlib's level 9 instead of libdeflate's near-optimal parsing, which spends
//   many times zlib's time on such data; the decision is taken once for the whole input.
//   An input of at most 1 MiB (icons, small images) runs libdeflate's level 10 unless it is
//   extremely repetitive: level 11 takes about zlib's time there, and level 10 is still
//   smaller than zlib's level 9.
// - Inputs under 4 KiB are compressed by both and the smaller stream is kept.
// Blocks compressed by zlib are an eighth (index rows below level 9) or a quarter of BlockSize
// long and primed with the 32 KiB of input before them. libdeflate cannot be primed, so its
// blocks start afresh: BlockSize long, half of it at level 9, whose near-optimal levels take
// five to ten times level 6's time; an input of at most half of BlockSize is cut into up to
// two blocks of at least a sixteenth of it, so that small images are shared by two threads. Raises
// EPngError "Error during compression" when the level is outside 0..9, memory is short, or the
// build has no libdeflate.
void DeflateBuffer(std::span<const uint8_t> Input, TStream& Out, int Level,
                   TDeflateInput Kind = TDeflateInput::Any);

// One zlib stream of Input with the strongest settings the build has, for the optimizer, which
// trades time for size: libdeflate at LibdeflateLevel (1 to 12; 12 is its slowest, smallest
// level), in blocks of BlockLength bytes (at least 64 KiB) compressed on several threads as
// DeflateBuffer's are; without libdeflate zlib at the level min(LibdeflateLevel, 9), in one
// piece, where level 9 tries the default and the filtered strategies and keeps the smaller
// stream. Raises EPngError "Error during compression" when memory is short.
// With Starts (ascending offsets into Input, the first 0) the stream is cut into segments as
// DeflateSegments cuts it, and SegmentOffsets receives where each begins in the stream.
std::vector<uint8_t> DeflateStrong(std::span<const uint8_t> Input, int LibdeflateLevel,
                                   size_t BlockLength = SIZE_MAX,
                                   std::span<const size_t> Starts = {},
                                   std::vector<int64_t>* SegmentOffsets = nullptr);

// The length of the zlib stream of Input in one piece that DeflateStrong would make at
// LibdeflateLevel, without keeping the stream: libdeflate alone (DeflateStrong also tries zlib
// on inputs of a few kilobytes), or zlib at min(LibdeflateLevel, 9) with its default strategy
// in builds without libdeflate. The optimizer ranks its trials by it. Raises as DeflateStrong.
size_t DeflatedSize(std::span<const uint8_t> Input, int LibdeflateLevel);

// Deflates Input at Level (0..9) as DeflateBuffer does (zlib's streaming deflate without
// libdeflate), into one zlib stream appended to Out and cut into segments that inflate on their
// own: Starts holds the offset in Input where each segment begins, ascending, the first 0. Each
// segment's compressed data starts on a byte boundary and refers to no byte before its start;
// every segment but the last ends with an empty stored block (as a zlib full flush ends).
// Returns the offset in the written stream where each segment begins: 0 for the first, which
// holds the zlib header; the last holds the Adler-32. Raises EPngError "Error during
// compression" for starts out of order or past the input, and as DeflateBuffer does.
std::vector<int64_t> DeflateSegments(std::span<const uint8_t> Input, std::span<const size_t> Starts,
                                     TStream& Out, int Level,
                                     TDeflateInput Kind = TDeflateInput::Any);
