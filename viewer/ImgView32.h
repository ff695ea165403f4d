// A scrolling view of a 32-bit ARGB bitmap: the bitmap at scale 1, top-left, drawn pixel for
// pixel, with scroll bars only when the bitmap is larger than the view. Pixels that are not
// fully opaque are drawn over a light checkerboard so that transparency stays visible.
#pragma once

#include "platform/Bitmap32.h"

#include <QAbstractScrollArea>

class TImgView32 : public QAbstractScrollArea {
  Q_OBJECT

public:
  explicit TImgView32(QWidget* Parent = nullptr);

  TBitmap32& Bitmap() { return FBitmap; }
  const TBitmap32& Bitmap() const { return FBitmap; }

  // Side of one checkerboard square in pixels.
  static constexpr int CheckerSize = 8;

protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void scrollContentsBy(int Dx, int Dy) override;

private:
  void BitmapChanged();
  void UpdateScrollBars();

  TBitmap32 FBitmap;
};
