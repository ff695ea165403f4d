// Segmented image data as the encoder writes it: non-interlaced image data cut into horizontal
// strips, each starting with a new IDAT chunk and a row filtered without the row above, each
// deflated on its own and ended by a full flush, and the mARK chunk (segmentation method 0)
// that says where the strips' IDAT chunks start. A decoder can inflate and unfilter every strip
// on its own thread; every other decoder reads the file as ordinary PNG.
#pragma once

#include "PngTypes.h"

#include <cstdint>
#include <span>
#include <vector>

// The chunk that holds the segment table.
inline constexpr TChunkName SegmentTableChunkName = ChunkNameOf("mARK");

// One strip: its first image row and its number of rows.
struct TSegmentStrip {
  int32_t FirstRow;
  int32_t Rows;
  friend bool operator==(const TSegmentStrip&, const TSegmentStrip&) = default;
};

// The strips of segmentation method 0: Count strips of equal height, the first one taller by
// the remainder when Height is not a multiple of Count. Raises EPngError unless
// 2 <= Count < Height.
std::vector<TSegmentStrip> SegmentStrips(int32_t Height, int32_t Count);

// The offset of each strip's first row in filtered non-interlaced image data whose rows hold
// BytesPerRow bytes after their filter byte.
std::vector<size_t> SegmentStarts(std::span<const TSegmentStrip> Strips, int32_t BytesPerRow);

// Whether the first row of every strip in Rows (filtered non-interlaced image data) is filtered
// None or Sub, so that no strip looks at the row before it.
bool SegmentFirstRowsStandAlone(std::span<const uint8_t> Rows, int32_t BytesPerRow,
                                std::span<const TSegmentStrip> Strips);

// Refilters the first row of every strip that is filtered Up, Average or Paeth: with None or
// Sub, whichever the adaptive choice's cost finds cheaper (None on a tie). Every other row
// keeps its bytes. The rows before such a row are unfiltered on the way (the 32-bit build reads
// filter types modulo 128, as its decoders do); a filter type above 4 among them raises
// EPngError "Unsupported Filter", and Rows is then unchanged. Rows must hold every strip's rows.
void FilterSegmentFirstRows(std::span<uint8_t> Rows, int32_t BytesPerRow, int32_t PixelByteSize,
                            std::span<const TSegmentStrip> Strips);

// The IDAT chunks and the segment table of a zlib stream cut into segments.
struct TSegmentedChunks {
  std::vector<std::span<const uint8_t>> Chunks; // the IDAT payloads in order, views into Stream
  std::vector<uint8_t> Table;                   // the mARK payload
};

// Lays out Stream, whose segments begin at Offsets (the first 0), in IDAT chunks: each segment in
// one chunk when every segment fits in MaxChunkSize bytes (table type 1, no offsets), else each
// segment in chunks of at most MaxChunkSize bytes, all of that size but its last, with the
// distance from each segment's first chunk header to the next one's in the table (type 0).
// Raises EPngError when a distance exceeds 2^31 - 1 bytes, which the table cannot hold.
TSegmentedChunks LaySegmentChunks(std::span<const uint8_t> Stream, std::span<const int64_t> Offsets,
                                  int64_t MaxChunkSize);
