// gAMA, cHRM, sRGB, iCCP, pHYs, oFFs, pCAL and tIME payloads, the fixed-point and date-time
// conversions and the zero-terminated string reader.
#include "png/ColorSpaceChunks.h"
#include "png/PortableNetworkGraphic.h"

#include "support/ChunkTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

namespace {

using ChunkFactory =
    std::function<std::unique_ptr<TCustomDefinedChunkWithHeader>(TChunkPngImageHeader*)>;
// Hides the concrete class behind one function type, so a single table can hold constructors of
// unrelated chunk classes. T must derive from TCustomDefinedChunkWithHeader and take the image
// header in its constructor.
template <class T> ChunkFactory Make() {
  return [](TChunkPngImageHeader* H) { return std::make_unique<T>(H); };
}

// --- Fixed-size payloads ---------------------------------------------------------------------

struct FixedCase {
  // Doubles as the trace label and as the expected result of GetChunkNameAsString, so it must be
  // the exact chunk name.
  const char* Name;
  ChunkFactory Create;
  Bytes Payload; // exactly the fixed size
};

// Several values have their top bit set or lie outside the usual range (unit 7, four bytes of
// 0xFF), so a field that was narrowed, clamped or checked while loading would not be written back
// unchanged.
std::vector<FixedCase> FixedCases() {
  return {
      {"gAMA", Make<TChunkPngGamma>(), {0x00, 0x00, 0xB1, 0x8F}},
      {"cHRM", Make<TChunkPngPrimaryChromaticities>(),
       Concat({Be32(31270), Be32(32900), Be32(64000), Be32(33000), Be32(30000), Be32(60000),
               Be32(15000), Be32(0xFFFFFFFF)})},
      {"sRGB", Make<TChunkPngStandardColorSpaceRGB>(), {3}},
      {"pHYs", Make<TChunkPngPhysicalPixelDimensions>(),
       Concat({Be32(2835), Be32(0xFFFFFFFF), {7}})},
      {"oFFs", Make<TChunkPngImageOffset>(), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x0A, 1}},
      {"tIME", Make<TChunkPngTime>(), {0x07, 0xD0, 1, 2, 3, 4, 5}},
  };
}

// The first half reads exactly the fixed size, the second half a chunk whose declared length is
// three bytes longer. Both must write the same bytes.
TEST(FixedPayloadTest, ReadsAndWritesBackTheFixedPayload) {
  TChunkPngImageHeader Header;
  for (const FixedCase& C : FixedCases()) {
    SCOPED_TRACE(C.Name);
    auto Chunk = C.Create(&Header);
    EXPECT_EQ(Chunk->GetChunkNameAsString(), C.Name);
    ReadPayload(*Chunk, C.Payload);
    // The size counts the payload alone: 4 for gAMA, 32 for cHRM, without the chunk name.
    EXPECT_EQ(Chunk->GetChunkSize(), C.Payload.size());
    EXPECT_EQ(Written(*Chunk), C.Payload);

    // Bytes after the fixed payload are left unread.
    auto Long = ChunkStream("XXXX", Concat({C.Payload, {0xEE, 0xEE, 0xEE}}));
    auto Other = C.Create(&Header);
    // The declared length covers the three extra bytes as well, so the length itself gives no
    // reason to stop early; the chunk has to stop at its own fixed size.
    Other->ReadFromStream(*Long, static_cast<uint32_t>(C.Payload.size() + 3));
    // The 4 is the chunk name that ChunkStream puts before the payload. For gAMA the stream holds
    // 4 + 4 + 3 = 11 bytes and the position must be 8.
    EXPECT_EQ(Long->GetPosition(), static_cast<int64_t>(4 + C.Payload.size()));
    EXPECT_EQ(Written(*Other), C.Payload);
  }
}

// Two ways of being too short must give the same message: a declared length below the fixed size,
// and a sufficient length that the stream cannot back with data.
TEST(FixedPayloadTest, ShortPayloadOrLengthBeyondTheStreamLeavesTheChunkUnchanged) {
  TChunkPngImageHeader Header;
  for (const FixedCase& C : FixedCases()) {
    SCOPED_TRACE(C.Name);
    auto Chunk = C.Create(&Header);
    ReadPayload(*Chunk, C.Payload);
    // One byte less than needed, which for sRGB means an empty payload. The filler 0x55 occurs in
    // none of the valid payloads, so a field overwritten before the failure would show in the
    // final comparison.
    const Bytes Short(C.Payload.size() - 1, 0x55);
    EXPECT_EQ(MessageOf<EPngError>([&] { ReadPayload(*Chunk, Short); }), "Chunk size too small!");
    // The stream holds the name and the short payload, fewer bytes than the length claims.
    auto S = ChunkStream("XXXX", Short);
    // The length passes a check against the fixed size and only the stream gives the shortage
    // away: for gAMA it claims 12 bytes while name and payload together have 7.
    EXPECT_EQ(MessageOf<EPngError>(
                  [&] { Chunk->ReadFromStream(*S, static_cast<uint32_t>(C.Payload.size() + 8)); }),
              "Chunk size too small!");
    // Checked after both failures: the values of the first, valid read must survive each of them.
    EXPECT_EQ(Written(*Chunk), C.Payload);
  }
}

// Source and destination hang on different headers, which shows that assigning copies the chunk's
// fields and leaves the destination's header alone.
TEST(FixedPayloadTest, AssignCopiesTheFieldsToTheSameClassOnly) {
  TChunkPngImageHeader Header;
  TChunkPngImageHeader OtherHeader;
  // A width set on this header alone, so that copying the source's header over it would be
  // noticed.
  OtherHeader.SetWidth(5);
  for (const FixedCase& C : FixedCases()) {
    SCOPED_TRACE(C.Name);
    auto Source = C.Create(&Header);
    ReadPayload(*Source, C.Payload);
    auto Dest = C.Create(&OtherHeader);
    Dest->Assign(*Source);
    EXPECT_EQ(Written(*Dest), C.Payload);
    EXPECT_EQ(OtherHeader.GetWidth(), 5) << "the header is not touched";
    TChunkPngUnknown Unknown(ChunkNameOf("abCD"));
    // The reverse direction: a chunk of another class cannot take the fields and must throw
    // instead of silently copying nothing.
    EXPECT_THROW(Unknown.Assign(*Source), EConvertError);
  }
}

TEST(FixedPayloadTest, FieldsOfTheExampleRecords) {
  TChunkPngImageHeader Header;
  TChunkPngGamma Gamma(&Header);
  ReadPayload(Gamma, {0x00, 0x00, 0xB1, 0x8F});
  EXPECT_EQ(Gamma.GetGamma(), 45455u);

  TChunkPngPrimaryChromaticities Chrm(&Header);
  // The small values 1 to 5 differ from each other, so two swapped fields cannot cancel out. The
  // last one, 0xFFFFFFFE, is -2 when read as signed 32 bits.
  ReadPayload(Chrm, Concat({Be32(50000), Be32(25000), Be32(1), Be32(2), Be32(3), Be32(4), Be32(5),
                            Be32(0xFFFFFFFE)}));
  EXPECT_EQ(Chrm.GetWhiteX(), 50000);
  EXPECT_EQ(Chrm.GetWhiteY(), 25000);
  EXPECT_EQ(Chrm.GetRedX(), 1);
  EXPECT_EQ(Chrm.GetRedY(), 2);
  EXPECT_EQ(Chrm.GetGreenX(), 3);
  EXPECT_EQ(Chrm.GetGreenY(), 4);
  EXPECT_EQ(Chrm.GetBlueX(), 5);
  EXPECT_EQ(Chrm.GetBlueY(), -2) << "chromaticities are signed";

  TChunkPngImageOffset Offs(&Header);
  // Four bytes of 0xFF are -1 as a signed position; the second position is 0x0A, which is 10.
  ReadPayload(Offs, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x0A, 1});
  EXPECT_EQ(Offs.GetImagePositionX(), -1);
  EXPECT_EQ(Offs.GetImagePositionY(), 10);
  EXPECT_EQ(Offs.GetUnitSpecifier(), 1);

  TChunkPngPhysicalPixelDimensions Phys(&Header);
  ReadPayload(Phys, Concat({Be32(2835), Be32(0xFFFFFFFF), {7}}));
  EXPECT_EQ(Phys.GetPixelsPerUnitX(), 2835u);
  EXPECT_EQ(Phys.GetPixelsPerUnitY(), 0xFFFFFFFFu) << "unsigned";
  EXPECT_EQ(Phys.GetPixelUnit(), 7) << "unit kept without interpretation";

  TChunkPngStandardColorSpaceRGB Srgb(&Header);
  ReadPayload(Srgb, {2});
  EXPECT_EQ(Srgb.GetRenderingIntent(), 2);

  TChunkPngTime Time(&Header);
  // The year takes two bytes with the high one first: 0x07D0 is 2000. The other five fields take
  // one byte each.
  ReadPayload(Time, {0x07, 0xD0, 1, 2, 3, 4, 5});
  EXPECT_EQ(Time.GetYear(), 2000);
  EXPECT_EQ(Time.GetMonth(), 1);
  EXPECT_EQ(Time.GetDay(), 2);
  EXPECT_EQ(Time.GetHour(), 3);
  EXPECT_EQ(Time.GetMinute(), 4);
  EXPECT_EQ(Time.GetSecond(), 5);
}

// --- Fixed-point conversions -----------------------------------------------------------------

TEST(FixedPointTest, GammaAndChromaticitiesAsSingles) {
  TChunkPngImageHeader Header;
  TChunkPngGamma Gamma(&Header);
  Gamma.SetGamma(45455);
  // Compared for exact equality: the stored integer divided by 100000 must give the very single
  // that the literal stands for.
  EXPECT_EQ(Gamma.GetGammaAsSingle(), 0.45455f);
  Gamma.SetGammaAsSingle(1.0f);
  EXPECT_EQ(Gamma.GetGamma(), 100000u);
  // 0.45455 has no exact single, so its product with 100000 lies slightly beside 45455. Rounding
  // to the nearest integer restores it, where cutting off the fraction could lose one.
  Gamma.SetGammaAsSingle(0.45455f);
  EXPECT_EQ(Gamma.GetGamma(), 45455u);

  TChunkPngPrimaryChromaticities Chrm(&Header);
  Chrm.SetWhiteX(50000);
  Chrm.SetWhiteY(25000);
  Chrm.SetBlueY(-15000);
  EXPECT_EQ(Chrm.GetWhiteXAsSingle(), 0.5f);
  EXPECT_EQ(Chrm.GetWhiteYAsSingle(), 0.25f);
  EXPECT_EQ(Chrm.GetBlueYAsSingle(), -0.15f);

  // Each property reaches its own field.
  using Setter = void (TChunkPngPrimaryChromaticities::*)(float);
  using Getter = int32_t (TChunkPngPrimaryChromaticities::*)() const;
  // The order matters: the loops below derive each expected value from the position in this list.
  const std::pair<Setter, Getter> Properties[] = {
      {&TChunkPngPrimaryChromaticities::SetWhiteXAsSingle,
       &TChunkPngPrimaryChromaticities::GetWhiteX},
      {&TChunkPngPrimaryChromaticities::SetWhiteYAsSingle,
       &TChunkPngPrimaryChromaticities::GetWhiteY},
      {&TChunkPngPrimaryChromaticities::SetRedXAsSingle, &TChunkPngPrimaryChromaticities::GetRedX},
      {&TChunkPngPrimaryChromaticities::SetRedYAsSingle, &TChunkPngPrimaryChromaticities::GetRedY},
      {&TChunkPngPrimaryChromaticities::SetGreenXAsSingle,
       &TChunkPngPrimaryChromaticities::GetGreenX},
      {&TChunkPngPrimaryChromaticities::SetGreenYAsSingle,
       &TChunkPngPrimaryChromaticities::GetGreenY},
      {&TChunkPngPrimaryChromaticities::SetBlueXAsSingle,
       &TChunkPngPrimaryChromaticities::GetBlueX},
      {&TChunkPngPrimaryChromaticities::SetBlueYAsSingle,
       &TChunkPngPrimaryChromaticities::GetBlueY},
  };
  TChunkPngPrimaryChromaticities Each(&Header);
  int I = 1;
  // All eight are set before any is read, with 0.1, 0.2 and so on up to 0.8. A setter that writes
  // into a neighbour's field therefore leaves a wrong value behind.
  for (const auto& [Set, Get] : Properties)
    (Each.*Set)(static_cast<float>(I++) / 10.0f);
  I = 1;
  // The property at position n must hold n * 10000, for example 30000 for red x, the third.
  for (const auto& [Set, Get] : Properties)
    EXPECT_EQ((Each.*Get)(), 10000 * I++);
  // Green y is sixth in the list, hence 0.6.
  EXPECT_EQ(Each.GetGreenYAsSingle(), 0.6f);
}

TEST(FixedPointTest, HalfwayProductsRoundToEven) {
  // 2^-6 and 3 * 2^-6 are exact singles whose products with 100000 end in .5.
  struct Case {
    float Value;
    int64_t Fixed;
  };
  // 0.015625 * 100000 = 1562.5 goes down to the even 1562, and 0.046875 * 100000 = 4687.5 goes up
  // to the even 4688. Rounding halves away from zero would give 1563 for the first. The negative
  // values mirror this.
  for (const Case C : {Case{0.015625f, 1562}, Case{0.046875f, 4688}, Case{-0.015625f, -1562},
                       Case{-0.046875f, -4688}, Case{0.0f, 0}}) {
    SCOPED_TRACE(C.Value);
    EXPECT_EQ(SingleToFixedPoint(C.Value), C.Fixed);
  }
  TChunkPngImageHeader Header;
  TChunkPngPrimaryChromaticities Chrm(&Header);
  // The property must round just as the free function does.
  Chrm.SetRedXAsSingle(-0.046875f);
  EXPECT_EQ(Chrm.GetRedX(), -4688);
}

TEST(FixedPointTest, ValuesThatDoNotFitTheFieldAreRefusedAndChangeNothing) {
  TChunkPngImageHeader Header;
  TChunkPngGamma Gamma(&Header);
  Gamma.SetGamma(45455);
  // Gamma is stored as an unsigned 32-bit number, so the scaled value must lie between 0 and
  // 4294967295. -1 falls below that and 50000 gives 5000000000, above it; infinity and NaN have no
  // integer value at all.
  for (float Bad : {-1.0f, 50000.0f, std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max()}) {
    SCOPED_TRACE(Bad);
    EXPECT_EQ(MessageOf<EConvertError>([&] { Gamma.SetGammaAsSingle(Bad); }), "Value out of range");
    EXPECT_EQ(Gamma.GetGamma(), 45455u);
  }
  // 42949.671875 is a single; its product 4294967187.5 still fits and rounds to even.
  Gamma.SetGammaAsSingle(42949.671875f);
  // Halfway between 4294967187 and 4294967188, so the even one wins. Singles of this size are 256
  // apart, which means the product has to be formed in a wider type to come out right.
  EXPECT_EQ(Gamma.GetGamma(), 4294967188u);

  TChunkPngPrimaryChromaticities Chrm(&Header);
  Chrm.SetWhiteX(1);
  // 30000 scales to 3000000000, which an unsigned field would hold but a signed 32-bit
  // chromaticity, ending at 2147483647, does not. The limit follows the field and not the
  // conversion.
  EXPECT_THROW(Chrm.SetWhiteXAsSingle(30000.0f), EConvertError);
  EXPECT_THROW(Chrm.SetWhiteXAsSingle(-30000.0f), EConvertError);
  EXPECT_EQ(Chrm.GetWhiteX(), 1);
}

// --- tIME ------------------------------------------------------------------------------------

TEST(TimeTest, ModifiedDateTimeJoinsTheSixFields) {
  TChunkPngImageHeader Header;
  TChunkPngTime Time(&Header);
  ReadPayload(Time, {0x07, 0xD0, 0x01, 0x02, 0x03, 0x04, 0x05});
  // The expected value is the sum of a date and a time of day, so the chunk must combine its
  // fields in the same way.
  EXPECT_DOUBLE_EQ(Time.GetModifiedDateTime(), EncodeDate(2000, 1, 2) + EncodeTime(3, 4, 5, 0));
}

// Loading and converting have different duties: a chunk with impossible fields is kept and written
// back as it came, and only the request for a date-time value throws.
TEST(TimeTest, FieldsOutOfRangeLoadButDoNotConvert) {
  struct Case {
    const char* What;
    Bytes Payload;
  };
  // Each case spoils one field just past its limit. Second 61 is used because 60 is accepted, and
  // 1900 (0x076C) is no leap year, being divisible by 100 but not by 400.
  const Case Cases[] = {
      {"second 61", {0x07, 0xD0, 1, 2, 3, 4, 61}},
      {"minute 60", {0x07, 0xD0, 1, 2, 3, 60, 5}},
      {"hour 24", {0x07, 0xD0, 1, 2, 24, 4, 5}},
      {"month 0", {0x07, 0xD0, 0, 2, 3, 4, 5}},
      {"month 13", {0x07, 0xD0, 13, 2, 3, 4, 5}},
      {"day 0", {0x07, 0xD0, 1, 0, 3, 4, 5}},
      {"30 February", {0x07, 0xD0, 2, 30, 3, 4, 5}},
      {"29 February 1900", {0x07, 0x6C, 2, 29, 3, 4, 5}},
      {"year 0", {0x00, 0x00, 1, 1, 0, 0, 0}},
      {"year 10000", {0x27, 0x10, 1, 1, 0, 0, 0}},
  };
  TChunkPngImageHeader Header;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TChunkPngTime Time(&Header);
    ReadPayload(Time, C.Payload);
    // Stands before the conversion to show that the odd fields arrived unaltered.
    EXPECT_EQ(Written(Time), C.Payload);
    EXPECT_THROW(Time.GetModifiedDateTime(), EConvertError);
  }
}

// Second 60 is a leap second, valid in a tIME chunk: the date-time value, which has none,
// takes second 59. A year beyond the date-time range is reported as such instead of wrapping.
TEST(TimeTest, LeapSecondConvertsAndYearsBeyondTheRangeAreNamed) {
  TChunkPngImageHeader Header;
  TChunkPngTime Leap(&Header);
  ReadPayload(Leap, {0x07, 0xD8, 12, 31, 23, 59, 60}); // 2008-12-31 23:59:60
  // Throws nothing for second 60; an exception here would fail the test.
  Leap.CheckFields();
  EXPECT_DOUBLE_EQ(Leap.GetModifiedDateTime(),
                   EncodeDate(2008, 12, 31) + EncodeTime(23, 59, 59, 0));
  // The step from 60 to 59 affects the returned value alone. The stored field still holds 60, so
  // saving keeps the leap second.
  EXPECT_EQ(Written(Leap), (Bytes{0x07, 0xD8, 12, 31, 23, 59, 60}));

  TChunkPngTime Far(&Header);
  ReadPayload(Far, {0xFF, 0xFF, 2, 28, 0, 0, 0}); // year 65535
  // The field check accepts this year although the conversion below refuses it: the two-byte field
  // reaches 65535, the date-time range ends at 9999.
  Far.CheckFields();
  EXPECT_EQ(MessageOf<EConvertError>([&] { Far.GetModifiedDateTime(); }),
            "Year 65535 is beyond the date-time range (1 to 9999)");

  // Values whose year the fields cannot take change nothing.
  for (TDateTime Bad : {EncodeDate(9999, 12, 31) + 1.0, EncodeDate(1, 1, 1) - 1.0, 1.0e12,
                        std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(Bad);
    // The values lie one day past either end, far beyond the range, and at NaN. NaN compares false
    // with both limits, so a check that only asks whether the value is too small or too large
    // would let it through.
    EXPECT_EQ(MessageOf<EConvertError>([&] { Leap.SetModifiedDateTime(Bad); }),
              "Date-time value beyond the years 1 to 9999");
    EXPECT_EQ(Written(Leap), (Bytes{0x07, 0xD8, 12, 31, 23, 59, 60}));
  }
  // The last day that fits: 9999 is 0x270F, and a date without a fraction gives midnight.
  Leap.SetModifiedDateTime(EncodeDate(9999, 12, 31));
  EXPECT_EQ(Written(Leap), (Bytes{0x27, 0x0F, 12, 31, 0, 0, 0}));
}

TEST(TimeTest, SettingTheDateTimeSplitsItAndDropsMilliseconds) {
  TChunkPngImageHeader Header;
  TChunkPngTime Time(&Header);
  // A leap day and half a second past 58. The 500 milliseconds must be dropped, not rounded up to
  // second 59.
  Time.SetModifiedDateTime(EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 58, 500));
  EXPECT_EQ(Written(Time), (Bytes{0x07, 0xE8, 2, 29, 23, 59, 58}));
  EXPECT_DOUBLE_EQ(Time.GetModifiedDateTime(), EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 58, 0));
}

TEST(TimeTest, DatesBeforeTheEpochKeepTheirTimeOfDay) {
  TChunkPngImageHeader Header;
  TChunkPngTime Time(&Header);
  // 0x073A is 1850, before the day from which date-time values count.
  ReadPayload(Time, {0x07, 0x3A, 6, 15, 18, 30, 0}); // 1850-06-15 18:30:00
  const TDateTime Value = Time.GetModifiedDateTime();
  TChunkPngTime Copy(&Header);
  // The value passes from one chunk to the other, so the two conversions must undo each other.
  // Before the epoch, rounding down and cutting towards zero give different days once there is a
  // time of day, and a wrong choice would shift the date or the hour.
  Copy.SetModifiedDateTime(Value);
  EXPECT_EQ(Written(Copy), (Bytes{0x07, 0x3A, 6, 15, 18, 30, 0}));
}

// --- String-led payloads ---------------------------------------------------------------------

TEST(IccProfileTest, KeepsTheCompressedProfileByteForByte) {
  TChunkPngImageHeader Header;
  TChunkPngEmbeddedIccProfile Iccp(&Header);
  const Bytes Profile = Deflate(Bytes(5000, 0x42));
  // The first zero ends the profile name and the second is the compression method; the compressed
  // data follows directly.
  const Bytes Payload = Concat({Text("Photoshop I"), {0, 0}, Profile});
  ReadPayload(Iccp, Payload);
  EXPECT_EQ(Iccp.GetProfileName(), "Photoshop I");
  EXPECT_EQ(Iccp.GetCompressionMethod(), 0);
  // The two iterators come from separate calls, which works only while the getter returns a
  // reference to the same container.
  EXPECT_EQ(Bytes(Iccp.GetCompressedProfile().begin(), Iccp.GetCompressedProfile().end()), Profile);
  EXPECT_EQ(Iccp.GetChunkSize(), Payload.size());
  EXPECT_EQ(Written(Iccp), Payload);

  TChunkPngEmbeddedIccProfile Copy(&Header);
  Copy.Assign(Iccp);
  EXPECT_EQ(Written(Copy), Payload);

  // A name with no zero byte takes the whole payload; the method reads as 0.
  TChunkPngEmbeddedIccProfile Cut(&Header);
  // The twelve letters use up the payload, so nothing is left for the method or the profile. This
  // must not throw.
  ReadPayload(Cut, Text("unterminated"));
  EXPECT_EQ(Cut.GetProfileName(), "unterminated");
  EXPECT_EQ(Cut.GetCompressionMethod(), 0);
}

TEST(PixelCalibratorTest, ReadsTheFieldsAndWritesTheParametersBack) {
  TChunkPngImageHeader Header;
  TChunkPngPixelCalibrator Pcal(&Header);
  // Everything up to the parameters: the name, the two limits, equation type 1 with 2 parameters,
  // and the unit with its zero byte. 0xFFFFFF9C is -100 as a signed number.
  const Bytes Kept =
      Concat({Text("temperature"), {0}, Be32(0xFFFFFF9C), Be32(1000), {1, 2}, Text("K"), {0}});
  // A zero byte separates the parameters but none follows the last one, so the end of the chunk
  // ends it.
  const Bytes Payload = Concat({Kept, Text("0.5"), {0}, Text("2.0")});
  ReadPayload(Pcal, Payload);
  EXPECT_EQ(Pcal.GetCalibratorName(), "temperature");
  EXPECT_EQ(Pcal.GetOriginalZeroMin(), -100);
  EXPECT_EQ(Pcal.GetOriginalZeroMax(), 1000);
  EXPECT_EQ(Pcal.GetEquationType(), 1);
  EXPECT_EQ(Pcal.GetNumberOfParams(), 2);
  // The parameters are kept as one raw block, separator included, and not split into two strings.
  EXPECT_EQ(Bytes(Pcal.GetParameters().begin(), Pcal.GetParameters().end()),
            Concat({Text("0.5"), {0}, Text("2.0")}));
  const Bytes Out = Written(Pcal);
  EXPECT_EQ(Out, Payload);
  EXPECT_EQ(Pcal.GetChunkSize(), Out.size());

  TChunkPngPixelCalibrator Copy(&Header);
  Copy.Assign(Pcal);
  EXPECT_EQ(Written(Copy), Payload) << "both names, all numbers and the parameters are copied";

  TChunkPngPixelCalibrator Fresh(&Header);
  // A chunk that was never loaded must also announce the size it writes, or the length in a saved
  // file would not match its data.
  EXPECT_EQ(Fresh.GetChunkSize(), Written(Fresh).size());
}

TEST(PixelCalibratorTest, PayloadCutShortLeavesMissingFieldsAtZero) {
  TChunkPngImageHeader Header;
  TChunkPngPixelCalibrator Pcal(&Header);
  // The name and its zero byte take two of the four bytes. The two that remain cannot fill the
  // first four-byte limit.
  auto S = ChunkStream("XXXX", Concat({Text("x"), {0, 0, 0}}));
  Pcal.ReadFromStream(*S, 4);
  EXPECT_EQ(Pcal.GetCalibratorName(), "x");
  EXPECT_EQ(Pcal.GetOriginalZeroMin(), 0);
  EXPECT_EQ(Pcal.GetOriginalZeroMax(), 0);
  // The incomplete rest must be consumed too, so that the stream stands at the end of the payload.
  EXPECT_EQ(S->GetPosition(), S->GetSize());
}

// --- Zero-terminated strings -----------------------------------------------------------------

struct StringCase {
  const char* What;
  Bytes Data;
  // How much the reader fetches at a time. It does not limit the string, as the cases longer than
  // their buffer show.
  size_t Buffer;
  std::string Expected;
  // Counted from the start of the data: just behind the zero byte, or at the end of the data if
  // there is none.
  int64_t EndPosition;
};

std::vector<StringCase> StringCases() {
  // More than two buffers of 80, so the string must be put together from several reads. With its
  // zero byte it ends at position 201.
  const std::string Long(200, 'k');
  return {
      {"terminated", Concat({Text("abc"), {0}, Text("def")}), 80, "abc", 4},
      {"empty", {0, 'x'}, 80, "", 1},
      {"no zero byte", Text("abcdef"), 80, "abcdef", 6},
      {"nothing left", {}, 80, "", 0},
      {"longer than the buffer", Concat({Text(Long), {0}}), 80, Long, 201},
      {"longer than a small buffer", Concat({Text("en-GB-oxendict"), {0}}), 10, "en-GB-oxendict",
       15},
      {"high bytes", {0xE4, 0xFF, 0x80, 0}, 80, "\xE4\xFF\x80", 4},
  };
}

TEST(ZeroTerminatedStringTest, MemoryStream) {
  for (const StringCase& C : StringCases()) {
    SCOPED_TRACE(C.What);
    auto S = StreamOf(C.Data);
    EXPECT_EQ(ReadZeroTerminatedString(*S, C.Buffer), C.Expected);
    // Reading in blocks may run past the string, and the position must still end up right behind
    // the zero byte. In the first case the stream has 7 bytes and a buffer of 80, but "def" has to
    // stay unread at position 4.
    EXPECT_EQ(S->GetPosition(), C.EndPosition);
  }
}

TEST(ZeroTerminatedStringTest, FileStreamGivesTheSameResults) {
  for (const StringCase& C : StringCases()) {
    SCOPED_TRACE(C.What);
    // Every case reuses this path, which is why the writer below truncates the file.
    const std::string Path = TestTempDir() + "/zero-terminated.bin";
    {
      // The inner block closes the writer before the file is opened for reading, so all bytes have
      // reached it. Binary mode keeps them from being translated.
      std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
      Out.write(reinterpret_cast<const char*>(C.Data.data()),
                static_cast<std::streamsize>(C.Data.size()));
    }
    TFileStream S(Path, TFileMode::fmOpenRead);
    EXPECT_EQ(ReadZeroTerminatedString(S, C.Buffer), C.Expected);
    EXPECT_EQ(S.GetPosition(), C.EndPosition);
  }
}

// --- PngSuite --------------------------------------------------------------------------------

TEST(PngSuiteTest, GammaFilesCarryTheGammaOfTheirNames) {
  struct Case {
    const char* File;
    uint32_t Gamma;
  };
  // The digits after the g are the gamma in tenths with further digits cut off: g03 stands for
  // 0.35, stored as 35000, and g25 for 2.5, stored as 250000.
  const Case Cases[] = {{"g03n0g16.png", 35000},  {"g04n2c08.png", 45000},
                        {"g05n3p04.png", 55000},  {"g07n0g16.png", 70000},
                        {"g10n2c08.png", 100000}, {"g25n3p04.png", 250000}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.File);
    TPortableNetworkGraphic Png;
    // Skipping leaves the whole test at the first file that cannot be loaded, not just this round
    // of the loop.
    if (!LoadSuiteFile(Png, C.File))
      GTEST_SKIP() << "PngSuite not present";
    // Has to be an ASSERT: the next lines use the pointer, and a missing chunk must end the test
    // first.
    ASSERT_NE(Png.GammaChunk(), nullptr);
    EXPECT_EQ(Png.GammaChunk()->GetGamma(), C.Gamma);
    EXPECT_FLOAT_EQ(Png.GammaChunk()->GetGammaAsSingle(), static_cast<float>(C.Gamma) / 100000.0f);
  }
}

TEST(PngSuiteTest, ModificationTimeFiles) {
  struct Case {
    const char* File;
    int Year, Month, Day, Hour, Minute, Second;
  };
  // Besides an ordinary time, the files cover midnight on the first day of 1970 and the last
  // second of 1999, where an error of one second would change every field.
  const Case Cases[] = {{"cm0n0g04.png", 2000, 1, 1, 12, 34, 56},
                        {"cm7n0g04.png", 1970, 1, 1, 0, 0, 0},
                        {"cm9n0g04.png", 1999, 12, 31, 23, 59, 59}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.File);
    TPortableNetworkGraphic Png;
    if (!LoadSuiteFile(Png, C.File))
      GTEST_SKIP() << "PngSuite not present";
    ASSERT_NE(Png.TimeChunk(), nullptr);
    EXPECT_DOUBLE_EQ(Png.TimeChunk()->GetModifiedDateTime(),
                     EncodeDate(C.Year, C.Month, C.Day) +
                         EncodeTime(C.Hour, C.Minute, C.Second, 0));
  }
}

TEST(PngSuiteTest, PhysicalDimensionFiles) {
  struct Case {
    const char* File;
    uint32_t X, Y;
    uint8_t Unit;
  };
  // With unit 0 the two numbers express only the shape of a pixel, as in 1 to 4; with unit 1 they
  // count pixels per metre. Unequal pairs in both orders reveal swapped axes.
  const Case Cases[] = {{"cdfn2c08.png", 1, 4, 0},
                        {"cdhn2c08.png", 4, 1, 0},
                        {"cdsn2c08.png", 1, 1, 0},
                        {"cdun2c08.png", 1000, 1000, 1}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.File);
    TPortableNetworkGraphic Png;
    if (!LoadSuiteFile(Png, C.File))
      GTEST_SKIP() << "PngSuite not present";
    ASSERT_NE(Png.PhysicalDimensions(), nullptr);
    EXPECT_EQ(Png.PhysicalDimensions()->GetPixelsPerUnitX(), C.X);
    EXPECT_EQ(Png.PhysicalDimensions()->GetPixelsPerUnitY(), C.Y);
    EXPECT_EQ(Png.PhysicalDimensions()->GetPixelUnit(), C.Unit);
  }
}

} // namespace
