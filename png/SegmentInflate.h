// The inflater of one segment of segmented image data (see SegmentTables.h): it inflates the
// segment's compressed bytes alone, with no dictionary, and tells whether they end exactly
// where a segment must end. ISA-L inflates where the build has it (the inflater the streaming
// draw uses), zlib otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class TSegmentInflater {
public:
  // Pieces: the segment's compressed bytes in order; they must stay unchanged while the
  // inflater exists. First: the segment starts the zlib stream, whose 2-byte header is skipped
  // (the caller checks it with IsPlainZlibHeader). Zlib: inflate with zlib even where ISA-L is
  // there (for tests comparing the two).
  TSegmentInflater(const std::vector<std::span<const uint8_t>>& Pieces, bool First,
                   bool Zlib = false);
  ~TSegmentInflater();
  TSegmentInflater(const TSegmentInflater&) = delete;
  TSegmentInflater& operator=(const TSegmentInflater&) = delete;

  // Inflates exactly Count bytes into Out; false when the data is corrupt, refers to bytes
  // before the segment, runs out or ends its stream before them.
  bool Fill(uint8_t* Out, size_t Count);

  // After the segment's rows: whether the data ends exactly here, with no byte more coming
  // out. For a segment before the last, every byte is taken, the stream has not ended and the
  // inflater waits for a new block on a byte boundary (as after a zlib full flush). For the
  // last, the stream ends and exactly 4 bytes (the trailer) are left after it.
  bool EndsHere(bool Last);

  // True when segments are inflated with ISA-L.
  static bool UsesIsal();

private:
  class TEngine;
  class TZlibEngine;
  class TIsalEngine;
  std::unique_ptr<TEngine> FEngine;
};

// Whether Cmf and Flg begin a zlib stream that the segment inflaters read as the whole-stream
// inflate does: deflate with a 32 KiB window, no preset dictionary, a valid header check.
bool IsPlainZlibHeader(uint8_t Cmf, uint8_t Flg);

// The Adler-32 of Data continued from Adler (1 to start), and the Adler-32 of two byte runs
// joined from theirs (Second of SecondLength bytes).
uint32_t SegmentAdler32(uint32_t Adler, std::span<const uint8_t> Data);
uint32_t CombineAdler32(uint32_t First, uint32_t Second, uint64_t SecondLength);
