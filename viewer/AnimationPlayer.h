// The playing state of an animation in the window, free of any window framework and of any
// clock: which frame is shown, whether it plays, when the next frame is due and how many plays
// are done. Times are milliseconds on whatever clock the caller keeps; the window passes a
// monotonic clock, the tests a fake one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TAnimationPlayer {
public:
  // The shortest time a frame stays: a delay of 0 (or below this) plays at this pace, so that
  // the window keeps handling input while an animation plays as fast as it can.
  static constexpr uint32_t MinimumDelayMs = 10;

  // Frame K stays Delays[K] milliseconds; Plays 0 plays without end. Starts paused on the
  // default image (no frame, Frame() -1), as the preview shows a file when it opens.
  void Open(std::vector<uint32_t> Delays, uint32_t Plays);
  // No animation: no frames, paused.
  void Close();
  // Only the first Count frames remain (the others cannot be composed).
  void Truncate(int32_t Count);

  int32_t FrameCount() const { return static_cast<int32_t>(FDelays.size()); }
  // The frame shown, from 0; -1 while the default image is shown as the file opened.
  int32_t Frame() const { return FFrame; }
  bool Playing() const { return FPlaying; }
  uint32_t Plays() const { return FPlays; }
  // The plays completed since playing started from the first frame.
  uint32_t PlaysDone() const { return FPlaysDone; }
  // The time frame Index stays, at least MinimumDelayMs.
  uint32_t Delay(int32_t Index) const;
  // The delay the file gives frame Index.
  uint32_t FileDelay(int32_t Index) const;
  // While playing: the time the next frame is due.
  std::optional<int64_t> Deadline() const;

  // Plays from the frame shown, or from the first frame when none is shown or every play has
  // ended; the frame shown stays its delay from Now.
  void Play(int64_t Now);
  void Pause() { FPlaying = false; }
  void TogglePlay(int64_t Now);
  // Pauses and shows the next frame (after the last, the first) or the previous one (before
  // the first, or from the default image, the last).
  void Next();
  void Previous();
  // Pauses and shows frame Index; an Index outside the frames only pauses.
  void Show(int32_t Index);
  // Shows the next frame when it is due at Now: at most one frame a call. After the last frame
  // of the last play the animation stays on it, paused. True when the frame changed.
  bool Tick(int64_t Now);

private:
  std::vector<uint32_t> FDelays;
  uint32_t FPlays = 0;
  uint32_t FPlaysDone = 0;
  int32_t FFrame = -1;
  bool FPlaying = false;
  int64_t FDeadline = 0;
};

// The bar's text: "Default image · 5 frames · plays endlessly" before a frame is shown, then
// "Frame 2 of 5 · delay 100 ms · plays 3" (frames counted from 1; a delay below the shortest
// one reads "delay 0 ms, played as 10 ms"); a problem of the animation follows as " · PROBLEM".
std::string AnimationStatusText(const TAnimationPlayer& Player,
                                const std::optional<std::string>& Problem = {});
