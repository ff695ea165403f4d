// gAMA, cHRM, sRGB, iCCP, pHYs, oFFs, pCAL and tIME, and the zero-terminated string reader.
#pragma once

#include "ChunkFramework.h"
#include "platform/DateTime.h"

#include <span>
#include <string>
#include <vector>

// Reads bytes up to and including the first zero byte (or the end of the stream) and returns
// them without the zero. InitialBuffer is the starting buffer size; longer strings keep all
// their bytes, and a string cut off by the end of the stream keeps the bytes read.
std::string ReadZeroTerminatedString(TStream& Stream, size_t InitialBuffer = 80);

// The bytes from the stream's position to its end, which then becomes the position. A memory
// stream's bytes are returned where they lie; those of other streams are read into Holder.
std::span<const uint8_t> ReadRemainingBytes(TStream& Stream, std::vector<uint8_t>& Holder);
// The bytes from the position to the end of Stream as a string, read straight into it: a text
// costs one copy, whatever the stream.
std::string ReadRemainingString(TStream& Stream);

// Shared conversion of the fixed-point fields: Value × 0.00001 as a single, and back as
// Value × 100000 with ties-to-even rounding (the products in 80-bit precision in the 32-bit
// build). SingleToFixedPoint raises EConvertError "Value out of range" for a result that is
// not a number or does not fit 64 bits; the AsSingle setters raise the same when the result
// does not fit their field, and leave the field unchanged.
float FixedPointToSingle(int64_t Value);
int64_t SingleToFixedPoint(float Value);

// gAMA.
class TChunkPngGamma : public TCustomDefinedChunkWithHeader {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("gAMA");
  using TCustomDefinedChunkWithHeader::TCustomDefinedChunkWithHeader;
  PNG_CHUNK_CREATE_NEW(TChunkPngGamma)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override { return 4; }
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;

  // Gamma × 100000.
  uint32_t GetGamma() const { return FGamma; }
  void SetGamma(uint32_t Value) { FGamma = Value; }
  float GetGammaAsSingle() const;
  void SetGammaAsSingle(float Value);

private:
  uint32_t FGamma = 0;
};

// cHRM.
class TChunkPngPrimaryChromaticities : public TCustomDefinedChunkWithHeader {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("cHRM");
  using TCustomDefinedChunkWithHeader::TCustomDefinedChunkWithHeader;
  PNG_CHUNK_CREATE_NEW(TChunkPngPrimaryChromaticities)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override { return 32; }
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;

  int32_t GetWhiteX() const { return FWhiteX; }
  void SetWhiteX(int32_t V) { FWhiteX = V; }
  int32_t GetWhiteY() const { return FWhiteY; }
  void SetWhiteY(int32_t V) { FWhiteY = V; }
  int32_t GetRedX() const { return FRedX; }
  void SetRedX(int32_t V) { FRedX = V; }
  int32_t GetRedY() const { return FRedY; }
  void SetRedY(int32_t V) { FRedY = V; }
  int32_t GetGreenX() const { return FGreenX; }
  void SetGreenX(int32_t V) { FGreenX = V; }
  int32_t GetGreenY() const { return FGreenY; }
  void SetGreenY(int32_t V) { FGreenY = V; }
  int32_t GetBlueX() const { return FBlueX; }
  void SetBlueX(int32_t V) { FBlueX = V; }
  int32_t GetBlueY() const { return FBlueY; }
  void SetBlueY(int32_t V) { FBlueY = V; }

  float GetWhiteXAsSingle() const;
  void SetWhiteXAsSingle(float V);
  float GetWhiteYAsSingle() const;
  void SetWhiteYAsSingle(float V);
  float GetRedXAsSingle() const;
  void SetRedXAsSingle(float V);
  float GetRedYAsSingle() const;
  void SetRedYAsSingle(float V);
  float GetGreenXAsSingle() const;
  void SetGreenXAsSingle(float V);
  float GetGreenYAsSingle() const;
  void SetGreenYAsSingle(float V);
  float GetBlueXAsSingle() const;
  void SetBlueXAsSingle(float V);
  float GetBlueYAsSingle() const;
  void SetBlueYAsSingle(float V);

private:
  int32_t FWhiteX = 0;
  int32_t FWhiteY = 0;
  int32_t FRedX = 0;
  int32_t FRedY = 0;
  int32_t FGreenX = 0;
  int32_t FGreenY = 0;
  int32_t FBlueX = 0;
  int32_t FBlueY = 0;
};

// sRGB.
class TChunkPngStandardColorSpaceRGB : public TCustomDefinedChunkWithHeader {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("sRGB");
  using TCustomDefinedChunkWithHeader::TCustomDefinedChunkWithHeader;
  PNG_CHUNK_CREATE_NEW(TChunkPngStandardColorSpaceRGB)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override { return 1; }
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;

  uint8_t GetRenderingIntent() const { return FRenderingIntent; }
  void SetRenderingIntent(uint8_t V) { FRenderingIntent = V; }

private:
  uint8_t FRenderingIntent = 0;
};

// iCCP: the profile name, the compression method and the profile as the file holds it
// (compressed; it is never inflated here), written back byte for byte.
class TChunkPngEmbeddedIccProfile : public TCustomDefinedChunkWithHeader {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("iCCP");
  using TCustomDefinedChunkWithHeader::TCustomDefinedChunkWithHeader;
  PNG_CHUNK_CREATE_NEW(TChunkPngEmbeddedIccProfile)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override {
    return static_cast<uint32_t>(FProfileName.size() + 2 + FCompressedProfile.size());
  }
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;

  const std::string& GetProfileName() const { return FProfileName; }
  void SetProfileName(const std::string& V) { FProfileName = V; }
  uint8_t GetCompressionMethod() const { return FCompressionMethod; }
  void SetCompressionMethod(uint8_t V) { FCompressionMethod = V; }
  std::span<const uint8_t> GetCompressedProfile() const { return FCompressedProfile; }
  void SetCompressedProfile(std::span<const uint8_t> V) {
    FCompressedProfile.assign(V.begin(), V.end());
  }

private:
  std::string FProfileName;
  uint8_t FCompressionMethod = 0;
  std::vector<uint8_t> FCompressedProfile;
};

// pHYs.
class TChunkPngPhysicalPixelDimensions : public TCustomDefinedChunkWithHeader {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("pHYs");
  using TCustomDefinedChunkWithHeader::TCustomDefinedChunkWithHeader;
  PNG_CHUNK_CREATE_NEW(TChunkPngPhysicalPixelDimensions)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override { return 9; }
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;

  uint32_t GetPixelsPerUnitX() const { return FPixelsPerUnitX; }
  void SetPixelsPerUnitX(uint32_t V) { FPixelsPerUnitX = V; }
  uint32_t GetPixelsPerUnitY() const { return FPixelsPerUnitY; }
  void SetPixelsPerUnitY(uint32_t V) { FPixelsPerUnitY = V; }
  uint8_t GetPixelUnit() const { return FUnit; }
  void SetPixelUnit(uint8_t V) { FUnit = V; }

private:
  uint32_t FPixelsPerUnitX = 0;
  uint32_t FPixelsPerUnitY = 0;
  uint8_t FUnit = 0;
};

// oFFs.
class TChunkPngImageOffset : public TCustomDefinedChunkWithHeader {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("oFFs");
  using TCustomDefinedChunkWithHeader::TCustomDefinedChunkWithHeader;
  PNG_CHUNK_CREATE_NEW(TChunkPngImageOffset)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override { return 9; }
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;

  int32_t GetImagePositionX() const { return FImagePositionX; }
  void SetImagePositionX(int32_t V) { FImagePositionX = V; }
  int32_t GetImagePositionY() const { return FImagePositionY; }
  void SetImagePositionY(int32_t V) { FImagePositionY = V; }
  uint8_t GetUnitSpecifier() const { return FUnitSpecifier; }
  void SetUnitSpecifier(uint8_t V) { FUnitSpecifier = V; }

private:
  int32_t FImagePositionX = 0;
  int32_t FImagePositionY = 0;
  uint8_t FUnitSpecifier = 0;
};

// pCAL: the calibration name, the two values, the equation type, the parameter count, the unit
// name and the parameters as the file holds them, written back byte for byte.
class TChunkPngPixelCalibrator : public TCustomDefinedChunkWithHeader {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("pCAL");
  using TCustomDefinedChunkWithHeader::TCustomDefinedChunkWithHeader;
  PNG_CHUNK_CREATE_NEW(TChunkPngPixelCalibrator)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override;
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;

  const std::string& GetCalibratorName() const { return FCalibratorName; }
  void SetCalibratorName(const std::string& V) { FCalibratorName = V; }
  int32_t GetOriginalZeroMin() const { return FOriginalZeroes[0]; }
  void SetOriginalZeroMin(int32_t V) { FOriginalZeroes[0] = V; }
  int32_t GetOriginalZeroMax() const { return FOriginalZeroes[1]; }
  void SetOriginalZeroMax(int32_t V) { FOriginalZeroes[1] = V; }
  uint8_t GetEquationType() const { return FEquationType; }
  void SetEquationType(uint8_t V) { FEquationType = V; }
  uint8_t GetNumberOfParams() const { return FNumberOfParams; }
  void SetNumberOfParams(uint8_t V) { FNumberOfParams = V; }
  // The parameters after the unit name's zero byte: ASCII numbers separated by zero bytes.
  std::span<const uint8_t> GetParameters() const { return FParameters; }
  void SetParameters(std::span<const uint8_t> V) { FParameters.assign(V.begin(), V.end()); }

private:
  std::string FCalibratorName;
  int32_t FOriginalZeroes[2] = {0, 0};
  uint8_t FEquationType = 0;
  uint8_t FNumberOfParams = 0;
  std::string FUnitName;
  std::vector<uint8_t> FParameters;
};

// tIME.
class TChunkPngTime : public TCustomDefinedChunkWithHeader {
public:
  static constexpr TChunkName ClassChunkName = ChunkNameOf("tIME");
  using TCustomDefinedChunkWithHeader::TCustomDefinedChunkWithHeader;
  PNG_CHUNK_CREATE_NEW(TChunkPngTime)

  TChunkName GetClassChunkName() const override { return ClassChunkName; }
  uint32_t GetChunkSize() const override { return 7; }
  void ReadFromStream(TStream& Stream, uint32_t ChunkSize) override;
  void WriteToStream(TStream& Stream) override;
  void AssignTo(TPersistent& Dest) const override;

  uint16_t GetYear() const { return FYear; }
  void SetYear(uint16_t V) { FYear = V; }
  uint8_t GetMonth() const { return FMonth; }
  void SetMonth(uint8_t V) { FMonth = V; }
  uint8_t GetDay() const { return FDay; }
  void SetDay(uint8_t V) { FDay = V; }
  uint8_t GetHour() const { return FHour; }
  void SetHour(uint8_t V) { FHour = V; }
  uint8_t GetMinute() const { return FMinute; }
  void SetMinute(uint8_t V) { FMinute = V; }
  uint8_t GetSecond() const { return FSecond; }
  void SetSecond(uint8_t V) { FSecond = V; }

  // Raises EConvertError "Invalid argument to date encode" or "Invalid argument to time encode"
  // when the fields form no valid date or time. Second 60 (a leap second) is valid, and so is
  // every year from 1 on.
  void CheckFields() const;
  // The six fields as a date-time value: CheckFields, then EConvertError "Year N is beyond the
  // date-time range (1 to 9999)" for a later year. A leap second reads as second 59, which the
  // date-time type can hold. Before 30 December 1899 the time of day still counts forward, so
  // the value decodes to the same six fields.
  TDateTime GetModifiedDateTime() const;
  // Milliseconds are dropped. A value outside the years 1 to 9999 (or not a number) raises
  // EConvertError "Date-time value beyond the years 1 to 9999" and changes nothing.
  void SetModifiedDateTime(TDateTime Value);

private:
  uint16_t FYear = 0;
  uint8_t FMonth = 0;
  uint8_t FDay = 0;
  uint8_t FHour = 0;
  uint8_t FMinute = 0;
  uint8_t FSecond = 0;
};
