// The document's properties, change reactions and document copy.
#include "support/ChunkTesting.h"

#include "png/PortableNetworkGraphic.h"
#include "png/ZLib.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Parses the given bytes as a complete PNG and hands ownership to the caller. An exception from
// the parser passes straight through, so a test whose setup file does not load fails there instead
// of carrying on with a half-read document.
std::unique_ptr<TPortableNetworkGraphic> Load(const Bytes& File) {
  auto Doc = std::make_unique<TPortableNetworkGraphic>();
  auto S = StreamOf(File);
  Doc->LoadFromStream(*S);
  return Doc;
}

std::unique_ptr<TPortableNetworkGraphic> LoadSuite(const std::string& Name) {
  return Load(ReadFileBytes(TestDataPath("pngsuite/" + Name)));
}

// Reference reconstruction of non-interlaced scanlines, written straight from the PNG
// standard: returns the raw rows without their filter bytes.
Bytes UnfilterReference(const Bytes& Filtered, int64_t RowBytes, int64_t Rows, int64_t Bpp) {
  // Filtered must hold at least Rows * (RowBytes + 1) bytes. Nothing checks this, so a caller with
  // short or interlaced data would read past the end or get meaningless rows.
  Bytes Raw(static_cast<size_t>(RowBytes * Rows));
  // The row above the first one counts as all zeros, which is what the Up, Average and Paeth cases
  // rely on when Y is 0.
  Bytes Prev(static_cast<size_t>(RowBytes), 0);
  for (int64_t Y = 0; Y < Rows; ++Y) {
    // A filtered row is one byte longer than a raw one: In[0] selects the filter and the sample
    // bytes start at In[1]. The two strides differ for that reason.
    const uint8_t* In = &Filtered[static_cast<size_t>(Y * (RowBytes + 1))];
    uint8_t* Out = &Raw[static_cast<size_t>(Y * RowBytes)];
    for (int64_t X = 0; X < RowBytes; ++X) {
      // A is the byte one whole pixel to the left, taken from Out because prediction works on
      // reconstructed values. Within the first pixel there is no left neighbour, so A and C are
      // zero.
      const int A = X >= Bpp ? Out[X - Bpp] : 0;
      const int B = Prev[static_cast<size_t>(X)];
      const int C = X >= Bpp ? Prev[static_cast<size_t>(X - Bpp)] : 0;
      int Pred = 0;
      switch (In[0]) {
      case 1:
        Pred = A;
        break;
      case 2:
        Pred = B;
        break;
      case 3:
        // The sum is formed in int, so it does not wrap at 256 before being halved: 200 and 100
        // give 150.
        Pred = (A + B) / 2;
        break;
      case 4: {
        // The neighbour closest to A + B - C wins, and ties go to A, then B, then C. With A = 11,
        // B = 15 and C = 10, P is 16 and the distances are 5, 1 and 6, so B is the prediction.
        // Changing the order of the comparisons would decode tied pixels differently.
        const int P = A + B - C, PA = std::abs(P - A), PB = std::abs(P - B), PC = std::abs(P - C);
        Pred = PA <= PB && PA <= PC ? A : PB <= PC ? B : C;
        break;
      }
      default:
        // Filter 0, and any value above 4, leaves the prediction at zero, so the bytes are copied
        // as they are.
        break;
      }
      // The cast keeps the low eight bits, giving the modulo-256 addition that PNG filtering is
      // defined with.
      Out[X] = static_cast<uint8_t>(In[1 + X] + Pred);
    }
    // Prev must hold the reconstructed row, not the filtered input, since the next row's B and C
    // are read from it.
    Prev.assign(Out, Out + RowBytes);
  }
  return Raw;
}

// Gives the pixel rows independent of which filters were chosen, so two encodings of the same
// image compare equal. It treats the inflated data as one run of full-width rows, so it is usable
// only while the document is not interlaced.
Bytes RawRows(TPortableNetworkGraphic& Doc) {
  const auto& H = Doc.ImageHeader();
  return UnfilterReference(Inflated(Doc), H.BytesPerRow(), H.GetHeight(), H.PixelByteSize());
}

// A 5 × 3 8-bit grey image whose rows use None, Sub and Paeth.
Bytes GreyScanlines() {
  // Each row is a filter byte and five samples, 18 bytes in all. Sub turns the second row into 5,
  // 10, 15, 20, 25. Paeth picks the byte above each time in the third row, giving 5, 11, 17, 23,
  // 29.
  return {0, 10, 20, 30, 40, 50, 1, 5, 5, 5, 5, 5, 4, 0, 1, 2, 3, 4};
}

// Returns the builder with just the header written, so a test can insert its own chunks before the
// image data and end chunk.
PngBuilder GreyImage() {
  PngBuilder B;
  B.Ihdr(5, 3, 8, 0);
  return B;
}

// The message must match exactly. An exception of another type is not caught here and fails the
// test through GoogleTest. FAIL() returns from the enclosing function, so this helper has to
// return void, and the calling test carries on after a failure.
template <class F> void ExpectPngError(F&& Action, const std::string& Message) {
  try {
    Action();
    FAIL() << "expected EPngError \"" << Message << "\"";
  } catch (const EPngError& E) {
    EXPECT_EQ(E.Message(), Message);
  }
}

// Does the same as ExpectPngError for conversion errors, which is what refused assignments between
// classes raise.
template <class F> void ExpectConvertError(F&& Action, const std::string& Message) {
  try {
    Action();
    FAIL() << "expected EConvertError \"" << Message << "\"";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), Message);
  }
}

} // namespace

// --- Refused settings and defaults ------------------------------------------------------------

TEST(DocumentProperties, RefusedSettersRaiseWhateverTheValue) {
  // Several cases below pass the value the document already has, such as its own width, bit depth
  // or gamma. That proves the refusal does not depend on the value changing.
  auto Doc = Load(GreyImage().ImageData(GreyScanlines()).Iend().Data());
  struct Case {
    const char* Message;
    std::function<void(TPortableNetworkGraphic&)> Set;
  };
  const Case Cases[] = {
      {"Width may not be specified directly yet!",
       [](TPortableNetworkGraphic& D) { D.SetWidth(D.GetWidth()); }},
      {"Height may not be specified directly yet!",
       [](TPortableNetworkGraphic& D) { D.SetHeight(7); }},
      {"Bit depth may not be specified directly yet!",
       [](TPortableNetworkGraphic& D) { D.SetBitDepth(D.GetBitDepth()); }},
      {"Compression Method may not be specified directly yet!",
       [](TPortableNetworkGraphic& D) { D.SetCompressionMethod(0); }},
      {"Filter Method may not be specified directly yet!",
       [](TPortableNetworkGraphic& D) { D.SetFilterMethod(fmAdaptiveFilter); }},
      {"Gamma may not be specified directly yet!",
       [](TPortableNetworkGraphic& D) { D.SetGamma(D.GetGamma()); }},
  };
  // Comparing the whole saved file before and after shows that no refused setter altered anything
  // that gets written.
  const Bytes Before = Save(*Doc);
  for (const auto& C : Cases)
    ExpectPngError([&] { C.Set(*Doc); }, C.Message);
  EXPECT_EQ(Save(*Doc), Before);
}

TEST(DocumentProperties, NewDocumentReadsTheDefaults) {
  TPortableNetworkGraphic Doc;
  EXPECT_EQ(Doc.GetWidth(), 0);
  EXPECT_EQ(Doc.GetHeight(), 0);
  EXPECT_EQ(Doc.GetBitDepth(), 8);
  EXPECT_EQ(Doc.GetCompressionLevel(), 9);
  EXPECT_EQ(Doc.GetInterlaceMethod(), imNone);
  EXPECT_EQ(Doc.GetAdaptiveFilterMethods(), TAvailableAdaptiveFilterMethods::All());
  // With no gAMA chunk present the getter falls back to 1.0. The pixel dimensions below likewise
  // read as 1 per unit, not 0, so a caller needs the Has... methods to tell a fallback from a
  // stored value.
  EXPECT_FLOAT_EQ(Doc.GetGamma(), 1.0f);
  EXPECT_EQ(Doc.GetModifiedTime(), 0.0);
  EXPECT_EQ(Doc.GetPixelsPerUnitX(), 1u);
  EXPECT_EQ(Doc.GetPixelsPerUnitY(), 1u);
  EXPECT_EQ(Doc.GetPixelUnit(), 0);
  EXPECT_EQ(Doc.GetPaletteEntryCount(), 0);
  EXPECT_FALSE(Doc.HasGammaInformation());
  EXPECT_FALSE(Doc.HasModifiedTimeInformation());
  EXPECT_FALSE(Doc.HasPhysicalPixelDimensionsInformation());
  EXPECT_EQ(Doc.GetSignificantBitsChunk(), nullptr);
  EXPECT_EQ(Doc.GetPrimaryChromaticitiesChunk(), nullptr);
}

// --- Palette reads ----------------------------------------------------------------------------

TEST(DocumentProperties, PaletteEntryWithoutPaletteNamesTheIndex) {
  TPortableNetworkGraphic Doc;
  // The index is reported as passed in, sign included, even when there is no palette at all.
  ExpectPngError([&] { Doc.GetPaletteEntry(0); }, "Index out of bounds (0)");
  ExpectPngError([&] { Doc.GetPaletteEntry(-3); }, "Index out of bounds (-3)");
}

TEST(DocumentProperties, PaletteReadsGoToThePaletteChunk) {
  auto Doc = Load(PngBuilder()
                      .Ihdr(2, 1, 8, 3)
                      .Chunk("PLTE", {1, 2, 3, 250, 251, 252})
                      .ImageData({0, 0, 1})
                      .Iend()
                      .Data());
  // Six PLTE bytes make two entries, so index 1 is the last valid one and index 2, equal to the
  // count, is already refused.
  EXPECT_EQ(Doc->GetPaletteEntryCount(), 2);
  EXPECT_EQ(Doc->GetPaletteEntry(1), (TRGB24{250, 251, 252}));
  ExpectPngError([&] { Doc->GetPaletteEntry(2); }, "Index out of bounds (2)");
}

// --- Physical dimensions, time and gamma --------------------------------------------------------

TEST(DocumentProperties, PixelDimensionsAreCreatedOnDemand) {
  TPortableNetworkGraphic Doc;
  EXPECT_EQ(Doc.GetPixelsPerUnitX(), 1u);
  // Setting one field is enough to create the chunk. From then on the other getters read that
  // chunk, so X drops from the fallback 1 to the stored 0.
  Doc.SetPixelsPerUnitY(3780);
  ASSERT_TRUE(Doc.HasPhysicalPixelDimensionsInformation());
  // The new chunk has to be bound to this document's own header, not to a temporary one.
  EXPECT_EQ(Doc.PhysicalDimensions()->Header(), &Doc.ImageHeader());
  EXPECT_EQ(Doc.GetPixelsPerUnitY(), 3780u);
  EXPECT_EQ(Doc.GetPixelsPerUnitX(), 0u); // the new chunk's fields start at zero
  EXPECT_EQ(Doc.GetPixelUnit(), 0);

  Doc.SetPixelsPerUnitX(2835);
  Doc.SetPixelUnit(1);
  EXPECT_EQ(Doc.GetPixelsPerUnitX(), 2835u);
  EXPECT_EQ(Doc.GetPixelUnit(), 1);

  Doc.RemovePhysicalPixelDimensionsInformation();
  EXPECT_FALSE(Doc.HasPhysicalPixelDimensionsInformation());
  // Once the chunk is gone the getters return to their fallbacks, and the 2835 set earlier is not
  // remembered.
  EXPECT_EQ(Doc.GetPixelsPerUnitX(), 1u);
  EXPECT_EQ(Doc.GetPixelUnit(), 0);
  Doc.RemovePhysicalPixelDimensionsInformation(); // an empty slot stays empty
}

TEST(DocumentProperties, RefusedPixelDimensionsCreateNoChunk) {
  TPortableNetworkGraphic Doc;
  // The value has to be checked before the chunk is created. Otherwise a refused call would leave
  // behind a zero-filled pHYs chunk that would then be saved.
  ExpectPngError([&] { Doc.SetPixelsPerUnitX(0); }, "Pixel per unit may not be zero!");
  ExpectPngError([&] { Doc.SetPixelsPerUnitY(0); }, "Pixel per unit may not be zero!");
  ExpectPngError([&] { Doc.SetPixelUnit(2); }, "Unspecified unit");
  ExpectPngError([&] { Doc.SetPixelUnit(255); }, "Unspecified unit");
  EXPECT_FALSE(Doc.HasPhysicalPixelDimensionsInformation());

  Doc.SetPixelUnit(1);
  // The same refusal with a chunk already present must keep the stored unit.
  ExpectPngError([&] { Doc.SetPixelUnit(2); }, "Unspecified unit");
  EXPECT_EQ(Doc.GetPixelUnit(), 1);
}

TEST(DocumentProperties, ModifiedTimeIsWrittenIntoAnExistingTimeChunkOnly) {
  TPortableNetworkGraphic Doc;
  // Unlike the pixel dimensions, the time setter creates no chunk. Here the value is dropped
  // without an error, and the getter goes on returning 0.0.
  Doc.SetModifiedTime(EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 0));
  EXPECT_FALSE(Doc.HasModifiedTimeInformation());
  EXPECT_EQ(Doc.GetModifiedTime(), 0.0);

  // The tIME payload is a two-byte big-endian year followed by month, day, hour, minute and
  // second, seven bytes in all.
  auto Timed = Load(GreyImage()
                        .Chunk("tIME", Concat({Be16(2001), {12, 31, 23, 59, 58}}))
                        .ImageData(GreyScanlines())
                        .Iend()
                        .Data());
  EXPECT_DOUBLE_EQ(Timed->GetModifiedTime(), EncodeDate(2001, 12, 31) + EncodeTime(23, 59, 58, 0));
  const TDateTime Leap = EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 0);
  Timed->SetModifiedTime(Leap);
  EXPECT_DOUBLE_EQ(Timed->GetModifiedTime(), Leap);
  // Reading the chunk's own fields shows that the date value was split back into its calendar
  // parts, including 29 February of a leap year.
  EXPECT_EQ(Timed->TimeChunk()->GetYear(), 2024);
  EXPECT_EQ(Timed->TimeChunk()->GetSecond(), 15);

  Timed->RemoveModifiedTimeInformation();
  EXPECT_FALSE(Timed->HasModifiedTimeInformation());
  EXPECT_EQ(Timed->GetModifiedTime(), 0.0);
}

TEST(DocumentProperties, ModifiedTimeOfAnImpossibleDateIsAConversionError) {
  auto Doc = Load(GreyImage()
                      .Chunk("tIME", Concat({Be16(2023), {2, 30, 0, 0, 0}}))
                      .ImageData(GreyScanlines())
                      .Iend()
                      .Data());
  // Loading accepts 30 February, and the error appears only when the fields are turned into a
  // date. The load stands outside the expectation, so a loader that rejected the chunk would fail
  // this test.
  EXPECT_THROW(Doc->GetModifiedTime(), EConvertError);
}

TEST(DocumentProperties, GammaReadsTheChunkUntilRemoved) {
  auto Doc = Load(GreyImage().Chunk("gAMA", Be32(45455)).ImageData(GreyScanlines()).Iend().Data());
  ASSERT_TRUE(Doc->HasGammaInformation());
  // gAMA stores the gamma multiplied by 100000, so 45455 reads as 0.45455.
  EXPECT_FLOAT_EQ(Doc->GetGamma(), 0.45455f);
  Doc->RemoveGammaInformation();
  EXPECT_FALSE(Doc->HasGammaInformation());
  EXPECT_FLOAT_EQ(Doc->GetGamma(), 1.0f);
}

// --- Chunk-valued properties ------------------------------------------------------------------

TEST(DocumentProperties, ChromaticitiesFollowTheFourCaseRule) {
  TPortableNetworkGraphic Doc;
  // A separate header for the caller's chunk makes it possible to see that the slot's chunk is
  // bound to the document's header and does not inherit the one from Value.
  TChunkPngImageHeader OtherHeader;
  TChunkPngPrimaryChromaticities Value(&OtherHeader);
  Value.SetWhiteX(31270);
  Value.SetBlueY(6000);

  // Both empty: nothing.
  Doc.SetPrimaryChromaticitiesChunk(nullptr);
  EXPECT_EQ(Doc.GetPrimaryChromaticitiesChunk(), nullptr);

  // Slot empty: a new chunk bound to the document's header takes over the content.
  Doc.SetPrimaryChromaticitiesChunk(&Value);
  TChunkPngPrimaryChromaticities* Slot = Doc.GetPrimaryChromaticitiesChunk();
  ASSERT_NE(Slot, nullptr);
  EXPECT_NE(Slot, &Value);
  EXPECT_EQ(Slot->Header(), &Doc.ImageHeader());
  EXPECT_EQ(Slot->GetWhiteX(), 31270);
  EXPECT_EQ(Slot->GetBlueY(), 6000);

  // Both present: the slot keeps its object and takes over the new content.
  Value.SetWhiteX(100);
  Doc.SetPrimaryChromaticitiesChunk(&Value);
  // Pointer identity matters here: a caller that kept the pointer from an earlier get can go on
  // using it after a second set.
  EXPECT_EQ(Doc.GetPrimaryChromaticitiesChunk(), Slot);
  EXPECT_EQ(Slot->GetWhiteX(), 100);
  EXPECT_EQ(Value.GetWhiteX(), 100); // the caller's chunk is untouched and still its own

  // Value none: the slot is emptied.
  Doc.SetPrimaryChromaticitiesChunk(nullptr);
  EXPECT_EQ(Doc.GetPrimaryChromaticitiesChunk(), nullptr);
}

// The slot's chunk keeps the format of the document's colour type: a value of another format
// is refused with the assignment error, and leaves the slot as it was.
TEST(DocumentProperties, SignificantBitsOfAnotherFormatAreRefused) {
  auto Doc = Load(PngBuilder()
                      .Ihdr(1, 1, 8, 6)
                      .Chunk("sBIT", {5, 6, 7, 8})
                      .ImageData({0, 1, 2, 3, 4})
                      .Iend()
                      .Data());
  TChunkPngSignificantBits* Slot = Doc->GetSignificantBitsChunk();
  ASSERT_NE(Slot, nullptr);

  // The colour type is set before the chunk is built on this header, so the chunk takes the
  // three-byte RGB format that the payload fits.
  TChunkPngImageHeader RgbHeader;
  RgbHeader.SetColorType(ctTrueColor);
  TChunkPngSignificantBits Rgb(&RgbHeader);
  ReadPayload(Rgb, {3, 4, 5});
  // The error names the two format classes, not the chunk class, because both sides are the same
  // kind of chunk and differ only in the format they hold.
  const std::string Refusal = "Cannot assign a TPngSignificantBitsFormat23 to a "
                              "TPngSignificantBitsFormat6";
  EXPECT_EQ(MessageOf<EConvertError>([&] { Doc->SetSignificantBitsChunk(&Rgb); }), Refusal);
  EXPECT_EQ(Doc->GetSignificantBitsChunk(), Slot);
  EXPECT_EQ(Written(*Slot), (Bytes{5, 6, 7, 8}));

  TChunkPngImageHeader RgbaHeader;
  RgbaHeader.SetColorType(ctTrueColorAlpha);
  TChunkPngSignificantBits Rgba(&RgbaHeader);
  ReadPayload(Rgba, {1, 2, 3, 4});
  Doc->SetSignificantBitsChunk(&Rgba);
  EXPECT_EQ(Doc->GetSignificantBitsChunk(), Slot);
  EXPECT_EQ(Written(*Slot), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Doc->ImageHeader().GetColorType(), ctTrueColorAlpha); // the header is not touched

  Doc->SetSignificantBitsChunk(nullptr);
  EXPECT_EQ(Doc->GetSignificantBitsChunk(), nullptr);
  // An empty slot must refuse the wrong format as well. The check after it makes sure that no
  // freshly created chunk stays in the slot when the assignment into it fails.
  EXPECT_EQ(MessageOf<EConvertError>([&] { Doc->SetSignificantBitsChunk(&Rgb); }), Refusal);
  EXPECT_EQ(Doc->GetSignificantBitsChunk(), nullptr);
  Doc->SetSignificantBitsChunk(&Rgba);
  ASSERT_NE(Doc->GetSignificantBitsChunk(), nullptr);
  EXPECT_EQ(Doc->GetSignificantBitsChunk()->Header(), &Doc->ImageHeader());
  EXPECT_EQ(Written(*Doc->GetSignificantBitsChunk()), (Bytes{1, 2, 3, 4}));
}

// Copying a document of another colour type brings the slot's sBIT chunk to the new format.
TEST(DocumentProperties, AssignFromADocumentOfAnotherColourTypeTakesItsSignificantBits) {
  auto Rgba = Load(PngBuilder()
                       .Ihdr(1, 1, 8, 6)
                       .Chunk("sBIT", {5, 6, 7, 8})
                       .ImageData({0, 1, 2, 3, 4})
                       .Iend()
                       .Data());
  auto Grey =
      Load(PngBuilder().Ihdr(1, 1, 8, 0).Chunk("sBIT", {3}).ImageData({0, 9}).Iend().Data());
  // The whole header is taken over here, so the slot must move from four bytes to the single byte
  // of a grey image. The setter refuses such a mismatch because it leaves the header alone.
  Rgba->Assign(*Grey);
  ASSERT_NE(Rgba->GetSignificantBitsChunk(), nullptr);
  EXPECT_EQ(Written(*Rgba->GetSignificantBitsChunk()), (Bytes{3}));
}

// --- Compression level ------------------------------------------------------------------------

TEST(DocumentProperties, CompressionLevelOutsideOneToNineIsRefused) {
  auto Doc = Load(GreyImage().ImageData(GreyScanlines()).Iend().Data());
  const Bytes Before = JoinedImageData(*Doc);
  // These values sit just below and just above the accepted range, plus the largest a uint8_t can
  // hold.
  for (int Level : {0, 10, 255})
    ExpectPngError([&] { Doc->SetCompressionLevel(static_cast<uint8_t>(Level)); },
                   "Invalid compression level");
  EXPECT_EQ(Doc->GetCompressionLevel(), 9);
  EXPECT_EQ(JoinedImageData(*Doc), Before);
}

TEST(DocumentProperties, SameCompressionLevelDoesNotRecompress) {
  // Three IDAT chunks would become one if anything were recompressed.
  auto Doc = Load(GreyImage().ImageData(GreyScanlines(), 3).Iend().Data());
  ASSERT_EQ(Doc->DataChunkList().Count(), 3u);
  // The chunk's address is kept as well as the count, so replacing the chunks with equal ones
  // would also be noticed.
  const TCustomChunk* First = Doc->DataChunkList().GetChunk(0);
  Doc->SetCompressionLevel(9);
  EXPECT_EQ(Doc->DataChunkList().Count(), 3u);
  EXPECT_EQ(Doc->DataChunkList().GetChunk(0), First);
}

TEST(DocumentProperties, RecompressionKeepsEveryInflatedByte) {
  for (const char* Name : {"basn0g01.png", "basn2c16.png", "basn3p04.png", "basi6a08.png"}) {
    SCOPED_TRACE(Name);
    auto Doc = LoadSuite(Name);
    const Bytes Raw = Inflated(*Doc);
    // The order matters: a loaded document reports level 9, and setting the current level does
    // nothing. Starting with 1 makes each step a real change, so the single-chunk check holds from
    // the first pass.
    for (uint8_t Level : {uint8_t{1}, uint8_t{9}, uint8_t{5}}) {
      Doc->SetCompressionLevel(Level);
      EXPECT_EQ(Doc->GetCompressionLevel(), Level);
      EXPECT_EQ(Doc->DataChunkList().Count(), 1u);
      // The comparison covers the inflated stream with its filter bytes. Recompression must
      // therefore leave filters and interlacing alone, as the interlaced basi6a08.png also shows.
      EXPECT_EQ(Inflated(*Doc), Raw);
    }
    // The level decides the deflate: level 1 and level 9 of the same data differ here.
    Doc->SetCompressionLevel(1);
    const Bytes Fast = JoinedImageData(*Doc);
    Doc->SetCompressionLevel(9);
    // Equality with zlib's own output for the same level proves that the level reaches the
    // compressor and is not merely stored.
    EXPECT_EQ(JoinedImageData(*Doc), LibraryDeflate(Raw, 9));
    EXPECT_EQ(Fast, LibraryDeflate(Raw, 1));
  }
}

TEST(DocumentProperties, CompressionLevelOfAnEmptyDocumentFailsButStays) {
  TPortableNetworkGraphic Doc;
  // With no image data there is nothing to inflate, so the recompression fails. The new level is
  // already stored by then and remains 5.
  ExpectPngError([&] { Doc.SetCompressionLevel(5); }, "Error during decompression");
  EXPECT_EQ(Doc.GetCompressionLevel(), 5);
  EXPECT_EQ(Doc.DataChunkList().Count(), 0u);
}

TEST(DocumentProperties, CorruptImageDataKeepsTheOldChunksOnRecompression) {
  Bytes Z = Deflate(GreyScanlines());
  Z[Z.size() / 2] ^= 0xFF; // a damaged deflate block
  // This cuts into the checksum that ends a zlib stream, so inflating cannot finish even if the
  // flipped byte still happens to decode.
  Z.resize(Z.size() - 1);
  auto Doc = Load(GreyImage().Idat(Z).Iend().Data());
  const Bytes Before = JoinedImageData(*Doc);
  EXPECT_THROW(Doc->SetCompressionLevel(1), EPngError);
  EXPECT_EQ(Doc->GetCompressionLevel(), 1);
  // The old chunks may be replaced only after the new data exists. Clearing them first would lose
  // the image whenever inflating fails.
  EXPECT_EQ(JoinedImageData(*Doc), Before);
}

// --- Adaptive filter methods -------------------------------------------------------------------

TEST(DocumentProperties, AdaptiveFiltersAreStoredButRefusedOverImageData) {
  TPortableNetworkGraphic Empty;
  const TAvailableAdaptiveFilterMethods SubOnly{aafmSub};
  // Without image data there is nothing to refilter, so the set is accepted without an error.
  Empty.SetAdaptiveFilterMethods(SubOnly);
  EXPECT_EQ(Empty.GetAdaptiveFilterMethods(), SubOnly);

  auto Doc = Load(GreyImage().ImageData(GreyScanlines()).Iend().Data());
  const TAvailableAdaptiveFilterMethods Current = Doc->GetAdaptiveFilterMethods();
  Doc->SetAdaptiveFilterMethods(Current); // unchanged: no reaction
  const TAvailableAdaptiveFilterMethods UpPaeth{aafmUp, aafmPaeth};
  ExpectPngError([&] { Doc->SetAdaptiveFilterMethods(UpPaeth); }, "Not yet implemented");
  // The new set is kept although the call raised. A second call with the same set would count as
  // unchanged.
  EXPECT_EQ(Doc->GetAdaptiveFilterMethods(), UpPaeth);
}

// --- Interlace method --------------------------------------------------------------------------

TEST(DocumentProperties, InterlaceRoundTripRestoresTheRows) {
  // The list spans all five colour types and depths from 1 to 16 bits. The 3-pixel-wide image
  // leaves some Adam7 passes with no pixels, and the 37-pixel-wide one at 4 bits ends each row in
  // a half-used byte.
  for (const char* Name :
       {"basn0g01.png", "basn0g02.png", "basn0g04.png", "basn0g08.png", "basn0g16.png",
        "basn2c08.png", "basn2c16.png", "basn3p01.png", "basn3p02.png", "basn3p04.png",
        "basn3p08.png", "basn4a08.png", "basn4a16.png", "basn6a08.png", "basn6a16.png",
        "s03n3p01.png", "s37n3p04.png"}) {
    SCOPED_TRACE(Name);
    auto Doc = LoadSuite(Name);
    // Unfiltered rows are compared because the switch may write different filter bytes from those
    // in the file.
    const Bytes Rows = RawRows(*Doc);
    Doc->SetInterlaceMethod(imAdam7);
    EXPECT_EQ(Doc->GetInterlaceMethod(), imAdam7);
    EXPECT_EQ(Doc->DataChunkList().Count(), 1u);
    Doc->SetInterlaceMethod(imNone);
    EXPECT_EQ(Doc->GetInterlaceMethod(), imNone);
    // Exactly the image's scanlines, nothing after them.
    const auto& H = Doc->ImageHeader();
    // The extra byte per row is its filter type. For a 32 × 32 image at 1 bit this gives (4 + 1) *
    // 32 = 160 bytes.
    EXPECT_EQ(Inflated(*Doc).size(), static_cast<size_t>((H.BytesPerRow() + 1) * H.GetHeight()));
    EXPECT_EQ(RawRows(*Doc), Rows);
  }
}

TEST(DocumentProperties, SameInterlaceMethodDoesNothing) {
  auto Doc = Load(GreyImage().ImageData(GreyScanlines(), 2).Iend().Data());
  Doc->SetInterlaceMethod(imNone);
  // A rewrite would have joined the two chunks into one, so a count of two shows that the data was
  // not touched.
  EXPECT_EQ(Doc->DataChunkList().Count(), 2u);
}

TEST(DocumentProperties, FailedInterlaceSwitchKeepsMethodAndImageData) {
  // No image data at all.
  TPortableNetworkGraphic Empty;
  ExpectPngError([&] { Empty.SetInterlaceMethod(imAdam7); }, "Error during decompression");
  // A failed switch leaves the old method in force, unlike a failed compression level change. A
  // header claiming Adam7 over data still laid out row by row would make the image unreadable.
  EXPECT_EQ(Empty.GetInterlaceMethod(), imNone);

  // One row short.
  Bytes Short = GreyScanlines();
  // Six bytes are one row with its filter byte, leaving 12 of 18. The stream still inflates
  // cleanly, so this reaches the length check and its own message, not the decompression error.
  Short.resize(Short.size() - 6);
  auto Doc = Load(GreyImage().ImageData(Short, 2).Iend().Data());
  const Bytes Before = JoinedImageData(*Doc);
  ExpectPngError([&] { Doc->SetInterlaceMethod(imAdam7); }, "Data not complete");
  EXPECT_EQ(Doc->GetInterlaceMethod(), imNone);
  EXPECT_EQ(Doc->DataChunkList().Count(), 2u);
  EXPECT_EQ(JoinedImageData(*Doc), Before);

  // A corrupt deflate stream.
  Bytes Z = Deflate(GreyScanlines());
  // Half a stream fails earlier, while inflating, which is why the message differs from the
  // short-row case.
  Z.resize(Z.size() / 2);
  auto Broken = Load(GreyImage().Idat(Z).Iend().Data());
  ExpectPngError([&] { Broken->SetInterlaceMethod(imAdam7); }, "Error during decompression");
  EXPECT_EQ(Broken->GetInterlaceMethod(), imNone);
}

TEST(DocumentProperties, UnknownInterlaceMethodsAreRefused) {
  auto Doc = Load(GreyImage().ImageData(GreyScanlines()).Iend().Data());
  const Bytes Before = JoinedImageData(*Doc);
  // A value no layout belongs to.
  ExpectPngError([&] { Doc->SetInterlaceMethod(static_cast<TInterlaceMethod>(2)); },
                 "Wrong interlace method");
  EXPECT_EQ(Doc->GetInterlaceMethod(), imNone);
  // A header whose method was set directly to such a value.
  Doc->ImageHeader().SetInterlaceMethod(static_cast<TInterlaceMethod>(7));
  // Going back to imNone is a real change from 7, so the existing data has to be read by the old
  // method first. No layout exists for 7, so the call fails and the header keeps its value.
  ExpectPngError([&] { Doc->SetInterlaceMethod(imNone); }, "Wrong interlace method");
  EXPECT_EQ(Doc->GetInterlaceMethod(), 7);
  EXPECT_EQ(JoinedImageData(*Doc), Before);
}

TEST(DocumentProperties, InterlaceSwitchKeepsOnlyTheImagesScanlines) {
  // A 300 × 300 grey image whose deflate stream goes on with 4 MiB of zero bytes after the
  // scanlines: the switch keeps exactly the image's rows.
  const int32_t Side = 300;
  // The scanlines take 300 * 301 = 90300 bytes and the zero tail another 4194304. The zeros also
  // serve as filter type None for each row, since the loop below writes only after the first byte
  // of a row.
  Bytes Scanlines(static_cast<size_t>(Side) * (Side + 1) + (4u << 20), 0);
  for (int32_t Y = 0; Y < Side; ++Y)
    for (int32_t X = 0; X < Side; ++X)
      Scanlines[static_cast<size_t>(Y) * (Side + 1) + 1 + X] = static_cast<uint8_t>(X * 7 + Y);
  auto Doc = Load(PngBuilder().Ihdr(Side, Side, 8, 0).ImageData(Scanlines).Iend().Data());
  Bytes Expected(Scanlines.begin(), Scanlines.begin() + static_cast<ptrdiff_t>(Side) * (Side + 1));
  Doc->SetInterlaceMethod(imAdam7);
  Doc->SetInterlaceMethod(imNone);
  EXPECT_EQ(RawRows(*Doc), UnfilterReference(Expected, Side, Side, 1));
  // The size check is needed as well, because RawRows reads just the header's number of rows and
  // would not notice bytes left over after them.
  EXPECT_EQ(Inflated(*Doc).size(), Expected.size());
}

// --- Copying ----------------------------------------------------------------------------------

TEST(DocumentCopy, AssignTakesOverHeaderSlotsAndLists) {
  // At 4 bits two pixels share a byte, so 0x10 holds palette indices 1 and 0, and 0x01 holds 0 and
  // 1. The image data is split into two chunks so that the copy can be checked for keeping the
  // split.
  auto Source = Load(PngBuilder()
                         .Ihdr(2, 2, 4, 3, 0)
                         .Chunk("PLTE", {9, 8, 7, 6, 5, 4})
                         .Chunk("cHRM", Concat({Be32(31270), Be32(32900), Be32(64000), Be32(33000),
                                                Be32(30000), Be32(60000), Be32(15000), Be32(6000)}))
                         .Chunk("tIME", Concat({Be16(2010), {1, 2, 3, 4, 5}}))
                         .Chunk("tEXt", Concat({Text("Title"), {0}, Text("copy")}))
                         .Chunk("tRNS", {0, 128})
                         .ImageData({0, 0x10, 0, 0x01}, 2)
                         .Iend()
                         .Data());
  auto Dest = Load(GreyImage().Chunk("gAMA", Be32(50000)).ImageData(GreyScanlines()).Iend().Data());
  // A level other than the default shows below that Assign leaves the destination's own
  // compression level alone.
  Dest->SetCompressionLevel(3);
  // The expected bytes are taken now because the source is destroyed before the final comparison.
  const Bytes Expected = Save(*Source);

  Dest->Assign(*Source);
  EXPECT_FALSE(Dest->HasGammaInformation()); // the source has none
  ASSERT_NE(Dest->ChromaChunk(), nullptr);
  EXPECT_NE(Dest->ChromaChunk(), Source->ChromaChunk());
  EXPECT_EQ(Dest->ChromaChunk()->Header(), &Dest->ImageHeader());
  EXPECT_EQ(Dest->GetCompressionLevel(), 3);
  EXPECT_EQ(Dest->DataChunkList().Count(), 2u);
  // Each copied chunk must point to the destination's header. One still bound to the source's
  // header would dangle after the source is released. The cast is unchecked and relies on the
  // chunks in this list having that base class.
  for (const auto& Chunk : Dest->AdditionalChunkList())
    EXPECT_EQ(static_cast<TCustomDefinedChunkWithHeader&>(*Chunk).Header(), &Dest->ImageHeader());

  // The copy stands on its own once the source is gone.
  Source.reset();
  EXPECT_EQ(Save(*Dest), Expected);
  EXPECT_EQ(Dest->GetPaletteEntry(1), (TRGB24{6, 5, 4}));
  EXPECT_DOUBLE_EQ(Dest->GetModifiedTime(), EncodeDate(2010, 1, 2) + EncodeTime(3, 4, 5, 0));
}

TEST(DocumentCopy, AssignToADocumentCopiesIntoIt) {
  auto Source = Load(GreyImage()
                         .Chunk("pHYs", Concat({Be32(7), Be32(9), {1}}))
                         .ImageData(GreyScanlines())
                         .Iend()
                         .Data());
  TPortableNetworkGraphic Dest;
  // This is the same copy started from the source's side, so the argument is the one that gets
  // overwritten.
  Source->AssignTo(Dest);
  EXPECT_EQ(Dest.GetPixelsPerUnitY(), 9u);
  EXPECT_EQ(Save(Dest), Save(*Source));
}

TEST(DocumentCopy, AssignToItselfKeepsEverything) {
  auto Doc = Load(GreyImage()
                      .Chunk("tEXt", Concat({Text("A"), {0}, Text("b")}))
                      .ImageData(GreyScanlines())
                      .Iend()
                      .Data());
  const Bytes Before = Save(*Doc);
  // Source and destination share their lists here, so a copy that cleared the destination before
  // reading the source would lose the text chunk and the image data.
  Doc->Assign(*Doc);
  EXPECT_EQ(Save(*Doc), Before);
}

TEST(DocumentCopy, AFailedCopyLeavesTheDestinationExactlyAsItWas) {
  // The source differs from the destination in its header, its slots and both lists; its
  // eXIf chunk has no class, so it cannot be copied.
  auto Source = Load(PngBuilder()
                         .Ihdr(2, 2, 4, 3, 0)
                         .Chunk("PLTE", {9, 8, 7, 6, 5, 4})
                         .Chunk("gAMA", Be32(45455))
                         .Chunk("tEXt", Concat({Text("Title"), {0}, Text("source")}))
                         .Chunk("eXIf", Concat({Text("MM"), {0, 42}, Be32(8)}))
                         .ImageData({0, 0x10, 0, 0x01}, 2)
                         .Iend()
                         .Data());
  auto Dest = Load(GreyImage()
                       .Chunk("pHYs", Concat({Be32(7), Be32(9), {1}}))
                       .Chunk("tEXt", Concat({Text("Author"), {0}, Text("dest")}))
                       .Chunk("zTXt", Concat({Text("Comment"), {0, 0}, Deflate(Text("kept"))}))
                       .ImageData(GreyScanlines())
                       .Iend()
                       .Data());
  const Bytes Before = Save(*Dest);
  // Addresses are kept besides the saved bytes. A rollback that rebuilt equal chunks would give
  // the same file but leave callers with dangling pointers.
  const TChunkPngPhysicalPixelDimensions* Dimensions = Dest->PhysicalDimensions();
  const TCustomChunk* FirstText = Dest->AdditionalChunkList().GetChunk(0);

  const std::function<void()> Copies[] = {[&] { Dest->Assign(*Source); },
                                          [&] { Source->AssignTo(*Dest); }};
  // Both directions run against the same destination, so the second copy also starts from whatever
  // the first failure left behind.
  for (const auto& Copy : Copies) {
    EXPECT_EQ(MessageOf<EConvertError>(Copy), "Cannot assign a TChunkPngUnknown to a TChunkList");
    EXPECT_EQ(Save(*Dest), Before);
    EXPECT_EQ(Dest->PhysicalDimensions(), Dimensions);
    EXPECT_EQ(Dest->AdditionalChunkList().GetChunk(0), FirstText);
    // The source is 2 pixels wide and has a gamma chunk, so these checks would reveal a header or
    // slot taken over before the list copy failed.
    EXPECT_EQ(Dest->GetWidth(), 5);
    EXPECT_FALSE(Dest->HasGammaInformation());
  }
}

TEST(DocumentCopy, NonDocumentsCannotBeAssigned) {
  TPortableNetworkGraphic Doc;
  TChunkPngImageHeader Header;
  TChunkPngGamma Gamma(&Header);
  ExpectConvertError([&] { Doc.Assign(Gamma); },
                     "Cannot assign a TChunkPngGamma to a TPortableNetworkGraphic");
  // The message keeps the order of source, then target, so the two names swap when the document is
  // the one being copied from.
  ExpectConvertError([&] { Doc.AssignTo(Gamma); },
                     "Cannot assign a TPortableNetworkGraphic to a TChunkPngGamma");
}
