/*
 * Checks that the animation chunks of a PNG agree with each other, with the header and with the
 * pixels they carry. CheckAnimation collects the usable chunks, compares the announced frame
 * count, has CheckSequence follow the numbering, then groups each fdAT under the fcTL before it.
 * Once the grouping is complete, CheckFrameData inflates the frames whose control and chunks were
 * found usable. Findings go to the shared state as warnings, and a broken rule does not stop the
 * later checks.
 */
#include "Animation.h"

#include "png/AnimationFrames.h"

namespace check {

namespace {

std::string Size(uint32_t Width, uint32_t Height) {
  return std::to_string(Width) + "x" + std::to_string(Height);
}

} // namespace

// The collected pointers, here and in the frames, point into FState.Chunks, so that vector must
// not grow while this runs.
void TAnimationStage::CheckAnimation() {
  std::vector<const TChunk*> Chunks;
  const TChunk* Control = nullptr;
  const TChunk* FirstFrameChunk = nullptr;
  size_t FrameControls = 0;
  for (const TChunk& Chunk : FState.Chunks) {
    if (Chunk.AfterIend || !Chunk.NameValid)
      continue;
    Chunks.push_back(&Chunk);
    if (Chunk.Is("acTL") && !Control)
      Control = &Chunk;
    if ((Chunk.Is("fcTL") || Chunk.Is("fdAT")) && !FirstFrameChunk)
      FirstFrameChunk = &Chunk;
    // Counts fcTL chunks of any length, before or after the image data: an acTL announcing 3
    // frames with 2 fcTL chunks gives a warning.
    FrameControls += Chunk.Is("fcTL");
  }
  if (!Control && !FirstFrameChunk)
    return;
  if (!Control)
    Warning(*FirstFrameChunk,
            FirstFrameChunk->Label + " without acTL: readers show the image data alone");
  else if (Control->Data.size() == AnimationControlSize) {
    const uint32_t Frames = LoadBigEndian32(Control->Data.data());
    if (Frames == 0)
      Warning(*Control, "num_frames is 0: an animation has at least one frame");
    else if (Frames != FrameControls)
      Warning(*Control, "num_frames is " + std::to_string(Frames) + ", the file has " +
                            std::to_string(FrameControls) + " fcTL chunks");
  }
  CheckSequence(Chunks);

  std::vector<TFrame> Frames;
  bool AfterImageData = false;
  bool Current = false; // an fcTL after the image data opened the frame Frames.back()
  int64_t Number = 0;
  const TChunk* ImageDataControl = nullptr;
  for (const TChunk* Chunk : Chunks) {
    if (Chunk->Is("IDAT")) {
      AfterImageData = true;
      // An IDAT closes the open frame, so an fdAT behind it has no owner until another fcTL comes.
      Current = false;
    } else if (Chunk->Is("fcTL")) {
      // CheckFrameControl reads a fixed number of bytes, so it runs only on an fcTL of exactly
      // that length.
      const bool Fits = Chunk->Data.size() == FrameControlSize;
      const bool Valid = Fits && CheckFrameControl(*Chunk, Number, !AfterImageData);
      if (!AfterImageData) {
        if (ImageDataControl)
          Warning(*Chunk, "a second fcTL before the image data (the first is at offset " +
                              std::to_string(ImageDataControl->Offset) + ")");
        else
          ImageDataControl = Chunk;
      } else {
        // A frame is kept even when its fcTL is invalid, so the fdAT chunks that follow still have
        // an owner. Valid then keeps it from being inflated.
        TFrame Frame;
        Frame.Control = Chunk;
        Frame.Number = Number;
        Frame.Valid = Valid;
        if (Fits) {
          const TFrameControl Fields = ReadFrameControl({Chunk->Data.data(), FrameControlSize});
          Frame.Width = Fields.Width;
          Frame.Height = Fields.Height;
        }
        Frames.push_back(std::move(Frame));
        Current = true;
      }
      // Counts every fcTL, so the first frame after the image data is number 1 when one fcTL came
      // before it, and 0 when none did.
      ++Number;
    } else if (Chunk->Is("fdAT") && AfterImageData) {
      // Frame data before the image data is out of place, which the order stage reports.
      if (!Current)
        Warning(*Chunk, "fdAT belongs to no frame: no fcTL stands between the image data and it");
      else {
        Frames.back().Data.push_back(Chunk);
        // A frame data chunk too short for its sequence number is reported with its length,
        // and leaves its frame's stream unknown.
        if (Chunk->Data.size() < SequenceNumberSize)
          Frames.back().Valid = false;
      }
    }
  }
  // CheckFrameData needs at least one fdAT, each long enough for its sequence number, and a valid
  // header for the pixel layout; these conditions ensure all three.
  for (const TFrame& Frame : Frames) {
    if (Frame.Data.empty())
      Warning(*Frame.Control, "frame " + std::to_string(Frame.Number) + " has no fdAT chunk");
    else if (Frame.Valid && FState.Header.Valid && FState.Options.CheckImageData)
      CheckFrameData(Frame);
  }
}

// The numbers 0, 1, 3, 4 give one warning, a gap at 3 where 2 was expected; 0, 1, 1, 2 give one
// repeat.
void TAnimationStage::CheckSequence(const std::vector<const TChunk*>& Chunks) {
  int64_t Expected = 0;
  for (const TChunk* Chunk : Chunks) {
    // A chunk too short to hold a number does not advance Expected, so the next good one can show
    // up as a gap.
    if ((!Chunk->Is("fcTL") && !Chunk->Is("fdAT")) || Chunk->Data.size() < SequenceNumberSize)
      continue;
    // Held in 64 bits so that adding 1 to the largest 32-bit number does not wrap to 0.
    const int64_t Number = LoadBigEndian32(Chunk->Data.data());
    if (Number > Expected)
      Warning(*Chunk, "sequence number " + std::to_string(Number) + ", expected " +
                          std::to_string(Expected) + " (a gap)");
    else if (Number < Expected)
      Warning(*Chunk, "sequence number " + std::to_string(Number) + ", expected " +
                          std::to_string(Expected) + " (a repeat)");
    // One problem for each break: the run goes on from the number found.
    Expected = Number + 1;
  }
}

// Only an empty frame or one outside the canvas makes the result false; the other problems leave
// the data's size known, so the frame can still be inflated.
bool TAnimationStage::CheckFrameControl(const TChunk& Chunk, int64_t Number, bool OfImageData) {
  const TFrameControl Frame = ReadFrameControl({Chunk.Data.data(), FrameControlSize});
  const std::string Name = "frame " + std::to_string(Number);
  bool Valid = true;
  if (Frame.Width == 0 || Frame.Height == 0) {
    Warning(Chunk, Name + " is " + Size(Frame.Width, Frame.Height) + ": it has no pixels");
    Valid = false;
  }
  const THeader& Header = FState.Header;
  const std::string Place = Size(Frame.Width, Frame.Height) + " at " +
                            std::to_string(Frame.XOffset) + "," + std::to_string(Frame.YOffset);
  if (Header.Valid) {
    if (OfImageData) {
      // The image data is frame 0 then, and covers the whole canvas.
      if (Frame.Width != Header.Width || Frame.Height != Header.Height || Frame.XOffset != 0 ||
          Frame.YOffset != 0)
        Warning(Chunk, "the fcTL of the image data gives " + Place + ", not the header's " +
                           Size(Header.Width, Header.Height) + " at 0,0");
    } else if (uint64_t{Frame.XOffset} + Frame.Width > Header.Width ||
               uint64_t{Frame.YOffset} + Frame.Height > Header.Height) {
      // A frame may touch the edge: on a canvas 100 wide, offset 60 with width 40 passes and
      // offset 61 does not. The sums are 64-bit because offset 4294967295 plus width 2 would wrap
      // to 1 in 32 bits and pass.
      Warning(Chunk, Name + " (" + Place + ") lies outside the " +
                         Size(Header.Width, Header.Height) + " canvas");
      Valid = false;
    }
  }
  if (Frame.DisposeOp > 2)
    Warning(Chunk,
            "dispose operation " + std::to_string(Frame.DisposeOp) + " is not defined (0 to 2)");
  if (Frame.BlendOp > 1)
    Warning(Chunk, "blend operation " + std::to_string(Frame.BlendOp) + " is not defined (0 or 1)");
  return Valid;
}

// A frame shares the bit depth, colour type and interlacing of the header; only the size is its
// own, so a copy with that size replaced gives the row layout.
void TAnimationStage::CheckFrameData(const TFrame& Frame) {
  THeader Header = FState.Header;
  Header.Width = Frame.Width;
  Header.Height = Frame.Height;
  TRowWalker Walker(ImageLayout(Header));
  TInflater Inflater;
  const TChunk* Failed = nullptr;
  for (const TChunk* Chunk : Frame.Data) {
    // One zlib stream runs through all the fdAT chunks of the frame, so the same inflater takes
    // each in file order, without the sequence number in front.
    Chunk->Data.subspan(SequenceNumberSize).ForEachPiece([&](std::span<const uint8_t> Piece) {
      Inflater.Feed(Piece,
                    [&](const uint8_t* Data, size_t Size) { return Walker.Consume(Data, Size); });
    });
    // Remembers the first chunk after which the stream had failed, so the warning points there and
    // not at the frame's last chunk.
    if (!Failed && Inflater.Outcome().State == TInflateOutcome::isFailed)
      Failed = Chunk;
  }
  TRowsNaming Naming;
  Naming.What = "frame " + std::to_string(Frame.Number) + " data";
  Naming.Asker = "its fcTL";
  Naming.FilterPrefix = Naming.What + ": ";
  Naming.Severity = psWarning;
  const TInflateOutcome& Outcome = Inflater.Outcome();
  const TChunk& First = *Frame.Data.front();
  // The row count is judged only for a stream that ended or was stopped. After a failure or
  // missing data the rows are incomplete anyway, so only the stream's problem and any filter
  // problem seen so far are reported.
  if (Outcome.State == TInflateOutcome::isEnded || Outcome.State == TInflateOutcome::isStopped) {
    if (Outcome.State == TInflateOutcome::isEnded)
      ReportInflate(*Frame.Data.back(), Naming.What, Outcome, 0, false, psWarning);
    ReportImageSize(First, Walker, Naming);
    return;
  }
  ReportInflate(Failed ? *Failed : *Frame.Data.back(), Naming.What, Outcome, 0, false, psWarning);
  if (const auto Problem = Walker.FilterProblem())
    Warning(First, Naming.FilterPrefix + *Problem);
}

} // namespace check
