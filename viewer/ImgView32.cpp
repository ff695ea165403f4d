#include "ImgView32.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

TImgView32::TImgView32(QWidget* Parent) : QAbstractScrollArea(Parent) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFrameShape(QFrame::NoFrame);
  viewport()->setAutoFillBackground(false);
  FBitmap.SetOnChange([this] { BitmapChanged(); });
}

void TImgView32::BitmapChanged() {
  UpdateScrollBars();
  viewport()->update();
}

void TImgView32::UpdateScrollBars() {
  const QSize View = viewport()->size();
  horizontalScrollBar()->setPageStep(View.width());
  verticalScrollBar()->setPageStep(View.height());
  horizontalScrollBar()->setRange(0, std::max(0, FBitmap.GetWidth() - View.width()));
  verticalScrollBar()->setRange(0, std::max(0, FBitmap.GetHeight() - View.height()));
}

void TImgView32::resizeEvent(QResizeEvent* Event) {
  QAbstractScrollArea::resizeEvent(Event);
  UpdateScrollBars();
}

void TImgView32::scrollContentsBy(int, int) {
  viewport()->update();
}

void TImgView32::paintEvent(QPaintEvent* Event) {
  QPainter Painter(viewport());
  Painter.fillRect(Event->rect(), Qt::white);
  if (FBitmap.Empty() || !FBitmap.Bits())
    return;

  const int X0 = -horizontalScrollBar()->value();
  const int Y0 = -verticalScrollBar()->value();
  const QRect Target(X0, Y0, FBitmap.GetWidth(), FBitmap.GetHeight());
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
  Painter.drawImage(Visible.topLeft(), Image, Visible.translated(-X0, -Y0));
}
