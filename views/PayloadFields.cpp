#include "PayloadFields.h"

#include "payload/AnimationFields.h"
#include "payload/ColorFields.h"
#include "payload/ExifFields.h"
#include "payload/GeometryFields.h"
#include "payload/GifFields.h"
#include "payload/PaletteFields.h"
#include "payload/SampleFields.h"
#include "payload/TextFields.h"

namespace {

struct TPayloadKind {
  TChunkName Name;
  void (*Read)(TPayloadReader&, const THeaderInfo*);
};

// The chunk kinds with a payload reader, each in its family's unit under payload/.
constexpr TPayloadKind PayloadKinds[] = {
    {ChunkNameOf("IHDR"), ReadImageHeaderFields},
    {ChunkNameOf("PLTE"), ReadPaletteFields},
    {ChunkNameOf("gAMA"), ReadGammaFields},
    {ChunkNameOf("cHRM"), ReadChromaticitiesFields},
    {ChunkNameOf("iCCP"), ReadIccProfileFields},
    {ChunkNameOf("cICP"), ReadCodingPointsFields},
    {ChunkNameOf("mDCV"), ReadMasteringDisplayFields},
    {ChunkNameOf("cLLI"), ReadLightLevelFields},
    {ChunkNameOf("sRGB"), ReadStandardRgbFields},
    {ChunkNameOf("tRNS"), ReadTransparencyFields},
    {ChunkNameOf("bKGD"), ReadBackgroundFields},
    {ChunkNameOf("sBIT"), ReadSignificantBitsFields},
    {ChunkNameOf("hIST"), ReadHistogramFields},
    {ChunkNameOf("sPLT"), ReadSuggestedPaletteFields},
    {ChunkNameOf("pHYs"), ReadPhysicalDimensionsFields},
    {ChunkNameOf("oFFs"), ReadImageOffsetFields},
    {ChunkNameOf("sCAL"), ReadPhysicalScaleFields},
    {ChunkNameOf("sTER"), ReadStereoFields},
    {ChunkNameOf("pCAL"), ReadPixelCalibrationFields},
    {ChunkNameOf("eXIf"), ReadExifFields},
    {ChunkNameOf("acTL"), ReadAnimationControlFields},
    {ChunkNameOf("fcTL"), ReadFrameControlFields},
    {ChunkNameOf("fdAT"), ReadFrameDataFields},
    {ChunkNameOf("gIFg"), ReadGifControlFields},
    {ChunkNameOf("gIFx"), ReadGifApplicationFields},
    {ChunkNameOf("gIFt"), ReadGifTextFields},
    {ChunkNameOf("tEXt"), ReadTextFields},
    {ChunkNameOf("zTXt"), ReadCompressedTextFields},
    {ChunkNameOf("iTXt"), ReadInternationalTextFields},
    {ChunkNameOf("tIME"), ReadTimeFields},
};

const TPayloadKind* FindKind(TChunkName Name) {
  for (const TPayloadKind& Kind : PayloadKinds)
    if (Kind.Name == Name)
      return &Kind;
  return nullptr;
}

} // namespace

TFieldRows PayloadFields(TChunkName Name, std::span<const uint8_t> Payload,
                         const THeaderInfo* Header) {
  TFieldRows Rows;
  if (const TPayloadKind* Kind = FindKind(Name)) {
    TPayloadReader Reader(Payload, Rows);
    Kind->Read(Reader, Header);
  }
  return Rows;
}

bool HasPayloadFields(TChunkName Name) {
  return FindKind(Name) != nullptr;
}

std::vector<TChunkName> PayloadFieldKinds() {
  std::vector<TChunkName> Names;
  for (const TPayloadKind& Kind : PayloadKinds)
    Names.push_back(Kind.Name);
  return Names;
}

TChunkFields TypedFieldsOf(const TFieldRows& Rows) {
  TChunkFields Fields;
  std::vector<std::string> Problems;
  for (const TFieldRow& Row : Rows) {
    if (Row.Problem)
      Problems.push_back(Row.Value);
    else if (!Row.Key.empty())
      Fields.push_back({Row.Key, Row.Typed});
  }
  if (!Problems.empty())
    Fields.push_back({"problems", std::move(Problems)});
  return Fields;
}
