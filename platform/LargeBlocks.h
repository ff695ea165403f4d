// Large heap blocks: a hint that lets the kernel back them with huge pages.
#pragma once

#include <cstddef>

// Blocks of at least this size are worth the hint.
constexpr size_t LargeBlockSize = size_t(4) << 20;

// Asks the kernel to back the whole 2 MB units inside [Block, Block + Size) with transparent
// huge pages when they are first touched: one page fault per 2 MB instead of one per 4 KB.
// Blocks below LargeBlockSize and systems without the facility are left alone; the hint never
// fails and changes no content.
void AdviseLargeBlock(void* Block, size_t Size);
