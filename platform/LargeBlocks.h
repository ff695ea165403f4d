// Large heap blocks: placed and hinted so that the kernel can back them with huge pages.
#pragma once

#include <cstddef>

// The huge page unit: a block of at least this size is allocated on a boundary of it.
constexpr size_t HugePageUnit = size_t(2) << 20;

// Asks the kernel to back the whole 2 MB units inside [Block, Block + Size) with transparent
// huge pages when they are first touched: one page fault per 2 MB instead of one per 4 KB.
// A block without a whole unit inside and systems without the facility are left alone; the
// hint never fails and changes no content.
void AdviseLargeBlock(void* Block, size_t Size);

// Asks the kernel to back the whole pages inside [Block, Block + Size) with memory now, in one
// call, rather than one page fault at a time: for a block that is about to be written in full.
// Systems without the facility are left alone; the call never fails and changes no content.
void PrefaultBlock(void* Block, size_t Size);

// Takes back the huge-page hint of AdviseLargeBlock for [Block, Block + Size): pages not yet
// touched come as small pages, one at a time, for a block written here and there whose
// untouched parts should hold no memory.
void AdviseSmallPages(void* Block, size_t Size);

// Gives the whole pages inside [Block, Block + Size) back to the system: they read as zero
// afterwards, and hold no memory until they are written again. For bytes nobody reads again;
// systems without the facility keep the pages and their content.
void DiscardPages(void* Block, size_t Size);

// The size to allocate for Size bytes so that all of them can lie in huge pages: from half a
// unit on, Size rounded up to whole units (the extra is never more than Size itself), else
// Size unchanged.
size_t HugePageCapacity(size_t Size);

// Allocates Size uninitialised bytes, to be released with std::free (and resizable with
// std::realloc). A block of HugePageUnit bytes or more starts on a unit boundary, so all but
// its last partial unit can be huge pages, and is hinted so; the partial tail keeps small
// pages, so no memory beyond Size is touched. Returns null when the memory cannot be had.
void* AllocateLargeBlock(size_t Size);
