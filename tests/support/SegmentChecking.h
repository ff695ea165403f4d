// Test helper that reads a segmented file independently of the library: it follows the mARK
// table to the IDAT chunks of each strip, inflates every strip on its own with a fresh zlib
// state, and says what breaks the layout a parallel decoder relies on.
#pragma once

#include "support/PngBuilder.h"

#include <cstdint>
#include <string>
#include <vector>

struct TSegmentCheck {
  std::vector<std::string> Problems; // empty when the layout holds
  uint8_t TableType = 0xFF;          // the mARK segmentation type
  uint32_t SegmentCount = 0;
  size_t ImageDataChunks = 0;
  Bytes Rows; // every strip's inflated rows, joined: the filtered image data
};

// Checks File's segment layout: one mARK (method 0) before the first IDAT with Count segments;
// type 1 with one IDAT chunk per segment, or type 0 whose offsets land on IDAT chunk headers
// and cover every IDAT chunk; each strip of method 0 (equal heights, the first taller by the
// remainder) inflates alone, without the bytes before it, to exactly its rows and uses all its
// bytes, every strip but the last ending in a full flush's empty stored block; each strip's
// first row filtered None or Sub; the joined rows equal the whole stream inflated at once.
TSegmentCheck CheckSegments(const Bytes& File, uint32_t Count);
