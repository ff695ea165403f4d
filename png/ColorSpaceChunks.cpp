#include "ColorSpaceChunks.h"

#include "ByteOrder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// --- Zero-terminated strings -----------------------------------------------------------------

std::string ReadZeroTerminatedString(TStream& Stream, size_t InitialBuffer) {
  // Leaves the stream just after the terminator, which is consumed but not stored, so the caller
  // can read the next field at once. A string that runs to the end of the data without a zero is
  // returned as it stands. InitialBuffer only reserves capacity and does not limit the length.
  std::string Result;
  Result.reserve(InitialBuffer);
  // A memory stream is searched in place; other streams are read byte by byte.
  if (auto* Mem = dynamic_cast<TMemoryStream*>(&Stream)) {
    const int64_t Position = Mem->GetPosition();
    const int64_t Size = Mem->DataSize();
    // At or past the end there is nothing to search, and the subtraction below would otherwise
    // give a huge unsigned length.
    if (Position >= Size)
      return Result;
    const auto* Start = Mem->Memory() + Position;
    const auto Left = static_cast<size_t>(Size - Position);
    const auto* Zero = static_cast<const uint8_t*>(std::memchr(Start, 0, Left));
    const size_t Length = Zero ? static_cast<size_t>(Zero - Start) : Left;
    Result.assign(reinterpret_cast<const char*>(Start), Length);
    // The extra 1 steps over the zero, and only if one was found. With "abc", a zero and more data
    // at position 10, Length is 3 and the new position is 14; with "abc" alone at the end of the
    // data it is 13, the end itself.
    Mem->SetPosition(Position + static_cast<int64_t>(Length) + (Zero ? 1 : 0));
    return Result;
  }
  // One byte at a time keeps the position exact, as a larger read could run past the terminator
  // into the next field. A short read ends the string just as a zero does.
  while (Stream.GetPosition() < Stream.GetSize()) {
    char C = 0;
    if (Stream.Read(&C, 1) != 1 || C == 0)
      break;
    Result.push_back(C);
  }
  return Result;
}

// Returns everything from the current position on and moves the stream past it. For a memory
// stream the span points into the stream's own memory and Holder stays untouched; for others the
// bytes are copied into Holder. The span is therefore valid only while both the stream's memory
// and Holder stay alive and unchanged.
std::span<const uint8_t> ReadRemainingBytes(TStream& Stream, std::vector<uint8_t>& Holder) {
  const int64_t Count = Stream.Remaining();
  if (auto* Memory = dynamic_cast<TMemoryStream*>(&Stream)) {
    const int64_t Position = Memory->GetPosition();
    Memory->SetPosition(Position + Count);
    return {Memory->Memory() + Position, static_cast<size_t>(Count)};
  }
  Holder.resize(static_cast<size_t>(Count));
  if (Count > 0)
    Stream.ReadBuffer(Holder.data(), Count);
  return Holder;
}

std::string ReadRemainingString(TStream& Stream) {
  const int64_t Count = Stream.Remaining();
  std::string Result;
  if (auto* Memory = dynamic_cast<TMemoryStream*>(&Stream)) {
    const int64_t Position = Memory->GetPosition();
    Result.assign(reinterpret_cast<const char*>(Memory->Memory() + Position),
                  static_cast<size_t>(Count));
    Memory->SetPosition(Position + Count);
    return Result;
  }
  Result.resize(static_cast<size_t>(Count));
  if (Count > 0)
    Stream.ReadBuffer(Result.data(), Count);
  return Result;
}

// --- Fixed-point conversions -----------------------------------------------------------------

namespace {
#if defined(PNGLUMORA_BUILD32) && PNGLUMORA_BUILD32
// 0.00001 has no exact binary form, so the L suffix matters: without it the constant would be
// rounded to double before being widened.
constexpr TExtendedFloat FromFixedFactor = 0.00001L;
constexpr TExtendedFloat ToFixedFactor = 100000.0L;
#else
constexpr TExtendedFloat FromFixedFactor = 0.00001;
constexpr TExtendedFloat ToFixedFactor = 100000.0;
#endif

// A converted value that does not fit its field is refused, so a field never wraps.
template <class T> T FixedPointField(float Value) {
  // The conversion runs in 64 bits first, so the range of T can be tested before narrowing. For
  // example -0.5 becomes -50000, which an int32_t field takes and a uint32_t field refuses;
  // 50000.0 becomes 5000000000, which neither can hold.
  const int64_t Fixed = SingleToFixedPoint(Value);
  if (Fixed < std::numeric_limits<T>::min() || Fixed > std::numeric_limits<T>::max())
    throw EConvertError("Value out of range");
  return static_cast<T>(Fixed);
}
} // namespace

float FixedPointToSingle(int64_t Value) {
  // A stored 45455 gives 0.45455. The product is formed in the wider type and narrowed to float
  // last; a float keeps 24 significant bits, so integers above 16777216 may not come back exactly
  // through SingleToFixedPoint.
  return static_cast<float>(static_cast<TExtendedFloat>(Value) * FromFixedFactor);
}

int64_t SingleToFixedPoint(float Value) {
  // The float nearest 0.45455 scales to within 0.002 of 45455 but not exactly onto it. Rounding
  // restores 45455, where plain truncation could yield 45454.
  const TExtendedFloat Scaled = static_cast<TExtendedFloat>(Value) * ToFixedFactor;
  // Rounds to nearest with ties to even (the default rounding mode).
  const TExtendedFloat Rounded = std::nearbyint(Scaled);
  // 2^63 is exact in every floating type; values at or beyond it do not fit.
  constexpr TExtendedFloat Limit = 9223372036854775808.0L;
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too. The lower bound is inclusive because -2^63 fits int64_t; casting anything outside the
  // range would be undefined behaviour.
  if (!(Rounded >= -Limit && Rounded < Limit))
    throw EConvertError("Value out of range");
  return static_cast<int64_t>(Rounded);
}

// --- TChunkPngGamma --------------------------------------------------------------------------

void TChunkPngGamma::ReadFromStream(TStream& Stream, uint32_t ChunkSize) {
  CheckChunkSize(Stream, ChunkSize, 4);
  FGamma = ReadSwappedCardinal(Stream);
}

void TChunkPngGamma::WriteToStream(TStream& Stream) {
  WriteSwappedCardinal(Stream, FGamma);
}

// The pattern of all AssignTo methods here: a destination of this class, or one derived from it,
// gets the fields copied, and any other type is passed on to the base class.
void TChunkPngGamma::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TChunkPngGamma*>(&Dest))
    D->FGamma = FGamma;
  else
    TCustomDefinedChunkWithHeader::AssignTo(Dest);
}

float TChunkPngGamma::GetGammaAsSingle() const {
  return FixedPointToSingle(FGamma);
}

void TChunkPngGamma::SetGammaAsSingle(float Value) {
  // The conversion finishes before the assignment, so a refused value leaves the old gamma in
  // place.
  FGamma = FixedPointField<uint32_t>(Value);
}

// --- TChunkPngPrimaryChromaticities ----------------------------------------------------------

void TChunkPngPrimaryChromaticities::ReadFromStream(TStream& Stream, uint32_t ChunkSize) {
  CheckChunkSize(Stream, ChunkSize, 32);
  // The array fixes the stream order: white, red, green, blue, with x before y in each pair. It
  // must match the array in WriteToStream, or a chunk read and written again would have its points
  // swapped.
  int32_t* const Fields[8] = {&FWhiteX, &FWhiteY, &FRedX,  &FRedY,
                              &FGreenX, &FGreenY, &FBlueX, &FBlueY};
  for (int32_t* Field : Fields)
    *Field = static_cast<int32_t>(ReadSwappedCardinal(Stream));
}

void TChunkPngPrimaryChromaticities::WriteToStream(TStream& Stream) {
  // The values are signed; the cast to uint32_t below keeps the bit pattern, and the cast in
  // ReadFromStream restores the sign.
  const int32_t Fields[8] = {FWhiteX, FWhiteY, FRedX, FRedY, FGreenX, FGreenY, FBlueX, FBlueY};
  for (int32_t Field : Fields)
    WriteSwappedCardinal(Stream, static_cast<uint32_t>(Field));
}

void TChunkPngPrimaryChromaticities::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TChunkPngPrimaryChromaticities*>(&Dest)) {
    D->FWhiteX = FWhiteX;
    D->FWhiteY = FWhiteY;
    D->FRedX = FRedX;
    D->FRedY = FRedY;
    D->FGreenX = FGreenX;
    D->FGreenY = FGreenY;
    D->FBlueX = FBlueX;
    D->FBlueY = FBlueY;
  } else {
    TCustomDefinedChunkWithHeader::AssignTo(Dest);
  }
}

// The float accessors from here on are views of the integer fields: 31270 reads as 0.3127. The
// setters convert through int32_t, so negative coordinates are accepted, -0.1 being stored as
// -10000.
float TChunkPngPrimaryChromaticities::GetWhiteXAsSingle() const {
  return FixedPointToSingle(FWhiteX);
}
void TChunkPngPrimaryChromaticities::SetWhiteXAsSingle(float V) {
  FWhiteX = FixedPointField<int32_t>(V);
}
float TChunkPngPrimaryChromaticities::GetWhiteYAsSingle() const {
  return FixedPointToSingle(FWhiteY);
}
void TChunkPngPrimaryChromaticities::SetWhiteYAsSingle(float V) {
  FWhiteY = FixedPointField<int32_t>(V);
}
float TChunkPngPrimaryChromaticities::GetRedXAsSingle() const {
  return FixedPointToSingle(FRedX);
}
void TChunkPngPrimaryChromaticities::SetRedXAsSingle(float V) {
  FRedX = FixedPointField<int32_t>(V);
}
float TChunkPngPrimaryChromaticities::GetRedYAsSingle() const {
  return FixedPointToSingle(FRedY);
}
void TChunkPngPrimaryChromaticities::SetRedYAsSingle(float V) {
  FRedY = FixedPointField<int32_t>(V);
}
float TChunkPngPrimaryChromaticities::GetGreenXAsSingle() const {
  return FixedPointToSingle(FGreenX);
}
void TChunkPngPrimaryChromaticities::SetGreenXAsSingle(float V) {
  FGreenX = FixedPointField<int32_t>(V);
}
float TChunkPngPrimaryChromaticities::GetGreenYAsSingle() const {
  return FixedPointToSingle(FGreenY);
}
void TChunkPngPrimaryChromaticities::SetGreenYAsSingle(float V) {
  FGreenY = FixedPointField<int32_t>(V);
}
float TChunkPngPrimaryChromaticities::GetBlueXAsSingle() const {
  return FixedPointToSingle(FBlueX);
}
void TChunkPngPrimaryChromaticities::SetBlueXAsSingle(float V) {
  FBlueX = FixedPointField<int32_t>(V);
}
float TChunkPngPrimaryChromaticities::GetBlueYAsSingle() const {
  return FixedPointToSingle(FBlueY);
}
void TChunkPngPrimaryChromaticities::SetBlueYAsSingle(float V) {
  FBlueY = FixedPointField<int32_t>(V);
}

// --- TChunkPngStandardColorSpaceRGB ----------------------------------------------------------

void TChunkPngStandardColorSpaceRGB::ReadFromStream(TStream& Stream, uint32_t ChunkSize) {
  CheckChunkSize(Stream, ChunkSize, 1);
  // The byte is stored as read, without a range check, so an unlisted value is written back
  // unchanged.
  FRenderingIntent = ReadByte(Stream);
}

void TChunkPngStandardColorSpaceRGB::WriteToStream(TStream& Stream) {
  WriteByte(Stream, FRenderingIntent);
}

void TChunkPngStandardColorSpaceRGB::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TChunkPngStandardColorSpaceRGB*>(&Dest))
    D->FRenderingIntent = FRenderingIntent;
  else
    TCustomDefinedChunkWithHeader::AssignTo(Dest);
}

// --- TChunkPngEmbeddedIccProfile -------------------------------------------------------------

void TChunkPngEmbeddedIccProfile::ReadFromStream(TStream& Stream, uint32_t /*ChunkSize*/) {
  FProfileName = ReadZeroTerminatedString(Stream);
  FCompressionMethod = ReadByte(Stream);
  // Holder may back the span passed on below, so it has to live until SetCompressedProfile
  // returns.
  std::vector<uint8_t> Holder;
  SetCompressedProfile(ReadRemainingBytes(Stream, Holder));
}

void TChunkPngEmbeddedIccProfile::WriteToStream(TStream& Stream) {
  Stream.WriteBuffer(FProfileName.data(), static_cast<int64_t>(FProfileName.size()));
  // The first byte is the terminator of the name just written, which went out without one; the
  // second is the compression method. The profile follows in its compressed form, as nothing is
  // inflated or deflated here.
  const uint8_t Tail[2] = {0, FCompressionMethod};
  Stream.WriteBuffer(Tail, 2);
  if (!FCompressedProfile.empty())
    Stream.WriteBuffer(FCompressedProfile);
}

void TChunkPngEmbeddedIccProfile::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TChunkPngEmbeddedIccProfile*>(&Dest)) {
    D->FProfileName = FProfileName;
    D->FCompressionMethod = FCompressionMethod;
    D->FCompressedProfile = FCompressedProfile;
  } else {
    TCustomDefinedChunkWithHeader::AssignTo(Dest);
  }
}

// --- TChunkPngPhysicalPixelDimensions --------------------------------------------------------

void TChunkPngPhysicalPixelDimensions::ReadFromStream(TStream& Stream, uint32_t ChunkSize) {
  // Nine bytes: two 4-byte values and the unit byte.
  CheckChunkSize(Stream, ChunkSize, 9);
  FPixelsPerUnitX = ReadSwappedCardinal(Stream);
  FPixelsPerUnitY = ReadSwappedCardinal(Stream);
  FUnit = ReadByte(Stream);
}

void TChunkPngPhysicalPixelDimensions::WriteToStream(TStream& Stream) {
  WriteSwappedCardinal(Stream, FPixelsPerUnitX);
  WriteSwappedCardinal(Stream, FPixelsPerUnitY);
  WriteByte(Stream, FUnit);
}

void TChunkPngPhysicalPixelDimensions::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TChunkPngPhysicalPixelDimensions*>(&Dest)) {
    D->FPixelsPerUnitX = FPixelsPerUnitX;
    D->FPixelsPerUnitY = FPixelsPerUnitY;
    D->FUnit = FUnit;
  } else {
    TCustomDefinedChunkWithHeader::AssignTo(Dest);
  }
}

// --- TChunkPngImageOffset --------------------------------------------------------------------

void TChunkPngImageOffset::ReadFromStream(TStream& Stream, uint32_t ChunkSize) {
  CheckChunkSize(Stream, ChunkSize, 9);
  // Offsets may be negative, so the unsigned value read is reinterpreted as signed.
  FImagePositionX = static_cast<int32_t>(ReadSwappedCardinal(Stream));
  FImagePositionY = static_cast<int32_t>(ReadSwappedCardinal(Stream));
  FUnitSpecifier = ReadByte(Stream);
}

void TChunkPngImageOffset::WriteToStream(TStream& Stream) {
  WriteSwappedCardinal(Stream, static_cast<uint32_t>(FImagePositionX));
  WriteSwappedCardinal(Stream, static_cast<uint32_t>(FImagePositionY));
  WriteByte(Stream, FUnitSpecifier);
}

void TChunkPngImageOffset::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TChunkPngImageOffset*>(&Dest)) {
    D->FImagePositionX = FImagePositionX;
    D->FImagePositionY = FImagePositionY;
    D->FUnitSpecifier = FUnitSpecifier;
  } else {
    TCustomDefinedChunkWithHeader::AssignTo(Dest);
  }
}

// --- TChunkPngPixelCalibrator ----------------------------------------------------------------

uint32_t TChunkPngPixelCalibrator::GetChunkSize() const {
  // Calibration name, zero, two 4-byte values, equation type, parameter count, unit name,
  // zero, parameters.
  return static_cast<uint32_t>(FCalibratorName.size() + 1 + 10 + FUnitName.size() + 1 +
                               FParameters.size());
}

// The two strings have no stored length, so each field's place depends on the ones before it and
// the order of the reads cannot change. What follows the unit name is kept as one raw block, not
// split into single parameters.
void TChunkPngPixelCalibrator::ReadFromStream(TStream& Stream, uint32_t /*ChunkSize*/) {
  FCalibratorName = ReadZeroTerminatedString(Stream);
  FOriginalZeroes[0] = static_cast<int32_t>(ReadSwappedCardinal(Stream));
  FOriginalZeroes[1] = static_cast<int32_t>(ReadSwappedCardinal(Stream));
  FEquationType = ReadByte(Stream);
  FNumberOfParams = ReadByte(Stream);
  FUnitName = ReadZeroTerminatedString(Stream);
  std::vector<uint8_t> Holder;
  SetParameters(ReadRemainingBytes(Stream, Holder));
}

// The bytes written must add up to GetChunkSize. With a 4-character name, a 2-character unit and 5
// parameter bytes both come to 23: 4 + 1 + 10 + 2 + 1 + 5.
void TChunkPngPixelCalibrator::WriteToStream(TStream& Stream) {
  const uint8_t Zero = 0;
  Stream.WriteBuffer(FCalibratorName.data(), static_cast<int64_t>(FCalibratorName.size()));
  Stream.WriteBuffer(&Zero, 1);
  WriteSwappedCardinal(Stream, static_cast<uint32_t>(FOriginalZeroes[0]));
  WriteSwappedCardinal(Stream, static_cast<uint32_t>(FOriginalZeroes[1]));
  WriteByte(Stream, FEquationType);
  WriteByte(Stream, FNumberOfParams);
  Stream.WriteBuffer(FUnitName.data(), static_cast<int64_t>(FUnitName.size()));
  Stream.WriteBuffer(&Zero, 1);
  if (!FParameters.empty())
    Stream.WriteBuffer(FParameters);
}

void TChunkPngPixelCalibrator::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TChunkPngPixelCalibrator*>(&Dest)) {
    D->FCalibratorName = FCalibratorName;
    D->FOriginalZeroes[0] = FOriginalZeroes[0];
    D->FOriginalZeroes[1] = FOriginalZeroes[1];
    D->FEquationType = FEquationType;
    D->FNumberOfParams = FNumberOfParams;
    D->FUnitName = FUnitName;
    D->FParameters = FParameters;
  } else {
    TCustomDefinedChunkWithHeader::AssignTo(Dest);
  }
}

// --- TChunkPngTime ---------------------------------------------------------------------------

void TChunkPngTime::ReadFromStream(TStream& Stream, uint32_t ChunkSize) {
  // Seven bytes: a 2-byte year and five single bytes. The values are not checked as a date here;
  // that waits until GetModifiedDateTime, so an impossible date can still be read and written back
  // as it was.
  CheckChunkSize(Stream, ChunkSize, 7);
  FYear = ReadSwappedWord(Stream);
  FMonth = ReadByte(Stream);
  FDay = ReadByte(Stream);
  FHour = ReadByte(Stream);
  FMinute = ReadByte(Stream);
  FSecond = ReadByte(Stream);
}

void TChunkPngTime::WriteToStream(TStream& Stream) {
  WriteSwappedWord(Stream, FYear);
  const uint8_t Rest[5] = {FMonth, FDay, FHour, FMinute, FSecond};
  Stream.WriteBuffer(Rest, 5);
}

void TChunkPngTime::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TChunkPngTime*>(&Dest)) {
    D->FYear = FYear;
    D->FMonth = FMonth;
    D->FDay = FDay;
    D->FHour = FHour;
    D->FMinute = FMinute;
    D->FSecond = FSecond;
  } else {
    TCustomDefinedChunkWithHeader::AssignTo(Dest);
  }
}

// The month is tested before DaysInMonth is called, so that function only sees months 1 to 12.
// Second 60 passes because the chunk can hold a leap second.
void TChunkPngTime::CheckFields() const {
  if (FYear < 1 || FMonth < 1 || FMonth > 12 || FDay < 1 || FDay > DaysInMonth(FYear, FMonth))
    throw EConvertError("Invalid argument to date encode");
  if (FHour > 23 || FMinute > 59 || FSecond > 60)
    throw EConvertError("Invalid argument to time encode");
}

TDateTime TChunkPngTime::GetModifiedDateTime() const {
  CheckFields();
  // The 16-bit field can hold years up to 65535: 12000 passes CheckFields but is refused here,
  // before EncodeDate.
  if (FYear > 9999)
    throw EConvertError(Format("Year %d is beyond the date-time range (1 to 9999)", FYear));
  // Whole days are counted from 30 December 1899. For 29 December 1899 at 06:00, Date is -1 and
  // Time 0.25, so the result is -1.25; adding would give -0.75, which means 18:00 on 30 December.
  const TDateTime Date = EncodeDate(FYear, FMonth, FDay);
  // The date-time type has no leap second: the last second of the minute stands in for it.
  const TDateTime Time = EncodeTime(FHour, FMinute, std::min<int>(FSecond, 59), 0);
  // Before 30 December 1899 the day count is negative while the fraction still counts
  // forward into the day, so the time goes the other way.
  return Date < 0 ? Date - Time : Date + Time;
}

void TChunkPngTime::SetModifiedDateTime(TDateTime Value) {
  // MilliSecond only satisfies DecodeTime; the chunk stores whole seconds, so the fraction is
  // dropped.
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
  DecodeDate(Value, Year, Month, Day);
  DecodeTime(Value, Hour, Minute, Second, MilliSecond);
  // Years the date-time type cannot encode (and a value that is not a number, which decodes
  // to zeros) would wrap or land in fields that form no date.
  if (Year < 1 || Year > 9999)
    throw EConvertError("Date-time value beyond the years 1 to 9999");
  // Nothing is stored until the year has passed its check, so a refused value leaves the previous
  // time intact. The year now fits 16 bits, and the other parts fit a byte.
  FYear = static_cast<uint16_t>(Year);
  FMonth = static_cast<uint8_t>(Month);
  FDay = static_cast<uint8_t>(Day);
  FHour = static_cast<uint8_t>(Hour);
  FMinute = static_cast<uint8_t>(Minute);
  FSecond = static_cast<uint8_t>(Second);
}
