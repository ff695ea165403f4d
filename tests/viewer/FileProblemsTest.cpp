// The window explains a file it cannot open (the checker's problems as the details of the error
// message) and lists the problems of a file it can open after the three timing rows.
#include "WindowTesting.h"
#include "support/PngBuilder.h"
#include "viewer/PNGLumoraMain.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <unistd.h>

namespace {

Bytes ZeroRows(uint32_t Width, uint32_t Height) {
  return Bytes(static_cast<size_t>(Height) * (1 + Width), 0);
}

QList<QStringList> ListRows(QTreeWidget* List) {
  QList<QStringList> Rows;
  for (int R = 0; R < List->topLevelItemCount(); ++R)
    Rows << QStringList{List->topLevelItem(R)->text(0), List->topLevelItem(R)->text(1)};
  return Rows;
}

QStringList RowNames(QTreeWidget* List) {
  QStringList Names;
  for (const QStringList& Row : ListRows(List))
    Names << Row.first();
  return Names;
}

const QStringList TimingRows = {"loading time", "interpreting time", "building tree time"};

} // namespace

class FileProblemsTest : public QObject {
  Q_OBJECT

private:
  std::unique_ptr<TFmPngLumora> Window;
  QStringList Errors;

  // Opens Path through the Open dialog with the default error display, and returns the text
  // and detailed text of the message box that appears (empty when none does).
  QStringList OpenShowingTheBox(const std::string& Path) {
    SetExceptionHandler({});
    QStringList Box;
    QTimer Poll;
    const QString Name = QString::fromStdString(Path);
    connect(&Poll, &QTimer::timeout, this, [&] {
      QWidget* Modal = QApplication::activeModalWidget();
      if (auto* Dialog = qobject_cast<QFileDialog*>(Modal)) {
        ChooseFile(Dialog, Name);
      } else if (auto* Message = qobject_cast<QMessageBox*>(Modal)) {
        Box = QStringList{Message->text(), Message->detailedText()};
        Message->accept();
      }
    });
    Poll.start(10);
    Window->AcFileOpen->trigger();
    if (!QTest::qWaitFor([&] { return !Box.isEmpty(); }, 10000))
      Box = QStringList{"<no message box>", ""};
    return Box;
  }

private slots:
  void init() { OpenTestWindow(Window, Errors); }
  void cleanup() { CloseTestWindow(Window); }

  // The box keeps the library's message and gains the problems, with the chunk and both CRC
  // values, as --check prints them; the tree stays empty.
  void failedLoadShowsTheProblemsAsDetails() {
    const Bytes Gama = Be32(45455);
    // No IEND either: the details name every problem, not only the one that stopped the load.
    const std::string Path = PngBuilder()
                                 .Ihdr(1, 1, 8, 0)
                                 .BadCrcChunk("gAMA", Gama)
                                 .ImageData(ZeroRows(1, 1))
                                 .WriteFile("badcrc.png");
    const QStringList Box = OpenShowingTheBox(Path);
    QCOMPARE(Box.at(0), QString("CRC Error"));
    const Bytes File = ReadFileBytes(Path);
    const uint32_t Stored = (uint32_t{File[45]} << 24) | (uint32_t{File[46]} << 16) |
                            (uint32_t{File[47]} << 8) | File[48];
    char Expected[256];
    std::snprintf(Expected, sizeof Expected,
                  "badcrc.png:33: error: gAMA: CRC error: stored 0x%08X, computed 0x%08X\n"
                  "badcrc.png:%zu: error: IEND: the file has no IEND chunk\n",
                  Stored, Crc32(Concat({Text("gAMA"), Gama})), File.size());
    QCOMPARE(Box.at(1), QString(Expected));
    QCOMPARE(Window->TreeView->topLevelItemCount(), 0);
    QCOMPARE(RowNames(Window->ListView), QStringList{"loading time"});
  }

  // A failed file too large to read once more for the check: the bytes the loader read are
  // checked, and the details say how much of the file was left out (a sparse tail: no disk).
  void failedHugeFileIsCheckedInWhatWasRead() {
    const std::string Path =
        PngBuilder().Ihdr(1, 1, 8, 0).BadCrcChunk("gAMA", Be32(45455)).WriteFile("hugebad.png");
    const int64_t Tail = int64_t(300) << 20;
    QCOMPARE(truncate(Path.c_str(), static_cast<off_t>(49 + Tail)), 0);
    const QStringList Box = OpenShowingTheBox(Path);
    QCOMPARE(Box.at(0), QString("CRC Error"));
    QVERIFY2(Box.at(1).startsWith("hugebad.png:33: error: gAMA: CRC error: stored"),
             qPrintable(Box.at(1)));
    QVERIFY2(Box.at(1).endsWith("(the last " + QString::number(Tail) +
                                " bytes of the file were not checked)\n"),
             qPrintable(Box.at(1)));
  }

  // A file that loads and then fails to decode: the decoding message, with the problems.
  void failedDecodeShowsTheProblemsAsDetails() {
    const std::string Path = PngBuilder()
                                 .Ihdr(2, 2, 8, 0)
                                 .Idat(Text("not deflated"))
                                 .Iend()
                                 .WriteFile("undecodable.png");
    const QStringList Box = OpenShowingTheBox(Path);
    QVERIFY(!Box.at(0).isEmpty());
    QVERIFY2(Box.at(1).startsWith("undecodable.png:33: error: IDAT: image data: corrupt zlib "
                                  "stream"),
             qPrintable(Box.at(1)));
  }

  // A file with a chunk-order problem loads; the root's view has the timing rows and then one
  // row per problem; selecting the root still shows the preview and keeps those rows.
  void problemsOfALoadedFileFollowTheTimingRows() {
    const std::string Path = PngBuilder()
                                 .Ihdr(1, 1, 8, 0)
                                 .ImageData(ZeroRows(1, 1))
                                 .Chunk("gAMA", Be32(45455))
                                 .Iend()
                                 .Raw(Text("xy"))
                                 .WriteFile("order.png");
    Window->LoadFromFile(Path);
    QCOMPARE(Window->FailureDetails(), std::string());
    const QList<QStringList> Rows = ListRows(Window->ListView);
    QCOMPARE(RowNames(Window->ListView).mid(0, 3), TimingRows);
    const qsizetype Size = static_cast<qsizetype>(ReadFileBytes(Path).size());
    const QString Gama = QString::number(Size - 2 - 12 - 16); // before IEND and the 2 bytes
    const QString Trailing = QString::number(Size - 2);
    QCOMPARE(Rows.mid(3),
             (QList<QStringList>{{"error", Gama + ": gAMA: gAMA after IDAT"},
                                 {"error", Trailing + ": IEND: 2 bytes of data after IEND"}}));
    Window->TreeView->setCurrentItem(Window->TreeView->topLevelItem(0));
    QVERIFY(Window->PnPaintBox->isVisible());
    QCOMPARE(ListRows(Window->ListView), Rows);
    QVERIFY(Errors.isEmpty());
  }

  // A warning is listed under its own name.
  void warningsAreListedAsWarnings() {
    const std::string Path =
        PngBuilder().Ihdr(1, 1, 8, 0).ImageData(ZeroRows(1, 2)).Iend().WriteFile("extra.png");
    Window->LoadFromFile(Path);
    QCOMPARE(ListRows(Window->ListView).mid(3),
             (QList<QStringList>{
                 {"warning", "33: IDAT: 2 bytes of extra image data after the last row"}}));
  }

  // Sound files show exactly the rows they showed before the check.
  void soundFilesShowOnlyTheTimingRows() {
    for (const char* Name : {"basn0g01.png", "basn3p08.png", "basi6a16.png"}) {
      Window->LoadFromFile(LUMORA_PNGSUITE_DIR "/" + std::string(Name));
      QCOMPARE(RowNames(Window->ListView), TimingRows);
    }
  }

  // Above the size the open checks the image data of, every other rule still runs.
  void largeImagesAreCheckedWithoutTheirImageData() {
    const uint32_t Side = 2100; // 2100 × 2101 bytes of rows: above 4 MiB
    const std::string Path = PngBuilder()
                                 .Ihdr(Side, Side, 8, 0)
                                 .ImageData(ZeroRows(Side, Side + 1))
                                 .Chunk("tEXt", Concat({Text(" Title"), Bytes{0}}))
                                 .Iend()
                                 .WriteFile("large.png");
    Window->LoadFromFile(Path);
    const QList<QStringList> Rows = ListRows(Window->ListView);
    QCOMPARE(Rows.size(), 4);
    QCOMPARE(Rows.at(3).at(0), QString("error"));
    QVERIFY2(Rows.at(3).at(1).contains("tEXt: keyword \" Title\" starts with a space"),
             qPrintable(Rows.at(3).at(1)));
  }
};

QTEST_MAIN(FileProblemsTest)
#include "FileProblemsTest.moc"
