#include "ChunkFields.h"

#include <cstdio>

TChunkFields WithLength(const TCustomChunk& Chunk, TChunkFields Fields) {
  Fields.insert(Fields.begin(), {"length", int64_t{Chunk.ChunkSize()}});
  return Fields;
}

double FixedPoint(int64_t Value) {
  return static_cast<double>(Value) / 100000.0;
}

std::string FormatIsoTime(const TChunkPngTime& Chunk) {
  char Buffer[40];
  std::snprintf(Buffer, sizeof Buffer, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{Chunk.GetYear()},
                unsigned{Chunk.GetMonth()}, unsigned{Chunk.GetDay()}, unsigned{Chunk.GetHour()},
                unsigned{Chunk.GetMinute()}, unsigned{Chunk.GetSecond()});
  return Buffer;
}

TChunkSamples ChunkSamples(const TChunkPngBackgroundColor& Chunk) {
  TChunkSamples S;
  const TCustomPngBackgroundColor* B = Chunk.GetBackground();
  if (auto F04 = dynamic_cast<const TPngBackgroundColorFormat04*>(B)) {
    S.Gray = F04->GetGraySampleValue();
  } else if (auto F26 = dynamic_cast<const TPngBackgroundColorFormat26*>(B)) {
    S.Red = F26->GetRedSampleValue();
    S.Green = F26->GetGreenSampleValue();
    S.Blue = F26->GetBlueSampleValue();
  } else if (auto F3 = dynamic_cast<const TPngBackgroundColorFormat3*>(B)) {
    S.PaletteIndex = F3->GetPaletteIndex();
  }
  return S;
}

TChunkSamples ChunkSamples(const TChunkPngSignificantBits& Chunk) {
  TChunkSamples S;
  const TCustomPngSignificantBits* B = Chunk.GetSignificantBits();
  if (auto F0 = dynamic_cast<const TPngSignificantBitsFormat0*>(B)) {
    S.Gray = F0->GetGrayBits();
  } else if (auto F23 = dynamic_cast<const TPngSignificantBitsFormat23*>(B)) {
    S.Red = F23->GetRedBits();
    S.Green = F23->GetGreenBits();
    S.Blue = F23->GetBlueBits();
  } else if (auto F4 = dynamic_cast<const TPngSignificantBitsFormat4*>(B)) {
    S.Gray = F4->GetGrayBits();
    S.Alpha = F4->GetAlphaBits();
  } else if (auto F6 = dynamic_cast<const TPngSignificantBitsFormat6*>(B)) {
    S.Red = F6->GetRedBits();
    S.Green = F6->GetGreenBits();
    S.Blue = F6->GetBlueBits();
    S.Alpha = F6->GetAlphaBits();
  }
  return S;
}

TChunkSamples ChunkSamples(const TChunkPngTransparency& Chunk) {
  TChunkSamples S;
  const TCustomPngTransparency* T = Chunk.GetTransparency();
  if (auto F0 = dynamic_cast<const TPngTransparencyFormat0*>(T)) {
    S.Gray = F0->GetGraySampleValue();
  } else if (auto F2 = dynamic_cast<const TPngTransparencyFormat2*>(T)) {
    S.Red = F2->GetRedSampleValue();
    S.Green = F2->GetGreenSampleValue();
    S.Blue = F2->GetBlueSampleValue();
  } else if (auto F3 = dynamic_cast<const TPngTransparencyFormat3*>(T)) {
    S.Alphas.emplace();
    for (uint32_t K = 0; K < F3->GetCount(); ++K)
      S.Alphas->push_back(F3->GetTransparency(static_cast<int32_t>(K)));
  }
  return S;
}

TChunkFields ChunkSampleFields(const TChunkSamples& Samples) {
  TChunkFields Fields;
  auto Add = [&Fields](const char* Name, const std::optional<int64_t>& Value) {
    if (Value)
      Fields.push_back({Name, *Value});
  };
  Add("gray", Samples.Gray);
  Add("red", Samples.Red);
  Add("green", Samples.Green);
  Add("blue", Samples.Blue);
  Add("alpha", Samples.Alpha);
  if (Samples.Alphas)
    Fields.push_back({"alpha", *Samples.Alphas});
  Add("palette_index", Samples.PaletteIndex);
  return Fields;
}
