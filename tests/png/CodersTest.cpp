/*
 * Runs the non-interlaced PNG row decoders and encoders on small in-memory images and compares the
 * results with known bytes or with a separate reference reconstruction. A decoding test puts
 * filtered rows in a stream, calls DecodeToScanline with a callback that supplies each destination
 * row, and then looks at the rows the decoder recorded. Encoding tests go the other way and undo
 * the filters again. The header's adaptive filter set is shared state: the encoder reads it as the
 * allowed filters, while the decoder replaces it with the filters it met. Further tests cover
 * palette lookup, creation through class references and the colour mapping tables.
 */
#include "png/Coders.h"

#include "ScanlineFixtures.h"
#include "png/ColorSpaceChunks.h"
#include "png/PaletteChunks.h"

#include <gtest/gtest.h>

#include <random>

using namespace scanline_fixtures;

namespace {

// Set({}) gives the empty set. Filter type 0 has no member of its own, so rows of type 0 alone
// also correspond to the empty set.
TAvailableAdaptiveFilterMethods Set(std::initializer_list<TAvailableAdaptiveFilterMethod> M) {
  return TAvailableAdaptiveFilterMethods(M);
}

// --- Decoding --------------------------------------------------------------------------------

// A grey 8-bit image, 3 pixels wide, whose rows use the given filter types.
struct DecodeFixture {
  // The image gets one row per entry of Types, so {1, 2, 3} makes a 3 by 3 image. In 8-bit grey a
  // pixel is one byte, which is why Width also serves as the row length and 1 as the distance to
  // the left neighbour.
  explicit DecodeFixture(std::vector<int> Types, int32_t Width = 3)
      : Header(MakeHeader(Width, static_cast<int32_t>(Types.size()), 0, 8)) {
    // The fixed seed repeats the same pixels on each run, so a failure can be reproduced.
    std::mt19937 Rng(7);
    Raw = RandomRawImage(*Header, Rng);
    Filtered = FilterImage(Raw, static_cast<size_t>(Width), Types.size(), 1, Types);
  }
  // The decoder gets a plain pointer to the fixture's header and the tests read the resulting
  // filter set from that header, so the fixture has to outlive the decoder.
  std::unique_ptr<TRecordingDecoder> Decoder(TMemoryStream& Stream) {
    return std::make_unique<TRecordingDecoder>(Stream, Header.get(), nullptr, nullptr);
  }
  std::unique_ptr<TChunkPngImageHeader> Header;
  // Raw holds pixel bytes only, 3 per row at the default width. Filtered has the filter byte in
  // front of each row, which makes 4.
  Bytes Raw, Filtered;
};

TEST(NonInterlacedDecoderTest, UnfiltersEveryRowAndRecordsTheFiltersUsed) {
  struct Case {
    std::vector<int> Types;
    TAvailableAdaptiveFilterMethods Expected;
  } Cases[] = {
      {{0, 0, 0}, Set({})},
      {{1, 4, 1, 4}, Set({aafmSub, aafmPaeth})},
      {{2, 3}, Set({aafmUp, aafmAverage})},
      {{0, 1, 2, 3, 4}, TAvailableAdaptiveFilterMethods::All()},
  };
  for (const Case& C : Cases) {
    DecodeFixture F(C.Types);
    // A set that matches none of the expected results shows whether decoding replaces it. If
    // filters were merely added, the types {1, 4} would leave Up in the set as well.
    F.Header->SetAdaptiveFilterMethods(Set({aafmUp}));
    auto Stream = StreamOf(F.Filtered);
    TDummyRows Rows;
    auto Decoder = F.Decoder(*Stream);
    Decoder->DecodeToScanline(nullptr, Rows.Callback());
    ASSERT_EQ(Decoder->Rows.size(), C.Types.size());
    for (size_t Y = 0; Y < C.Types.size(); ++Y)
      EXPECT_EQ(Decoder->Rows[Y], Bytes(F.Raw.begin() + Y * 3, F.Raw.begin() + Y * 3 + 3)) << Y;
    EXPECT_EQ(F.Header->GetAdaptiveFilterMethods(), C.Expected);
    // The callback must be asked for each row once, from top to bottom, so four rows give the
    // calls 0, 1, 2, 3.
    std::vector<int32_t> ExpectedCalls(C.Types.size());
    for (size_t Y = 0; Y < ExpectedCalls.size(); ++Y)
      ExpectedCalls[Y] = static_cast<int32_t>(Y);
    EXPECT_EQ(Rows.Calls, ExpectedCalls);
    // The pixels have to go to the very pointer the callback returned, not to a buffer in between.
    EXPECT_EQ(Decoder->Destinations.front(), Rows.Row.data());
  }
}

// Three rows of 4 bytes make 12, and 11 are left. Rows 0 and 1 are complete and get transferred,
// while row 2 has only 3 of its 4 bytes and raises the error.
TEST(NonInterlacedDecoderTest, OneByteShortRaisesAfterTheCompleteRowsAndKeepsTheSet) {
  DecodeFixture F({1, 2, 3});
  F.Header->SetAdaptiveFilterMethods(TAvailableAdaptiveFilterMethods::All());
  Bytes Short = F.Filtered;
  Short.pop_back();
  auto Stream = StreamOf(Short);
  TDummyRows Rows;
  auto Decoder = F.Decoder(*Stream);
  try {
    Decoder->DecodeToScanline(nullptr, Rows.Callback());
    FAIL() << "no error";
  } catch (const EPngError& E) {
    EXPECT_EQ(E.Message(), "Data not complete");
  }
  EXPECT_EQ(Decoder->Rows.size(), 2u);
  // The two good rows used Sub and Up, yet the set is still the full one from before the call: a
  // failed decode does not leave a partial record in the header.
  EXPECT_EQ(F.Header->GetAdaptiveFilterMethods(), TAvailableAdaptiveFilterMethods::All());
}

// The decoder takes exactly height times (row length + 1) bytes. Here that is 2 * 4 = 8 of the 13
// in the stream, so whatever follows the image data stays available to the caller.
TEST(NonInterlacedDecoderTest, BytesAfterTheLastRowAreNotRead) {
  DecodeFixture F({4, 4});
  Bytes Longer = F.Filtered;
  Longer.insert(Longer.end(), {9, 9, 9, 9, 9});
  auto Stream = StreamOf(Longer);
  TDummyRows Rows;
  F.Decoder(*Stream)->DecodeToScanline(nullptr, Rows.Callback());
  EXPECT_EQ(Stream->GetPosition(), static_cast<int64_t>(F.Filtered.size()));
}

TEST(NonInterlacedDecoderTest, FilterTypesOutsideZeroToFourAreRefused) {
  for (int Type : {5, 127, 129, 132, 133, 255}) {
    SCOPED_TRACE(Type);
    // Row 0 is raw {10, 20, 30}; row 1 carries the filter byte under test.
    const Bytes Data = {0, 10, 20, 30, static_cast<uint8_t>(Type), 1, 1, 1};
    auto Header = MakeHeader(3, 2, 0, 8);
    auto Stream = StreamOf(Data);
    TDummyRows Rows;
    TRecordingDecoder Decoder(*Stream, Header.get(), nullptr, nullptr);
    // The 32-bit build takes the type modulo 128: 129 acts as Sub and 132 as Paeth there.
    const bool ActsAsFilter = IsBuild32 && (Type % 128) <= 4;
    // Of the listed types only 129 and 132 reach the second half, and only in the 32-bit build.
    // The other four are above 4 even modulo 128, for example 133 gives 5, and are refused in both
    // builds.
    if (!ActsAsFilter) {
      try {
        Decoder.DecodeToScanline(nullptr, Rows.Callback());
        FAIL() << "no error";
      } catch (const EPngError& E) {
        EXPECT_EQ(E.Message(), "Unsupported Filter");
      }
      continue;
    }
    Decoder.DecodeToScanline(nullptr, Rows.Callback());
    // The reference works on whole rows including the filter byte. Row 0 has type 0, so its stored
    // bytes are already the raw ones. Under it, 129 acts as Sub and gives {1, 2, 3}, and 132 acts
    // as Paeth and gives {11, 21, 31}.
    Bytes Prev = {0, 10, 20, 30};
    Bytes Row = {static_cast<uint8_t>(Type % 128), 1, 1, 1};
    const Bytes Expected = RefUnfilter(Row, Prev, 1);
    EXPECT_EQ(Decoder.Rows[1], Bytes(Expected.begin() + 1, Expected.end()));
  }
}

// With no rows the stream is not touched and the callback is not called, but the filter set is
// still replaced, here by the empty one.
TEST(NonInterlacedDecoderTest, HeightZeroReadsNothingAndEmptiesTheSet) {
  auto Header = MakeHeader(5, 0, 2, 8);
  auto Stream = StreamOf({1, 2, 3});
  TDummyRows Rows;
  TRecordingDecoder Decoder(*Stream, Header.get(), nullptr, nullptr);
  Decoder.DecodeToScanline(nullptr, Rows.Callback());
  EXPECT_TRUE(Decoder.Rows.empty());
  EXPECT_TRUE(Rows.Calls.empty());
  EXPECT_EQ(Stream->GetPosition(), 0);
  EXPECT_TRUE(Header->GetAdaptiveFilterMethods().Empty());
}

// A row without pixels still has its filter byte, so four rows take 4 bytes and give four empty
// rows. Their types 1 to 4 are recorded although there was nothing to unfilter.
TEST(NonInterlacedDecoderTest, WidthZeroRowsAreTheFilterByteAlone) {
  auto Header = MakeHeader(0, 4, 6, 16);
  auto Stream = StreamOf({1, 2, 3, 4});
  TDummyRows Rows;
  TRecordingDecoder Decoder(*Stream, Header.get(), nullptr, nullptr);
  Decoder.DecodeToScanline(nullptr, Rows.Callback());
  EXPECT_EQ(Decoder.Rows, std::vector<Bytes>(4));
  EXPECT_EQ(Header->GetAdaptiveFilterMethods(), TAvailableAdaptiveFilterMethods::All());
}

// Row 1 gets no destination and is not transferred, so only two rows are recorded. Its bytes must
// still be consumed, or the next row would be decoded from them. The second recorded row is
// therefore image row 2, raw bytes 6 to 8.
TEST(NonInterlacedDecoderTest, ANullRowFromTheCallbackSkipsOnlyThatTransfer) {
  DecodeFixture F({1, 1, 1});
  auto Stream = StreamOf(F.Filtered);
  std::vector<TColor32> Row(8);
  auto Decoder = F.Decoder(*Stream);
  Decoder->DecodeToScanline(
      nullptr, [&](TPersistent*, int32_t Y) -> TColor32* { return Y == 1 ? nullptr : Row.data(); });
  ASSERT_EQ(Decoder->Rows.size(), 2u);
  EXPECT_EQ(Decoder->Rows[1], Bytes(F.Raw.begin() + 6, F.Raw.begin() + 9));
}

// --- Misuse ----------------------------------------------------------------------------------

// Catches the general exception class and checks it is not EPngError.
template <class F> void ExpectGeneralException(F&& Call, const std::string& Message) {
  try {
    Call();
    FAIL() << "no error";
  } catch (const EPngError&) {
    FAIL() << "raised EPngError instead of the general exception class";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), Message);
  }
}

// Both directions share one interface, and each side raises on the half it does not support. The
// error is of the general class, so code that catches only EPngError does not swallow such a
// programming mistake.
TEST(CoderMisuseTest, DecodersDoNotFilterAndEncodersDoNotUnfilter) {
  auto Header = MakeHeader(2, 1, 0, 8);
  TMemoryStream Stream;
  TRecordingDecoder Decoder(Stream, Header.get(), nullptr, nullptr);
  TBytesEncoder Encoder(Stream, Header.get(), nullptr, nullptr);
  // Each buffer holds the filter byte plus the 2 row bytes announced by the length argument, which
  // does not count the filter byte.
  Bytes A(3), B(3), C(3), D(3);
  ExpectGeneralException(
      [&] { Decoder.SelectRowFilter(A.data(), B.data(), C.data(), D.data(), 2, 1); },
      "Class is only meant for decoding");
  ExpectGeneralException([&] { Encoder.ReverseRowFilter(1, A.data(), B.data(), 2, 1); },
                         "Class is only meant for encoding");
}

// The header is checked in the constructor, so no decoder without one comes into being. Unlike
// calls in the wrong direction, this raises EPngError.
TEST(CoderMisuseTest, ANullHeaderIsRefused) {
  TMemoryStream Stream;
  EXPECT_THROW(TRecordingDecoder(Stream, nullptr, nullptr, nullptr), EPngError);
}

// --- Adaptive choice -------------------------------------------------------------------------

struct AdaptiveFixture {
  // Members are initialised in the order of their declaration, not of this list. Header and Stream
  // must stay declared before Encoder, which is built from both and destroyed before them.
  AdaptiveFixture()
      : Header(MakeHeader(3, 1, 0, 8)), Encoder(Stream, Header.get(), nullptr, nullptr) {}
  // Runs one filter choice and returns the winning row. Raw and Above carry a leading slot for the
  // filter byte, so the length passed on is one less than their size. Byte 0 of the result is the
  // chosen type.
  Bytes Choose(const Bytes& Raw, const Bytes& Above, int32_t Bpp = 1) {
    // The 0xCC filling makes bytes that were not written visible. The winner must end up in Out,
    // whichever buffer it was built in.
    Bytes Out(Raw.size(), 0xCC), Scratch(Raw.size(), 0xCC);
    Encoder.SelectRowFilter(Raw.data(), Above.data(), Out.data(), Scratch.data(),
                            static_cast<int32_t>(Raw.size() - 1), Bpp);
    return Out;
  }
  std::unique_ptr<TChunkPngImageHeader> Header;
  TMemoryStream Stream;
  TBytesEncoder Encoder;
};

TEST(AdaptiveChoiceTest, TiesKeepTheEarlierCandidate) {
  // Raw {5, 5, 5} under {0, 5, 5}: None costs 15, and Sub, Up, Average and Paeth all give
  // {5, 0, 0} (cost 5), so the first allowed one wins.
  const Bytes Raw = {0, 5, 5, 5}, Above = {0, 0, 5, 5};
  struct Case {
    TAvailableAdaptiveFilterMethods Allowed;
    uint8_t Expected;
  } Cases[] = {
      {TAvailableAdaptiveFilterMethods::All(), 1},
      {Set({aafmUp, aafmAverage, aafmPaeth}), 2},
      {Set({aafmAverage, aafmPaeth}), 3},
      {Set({aafmPaeth}), 4},
      {Set({}), 0},
  };
  AdaptiveFixture F;
  for (const Case& C : Cases) {
    // One encoder serves all cases, and only the set in the header changes between them.
    F.Header->SetAdaptiveFilterMethods(C.Allowed);
    const Bytes Out = F.Choose(Raw, Above);
    EXPECT_EQ(Out[0], C.Expected) << int(C.Allowed.ToByte());
    // The unfiltered row takes part even when no filter is allowed, so an empty set returns the
    // input unchanged, with type 0 in front.
    if (C.Expected == 0)
      EXPECT_EQ(Out, Raw);
    else
      EXPECT_EQ(Out, (Bytes{C.Expected, 5, 0, 0}));
  }
}

// All candidates cost 0 here. A filter has to be strictly cheaper than the unfiltered row to
// replace it, so type 0 stays.
TEST(AdaptiveChoiceTest, RowsThatCostTheSameEverywhereStayUnfiltered) {
  AdaptiveFixture F;
  F.Header->SetAdaptiveFilterMethods(TAvailableAdaptiveFilterMethods::All());
  EXPECT_EQ(F.Choose({0, 0, 0, 0}, {0, 0, 0, 0}), (Bytes{0, 0, 0, 0}));
}

// In the first row None costs 240 and Up 0. In the ramp None and Up cost 6, Average 5, and Sub 3.
// Paeth also reaches 3, because over a row of zeros it predicts from the left just as Sub does,
// and the earlier candidate wins.
TEST(AdaptiveChoiceTest, PicksTheStrictlyCheapestCandidate) {
  AdaptiveFixture F;
  F.Header->SetAdaptiveFilterMethods(TAvailableAdaptiveFilterMethods::All());
  // A row equal to the row above: Up gives all zeros.
  EXPECT_EQ(F.Choose({0, 10, 200, 30}, {0, 10, 200, 30}), (Bytes{2, 0, 0, 0}));
  // A ramp: Sub gives {1, 1, 1}.
  EXPECT_EQ(F.Choose({0, 1, 2, 3}, {0, 0, 0, 0}), (Bytes{1, 1, 1, 1}));
}

TEST(AdaptiveChoiceTest, BytesCostTheirUnsignedValue) {
  // Sub turns the falling ramp into {255, 255, 255, 255}: small differences when read as
  // signed, but 1020 when counted unsigned, above the raw row's 1014.
  AdaptiveFixture F;
  // With Sub alone allowed, the choice lies between two costs. Signed magnitudes would be 4 for
  // Sub against 10 for the raw row and would turn the result round.
  F.Header->SetAdaptiveFilterMethods(Set({aafmSub}));
  const Bytes Raw = {0, 255, 254, 253, 252};
  EXPECT_EQ(F.Choose(Raw, Bytes(5, 0)), Raw);
}

// The encoder must not keep a copy of the set from its construction. Under an equal row Up costs 0
// and wins. Once only Sub is allowed, it wins with 100 + 1 + 1 = 102 against 303 unfiltered.
TEST(AdaptiveChoiceTest, TheSetIsReadOnEveryCall) {
  AdaptiveFixture F;
  const Bytes Raw = {0, 100, 101, 102};
  F.Header->SetAdaptiveFilterMethods(Set({aafmUp}));
  EXPECT_EQ(F.Choose(Raw, Raw)[0], 2);
  F.Header->SetAdaptiveFilterMethods(Set({aafmSub}));
  EXPECT_EQ(F.Choose(Raw, Raw)[0], 1);
}

// --- Encoding --------------------------------------------------------------------------------

struct EncodeResult {
  Bytes Data;
  std::vector<uint8_t> Types;
};

// Encodes Raw, which has no filter bytes, with the header's current format and filter set, and
// copies the output before the local stream goes away.
EncodeResult Encode(TChunkPngImageHeader& Header, const Bytes& Raw) {
  const size_t N = static_cast<size_t>(Header.BytesPerRow());
  const size_t Rows = static_cast<size_t>(Header.GetHeight());
  TByteRows Bitmap(Raw, N, Rows);
  TMemoryStream Stream;
  TBytesEncoder Encoder(Stream, &Header, nullptr, nullptr);
  Encoder.EncodeFromScanline(nullptr, Bitmap.Callback());
  EncodeResult R;
  R.Data.assign(Stream.Memory(), Stream.Memory() + Stream.DataSize());
  // Each output row takes N + 1 bytes, so with N = 8 the filter bytes are at 0, 9 and 18. The
  // second condition ends the loop when the output is too short, and the caller then sees fewer
  // types instead of a read past the end.
  for (size_t Y = 0; Y < Rows && (N + 1) * Y < R.Data.size(); ++Y)
    R.Types.push_back(R.Data[(N + 1) * Y]);
  return R;
}

// The output is checked twice. The reference reconstruction shows that the encoder is right on its
// own, and the decoder then shows that both classes agree. With only the second check, a mistake
// made in both directions could cancel out.
TEST(NonInterlacedEncoderTest, RoundTripsThroughTheDecoderForEveryFormat) {
  struct Format {
    uint8_t ColorType, Depth;
  } Formats[] = {{0, 1},  {0, 2}, {0, 4},  {0, 8}, {0, 16}, {2, 8},
                 {2, 16}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  std::mt19937 Rng(99);
  for (const Format& Fmt : Formats) {
    SCOPED_TRACE(testing::Message() << int(Fmt.ColorType) << "/" << int(Fmt.Depth));
    auto Header = MakeHeader(13, 6, Fmt.ColorType, Fmt.Depth);
    // Smooth rows, so the adaptive choice has something to gain.
    Bytes Raw = RandomRawImage(*Header, Rng);
    for (size_t I = 0; I < Raw.size(); I += 3)
      Raw[I] = static_cast<uint8_t>(I);
    const EncodeResult E = Encode(*Header, Raw);
    const size_t N = static_cast<size_t>(Header->BytesPerRow());
    // The checks below index by row, so a wrong size has to stop the test here. At one bit per
    // pixel, 13 pixels take 2 bytes, and the output is 3 * 6 = 18 bytes.
    ASSERT_EQ(E.Data.size(), (N + 1) * 6);

    // The reference reconstruction must give the raw rows back: each row was filtered
    // against the previous row's raw bytes.
    size_t Offset = 0;
    EXPECT_EQ(RefUnfilterRows(E.Data, Offset, N, 6, Header->PixelByteSize()), Raw);

    auto Stream = StreamOf(E.Data);
    TDummyRows Rows;
    // Decoding uses the same header and so overwrites its filter set. The next format starts with
    // a new header and is not affected.
    TRecordingDecoder Decoder(*Stream, Header.get(), nullptr, nullptr);
    Decoder.DecodeToScanline(nullptr, Rows.Callback());
    for (size_t Y = 0; Y < 6; ++Y)
      EXPECT_EQ(Decoder.Rows[Y], Bytes(Raw.begin() + Y * N, Raw.begin() + (Y + 1) * N));
  }
}

TEST(NonInterlacedEncoderTest, IndexedColourAndAnEmptySetWriteFilterTypeZero) {
  std::mt19937 Rng(5);
  for (uint8_t ColorType : {uint8_t(3), uint8_t(2)}) {
    auto Header = MakeHeader(9, 5, ColorType, 8);
    // The two formats reach type 0 in different ways: indexed colour ignores a full set, and true
    // colour has no filter to choose from.
    Header->SetAdaptiveFilterMethods(ColorType == 3 ? TAvailableAdaptiveFilterMethods::All()
                                                    : Set({}));
    Bytes Raw(static_cast<size_t>(Header->BytesPerRow()) * 5);
    for (size_t I = 0; I < Raw.size(); ++I)
      Raw[I] = static_cast<uint8_t>(I * 7); // a ramp every filter would improve on
    const EncodeResult E = Encode(*Header, Raw);
    EXPECT_EQ(E.Types, std::vector<uint8_t>(5, 0)) << int(ColorType);
    // The pixel size of 1 would not suit 3-byte true colour in general, but rows of type 0 do not
    // look at a neighbour, so it has no effect here.
    size_t Offset = 0;
    EXPECT_EQ(RefUnfilterRows(E.Data, Offset, Header->BytesPerRow(), 5, 1), Raw);
  }
}

// The first row is compared with zeros: unfiltered it costs 828, with Sub 100 + 7 = 107. The later
// rows equal the one above, so Up costs 0 and wins.
TEST(NonInterlacedEncoderTest, UsesFiltersWhenTheyPay) {
  auto Header = MakeHeader(8, 3, 0, 8);
  Bytes Raw(24);
  for (size_t I = 0; I < Raw.size(); ++I)
    Raw[I] = static_cast<uint8_t>(100 + I % 8); // rows repeat, each a ramp
  const EncodeResult E = Encode(*Header, Raw);
  EXPECT_EQ(E.Types, (std::vector<uint8_t>{1, 2, 2}));
}

TEST(NonInterlacedEncoderTest, ANullRowFromTheCallbackIsWrittenAsZeros) {
  auto Header = MakeHeader(4, 2, 0, 8);
  // Without filters the row bytes appear in the output as they are and can be compared directly.
  Header->SetAdaptiveFilterMethods(Set({}));
  TMemoryStream Stream;
  TBytesEncoder Encoder(Stream, Header.get(), nullptr, nullptr);
  // Four 8-bit grey pixels need 4 bytes, so one TColor32 is enough for a row. The expected output
  // takes its bytes in the order 1, 2, 3, 4.
  std::vector<TColor32> Row = {0x04030201};
  Encoder.EncodeFromScanline(
      nullptr, [&](TPersistent*, int32_t Y) -> TColor32* { return Y == 0 ? nullptr : Row.data(); });
  EXPECT_EQ(Bytes(Stream.Memory(), Stream.Memory() + Stream.DataSize()),
            (Bytes{0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
}

TEST(NonInterlacedEncoderTest, FindPaletteIndexMatchesRedGreenBlueOnly) {
  auto Header = MakeHeader(1, 1, 3, 8);
  TChunkPngPalette Palette(Header.get());
  // Entries 1 and 2 are equal to show which index wins, and entry 3 is the same colour with red
  // and blue exchanged, so a wrong channel order would return 3 instead of 1.
  Palette.SetCount(4);
  Palette.SetPaletteEntry(0, {1, 2, 3});
  Palette.SetPaletteEntry(1, {0x10, 0x20, 0x30});
  Palette.SetPaletteEntry(2, {0x10, 0x20, 0x30});
  Palette.SetPaletteEntry(3, {0x30, 0x20, 0x10});
  TMemoryStream Stream;
  TBytesEncoder Encoder(Stream, Header.get(), nullptr, &Palette);
  EXPECT_EQ(Encoder.FindPaletteIndex(0xFF102030), 1); // first of two equal entries
  EXPECT_EQ(Encoder.FindPaletteIndex(0x00102030), 1); // alpha takes no part
  EXPECT_EQ(Encoder.FindPaletteIndex(0x00301020), -1);
  EXPECT_EQ(Encoder.FindPaletteIndex(0x12010203), 0);
  // The colour is that of entry 0 in the palette above, so -1 here comes from the missing palette
  // and not from an unknown colour.
  TBytesEncoder NoPalette(Stream, Header.get(), nullptr, nullptr);
  EXPECT_EQ(NoPalette.FindPaletteIndex(0x010203), -1);
}

// --- Class references ------------------------------------------------------------------------

TEST(CoderClassTest, ClassReferencesCreateTheirClassWithTheFourArguments) {
  // A class reference pairs a name with a creation function for one concrete class, returned as
  // its base class. Being constexpr, such tables need no start-up code.
  static constexpr TPngDecoderClass Decoders[] = {
      CoderClassOf<TRecordingDecoder, TCustomPngDecoder>("TRecordingDecoder")};
  static constexpr TPngCoderClass Coders[] = {
      CoderClassOf<TBytesEncoder, TCustomPngCoder>("TBytesEncoder")};
  auto Header = MakeHeader(3, 1, 3, 8);
  TChunkPngPalette Palette(Header.get());
  TChunkPngGamma Gamma(Header.get());
  TMemoryStream Stream;
  std::unique_ptr<TCustomPngDecoder> D = Decoders[0].Create(Stream, Header.get(), &Gamma, &Palette);
  ASSERT_NE(dynamic_cast<TRecordingDecoder*>(D.get()), nullptr);
  // Addresses are compared: the decoder refers to the caller's own chunks, which therefore have to
  // outlive it.
  EXPECT_EQ(D->GetHeader(), Header.get());
  EXPECT_EQ(D->GetGamma(), &Gamma);
  EXPECT_EQ(D->GetPalette(), &Palette);
  std::unique_ptr<TCustomPngCoder> C = Coders[0].Create(Stream, Header.get(), nullptr, nullptr);
  EXPECT_NE(dynamic_cast<TBytesEncoder*>(C.get()), nullptr);
  EXPECT_STREQ(Coders[0].ClassName, "TBytesEncoder");
}

// --- Mapping table ---------------------------------------------------------------------------

struct MappingFixture {
  MappingFixture(uint8_t ColorType, uint8_t Depth) : Header(MakeHeader(1, 1, ColorType, Depth)) {}
  // The span does not own its bytes, so the decoder it came from is kept in the fixture. Another
  // call replaces that decoder, and spans from earlier calls should no longer be used.
  std::span<const uint8_t> Table(TChunkPngGamma* Gamma, TChunkPngPalette* Palette) {
    Decoder = std::make_unique<TRecordingDecoder>(Stream, Header.get(), Gamma, Palette);
    return Decoder->GetMappingTable();
  }
  std::unique_ptr<TChunkPngImageHeader> Header;
  TMemoryStream Stream;
  std::unique_ptr<TRecordingDecoder> Decoder;
};

TEST(MappingTableTest, GreyAndTrueColourLevels) {
  struct Case {
    uint8_t ColorType;
    // No value means that no gamma chunk is passed at all, whereas 0 passes a chunk that stores 0.
    // Both give the identity.
    std::optional<uint32_t> Gamma;
    // Expected table values at inputs 0, 1, 64, 128 and 255. With gamma 100000 the exponent is 1 /
    // 2.2, so 64 becomes (64 / 255)^(1 / 2.2) * 255 = 136.
    uint8_t L0, L1, L64, L128, L255;
  } Cases[] = {
      {0, std::nullopt, 0, 1, 64, 128, 255},
      {2, 0, 0, 1, 64, 128, 255}, // a stored gamma of 0 counts as none
      {0, 100000, 0, 21, 136, 186, 255},
      {6, 100000, 0, 21, 136, 186, 255},
      {0, 45455, 0, 1, 64, 128, 255}, // exponent 1 / 1.00001
  };
  for (const Case& C : Cases) {
    MappingFixture F(C.ColorType, 8);
    TChunkPngGamma Gamma(F.Header.get());
    if (C.Gamma)
      Gamma.SetGamma(*C.Gamma);
    const auto T = F.Table(C.Gamma ? &Gamma : nullptr, nullptr);
    ASSERT_EQ(T.size(), 256u);
    EXPECT_EQ((Bytes{T[0], T[1], T[64], T[128], T[255]}),
              (Bytes{C.L0, C.L1, C.L64, C.L128, C.L255}))
        << int(C.ColorType) << " gamma " << C.Gamma.value_or(-1);
  }
}

// The header has 16 bits per sample, but the table is still indexed by the values 0 to 255.
TEST(MappingTableTest, IdentityWithoutGamma) {
  MappingFixture F(4, 16);
  const auto T = F.Table(nullptr, nullptr);
  for (int I = 0; I < 256; ++I)
    ASSERT_EQ(T[I], I);
}

// Indexed images use three bytes per entry, red, green and blue, at 3 * index. The table covers
// all 256 indices even when the palette is shorter, so a pixel with index 2 or more reads black
// rather than memory past the end.
TEST(MappingTableTest, PaletteEntriesWithRoomForEveryIndex) {
  MappingFixture F(3, 8);
  TChunkPngPalette Palette(F.Header.get());
  Palette.SetCount(2);
  Palette.SetPaletteEntry(0, {1, 64, 128});
  Palette.SetPaletteEntry(1, {255, 0, 7});
  auto T = F.Table(nullptr, &Palette);
  ASSERT_GE(T.size(), 256u * 3);
  EXPECT_EQ(Bytes(T.begin(), T.begin() + 6), (Bytes{1, 64, 128, 255, 0, 7}));
  EXPECT_EQ(Bytes(T.begin() + 6, T.begin() + 768), Bytes(762, 0)); // no entry: black

  TChunkPngGamma Gamma(F.Header.get());
  Gamma.SetGamma(100000);
  // The span is assigned again because this call replaces the decoder. Gamma applies to each
  // channel by itself: 1 becomes 21, 64 becomes 136 and 7 becomes 50.
  T = F.Table(&Gamma, &Palette);
  EXPECT_EQ(Bytes(T.begin(), T.begin() + 6), (Bytes{21, 136, 186, 255, 0, 50}));
}

// Without palette entries the indices are spread evenly from black to white: index * 255 /
// (2^depth - 1), which means steps of 255, 85 and 17 for depths 1, 2 and 4.
TEST(MappingTableTest, PaletteWithoutPlteIsAGreyRamp) {
  struct Case {
    uint8_t Depth;
    Bytes Levels;
  } Cases[] = {{1, {0, 255}},
               {2, {0, 85, 170, 255}},
               {4, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}}};
  for (const Case& C : Cases) {
    MappingFixture F(3, C.Depth);
    const auto T = F.Table(nullptr, nullptr);
    ASSERT_GE(T.size(), 256u * 3);
    for (size_t I = 0; I < C.Levels.size(); ++I)
      EXPECT_EQ((Bytes{T[3 * I], T[3 * I + 1], T[3 * I + 2]}), Bytes(3, C.Levels[I]))
          << int(C.Depth) << " index " << I;
    // The first index the depth cannot express is past the ramp and stays black.
    EXPECT_EQ(T[3 * C.Levels.size()], 0);
  }
  // At depth 8 the step is 1, so each level equals its index. The loop looks at the middle byte of
  // each triple.
  MappingFixture F(3, 8);
  const auto T = F.Table(nullptr, nullptr);
  for (int I = 0; I < 256; ++I)
    ASSERT_EQ(T[3 * I + 1], I);
}

TEST(MappingTableTest, GreyRampThroughGamma) {
  MappingFixture F(3, 2);
  TChunkPngGamma Gamma(F.Header.get());
  Gamma.SetGamma(100000);
  const auto T = F.Table(&Gamma, nullptr);
  // round(power(i / 3, 1 / 2.2) × 255) for i = 0..3
  EXPECT_EQ((Bytes{T[0], T[3], T[6], T[9]}), (Bytes{0, 155, 212, 255}));
}

} // namespace

namespace {

// f00n2c08 .. f04n2c08 are filtered with type 0, 1, 2, 3 and 4 on every row (f00n0g08 ..
// f04n0g08 likewise in grey).
TEST(NonInterlacedDecoderTest, PngSuiteFilterFilesDecodeAndRecordTheirOneFilter) {
  // Indexed by the filter type, which is also the digit in the file name. Type 0 leaves no trace
  // in the set.
  const TAvailableAdaptiveFilterMethods Expected[] = {Set({}), Set({aafmSub}), Set({aafmUp}),
                                                      Set({aafmAverage}), Set({aafmPaeth})};
  int Compared = 0;
  for (const char* Kind : {"n0g08", "n2c08"}) {
    for (int Type = 0; Type <= 4; ++Type) {
      SCOPED_TRACE(testing::Message() << "f0" << Type << Kind);
      auto Image = LoadSuiteImage("f0" + std::to_string(Type) + Kind + ".png");
      // Missing files are passed over one by one, and the test counts as skipped only if none of
      // the ten was found.
      if (!Image)
        continue;
      auto Stream = StreamOf(Image->Data);
      TDummyRows Rows;
      TRecordingDecoder Decoder(*Stream, Image->Header.get(), nullptr, nullptr);
      Decoder.DecodeToScanline(nullptr, Rows.Callback());
      EXPECT_EQ(Image->Header->GetAdaptiveFilterMethods(), Expected[Type]);
      size_t Offset = 0;
      const Bytes Raw =
          RefUnfilterRows(Image->Data, Offset, size_t(Image->Header->BytesPerRow()),
                          size_t(Image->Header->GetHeight()), Image->Header->PixelByteSize());
      Bytes Decoded;
      for (const Bytes& R : Decoder.Rows)
        Decoded.insert(Decoded.end(), R.begin(), R.end());
      // A plain truth check keeps a failure from printing both images byte by byte.
      EXPECT_TRUE(Decoded == Raw) << "rows differ from the reference reconstruction";
      ++Compared;
    }
  }
  if (Compared == 0)
    GTEST_SKIP() << "PngSuite not present";
}

} // namespace
