// The segment tables of segmented image data (the mARK and iDOT chunks): their payloads read
// and resolved against the file's IDAT chunks into a plan that says, for each segment, its
// rows and the byte range of its compressed data within the image data. A table is never
// trusted: every inconsistency gives no plan, or a plan cut at the first bad segment, with the
// reason. A plan only says where the segments should be; whether each one inflates on its own
// to exactly its rows is for the decoder to find out.
#pragma once

#include "PngTypes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One IDAT chunk as it lies in the file: the offset of its length field and its payload size.
struct TImageDataChunkFrame {
  int64_t Offset = 0;
  uint32_t Length = 0;
};

// What a table is resolved against.
struct TSegmentLayout {
  int32_t Height = 0;
  uint8_t InterlaceMethod = 0;
  // The file's IDAT chunks in file order. They follow one another in a valid file; a
  // segment's start must be the start of one of them.
  std::span<const TImageDataChunkFrame> Chunks;
  // The offset of the table chunk's length field (iDOT offsets count from there), or none
  // when it is not known (a loaded document keeps no offsets): the first entry, which must
  // name the first IDAT chunk, is then taken as naming it.
  std::optional<int64_t> TableOffset;
  // The file's size, or -1 when not known (then the end of the last IDAT chunk bounds it).
  int64_t FileSize = -1;
};

// One segment: rows FirstRow .. FirstRow + RowCount - 1, compressed in bytes DataStart ..
// DataStart + DataSize - 1 of the image data (the IDAT payloads joined in order).
struct TImageSegment {
  int32_t FirstRow = 0;
  int32_t RowCount = 0;
  int64_t DataStart = 0;
  int64_t DataSize = 0;
};

struct TSegmentPlan {
  // The segments in row order, covering every row and all of the image data; empty for no
  // plan. When the table went wrong at some segment, the segments before it are kept and the
  // last of them runs to the end of the image and of the data.
  std::vector<TImageSegment> Segments;
  // Why the table is not fully usable ("" when it is): the first inconsistency found.
  std::string Problem;
  // mARK promises that each segment's first row is filtered without the row above (None or
  // Sub) and that each segment's data inflates without the data before it; iDOT promises
  // neither, so a first row filtered Up, Average or Paeth there needs the row above.
  bool FirstRowsIndependent = false;

  bool Usable() const { return Segments.size() >= 2; }
};

// The table of the mARK (Kind "mARK") or iDOT (Kind "iDOT") payload; any other kind gives no
// plan.
TSegmentPlan PlanImageSegments(const TChunkName& Kind, std::span<const uint8_t> Payload,
                               const TSegmentLayout& Layout);

// The rows of segment Index of N equal strips over Height rows, the first taller by the
// remainder (Index < N ≤ Height).
int32_t StripFirstRow(int32_t Height, uint32_t N, uint32_t Index);
