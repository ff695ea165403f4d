// The frames of an animated PNG (the APNG extension) when the interlace method changes. An
// fcTL chunk after the image data and the fdAT chunks that follow it, up to the next fcTL,
// carry one frame: a zlib stream of filtered rows laid out like the image data, with the
// header's colour type, bit depth and interlace method, in the frame's own width and height.
// The library has no classes for these chunks: the document keeps them as unknown chunks of
// its additional list. The fcTL before the image data describes the image data itself.
#pragma once

#include "ChunkFramework.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// --- The chunks of an animation --------------------------------------------------------------
// Shared by the interlace change here and the frame composer of the bitmap bridge.

inline constexpr TChunkName AnimationControlName = ChunkNameOf("acTL");
inline constexpr TChunkName FrameControlName = ChunkNameOf("fcTL");
inline constexpr TChunkName FrameDataName = ChunkNameOf("fdAT");

// acTL: the number of frames and of plays (4 bytes each).
inline constexpr size_t AnimationControlSize = 8;
// fcTL: sequence number, width, height, x and y offset (4 bytes each), delay numerator and
// denominator (2 bytes each), dispose and blend operation (1 byte each).
inline constexpr size_t FrameControlSize = 26;
// Every fcTL and fdAT begins with its 4-byte sequence number.
inline constexpr size_t SequenceNumberSize = 4;

// The fields of an fcTL chunk.
struct TFrameControl {
  uint32_t SequenceNumber = 0;
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t XOffset = 0;
  uint32_t YOffset = 0;
  uint16_t DelayNumerator = 0;
  uint16_t DelayDenominator = 0;
  uint8_t DisposeOp = 0;
  uint8_t BlendOp = 0;
};

// The fields of the fcTL payload Data, which holds at least FrameControlSize bytes.
TFrameControl ReadFrameControl(std::span<const uint8_t> Data);

// The unknown chunk Chunk is when it is named Name, or null.
TChunkPngUnknown* AnimationChunkNamed(const std::unique_ptr<TCustomChunk>& Chunk,
                                      const TChunkName& Name);

// The frame's zlib stream: the payload of each of its fdAT chunks (each at least
// SequenceNumberSize bytes) after the sequence number, as views into the chunks.
std::vector<std::span<const uint8_t>>
FrameDataPieces(std::span<const TChunkPngUnknown* const> DataChunks);

// The exact size of the inflated data of an image of Header's size, format and interlace
// method (none or Adam7): every row, or every row of every non-empty pass, with its filter byte.
int64_t FrameDataSize(const TChunkPngImageHeader& Header);

// --- The interlace change --------------------------------------------------------------------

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
