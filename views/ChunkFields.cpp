/*
 * Builds the typed fields that several chunk kinds share: the leading length, fixed-point numbers,
 * ISO times and colour samples. Samples travel from ChunkPayloadFields, which has the payload
 * parsed, through ChunkSamples into a TChunkSamples, and ChunkSampleFields turns that into a field
 * list.
 */
#include "ChunkFields.h"

#include "ChunkViews.h"

#include <cstdio>

TChunkFields WithLength(const TCustomChunk& Chunk, TChunkFields Fields) {
  Fields.insert(Fields.begin(), {"length", int64_t{Chunk.ChunkSize()}});
  return Fields;
}

double FixedPoint(int64_t Value) {
  // A stored 45455 becomes 0.45455.
  return static_cast<double>(Value) / 100000.0;
}

std::string FormatIsoTime(const TChunkPngTime& Chunk) {
  // Five digits for a year and three for every other field make 25 characters with the separators,
  // plus the terminator.
  char Buffer[40];
  std::snprintf(Buffer, sizeof Buffer, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{Chunk.GetYear()},
                unsigned{Chunk.GetMonth()}, unsigned{Chunk.GetDay()}, unsigned{Chunk.GetHour()},
                unsigned{Chunk.GetMinute()}, unsigned{Chunk.GetSecond()});
  return Buffer;
}

TChunkSamples ChunkSamples(const TCustomChunk& Chunk) {
  TChunkSamples Samples;
  for (const TFieldRow& Row : ChunkPayloadFields(Chunk)) {
    if (Row.Problem || Row.Key.empty())
      continue;
    if (const auto* List = std::get_if<std::vector<int64_t>>(&Row.Typed)) {
      Samples.Alphas = *List;
      continue;
    }
    // A row with a key that is not a list has to hold an integer: std::get throws for another
    // type.
    const int64_t Value = std::get<int64_t>(Row.Typed);
    if (Row.Key == "gray")
      Samples.Gray = Value;
    else if (Row.Key == "red")
      Samples.Red = Value;
    else if (Row.Key == "green")
      Samples.Green = Value;
    else if (Row.Key == "blue")
      Samples.Blue = Value;
    else if (Row.Key == "alpha")
      Samples.Alpha = Value;
    else if (Row.Key == "palette_index")
      Samples.PaletteIndex = Value;
  }
  return Samples;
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
