// The frames of an animated PNG (the APNG extension) when the interlace method changes. An
// fcTL chunk after the image data and the fdAT chunks that follow it, up to the next fcTL,
// carry one frame: a zlib stream of filtered rows laid out like the image data, with the
// header's colour type, bit depth and interlace method, in the frame's own width and height.
// The library has no classes for these chunks: the document keeps them as unknown chunks of
// its additional list. The fcTL before the image data describes the image data itself.
#pragma once

#include "ChunkFramework.h"

#include <memory>
#include <vector>

// The new data of one fdAT chunk: its sequence number, then its piece of the new zlib stream.
struct TFrameDataReplacement {
  TChunkPngUnknown* Chunk = nullptr;
  std::unique_ptr<TMemoryStream> Data;
};

// Re-lays every frame among Chunks from the interlace method Header names now into the other
// one the transcoders write: inflates the frame's stream up to the frame's exact data size,
// transcodes it with a header of the frame's size and Header's colour type, bit depth and
// adaptive filter set, deflates it at Level and cuts the result into as many pieces as the
// frame had fdAT chunks, the first ones a byte longer when it does not divide evenly. Every
// chunk keeps its sequence number, so nothing after it needs renumbering.
//
// Nothing is changed here: the result holds the new data of every fdAT chunk, which
// ReplaceFrameData puts in place. A frame that cannot be re-laid raises EPngError
// "Animation frame N: PROBLEM", N counting the fcTL chunks in file order from 1, PROBLEM one
// of "fcTL chunk too short", "width or height of 0", "larger than the image", "fdAT chunk too
// short", "too large for its fdAT chunks" or what inflating or transcoding raised ("Error
// during decompression", "Data not complete", ...); an fdAT chunk that belongs to no frame
// raises "fdAT chunk before the image data" or "fdAT chunk without a preceding fcTL chunk".
std::vector<TFrameDataReplacement>
TranscodeAnimationFrames(const TChunkList& Chunks, const TChunkPngImageHeader& Header, int Level);

// Gives each chunk of Replacements its new data (its old data goes into the replacement).
void ReplaceFrameData(std::vector<TFrameDataReplacement>& Replacements) noexcept;
