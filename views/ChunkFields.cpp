#include "ChunkFields.h"

#include "ChunkViews.h"

#include <cstdio>

namespace {

// The list every chunk's fields start with.
TChunkFields WithLength(const TCustomChunk& Chunk, TChunkFields Fields) {
  Fields.insert(Fields.begin(), {"length", int64_t{Chunk.ChunkSize()}});
  return Fields;
}

// A fixed-point value of the file (gamma, chromaticities: units of 1/100000) as a number.
double FixedPoint(int64_t Value) {
  return static_cast<double>(Value) / 100000.0;
}

// "text_state" of a compressed text, and "text" when the text could be inflated: a text that
// is kept compressed (unknown method, over a limit) has none, rather than an empty one.
void AddText(TChunkFields& Fields, const TCustomChunkPngText& Chunk, std::string Text) {
  static constexpr const char* States[] = {"inflated", "unknown_method", "over_limit",
                                           "over_budget"};
  const TTextState State = Chunk.GetTextState();
  Fields.push_back({"text_state", std::string(States[State])});
  if (State == tsInflated)
    Fields.push_back({"text", std::move(Text)});
}

} // namespace

TChunkFields ChunkFieldsOf(const TChunkPngImageHeader& Chunk) {
  return WithLength(
      Chunk, {{"width", int64_t{Chunk.GetWidth()}},
              {"height", int64_t{Chunk.GetHeight()}},
              {"bit_depth", int64_t{Chunk.GetBitDepth()}},
              {"color_type", int64_t{static_cast<uint8_t>(Chunk.GetColorType())}},
              {"compression_method", int64_t{Chunk.GetCompressionMethod()}},
              {"filter_method", int64_t{static_cast<uint8_t>(Chunk.GetFilterMethod())}},
              {"interlace_method", int64_t{static_cast<uint8_t>(Chunk.GetInterlaceMethod())}}});
}

TChunkFields ChunkFieldsOf(const TChunkPngPalette& Chunk) {
  std::vector<std::string> Entries;
  for (const TRGB24& Entry : Chunk.Entries())
    Entries.push_back(FormatColor(Entry));
  return WithLength(Chunk, {{"entries", std::move(Entries)}});
}

TChunkFields ChunkFieldsOf(const TChunkPngGamma& Chunk) {
  return WithLength(Chunk, {{"gamma", FixedPoint(Chunk.GetGamma())}});
}

std::string FormatIsoTime(const TChunkPngTime& Chunk) {
  char Buffer[40];
  std::snprintf(Buffer, sizeof Buffer, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{Chunk.GetYear()},
                unsigned{Chunk.GetMonth()}, unsigned{Chunk.GetDay()}, unsigned{Chunk.GetHour()},
                unsigned{Chunk.GetMinute()}, unsigned{Chunk.GetSecond()});
  return Buffer;
}

TChunkFields ChunkFieldsOf(const TChunkPngTime& Chunk) {
  return WithLength(Chunk, {{"time", FormatIsoTime(Chunk)}});
}

TChunkFields ChunkFieldsOf(const TCustomChunkPngText& Chunk) {
  return WithLength(Chunk, {{"keyword", Latin1ToUtf8(Chunk.GetKeyword())},
                            {"text", Latin1ToUtf8(Chunk.GetText())}});
}

TChunkFields ChunkFieldsOf(const TChunkPngCompressedText& Chunk) {
  TChunkFields Fields =
      WithLength(Chunk, {{"keyword", Latin1ToUtf8(Chunk.GetKeyword())},
                         {"compression_method", int64_t{Chunk.GetCompressionMethod()}}});
  AddText(Fields, Chunk, Latin1ToUtf8(Chunk.GetText()));
  return Fields;
}

// The keyword is ISO 8859-1 like every keyword; the translated keyword and the text are UTF-8
// in the file already (a byte that starts no valid sequence becomes U+FFFD).
TChunkFields ChunkFieldsOf(const TChunkPngInternationalText& Chunk) {
  TChunkFields Fields =
      WithLength(Chunk, {{"keyword", Latin1ToUtf8(Chunk.GetKeyword())},
                         {"compression_flag", int64_t{Chunk.GetCompressionFlag()}},
                         {"compression_method", int64_t{Chunk.GetCompressionMethod()}},
                         {"language_tag", ValidUtf8(Chunk.GetLanguageString())},
                         {"translated_keyword", ValidUtf8(Chunk.GetTranslatedKeyword())}});
  AddText(Fields, Chunk, ValidUtf8(Chunk.GetText()));
  return Fields;
}

TChunkFields ChunkFieldsOf(const TChunkPngStandardColorSpaceRGB& Chunk) {
  return WithLength(Chunk, {{"rendering_intent", int64_t{Chunk.GetRenderingIntent()}}});
}

TChunkFields ChunkFieldsOf(const TChunkPngImageHistogram& Chunk) {
  std::vector<int64_t> Frequencies;
  for (uint32_t K = 0; K < Chunk.GetCount(); ++K)
    Frequencies.push_back(Chunk.GetFrequency(static_cast<int32_t>(K)));
  return WithLength(Chunk, {{"frequencies", std::move(Frequencies)}});
}

TChunkFields ChunkFieldsOf(const TChunkPngBackgroundColor& Chunk) {
  const TCustomPngBackgroundColor* B = Chunk.GetBackground();
  if (auto F04 = dynamic_cast<const TPngBackgroundColorFormat04*>(B))
    return WithLength(Chunk, {{"gray", int64_t{F04->GetGraySampleValue()}}});
  if (auto F26 = dynamic_cast<const TPngBackgroundColorFormat26*>(B))
    return WithLength(Chunk, {{"red", int64_t{F26->GetRedSampleValue()}},
                              {"green", int64_t{F26->GetGreenSampleValue()}},
                              {"blue", int64_t{F26->GetBlueSampleValue()}}});
  if (auto F3 = dynamic_cast<const TPngBackgroundColorFormat3*>(B))
    return WithLength(Chunk, {{"palette_index", int64_t{F3->GetPaletteIndex()}}});
  return WithLength(Chunk, {});
}

TChunkFields ChunkFieldsOf(const TChunkPngPrimaryChromaticities& Chunk) {
  return WithLength(Chunk, {{"white_x", FixedPoint(Chunk.GetWhiteX())},
                            {"white_y", FixedPoint(Chunk.GetWhiteY())},
                            {"red_x", FixedPoint(Chunk.GetRedX())},
                            {"red_y", FixedPoint(Chunk.GetRedY())},
                            {"green_x", FixedPoint(Chunk.GetGreenX())},
                            {"green_y", FixedPoint(Chunk.GetGreenY())},
                            {"blue_x", FixedPoint(Chunk.GetBlueX())},
                            {"blue_y", FixedPoint(Chunk.GetBlueY())}});
}

TChunkFields ChunkFieldsOf(const TChunkPngPhysicalPixelDimensions& Chunk) {
  return WithLength(Chunk, {{"pixels_per_unit_x", int64_t{Chunk.GetPixelsPerUnitX()}},
                            {"pixels_per_unit_y", int64_t{Chunk.GetPixelsPerUnitY()}},
                            {"unit", int64_t{Chunk.GetPixelUnit()}}});
}

TChunkFields ChunkFieldsOf(const TChunkPngSignificantBits& Chunk) {
  const TCustomPngSignificantBits* S = Chunk.GetSignificantBits();
  if (auto F0 = dynamic_cast<const TPngSignificantBitsFormat0*>(S))
    return WithLength(Chunk, {{"gray", int64_t{F0->GetGrayBits()}}});
  if (auto F23 = dynamic_cast<const TPngSignificantBitsFormat23*>(S))
    return WithLength(Chunk, {{"red", int64_t{F23->GetRedBits()}},
                              {"green", int64_t{F23->GetGreenBits()}},
                              {"blue", int64_t{F23->GetBlueBits()}}});
  if (auto F4 = dynamic_cast<const TPngSignificantBitsFormat4*>(S))
    return WithLength(
        Chunk, {{"gray", int64_t{F4->GetGrayBits()}}, {"alpha", int64_t{F4->GetAlphaBits()}}});
  if (auto F6 = dynamic_cast<const TPngSignificantBitsFormat6*>(S))
    return WithLength(Chunk, {{"red", int64_t{F6->GetRedBits()}},
                              {"green", int64_t{F6->GetGreenBits()}},
                              {"blue", int64_t{F6->GetBlueBits()}},
                              {"alpha", int64_t{F6->GetAlphaBits()}}});
  return WithLength(Chunk, {});
}

TChunkFields ChunkFieldsOf(const TChunkPngTransparency& Chunk) {
  const TCustomPngTransparency* T = Chunk.GetTransparency();
  if (auto F0 = dynamic_cast<const TPngTransparencyFormat0*>(T))
    return WithLength(Chunk, {{"gray", int64_t{F0->GetGraySampleValue()}}});
  if (auto F2 = dynamic_cast<const TPngTransparencyFormat2*>(T))
    return WithLength(Chunk, {{"red", int64_t{F2->GetRedSampleValue()}},
                              {"green", int64_t{F2->GetGreenSampleValue()}},
                              {"blue", int64_t{F2->GetBlueSampleValue()}}});
  if (auto F3 = dynamic_cast<const TPngTransparencyFormat3*>(T)) {
    std::vector<int64_t> Alpha;
    for (uint32_t K = 0; K < F3->GetCount(); ++K)
      Alpha.push_back(F3->GetTransparency(static_cast<int32_t>(K)));
    return WithLength(Chunk, {{"alpha", std::move(Alpha)}});
  }
  return WithLength(Chunk, {});
}

TChunkFields ChunkFieldsOf(const TChunkPngEmbeddedIccProfile& Chunk) {
  return WithLength(Chunk, {{"profile_name", Latin1ToUtf8(Chunk.GetProfileName())},
                            {"compression_method", int64_t{Chunk.GetCompressionMethod()}}});
}

TChunkFields ChunkFieldsOf(const TChunkPngImageOffset& Chunk) {
  return WithLength(Chunk, {{"x", int64_t{Chunk.GetImagePositionX()}},
                            {"y", int64_t{Chunk.GetImagePositionY()}},
                            {"unit", int64_t{Chunk.GetUnitSpecifier()}}});
}

TChunkFields ChunkFieldsOf(const TChunkPngPixelCalibrator& Chunk) {
  return WithLength(Chunk, {{"calibration_name", Latin1ToUtf8(Chunk.GetCalibratorName())},
                            {"x0", int64_t{Chunk.GetOriginalZeroMin()}},
                            {"x1", int64_t{Chunk.GetOriginalZeroMax()}},
                            {"equation_type", int64_t{Chunk.GetEquationType()}},
                            {"parameter_count", int64_t{Chunk.GetNumberOfParams()}}});
}

TChunkFields ChunkFieldsOf(const TCustomChunk& Chunk) {
  return WithLength(Chunk, {});
}
