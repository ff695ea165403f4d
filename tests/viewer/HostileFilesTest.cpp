// The window stays up with hostile files: each file of the hostile-input table is opened as the
// Open action opens it, its error reaches the (intercepted) error display with the table's
// message, and a good file opened afterwards loads and shows its tree and preview.
#include "HostileCases.h"
#include "PngBuilder.h"
#include "WindowTesting.h"
#include "viewer/PNGLumoraMain.h"

#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <memory>

class HostileFilesTest : public QObject {
  Q_OBJECT

private:
  std::unique_ptr<TFmPngLumora> Window;
  QStringList Errors;
  std::string GoodFile;

  // What the Open action does with an accepted name: exceptions go to the error display.
  void Open(const std::string& Path) {
    try {
      Window->AcFileOpenAccept(QString::fromStdString(Path));
    } catch (const std::exception& E) {
      ShowException(E);
    }
  }

private slots:
  void initTestCase() {
    Bytes Lines;
    for (int Y = 0; Y < 3; ++Y) {
      Lines.push_back(0);
      for (int X = 0; X < 3 * 3; ++X)
        Lines.push_back(static_cast<uint8_t>(X * 20 + Y));
    }
    GoodFile = PngBuilder().Ihdr(3, 3, 8, 2).ImageData(Lines).Iend().WriteFile("good.png");
  }

  void init() { OpenTestWindow(Window, Errors); }

  void cleanup() { CloseTestWindow(Window); }

  void hostileFileThenGoodFile_data() {
    QTest::addColumn<int>("Index");
    const auto& Cases = HostileCases();
    for (int I = 0; I < static_cast<int>(Cases.size()); ++I)
      QTest::newRow(Cases[static_cast<size_t>(I)].Name) << I;
  }

  void hostileFileThenGoodFile() {
    QFETCH(int, Index);
    const THostileCase& Case = HostileCases()[static_cast<size_t>(Index)];
    const std::string Path = PngBuilder(false).Raw(Case.Make()).WriteFile("hostile.png");

    Open(Path);
    if (Case.Expected == "OK") {
      QVERIFY2(Errors.isEmpty(), qPrintable(Errors.join("; ")));
      QVERIFY(Window->windowTitle().startsWith("PNG Lumora ["));
    } else {
      QCOMPARE(Errors, QStringList{QString::fromStdString(Case.Expected)});
    }
    QVERIFY(Window->isVisible());

    // The window is still usable: a good file loads with its tree and preview.
    Errors.clear();
    Open(GoodFile);
    QVERIFY2(Errors.isEmpty(), qPrintable(Errors.join("; ")));
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [good.png]"));
    QVERIFY(Window->TreeView->topLevelItemCount() == 1);
    QVERIFY(Window->TreeView->topLevelItem(0)->childCount() >= 1);
    QCOMPARE(Window->ImgView32->Bitmap().GetWidth(), 3);
    QCOMPARE(Window->ImgView32->Bitmap().GetHeight(), 3);
  }

  void hugeTailAfterTheEndIsNeverRead_data() {
    QTest::addColumn<qint64>("Tail");
    QTest::newRow("250 MB") << qint64(250'000'000);
    QTest::newRow("3 GiB") << qint64(int64_t(3) << 30);
  }

  // The window loads a file up to the end of IEND and checks a tail after it in bounded pieces:
  // megabytes or gigabytes after it (a sparse tail) cost nothing, not even for the check, which
  // needs their length only, and the three timing rows are followed by the one problem. The
  // window's budget: twice the file up to IEND, plus the bitmap, plus 64 MiB.
  void hugeTailAfterTheEndIsNeverRead() {
    QFETCH(qint64, Tail);
    const Bytes Image = ReadFileBytes(GoodFile);
    const std::string Path = WriteSparseFile("tail.png", Image, Tail);
    constexpr int64_t Bound = 64 * HostileMiB;
    const TOutcome Outcome = RunIsolated(
        [&] {
          Open(Path);
          if (!Errors.isEmpty())
            throw Exception(Errors.join("; ").toStdString());
          if (Window->windowTitle() != "PNG Lumora [tail.png]" ||
              Window->ListView->topLevelItemCount() != 4)
            throw Exception("not opened as a file");
          const QTreeWidgetItem* Problem = Window->ListView->topLevelItem(3);
          const QString Expected = QString::number(Image.size()) +
                                   ": IEND: " + QString::number(Tail) + " bytes of data after IEND";
          if (Problem->text(0) != "error" || Problem->text(1) != Expected)
            throw Exception("problem row: " + Problem->text(0).toStdString() + " " +
                            Problem->text(1).toStdString());
        },
        Bound);
    std::filesystem::remove(Path);
    QCOMPARE(QString::fromStdString(Outcome.Result), QString("OK"));
    if (Outcome.PeakGrowth >= 0)
      QVERIFY2(Outcome.PeakGrowth <= Bound, qPrintable(QString::number(Outcome.PeakGrowth)));
  }
};

QTEST_MAIN(HostileFilesTest)
#include "HostileFilesTest.moc"
