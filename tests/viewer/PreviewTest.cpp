// The preview's additions in the window: View > "Apply tRNS Transparency", View > "Fit to
// Window", the readout panel of the status bar (zoom and the pixel under the mouse with the
// file's own samples) and Help > About. Everything starts off, as the window always was.
#include "PngBuilder.h"
#include "WindowTesting.h"
#include "png/ExactInflate.h"
#include "png/InflateStream.h"
#include "viewer/AboutBox.h"
#include "viewer/PreviewControls.h"
#include "viewer/PreviewReadout.h"

#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QtTest>

#include <fstream>
#include <sstream>
#include <zlib.h>

namespace {

// A 4 × 2 palette image: index 0 opaque red, 1 green with alpha 99, 2 blue with alpha 0, 3
// past the tRNS entries.
Bytes PaletteWithAlpha() {
  PngBuilder B;
  B.Ihdr(4, 2, 8, 3)
      .Chunk("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9})
      .Chunk("tRNS", {255, 99, 0})
      .ImageData({0, 0, 1, 2, 3, 0, 3, 2, 1, 0})
      .Iend();
  return B.Data();
}

// A 3 × 2 RGB image of 16-bit samples; pixel (2, 1) is 0x1234 0x5678 0x9ABC, the tRNS key.
Bytes SixteenBitRgb() {
  Bytes Rows;
  for (int Y = 0; Y < 2; ++Y) {
    Rows.push_back(0);
    for (int X = 0; X < 3; ++X) {
      const bool Key = X == 2 && Y == 1;
      const Bytes Pixel = Key ? Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}
                              : Bytes{0x12, uint8_t(X), 0x56, uint8_t(Y), 0x9A, 0xBC};
      Rows.insert(Rows.end(), Pixel.begin(), Pixel.end());
    }
  }
  PngBuilder B;
  B.Ihdr(3, 2, 16, 2)
      .Chunk("tRNS", Concat({Be16(0x1234), Be16(0x5678), Be16(0x9ABC)}))
      .ImageData(Rows)
      .Iend();
  return B.Data();
}

// A grey image of Width × Height.
Bytes GreyImage(uint32_t Width, uint32_t Height) {
  Bytes Rows;
  for (uint32_t Y = 0; Y < Height; ++Y) {
    Rows.push_back(0);
    for (uint32_t X = 0; X < Width; ++X)
      Rows.push_back(uint8_t(X ^ Y));
  }
  PngBuilder B;
  B.Ihdr(Width, Height, 8, 0).ImageData(Rows).Iend();
  return B.Data();
}

QString ReadText(const char* Path) {
  std::ifstream File(Path, std::ios::binary);
  std::stringstream Text;
  Text << File.rdbuf();
  return QString::fromStdString(Text.str());
}

} // namespace

class PreviewTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TFmPngLumora> Window;
  QStringList Errors;

  void Open(const Bytes& File) {
    const auto Stream = StreamOf(File);
    Window->LoadFromStream(*Stream);
    QVERIFY2(Errors.isEmpty(), qPrintable(Errors.join("; ")));
  }

  TPreviewControls& Controls() { return Window->PreviewControls(); }

  void MoveMouse(QPoint At) {
    QWidget* Viewport = Window->ImgView32->viewport();
    QMouseEvent Event(QEvent::MouseMove, QPointF(At), Viewport->mapToGlobal(QPointF(At)),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Viewport, &Event);
  }

  void LeaveMouse() {
    QEvent Event(QEvent::Leave);
    QCoreApplication::sendEvent(Window->ImgView32->viewport(), &Event);
  }

  void Key(Qt::Key K) { QTest::keyClick(Window.get(), K, Qt::ControlModifier); }

  QString PanelText() { return QString::fromStdString(Controls().PanelText()); }

private slots:
  void init() {
    OpenTestWindow(Window, Errors);
    Window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
  }
  void cleanup() { CloseTestWindow(Window); }

  // Both options start off, the panel hidden: the window is the one it always was.
  void startsAsBefore() {
    QVERIFY(!Controls().MIApplyTransparency->isChecked());
    QVERIFY(!Controls().MIFitToWindow->isChecked());
    QVERIFY(Controls().MIApplyTransparency->isCheckable());
    QVERIFY(Controls().MIFitToWindow->isCheckable());
    QVERIFY(Controls().PreviewPanel->isHidden());
    Open(GreyImage(40, 30));
    QVERIFY(Controls().PreviewPanel->isHidden());
    QCOMPARE(Window->ImgView32->Scale(), 1.0);
    QCOMPARE(Window->ImgView32->Origin(), QPointF(0, 0));
  }

  // Off, tRNS is left out (alpha 255); on, each pixel takes the chunk's alpha and the
  // checkerboard shows through; the choice holds for files opened later, and off again
  // restores the opaque draw.
  void transparencyToggle() {
    Open(PaletteWithAlpha());
    const TBitmap32& Bitmap = Window->ImgView32->Bitmap();
    for (int X = 0; X < 4; ++X)
      QCOMPARE(Bitmap.ScanLine(0)[X] >> 24, 0xFFu);

    Controls().MIApplyTransparency->trigger();
    QVERIFY(Controls().MIApplyTransparency->isChecked());
    QCOMPARE(Bitmap.ScanLine(0)[0], 0xFFFF0000u);
    QCOMPARE(Bitmap.ScanLine(0)[1], 0x6300FF00u);
    QCOMPARE(Bitmap.ScanLine(0)[2], 0x000000FFu);
    QCOMPARE(Bitmap.ScanLine(0)[3], 0xFF090909u);
    // The fully transparent blue pixel (2, 0) shows the checkerboard's light square.
    const QImage Shot = Window->ImgView32->viewport()->grab().toImage();
    QCOMPARE(QColor(Shot.pixel(2, 0)), QColor(0xFF, 0xFF, 0xFF));

    Open(SixteenBitRgb());
    QCOMPARE(Bitmap.ScanLine(1)[2] >> 24, 0u);
    QCOMPARE(Bitmap.ScanLine(1)[1] >> 24, 0xFFu);

    Controls().MIApplyTransparency->trigger();
    QVERIFY(!Controls().MIApplyTransparency->isChecked());
    QCOMPARE(Bitmap.ScanLine(1)[2] >> 24, 0xFFu);
    QVERIFY(Errors.isEmpty());
  }

  // A large image is scaled down to fit and centred; a small one is centred at scale 1, never
  // scaled up; a zoom key leaves fitting and unchecks the item.
  void fitToWindow() {
    TImgView32* View = Window->ImgView32;
    Open(GreyImage(1200, 300));
    Controls().MIFitToWindow->trigger();
    QVERIFY(View->FitToWindow());
    const QSize Viewport = View->viewport()->size();
    const double Expected = std::min(Viewport.width() / 1200.0, Viewport.height() / 300.0);
    QVERIFY(Expected < 1.0);
    QCOMPARE(View->Scale(), Expected);
    QVERIFY(!View->horizontalScrollBar()->isVisible());
    const QSize Shown = View->ScaledSize();
    QVERIFY(Shown.width() <= Viewport.width() && Shown.height() <= Viewport.height());
    QCOMPARE(View->Origin().y(), double((Viewport.height() - Shown.height()) / 2));
    QVERIFY(PanelText().startsWith("Fit "));
    QVERIFY(Controls().PreviewPanel->isVisible());

    // A new file stays fitted; a small one is not enlarged but centred.
    Open(GreyImage(20, 10));
    QVERIFY(View->FitToWindow());
    QCOMPARE(View->Scale(), 1.0);
    QCOMPARE(View->Origin(),
             QPointF((View->viewport()->width() - 20) / 2, (View->viewport()->height() - 10) / 2));
    QCOMPARE(View->PixelAt(View->Origin() + QPointF(3.5, 2.5)),
             std::optional<QPoint>(QPoint(3, 2)));
    QCOMPARE(View->PixelAt(QPointF(0, 0)), std::nullopt);

    Open(GreyImage(1200, 300));
    Key(Qt::Key_Plus);
    QVERIFY(!View->FitToWindow());
    QVERIFY(!Controls().MIFitToWindow->isChecked());
    // From the fitted scale in to the next power of two above it.
    QCOMPARE(View->Scale(), std::ldexp(1.0, int(std::floor(std::log2(Expected))) + 1));
    QCOMPARE(View->Origin().x(), -double(View->horizontalScrollBar()->value()));
  }

  // The zoom readout follows the keys; the panel shows only while the preview does.
  void zoomReadout() {
    Open(GreyImage(64, 32));
    Key(Qt::Key_Plus);
    QCOMPARE(PanelText(), QString("Zoom 200%"));
    QVERIFY(Controls().PreviewPanel->isVisible());
    for (int I = 0; I < 5; ++I)
      Key(Qt::Key_Minus);
    QCOMPARE(PanelText(), QString("Zoom 12.5%"));

    QTreeWidgetItem* Header = Child(Window->TreeView, "IHDR");
    QVERIFY(Header);
    Window->TreeView->setCurrentItem(Header);
    QVERIFY(!Window->PnPaintBox->isVisible());
    QVERIFY(!Controls().PreviewPanel->isVisible());
    QCOMPARE(Window->StatusBar->currentMessage(), QString("Chunk Size: 13"));
    // A hint that comes and goes over a chunk's view leaves the panel hidden.
    Window->StatusBar->showMessage("hint");
    Window->StatusBar->clearMessage();
    QVERIFY(!Controls().PreviewPanel->isVisible());
    Window->TreeView->setCurrentItem(Window->TreeView->topLevelItem(0));
    QVERIFY(Controls().PreviewPanel->isVisible());
    // Over the preview a hint hides the panel while it shows, as it hides the window's own.
    Window->StatusBar->showMessage("hint");
    QVERIFY(!Controls().PreviewPanel->isVisible());
    Window->StatusBar->clearMessage();
    QVERIFY(Controls().PreviewPanel->isVisible());
    Key(Qt::Key_0);
    QVERIFY(Controls().PreviewPanel->isHidden());
  }

  // The pixel under the mouse: its place, the ARGB shown and the file's own samples, 16-bit
  // samples whole; at scale 2 each pixel covers 2 × 2 screen pixels.
  void pixelReadout() {
    Open(SixteenBitRgb());
    MoveMouse(QPoint(2, 1));
    QCOMPARE(PanelText(), QString("Zoom 100%   x 2, y 1: ARGB FF12569A; RGB 4660 22136 39612 "
                                  "(16-bit), tRNS key"));
    MoveMouse(QPoint(1, 0));
    QCOMPARE(PanelText(),
             QString("Zoom 100%   x 1, y 0: ARGB FF12569A; RGB 4609 22016 39612 (16-bit)"));
    Key(Qt::Key_Plus);
    MoveMouse(QPoint(5, 3));
    QVERIFY2(PanelText().startsWith("Zoom 200%   x 2, y 1: ARGB FF12569A; RGB 4660 22136 39612"),
             qPrintable(PanelText()));
    // Off the image: no pixel readout.
    MoveMouse(QPoint(40, 40));
    QCOMPARE(PanelText(), QString("Zoom 200%"));
    LeaveMouse();
    Key(Qt::Key_0);
    QVERIFY(Controls().PreviewPanel->isHidden());

    Open(PaletteWithAlpha());
    Controls().MIApplyTransparency->trigger();
    MoveMouse(QPoint(1, 0));
    QCOMPARE(PanelText(), QString("Zoom 100%   x 1, y 0: ARGB 6300FF00; index 1 = RGB 0 255 0 "
                                  "(8-bit), tRNS alpha 99"));
    MoveMouse(QPoint(0, 1));
    QVERIFY2(PanelText().endsWith("index 3 = RGB 9 9 9 (8-bit), tRNS alpha 255"),
             qPrintable(PanelText()));
  }

  // The readout texts themselves.
  void readoutTexts() {
    QCOMPARE(QString::fromStdString(ZoomReadoutText(0.125, false)), QString("Zoom 12.5%"));
    QCOMPARE(QString::fromStdString(ZoomReadoutText(0.4567, true)), QString("Fit 45.7%"));
    QCOMPARE(QString::fromStdString(ZoomReadoutText(32, false)), QString("Zoom 3200%"));
    TPngPixelSamples Grey;
    Grey.ColorType = 0;
    Grey.BitDepth = 4;
    Grey.Count = 1;
    Grey.Values = {7};
    QCOMPARE(QString::fromStdString(SamplesReadoutText(Grey)), QString("grey 7 (4-bit)"));
    TPngPixelSamples GreyAlpha = Grey;
    GreyAlpha.ColorType = 4;
    GreyAlpha.BitDepth = 16;
    GreyAlpha.Count = 2;
    GreyAlpha.Values = {1234, 65535};
    QCOMPARE(QString::fromStdString(SamplesReadoutText(GreyAlpha)),
             QString("grey, alpha 1234 65535 (16-bit)"));
    TPngPixelSamples Index;
    Index.ColorType = 3;
    Index.BitDepth = 2;
    Index.Count = 1;
    Index.Values = {3};
    QCOMPARE(QString::fromStdString(SamplesReadoutText(Index)),
             QString("index 3 (not in the palette)"));
    QCOMPARE(QString::fromStdString(PixelReadoutText(0, 9, 0x00ABCDEF, std::nullopt)),
             QString("x 0, y 9: ARGB 00ABCDEF"));
    QCOMPARE(QString::fromStdString(PreviewPanelText("", "Frame 2/3", "x 1")),
             QString("Frame 2/3   x 1"));
  }

  // Help > About: the versions and the licence, as built.
  void aboutBox() {
    Window->MIAbout->trigger();
    auto* Dialog = Window->findChild<QDialog*>("AboutDialog");
    QVERIFY(Dialog);
    QVERIFY(Dialog->isVisible());
    const QString Versions = Dialog->findChild<QLabel*>("AboutVersions")->text();
    QVERIFY2(Versions.startsWith("PNG Lumora " PNGLUMORA_VERSION "\n"), qPrintable(Versions));
    QVERIFY(Versions.contains(QString("Qt ") + qVersion()));
    QVERIFY(Versions.contains(QString("zlib ") + zlibVersion()));
    // As built: the 64-bit build has both, the 32-bit build neither ISA-L nor, without its
    // i386 package, libdeflate.
    const char* Deflate = LibdeflateVersion();
    const char* Isal = TInflateStream::IsalVersion();
    QVERIFY(Versions.contains(Deflate ? QString("libdeflate ") + Deflate : "libdeflate not used"));
    QVERIFY(Versions.contains(Isal ? QString("ISA-L ") + Isal : "ISA-L not used"));
    QCOMPARE(Isal != nullptr, TInflateStream::UsesIsal());
    QCOMPARE(Deflate != nullptr, InflateExactUsesLibdeflate());
    QCOMPARE(Dialog->findChild<QPlainTextEdit*>("AboutLicense")->toPlainText(),
             ReadText(LUMORA_LICENSE_FILE));
    Dialog->reject();
    QTRY_VERIFY(!Window->findChild<QDialog*>("AboutDialog"));
  }
};

QTEST_MAIN(PreviewTest)
#include "PreviewTest.moc"
