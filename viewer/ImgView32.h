// A scrolling view of a 32-bit ARGB bitmap: the bitmap top-left, drawn nearest-neighbour at the
// view's scale (1 unless the user zooms), with scroll bars only when the bitmap is larger than
// the view and a size grip in the corner between them. Pixels that are not fully opaque are
// drawn over a light checkerboard so that transparency stays visible.
//
// Zoom: Ctrl + mouse wheel zooms around the mouse; Ctrl++ (also Ctrl+=), Ctrl+- and Ctrl+0
// (back to 1) zoom around the view's centre while the view is on screen. The scale goes in
// steps of 2 from 1/8 to 32.
#pragma once

#include "platform/Bitmap32.h"

#include <QAbstractScrollArea>
#include <QPointF>

class TImgView32 : public QAbstractScrollArea {
  Q_OBJECT

public:
  explicit TImgView32(QWidget* Parent = nullptr);

  TBitmap32& Bitmap() { return FBitmap; }
  const TBitmap32& Bitmap() const { return FBitmap; }

  // Side of one checkerboard square in pixels of the view.
  static constexpr int CheckerSize = 8;
  // The zoom steps: the scale is 2^step.
  static constexpr int MinZoomStep = -3; // 1/8
  static constexpr int MaxZoomStep = 5;  // 32

  double Scale() const;
  int ZoomStep() const { return FZoomStep; }
  // Sets the zoom step (clamped to MinZoomStep..MaxZoomStep) so that the bitmap point under
  // Anchor (viewport coordinates) stays where it is, as far as the scroll ranges allow.
  void SetZoomStep(int Step, QPointF Anchor);
  // The same around the viewport's centre.
  void SetZoomStep(int Step);
  void ZoomIn() { SetZoomStep(FZoomStep + 1); }
  void ZoomOut() { SetZoomStep(FZoomStep - 1); }
  void ResetZoom() { SetZoomStep(0); }

  // The bitmap's size on screen at the current scale.
  QSize ScaledSize() const;

protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void scrollContentsBy(int Dx, int Dy) override;
  void wheelEvent(QWheelEvent* Event) override;

private:
  void BitmapChanged();
  void UpdateScrollBars();

  TBitmap32 FBitmap;
  int FZoomStep = 0;
  // Wheel movement of less than one notch, kept until it adds up (touchpads send small steps).
  int FWheelRemainder = 0;
};
