// The frames of an animated PNG (the APNG extension) as a player shows them: every frame
// decoded by the bitmap bridge's decoders with tRNS applied, then composed on the canvas (the
// image's size) as its fcTL says: its region and offsets, the blend operation (source or
// over) and, before the next frame, the dispose operation (none, background or previous).
//
// The animation is an acTL chunk before the image data, fcTL chunks (the one before the image
// data, if any, makes the default image frame 0) and the fdAT chunks after the image data,
// all numbered in one sequence from 0. A file without a valid acTL, or whose animation has no
// frame that can be composed, plays as one frame: its image.
//
// Memory: the canvas, a copy of it for the dispose operation "previous", and one frame, which
// is never larger than the canvas; a frame's data is inflated as it is decoded. A composer that
// gives the frame data back (TFrameDataUse::GiveBack) also lets each frame's compressed data go
// as it is inflated, and the decoded frame once it is composed.
#pragma once

#include "platform/Bitmap32.h"
#include "png/AnimationFrames.h"
#include "png32/PortableNetworkGraphic32.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What a composer does with the document's compressed frame data: keeps it (any frame can be
// composed again), or gives it back as it goes, for a single forward play by a program that
// needs the data no more.
enum class TFrameDataUse { Keep, GiveBack };

enum TAnimationDisposeOp : uint8_t { adoNone = 0, adoBackground = 1, adoPrevious = 2 };
enum TAnimationBlendOp : uint8_t { abSource = 0, abOver = 1 };

// The delay of a frame in milliseconds, rounded to the nearest: numerator / denominator
// seconds, a denominator of 0 counting as 100.
uint32_t FrameDelayMilliseconds(const TFrameControl& Control);

// One pixel of the canvas after blending Source over Destination (both 8-bit ARGB, not
// premultiplied): alpha a = as + ad (1 - as), colour (cs as + cd ad (1 - as)) / a, each
// rounded to the nearest level (halves up); alpha 255 replaces, alpha 0 keeps.
TColor32 BlendPixelOver(TColor32 Source, TColor32 Destination);

class TAnimationComposer {
public:
  // Reads the animation's chunks from Document, which must stay unchanged while the composer
  // exists. Never raises for a broken animation: the frames before the first problem stay
  // playable and Problem() names it.
  explicit TAnimationComposer(const TPortableNetworkGraphic32& Document);
  // The same composer, and with GiveBack the document's compressed frame data goes as the play
  // moves on: the image data when it is no frame, at once; each frame's image data or fdAT
  // data page by page as it is inflated, and whole (the image data's IDAT chunks removed, the
  // fdAT chunks emptied) once the frame is decoded, whether it composed or not. The frames
  // compose exactly as with Keep, the decoded frame's bitmap is freed once it is on the canvas,
  // but they compose only once: after Rewind, or Seek to a frame behind, the
  // first frame whose data is gone fails to compose ("Frame data given back"). The document must
  // not be read for its frame data meanwhile, nor changed otherwise while the composer exists.
  TAnimationComposer(TPortableNetworkGraphic32& Document, TFrameDataUse Use);
  // A composer of a Document loaded from File with LoadFromStreamLeavingFrameData: the fdAT
  // data left in the file is read from File as each frame is decoded (then kept or given back
  // as Use says), so only the frame being decoded holds its compressed data. A frame whose
  // chunks are no longer in File as they were loaded fails to compose ("CRC Error"). File
  // must stay open while the composer exists. Without File, such a frame fails to compose
  // ("Frame data left in the file").
  TAnimationComposer(TPortableNetworkGraphic32& Document, TFrameDataUse Use, TStream& File);

  // A valid acTL with at least one frame that can be composed.
  bool IsAnimated() const { return FAnimated; }
  // The acTL's number of plays (0: without end); 1 for a file that is not animated.
  uint32_t PlayCount() const { return FPlayCount; }
  // Whether the image data is frame 0 (always so for a file that is not animated).
  bool DefaultImageIsFrame() const { return FDefaultImageIsFrame; }
  // The frames in play order that can be tried: fewer once composing one of them failed.
  int32_t FrameCount() const { return static_cast<int32_t>(FFrames.size()); }
  const TFrameControl& FrameControl(int32_t Index) const { return FFrames.at(Index).Control; }

  // The first problem of the animation: one found in its chunks, or the failure of composing
  // a frame. "frame N: PROBLEM" for a frame (N its place in play order from 0).
  const std::optional<std::string>& Problem() const { return FProblem; }

  // The last frame composed (-1 before the first).
  int32_t Position() const { return FPosition; }
  // The canvas with the frames up to Position() composed (empty before the first).
  const TBitmap32& Canvas() const { return FCanvas; }

  // Back to the start of a play: the canvas fully transparent black, no frame composed.
  void Rewind();
  // Composes frame Position() + 1. False when there is none, or when it cannot be composed:
  // its problem is then Problem(), it and the frames after it are dropped, and the canvas
  // keeps the frame before it.
  bool ComposeNext();
  // Composes frames until frame Index is on the canvas, rewinding first when it lies behind.
  bool Seek(int32_t Index);

private:
  struct TFrame {
    TFrameControl Control;
    bool FromImageData = false;
    std::vector<const TChunkPngUnknown*> DataChunks;
    bool DataGivenBack = false; // its data went (TFrameDataUse::GiveBack)
  };

  void ReadAnimation();
  void Fail(std::string Problem);
  void FailFrame(int32_t Index, const std::string& Problem);
  void DecodeFrame(const TFrame& Frame);
  // With GiveBack, the data of Frame (the image data, or its fdAT chunks) goes.
  void GiveBackData(TFrame& Frame);
  void ApplyDispose(const TFrame& Frame);

  const TPortableNetworkGraphic32& FDocument;
  // The document whose frame data goes as the play moves on (GiveBack), else null.
  TPortableNetworkGraphic32* FGivingBack = nullptr;
  // The document whose frame data left in the file is read from FFile as frames are decoded.
  TPortableNetworkGraphic32* FReading = nullptr;
  TStream* FFile = nullptr;
  std::vector<TFrame> FFrames;
  std::optional<std::string> FProblem;
  bool FAnimated = false;
  bool FDefaultImageIsFrame = true;
  uint32_t FPlayCount = 1;
  int32_t FPosition = -1;
  TBitmap32 FCanvas;
  TBitmap32 FPrevious; // the canvas before the frame whose dispose operation is "previous"
  TBitmap32 FFrame;
  TChunkPngImageHeader FFrameHeader;
};
