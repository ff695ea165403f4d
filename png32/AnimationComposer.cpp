#include "AnimationComposer.h"

#include "Decoders.h"
#include "FileSamples.h"
#include "png/ByteOrder.h"
#include "png/InflateStream.h"
#include "png/PngError.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>

namespace {

// --- tRNS applied to decoded rows --------------------------------------------------------------
// The decoders leave tRNS out; here the alpha the document's tRNS key gives each pixel (see
// FileSamples.h) replaces the decoded pixel's alpha. The key is compared with the row's samples
// at the file's bit depth, so it needs the unfiltered rows: a decoder of the image's format
// turns each row into pixels, and the alpha is set from the same row after.

class TTransparency {
public:
  TTransparency(const TChunkPngImageHeader& Header, const std::optional<TPngTransparencyKey>& Key)
      : FKey(Key), FBitDepth(Header.GetBitDepth()),
        FChannels(PngChannelCount(Header.GetColorType())) {}

  bool Active() const { return FKey.has_value() && FChannels > 0 && FChannels <= 3; }

  // Sets the alpha of Count pixels, pixel k of the row at Source (after its filter byte) at
  // Destination[k * Step].
  void Apply(const uint8_t* Source, TColor32* Destination, int32_t Count, ptrdiff_t Step) const {
    uint16_t Samples[3] = {};
    for (int32_t K = 0; K < Count; ++K) {
      for (int32_t C = 0; C < FChannels; ++C)
        Samples[C] = PackedSample(Source, int64_t{K} * FChannels + C, FBitDepth);
      TColor32& Pixel = Destination[K * Step];
      Pixel = (Pixel & 0x00FFFFFFu) | TColor32{FKey->AlphaOf(Samples)} << 24;
    }
  }

private:
  std::optional<TPngTransparencyKey> FKey;
  uint8_t FBitDepth;
  int32_t FChannels;
};

// A decoder of the image's format whose rows then take their alpha from tRNS.
class TTransparentNonInterlacedDecoder final : public TCustomPngNonInterlacedDecoder {
public:
  TTransparentNonInterlacedDecoder(TStream& Stream, TChunkPngImageHeader* Header,
                                   TChunkPngGamma* Gamma, TChunkPngPalette* Palette,
                                   const TPngDecoderClass& Format, const TTransparency& Alpha)
      : TCustomPngNonInterlacedDecoder(Stream, Header, Gamma, Palette), FAlpha(Alpha) {
    // The row decoder reads no rows of its own: it only converts the rows handed to it.
    FRows.reset(dynamic_cast<TCustomPngNonInterlacedDecoder*>(
        Format.Create(FNoRows, Header, Gamma, Palette).release()));
    if (!FRows)
      throw EPngError("Unsupported Format");
  }
  void TransferRowToBitmap(const uint8_t* Source, TColor32* Destination) override {
    FRows->TransferRowToBitmap(Source, Destination);
    FAlpha.Apply(Source, Destination, FHeader->GetWidth(), 1);
  }

private:
  TMemoryStream FNoRows;
  std::unique_ptr<TCustomPngNonInterlacedDecoder> FRows;
  const TTransparency& FAlpha;
};

class TTransparentAdam7Decoder final : public TCustomPngAdam7Decoder {
public:
  TTransparentAdam7Decoder(TStream& Stream, TChunkPngImageHeader* Header, TChunkPngGamma* Gamma,
                           TChunkPngPalette* Palette, const TPngDecoderClass& Format,
                           const TTransparency& Alpha)
      : TCustomPngAdam7Decoder(Stream, Header, Gamma, Palette), FAlpha(Alpha) {
    FRows.reset(dynamic_cast<TCustomPngAdam7Decoder*>(
        Format.Create(FNoRows, Header, Gamma, Palette).release()));
    if (!FRows)
      throw EPngError("Unsupported Format");
  }
  void TransferRowToBitmap(int32_t Pass, const uint8_t* Source, TColor32* Destination) override {
    FRows->TransferRowToBitmap(Pass, Source, Destination);
    FAlpha.Apply(Source, Destination + Adam7ColumnStart[Pass],
                 Adam7PassGeometryOf(*FHeader, Pass).PixelsPerRow, Adam7ColumnIncrement[Pass]);
  }

private:
  TMemoryStream FNoRows;
  std::unique_ptr<TCustomPngAdam7Decoder> FRows;
  const TTransparency& FAlpha;
};

// Decodes image data laid out as Header says (the zlib stream Pieces) into Bitmap, which has
// Header's size, with tRNS applied; the data must inflate completely.
void DecodeWithTransparency(TChunkPngImageHeader& Header, TChunkPngGamma* Gamma,
                            TChunkPngPalette* Palette,
                            const std::optional<TPngTransparencyKey>& Key,
                            const std::vector<std::span<const uint8_t>>& Pieces, TBitmap32& Bitmap,
                            bool GiveBackInput,
                            std::function<void(std::span<const uint8_t>)> BeforeEachPiece) {
  const TPngDecoderClass* Format =
      FindPngDecoderClass(Header.GetInterlaceMethod(), Header.GetColorType(), Header.GetBitDepth());
  if (!Format)
    throw EPngError("Unsupported Format");
  TInflateStream Stream(Pieces, FrameDataSize(Header));
  if (GiveBackInput)
    Stream.GiveBackUsedInput();
  if (BeforeEachPiece)
    Stream.BeforeEachPiece(std::move(BeforeEachPiece));
  const TTransparency Alpha(Header, Key);
  std::unique_ptr<TCustomPngDecoder> Decoder;
  if (!Alpha.Active())
    Decoder = Format->Create(Stream, &Header, Gamma, Palette);
  else if (Header.GetInterlaceMethod() == imAdam7)
    Decoder =
        std::make_unique<TTransparentAdam7Decoder>(Stream, &Header, Gamma, Palette, *Format, Alpha);
  else
    Decoder = std::make_unique<TTransparentNonInterlacedDecoder>(Stream, &Header, Gamma, Palette,
                                                                 *Format, Alpha);
  try {
    Decoder->DecodeToScanline(&Bitmap, [](TPersistent* Target, int32_t Y) -> TColor32* {
      auto& Rows = static_cast<TBitmap32&>(*Target);
      return Y >= 0 && Y < Rows.GetHeight() ? Rows.ScanLine(Y) : nullptr;
    });
  } catch (const EPngError&) {
    // An inflation failure within the frame's data comes first, as in DrawToBitmap32.
    Stream.CheckRest();
    throw;
  }
  Stream.CheckRest();
}

std::string FrameProblem(int32_t Index, const std::string& Problem) {
  return "frame " + std::to_string(Index) + ": " + Problem;
}

} // namespace

uint32_t FrameDelayMilliseconds(const TFrameControl& Control) {
  const uint32_t Denominator = Control.DelayDenominator ? Control.DelayDenominator : 100;
  return (uint32_t{Control.DelayNumerator} * 1000 + Denominator / 2) / Denominator;
}

TColor32 BlendPixelOver(TColor32 Source, TColor32 Destination) {
  const uint32_t SourceAlpha = Source >> 24;
  if (SourceAlpha == 255)
    return Source;
  if (SourceAlpha == 0)
    return Destination;
  // Weights scaled by 255 × 255: the source's as × 255, the destination's ad × (255 - as).
  const uint32_t WeightSource = SourceAlpha * 255;
  const uint32_t WeightDestination = (Destination >> 24) * (255 - SourceAlpha);
  const uint32_t Total = WeightSource + WeightDestination; // a × 255 × 255, never 0
  TColor32 Result = ((2 * Total + 255) / 510) << 24;
  for (const int Shift : {16, 8, 0}) {
    const uint32_t Sum = ((Source >> Shift) & 0xFF) * WeightSource +
                         ((Destination >> Shift) & 0xFF) * WeightDestination;
    Result |= ((2 * Sum + Total) / (2 * Total)) << Shift;
  }
  return Result;
}

TAnimationComposer::TAnimationComposer(const TPortableNetworkGraphic32& Document)
    : FDocument(Document) {
  ReadAnimation();
  if (FFrames.empty()) {
    // Not animated, or no frame of the animation can be composed: the image is the one frame.
    FAnimated = false;
    FDefaultImageIsFrame = true;
    FPlayCount = 1;
    TFrame Image;
    Image.FromImageData = true;
    Image.Control.Width = static_cast<uint32_t>(std::max<int32_t>(Document.GetWidth(), 0));
    Image.Control.Height = static_cast<uint32_t>(std::max<int32_t>(Document.GetHeight(), 0));
    FFrames.push_back(Image);
  }
}

TAnimationComposer::TAnimationComposer(TPortableNetworkGraphic32& Document, TFrameDataUse Use)
    : TAnimationComposer(static_cast<const TPortableNetworkGraphic32&>(Document)) {
  if (Use != TFrameDataUse::GiveBack)
    return;
  FGivingBack = &Document;
  // The image data is composed only as frame 0; else it is not needed at all.
  if (!FDefaultImageIsFrame) {
    TMemoryStream Nothing;
    Document.StoreImageData(Nothing);
  }
}

TAnimationComposer::TAnimationComposer(TPortableNetworkGraphic32& Document, TFrameDataUse Use,
                                       TStream& File)
    : TAnimationComposer(Document, Use) {
  FReading = &Document;
  FFile = &File;
}

void TAnimationComposer::GiveBackData(TFrame& Frame) {
  if (!FGivingBack || Frame.DataGivenBack)
    return;
  Frame.DataGivenBack = true;
  if (Frame.FromImageData) {
    TMemoryStream Nothing;
    FGivingBack->StoreImageData(Nothing);
    return;
  }
  // The chunks are the document's own (FGivingBack is the document, not a copy): emptied
  // where they are, so the animation's chunk list is unchanged.
  for (const TChunkPngUnknown* Chunk : Frame.DataChunks)
    const_cast<TChunkPngUnknown*>(Chunk)->DataStream().Clear();
}

void TAnimationComposer::Fail(std::string Problem) {
  if (!FProblem)
    FProblem = std::move(Problem);
}

void TAnimationComposer::ReadAnimation() {
  const TChunkList& Chunks = FDocument.AdditionalChunkList();
  const uint32_t CanvasWidth = static_cast<uint32_t>(std::max<int32_t>(FDocument.GetWidth(), 0));
  const uint32_t CanvasHeight = static_cast<uint32_t>(std::max<int32_t>(FDocument.GetHeight(), 0));

  // The acTL chunk: the first one, before the image data.
  const TChunkPngUnknown* Control = nullptr;
  for (const auto& Chunk : Chunks)
    if ((Control = AnimationChunkNamed(Chunk, AnimationControlName)))
      break;
  if (!Control)
    return;
  if (Control->GetPlace() == cpAfterImageData)
    return Fail("acTL chunk after the image data");
  if (Control->DataStream().DataSize() != static_cast<int64_t>(AnimationControlSize))
    return Fail("acTL chunk of " + std::to_string(Control->DataStream().DataSize()) +
                " bytes instead of 8");
  const uint8_t* Fields = Control->DataStream().Memory();
  const uint32_t Announced = LoadBigEndian32(Fields);
  FPlayCount = LoadBigEndian32(Fields + 4);
  if (Announced == 0)
    return Fail("acTL chunk announces 0 frames");
  FAnimated = true;

  // The fcTL and fdAT chunks in file order, their sequence numbers counting from 0. A broken
  // chunk ends the animation: the frame it belongs to and every frame after it are dropped.
  uint32_t Expected = 0;
  bool Complete = true;
  auto Stop = [&](int32_t Index, const std::string& Problem) {
    Fail(FrameProblem(Index, Problem));
    if (Index < static_cast<int32_t>(FFrames.size()))
      FFrames.resize(static_cast<size_t>(Index));
    Complete = false;
  };
  auto CheckSequence = [&](int32_t Index, const std::string& Name, uint32_t Number) {
    if (Number == Expected) {
      ++Expected;
      return true;
    }
    Stop(Index, Name + " chunk with sequence number " + std::to_string(Number) + " instead of " +
                    std::to_string(Expected));
    return false;
  };
  FDefaultImageIsFrame = false;
  for (const auto& Chunk : Chunks) {
    const bool AfterImageData = Chunk->GetPlace() == cpAfterImageData;
    const int32_t Next = static_cast<int32_t>(FFrames.size());
    if (const TChunkPngUnknown* FrameChunk = AnimationChunkNamed(Chunk, FrameControlName)) {
      const std::span<const uint8_t> Data = FrameChunk->DataStream().Bytes();
      if (Data.size() < FrameControlSize) {
        Stop(Next, "fcTL chunk too short");
        break;
      }
      TFrame Frame;
      Frame.Control = ReadFrameControl(Data);
      Frame.FromImageData = !AfterImageData;
      const TFrameControl& C = Frame.Control;
      if (!CheckSequence(Next, "fcTL", C.SequenceNumber))
        break;
      std::string Problem;
      if (Frame.FromImageData && Next > 0)
        Problem = "second fcTL chunk before the image data";
      else if (C.Width == 0 || C.Height == 0)
        Problem = "width or height of 0";
      else if (uint64_t{C.XOffset} + C.Width > CanvasWidth ||
               uint64_t{C.YOffset} + C.Height > CanvasHeight)
        Problem = "region outside the image";
      else if (Frame.FromImageData &&
               (C.Width != CanvasWidth || C.Height != CanvasHeight || C.XOffset || C.YOffset))
        Problem = "fcTL chunk of the image data does not cover the whole image";
      else if (C.DisposeOp > adoPrevious)
        Problem = "dispose operation " + std::to_string(C.DisposeOp);
      else if (C.BlendOp > abOver)
        Problem = "blend operation " + std::to_string(C.BlendOp);
      if (!Problem.empty()) {
        Stop(Next, Problem);
        break;
      }
      if (Next > 0 && !FFrames.back().FromImageData && FFrames.back().DataChunks.empty()) {
        Stop(Next - 1, "no fdAT chunk");
        break;
      }
      if (Frame.FromImageData)
        FDefaultImageIsFrame = true;
      FFrames.push_back(std::move(Frame));
    } else if (const TChunkPngUnknown* DataChunk = AnimationChunkNamed(Chunk, FrameDataName)) {
      const int32_t Current = Next - 1;
      if (!AfterImageData) {
        Stop(std::max(Current, 0), "fdAT chunk before the image data");
        break;
      }
      if (Current < 0 || FFrames.back().FromImageData) {
        Stop(std::max(Current, 0), "fdAT chunk without a preceding fcTL chunk");
        break;
      }
      if (DataChunk->DataStream().DataSize() < static_cast<int64_t>(SequenceNumberSize)) {
        Stop(Current, "fdAT chunk too short");
        break;
      }
      if (!CheckSequence(Current, "fdAT", LoadBigEndian32(DataChunk->DataStream().Memory())))
        break;
      FFrames.back().DataChunks.push_back(DataChunk);
    }
  }
  if (Complete && !FFrames.empty() && !FFrames.back().FromImageData &&
      FFrames.back().DataChunks.empty())
    Stop(static_cast<int32_t>(FFrames.size()) - 1, "no fdAT chunk");
  if (Complete && FFrames.size() != Announced) {
    Fail("acTL chunk announces " + std::to_string(Announced) + " frames, the file has " +
         std::to_string(FFrames.size()));
    if (FFrames.size() > Announced)
      FFrames.resize(Announced);
  }
  // The first frame has no canvas before it to go back to.
  if (!FFrames.empty() && FFrames.front().Control.DisposeOp == adoPrevious)
    FFrames.front().Control.DisposeOp = adoBackground;
}

void TAnimationComposer::Rewind() {
  FPosition = -1;
  FCanvas.SetSize(0, 0);
}

void TAnimationComposer::FailFrame(int32_t Index, const std::string& Problem) {
  Fail(FAnimated ? FrameProblem(Index, Problem) : Problem);
  FFrames.resize(static_cast<size_t>(Index));
}

void TAnimationComposer::ApplyDispose(const TFrame& Frame) {
  const TFrameControl& C = Frame.Control;
  if (C.DisposeOp == adoNone)
    return;
  for (uint32_t Y = C.YOffset; Y < C.YOffset + C.Height; ++Y) {
    TColor32* Row = FCanvas.ScanLine(static_cast<int32_t>(Y)) + C.XOffset;
    if (C.DisposeOp == adoBackground)
      std::fill_n(Row, C.Width, TColor32{0});
    else
      std::copy_n(FPrevious.ScanLine(static_cast<int32_t>(Y)) + C.XOffset, C.Width, Row);
  }
}

void TAnimationComposer::DecodeFrame(const TFrame& Frame) {
  if (Frame.DataGivenBack)
    throw EPngError("Frame data given back");
  FFrameHeader.Assign(FDocument.ImageHeader());
  FFrameHeader.SetWidth(static_cast<int32_t>(Frame.Control.Width));
  FFrameHeader.SetHeight(static_cast<int32_t>(Frame.Control.Height));
  FFrame.SetSize(static_cast<int32_t>(Frame.Control.Width),
                 static_cast<int32_t>(Frame.Control.Height));
  FFrame.Clear(0);
  // The frame's data left in the file is read one chunk at a time as the inflater reaches it,
  // so that (giving back) the frame holds about one chunk's compressed data; the chunks that
  // hold the stream's first two bytes are read first, before the inflater is chosen.
  std::function<void(std::span<const uint8_t>)> ReadPiece;
  if (!Frame.FromImageData && std::any_of(Frame.DataChunks.begin(), Frame.DataChunks.end(),
                                          [&](const TChunkPngUnknown* Chunk) {
                                            return FDocument.FrameDataLeftInFile(*Chunk);
                                          })) {
    if (!FReading)
      throw EPngError("Frame data left in the file");
    auto Read = [this](const TChunkPngUnknown& Chunk) {
      FReading->ReadFrameDataLeftInFile(Chunk, *FFile);
    };
    size_t Ahead = 0;
    for (const TChunkPngUnknown* Chunk : Frame.DataChunks) {
      if (Ahead >= 2)
        break;
      Read(*Chunk);
      Ahead += static_cast<size_t>(Chunk->DataStream().DataSize()) - SequenceNumberSize;
    }
    // The pieces come in chunk order (empty ones skipped): the search goes on from the last.
    ReadPiece = [&Frame, Read, Next = size_t(0)](std::span<const uint8_t> Piece) mutable {
      const size_t Count = Frame.DataChunks.size();
      for (size_t Step = 0; Step < Count; ++Step, Next = (Next + 1) % Count)
        if (const TChunkPngUnknown& Chunk = *Frame.DataChunks[Next];
            Chunk.DataStream().Memory() + SequenceNumberSize == Piece.data())
          return Read(Chunk);
    };
  }
  DecodeWithTransparency(FFrameHeader, FDocument.GammaChunk(), FDocument.PaletteChunk(),
                         PngTransparencyKeyOf(FDocument),
                         Frame.FromImageData ? FDocument.ImageDataPieces()
                                             : FrameDataPieces(Frame.DataChunks),
                         FFrame, FGivingBack != nullptr, std::move(ReadPiece));
}

bool TAnimationComposer::ComposeNext() {
  const int32_t Index = FPosition + 1;
  if (Index >= FrameCount())
    return false;
  TFrame& Frame = FFrames[static_cast<size_t>(Index)];
  try {
    // Decoded first: a frame that fails leaves the canvas as it was.
    struct TGiveBackScope {
      TAnimationComposer& Composer;
      TFrame& Frame;
      ~TGiveBackScope() {
        Composer.GiveBackData(Frame);
        // A single forward play needs the decoded frame no more once it is on the canvas: its
        // memory goes before the canvas is used (written to a file, say).
        if (Composer.FGivingBack)
          Composer.FFrame.SetSize(0, 0);
      }
    } GiveBack{*this, Frame};
    DecodeFrame(Frame);
    if (FCanvas.Empty()) {
      FCanvas.SetSize(FDocument.GetWidth(), FDocument.GetHeight());
      FCanvas.Clear(0);
    }
    if (Index > 0)
      ApplyDispose(FFrames[static_cast<size_t>(Index - 1)]);
    const TFrameControl& C = Frame.Control;
    if (C.DisposeOp == adoPrevious) {
      FPrevious.SetSize(FCanvas.GetWidth(), FCanvas.GetHeight());
      for (uint32_t Y = C.YOffset; Y < C.YOffset + C.Height; ++Y)
        std::copy_n(FCanvas.ScanLine(static_cast<int32_t>(Y)) + C.XOffset, C.Width,
                    FPrevious.ScanLine(static_cast<int32_t>(Y)) + C.XOffset);
    }
    for (uint32_t Y = 0; Y < C.Height; ++Y) {
      const TColor32* Source = FFrame.ScanLine(static_cast<int32_t>(Y));
      TColor32* Row = FCanvas.ScanLine(static_cast<int32_t>(C.YOffset + Y)) + C.XOffset;
      if (C.BlendOp == abSource)
        std::copy_n(Source, C.Width, Row);
      else
        for (uint32_t X = 0; X < C.Width; ++X)
          Row[X] = BlendPixelOver(Source[X], Row[X]);
    }
  } catch (const std::exception& Error) {
    FailFrame(Index, Error.what());
    return false;
  }
  FPosition = Index;
  return true;
}

bool TAnimationComposer::Seek(int32_t Index) {
  if (Index < 0 || Index >= FrameCount())
    return false;
  if (Index < FPosition)
    Rewind();
  while (FPosition < Index)
    if (!ComposeNext())
      return false;
  return true;
}
