// Every PngSuite file decodes exactly as libpng decodes it, with this library's gamma mapping
// applied to libpng's colour channels where the file carries a gAMA chunk; files libpng
// refuses are refused here too, each with this library's message.
#include "DecoderFixtures.h"
#include "LibPngReference.h"
#include "PngSuiteOutcomes.h"
#include "png32/Decoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;

// Keys are bare file names and values are the exact messages this library must raise, so a change
// to a message's wording has to be made in this table too.
const std::map<std::string, std::string>& RefusedFiles = PngSuiteRefusedFiles();

// Passing an error code makes a missing directory act as an empty one instead of throwing, and the
// test then skips on the empty list.
std::vector<fs::path> SuiteFiles() {
  std::vector<fs::path> Files;
  const fs::path Dir = TestDataPath("pngsuite");
  std::error_code Error;
  for (const auto& Entry : fs::directory_iterator(Dir, Error))
    if (Entry.path().extension() == ".png")
      Files.push_back(Entry.path());
  std::sort(Files.begin(), Files.end());
  return Files;
}

TEST(Conformance, PngSuiteDecodesLikeLibPng) {
  const auto Files = SuiteFiles();
  if (Files.empty())
    GTEST_SKIP() << "PngSuite not found under tests/data/pngsuite";
  size_t Decoded = 0, Refused = 0;
  for (const auto& Path : Files) {
    const std::string Name = Path.filename().string();
    SCOPED_TRACE(Name);
    const Bytes File = ReadFileBytes(Path.string());
    TLibPngImage Reference;
    std::string LibPngError;
    const bool LibPngDecodes = DecodeWithLibPng(File, Reference, LibPngError);

    // Document and bitmap are new for each file, so nothing carries over from the previous one. A
    // refusal may come from loading or from assigning, so one try block covers both.
    TPortableNetworkGraphic32 Document;
    TBitmap32 Bitmap;
    std::string Error;
    try {
      LoadDocument(Document, File);
      Bitmap.Assign(Document);
    } catch (const Exception& E) {
      Error = E.Message();
    }

    const auto Expected = RefusedFiles.find(Name);
    if (!LibPngDecodes) {
      ++Refused;
      ASSERT_NE(Expected, RefusedFiles.end()) << "libpng refuses it: " << LibPngError;
      EXPECT_EQ(Error, Expected->second) << "libpng: " << LibPngError;
      continue;
    }
    ++Decoded;
    EXPECT_EQ(Expected, RefusedFiles.end()) << "libpng decodes it";
    ASSERT_EQ(Error, "");
    ApplyGammaOf(Document, Reference.Pixels);
    ASSERT_EQ(Bitmap.GetWidth(), int32_t(Reference.Width));
    ASSERT_EQ(Bitmap.GetHeight(), int32_t(Reference.Height));
    const auto Pixels = PixelsOf(Bitmap);
    // The size checks above must come first, because this form of mismatch takes no end for the
    // second range. In a 32-pixel-wide image, position 70 is reported as pixel 6,2.
    const auto Mismatch = std::mismatch(Pixels.begin(), Pixels.end(), Reference.Pixels.begin());
    if (Mismatch.first != Pixels.end()) {
      const size_t At = Mismatch.first - Pixels.begin();
      ADD_FAILURE() << "pixel " << At % Reference.Width << "," << At / Reference.Width << std::hex
                    << " is " << *Mismatch.first << ", libpng " << *Mismatch.second;
    }
  }
  // Each refused file was found in the table and names in a directory are unique, so equal counts
  // mean that no table entry went unmet.
  EXPECT_EQ(Refused, RefusedFiles.size());
  EXPECT_GT(Decoded, 0u);
}

} // namespace
