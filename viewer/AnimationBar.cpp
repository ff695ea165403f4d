/*
 * Plays an animation into the preview: FPlayer decides which frame is due, FComposer makes its
 * pixels, and the bar assigns the composer's canvas to the view's bitmap. Buttons, keys and the
 * timer change FPlayer first, then go through ShowFrame when pixels may have changed, or straight
 * to UpdateControls, which also sets the timer for the next deadline. A non-null FComposer marks
 * the bar as open; FView is set and cleared along with it, so the slots test FComposer before they
 * touch either.
 */
#include "AnimationBar.h"

#include "ImgView32.h"
#include "png32/AnimationComposer.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

TAnimationBar::TAnimationBar(QWidget* Parent) : QWidget(Parent) {
  setObjectName("AnimationBar");
  auto* Layout = new QHBoxLayout(this);
  Layout->setContentsMargins(4, 2, 4, 2);
  auto MakeButton = [&](const char* Name, const QString& Text, const QString& Tip) {
    auto* Button = new QToolButton(this);
    Button->setObjectName(Name);
    Button->setText(Text);
    Button->setToolTip(Tip);
    Layout->addWidget(Button);
    return Button;
  };
  PreviousButton = MakeButton("PreviousFrameButton", "Previous", "Previous frame (,)");
  PlayButton = MakeButton("PlayButton", "Play", "Play or pause (Space)");
  NextButton = MakeButton("NextFrameButton", "Next", "Next frame (.)");
  FrameLabel = new QLabel(this);
  FrameLabel->setObjectName("FrameLabel");
  Layout->addWidget(FrameLabel, 1);
  connect(PreviousButton, &QToolButton::clicked, this, &TAnimationBar::PreviousFrame);
  connect(PlayButton, &QToolButton::clicked, this, &TAnimationBar::TogglePlay);
  connect(NextButton, &QToolButton::clicked, this, &TAnimationBar::NextFrame);
  // The keys work in the whole window while the bar is shown (a hidden bar's keys are off).
  for (const auto& [Key, Slot] : {std::pair{Qt::Key_Space, &TAnimationBar::TogglePlay},
                                  {Qt::Key_Period, &TAnimationBar::NextFrame},
                                  {Qt::Key_Comma, &TAnimationBar::PreviousFrame}}) {
    auto* Shortcut = new QShortcut(QKeySequence(Key), this);
    Shortcut->setContext(Qt::WindowShortcut);
    connect(Shortcut, &QShortcut::activated, this, Slot);
  }

  FTimer = new QTimer(this);
  // One shot per frame, since delays differ: UpdateControls works out the wait anew after each
  // step.
  FTimer->setSingleShot(true);
  connect(FTimer, &QTimer::timeout, this, &TAnimationBar::Advance);
  // The clock function shares ownership of the elapsed timer, which therefore lives until SetClock
  // replaces the function or the bar is destroyed.
  auto Monotonic = std::make_shared<QElapsedTimer>();
  Monotonic->start();
  FClock = [Monotonic] { return Monotonic->elapsed(); };
  hide();
}

// Defined here because deleting FComposer needs the complete TAnimationComposer, which the header
// only declares.
TAnimationBar::~TAnimationBar() = default;

void TAnimationBar::Open(const TPortableNetworkGraphic32& Document, TImgView32& View) {
  // Closing first means that the early return for a still image leaves nothing of the previous
  // animation behind.
  Close();
  auto Composer = std::make_unique<TAnimationComposer>(Document);
  if (!Composer->IsAnimated())
    return;
  std::vector<uint32_t> Delays;
  Delays.reserve(static_cast<size_t>(Composer->FrameCount()));
  for (int32_t I = 0; I < Composer->FrameCount(); ++I)
    Delays.push_back(FrameDelayMilliseconds(Composer->FrameControl(I)));
  // PlayCount must be read before the composer is moved into FComposer on the next line.
  FPlayer.Open(std::move(Delays), Composer->PlayCount());
  FComposer = std::move(Composer);
  FView = &View;
  UpdateControls();
  show();
}

void TAnimationBar::Close() {
  FTimer->stop();
  const bool WasOpen = FComposer != nullptr;
  FPlayer.Close();
  FComposer.reset();
  FView = nullptr;
  hide();
  // Sent last, when the state is already cleared, and not at all if no animation was open.
  if (WasOpen)
    emit FrameTextChanged({});
}

void TAnimationBar::Reshow() {
  // The canvas is copied only when the composer stands on the player's frame; otherwise, as with
  // the default image (frame -1), the bitmap is left alone.
  if (FComposer && FPlayer.Frame() >= 0 && FComposer->Position() == FPlayer.Frame())
    FView->Bitmap().Assign(FComposer->Canvas());
}

QString TAnimationBar::StatusText() const {
  return FrameLabel->text();
}

void TAnimationBar::TogglePlay() {
  if (!FComposer)
    return;
  const int32_t Before = FPlayer.Frame();
  FPlayer.TogglePlay(FClock());
  // Starting from the default image (-1 to 0) or again after the last play (say 4 to 0) changes
  // the frame, which must then be composed. Pausing or resuming changes just the controls.
  if (FPlayer.Frame() != Before)
    ShowFrame();
  else
    UpdateControls();
}

void TAnimationBar::NextFrame() {
  if (!FComposer)
    return;
  FPlayer.Next();
  ShowFrame();
}

void TAnimationBar::PreviousFrame() {
  if (!FComposer)
    return;
  FPlayer.Previous();
  ShowFrame();
}

void TAnimationBar::ShowFrameAt(int32_t Index) {
  if (!FComposer)
    return;
  FPlayer.Show(Index);
  ShowFrame();
}

void TAnimationBar::Advance() {
  if (!FComposer)
    return;
  // Tick also returns false when the timer fired early or the last play has ended; UpdateControls
  // then waits for the remaining time, or stops the timer and offers Play again.
  if (FPlayer.Tick(FClock()))
    ShowFrame();
  else
    UpdateControls();
}

void TAnimationBar::ShowFrame() {
  const int32_t Frame = FPlayer.Frame();
  if (Frame >= 0 && !FComposer->Seek(Frame)) {
    // The frame cannot be composed: the animation ends before it, on the last one that did.
    FPlayer.Truncate(FComposer->FrameCount());
    // Truncate stops playing only when no frame is left, so the pause is needed here for the other
    // cases.
    FPlayer.Pause();
    // Truncate may have moved the player back: with 3 frames left, frame 3 becomes frame 2, which
    // has to be composed in its turn. If that fails too, the bitmap keeps what it had.
    if (FPlayer.FrameCount() > 0 && FComposer->Seek(FPlayer.Frame()))
      FView->Bitmap().Assign(FComposer->Canvas());
  } else if (Frame >= 0) {
    FView->Bitmap().Assign(FComposer->Canvas());
  }
  UpdateControls();
}

void TAnimationBar::UpdateControls() {
  // The conditional makes a temporary optional, which the reference keeps alive until the method
  // ends.
  const auto& Problem = FComposer ? FComposer->Problem() : std::nullopt;
  const QString Text = QString::fromStdString(AnimationStatusText(FPlayer, Problem));
  FrameLabel->setText(Text);
  emit FrameTextChanged(FPlayer.Frame() >= 0 ? Text : QString());
  PlayButton->setText(FPlayer.Playing() ? "Pause" : "Play");
  const bool Any = FPlayer.FrameCount() > 0;
  PlayButton->setEnabled(Any);
  PreviousButton->setEnabled(Any);
  NextButton->setEnabled(Any);
  // An overdue frame waits 0 ms. The upper bound keeps the wait within int, as a 32-bit delay can
  // reach 4294967295 ms; if the timer then fires too early, Tick changes nothing and the rest is
  // waited for.
  if (const auto Deadline = FPlayer.Deadline())
    FTimer->start(static_cast<int>(std::clamp<int64_t>(*Deadline - FClock(), 0, 1 << 30)));
  else
    FTimer->stop();
}
