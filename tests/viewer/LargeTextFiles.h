// PNG files whose text chunks are too large to lay out in one list row: a small file whose zTXt
// inflates to 8 MB, a 20 MB tEXt and a text of 200,000 lines. Once they froze the window for
// many seconds when their node was selected; the window tests open them, and the viewer
// benchmark times the selection of every node.
#pragma once

#include "PngBuilder.h"

#include <string>
#include <vector>

struct TLargeTextFile {
  std::string Name;
  Bytes Png;
  std::string Keyword;
  size_t TextLength; // in bytes, which are characters (ISO 8859-1)
};

std::vector<TLargeTextFile> LargeTextFiles();
