// The bar under the preview that plays an animated file: Previous, Play / Pause and Next
// buttons and the frame's number and delay. It is shown only while an animated file is open;
// the file opens paused on the default image as the preview shows it. Keys while the bar is
// shown: Space plays or pauses, "." shows the next frame, "," the previous one.
//
// The frames come from the library's composer and replace the preview's bitmap as they are
// shown. The bar keeps no time of its own: a timer asks it to advance when the next frame is
// due, by the clock it is given (a monotonic clock unless a test sets another).
#pragma once

#include "AnimationPlayer.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QTimer;
class QToolButton;
class TAnimationComposer;
class TImgView32;
class TPortableNetworkGraphic32;

class TAnimationBar : public QWidget {
  Q_OBJECT

public:
  explicit TAnimationBar(QWidget* Parent = nullptr);
  ~TAnimationBar() override;

  // Reads the animation of Document (which must stay unchanged until Close) and shows the bar
  // when it is animated; its frames go into View's bitmap. A file that is not animated leaves
  // the bar closed and hidden.
  void Open(const TPortableNetworkGraphic32& Document, TImgView32& View);
  // Forgets the animation and hides the bar: before the document changes.
  void Close();
  bool IsOpen() const { return FComposer != nullptr; }

  // Milliseconds of the clock the bar plays by.
  void SetClock(std::function<int64_t()> Clock) { FClock = std::move(Clock); }
  // Shows the frames that are due by the clock; the timer calls it.
  void Advance();

  const TAnimationPlayer& Player() const { return FPlayer; }
  // The bar's text as shown.
  QString StatusText() const;

  void TogglePlay();
  void NextFrame();
  void PreviousFrame();
  // Pauses on frame Index (from 0, in play order) and puts it on the preview; an Index past
  // the frames that compose only pauses.
  void ShowFrameAt(int32_t Index);
  // Puts the frame shown back on the preview (after the window drew the default image again).
  void Reshow();

signals:
  // The frame readout for the status bar ("Frame 2 of 5 · delay 70 ms · plays 3"), empty
  // while no frame is shown.
  void FrameTextChanged(const QString& Text);

public:
  QToolButton* PreviousButton = nullptr;
  QToolButton* PlayButton = nullptr;
  QToolButton* NextButton = nullptr;
  QLabel* FrameLabel = nullptr;

private:
  // Puts the player's frame on the preview (composing it), then updates the buttons, the text
  // and the timer.
  void ShowFrame();
  void UpdateControls();

  TAnimationPlayer FPlayer;
  std::unique_ptr<TAnimationComposer> FComposer;
  TImgView32* FView = nullptr;
  QTimer* FTimer = nullptr;
  std::function<int64_t()> FClock;
};
