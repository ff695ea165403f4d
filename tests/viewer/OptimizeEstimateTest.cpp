// View > Estimate Optimized Size in the File Layout mode: the optimizer runs on a worker thread,
// its result is the signature row's last detail, and another file or the end of the mode stops
// the run so that no stale result is shown.
#include "WindowTesting.h"
#include "png32/Optimizer.h"
#include "support/PngBuilder.h"
#include "viewer/LayoutPane.h"
#include "viewer/PNGLumoraMain.h"

#include <QMenu>
#include <QTreeWidget>
#include <QtTest>

namespace {

// The detail list's rows as "name|value".
QStringList DetailTexts(TLayoutPane& Pane) {
  QStringList Rows;
  for (int R = 0; R < Pane.Details->topLevelItemCount(); ++R)
    Rows << Pane.Details->topLevelItem(R)->text(0) + "|" + Pane.Details->topLevelItem(R)->text(1);
  return Rows;
}

QString EstimateText(TLayoutPane& Pane) {
  for (const QString& Row : DetailTexts(Pane))
    if (Row.startsWith("optimized|"))
      return Row.mid(10);
  return {};
}

// Grey rows whose value is the column: a file of Width × Height that the optimizer makes
// smaller (the builder writes it unfiltered).
std::string GradientFile(uint32_t Width, uint32_t Height, const std::string& Name) {
  Bytes Rows;
  for (uint32_t Y = 0; Y < Height; ++Y) {
    Rows.push_back(0);
    for (uint32_t X = 0; X < Width; ++X)
      Rows.push_back(static_cast<uint8_t>((X * 7 + Y * 3) ^ (X * Y)));
  }
  return PngBuilder().Ihdr(Width, Height, 8, 0).ImageData(Rows, 1, 1).Iend().WriteFile(Name);
}

} // namespace

class OptimizeEstimateTest : public QObject {
  Q_OBJECT

private:
  std::unique_ptr<TFmPngLumora> Window;
  QStringList Errors;

  void OpenInLayout(const std::string& Path) {
    if (!Window->MIFileLayout->isChecked())
      Window->MIFileLayout->trigger();
    Window->LoadFromFile(Path);
    Window->LayoutPane->WaitForWalk();
  }

private slots:
  void init() { OpenTestWindow(Window, Errors); }
  void cleanup() { CloseTestWindow(Window); }

  // The item belongs to the mode: with the mode off the View menu is as it always was.
  void theMenuItemIsShownInTheModeOnly() {
    QAction* Item = Window->MIOptimizeEstimate;
    QVERIFY(Item);
    QCOMPARE(Item->text(), QString("Estimate &Optimized Size"));
    QVERIFY(!Item->isVisible());
    Window->MIFileLayout->trigger();
    QVERIFY(Item->isVisible());
    Window->MIFileLayout->trigger();
    QVERIFY(!Item->isVisible());
  }

  // The row says what the optimizer itself gives for the file, and it stays with the signature
  // row when another row is selected and the signature row again.
  void theSignatureRowGetsWhatTheOptimizerFinds() {
    const std::string Path = GradientFile(64, 48, "estimate.png");
    OpenInLayout(Path);
    TLayoutPane& Pane = *Window->LayoutPane;
    Window->MIOptimizeEstimate->trigger();
    QCOMPARE(Pane.SelectedRow(), 0);
    QCOMPARE(EstimateText(Pane), QString("optimizing\u2026"));
    QTRY_VERIFY_WITH_TIMEOUT(!Pane.Estimating(), 60000);

    const Bytes File = ReadFileBytes(Path);
    const TOptimizeResult Result = OptimizePngFile(File, {});
    QVERIFY(Result.File.size() < File.size());
    const TLayoutDetailRow Expected = OptimizeEstimateRow(
        static_cast<int64_t>(File.size()), static_cast<int64_t>(Result.File.size()), false);
    QCOMPARE(EstimateText(Pane), QString::fromStdString(Expected.Value));
    QVERIFY(DetailTexts(Pane).last().startsWith("optimized|could be "));

    Pane.SelectRow(1);
    QCOMPARE(EstimateText(Pane), QString());
    Pane.SelectRow(0);
    QCOMPARE(EstimateText(Pane), QString::fromStdString(Expected.Value));
    QVERIFY(Errors.isEmpty());
  }

  // A file the library does not load gets the loading error as the row's value.
  void aBrokenFileSaysWhyItCannotBeOptimized() {
    const std::string Path = PngBuilder()
                                 .Ihdr(4, 1, 8, 0)
                                 .BadCrcChunk("IDAT", Bytes{0x78, 0x01})
                                 .Iend()
                                 .WriteFile("broken-estimate.png");
    Window->MIFileLayout->trigger();
    try {
      Window->LoadFromFile(Path);
    } catch (const std::exception&) {
    }
    TLayoutPane& Pane = *Window->LayoutPane;
    Pane.WaitForWalk();
    QVERIFY(Pane.CanEstimate());
    Window->MIOptimizeEstimate->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!Pane.Estimating(), 60000);
    QVERIFY2(EstimateText(Pane).startsWith("cannot optimize: "), qPrintable(EstimateText(Pane)));
  }

  // Opening another file or ending the mode stops the run at once; nothing of it is shown
  // afterwards, not even once the events it may have queued are processed.
  void anotherFileOrTheEndOfTheModeStopsTheRun() {
    const std::string Large = GradientFile(1024, 768, "large-estimate.png");
    const std::string Small = GradientFile(8, 8, "small-estimate.png");
    TLayoutPane& Pane = *Window->LayoutPane;

    OpenInLayout(Large);
    Window->MIOptimizeEstimate->trigger();
    QVERIFY(Pane.Estimating());
    Window->LoadFromFile(Small);
    QVERIFY(!Pane.Estimating());
    QTest::qWait(200);
    Pane.WaitForWalk();
    Pane.SelectRow(0);
    QCOMPARE(Pane.SelectedRow(), 0);
    QCOMPARE(EstimateText(Pane), QString());

    OpenInLayout(Large);
    Window->MIOptimizeEstimate->trigger();
    Window->MIFileLayout->trigger(); // the mode ends
    QVERIFY(!Pane.Estimating());
    QTest::qWait(200);
    Window->MIFileLayout->trigger();
    Pane.WaitForWalk();
    Pane.SelectRow(0);
    QCOMPARE(Pane.SelectedRow(), 0);
    QCOMPARE(EstimateText(Pane), QString());
    QVERIFY(Errors.isEmpty());
  }
};

QTEST_MAIN(OptimizeEstimateTest)
#include "OptimizeEstimateTest.moc"
