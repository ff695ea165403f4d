#include "PreviewControls.h"

#include "AboutBox.h"
#include "PNGLumoraMain.h"
#include "PreviewReadout.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStatusBar>

TPreviewControls::TPreviewControls(TFmPngLumora& Window) : FWindow(Window) {
  QMenu* View = Window.MIView;
  MIApplyTransparency = View->addAction("Apply tRNS &Transparency");
  MIApplyTransparency->setObjectName("MIApplyTransparency");
  MIApplyTransparency->setCheckable(true);
  MIApplyTransparency->setChecked(false);
  MIApplyTransparency->setStatusTip("Show the transparency of the tRNS chunk in the preview");
  MIFitToWindow = View->addAction("&Fit to Window");
  MIFitToWindow->setObjectName("MIFitToWindow");
  MIFitToWindow->setCheckable(true);
  MIFitToWindow->setChecked(false);
  MIFitToWindow->setStatusTip("Scale large images down to fit the preview");

  connect(MIApplyTransparency, &QAction::toggled, this, [this] { RedrawPreview(); });
  TImgView32* Preview = Window.ImgView32;
  connect(MIFitToWindow, &QAction::toggled, Preview, &TImgView32::SetFitToWindow);
  connect(Preview, &TImgView32::FitToWindowChanged, MIFitToWindow, &QAction::setChecked);
  connect(Preview, &TImgView32::ViewChanged, this, [this] { UpdatePanel(); });
  connect(Window.MIAbout, &QAction::triggered, &Window, [&Window] { ShowAboutBox(&Window); });

  // The second panel, right of the window's own; hidden while it has nothing to say.
  PreviewPanel = new QLabel(Window.StatusBar);
  PreviewPanel->setObjectName("PreviewPanel");
  Window.StatusBar->addWidget(PreviewPanel, 1);
  PreviewPanel->hide();
  connect(Window.StatusBar, &QStatusBar::messageChanged, this, [this] { UpdatePanel(); });

  Preview->viewport()->setMouseTracking(true);
  Preview->viewport()->installEventFilter(this);
  Window.PnPaintBox->installEventFilter(this);
}

TPreviewControls::~TPreviewControls() = default;

bool TPreviewControls::AppliesTransparency() const {
  return MIApplyTransparency->isChecked();
}

void TPreviewControls::DrawPreview(TCustomBitmap32& Bitmap, TPortableNetworkGraphic32& Document) {
  FSamples.reset();
  FSamplesRead = false;
  if (!AppliesTransparency()) {
    Bitmap.Assign(Document);
    return;
  }
  // As Assign: one resize, then the draw, and the change notice even after a failure.
  Bitmap.BeginUpdate();
  try {
    Bitmap.SetSize(Document.ImageHeader().GetWidth(), Document.ImageHeader().GetHeight());
    Document.DrawToBitmap32WithTransparency(Bitmap);
  } catch (...) {
    Bitmap.EndUpdate();
    try {
      Bitmap.Changed();
    } catch (...) {
    }
    throw;
  }
  Bitmap.EndUpdate();
  Bitmap.Changed();
}

void TPreviewControls::RedrawPreview() {
  // Only an image on show is drawn again: a file that failed to decode keeps its empty preview
  // (and its one message).
  TBitmap32& Bitmap = FWindow.ImgView32->Bitmap();
  if (Bitmap.Empty())
    return;
  try {
    DrawPreview(Bitmap, FWindow.PngFile());
  } catch (const std::exception& E) {
    Bitmap.SetSize(0, 0);
    Bitmap.Changed();
    ShowException(E, &FWindow);
  }
}

void TPreviewControls::SetFrameText(const std::string& Text) {
  FFrameText = Text;
  UpdatePanel();
}

std::optional<TPngPixelSamples> TPreviewControls::SamplesAt(int32_t X, int32_t Y) {
  if (!FSamplesRead) {
    FSamplesRead = true;
    TPortableNetworkGraphic32& Document = FWindow.PngFile();
    const TBitmap32& Bitmap = FWindow.ImgView32->Bitmap();
    // Only for the image on show: a file that failed to open may have left another one.
    if (Document.ImageHeader().GetWidth() == Bitmap.GetWidth() &&
        Document.ImageHeader().GetHeight() == Bitmap.GetHeight()) {
      try {
        FSamples = std::make_unique<TPngFileSamples>(Document);
      } catch (const std::exception&) {
        FSamples.reset(); // the readout goes without the file's samples
      }
    }
  }
  return FSamples ? FSamples->At(X, Y) : std::nullopt;
}

std::string TPreviewControls::PanelText() const {
  return PreviewPanel->text().toStdString();
}

void TPreviewControls::UpdatePanel() {
  const TImgView32& Preview = *FWindow.ImgView32;
  std::string Pixel;
  if (FPointer)
    if (const auto At = Preview.PixelAt(*FPointer)) {
      const TBitmap32& Bitmap = Preview.Bitmap();
      Pixel = PixelReadoutText(At->x(), At->y(), Bitmap.ScanLine(At->y())[At->x()],
                               SamplesAt(At->x(), At->y()));
    }
  // The zoom is worth a word once it is not the plain scale 1, or while the mouse reads pixels.
  const bool Plain = Preview.Scale() == 1.0 && !Preview.FitToWindow();
  const std::string Zoom = Plain && Pixel.empty()
                               ? std::string()
                               : ZoomReadoutText(Preview.Scale(), Preview.FitToWindow());
  const std::string Text = PreviewPanelText(Zoom, FFrameText, Pixel);
  PreviewPanel->setText(QString::fromStdString(Text));
  // A message (a hint, a chunk's size) has the status bar to itself: the panel shows only
  // without one, and is looked at again whenever the message changes.
  if (Text.empty() || !FWindow.PnPaintBox->isVisible())
    PreviewPanel->hide();
  else if (FWindow.StatusBar->currentMessage().isEmpty())
    PreviewPanel->show();
}

bool TPreviewControls::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FWindow.PnPaintBox) {
    if (Event->type() == QEvent::Show || Event->type() == QEvent::Hide)
      UpdatePanel();
  } else if (Watched == FWindow.ImgView32->viewport()) {
    if (Event->type() == QEvent::MouseMove) {
      FPointer = static_cast<QMouseEvent*>(Event)->position();
      UpdatePanel();
    } else if (Event->type() == QEvent::Leave) {
      FPointer.reset();
      UpdatePanel();
    }
  }
  return QObject::eventFilter(Watched, Event);
}
