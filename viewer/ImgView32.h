// A scrolling view of a 32-bit ARGB bitmap: the bitmap top-left, drawn nearest-neighbour at the
// view's scale (1 unless the user zooms), with scroll bars only when the bitmap is larger than
// the view and a size grip in the corner between them. Pixels that are not fully opaque are
// drawn over a light checkerboard so that transparency stays visible.
//
// Zoom: Ctrl + mouse wheel zooms around the mouse; Ctrl++ (also Ctrl+=), Ctrl+- and Ctrl+0
// (back to 1) zoom around the view's centre while the view is on screen. The scale goes in
// steps of 2 from 1/8 to 32.
//
// Fit to window (off unless turned on): the bitmap is scaled down to fit the view, never up, and
// centred; a zoom key or Ctrl + wheel leaves it and zooms from the step nearest the fitted scale.
#pragma once

#include "platform/Bitmap32.h"

#include <QAbstractScrollArea>
#include <QPoint>
#include <QPointF>

#include <optional>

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

  // The scale the bitmap is shown at: the zoom step's, or while fitting the fitted one.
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

  bool FitToWindow() const { return FFitToWindow; }
  // Turns fitting on or off; the zoom step is kept for when it goes off.
  void SetFitToWindow(bool Value);
  // The scale that fits the bitmap into the view without scroll bars, at most 1.
  double FitScale() const;
  // Where the bitmap's top-left corner lies in viewport coordinates.
  QPointF Origin() const;
  // The bitmap pixel under a viewport point, or nothing outside the bitmap.
  std::optional<QPoint> PixelAt(QPointF ViewportPoint) const;

signals:
  // The scale, the placement or the fitting changed.
  void ViewChanged();
  // Fitting went on or off (a zoom key ends it).
  void FitToWindowChanged(bool Fitting);

protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void scrollContentsBy(int Dx, int Dy) override;
  void wheelEvent(QWheelEvent* Event) override;

private:
  // The zoom keys and Ctrl + wheel: leave fitting first, from the step nearest its scale.
  void ZoomByUser(int Delta);
  void BitmapChanged();
  void UpdateScrollBars();

  TBitmap32 FBitmap;
  int FZoomStep = 0;
  bool FFitToWindow = false;
  // Wheel movement of less than one notch, kept until it adds up (touchpads send small steps).
  int FWheelRemainder = 0;
};
