/*
 * Steps through the frames of an animation, with the current time passed in by the caller. Play
 * sets the deadline of the frame shown, and Tick moves on once it is reached and sets the next
 * one; Next, Previous and Show stop playing. FFrame is -1 or a valid index, and playing implies a
 * valid one, so Tick can use it unchecked. FDeadline has a meaning only while playing.
 */
#include "AnimationPlayer.h"

#include <algorithm>
#include <utility>

void TAnimationPlayer::Open(std::vector<uint32_t> Delays, uint32_t Plays) {
  FDelays = std::move(Delays);
  FPlays = Plays;
  FPlaysDone = 0;
  FFrame = -1;
  FPlaying = false;
  FDeadline = 0;
}

void TAnimationPlayer::Close() {
  Open({}, 0);
}

// A negative Count acts as 0. With no frame left, FFrame becomes 0 - 1 = -1, the default image,
// and playing must stop because there is nothing to step through.
void TAnimationPlayer::Truncate(int32_t Count) {
  if (Count >= FrameCount())
    return;
  FDelays.resize(static_cast<size_t>(std::max(Count, 0)));
  if (FFrame >= FrameCount())
    FFrame = FrameCount() - 1;
  if (FDelays.empty())
    FPlaying = false;
}

uint32_t TAnimationPlayer::Delay(int32_t Index) const {
  if (Index < 0 || Index >= FrameCount())
    return MinimumDelayMs;
  return std::max(FDelays[static_cast<size_t>(Index)], MinimumDelayMs);
}

uint32_t TAnimationPlayer::FileDelay(int32_t Index) const {
  return Index < 0 || Index >= FrameCount() ? 0 : FDelays[static_cast<size_t>(Index)];
}

std::optional<int64_t> TAnimationPlayer::Deadline() const {
  if (!FPlaying)
    return std::nullopt;
  return FDeadline;
}

void TAnimationPlayer::Play(int64_t Now) {
  if (FDelays.empty())
    return;
  // FPlaysDone keeps its final value after the end, so Play starts over from frame 0 even if Next
  // or Show has moved the frame since. With FPlays 0 this is never true.
  const bool Ended = FPlays != 0 && FPlaysDone >= FPlays;
  if (FFrame < 0 || Ended) {
    FFrame = 0;
    FPlaysDone = 0;
  }
  FPlaying = true;
  FDeadline = Now + Delay(FFrame);
}

void TAnimationPlayer::TogglePlay(int64_t Now) {
  if (FPlaying)
    Pause();
  else
    Play(Now);
}

void TAnimationPlayer::Next() {
  FPlaying = false;
  // From the default image, -1 + 1 gives frame 0 without a special case.
  if (!FDelays.empty())
    FFrame = FFrame + 1 < FrameCount() ? FFrame + 1 : 0;
}

void TAnimationPlayer::Previous() {
  FPlaying = false;
  if (!FDelays.empty())
    FFrame = FFrame > 0 ? FFrame - 1 : FrameCount() - 1;
}

void TAnimationPlayer::Show(int32_t Index) {
  FPlaying = false;
  if (Index >= 0 && Index < FrameCount())
    FFrame = Index;
}

// The next deadline counts from the old one, not from Now, so small delays in calling do not add
// up: due at 100 with a next delay of 50, a tick at 104 gives 150, while one at 400 gives 410.
bool TAnimationPlayer::Tick(int64_t Now) {
  if (!FPlaying || Now < FDeadline)
    return false;
  if (FFrame + 1 < FrameCount()) {
    ++FFrame;
  } else {
    // A play counts as done when its last frame's time is up, not when that frame appears.
    ++FPlaysDone;
    if (FPlays != 0 && FPlaysDone >= FPlays) {
      FPlaying = false; // the last frame of the last play stays
      return false;
    }
    FFrame = 0;
  }
  // Late ticks do not pile up: the new frame stays at least the shortest delay from now.
  FDeadline = std::max(FDeadline + Delay(FFrame), Now + int64_t{MinimumDelayMs});
  return true;
}

std::string AnimationStatusText(const TAnimationPlayer& Player,
                                const std::optional<std::string>& Problem) {
  const std::string Plays =
      Player.Plays() == 0 ? "plays endlessly" : "plays " + std::to_string(Player.Plays());
  std::string Text;
  if (Player.Frame() < 0)
    Text =
        "Default image \u00B7 " + std::to_string(Player.FrameCount()) + " frames \u00B7 " + Plays;
  else {
    const int32_t Frame = Player.Frame();
    Text = "Frame " + std::to_string(Frame + 1) + " of " + std::to_string(Player.FrameCount()) +
           " \u00B7 delay " + std::to_string(Player.FileDelay(Frame)) + " ms";
    if (Player.FileDelay(Frame) < Player.Delay(Frame))
      Text += ", played as " + std::to_string(Player.Delay(Frame)) + " ms";
    Text += " \u00B7 " + Plays;
  }
  if (Problem)
    Text += " \u00B7 " + *Problem;
  return Text;
}
