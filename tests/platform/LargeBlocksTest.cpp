// Placement and sizing of large blocks for huge pages.
#include "platform/LargeBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t MB = size_t(1) << 20;

// The unit is 2 MiB, so half a unit (1 MiB) rounds up to a whole one, while one byte less keeps
// its exact size. SIZE_MAX - 1 comes back unchanged, as the next multiple would not fit in size_t.
TEST(LargeBlocks, CapacityRoundsUpToWholeUnitsFromHalfAUnit) {
  const struct {
    size_t Size, Capacity;
  } Cases[] = {{0, 0},
               {1, 1},
               {MB - 1, MB - 1},
               {MB, 2 * MB},
               {2 * MB, 2 * MB},
               {2 * MB + 1, 4 * MB},
               {SIZE_MAX - 1, SIZE_MAX - 1}};
  for (const auto& C : Cases)
    EXPECT_EQ(HugePageCapacity(C.Size), C.Capacity) << C.Size;
}

TEST(LargeBlocks, BlocksOfAUnitOrMoreStartOnAUnitBoundaryAndAreUsable) {
  // The second size is no multiple of the unit, so the alignment must not depend on a round size.
  for (const size_t Size : {2 * MB, 3 * MB + 5}) {
    auto* Block = static_cast<uint8_t*>(AllocateLargeBlock(Size));
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Block) % HugePageUnit, 0u) << Size;
    std::memset(Block, 0x5A, Size);
    EXPECT_EQ(Block[Size - 1], 0x5A);
    Block = static_cast<uint8_t*>(std::realloc(Block, Size * 2)); // the malloc contract holds
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(Block[Size - 1], 0x5A);
    std::free(Block);
  }
  // A size of 0 still yields a pointer that has to be freed.
  void* Small = AllocateLargeBlock(0);
  EXPECT_NE(Small, nullptr);
  std::free(Small);
}

} // namespace
