// The main window driven as the user drives it: opening files, the tree, the detail list of
// every node, the preview, the hints, the View toggles and the menu and action settings.
#include "WindowTesting.h"
#include "viewer/PNGLumoraMain.h"

#include "support/PngBuilder.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

namespace {

QString Suite(const char* Name) {
  return QString(LUMORA_PNGSUITE_DIR "/") + Name;
}
std::string SuitePath(const char* Name) {
  return Suite(Name).toStdString();
}

Bytes ZeroRows(uint32_t Width, uint32_t Height, uint32_t BytesPerPixel) {
  return Bytes(static_cast<size_t>(Height) * (1 + Width * BytesPerPixel), 0);
}

// A 100 × 50 truecolour image with a chunk of every view kind, an unknown chunk and a tIME
// at midnight.
std::string RichFile() {
  PngBuilder B;
  B.Ihdr(100, 50, 8, 2)
      .Chunk("gAMA", Be32(45455))
      .Chunk("cHRM", Concat({Be32(31270), Be32(32900), Be32(64000), Be32(33000), Be32(30000),
                             Be32(60000), Be32(15000), Be32(6000)}))
      .Chunk("sRGB", Bytes{7})
      .Chunk("sBIT", Bytes{5, 6, 5})
      .Chunk("PLTE", Bytes{255, 0, 0, 0, 128, 255})
      .Chunk("hIST", Concat({Be16(3), Be16(4)}))
      .Chunk("bKGD", Concat({Be16(1), Be16(2), Be16(3)}))
      .Chunk("tRNS", Concat({Be16(9), Be16(8), Be16(7)}))
      .Chunk("pHYs", Concat({Be32(2835), Be32(2836), Bytes{1}}))
      .Chunk("tIME", Concat({Be16(2001), Bytes{9, 11, 0, 0, 0}}))
      .Chunk("tEXt", Concat({Text("Title"), Bytes{0}, Text("Rich")}))
      .Chunk("zTXt", Concat({Text("Comment"), Bytes{0, 0}, Deflate(Text("unpacked"))}))
      .Chunk("iTXt",
             Concat({Text("Intl"), Bytes{0, 0, 0}, Text("en"), Bytes{0}, Bytes{0}, Text("words")}))
      .Chunk("prVt", Bytes{1, 2, 3})
      .ImageData(ZeroRows(100, 50, 3))
      .Iend();
  return B.WriteFile("rich.png");
}

std::string BadTimeFile() {
  PngBuilder B;
  B.Ihdr(1, 1, 8, 0)
      .Chunk("tIME", Concat({Be16(2001), Bytes{13, 32, 25, 61, 0}}))
      .ImageData(ZeroRows(1, 1, 1))
      .Iend();
  return B.WriteFile("badtime.png");
}

QStringList ColumnCaptions(QTreeWidget* List) {
  QStringList Captions;
  for (int I = 0; I < List->columnCount(); ++I)
    Captions << List->headerItem()->text(I);
  return Captions;
}

QList<QStringList> ListRows(QTreeWidget* List) {
  QList<QStringList> Rows;
  for (int R = 0; R < List->topLevelItemCount(); ++R) {
    QStringList Row;
    for (int C = 0; C < List->columnCount(); ++C)
      Row << List->topLevelItem(R)->text(C);
    Rows << Row;
  }
  return Rows;
}

QStringList RowCaptions(QTreeWidget* List) {
  QStringList Captions;
  for (int R = 0; R < List->topLevelItemCount(); ++R)
    Captions << List->topLevelItem(R)->text(0);
  return Captions;
}

QStringList ChildTexts(QTreeWidget* Tree) {
  QStringList Texts;
  if (QTreeWidgetItem* Root = Tree->topLevelItem(0))
    for (int I = 0; I < Root->childCount(); ++I)
      Texts << Root->child(I)->text(0);
  return Texts;
}

QTreeWidgetItem* Child(QTreeWidget* Tree, const QString& Text) {
  QTreeWidgetItem* Root = Tree->topLevelItem(0);
  for (int I = 0; Root && I < Root->childCount(); ++I)
    if (Root->child(I)->text(0) == Text)
      return Root->child(I);
  return nullptr;
}

} // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

private:
  std::unique_ptr<TFmPngLumora> Window;
  QStringList Errors;

  void Select(const QString& Text) {
    QTreeWidgetItem* Item = Child(Window->TreeView, Text);
    QVERIFY2(Item, qPrintable("no node " + Text));
    Window->TreeView->setCurrentItem(Item);
  }

private slots:
  void init() { OpenTestWindow(Window, Errors); }

  void cleanup() {
    CloseTestWindow(Window);
    QVERIFY2(Errors.isEmpty() || QTest::currentTestFailed(), qPrintable(Errors.join("; ")));
  }

  void startsEmpty() {
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora"));
    QCOMPARE(Window->TreeView->topLevelItemCount(), 0);
    QCOMPARE(Window->ListView->columnCount(), 0);
    QVERIFY(Window->CoolBar->isVisible());
    QVERIFY(Window->StatusBar->isVisible());
    QVERIFY(Window->MIToolbar->isChecked());
    QVERIFY(Window->MIStatusBar->isChecked());
    QVERIFY(Window->ImgView32->Bitmap().Empty());
  }

  void layoutAtDesignedSize() {
    const char* Names[] = {"CoolBar",   "ToolBar",   "TreeView",   "SpHorizontal",
                           "PnMain",    "ListView",  "SpVertical", "PnPaintBox",
                           "ImgView32", "StatusBar", "TbOpen",     "TbSplit1",
                           "TbCut",     "TbCopy",    "TbPaste",    "TbSplit2"};
    for (const char* Name : Names)
      QVERIFY2(Window->findChild<QWidget*>(Name), Name);
    QCOMPARE(Window->centralWidget()->size(), QSize(691, 486 - 22));
    QCOMPARE(Window->CoolBar->height(), 24);
    QCOMPARE(Window->ToolBar->height(), 22);
    QCOMPARE(Window->TreeView->width(), 204);
    QCOMPARE(Window->TreeView->indentation(), 19);
    QCOMPARE(Window->ListView->width(), 484);
    QCOMPARE(Window->PnPaintBox->height(), 288);
    // The splitters leave 3 pixels between their neighbours (Qt widens the handle's grab area
    // over them by a pixel on each side).
    QCOMPARE(Window->PnPaintBox->y() - (Window->ListView->y() + Window->ListView->height()), 3);
    QCOMPARE(Window->PnMain->x() - Window->TreeView->width(), 3);
    QVERIFY(Window->SpVertical->geometry().contains(0, Window->ListView->height() + 1));
    QCOMPARE(Window->StatusBar->height(), 22);
    QCOMPARE(Window->StatusPanel->width(), 100);
    QVERIFY(!Window->ListView->rootIsDecorated());
    QCOMPARE(Window->ImgView32->geometry(), Window->PnPaintBox->rect().adjusted(1, 1, -1, -1));
  }

  void columnWidths() {
    Window->ResetListViewColumns();
    QCOMPARE(ColumnCaptions(Window->ListView), QStringList({"Name", "Value"}));
    QCOMPARE(Window->ListView->header()->sectionSize(0), 234);
    QCOMPARE(Window->ListView->header()->sectionSize(1), 234);

    Window->ListView->resize(1000, 100);
    Window->SetListViewColumns({"A", "B"});
    QCOMPARE(Window->ListView->header()->sectionSize(0), 256);
    QCOMPARE(Window->ListView->header()->sectionSize(1), 256);

    Window->ListView->resize(200, 100);
    Window->SetListViewColumns({"A", "B", "C"});
    QCOMPARE(Window->ListView->header()->sectionSize(2), 64);

    Window->AddListViewRow({"x", "y", "z"});
    Window->SetListViewColumns({"Only"});
    QCOMPARE(Window->ListView->topLevelItemCount(), 0);
    QCOMPARE(Window->ListView->columnCount(), 1);
  }

  void openShowsTreeTimingRowsAndTitle() {
    Window->LoadFromFile(SuitePath("ctzn0g04.png"));
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [ctzn0g04.png]"));
    QCOMPARE(Window->TreeView->topLevelItemCount(), 1);
    QTreeWidgetItem* Root = Window->TreeView->topLevelItem(0);
    QCOMPARE(Root->text(0), QString("ctzn0g04.png"));
    QVERIFY(Root->isExpanded());
    QVERIFY(TFmPngLumora::NodeChunk(Root) == nullptr);
    QCOMPARE(ChildTexts(Window->TreeView),
             QStringList({"IHDR", "gAMA", "tEXt", "tEXt", "zTXt", "zTXt", "zTXt", "zTXt"}));
    QCOMPARE(ColumnCaptions(Window->ListView), QStringList({"Name", "Value"}));
    QCOMPARE(RowCaptions(Window->ListView),
             QStringList({"loading time", "interpreting time", "building tree time"}));
    const QRegularExpression Timing("^\\d+(\\.\\d+)?(E-?\\d{4})? ms$");
    for (const QStringList& Row : ListRows(Window->ListView))
      QVERIFY2(Timing.match(Row.at(1)).hasMatch(), qPrintable(Row.at(1)));
    // The preview took the decoded image.
    QCOMPARE(Window->ImgView32->Bitmap().GetWidth(), 32);
    QCOMPARE(Window->ImgView32->Bitmap().GetHeight(), 32);
  }

  void treesOfSuiteFiles_data() {
    QTest::addColumn<QString>("File");
    QTest::addColumn<QStringList>("Nodes");
    QTest::newRow("chromaticities") << "ccwn2c08.png" << QStringList({"IHDR", "gAMA", "cHRM"});
    QTest::newRow("sBIT and pHYs slots")
        << "cdfn2c08.png" << QStringList({"IHDR", "gAMA", "sBIT", "pHYs"});
    QTest::newRow("palette before its file position")
        << "ch1n3p04.png" << QStringList({"IHDR", "PLTE", "gAMA", "sBIT", "hIST"});
    QTest::newRow("tRNS and bKGD")
        << "tbrn2c08.png" << QStringList({"IHDR", "gAMA", "tRNS", "bKGD"});
    QTest::newRow("tIME") << "cm0n0g04.png" << QStringList({"IHDR", "gAMA", "tIME"});
    QTest::newRow("unregistered eXIf") << "exif2c08.png" << QStringList({"IHDR", "eXIf"});
  }

  void treesOfSuiteFiles() {
    QFETCH(QString, File);
    QFETCH(QStringList, Nodes);
    Window->LoadFromFile(Suite(qPrintable(File)).toStdString());
    QCOMPARE(ChildTexts(Window->TreeView), Nodes);
  }

  // Every node of a file with every view kind shows exactly what the view functions give.
  void everyNodeShowsItsView() {
    Window->LoadFromFile(RichFile());
    QCOMPARE(ChildTexts(Window->TreeView),
             QStringList({"IHDR", "PLTE", "gAMA", "tIME", "sBIT", "cHRM", "pHYs", "sRGB", "hIST",
                          "bKGD", "tRNS", "tEXt", "zTXt", "iTXt", "prVt"}));
    QTreeWidgetItem* Root = Window->TreeView->topLevelItem(0);
    for (int I = 0; I < Root->childCount(); ++I) {
      QTreeWidgetItem* Node = Root->child(I);
      Window->StatusBar->showMessage("before");
      Window->TreeView->setCurrentItem(Node);
      const TChunkView View = BuildChunkView(*TFmPngLumora::NodeChunk(Node), TViewLocale::Fixed());
      QStringList Columns;
      for (const auto& C : View.Columns)
        Columns << QString::fromStdString(C);
      QList<QStringList> Rows;
      for (const auto& R : View.Rows) {
        QStringList Row;
        for (const auto& Cell : R)
          Row << QString::fromStdString(Cell);
        Rows << Row;
      }
      QCOMPARE(ColumnCaptions(Window->ListView), Columns);
      QCOMPARE(ListRows(Window->ListView), Rows);
      QCOMPARE(Window->StatusBar->currentMessage(),
               QString::fromStdString(View.StatusText.value_or("before")));
      QVERIFY(Window->PnPaintBox->isHidden());
      QVERIFY(Window->SpVertical->isHidden());
    }
  }

  // A text of a mebibyte would take about a second each time its cell is drawn: the list shows
  // its start and its size.
  void longTextIsCutInTheList() {
    PngBuilder B;
    B.Ihdr(1, 1, 8, 0)
        .Chunk("tEXt", Concat({Text("Comment"), Bytes{0}, Bytes(size_t(1) << 20, 'x')}))
        .ImageData(ZeroRows(1, 1, 1))
        .Iend();
    Window->LoadFromFile(B.WriteFile("longtext.png"));
    Select("tEXt");
    const QString Shown = QString(int(MaxShownCellBytes), QChar('x')) + " … (1048576 bytes in all)";
    QCOMPARE(ListRows(Window->ListView), QList<QStringList>({{"Comment", Shown}}));
  }

  void viewEdgeCases() {
    Window->LoadFromFile(RichFile());
    Select("IHDR");
    QCOMPARE(ListRows(Window->ListView), QList<QStringList>({{"Width", "100"},
                                                             {"Height", "50"},
                                                             {"Bit Depth", "8"},
                                                             {"Color Type", "True Color"},
                                                             {"Compression Method", "0"},
                                                             {"Filter Method", "Adaptive"},
                                                             {"Interlace Method", "None"}}));
    QCOMPARE(Window->StatusBar->currentMessage(), QString("Chunk Size: 13"));
    QVERIFY(!Window->PnPaintBox->isVisible());

    Select("PLTE");
    QCOMPARE(ColumnCaptions(Window->ListView), QStringList({"Index", "Color"}));
    QCOMPARE(ListRows(Window->ListView), QList<QStringList>({{"0", "#FF0000"}, {"1", "#0080FF"}}));
    Select("gAMA");
    QCOMPARE(ListRows(Window->ListView), QList<QStringList>({{"Gamma", "0.454549998044968"}}));
    Select("sRGB");
    QCOMPARE(ListRows(Window->ListView), QList<QStringList>({{"Rendering Indent", "7"}}));
    Select("bKGD");
    QCOMPARE(RowCaptions(Window->ListView), QStringList({"Red", "Blue", "Green"}));
    Select("zTXt");
    QCOMPARE(ListRows(Window->ListView), QList<QStringList>({{"Comment", "unpacked"}}));
    Select("iTXt");
    QCOMPARE(ListRows(Window->ListView), QList<QStringList>({{"Intl", "words"}}));
    Select("tIME");
    QCOMPARE(ListRows(Window->ListView), QList<QStringList>({{"Time", "09/11/01"}}));
    Select("tRNS");
    QCOMPARE(ListRows(Window->ListView),
             QList<QStringList>({{"Chunk Name", "tRNS"}, {"Chunk Size", "6"}}));
    QCOMPARE(Window->StatusBar->currentMessage(), QString("Chunk Size: 6"));
    Select("prVt");
    QCOMPARE(ListRows(Window->ListView),
             QList<QStringList>({{"Chunk Name", "prVt"}, {"Chunk Size", "3"}}));
    QCOMPARE(Window->StatusBar->currentMessage(), QString("Chunk Size: 6"));
  }

  void rootShowsPreviewAndKeepsListAndStatus() {
    Window->LoadFromFile(RichFile());
    Select("pHYs");
    QCOMPARE(ListRows(Window->ListView),
             QList<QStringList>({{"Pixels per unit X", "2835"}, {"Pixels per unit Y", "2836"}}));
    QVERIFY(!Window->PnPaintBox->isVisible());
    QVERIFY(!Window->SpVertical->isVisible());

    // Still hidden after another file is opened, also while the tree has the focus.
    Window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    Window->LoadFromFile(SuitePath("basn6a08.png"));
    // The focus comes back to the tree, as it does when the Open dialog closes; the current
    // item Qt then picks is no selection.
    Window->ListView->setFocus();
    Window->TreeView->setFocus();
    QCoreApplication::processEvents();
    QVERIFY(!Window->PnPaintBox->isVisible());

    const QList<QStringList> Before = ListRows(Window->ListView);
    Window->StatusBar->showMessage("kept");
    Window->TreeView->setCurrentItem(Window->TreeView->topLevelItem(0));
    QVERIFY(Window->PnPaintBox->isVisible());
    QVERIFY(Window->SpVertical->isVisible());
    QCOMPARE(ListRows(Window->ListView), Before);
    QCOMPARE(Window->StatusBar->currentMessage(), QString("kept"));
  }

  void timeConversionErrorReachesTheErrorDisplay() {
    Window->LoadFromFile(BadTimeFile());
    Window->TreeView->setCurrentItem(Window->TreeView->topLevelItem(0));
    QVERIFY(Window->PnPaintBox->isVisible());
    Select("tIME");
    QCOMPARE(Errors.size(), 1);
    Errors.clear();
    QCOMPARE(ColumnCaptions(Window->ListView), QStringList({"Name", "Value"}));
    QCOMPARE(Window->ListView->topLevelItemCount(), 0);
    QCOMPARE(Window->StatusBar->currentMessage(), QString("Chunk Size: 7"));
    QVERIFY(Window->PnPaintBox->isVisible());
    QVERIFY(Window->isVisible());
  }

  void missingFileRaisesAndChangesNothing() {
    Window->LoadFromFile(SuitePath("basn6a08.png"));
    try {
      Window->LoadFromFile(SuitePath("no-such-file.png"));
      QFAIL("no exception");
    } catch (const EPngError&) {
      QFAIL("a PNG error instead of the general exception");
    } catch (const Exception& E) {
      QCOMPARE(QString::fromStdString(E.Message()), QString("File does not exists"));
    }
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [basn6a08.png]"));
    QCOMPARE(ChildTexts(Window->TreeView), QStringList({"IHDR", "gAMA"}));
    QCOMPARE(Window->ListView->topLevelItemCount(), 3);
  }

  void secondFileReplacesTheFirst() {
    Window->LoadFromFile(SuitePath("ctzn0g04.png"));
    Window->LoadFromFile(SuitePath("ccwn2c08.png"));
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [ccwn2c08.png]"));
    QCOMPARE(Window->TreeView->topLevelItemCount(), 1);
    QCOMPARE(ChildTexts(Window->TreeView), QStringList({"IHDR", "gAMA", "cHRM"}));
    QCOMPARE(Window->ListView->topLevelItemCount(), 3);
  }

  void failingSecondFileLeavesEmptyTreeAndFirstTitle() {
    Window->LoadFromFile(SuitePath("ctzn0g04.png"));
    PngBuilder B;
    B.Ihdr(1, 1, 8, 0).BadCrcChunk("gAMA", Be32(45455)).ImageData(ZeroRows(1, 1, 1)).Iend();
    QVERIFY_THROWS_EXCEPTION(EPngError, Window->LoadFromFile(B.WriteFile("badcrc.png")));
    QCOMPARE(Window->TreeView->topLevelItemCount(), 0);
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [ctzn0g04.png]"));
    QCOMPARE(RowCaptions(Window->ListView), QStringList({"loading time"}));
  }

  void previewFailureKeepsTreeAndDropsLastRow() {
    Window->LoadFromFile(SuitePath("basn6a08.png"));
    PngBuilder B;
    B.Ihdr(4, 4, 8, 5).ImageData(ZeroRows(4, 4, 1)).Iend();
    // Decoding is tried; whether it fails or not, an undefined format never breaks the tree.
    try {
      Window->LoadFromFile(B.WriteFile("undecodable.png"));
    } catch (const EPngError&) {
      QCOMPARE(ChildTexts(Window->TreeView), QStringList({"IHDR"}));
      QCOMPARE(RowCaptions(Window->ListView), QStringList({"loading time", "interpreting time"}));
      QCOMPARE(Window->windowTitle(), QString("PNG Lumora [basn6a08.png]"));
      // The header view names the undefined colour type.
      Select("IHDR");
      QCOMPARE(ListRows(Window->ListView).at(3), QStringList({"Color Type", "undefined"}));
      return;
    }
    QFAIL("an image of colour type 5 was decoded");
  }

  void loadFromStream() {
    PngBuilder B;
    B.Ihdr(2, 2, 8, 0).Chunk("tEXt", Concat({Text("k"), Bytes{0}, Text("v")}));
    B.ImageData(ZeroRows(2, 2, 1)).Iend();
    auto Stream = B.Stream();
    Stream->SetPosition(Stream->GetSize());
    Window->LoadFromStream(*Stream);
    QCOMPARE(Window->TreeView->topLevelItem(0)->text(0), QString("(internal PNG)"));
    QCOMPARE(ChildTexts(Window->TreeView), QStringList({"IHDR", "tEXt"}));
    QCOMPARE(RowCaptions(Window->ListView), QStringList({"loading time", "building tree time"}));
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora"));
  }

  void commandLineArgument() {
    Window.reset();
    for (const QString& Path : {QString("/nonexistent/file.png"), Suite("cdfn2c08.png")}) {
      Window = std::make_unique<TFmPngLumora>();
      Window->SetArguments({"pnglumora", Path});
      Window->show();
      QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
    }
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [cdfn2c08.png]"));
    QCOMPARE(Errors.size(), 0);

    // A broken file named on the command line reaches the error display; the window stays.
    PngBuilder B;
    B.Ihdr(1, 1, 8, 0).BadCrcChunk("IDAT", Deflate(ZeroRows(1, 1, 1))).Iend();
    Window = std::make_unique<TFmPngLumora>();
    Window->SetArguments({"pnglumora", QString::fromStdString(B.WriteFile("argument.png"))});
    Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
    QCOMPARE(Errors.size(), 1);
    Errors.clear();
    QVERIFY(Window->isVisible());
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora"));
  }

  void previewDrawsTranslucencyOverCheckerboard() {
    // 16 × 1 RGBA: opaque red at x = 1, fully transparent elsewhere.
    Bytes Row(1 + 16 * 4, 0);
    Row[1 + 4] = 255;
    Row[1 + 4 + 3] = 255;
    PngBuilder B;
    B.Ihdr(16, 1, 8, 6).ImageData(Row).Iend();
    Window->LoadFromFile(B.WriteFile("alpha.png"));
    const TBitmap32& Bitmap = Window->ImgView32->Bitmap();
    QCOMPARE(Bitmap.GetWidth(), 16);
    QCOMPARE(Bitmap.ScanLine(0)[1], TColor32(0xFFFF0000));
    const QImage Shot = Window->ImgView32->viewport()->grab().toImage();
    QCOMPARE(QColor(Shot.pixel(0, 0)), QColor(0xFF, 0xFF, 0xFF));
    QCOMPARE(QColor(Shot.pixel(1, 0)), QColor(0xFF, 0, 0));
    QCOMPARE(QColor(Shot.pixel(TImgView32::CheckerSize, 0)), QColor(0xCC, 0xCC, 0xCC));
    // Outside the bitmap: the white panel.
    QCOMPARE(QColor(Shot.pixel(TImgView32::CheckerSize, 5)), QColor(0xFF, 0xFF, 0xFF));
    QVERIFY(!Window->ImgView32->horizontalScrollBar()->isVisible());
  }

  void previewScrollsLargeImages() {
    PngBuilder B;
    B.Ihdr(2000, 1000, 8, 0).ImageData(ZeroRows(2000, 1000, 1)).Iend();
    Window->LoadFromFile(B.WriteFile("large.png"));
    QCoreApplication::processEvents();
    QVERIFY(Window->ImgView32->horizontalScrollBar()->isVisible());
    QVERIFY(Window->ImgView32->verticalScrollBar()->maximum() > 0);
  }

  // The repository's sample image is valid: Qt's own PNG reader agrees with the preview.
  void sampleImage() {
    const QString Path(LUMORA_SAMPLE_PNG);
    Window->LoadFromFile(Path.toStdString());
    QCOMPARE(ChildTexts(Window->TreeView), QStringList({"IHDR", "gAMA", "tIME", "sBIT", "cHRM",
                                                        "pHYs", "tEXt", "zTXt", "bKGD", "lmRa"}));
    const QImage Reference(Path);
    QVERIFY(!Reference.isNull());
    const TBitmap32& Bitmap = Window->ImgView32->Bitmap();
    QCOMPARE(QSize(Bitmap.GetWidth(), Bitmap.GetHeight()), Reference.size());
    for (int Y = 0; Y < Reference.height(); ++Y)
      for (int X = 0; X < Reference.width(); ++X)
        QCOMPARE(qAlpha(Bitmap.ScanLine(Y)[X]), qAlpha(Reference.pixel(X, Y)));
    QCOMPARE(Bitmap.ScanLine(0)[0], TColor32(0xFFFF0000));
  }

  void viewToggles() {
    for (int Round = 0; Round < 2; ++Round) {
      Window->MIToolbar->trigger();
      QCOMPARE(Window->MIToolbar->isChecked(), Round == 1);
      QCOMPARE(Window->CoolBar->isVisible(), Round == 1);
      Window->MIStatusBar->trigger();
      QCOMPARE(Window->MIStatusBar->isChecked(), Round == 1);
      QCOMPARE(Window->StatusBar->isVisible(), Round == 1);
    }
    Window->MIToolbarClick();
    QVERIFY(!Window->MIToolbar->isChecked());
    QVERIFY(!Window->CoolBar->isVisible());
  }

  void hintsDriveTheStatusBar() {
    QEnterEvent Enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(Window->TbOpen, &Enter);
    QCOMPARE(Window->CurrentHint(), QString("Open an existing document"));
    QCOMPARE(Window->StatusBar->currentMessage(), QString("Open an existing document"));
    QVERIFY(Window->StatusPanel->isHidden());

    QEvent Leave(QEvent::Leave);
    QCoreApplication::sendEvent(Window->TbOpen, &Leave);
    QCOMPARE(Window->StatusBar->currentMessage(), QString());
    QVERIFY(!Window->StatusPanel->isHidden());

    // The menu item reports its hint the way an open menu does.
    Window->MIOpen->showStatusText(Window->menuBar());
    QCOMPARE(Window->StatusBar->currentMessage(), QString("Open an existing document"));
    Window->MIUndo->showStatusText(Window->menuBar());
    QCOMPARE(Window->StatusBar->currentMessage(), QString("Undo the last action"));
    QStatusTipEvent Empty{QString()};
    QCoreApplication::sendEvent(Window->TreeView, &Empty);
    QCOMPARE(Window->StatusBar->currentMessage(), QString());
    QCOMPARE(Window->TbOpen->toolTip(), QString("Open"));
  }

  void actionSettings_data() {
    QTest::addColumn<QString>("Name");
    QTest::addColumn<QString>("Category");
    QTest::addColumn<QString>("Caption");
    QTest::addColumn<QString>("Hint");
    QTest::addColumn<int>("Image");
    QTest::addColumn<QKeySequence>("Shortcut");
    QTest::addColumn<bool>("Enabled");
    QTest::newRow("open") << "AcFileOpen"
                          << "File"
                          << "&Open..."
                          << "Open|Open an existing document" << 1 << QKeySequence("Ctrl+O")
                          << true;
    QTest::newRow("save as") << "AcFileSaveAs"
                             << "File"
                             << "Save &as..."
                             << "Save as|Saves the PNG file under a new name" << 15
                             << QKeySequence() << true;
    QTest::newRow("exit") << "AcFileExit"
                          << "File"
                          << "E&xit"
                          << "Exit|Quit the application" << 16 << QKeySequence() << true;
    QTest::newRow("cut") << "AcEditCut"
                         << "Edit"
                         << "Cu&t"
                         << "Cut|Cut the selection and put it on the clipboard" << 5
                         << QKeySequence("Ctrl+X") << false;
    QTest::newRow("copy") << "AcEditCopy"
                          << "Edit"
                          << "&Copy"
                          << "Copy|Copy the selection and put it on the clipboard" << 6
                          << QKeySequence("Ctrl+C") << false;
    QTest::newRow("paste") << "AcEditPaste"
                           << "Edit"
                           << "&Paste"
                           << "Paste|Insert Clipboard Contents" << 7 << QKeySequence("Ctrl+V")
                           << false;
    QTest::newRow("undo") << "AcEditUndo"
                          << "Edit" << QString::fromUtf8("&Rückgängig")
                          << QString::fromUtf8("Rückgängig|Letzte Aktion rückgängig machen") << 4
                          << QKeySequence("Ctrl+Z") << false;
  }

  void actionSettings() {
    QFETCH(QString, Name);
    QFETCH(QString, Category);
    QFETCH(QString, Caption);
    QFETCH(QString, Hint);
    QFETCH(int, Image);
    QFETCH(QKeySequence, Shortcut);
    QFETCH(bool, Enabled);
    auto* Action = Window->findChild<QAction*>(Name);
    QVERIFY(Action);
    QCOMPARE(Action->property("Category").toString(), Category);
    QCOMPARE(Action->text(), Caption);
    QCOMPARE(Action->property("Hint").toString(), Hint);
    QCOMPARE(Action->toolTip() + "|" + Action->statusTip(), Hint);
    QCOMPARE(Action->property("ImageIndex").toInt(), Image);
    QCOMPARE(Action->shortcut(), Shortcut);
    QCOMPARE(Action->isEnabled(), Enabled);
    QCOMPARE(Action->icon().pixmap(16, 16).toImage(),
             Window->ToolbarImages.at(static_cast<size_t>(Image)).pixmap(16, 16).toImage());
  }

  void toolbarImagesAreSeventeenDistinctPictures() {
    QCOMPARE(Window->ToolbarImages.size(), size_t(17));
    QSet<QByteArray> Seen;
    for (const QIcon& Icon : Window->ToolbarImages) {
      const QImage Image = Icon.pixmap(16, 16).toImage();
      QCOMPARE(Image.size(), QSize(16, 16));
      Seen.insert(
          QByteArray(reinterpret_cast<const char*>(Image.constBits()), Image.sizeInBytes()));
    }
    QCOMPARE(Seen.size(), 17);
  }

  void toolbarButtonsInOrder() {
    QStringList Names;
    for (QAction* A : Window->ToolBar->actions())
      Names << Window->ToolBar->widgetForAction(A)->objectName();
    QCOMPARE(Names, QStringList({"TbOpen", "TbSplit1", "TbCut", "TbCopy", "TbPaste", "TbSplit2"}));
    QCOMPARE(Window->TbOpen->defaultAction(), Window->AcFileOpen);
    QCOMPARE(Window->TbPaste->defaultAction(), Window->AcEditPaste);
    QCOMPARE(Window->TbSplit1->width(), 8);
  }

  void mainMenu() {
    QStringList Menus;
    for (QAction* A : Window->menuBar()->actions())
      Menus << A->text();
    QCOMPARE(Menus, QStringList({"&File", "&Edit", "&View", "&Help"}));
    auto Items = [](QMenu* Menu) {
      QStringList Names;
      for (QAction* A : Menu->actions())
        Names << A->objectName();
      return Names;
    };
    QCOMPARE(Items(Window->MIFile), QStringList({"MIOpen", "MISave", "MISaveAs", "N1", "MIExit"}));
    QCOMPARE(Items(Window->MIEdit), QStringList({"MIUndo", "N2", "MICut", "MiCopy", "MIPaste"}));
    QCOMPARE(Items(Window->MIView), QStringList({"MIToolbar", "MIStatusBar", "N3"}));
    QCOMPARE(Items(Window->MIHelp), QStringList({"MIAbout"}));

    QCOMPARE(Window->MIOpen->text(), QString("&Open..."));
    QCOMPARE(Window->MIOpen->shortcut(), QKeySequence("Ctrl+O"));
    QVERIFY(Window->MIOpen->isEnabled());
    QCOMPARE(Window->MISave->text(), QString("Save"));
    QVERIFY(!Window->MISave->isEnabled());
    QCOMPARE(Window->MISaveAs->text(), QString("Save &as..."));
    QVERIFY(!Window->MISaveAs->isEnabled());
    QCOMPARE(Window->MIUndo->text(), QString("&Undo"));
    QCOMPARE(Window->MIUndo->property("Hint").toString(), QString("Undo|Undo the last action"));
    QCOMPARE(Window->MIUndo->shortcut(), QKeySequence("Ctrl+Z"));
    QVERIFY(!Window->MIUndo->isEnabled());
    QVERIFY(!Window->N2->isEnabled());
    QVERIFY(!Window->MICut->isEnabled());
    QCOMPARE(Window->MIToolbar->text(), QString("&Toolbar"));
    QCOMPARE(Window->MIStatusBar->text(), QString("&Status Bar"));

    // Help > About does nothing.
    const QString Title = Window->windowTitle();
    Window->MIAbout->trigger();
    QCOMPARE(Window->windowTitle(), Title);
    QVERIFY(Window->isVisible());
  }

  void exitClosesTheWindow() {
    Window->MIExit->trigger();
    QVERIFY(!Window->isVisible());
  }

  void openDialogSettings() {
    auto Dialog = Window->CreateOpenDialog();
    QCOMPARE(Dialog->windowTitle(), QString("Select a PNG File"));
    QCOMPARE(Dialog->nameFilters(), QStringList({"PNG (*.png)"}));
    QCOMPARE(Dialog->defaultSuffix(), QString("png"));
    QCOMPARE(Dialog->fileMode(), QFileDialog::ExistingFile);
    QCOMPARE(Dialog->acceptMode(), QFileDialog::AcceptOpen);
    auto Save = Window->CreateSaveAsDialog();
    QCOMPARE(Save->nameFilters(), QStringList({"PNG (*.png)"}));
    QCOMPARE(Save->defaultSuffix(), QString("png"));
    QCOMPARE(Save->acceptMode(), QFileDialog::AcceptSave);
  }

  void ctrlOOpensTheDialogAndCancelChangesNothing() {
    QString Title;
    QTimer::singleShot(0, this, [&Title] {
      if (auto* D = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        Title = D->windowTitle();
        D->reject();
      }
    });
    Window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    QTest::keyClick(Window.get(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(Title, QString("Select a PNG File"));
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora"));
    QCOMPARE(Window->TreeView->topLevelItemCount(), 0);
  }

  void acceptingTheDialogOpensTheFile() {
    const QString Path = Suite("basn3p08.png");
    QTimer::singleShot(0, this, [Path] {
      if (auto* D = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        D->selectFile(Path);
        QMetaObject::invokeMethod(D, "accept");
      }
    });
    Window->AcFileOpen->trigger();
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [basn3p08.png]"));
    QCOMPARE(ChildTexts(Window->TreeView), QStringList({"IHDR", "PLTE", "gAMA"}));
  }

  void errorsOfHandlersGoToTheErrorDisplay() {
    PngBuilder B;
    B.Ihdr(1, 1, 8, 0).BadCrcChunk("IDAT", Deflate(ZeroRows(1, 1, 1))).Iend();
    const QString Path = QString::fromStdString(B.WriteFile("broken.png"));
    QTimer::singleShot(0, this, [Path] {
      if (auto* D = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        D->selectFile(Path);
        QMetaObject::invokeMethod(D, "accept");
      }
    });
    Window->AcFileOpen->trigger();
    QCOMPARE(Errors.size(), 1);
    QVERIFY(!Errors.first().isEmpty());
    Errors.clear();
    QVERIFY(Window->isVisible());
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora"));
  }

  void defaultErrorDisplayIsAMessageBox() {
    SetExceptionHandler({});
    QString Shown;
    QTimer::singleShot(0, this, [&Shown] {
      if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Shown = Box->text();
        Box->accept();
      }
    });
    // A tIME chunk of month 13 fails while its view is built.
    Window->LoadFromFile(BadTimeFile());
    Select("tIME");
    QVERIFY(!Shown.isEmpty());
    QVERIFY(Window->isVisible());
  }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
