#include "ImgView32.h"

#include <QImage>
#include <QKeySequence>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QSizeGrip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

TImgView32::TImgView32(QWidget* Parent) : QAbstractScrollArea(Parent) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFrameShape(QFrame::NoFrame);
  viewport()->setAutoFillBackground(false);
  // Shown by the scroll area only while both scroll bars are.
  auto* Grip = new QSizeGrip(this);
  Grip->setObjectName("SizeGrip");
  setCornerWidget(Grip);
  FBitmap.SetOnChange([this] { BitmapChanged(); });

  // Window-wide keys that act only while the view is on screen.
  // Delta +1 and -1 step in and out, 0 goes back to scale 1.
  auto Key = [this](const QList<QKeySequence>& Keys, int Delta) {
    for (const QKeySequence& Sequence : Keys) {
      auto* Shortcut = new QShortcut(Sequence, this);
      Shortcut->setContext(Qt::WindowShortcut);
      connect(Shortcut, &QShortcut::activated, this, [this, Delta] { ZoomByUser(Delta); });
    }
  };
  Key({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)}, 1);
  Key({QKeySequence(Qt::CTRL | Qt::Key_Minus)}, -1);
  Key({QKeySequence(Qt::CTRL | Qt::Key_0)}, 0);
}

void TImgView32::ZoomByUser(int Delta) {
  if (!FFitToWindow) {
    SetZoomStep(Delta == 0 ? 0 : FZoomStep + Delta);
    return;
  }
  // From the fitted scale: in to the next step above it, out to the next below.
  const double Log = std::log2(FitScale());
  const int Step = Delta == 0  ? 0
                   : Delta > 0 ? static_cast<int>(std::floor(Log + 1e-9)) + Delta
                               : static_cast<int>(std::ceil(Log - 1e-9)) + Delta;
  SetFitToWindow(false);
  const QPointF Centre = QRectF(viewport()->rect()).center();
  FZoomStep = std::clamp(Step, MinZoomStep, MaxZoomStep);
  UpdateScrollBars();
  const QSize Shown = ScaledSize();
  horizontalScrollBar()->setValue((Shown.width() - static_cast<int>(Centre.x() * 2)) / 2);
  verticalScrollBar()->setValue((Shown.height() - static_cast<int>(Centre.y() * 2)) / 2);
  viewport()->update();
  emit ViewChanged();
}

void TImgView32::SetFitToWindow(bool Value) {
  if (Value == FFitToWindow)
    return;
  FFitToWindow = Value;
  UpdateScrollBars();
  viewport()->update();
  emit FitToWindowChanged(Value);
  emit ViewChanged();
}

double TImgView32::FitScale() const {
  if (FBitmap.Empty())
    return 1.0;
  // The view without scroll bars: a fitted bitmap never needs them.
  const QSize View = maximumViewportSize();
  return std::min({1.0, static_cast<double>(View.width()) / FBitmap.GetWidth(),
                   static_cast<double>(View.height()) / FBitmap.GetHeight()});
}

QPointF TImgView32::Origin() const {
  if (!FFitToWindow)
    return QPointF(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  const QSize View = viewport()->size();
  const QSize Shown = ScaledSize();
  // Whole pixels, so that the image is drawn unblended.
  const int Left = (View.width() - Shown.width()) / 2;
  const int Top = (View.height() - Shown.height()) / 2;
  return QPointF(Left, Top);
}

std::optional<QPoint> TImgView32::PixelAt(QPointF ViewportPoint) const {
  const QPointF At = (ViewportPoint - Origin()) / Scale();
  const int X = static_cast<int>(std::floor(At.x())), Y = static_cast<int>(std::floor(At.y()));
  if (X < 0 || Y < 0 || X >= FBitmap.GetWidth() || Y >= FBitmap.GetHeight())
    return std::nullopt;
  return QPoint(X, Y);
}

double TImgView32::Scale() const {
  return FFitToWindow ? FitScale() : std::ldexp(1.0, FZoomStep);
}

QSize TImgView32::ScaledSize() const {
  // A bitmap of at least one pixel keeps at least one pixel on screen.
  auto Side = [this](int32_t Pixels) {
    return Pixels == 0 ? 0 : std::max(1, static_cast<int>(std::ceil(Pixels * Scale())));
  };
  return QSize(Side(FBitmap.GetWidth()), Side(FBitmap.GetHeight()));
}

void TImgView32::SetZoomStep(int Step) {
  SetZoomStep(Step, QRectF(viewport()->rect()).center());
}

void TImgView32::SetZoomStep(int Step, QPointF Anchor) {
  Step = std::clamp(Step, MinZoomStep, MaxZoomStep);
  if (Step == FZoomStep)
    return;
  // The bitmap point under the anchor, in bitmap pixels.
  const double Old = Scale();
  const QPointF Point((Anchor.x() + horizontalScrollBar()->value()) / Old,
                      (Anchor.y() + verticalScrollBar()->value()) / Old);
  FZoomStep = Step;
  UpdateScrollBars();
  horizontalScrollBar()->setValue(static_cast<int>(std::lround(Point.x() * Scale() - Anchor.x())));
  verticalScrollBar()->setValue(static_cast<int>(std::lround(Point.y() * Scale() - Anchor.y())));
  viewport()->update();
  emit ViewChanged();
}

void TImgView32::BitmapChanged() {
  UpdateScrollBars();
  viewport()->update();
  emit ViewChanged();
}

void TImgView32::UpdateScrollBars() {
  const QSize View = viewport()->size();
  const QSize Shown = ScaledSize();
  horizontalScrollBar()->setPageStep(View.width());
  verticalScrollBar()->setPageStep(View.height());
  // A fitted bitmap lies within the view; rounding up its scaled size must not add bars.
  const bool Fits = FFitToWindow;
  horizontalScrollBar()->setRange(0, Fits ? 0 : std::max(0, Shown.width() - View.width()));
  verticalScrollBar()->setRange(0, Fits ? 0 : std::max(0, Shown.height() - View.height()));
}

void TImgView32::resizeEvent(QResizeEvent* Event) {
  QAbstractScrollArea::resizeEvent(Event);
  UpdateScrollBars();
  if (FFitToWindow)
    emit ViewChanged();
}

void TImgView32::scrollContentsBy(int, int) {
  viewport()->update();
  emit ViewChanged();
}

void TImgView32::wheelEvent(QWheelEvent* Event) {
  if (!(Event->modifiers() & Qt::ControlModifier)) {
    FWheelRemainder = 0;
    QAbstractScrollArea::wheelEvent(Event);
    return;
  }
  // One notch (120) is one zoom step; up zooms in.
  FWheelRemainder += Event->angleDelta().y();
  const int Steps = FWheelRemainder / 120;
  FWheelRemainder -= Steps * 120;
  if (Steps != 0 && FFitToWindow)
    ZoomByUser(Steps > 0 ? 1 : -1);
  else if (Steps != 0)
    SetZoomStep(FZoomStep + Steps, Event->position());
  Event->accept();
}

void TImgView32::paintEvent(QPaintEvent* Event) {
  QPainter Painter(viewport());
  Painter.fillRect(Event->rect(), Qt::white);
  if (FBitmap.Empty() || !FBitmap.Bits())
    return;

  const QPointF Corner = Origin();
  const int X0 = static_cast<int>(Corner.x());
  const int Y0 = static_cast<int>(Corner.y());
  const QRect Target(QPoint(X0, Y0), ScaledSize());
  const QRect Visible = Target.intersected(Event->rect());
  if (Visible.isEmpty())
    return;

  // The checkerboard is anchored at the bitmap's origin so it scrolls with the image.
  const QColor Light(0xFF, 0xFF, 0xFF), Dark(0xCC, 0xCC, 0xCC);
  const int FirstCol = (Visible.left() - X0) / CheckerSize;
  const int FirstRow = (Visible.top() - Y0) / CheckerSize;
  for (int Row = FirstRow; Y0 + Row * CheckerSize <= Visible.bottom(); ++Row)
    for (int Col = FirstCol; X0 + Col * CheckerSize <= Visible.right(); ++Col) {
      const QRect Square(X0 + Col * CheckerSize, Y0 + Row * CheckerSize, CheckerSize, CheckerSize);
      Painter.fillRect(Square.intersected(Visible), (Row + Col) % 2 ? Dark : Light);
    }

  // The bitmap's own memory, read in place: its rows are Width pixels of B, G, R, A bytes.
  const QImage Image(reinterpret_cast<const uchar*>(FBitmap.Bits()), FBitmap.GetWidth(),
                     FBitmap.GetHeight(), static_cast<qsizetype>(FBitmap.GetWidth()) * 4,
                     QImage::Format_ARGB32);
  Painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  if (Scale() == 1.0) {
    Painter.drawImage(Visible.topLeft(), Image, Visible.translated(-X0, -Y0));
    return;
  }
  // Only the bitmap pixels that reach the visible part are drawn, each as a block of the
  // scaled size (or, below scale 1, sampled).
  const double S = Scale();
  const int Left = static_cast<int>(std::floor((Visible.left() - X0) / S));
  const int Top = static_cast<int>(std::floor((Visible.top() - Y0) / S));
  const int Right =
      std::min(FBitmap.GetWidth(), static_cast<int>(std::ceil((Visible.right() + 1 - X0) / S)));
  const int Bottom =
      std::min(FBitmap.GetHeight(), static_cast<int>(std::ceil((Visible.bottom() + 1 - Y0) / S)));
  const QRect Source(Left, Top, Right - Left, Bottom - Top);
  const QRectF Dest(X0 + Left * S, Y0 + Top * S, Source.width() * S, Source.height() * S);
  Painter.setClipRect(Visible);
  Painter.drawImage(Dest, Image, Source);
}
