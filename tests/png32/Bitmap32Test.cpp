#include "platform/Bitmap32.h"
#include "platform/Exceptions.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace {

// A source that records the destination's update count and can fail part-way.
class TProbeSource : public TPersistent {
public:
  bool Fail = false;
  // Mutable because AssignTo is const; -1 means AssignTo has not yet been handed a bitmap.
  mutable int32_t SeenUpdateCount = -1;
  void AssignTo(TPersistent& Dest) const override {
    auto* Bitmap = dynamic_cast<TCustomBitmap32*>(&Dest);
    if (!Bitmap) {
      TPersistent::AssignTo(Dest);
      return;
    }
    SeenUpdateCount = Bitmap->GetUpdateCount();
    Bitmap->SetSize(2, 1);
    Bitmap->ScanLine(0)[0] = 0xFF112233;
    // The failure comes after the resize and the pixel write, so a test can check what a
    // half-finished copy leaves behind.
    if (Fail)
      throw Exception("source failed");
  }
};

TEST(Bitmap32, RowsAreContiguousTopDownInArgb32Layout) {
  TBitmap32 B;
  B.SetSize(3, 2);
  ASSERT_NE(B.Bits(), nullptr);
  EXPECT_EQ(B.ScanLine(0), B.Bits());
  // Pointer arithmetic counts pixels, so + 3 on a width of 3 means the rows have no padding
  // between them.
  EXPECT_EQ(B.ScanLine(1), B.Bits() + 3);
  B.ScanLine(1)[2] = 0x80FF4020; // alpha 0x80, red 0xFF, green 0x40, blue 0x20
  const uint8_t* Bytes = reinterpret_cast<const uint8_t*>(B.Bits());
  const uint8_t Expected[4] = {0x20, 0x40, 0xFF, 0x80}; // blue, green, red, alpha
  // Row 1, column 2 is pixel 5, at byte offset 20. Comparing bytes pins the memory order, which
  // comparing the integer would not show.
  EXPECT_EQ(std::memcmp(Bytes + (1 * 3 + 2) * 4, Expected, 4), 0);
}

TEST(Bitmap32, ResizedStoreIsZeroFilledAndSameSizeKeepsPixels) {
  TBitmap32 B;
  B.SetWidth(4);
  EXPECT_EQ(B.Bits(), nullptr); // 4 × 0 holds no pixels
  EXPECT_EQ(B.ScanLine(0), nullptr);
  B.SetHeight(3);
  EXPECT_EQ(B.GetWidth(), 4);
  EXPECT_EQ(B.GetHeight(), 3);
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(B.Bits()[i], 0u) << i;

  B.Clear(0xFFABCDEF);
  B.SetSize(4, 3);
  EXPECT_EQ(B.ScanLine(2)[3], 0xFFABCDEFu);

  // Only the width differs, yet none of the old 0xFFABCDEF pixels may show up in the new store.
  B.SetSize(5, 3);
  for (int i = 0; i < 15; ++i)
    ASSERT_EQ(B.Bits()[i], 0u) << i;
  B.SetSize(0, 0);
  EXPECT_TRUE(B.Empty());
  EXPECT_EQ(B.Bits(), nullptr);
}

// Stores of 2 MB and more are placed inside a larger block: every size reads as zero, takes
// writes over its whole extent and gives its block back whole (the sanitizer checks both).
TEST(Bitmap32, LargeStoresAreZeroFilledWritableAndReleasedWhole) {
  const std::pair<int32_t, int32_t> Sizes[] = {
      {1023, 512},  // just under 2 MB
      {1024, 512},  // 2 MB and the spare bytes
      {2040, 1024}, // a last partial unit nearly full
      {1280, 1024}, // a last partial unit little used
  };
  for (const auto& [W, H] : Sizes) {
    SCOPED_TRACE(testing::Message() << W << "x" << H);
    TBitmap32 B;
    B.SetSize(W, H);
    const size_t Count = size_t(W) * size_t(H);
    const TColor32* Bits = B.Bits();
    ASSERT_TRUE(std::all_of(Bits, Bits + Count, [](TColor32 P) { return P == 0; }));
    auto* Store = reinterpret_cast<uint8_t*>(B.Bits());
    std::fill(Store, Store + B.StoreBytes(), uint8_t(0xA5));
    B.SetSize(W, H - 1);
    EXPECT_EQ(B.Bits()[Count - size_t(W) - 1], 0u);
  }
}

TEST(Bitmap32, SizesBeyondTheCeilingRaiseAndLeaveTheBitmapAsItWas) {
  struct TCase {
    int32_t Width, Height;
  };
  // The closest cases lie one pixel above 2^28, and the last has 2^28 + 2^15 pixels from two
  // harmless-looking sides. 65536 x 65536 is 2^32, which would wrap to 0 in 32-bit arithmetic.
  const TCase Cases[] = {
      {-1, 1},
      {1, -1},
      {INT32_MIN, INT32_MIN},
      {INT32_MAX, INT32_MAX}, // the pixel count does not fit 32 bits
      {65536, 65536},
      {(1 << 28) + 1, 1},
      {1, (1 << 28) + 1},
      {1 << 15, (1 << 13) + 1},
  };
  for (const auto& C : Cases) {
    TBitmap32 B;
    B.SetSize(2, 2);
    B.Clear(0xFF010203);
    try {
      B.SetSize(C.Width, C.Height);
      ADD_FAILURE() << C.Width << " x " << C.Height << " was accepted";
    } catch (const EOutOfResources& E) {
      EXPECT_EQ(E.Message(), "Bitmap size is too large");
    }
    // The old size and the last old pixel must survive, so a size has to be refused before the
    // store is touched.
    EXPECT_EQ(B.GetWidth(), 2);
    EXPECT_EQ(B.GetHeight(), 2);
    EXPECT_EQ(B.ScanLine(1)[1], 0xFF010203u);
  }
  TBitmap32 B;
  EXPECT_THROW(B.SetWidth(-5), EOutOfResources);
  // The width is still 0 here, so a height of 2^20 holds no pixels and is accepted; the product
  // only matters once a width is set.
  B.SetHeight(1 << 20);
  EXPECT_THROW(B.SetWidth(1 << 9), EOutOfResources); // 2^29 pixels
}

// A size within the limit that the memory cannot hold is out of memory, not too large: under
// an address-space limit the largest bitmap allowed, 2^28 pixels, cannot be allocated.
TEST(Bitmap32, AStoreTheMemoryCannotHoldIsOutOfMemoryNotTooLarge) {
  if (UnderAddressSanitizer)
    GTEST_SKIP() << "an address-space limit cannot work under AddressSanitizer; the 32-bit "
                    "build runs this test";
  const std::string Result = RunInChild([] {
    if (!LimitAddressSpace(AddressSpaceSize() + (int64_t(512) << 20)))
      return std::string("cannot limit the address space");
    std::string R;
    for (const int32_t Height : {16384, 16385}) {
      TBitmap32 B;
      B.SetSize(2, 2);
      try {
        B.SetSize(16384, Height);
        R += "accepted";
      } catch (const EOutOfResources& E) {
        R += E.Message();
      }
      R += B.GetWidth() == 2 && B.GetHeight() == 2 ? " | " : " (size changed) | ";
    }
    return R;
  });
  EXPECT_EQ(Result, "Out of memory while allocating the bitmap (16384 x 16384) | "
                    "Bitmap size is too large | ");
}

TEST(Bitmap32, AssignBracketsTheCopyInUpdateCountingAndNotifiesOnce) {
  TBitmap32 B;
  int Notifications = 0;
  B.SetOnChange([&] { ++Notifications; });
  TProbeSource Source;
  B.Assign(Source);
  EXPECT_EQ(Source.SeenUpdateCount, 1);
  EXPECT_EQ(B.GetUpdateCount(), 0);
  EXPECT_EQ(Notifications, 1);
  EXPECT_EQ(B.ScanLine(0)[0], 0xFF112233u);

  B.BeginUpdate();
  B.Assign(Source);
  EXPECT_EQ(Notifications, 1); // an outer update holds the notification back
  B.EndUpdate();
  // EndUpdate and Changed together must add exactly one notification to the first.
  B.Changed();
  EXPECT_EQ(Notifications, 2);
}

TEST(Bitmap32, FailedAssignKeepsWrittenPixelsAndStillNotifies) {
  TBitmap32 B;
  int Notifications = 0;
  B.SetOnChange([&] { ++Notifications; });
  TProbeSource Source;
  Source.Fail = true;
  EXPECT_THROW(B.Assign(Source), Exception);
  // A count left above 0 after the exception would hold back every later notification.
  EXPECT_EQ(B.GetUpdateCount(), 0);
  EXPECT_EQ(Notifications, 1);
  EXPECT_EQ(B.ScanLine(0)[0], 0xFF112233u);
}

TEST(Bitmap32, AssignCopiesBitmapsAndRefusesOtherClasses) {
  TBitmap32 A, B;
  A.SetSize(2, 3);
  for (int i = 0; i < 6; ++i)
    A.Bits()[i] = 0xFF000000u + i;
  B.Assign(A);
  ASSERT_EQ(B.GetWidth(), 2);
  ASSERT_EQ(B.GetHeight(), 3);
  EXPECT_EQ(std::memcmp(A.Bits(), B.Bits(), 6 * sizeof(TColor32)), 0);
  // Equal pixels at different addresses show that B owns its own copy.
  EXPECT_NE(A.Bits(), B.Bits());

  TPersistent Other;
  try {
    B.Assign(Other);
    FAIL() << "no error";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "Cannot assign a TPersistent to a TBitmap32");
  }
  EXPECT_EQ(B.GetWidth(), 2);
}

} // namespace

namespace {

TEST(Bitmap32, MovingHandsOverThePixelStore) {
  TBitmap32 A;
  A.SetSize(2, 1);
  A.Clear(0xFF0000FF);
  // Taken before the move, so that equal addresses later prove the store was handed over and not
  // copied.
  const TColor32* Store = A.Bits();
  TBitmap32 B(std::move(A));
  EXPECT_EQ(B.Bits(), Store);
  EXPECT_EQ(B.GetWidth(), 2);
  EXPECT_TRUE(A.Empty()); // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_EQ(A.Bits(), nullptr);
  A = std::move(B);
  EXPECT_EQ(A.Bits(), Store);
  EXPECT_EQ(A.ScanLine(0)[1], 0xFF0000FFu);
}

} // namespace
