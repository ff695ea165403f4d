// The checker's stage for animated files (APNG), after the fields: the animation control
// against the frame controls, the sequence numbers that run across fcTL and fdAT, each frame's
// place on the canvas, the frame data's owner, and each frame's data inflated through the rows
// of the frame's size (in the image data stage's 64 KiB window). The chunk rules' placement and
// lengths come first, from the order and field stages. libpng 1.6 and pngcheck 3 read an
// animation that breaks any of these rules (they show the image data alone), so every problem
// here is a warning.
#pragma once

#include "ImageData.h"

namespace check {

class TAnimationStage : public TImageDataStage {
public:
  using TImageDataStage::TImageDataStage;
  void CheckAnimation();

private:
  // One frame control after the image data, with the frame data chunks that follow it.
  struct TFrame {
    const TChunk* Control = nullptr;
    int64_t Number = 0; // in play order from 0: the fcTL chunks before it
    uint32_t Width = 0;
    uint32_t Height = 0;
    bool Valid = false; // of the right length, inside the canvas, its fdAT chunks too
    std::vector<const TChunk*> Data;
  };

  void CheckSequence(const std::vector<const TChunk*>& Chunks);
  // The fields of one fcTL of the right length; returns whether its frame can be inflated.
  bool CheckFrameControl(const TChunk& Chunk, int64_t Number, bool OfImageData);
  void CheckFrameData(const TFrame& Frame);
};

} // namespace check
