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
  auto Key = [this](const QList<QKeySequence>& Keys, void (TImgView32::*Zoom)()) {
    for (const QKeySequence& Sequence : Keys) {
      auto* Shortcut = new QShortcut(Sequence, this);
      Shortcut->setContext(Qt::WindowShortcut);
      connect(Shortcut, &QShortcut::activated, this, Zoom);
    }
  };
  Key({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
      &TImgView32::ZoomIn);
  Key({QKeySequence(Qt::CTRL | Qt::Key_Minus)}, &TImgView32::ZoomOut);
  Key({QKeySequence(Qt::CTRL | Qt::Key_0)}, &TImgView32::ResetZoom);
}

double TImgView32::Scale() const {
  return std::ldexp(1.0, FZoomStep);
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
}

void TImgView32::BitmapChanged() {
  UpdateScrollBars();
  viewport()->update();
}

void TImgView32::UpdateScrollBars() {
  const QSize View = viewport()->size();
  const QSize Shown = ScaledSize();
  horizontalScrollBar()->setPageStep(View.width());
  verticalScrollBar()->setPageStep(View.height());
  horizontalScrollBar()->setRange(0, std::max(0, Shown.width() - View.width()));
  verticalScrollBar()->setRange(0, std::max(0, Shown.height() - View.height()));
}

void TImgView32::resizeEvent(QResizeEvent* Event) {
  QAbstractScrollArea::resizeEvent(Event);
  UpdateScrollBars();
}

void TImgView32::scrollContentsBy(int, int) {
  viewport()->update();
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
  if (Steps != 0)
    SetZoomStep(FZoomStep + Steps, Event->position());
  Event->accept();
}

void TImgView32::paintEvent(QPaintEvent* Event) {
  QPainter Painter(viewport());
  Painter.fillRect(Event->rect(), Qt::white);
  if (FBitmap.Empty() || !FBitmap.Bits())
    return;

  const int X0 = -horizontalScrollBar()->value();
  const int Y0 = -verticalScrollBar()->value();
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
  if (FZoomStep == 0) {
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
