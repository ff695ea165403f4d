// The parallel draw of segmented image data (a mARK or iDOT table, see png/SegmentTables.h):
// each segment is inflated and unfiltered on a thread of its own straight into its rows of the
// bitmap. Every segment must inflate on its own to exactly its rows' bytes and end exactly at
// its end (a byte-aligned block boundary, and for the last one the stream's end and a trailer
// that checks the whole image data), or nothing of the parallel draw is kept and the serial
// draw decides: a file has one image whatever the path.
#pragma once

#include "platform/Bitmap32.h"

#include <cstddef>
#include <cstdint>
#include <string>

class TPortableNetworkGraphic32;

struct TSegmentedDrawOptions {
  // Threads to decode on: 0 for one per processor core. Never more than the segments.
  unsigned Threads = 0;
  // Image data of fewer inflated bytes is left to the serial draw: starting threads would cost
  // more than they save.
  int64_t MinimumBytes = 0;
  // Inflate with zlib even where the build has ISA-L (for tests comparing the two).
  bool Zlib = false;
};

struct TSegmentedDraw {
  // The image was drawn from its segments; Segments tells how many.
  bool Drawn = false;
  size_t Segments = 0;
  // Why not, when not drawn: the draw does not apply (no table, a table that gives no plan, a
  // Progress handler, scan-line operations of a subclass, a bitmap that is too small or not
  // all zero) or a segment failed (the bitmap's rows are then zero again, as they were).
  std::string Declined;
};

// Draws Document's image into Bitmap from its segments when the document has a usable segment
// table and the draw applies; on success the header's adaptive set records the row filters
// used, as the serial draw does. Raises nothing for bad data: the serial draw reports it.
TSegmentedDraw DrawSegmentedImage(TPortableNetworkGraphic32& Document, TCustomBitmap32& Bitmap,
                                  const TSegmentedDrawOptions& Options = {});

// The smallest inflated image data the document's own draws decode in parallel.
inline constexpr int64_t SegmentedDrawMinimum = int64_t(2) << 20;
