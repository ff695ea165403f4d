#include "AnimationFrames.h"

#include "Adam7.h"
#include "ByteOrder.h"
#include "ZLib.h"
#include "platform/Limits.h"

#include <algorithm>
#include <string>

namespace {

// One frame after the image data: its fcTL's size fields and its fdAT chunks in file order.
struct TFrame {
  int32_t Number = 0; // the fcTL's place among all fcTL chunks, from 1
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<TChunkPngUnknown*> DataChunks;
};

[[noreturn]] void RaiseFrameError(int32_t Number, const std::string& Problem) {
  throw EPngError("Animation frame " + std::to_string(Number) + ": " + Problem);
}

// The frames in the order they are saved: the chunks that stand before the image data (where
// an fcTL describes the image data and no fdAT belongs), then those after it.
std::vector<TFrame> CollectFrames(const TChunkList& Chunks) {
  std::vector<TFrame> Frames;
  int32_t FrameControls = 0;
  for (const auto& Chunk : Chunks) {
    if (Chunk->GetPlace() == cpAfterImageData)
      continue;
    if (AnimationChunkNamed(Chunk, FrameControlName))
      ++FrameControls;
    else if (AnimationChunkNamed(Chunk, FrameDataName))
      throw EPngError("fdAT chunk before the image data");
  }
  bool InFrame = false;
  for (const auto& Chunk : Chunks) {
    if (Chunk->GetPlace() != cpAfterImageData)
      continue;
    if (const TChunkPngUnknown* Control = AnimationChunkNamed(Chunk, FrameControlName)) {
      TFrame Frame;
      Frame.Number = ++FrameControls;
      const std::span<const uint8_t> Data = Control->DataStream().Bytes();
      if (Data.size() < FrameControlSize)
        RaiseFrameError(Frame.Number, "fcTL chunk too short");
      const TFrameControl Fields = ReadFrameControl(Data);
      Frame.Width = Fields.Width;
      Frame.Height = Fields.Height;
      Frames.push_back(std::move(Frame));
      InFrame = true;
    } else if (TChunkPngUnknown* FrameData = AnimationChunkNamed(Chunk, FrameDataName)) {
      if (!InFrame)
        throw EPngError("fdAT chunk without a preceding fcTL chunk");
      if (FrameData->DataStream().DataSize() < static_cast<int64_t>(SequenceNumberSize))
        RaiseFrameError(Frames.back().Number, "fdAT chunk too short");
      Frames.back().DataChunks.push_back(FrameData);
    }
  }
  return Frames;
}

// The frame's zlib stream inflated into Raw, at most Needed bytes: bytes past the frame's rows
// belong to no row and are never stored.
void InflateFrame(const TFrame& Frame, int64_t Needed, TMemoryStream& Raw) {
  TMemoryStream Joined;
  std::span<const uint8_t> Input;
  const auto Pieces = FrameDataPieces(Frame.DataChunks);
  if (Pieces.size() == 1) {
    Input = Pieces.front();
  } else {
    int64_t Total = 0;
    for (const auto Piece : Pieces)
      Total += static_cast<int64_t>(Piece.size());
    Joined.Reserve(Total);
    for (const auto Piece : Pieces)
      Joined.WriteBuffer(Piece);
    Input = Joined.Bytes();
  }
  // Room for what the input can inflate to at most, so a frame that claims more than its data
  // holds costs no more than that data.
  Raw.Reserve(
      std::min<int64_t>(Needed, static_cast<int64_t>(Input.size()) * MaxDeflateExpansion + 1024));
  ZDecompressLimited(Input.data(), static_cast<int64_t>(Input.size()), Raw, Needed);
}

// Cuts the new stream of Frame into one piece per fdAT chunk, each behind that chunk's
// sequence number, and adds them to Replacements.
void SplitFrame(const TFrame& Frame, const TMemoryStream& Stream,
                std::vector<TFrameDataReplacement>& Replacements) {
  const int64_t Count = static_cast<int64_t>(Frame.DataChunks.size());
  const int64_t Base = Stream.DataSize() / Count, Longer = Stream.DataSize() % Count;
  if (Base + (Longer > 0 ? 1 : 0) > int64_t{MaxChunkLength} - int64_t{SequenceNumberSize})
    RaiseFrameError(Frame.Number, "too large for its fdAT chunks");
  int64_t Offset = 0;
  for (int64_t I = 0; I < Count; ++I) {
    TChunkPngUnknown* Chunk = Frame.DataChunks[static_cast<size_t>(I)];
    const int64_t Piece = Base + (I < Longer ? 1 : 0);
    auto Data = std::make_unique<TMemoryStream>();
    Data->Reserve(int64_t{SequenceNumberSize} + Piece);
    Data->WriteBuffer(Chunk->DataStream().Bytes().first(SequenceNumberSize));
    Data->WriteBuffer(Stream.Memory() + Offset, Piece);
    Offset += Piece;
    Replacements.push_back({Chunk, std::move(Data)});
  }
}

} // namespace

TFrameControl ReadFrameControl(std::span<const uint8_t> Data) {
  const uint8_t* P = Data.data();
  TFrameControl Fields;
  Fields.SequenceNumber = LoadBigEndian32(P);
  Fields.Width = LoadBigEndian32(P + 4);
  Fields.Height = LoadBigEndian32(P + 8);
  Fields.XOffset = LoadBigEndian32(P + 12);
  Fields.YOffset = LoadBigEndian32(P + 16);
  Fields.DelayNumerator = static_cast<uint16_t>(P[20] << 8 | P[21]);
  Fields.DelayDenominator = static_cast<uint16_t>(P[22] << 8 | P[23]);
  Fields.DisposeOp = P[24];
  Fields.BlendOp = P[25];
  return Fields;
}

TChunkPngUnknown* AnimationChunkNamed(const std::unique_ptr<TCustomChunk>& Chunk,
                                      const TChunkName& Name) {
  auto* Unknown = dynamic_cast<TChunkPngUnknown*>(Chunk.get());
  return Unknown && Unknown->GetChunkName() == Name ? Unknown : nullptr;
}

std::vector<std::span<const uint8_t>>
FrameDataPieces(std::span<const TChunkPngUnknown* const> DataChunks) {
  std::vector<std::span<const uint8_t>> Pieces;
  Pieces.reserve(DataChunks.size());
  for (const TChunkPngUnknown* Chunk : DataChunks)
    Pieces.push_back(Chunk->DataStream().Bytes().subspan(SequenceNumberSize));
  return Pieces;
}

int64_t FrameDataSize(const TChunkPngImageHeader& Header) {
  const int64_t RowBytes = Header.BytesPerRow();
  if (Header.GetInterlaceMethod() == imAdam7)
    return Adam7ImageDataSize(Header);
  return (RowBytes + 1) * std::max<int32_t>(Header.GetHeight(), 0);
}

std::vector<TFrameDataReplacement>
TranscodeAnimationFrames(const TChunkList& Chunks, const TChunkPngImageHeader& Header, int Level) {
  std::vector<TFrameDataReplacement> Replacements;
  const std::vector<TFrame> Frames = CollectFrames(Chunks);
  if (Frames.empty())
    return Replacements;
  const TPngTranscoderClass* TranscoderClass = FindPngTranscoderClass(Header.GetInterlaceMethod());
  if (!TranscoderClass)
    throw EPngError("Wrong interlace method");

  for (const TFrame& Frame : Frames) {
    if (Frame.Width == 0 || Frame.Height == 0)
      RaiseFrameError(Frame.Number, "width or height of 0");
    // No larger than the image: the frame's data then never takes more than the image's own.
    if (Frame.Width > static_cast<uint32_t>(std::max<int32_t>(Header.GetWidth(), 0)) ||
        Frame.Height > static_cast<uint32_t>(std::max<int32_t>(Header.GetHeight(), 0)))
      RaiseFrameError(Frame.Number, "larger than the image");
    if (Frame.DataChunks.empty())
      continue; // no data to re-lay

    TChunkPngImageHeader FrameHeader;
    FrameHeader.Assign(Header);
    FrameHeader.SetWidth(static_cast<int32_t>(Frame.Width));
    FrameHeader.SetHeight(static_cast<int32_t>(Frame.Height));
    TMemoryStream Stream;
    try {
      TMemoryStream Raw;
      InflateFrame(Frame, FrameDataSize(FrameHeader), Raw);
      Raw.SetPosition(0);
      TranscoderClass->Create(Raw, &FrameHeader, nullptr, nullptr)->ConvertInterlacing();
      ZCompress(Raw, Stream, Level);
    } catch (const EPngError& Error) {
      RaiseFrameError(Frame.Number, Error.Message());
    }
    SplitFrame(Frame, Stream, Replacements);
  }
  return Replacements;
}

void ReplaceFrameData(std::vector<TFrameDataReplacement>& Replacements) noexcept {
  for (TFrameDataReplacement& Replacement : Replacements)
    Replacement.Chunk->DataStream().Swap(*Replacement.Data);
}
