// What the window adds around its preview beyond the plain view: View > "Apply tRNS
// Transparency" and View > "Fit to Window" (both off at start), the readout panel in the status
// bar (zoom, frame and the pixel under the mouse with the file's own samples, shown only while
// the preview is), and Help > About. Kept apart from the window's own code; the window creates
// it once its controls and menus exist and draws every preview through DrawPreview.
#pragma once

#include "png32/FileSamples.h"
#include "png32/PortableNetworkGraphic32.h"

#include <QObject>
#include <QPointF>

#include <memory>
#include <optional>
#include <string>

class QAction;
class QLabel;
class TFmPngLumora;

class TPreviewControls : public QObject {
  Q_OBJECT

public:
  explicit TPreviewControls(TFmPngLumora& Window);
  ~TPreviewControls() override;

  // Decodes Document into Bitmap as Bitmap.Assign(Document) does, with the tRNS chunk applied
  // while "Apply tRNS Transparency" is on. The samples read for the pixel readout go with the
  // previous image.
  void DrawPreview(TCustomBitmap32& Bitmap, TPortableNetworkGraphic32& Document);

  bool AppliesTransparency() const;
  // The frame readout of an animated file ("Frame 3/12, 100 ms", say); empty for none.
  void SetFrameText(const std::string& Text);
  // The panel's text as it stands (also while the panel is hidden).
  std::string PanelText() const;

  QAction* MIApplyTransparency = nullptr;
  QAction* MIFitToWindow = nullptr;
  QLabel* PreviewPanel = nullptr;

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  // Draws the open file again after the transparency choice changed.
  void RedrawPreview();
  void UpdatePanel();
  // The file's samples at a pixel, read from the image data the first time they are asked for.
  std::optional<TPngPixelSamples> SamplesAt(int32_t X, int32_t Y);

  TFmPngLumora& FWindow;
  std::string FFrameText;
  // The mouse over the preview, in viewport coordinates.
  std::optional<QPointF> FPointer;
  std::unique_ptr<TPngFileSamples> FSamples;
  bool FSamplesRead = false;
};
