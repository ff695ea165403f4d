// The main window driven as the user drives it: opening files, the tree, the detail list of
// every node, the preview, the hints, the View toggles and the menu and action settings.
#include "WindowTesting.h"
#include "viewer/CellText.h"
#include "viewer/PNGLumoraMain.h"

#include "support/PngBuilder.h"
#include "viewer/WindowStyle.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSizeGrip>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <filesystem>
#include <fstream>

namespace {

// The directory macro has to expand to a string literal, because it is joined to "/" by literal
// concatenation at compile time. The helper builds the path without looking at the disk, so a name
// with no file behind it, such as no-such-file.png, passes through as well.
QString Suite(const char* Name) {
  return QString(LUMORA_PNGSUITE_DIR "/") + Name;
}
std::string SuitePath(const char* Name) {
  return Suite(Name).toStdString();
}

// Builds the unfiltered scanlines of an all-zero image: one filter byte (0, no filter) and then
// the pixels of the row. ZeroRows(100, 50, 3) gives 50 × (1 + 300) = 15050 bytes. The pixel size
// is counted in whole bytes, so depths below 8 bits cannot be described. Passing fewer rows than
// the header declares is a deliberate way to get a truncated image.
Bytes ZeroRows(uint32_t Width, uint32_t Height, uint32_t BytesPerPixel) {
  return Bytes(static_cast<size_t>(Height) * (1 + Width * BytesPerPixel), 0);
}

// Writes Data to the file of the name's bytes, whatever their encoding.
void WriteBytes(const std::string& Name, const Bytes& Data) {
  // Binary mode keeps newline translation away from the PNG data. The file is closed when Out
  // leaves the scope, so a caller can open it as soon as this function returns.
  std::ofstream Out(Name, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

// A truecolour image in which every pixel differs: red x mod 256, green y mod 256, blue the
// 256-blocks of x and y.
std::string PatternFile(uint32_t Width, uint32_t Height) {
  Bytes Lines;
  for (uint32_t Y = 0; Y < Height; ++Y) {
    // Each scanline starts with its filter byte; 0 means the samples that follow are stored as
    // they are, which lets the tests predict pixel values directly.
    Lines.push_back(0);
    for (uint32_t X = 0; X < Width; ++X) {
      Lines.push_back(static_cast<uint8_t>(X));
      Lines.push_back(static_cast<uint8_t>(Y));
      // Red and green repeat after 256 pixels, so blue carries the block numbers: x in the high
      // four bits and y in the low four. Pixel (300, 10) becomes red 44, green 10, blue 16. The
      // colours stay distinct up to 4096 pixels in either direction; beyond that the block number
      // no longer fits its four bits.
      Lines.push_back(static_cast<uint8_t>((X >> 8) * 16 + (Y >> 8)));
    }
  }
  // The dimensions are part of the file name, so patterns of different sizes do not overwrite one
  // another.
  return PngBuilder()
      .Ihdr(Width, Height, 8, 2)
      .ImageData(Lines)
      .Iend()
      .WriteFile("pattern" + std::to_string(Width) + "x" + std::to_string(Height) + ".png");
}

// A 100 × 50 truecolour image with a chunk of every view kind, an unknown chunk and a tIME
// at midnight.
std::string RichFile() {
  // The payloads are chosen for what the views print. sRGB holds 7, outside the standard's 0 to 3,
  // to show that the raw number is displayed; bKGD has three different values so that swapped rows
  // would be noticed; tEXt is 5 + 1 + 4 = 10 bytes, the size expected in the status bar. The
  // chunks stand in an order unlike the tree's, so changing a payload or its position here changes
  // the expectations of several tests.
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

// Month 13, day 32, hour 25 and minute 61 are all out of range, while the chunk itself has the
// right length of 7 bytes and a valid checksum. The file therefore loads normally, and the error
// appears when the tIME node is selected.
std::string BadTimeFile() {
  PngBuilder B;
  B.Ihdr(1, 1, 8, 0)
      .Chunk("tIME", Concat({Be16(2001), Bytes{13, 32, 25, 61, 0}}))
      .ImageData(ZeroRows(1, 1, 1))
      .Iend();
  return B.WriteFile("badtime.png");
}

// Reads the captions from the header item, so a list without columns gives an empty list of
// captions.
QStringList ColumnCaptions(QTreeWidget* List) {
  QStringList Captions;
  for (int I = 0; I < List->columnCount(); ++I)
    Captions << List->headerItem()->text(I);
  return Captions;
}

// Returns the displayed text of the top-level rows, cell by cell in column order. A cell without
// text comes back as an empty string, which keeps all rows as long as the column count.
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

// The first column alone is enough where the second holds measured times, which differ from run to
// run.
QStringList RowCaptions(QTreeWidget* List) {
  QStringList Captions;
  for (int R = 0; R < List->topLevelItemCount(); ++R)
    Captions << List->topLevelItem(R)->text(0);
  return Captions;
}

// Lists the direct children of the first top-level item, which is the file's node. An empty tree
// gives an empty list instead of a crash, so a test that expected chunks fails with a readable
// comparison.
QStringList ChildTexts(QTreeWidget* Tree) {
  QStringList Texts;
  if (QTreeWidgetItem* Root = Tree->topLevelItem(0))
    for (int I = 0; I < Root->childCount(); ++I)
      Texts << Root->child(I)->text(0);
  return Texts;
}

} // namespace

// Qt Test runs the private slots as tests, with init before and cleanup after each test function
// and each data row, so every run starts with a new window. Slots ending in _data fill the table
// for the test of the same name. Errors raised inside window handlers are gathered in Errors, and
// a test that provokes one has to check and clear the list itself, or cleanup reports it.
class MainWindowTest : public QObject {
  Q_OBJECT

private:
  // Owned here and created by init. Tests of the start-up behaviour drop this window and build
  // their own, because the command line has to be set before the window is first shown.
  std::unique_ptr<TFmPngLumora> Window;
  // Texts of the errors that reached the error display during the current test. Anything left in
  // the list at the end counts as a failure.
  QStringList Errors;

  // Makes the node with this caption current, as a click would. The detail list and the status bar
  // are updated before the call returns, so callers compare them without waiting. A missing node
  // is recorded as a failure, but QVERIFY2 leaves this helper alone: the calling test carries on
  // with its next line.
  void Select(const QString& Text) {
    QTreeWidgetItem* Item = Child(Window->TreeView, Text);
    QVERIFY2(Item, qPrintable("no node " + Text));
    Window->TreeView->setCurrentItem(Item);
  }

private slots:
  void init() { OpenTestWindow(Window, Errors); }

  // The window is closed before the list is checked, so an error raised while closing counts too.
  // When the test has already failed, leftover errors are not reported on top, since they are
  // often a consequence of the first failure.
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
    // Without a file the preview holds an empty bitmap, the same state that a failed decode is
    // expected to return to.
    QVERIFY(Window->ImgView32->Bitmap().Empty());
  }

  // The pixel numbers belong together: tree 204, splitter 3 and list 484 add up to the central
  // width of 691. Changing one of them means changing its neighbours here as well.
  void layoutAtDesignedSize() {
    const char* Names[] = {"CoolBar",   "ToolBar",   "TreeView",   "SpHorizontal",
                           "PnMain",    "ListView",  "SpVertical", "PnPaintBox",
                           "ImgView32", "StatusBar", "TbOpen",     "TbSplit1",
                           "TbCut",     "TbCopy",    "TbPaste",    "TbSplit2"};
    // Looks the widgets up by object name, so renaming an object breaks this test even when the
    // member of the class keeps its name.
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
    // With the list starting at y = 0, its height + 1 is the middle row of the 3-pixel gap, so the
    // point lies on the handle whatever the extra grab area is.
    QVERIFY(Window->SpVertical->geometry().contains(0, Window->ListView->height() + 1));
    QCOMPARE(Window->StatusBar->height(), 22);
    QCOMPARE(Window->StatusPanel->width(), 100);
    QVERIFY(!Window->ListView->rootIsDecorated());
    // The preview fills its panel except for a border of one pixel on each side.
    QCOMPARE(Window->ImgView32->geometry(), Window->PnPaintBox->rect().adjusted(1, 1, -1, -1));
  }

  // A new column is given (list width - 16) / columns, at most 256 and at least 64 pixels;
  // the automatic sizing then shares the list's whole width among the columns at once.
  void columnWidths() {
    // Three cases, one for each branch: (484 - 16) / 2 = 234 is taken as it is, (1000 - 16) / 2 =
    // 492 is cut to 256, and (200 - 16) / 3 = 61 is raised to 64.
    QCOMPARE(TFmPngLumora::NewColumnWidth(484, 2), 234);
    QCOMPARE(TFmPngLumora::NewColumnWidth(1000, 2), 256);
    QCOMPARE(TFmPngLumora::NewColumnWidth(200, 3), 64);
    QHeaderView* Header = Window->ListView->header();
    // Measured anew at each call, since the viewport changes whenever the list is resized. It is
    // the viewport that counts and not the list, because the frame takes part of the list's width.
    auto ViewWidth = [this] { return Window->ListView->viewport()->width(); };

    Window->ResetListViewColumns();
    QCOMPARE(ColumnCaptions(Window->ListView), QStringList({"Name", "Value"}));
    QCOMPARE(Header->sectionSize(0) + Header->sectionSize(1), ViewWidth());
    // An odd width cannot be halved exactly, hence the tolerance of one pixel.
    QVERIFY(qAbs(Header->sectionSize(0) - Header->sectionSize(1)) <= 1);

    // Given 256 pixels each, the columns of a wide list take its whole width at once.
    Window->ListView->resize(1000, 100);
    Window->SetListViewColumns({"A", "B"});
    // Shows that the resize took effect. Two columns of 256 pixels cover only 512, so a viewport
    // above 900 proves that the sum checked next comes from stretching.
    QVERIFY(ViewWidth() > 900);
    QCOMPARE(Header->sectionSize(0) + Header->sectionSize(1), ViewWidth());
    QVERIFY(qAbs(Header->sectionSize(0) - Header->sectionSize(1)) <= 1);

    // Three columns at the minimum need 192 pixels, which still fit here, so the sum must match
    // the viewport exactly. The 150 pixels tried next are below that, and the minimum wins over
    // the fit.
    Window->ListView->resize(200, 100);
    Window->SetListViewColumns({"A", "B", "C"});
    QCOMPARE(Header->sectionSize(0) + Header->sectionSize(1) + Header->sectionSize(2), ViewWidth());
    // Too narrow for three: each keeps 64 pixels.
    Window->ListView->resize(150, 100);
    Window->SetListViewColumns({"A", "B", "C"});
    QCOMPARE(Header->sectionSize(2), 64);

    // Setting new columns is expected to drop the old rows as well: a row made for three columns
    // must not survive in a list that has one.
    Window->AddListViewRow({"x", "y", "z"});
    Window->SetListViewColumns({"Only"});
    QCOMPARE(Window->ListView->topLevelItemCount(), 0);
    QCOMPARE(Window->ListView->columnCount(), 1);
  }

  // The normal path of opening a file. The image data and end chunks get no node, repeated text
  // chunks get one each, and the list shows the three timings until a node is selected.
  void openShowsTreeTimingRowsAndTitle() {
    Window->LoadFromFile(SuitePath("ctzn0g04.png"));
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [ctzn0g04.png]"));
    QCOMPARE(Window->TreeView->topLevelItemCount(), 1);
    QTreeWidgetItem* Root = Window->TreeView->topLevelItem(0);
    QCOMPARE(Root->text(0), QString("ctzn0g04.png"));
    QVERIFY(Root->isExpanded());
    // The root stands for the file and carries no chunk. The null pointer is what tells it apart
    // from the chunk nodes, so code that uses NodeChunk has to test for it.
    QVERIFY(TFmPngLumora::NodeChunk(Root) == nullptr);
    QCOMPARE(ChildTexts(Window->TreeView),
             QStringList({"IHDR", "gAMA", "tEXt", "tEXt", "zTXt", "zTXt", "zTXt", "zTXt"}));
    QCOMPARE(ColumnCaptions(Window->ListView), QStringList({"Name", "Value"}));
    QCOMPARE(RowCaptions(Window->ListView),
             QStringList({"loading time", "interpreting time", "building tree time"}));
    // The times vary, so only their form is checked: digits, an optional fraction and an optional
    // exponent of exactly four digits, as in "0.25 ms" or "5E-0005 ms". The pattern has a point as
    // the decimal separator, so a comma from the desktop's locale would fail.
    const QRegularExpression Timing("^\\d+(\\.\\d+)?(E-?\\d{4})? ms$");
    for (const QStringList& Row : ListRows(Window->ListView))
      QVERIFY2(Timing.match(Row.at(1)).hasMatch(), qPrintable(Row.at(1)));
    // The preview took the decoded image.
    QCOMPARE(Window->ImgView32->Bitmap().GetWidth(), 32);
    QCOMPARE(Window->ImgView32->Bitmap().GetHeight(), 32);
  }

  // The files are picked so that the optional chunk kinds appear in different combinations. The
  // expected lists give the tree's order, which is not always the order in the file.
  void treesOfSuiteFiles_data() {
    QTest::addColumn<QString>("File");
    QTest::addColumn<QStringList>("Nodes");
    QTest::newRow("chromaticities") << "ccwn2c08.png" << QStringList({"IHDR", "gAMA", "cHRM"});
    QTest::newRow("sBIT and pHYs slots")
        << "cdfn2c08.png" << QStringList({"IHDR", "gAMA", "sBIT", "pHYs"});
    // PNG requires gAMA and sBIT to come before PLTE, yet the tree puts the palette directly after
    // the header.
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
    // The pointer from qPrintable lives until the end of the full expression, and Suite has copied
    // the name into its own string by then. Storing the pointer in a variable first would leave it
    // dangling.
    Window->LoadFromFile(Suite(qPrintable(File)).toStdString());
    QCOMPARE(ChildTexts(Window->TreeView), Nodes);
  }

  // Every node of a file with every view kind shows exactly what the view functions give.
  void everyNodeShowsItsView() {
    Window->LoadFromFile(RichFile());
    // The expected order has two parts. IHDR, PLTE, gAMA, tIME, sBIT, cHRM and pHYs come first in
    // this fixed sequence; the rest, from sRGB to the unknown prVt, follow in the order in which
    // RichFile wrote them.
    QCOMPARE(ChildTexts(Window->TreeView),
             QStringList({"IHDR", "PLTE", "gAMA", "tIME", "sBIT", "cHRM", "pHYs", "sRGB", "hIST",
                          "bKGD", "tRNS", "tEXt", "zTXt", "iTXt", "prVt"}));
    QTreeWidgetItem* Root = Window->TreeView->topLevelItem(0);
    for (int I = 0; I < Root->childCount(); ++I) {
      QTreeWidgetItem* Node = Root->child(I);
      // Puts a foreign text into the status bar, so that a node without a size passes only if
      // selecting it really clears the message, and not because the bar was empty already.
      Window->StatusBar->showMessage("before");
      Window->TreeView->setCurrentItem(Node);
      // The expected view is built from the same chunk object with the fixed locale, so the
      // comparison covers the transfer into the widgets and not the wording, which viewEdgeCases
      // checks with literals. Dereferencing is possible because the loop visits only children of
      // the root, which have a chunk.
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
      // A chunk of an unknown kind has no size to show.
      QCOMPARE(Window->StatusBar->currentMessage(),
               QString::fromStdString(View.StatusText.value_or("")));
      // isHidden asks whether the widget itself was hidden, whereas isVisible would also be false
      // if a parent were not shown.
      QVERIFY(Window->PnPaintBox->isHidden());
      QVERIFY(Window->SpVertical->isHidden());
    }
  }

  // A text of a mebibyte would take about a second each time its cell is drawn: the list shows
  // its start and its size.
  void longTextIsCutInTheList() {
    // The text is 2^20 = 1048576 bytes of x after the keyword and its zero byte. The number in the
    // cell counts the text alone, without the keyword.
    PngBuilder B;
    B.Ihdr(1, 1, 8, 0)
        .Chunk("tEXt", Concat({Text("Comment"), Bytes{0}, Bytes(size_t(1) << 20, 'x')}))
        .ImageData(ZeroRows(1, 1, 1))
        .Iend();
    Window->LoadFromFile(B.WriteFile("longtext.png"));
    Select("tEXt");
    // The expected cell is built from MaxCellCharacters, so changing that limit does not break the
    // test; the ellipsis, the blank and the wording of the size are fixed.
    const QString Shown = QString(int(MaxCellCharacters), QChar('x')) + "… (1048576 characters)";
    QCOMPARE(ListRows(Window->ListView), QList<QStringList>({{"Comment", Shown}}));
  }

  // Literal expectations for the views whose text is easy to get wrong, taken from the payloads in
  // RichFile.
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
    // The header's payload is 4 + 4 bytes for the dimensions and five single bytes, 13 in all;
    // length, type and checksum are not counted.
    QCOMPARE(Window->StatusBar->currentMessage(), QString("Chunk Size: 13"));
    QVERIFY(!Window->PnPaintBox->isVisible());

    Select("PLTE");
    QCOMPARE(ColumnCaptions(Window->ListView), QStringList({"Index", "Color"}));
    // Two palette entries of three bytes: 255, 0, 0 gives #FF0000 and 0, 128, 255 gives #0080FF,
    // with leading zeros kept.
    QCOMPARE(ListRows(Window->ListView), QList<QStringList>({{"0", "#FF0000"}, {"1", "#0080FF"}}));
    Select("gAMA");
    // The file stores 45455, that is 0.45455 times 100000. The shown digits are those of the
    // nearest single-precision number, so doing the division in double precision would change the
    // text.
    QCOMPARE(ListRows(Window->ListView), QList<QStringList>({{"Gamma", "0.454549998044968"}}));
    Select("sRGB");
    QCOMPARE(ListRows(Window->ListView), QList<QStringList>({{"Rendering Indent", "7"}}));
    Select("bKGD");
    // The view lists blue before green, and the test holds it to that order.
    QCOMPARE(RowCaptions(Window->ListView), QStringList({"Red", "Blue", "Green"}));
    Select("zTXt");
    QCOMPARE(ListRows(Window->ListView), QList<QStringList>({{"Comment", "unpacked"}}));
    Select("iTXt");
    QCOMPARE(ListRows(Window->ListView), QList<QStringList>({{"Intl", "words"}}));
    Select("tIME");
    // The chunk says 11 September 2001 at 00:00:00. At midnight the date stands alone, without a
    // time of day.
    QCOMPARE(ListRows(Window->ListView), QList<QStringList>({{"Time", "09/11/01"}}));
    Select("tRNS");
    // tRNS has no view of its own and falls back to name and size. It still reports its size in
    // the status bar, which is how it differs from the unknown prVt below: that one shows the same
    // two rows but leaves the bar empty.
    QCOMPARE(ListRows(Window->ListView),
             QList<QStringList>({{"Chunk Name", "tRNS"}, {"Chunk Size", "6"}}));
    QCOMPARE(Window->StatusBar->currentMessage(), QString("Chunk Size: 6"));
    Select("prVt");
    QCOMPARE(ListRows(Window->ListView),
             QList<QStringList>({{"Chunk Name", "prVt"}, {"Chunk Size", "3"}}));
    QCOMPARE(Window->StatusBar->currentMessage(), QString());
  }

  // The status bar shows the selected chunk's size or nothing: never the size of another node
  // (an unknown chunk and the root have none) or of another file.
  void statusBarNeverShowsAnotherNodesSize() {
    // Each step first selects tEXt to put a size into the bar and then does something that has to
    // remove it: an unknown chunk, the root, another file, a failing file and a stream.
    const std::string Rich = RichFile();
    Window->LoadFromFile(Rich);
    Select("tEXt");
    QCOMPARE(Window->StatusBar->currentMessage(), QString("Chunk Size: 10"));
    Select("prVt");
    QCOMPARE(Window->StatusBar->currentMessage(), QString());
    Select("tEXt");
    Window->TreeView->setCurrentItem(Window->TreeView->topLevelItem(0));
    QCOMPARE(Window->StatusBar->currentMessage(), QString());

    Select("tEXt");
    Window->LoadFromFile(SuitePath("basn6a08.png"));
    QCOMPARE(Window->StatusBar->currentMessage(), QString());

    // Also a file that fails to load takes the old size away.
    Window->LoadFromFile(Rich);
    Select("tEXt");
    PngBuilder B;
    // The checksum of the image data is wrong, so loading throws. The old size has to be gone
    // although no new content replaces it.
    B.Ihdr(1, 1, 8, 0).BadCrcChunk("IDAT", Deflate(ZeroRows(1, 1, 1))).Iend();
    QVERIFY_THROWS_EXCEPTION(EPngError, Window->LoadFromFile(B.WriteFile("badcrc-status.png")));
    QCOMPARE(Window->StatusBar->currentMessage(), QString());

    auto Stream = PngBuilder().Ihdr(1, 1, 8, 0).ImageData(ZeroRows(1, 1, 1)).Iend().Stream();
    Window->LoadFromFile(Rich);
    Select("tEXt");
    Window->LoadFromStream(*Stream);
    QCOMPARE(Window->StatusBar->currentMessage(), QString());
  }

  // Selecting a chunk hides the preview and the splitter above it, and selecting the root brings
  // both back. The root has no details of its own, so the list keeps the rows of the node shown
  // before.
  void rootShowsPreviewKeepsListAndClearsStatus() {
    Window->LoadFromFile(RichFile());
    Select("pHYs");
    QCOMPARE(ListRows(Window->ListView),
             QList<QStringList>({{"Pixels per unit X", "2835"}, {"Pixels per unit Y", "2836"}}));
    QVERIFY(!Window->PnPaintBox->isVisible());
    QVERIFY(!Window->SpVertical->isVisible());

    // Still hidden after another file is opened, also while the tree has the focus.
    Window->activateWindow();
    // Focus events are delivered only in an active window, so without this wait the focus changes
    // below would do nothing and the test would pass without checking anything.
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    Window->LoadFromFile(SuitePath("basn6a08.png"));
    // The focus comes back to the tree, as it does when the Open dialog closes; the current
    // item Qt then picks is no selection.
    Window->ListView->setFocus();
    Window->TreeView->setFocus();
    // Handles events still queued after the focus change. Qt makes an item current when a tree
    // without one receives the focus, and this must not be mistaken for the user selecting the
    // root, which would show the preview.
    QCoreApplication::processEvents();
    QVERIFY(!Window->PnPaintBox->isVisible());

    Select("gAMA");
    const QList<QStringList> Before = ListRows(Window->ListView);
    QCOMPARE(Window->StatusBar->currentMessage(), QString("Chunk Size: 4"));
    Window->TreeView->setCurrentItem(Window->TreeView->topLevelItem(0));
    QVERIFY(Window->PnPaintBox->isVisible());
    QVERIFY(Window->SpVertical->isVisible());
    QCOMPARE(ListRows(Window->ListView), Before);
    QCOMPARE(Window->StatusBar->currentMessage(), QString());
  }

  void timeConversionErrorReachesTheErrorDisplay() {
    Window->LoadFromFile(BadTimeFile());
    // Brings the preview on screen first, so that the later check can tell whether the failing
    // view hid it.
    Window->TreeView->setCurrentItem(Window->TreeView->topLevelItem(0));
    QVERIFY(Window->PnPaintBox->isVisible());
    Select("tIME");
    // The exception arises inside a selection handler and arrives in Errors instead of leaving
    // through Select. The state checked next shows how far the handler came: columns and status
    // text are set, no row is added and the preview is not hidden. The list is cleared because
    // cleanup would otherwise report the error.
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
    // The PNG error is caught first, so that it is reported as the wrong type and cannot pass for
    // the general exception. The state compared afterwards is the whole previous file, including
    // its three timing rows: the existence check has to come before anything is cleared.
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

  // The damaged gAMA chunk is found while the file is interpreted. By then the old tree is gone
  // and the loading time is listed, but the title, which changes last, still names the first file.
  void failingSecondFileLeavesEmptyTreeAndFirstTitle() {
    Window->LoadFromFile(SuitePath("ctzn0g04.png"));
    PngBuilder B;
    B.Ihdr(1, 1, 8, 0).BadCrcChunk("gAMA", Be32(45455)).ImageData(ZeroRows(1, 1, 1)).Iend();
    QVERIFY_THROWS_EXCEPTION(EPngError, Window->LoadFromFile(B.WriteFile("badcrc.png")));
    // An empty tree is the intended result: the chunks of the first file must not stay beside the
    // list of the second.
    QCOMPARE(Window->TreeView->topLevelItemCount(), 0);
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [ctzn0g04.png]"));
    QCOMPARE(RowCaptions(Window->ListView), QStringList({"loading time"}));
  }

  void previewFailureKeepsTreeAndDropsLastRow() {
    Window->LoadFromFile(SuitePath("basn6a08.png"));
    PngBuilder B;
    // The standard defines colour types 0, 2, 3, 4 and 6. Type 5 gets through interpretation and
    // the tree, so the failure comes from decoding the preview.
    B.Ihdr(4, 4, 8, 5).ImageData(ZeroRows(4, 4, 1)).Iend();
    // Decoding is tried; whether it fails or not, an undefined format never breaks the tree.
    try {
      Window->LoadFromFile(B.WriteFile("undecodable.png"));
    } catch (const EPngError&) {
      QCOMPARE(ChildTexts(Window->TreeView), QStringList({"IHDR"}));
      // The two rows mark the stages reached: reading and interpreting are done, while the row for
      // building the tree is added only after the preview. The title is also still the old one,
      // although the tree already belongs to the new file.
      QCOMPARE(RowCaptions(Window->ListView), QStringList({"loading time", "interpreting time"}));
      QCOMPARE(Window->windowTitle(), QString("PNG Lumora [basn6a08.png]"));
      // The header view names the undefined colour type.
      Select("IHDR");
      QCOMPARE(ListRows(Window->ListView).at(3), QStringList({"Color Type", "undefined"}));
      return;
    }
    // Reached only when no exception was thrown, since the handler above returns.
    QFAIL("an image of colour type 5 was decoded");
  }

  // A stream has no file name, so the root gets a fixed caption and the title stays plain. There
  // is no row for the interpreting time on this path.
  void loadFromStream() {
    PngBuilder B;
    B.Ihdr(2, 2, 8, 0).Chunk("tEXt", Concat({Text("k"), Bytes{0}, Text("v")}));
    B.ImageData(ZeroRows(2, 2, 1)).Iend();
    auto Stream = B.Stream();
    // The stream is handed over at its end, so loading succeeds only if LoadFromStream goes back
    // to the start itself.
    Stream->SetPosition(Stream->GetSize());
    Window->LoadFromStream(*Stream);
    QCOMPARE(Window->TreeView->topLevelItem(0)->text(0), QString("(internal PNG)"));
    QCOMPARE(ChildTexts(Window->TreeView), QStringList({"IHDR", "tEXt"}));
    QCOMPARE(RowCaptions(Window->ListView), QStringList({"loading time", "building tree time"}));
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora"));
  }

  // The first argument is the program's name and the second the file. A path that does not exist
  // is passed over without an error, as the empty list after the loop shows, whereas a file that
  // exists but is damaged is reported.
  void commandLineArgument() {
    Window.reset();
    for (const std::string& Path :
         {std::string("/nonexistent/file.png"), SuitePath("cdfn2c08.png")}) {
      // The assignment builds the new window before it destroys the previous one, so for a moment
      // two windows exist.
      Window = std::make_unique<TFmPngLumora>();
      Window->SetArguments({"pnglumora", Path});
      Window->show();
      QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
    }
    // The file is opened from the event loop after the window has appeared, so the title is waited
    // for instead of being compared at once.
    QTRY_COMPARE(Window->windowTitle(), QString("PNG Lumora [cdfn2c08.png]"));
    QCOMPARE(Errors.size(), 0);

    // A broken file named on the command line reaches the error display; the window stays.
    PngBuilder B;
    B.Ihdr(1, 1, 8, 0).BadCrcChunk("IDAT", Deflate(ZeroRows(1, 1, 1))).Iend();
    Window = std::make_unique<TFmPngLumora>();
    Window->SetArguments({"pnglumora", B.WriteFile("argument.png")});
    Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
    QTRY_COMPARE(Errors.size(), 1);
    Errors.clear();
    QVERIFY(Window->isVisible());
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora"));
  }

  // The first file opens only once the window is on screen: the message box of its error has
  // the window as its parent, and the window is visible behind it.
  void firstFileErrorBoxBelongsToTheWindow() {
    PngBuilder B;
    B.Ihdr(1, 1, 8, 0).BadCrcChunk("IDAT", Deflate(ZeroRows(1, 1, 1))).Iend();
    Window.reset();
    // An empty handler takes the collecting one away, and errors go to the real message box.
    SetExceptionHandler({});
    Window = std::make_unique<TFmPngLumora>();
    Window->SetArguments({"pnglumora", B.WriteFile("first.png")});
    QWidget* Parent = nullptr;
    bool ShowReturned = false, BoxBeforeShowReturned = false;
    QString Text;
    QTimer Poll;
    // A modal box runs its own event loop in which the timer keeps firing, so the poll can find
    // the box, note its parent and text and close it. Without the accept call the test would hang
    // in the box.
    connect(&Poll, &QTimer::timeout, this, [&] {
      if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Parent = Box->parentWidget();
        BoxBeforeShowReturned = !ShowReturned;
        Text = Box->text();
        Box->accept();
      }
    });
    Poll.start(10);
    Window->show();
    // Set directly after show() has returned. A box that came up inside show() is seen by the poll
    // while this is still false, which is how the wrong order is detected.
    ShowReturned = true;
    QTRY_VERIFY(!Text.isEmpty());
    QCOMPARE(Parent, static_cast<QWidget*>(Window.get()));
    QVERIFY2(!BoxBeforeShowReturned, "the file was opened while the window was being shown");
    QVERIFY(Window->isVisible());
  }

  // File names are bytes: a name that is not UTF-8 opens from the command line and through the
  // name Qt makes of it (the dialog's), also inside a folder whose name is not UTF-8 either; the
  // title shows U+FFFD for the byte, as the desktop does.
  void fileNamesAreBytes() {
    // The byte E9 would open a three-byte UTF-8 sequence, but no continuation bytes follow, so
    // neither the folder nor the file name is valid UTF-8. In the file name the hexadecimal escape
    // ends at the dot; a letter from a to f behind it would be read as part of the escape.
    const std::string Folder = TestTempDir() + "/dir\xE9";
    std::filesystem::create_directories(Folder);
    const Bytes Png = PngBuilder().Ihdr(2, 1, 8, 0).ImageData(ZeroRows(2, 1, 1)).Iend().Data();
    const std::string Name = Folder + "/caf\xE9.png";
    WriteBytes(Name, Png);
    const QString Shown = QString::fromUtf8("caf\uFFFD.png");

    Window.reset();
    Window = std::make_unique<TFmPngLumora>();
    Window->SetArguments({"pnglumora", Name});
    Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
    QTRY_COMPARE(Window->windowTitle(), "PNG Lumora [" + Shown + "]");
    QCOMPARE(Window->TreeView->topLevelItem(0)->text(0), Shown);
    // The image is 2 pixels wide, so this confirms that the file's content arrived and not just
    // its name.
    QCOMPARE(Window->ImgView32->Bitmap().GetWidth(), 2);

    // Opens another file in between, so that the title checked below can come only from the second
    // way of opening.
    Window->LoadFromFile(SuitePath("basn6a08.png"));
    const QString QtName = QFile::decodeName(QByteArray::fromStdString(Name));
    // Makes sure that the conversion to a Qt string really lost the byte. The name alone no longer
    // identifies the file, and LocalFileName has to find the matching bytes on disk.
    QVERIFY(QtName.contains(QChar::ReplacementCharacter));
    Window->AcFileOpenAccept(QtName);
    QCOMPARE(Window->windowTitle(), "PNG Lumora [" + Shown + "]");
    QCOMPARE(LocalFileName(QtName), Name);
    // Names that are UTF-8 pass as they are, missing ones too.
    QCOMPARE(LocalFileName(Suite("basn6a08.png")), SuitePath("basn6a08.png"));
    // For a missing file there is nothing on disk to match, so the name is passed on as its plain
    // UTF-8 bytes, C3 BC for ü.
    QCOMPARE(LocalFileName(QString::fromUtf8("/nonexistent/\u00FC.png")),
             std::string("/nonexistent/\xC3\xBC.png"));
  }

  void previewDrawsTranslucencyOverCheckerboard() {
    // 16 × 1 RGBA: opaque red at x = 1, fully transparent elsewhere.
    Bytes Row(1 + 16 * 4, 0);
    // Pixel x starts at byte 1 + 4x, after the filter byte. For x = 1 the red sample is byte 5 and
    // the alpha sample byte 8; the other samples stay 0.
    Row[1 + 4] = 255;
    Row[1 + 4 + 3] = 255;
    PngBuilder B;
    B.Ihdr(16, 1, 8, 6).ImageData(Row).Iend();
    Window->LoadFromFile(B.WriteFile("alpha.png"));
    const TBitmap32& Bitmap = Window->ImgView32->Bitmap();
    QCOMPARE(Bitmap.GetWidth(), 16);
    QCOMPARE(Bitmap.ScanLine(0)[1], TColor32(0xFFFF0000));
    // The grab paints the viewport into an image, so the checks see what is drawn and not what the
    // bitmap holds. Transparent pixels show the checkerboard, whose first square is white and
    // whose second is grey.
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
    // Lets pending layout events run, so that the scroll bars have their final size and
    // visibility.
    QCoreApplication::processEvents();
    TImgView32* View = Window->ImgView32;
    QVERIFY(View->horizontalScrollBar()->isVisible());
    QVERIFY(View->verticalScrollBar()->maximum() > 0);
    // 16-pixel scroll bars and a size grip in the corner between them.
    QCOMPARE(View->verticalScrollBar()->width(), TWindowStyle::ScrollBarExtent);
    QCOMPARE(View->horizontalScrollBar()->height(), TWindowStyle::ScrollBarExtent);
    auto* Grip = qobject_cast<QSizeGrip*>(View->cornerWidget());
    QVERIFY(Grip);
    QVERIFY(Grip->isVisible());
    // The grip has to start where the vertical bar's left edge and the horizontal bar's top edge
    // meet. All positions are mapped to the view, because the three widgets have different
    // parents.
    QCOMPARE(Grip->mapTo(View, QPoint(0, 0)),
             QPoint(View->verticalScrollBar()->mapTo(View, QPoint(0, 0)).x(),
                    View->horizontalScrollBar()->mapTo(View, QPoint(0, 0)).y()));
  }

  // A failed decode leaves an empty preview: neither the previous file's pixels nor the rows
  // decoded before the failure.
  void failedDecodeEmptiesThePreview_data() {
    QTest::addColumn<QByteArray>("Png");
    // Stores the finished file as a QByteArray, a type Qt's test tables know without registration.
    // The length is passed explicitly, since PNG data contains zero bytes.
    auto Case = [](const char* Name, const PngBuilder& B) {
      const Bytes& D = B.Data();
      QTest::newRow(Name) << QByteArray(reinterpret_cast<const char*>(D.data()),
                                        static_cast<qsizetype>(D.size()));
    };
    Case("undefined colour type",
         PngBuilder().Ihdr(4, 4, 8, 5).ImageData(ZeroRows(4, 4, 1)).Iend());
    // The header promises four rows and the data holds two, so decoding runs out of input halfway.
    Case("rows missing", PngBuilder().Ihdr(4, 4, 8, 0).ImageData(ZeroRows(4, 2, 1)).Iend());
    Bytes BadFilter = ZeroRows(4, 4, 1);
    // A row takes 1 + 4 = 5 bytes, so the filter byte of the fourth row is byte 15. Filter types
    // end at 4, so 9 is invalid. Three rows are already decoded at that point, and they must not
    // remain in the preview.
    BadFilter[3 * 5] = 9; // the fourth row's filter byte
    Case("bad filter in the last row", PngBuilder().Ihdr(4, 4, 8, 0).ImageData(BadFilter).Iend());
  }

  void failedDecodeEmptiesThePreview() {
    QFETCH(QByteArray, Png);
    Window->LoadFromFile(SuitePath("basn6a08.png"));
    // Confirms that the first file left pixels behind; otherwise an empty bitmap at the end would
    // prove nothing.
    QVERIFY(!Window->ImgView32->Bitmap().Empty());
    const std::string Path =
        PngBuilder(false).Raw(Bytes(Png.begin(), Png.end())).WriteFile("undecodable-preview.png");
    QVERIFY_THROWS_EXCEPTION(EPngError, Window->LoadFromFile(Path));
    QCOMPARE(RowCaptions(Window->ListView), QStringList({"loading time", "interpreting time"}));
    QVERIFY(Window->ImgView32->Bitmap().Empty());
    // Selecting the root puts the preview on screen for the grab. Point (0, 0) lies where both
    // images would be drawn, and (20, 20) lies outside the 4 × 4 image but inside the earlier 32 ×
    // 32 one.
    Window->TreeView->setCurrentItem(Window->TreeView->topLevelItem(0));
    const QImage Shot = Window->ImgView32->viewport()->grab().toImage();
    QCOMPARE(QColor(Shot.pixel(0, 0)), QColor(Qt::white));
    QCOMPARE(QColor(Shot.pixel(20, 20)), QColor(Qt::white));
  }

  // Automatic column sizing: when the list's width changes, its columns share the whole width
  // in the proportions they have, none narrower than 64 pixels.
  void columnsShareTheListWidth() {
    Window->LoadFromFile(RichFile());
    Select("tEXt");
    QHeaderView* Header = Window->ListView->header();
    auto Widths = [Header] { return QList<int>({Header->sectionSize(0), Header->sectionSize(1)}); };
    auto ViewWidth = [this] { return Window->ListView->viewport()->width(); };
    QCOMPARE(Widths().at(0) + Widths().at(1), ViewWidth());
    QVERIFY(qAbs(Widths().at(0) - Widths().at(1)) <= 1);

    Window->resize(971, Window->height());
    // A window system may apply the new size later, so the width is waited for before the layout
    // is measured.
    QTRY_COMPARE(Window->width(), 971);
    QCoreApplication::processEvents();
    // The window grew by 280 pixels. If the tree keeps its width, the list gets about 484 + 280 =
    // 764, and anything above 700 shows that the growth went to the list.
    QVERIFY(ViewWidth() > 700);
    QCOMPARE(Widths().at(0) + Widths().at(1), ViewWidth());
    QVERIFY(qAbs(Widths().at(0) - Widths().at(1)) <= 1);

    // The next view in the grown window starts at the whole width too, not at 256 pixels a
    // column.
    Select("IHDR");
    QCOMPARE(Widths().at(0) + Widths().at(1), ViewWidth());
    QVERIFY(qAbs(Widths().at(0) - Widths().at(1)) <= 1);
    Select("tEXt");

    // A proportion the user set by dragging stays.
    Header->resizeSection(0, ViewWidth() / 4);
    // One quarter and the rest make a ratio of 1 to 3. Taking the rest by subtraction keeps the
    // sum exact when the width is not divisible by four.
    Header->resizeSection(1, ViewWidth() - ViewWidth() / 4);
    Window->resize(691, Window->height());
    QTRY_COMPARE(Window->width(), 691);
    QCoreApplication::processEvents();
    QCOMPARE(Widths().at(0) + Widths().at(1), ViewWidth());
    // Compares three times the first column with the second. A rounding error of one pixel in the
    // first counts three times and one in the second once, which gives the tolerance of 4.
    QVERIFY(qAbs(Widths().at(0) * 3 - Widths().at(1)) <= 4);

    // Too narrow for both: each keeps 64 pixels.
    Window->findChild<QSplitter*>("MainSplitter")->setSizes({600, 88});
    QCoreApplication::processEvents();
    // Two columns need 2 × 64 = 128 pixels, so this confirms that the list really is too narrow
    // and that the minimum decides the widths.
    QVERIFY(ViewWidth() < 128);
    QCOMPARE(Widths(), QList<int>({64, 64}));
  }

  // The repository's sample image is valid: Qt's own PNG reader agrees with the preview.
  void sampleImage() {
    // The path is a string literal supplied by the build, like the one for the test suite
    // directory.
    const QString Path(LUMORA_SAMPLE_PNG);
    Window->LoadFromFile(Path.toStdString());
    QCOMPARE(ChildTexts(Window->TreeView), QStringList({"IHDR", "gAMA", "tIME", "sBIT", "cHRM",
                                                        "pHYs", "tEXt", "zTXt", "bKGD", "lmRa"}));
    const QImage Reference(Path);
    // A reference that failed to load would have no rows, and the loop below would then compare
    // nothing.
    QVERIFY(!Reference.isNull());
    const TBitmap32& Bitmap = Window->ImgView32->Bitmap();
    QCOMPARE(QSize(Bitmap.GetWidth(), Bitmap.GetHeight()), Reference.size());
    // Alpha is compared for every pixel with Qt's result; colour is checked for the top left pixel
    // alone, which is opaque red.
    for (int Y = 0; Y < Reference.height(); ++Y)
      for (int X = 0; X < Reference.width(); ++X)
        QCOMPARE(qAlpha(Bitmap.ScanLine(Y)[X]), qAlpha(Reference.pixel(X, Y)));
    QCOMPARE(Bitmap.ScanLine(0)[0], TColor32(0xFFFF0000));
  }

  void viewToggles() {
    // Both bars start visible and checked, so the first round has to hide them and the second to
    // show them again. The check mark and the bar are compared in each round because they have to
    // change together.
    for (int Round = 0; Round < 2; ++Round) {
      Window->MIToolbar->trigger();
      QCOMPARE(Window->MIToolbar->isChecked(), Round == 1);
      QCOMPARE(Window->CoolBar->isVisible(), Round == 1);
      Window->MIStatusBar->trigger();
      QCOMPARE(Window->MIStatusBar->isChecked(), Round == 1);
      QCOMPARE(Window->StatusBar->isVisible(), Round == 1);
    }
    // Calls the handler directly, without the menu item's trigger: it has to flip the check mark
    // and the bar by itself.
    Window->MIToolbarClick();
    QVERIFY(!Window->MIToolbar->isChecked());
    QVERIFY(!Window->CoolBar->isVisible());
  }

  void hintsDriveTheStatusBar() {
    // The enter event is sent straight to the button, which makes the test independent of the real
    // mouse position. The long part of the hint goes to the status bar, the short part is the tool
    // tip, and the status panel gives way while a hint is shown.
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
    // showStatusText sends a status tip event to the widget it is given, the same route an open
    // menu uses.
    QCOMPARE(Window->StatusBar->currentMessage(), QString("Open an existing document"));
    Window->MIUndo->showStatusText(Window->menuBar());
    QCOMPARE(Window->StatusBar->currentMessage(), QString("Undo the last action"));
    // The braces matter: with round ones this line would declare a function instead of an object.
    QStatusTipEvent Empty{QString()};
    QCoreApplication::sendEvent(Window->TreeView, &Empty);
    QCOMPARE(Window->StatusBar->currentMessage(), QString());
    QCOMPARE(Window->TbOpen->toolTip(), QString("Open"));
  }

  // A highlighted item of an open menu shows its hint, disabled items too; moving the mouse off
  // the menu takes the hint of a disabled item away.
  void highlightedMenuItemsShowTheirHints() {
    QMenu* Edit = Window->MIEdit;
    // Making the menu's action active opens the menu as a popup, as a click on the menu bar does.
    Window->menuBar()->setActiveAction(Edit->menuAction());
    QTRY_VERIFY(Edit->isVisible());
    struct TStep {
      QAction* Item;
      QString Hint;
    };
    for (const TStep& Step :
         {TStep{Window->MIUndo, "Undo the last action"},
          TStep{Window->MiCopy, "Copy the selection and put it on the clipboard"},
          TStep{Window->MIPaste, "Insert Clipboard Contents"}}) {
      // Being disabled is part of the case: the items cannot be triggered without an open file or
      // a selection, but their hints still have to appear.
      QVERIFY(!Step.Item->isEnabled());
      QTest::mouseMove(Edit, Edit->actionGeometry(Step.Item).center());
      QTRY_COMPARE(Edit->activeAction(), Step.Item);
      QCOMPARE(Window->StatusBar->currentMessage(), Step.Hint);
    }
    // The keyboard moves the highlight too.
    QTest::keyClick(Edit, Qt::Key_Up);
    // MiCopy stands directly above MIPaste, the item the loop highlighted last.
    QCOMPARE(Edit->activeAction(), Window->MiCopy);
    QCOMPARE(Window->StatusBar->currentMessage(),
             QString("Copy the selection and put it on the clipboard"));
    QEvent Leave(QEvent::Leave);
    QCoreApplication::sendEvent(Edit, &Leave);
    QTRY_COMPARE(Edit->activeAction(), static_cast<QAction*>(nullptr));
    QCOMPARE(Window->StatusBar->currentMessage(), QString());
    // The open popup holds mouse and keyboard, so it is closed before the next menu is opened.
    Edit->hide();

    QMenu* File = Window->MIFile;
    Window->menuBar()->setActiveAction(File->menuAction());
    QTRY_VERIFY(File->isVisible());
    // Goes from the disabled Save as to the enabled Open, so the hint has to be replaced when the
    // highlight moves between the two kinds of item.
    QTest::mouseMove(File, File->actionGeometry(Window->MISaveAs).center());
    QTRY_COMPARE(Window->StatusBar->currentMessage(),
                 QString("Saves the PNG file under a new name"));
    QTest::mouseMove(File, File->actionGeometry(Window->MIOpen).center());
    QTRY_COMPARE(Window->StatusBar->currentMessage(), QString("Open an existing document"));
    File->hide();
  }

  // Zoom: Ctrl++ / Ctrl+- / Ctrl+0 step the preview's scale by 2 from 1/8 to 32 and back to 1;
  // they act only while the preview is on screen, and every file opened starts at 1.
  void zoomStepsAndReset() {
    Window->LoadFromFile(PatternFile(64, 32));
    Window->activateWindow();
    // The keys are sent to the window as shortcuts, and Qt matches these only for the active
    // window.
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    TImgView32* View = Window->ImgView32;
    auto Key = [this](Qt::Key K) { QTest::keyClick(Window.get(), K, Qt::ControlModifier); };
    QCOMPARE(View->Scale(), 1.0);
    Key(Qt::Key_Plus);
    QCOMPARE(View->Scale(), 2.0);
    // The equals key zooms in as well, so that plus works without Shift on layouts where both
    // share a key.
    Key(Qt::Key_Equal);
    QCOMPARE(View->Scale(), 4.0);
    QCOMPARE(View->ScaledSize(), QSize(256, 128));
    // Three steps lead from 4 to 32; the other seven have to leave the scale at its limit. The
    // loop below does the same downwards, from 1 to 1/8 in three steps.
    for (int I = 0; I < 10; ++I)
      Key(Qt::Key_Plus);
    QCOMPARE(View->Scale(), 32.0);
    Key(Qt::Key_0);
    QCOMPARE(View->Scale(), 1.0);
    for (int I = 0; I < 10; ++I)
      Key(Qt::Key_Minus);
    QCOMPARE(View->Scale(), 0.125);
    // 64 / 8 = 8 and 32 / 8 = 4.
    QCOMPARE(View->ScaledSize(), QSize(8, 4));

    // At 1/8 a screen pixel stands for an 8 x 8 block of the bitmap (red is x, green is y);
    // at 4 each bitmap pixel is a 4 x 4 block, nearest neighbour.
    QImage Shot = View->viewport()->grab().toImage();
    // Screen pixel (1, 2) covers bitmap columns 8 to 15 and rows 16 to 23. The test accepts any
    // pixel of that block, so it does not depend on how the picture is reduced.
    QVERIFY(qRed(Shot.pixel(1, 2)) >= 8 && qRed(Shot.pixel(1, 2)) < 16);
    QVERIFY(qGreen(Shot.pixel(1, 2)) >= 16 && qGreen(Shot.pixel(1, 2)) < 24);
    const TBitmap32& Bitmap = View->Bitmap();
    Key(Qt::Key_0);
    Key(Qt::Key_Plus);
    Key(Qt::Key_Plus);
    Shot = View->viewport()->grab().toImage();
    for (const QPoint& P :
         {QPoint(0, 0), QPoint(3, 3), QPoint(4, 0), QPoint(13, 9), QPoint(255, 127)})
      QCOMPARE(Shot.pixel(P), QRgb(Bitmap.ScanLine(P.y() / 4)[P.x() / 4]));
    // The scaled image is 4 × 64 = 256 pixels wide, so x = 256 is the first column to its right.
    QCOMPARE(QColor(Shot.pixel(256, 10)), QColor(Qt::white));

    // Hidden preview: the keys do nothing.
    Select("IHDR");
    Key(Qt::Key_Minus);
    QCOMPARE(View->Scale(), 4.0);
    // A new file starts at scale 1.
    Window->LoadFromFile(PatternFile(64, 32));
    QCOMPARE(View->Scale(), 1.0);
  }

  // Ctrl + wheel zooms around the mouse: the bitmap pixel under it stays under it.
  void wheelZoomsAroundTheMouse() {
    // Below 256 in both directions the pattern's red and green give the coordinates themselves, so
    // a pixel's colour identifies its place in the bitmap.
    Window->LoadFromFile(PatternFile(400, 400));
    TImgView32* View = Window->ImgView32;
    QCoreApplication::processEvents();
    auto Wheel = [View](QPoint At, int Delta, Qt::KeyboardModifiers Modifiers) {
      // The wheel's angle is given in eighths of a degree, and 120 is one notch of an ordinary
      // mouse.
      QWheelEvent Event(At, View->viewport()->mapToGlobal(At), QPoint(), QPoint(0, Delta),
                        Qt::NoButton, Modifiers, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(View->viewport(), &Event);
    };
    auto PixelUnder = [View](QPoint At) {
      const QImage Shot = View->viewport()->grab().toImage();
      return Shot.pixel(At);
    };
    const QPoint Mouse(100, 90);
    const QRgb Before = PixelUnder(Mouse);
    QCOMPARE(Before, QRgb(View->Bitmap().ScanLine(90)[100]));
    Wheel(Mouse, 120, Qt::ControlModifier);
    QCOMPARE(View->Scale(), 2.0);
    // At scale 2 bitmap pixel 100 begins at 200, so the view has to scroll by 200 - 100 = 100 to
    // keep it under the mouse; vertically it is 180 - 90 = 90.
    QCOMPARE(View->horizontalScrollBar()->value(), 100);
    QCOMPARE(View->verticalScrollBar()->value(), 90);
    QCOMPARE(PixelUnder(Mouse), Before);
    // Half notches add up to one; down zooms out.
    Wheel(Mouse, -60, Qt::ControlModifier);
    // Half a notch changes nothing yet but has to be remembered: together with the next half it
    // makes one step.
    QCOMPARE(View->Scale(), 2.0);
    Wheel(Mouse, -60, Qt::ControlModifier);
    QCOMPARE(View->Scale(), 1.0);
    QCOMPARE(PixelUnder(Mouse), Before);
    // Without Ctrl the wheel scrolls.
    Wheel(Mouse, -120, Qt::NoModifier);
    QCOMPARE(View->Scale(), 1.0);
    QVERIFY(View->verticalScrollBar()->value() > 0);
  }

  // Tahoma where it is installed; otherwise the desktop's own font at its own size.
  void windowFont() {
    if (QFontDatabase::families().contains("Tahoma", Qt::CaseInsensitive)) {
      QCOMPARE(Window->font().family(), QString("Tahoma"));
      QCOMPARE(Window->font().pixelSize(), 11);
    } else {
      // Compares with the font the application assigns to this kind of widget, because Qt may use
      // a different default for lists than for windows.
      QCOMPARE(Window->font(), QApplication::font(Window.get()));
      QCOMPARE(Window->ListView->font(), QApplication::font(Window->ListView));
    }
  }

  // Image is the index into ToolbarImages. Enabled is the state of the action itself right after
  // the start, which can differ from its menu item: Save as is enabled here, while mainMenu
  // expects MISaveAs to be disabled.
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
    // The action's own texts are German, while the menu item MIUndo has its own English caption
    // and hint, checked in mainMenu. Both are fixed expectations, so changing one does not change
    // the other.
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
    // The hint holds the short and the long text with a bar between them; they have to arrive
    // separately as tool tip and status tip.
    QCOMPARE(Action->toolTip() + "|" + Action->statusTip(), Hint);
    QCOMPARE(Action->property("ImageIndex").toInt(), Image);
    QCOMPARE(Action->shortcut(), Shortcut);
    QCOMPARE(Action->isEnabled(), Enabled);
    // Icons have no comparison of their own, so both are drawn at 16 × 16 and compared pixel by
    // pixel.
    QCOMPARE(Action->icon().pixmap(16, 16).toImage(),
             Window->ToolbarImages.at(static_cast<size_t>(Image)).pixmap(16, 16).toImage());
  }

  void toolbarImagesAreSeventeenDistinctPictures() {
    QCOMPARE(Window->ToolbarImages.size(), size_t(17));
    QSet<QByteArray> Seen;
    for (const QIcon& Icon : Window->ToolbarImages) {
      const QImage Image = Icon.pixmap(16, 16).toImage();
      QCOMPARE(Image.size(), QSize(16, 16));
      // The constructor copies the pixels, so the entry stays valid after Image is gone. Equal
      // pictures fall together in the set, which would leave fewer than 17 entries.
      Seen.insert(
          QByteArray(reinterpret_cast<const char*>(Image.constBits()), Image.sizeInBytes()));
    }
    QCOMPARE(Seen.size(), 17);
  }

  void toolbarButtonsInOrder() {
    QStringList Names;
    // Separators are actions too and have a widget in the tool bar, so their names appear in the
    // list between the buttons.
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
    // Works with object names, so separators such as N1, which have no caption, are covered as
    // well.
    auto Items = [](QMenu* Menu) {
      QStringList Names;
      for (QAction* A : Menu->actions())
        Names << A->objectName();
      return Names;
    };
    QCOMPARE(Items(Window->MIFile), QStringList({"MIOpen", "MISave", "MISaveAs", "N1", "MIExit"}));
    QCOMPARE(Items(Window->MIEdit), QStringList({"MIUndo", "N2", "MICut", "MiCopy", "MIPaste"}));
    QCOMPARE(Items(Window->MIView),
             QStringList({"MIToolbar", "MIStatusBar", "N3", "MIFileLayout", "MIOptimizeEstimate",
                          "MIApplyTransparency", "MIFitToWindow"}));
    QVERIFY(!Window->MIOptimizeEstimate->isVisible()); // File Layout mode only
    QCOMPARE(Items(Window->MIHelp), QStringList({"MIAbout"}));

    QCOMPARE(Window->MIOpen->text(), QString("&Open..."));
    QCOMPARE(Window->MIOpen->shortcut(), QKeySequence("Ctrl+O"));
    QVERIFY(Window->MIOpen->isEnabled());
    QCOMPARE(Window->MISave->text(), QString("Save"));
    // No file is open at this point, so both items for saving are disabled.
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
    // The dialogs are examined without being shown, so no modal loop is started.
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
    // Cancelling leaves the window as it started: plain title and empty tree.
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora"));
    QCOMPARE(Window->TreeView->topLevelItemCount(), 0);
  }

  void acceptingTheDialogOpensTheFile() {
    const QString Path = Suite("basn3p08.png");
    // Opening the dialog blocks until it is closed, so the reaction has to be scheduled
    // beforehand. The timer fires in the dialog's own event loop and finds it as the active modal
    // widget.
    QTimer::singleShot(0, this, [Path] {
      if (auto* D = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        ChooseFile(D, Path);
      }
    });
    Window->AcFileOpen->trigger();
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [basn3p08.png]"));
    QCOMPARE(ChildTexts(Window->TreeView), QStringList({"IHDR", "PLTE", "gAMA"}));
  }

  // The dialog gives a name that is not UTF-8 back with U+FFFD for its bytes: it still takes
  // such a name when it leads to a file, and the file opens by its bytes; one that leads to no
  // file is refused as the dialog refuses every missing name.
  void dialogTakesANameThatIsNotUtf8() {
    const std::string Name = TestTempDir() + "/dialog\xE9.png";
    WriteBytes(Name, PngBuilder().Ihdr(3, 1, 8, 0).ImageData(ZeroRows(3, 1, 1)).Iend().Data());
    const QString QtName = QFile::decodeName(QByteArray::fromStdString(Name));
    // One more byte E9 behind the suffix gives a name of the same kind that belongs to no file.
    const QString Missing = QFile::decodeName(QByteArray::fromStdString(Name + "\xE9"));

    // One attempt at the dialog: the name to enter and, filled in while it runs, whether the
    // dialog stayed open and what its refusal said.
    struct TTry {
      QString File;
      bool StillOpen = false;
      QString Refusal;
    };
    // Schedules the entry for the dialog opened next. Try is captured by reference, so the object
    // has to outlive the dialog and both timers. The inner timer is set before the name is
    // entered, because a refusal opens a message box that holds up ChooseFile until it is closed.
    auto Accept = [this](TTry& Try) {
      QTimer::singleShot(0, this, [&Try] {
        auto* D = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!D)
          return;
        // The refusal is a message box over the dialog.
        QTimer::singleShot(0, [&Try] {
          if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            Try.Refusal = Box->text();
            Box->accept();
          }
        });
        ChooseFile(D, Try.File);
        Try.StillOpen = D->isVisible();
        // After a refusal the dialog is still waiting for a name; rejecting it lets the trigger
        // call of the test return.
        if (Try.StillOpen)
          D->reject();
      });
    };

    TTry Refused{Missing, false, QString()};
    Accept(Refused);
    Window->AcFileOpen->trigger();
    QVERIFY(Refused.StillOpen);
    QVERIFY2(Refused.Refusal.contains("File not found"), qPrintable(Refused.Refusal));
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora"));

    TTry Taken{QtName, false, QString()};
    Accept(Taken);
    Window->AcFileOpen->trigger();
    QVERIFY(!Taken.StillOpen);
    QCOMPARE(Taken.Refusal, QString());
    QCOMPARE(Window->windowTitle(), QString::fromUtf8("PNG Lumora [dialog\uFFFD.png]"));
    // A width of 3 shows that the right file was read and not just that the title was set.
    QCOMPARE(Window->PngFile().GetWidth(), int32_t(3));
    QVERIFY(Errors.isEmpty());
  }

  // The error arises in the handler behind the dialog, where no caller could catch it. It has to
  // end in the error display with a text, and the window stays open with its old title.
  void errorsOfHandlersGoToTheErrorDisplay() {
    PngBuilder B;
    B.Ihdr(1, 1, 8, 0).BadCrcChunk("IDAT", Deflate(ZeroRows(1, 1, 1))).Iend();
    const QString Path = QString::fromStdString(B.WriteFile("broken.png"));
    QTimer::singleShot(0, this, [Path] {
      if (auto* D = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        ChooseFile(D, Path);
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
    // With no handler set, the default display is used. Its box is modal, so it is read and closed
    // by a timer running in the box's own event loop.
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

// Supplies main with a QApplication and runs the slots. The class is declared in a source file, so
// its generated meta-object code has to be included below the class.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
