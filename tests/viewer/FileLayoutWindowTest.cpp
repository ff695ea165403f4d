// View > File Layout in the window: every chunk in file order with its problems, the detail
// list and the hex pane of the selected chunk, broken files listed up to their break, and the
// window given back exactly as it was when the mode ends.
#include "WindowTesting.h"
#include "support/PngBuilder.h"
#include "viewer/LayoutPane.h"
#include "viewer/PNGLumoraMain.h"

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

#include <fstream>
#include <functional>

namespace {

Bytes ZeroRows(uint32_t Width, uint32_t Height) {
  return Bytes(static_cast<size_t>(Height) * (1 + Width), 0);
}

// Everything of the window the mode could disturb.
QStringList WindowState(TFmPngLumora& Window) {
  // The sizes as laid out, with nothing pending.
  QCoreApplication::processEvents();
  QStringList State;
  State << Window.windowTitle() << Window.StatusBar->currentMessage();
  std::function<void(QTreeWidgetItem*, int)> Walk = [&](QTreeWidgetItem* Item, int Depth) {
    State << QString(Depth, ' ') + Item->text(0) + (Item->isSelected() ? " *" : "") +
                 (Item->isExpanded() ? " +" : "");
    for (int I = 0; I < Item->childCount(); ++I)
      Walk(Item->child(I), Depth + 1);
  };
  for (int I = 0; I < Window.TreeView->topLevelItemCount(); ++I)
    Walk(Window.TreeView->topLevelItem(I), 0);
  if (Window.TreeView->currentItem())
    State << "current " + Window.TreeView->currentItem()->text(0);
  State << "columns " + QString::number(Window.ListView->columnCount());
  // The timing rows' names; their values differ from one open to the next.
  for (int R = 0; R < Window.ListView->topLevelItemCount(); ++R) {
    const QString Name = Window.ListView->topLevelItem(R)->text(0);
    State << (Name.endsWith(" time") ? Name
                                     : Name + "|" + Window.ListView->topLevelItem(R)->text(1));
  }
  for (QWidget* Widget :
       {static_cast<QWidget*>(Window.TreeView), static_cast<QWidget*>(Window.ListView),
        static_cast<QWidget*>(Window.PnPaintBox), static_cast<QWidget*>(Window.ImgView32),
        Window.SpVertical})
    State << Widget->objectName() + (Widget->isVisible() ? " shown" : " hidden") + " " +
                 QString::number(Widget->width()) + "x" + QString::number(Widget->height());
  State << QString("focus ") + (Window.focusWidget() ? Window.focusWidget()->objectName() : "");
  return State;
}

// The layout table's type column, row by row.
QStringList TableTypes(TLayoutPane& Pane) {
  QStringList Types;
  auto* Model = Pane.Table->model();
  for (int R = 0; R < Model->rowCount(); ++R)
    Types << Model->index(R, 2).data().toString();
  return Types;
}

QString Marker(TLayoutPane& Pane, int Row) {
  return Pane.Table->model()->index(Row, 0).data(TLayoutModel::ProblemRole).toString();
}

// The text the hex pane highlights, its spans joined by "|".
QString Highlighted(TLayoutPane& Pane) {
  QStringList Parts;
  for (const QTextEdit::ExtraSelection& Selection : Pane.Hex->extraSelections())
    Parts << Selection.cursor.selectedText();
  return Parts.join('|');
}

} // namespace

class FileLayoutWindowTest : public QObject {
  Q_OBJECT

private:
  std::unique_ptr<TFmPngLumora> Window;
  QStringList Errors;

  // Opens Path; the message of the failure, or empty.
  QString Open(const std::string& Path) {
    try {
      Window->LoadFromFile(Path);
    } catch (const std::exception& E) {
      return QString::fromStdString(E.what());
    }
    return {};
  }

private slots:
  void init() { OpenTestWindow(Window, Errors); }
  void cleanup() { CloseTestWindow(Window); }

  void theMenuItem() {
    QAction* Item = Window->MIFileLayout;
    QVERIFY(Item);
    QCOMPARE(Item->text(), QString("File &Layout"));
    QVERIFY(Item->isCheckable());
    QVERIFY(!Item->isChecked());
    QCOMPARE(Item->shortcut(), QKeySequence("Ctrl+L"));
    QVERIFY(Window->MIView->actions().contains(Item));
    QVERIFY(Window->LayoutPane->isHidden());
  }

  // Every chunk in file order, IDAT and IEND included, and the bytes after IEND; turning the
  // mode off gives the window back as it was.
  void listsEveryChunkAndGivesTheWindowBack() {
    const std::string Path = PngBuilder()
                                 .Ihdr(4, 4, 8, 0)
                                 .Chunk("tEXt", Concat({Text("Title"), Bytes{0}, Text("x")}))
                                 .ImageData(ZeroRows(4, 4), 2)
                                 .Chunk("gAMA", Be32(45455)) // after IDAT: an error
                                 .Iend()
                                 .Raw(Text("tail"))
                                 .WriteFile("layout.png");
    QCOMPARE(Open(Path), QString());
    Window->TreeView->setCurrentItem(Window->TreeView->topLevelItem(0)->child(0));
    const QStringList Before = WindowState(*Window);

    QTest::keyClick(Window.get(), Qt::Key_L, Qt::ControlModifier);
    Window->LayoutPane->WaitForWalk();
    QVERIFY(Window->MIFileLayout->isChecked());
    QVERIFY(Window->LayoutPane->isVisible());
    QVERIFY(!Window->TreeView->isVisible());
    TLayoutPane& Pane = *Window->LayoutPane;
    QCOMPARE(TableTypes(Pane), QStringList({"signature", "IHDR", "tEXt", "IDAT", "IDAT", "gAMA",
                                            "IEND", "(after IEND)"}));
    QCOMPARE(Pane.Table->model()->index(2, 5).data().toString(), QString("Title"));
    QCOMPARE(Marker(Pane, 5), QString("error"));
    QCOMPARE(Marker(Pane, 7), QString("error")); // the bytes after IEND
    QCOMPARE(Marker(Pane, 2), QString());
    QVERIFY(!Pane.Table->model()->index(5, 0).data(Qt::DecorationRole).isNull());

    // The gAMA row: its problem in the detail list, its CRC highlighted in the hex pane.
    Pane.Table->setCurrentIndex(Pane.Table->model()->index(5, 0));
    QCOMPARE(Pane.SelectedRow(), 5);
    QStringList Names;
    for (int R = 0; R < Pane.Details->topLevelItemCount(); ++R)
      Names << Pane.Details->topLevelItem(R)->text(0);
    QVERIFY2(Names.contains("Gamma") && Names.last() == "error", qPrintable(Names.join(',')));
    QVERIFY(Pane.Details->topLevelItem(static_cast<int>(Names.size()) - 1)
                ->text(1)
                .contains("gAMA after IDAT"));
    QCOMPARE(Pane.Hex->toPlainText().count('\n'), 0); // 16 bytes: one line
    Pane.Details->setCurrentItem(
        Pane.Details->topLevelItem(static_cast<int>(Names.indexOf("crc"))));
    const Bytes File = ReadFileBytes(Path);
    const size_t CrcAt = static_cast<size_t>(Pane.Layout().Rows[5].Offset) + 12;
    char Crc[16];
    std::snprintf(Crc, sizeof Crc, "%02x %02x %02x %02x", File[CrcAt], File[CrcAt + 1],
                  File[CrcAt + 2], File[CrcAt + 3]);
    QCOMPARE(Highlighted(Pane), QString(Crc));
    Pane.Details->setCurrentItem(
        Pane.Details->topLevelItem(static_cast<int>(Names.indexOf("type"))));
    QCOMPARE(Highlighted(Pane), QString("67 41 4d 41"));

    QTest::keyClick(Window.get(), Qt::Key_L, Qt::ControlModifier);
    QVERIFY(!Window->MIFileLayout->isChecked());
    QVERIFY(Window->LayoutPane->isHidden());
    QCOMPARE(WindowState(*Window), Before);
    QVERIFY(Errors.isEmpty());
  }

  // The detail list shows the selected chunk's payload fields (caption and value, a frame
  // checked against the canvas); selecting a field highlights its bytes in the hex pane.
  void theDetailListShowsThePayloadFields() {
    const std::string Path = PngBuilder()
                                 .Ihdr(4, 4, 8, 0)
                                 .Chunk("pHYs", Concat({Be32(2835), Be32(2835), Bytes{1}}))
                                 .Chunk("cICP", {1, 13, 0, 1})
                                 .Chunk("tEXt", Concat({Text("Author"), Bytes{0}, Text("Me")}))
                                 // A 3x2 frame at (2, 3): outside the 4x4 canvas.
                                 .Chunk("fcTL", Concat({Be32(0), Be32(3), Be32(2), Be32(2), Be32(3),
                                                        Be16(1), Be16(4), Bytes{0, 1}}))
                                 .ImageData(ZeroRows(4, 4))
                                 .Iend()
                                 .WriteFile("fields.png");
    Window->MIFileLayout->trigger();
    QCOMPARE(Open(Path), QString());
    TLayoutPane& Pane = *Window->LayoutPane;
    Pane.WaitForWalk();
    QCOMPARE(TableTypes(Pane),
             QStringList({"signature", "IHDR", "pHYs", "cICP", "tEXt", "fcTL", "IDAT", "IEND"}));
    // The value of each caption of the selected row, and the line it stands on.
    auto Value = [&](const QString& Name) {
      for (int R = 0; R < Pane.Details->topLevelItemCount(); ++R)
        if (Pane.Details->topLevelItem(R)->text(0) == Name)
          return Pane.Details->topLevelItem(R)->text(1);
      return QString("missing");
    };
    auto Line = [&](const QString& Name) {
      for (int R = 0; R < Pane.Details->topLevelItemCount(); ++R)
        if (Pane.Details->topLevelItem(R)->text(0) == Name)
          return R;
      return -1;
    };

    Pane.SelectRow(2);
    QCOMPARE(Value("Pixels per unit X"), QString("2835"));
    QCOMPARE(Value("Unit"), QString("1 (metre)"));
    QCOMPARE(Value("Dots per inch X"), QString("72.01"));
    Pane.SelectRow(3);
    QCOMPARE(Value("Colour Primaries"), QString("1 (BT.709)"));
    QCOMPARE(Value("Transfer Function"), QString("13 (IEC 61966-2-1 (sRGB))"));
    Pane.SelectRow(4);
    QCOMPARE(Value("Keyword"), QString("Author"));
    QCOMPARE(Value("Text"), QString("Me"));
    // The keyword's bytes: six letters after the chunk's length and type.
    Pane.Details->setCurrentItem(Pane.Details->topLevelItem(Line("Keyword")));
    QCOMPARE(Highlighted(Pane), QString("41 75 74 68 6f 72"));

    Pane.Table->setCurrentIndex(Pane.Table->model()->index(5, 0));
    QCOMPARE(Value("Width"), QString("3"));
    QCOMPARE(Value("Y Offset"), QString("3"));
    QCOMPARE(Value("Delay"), QString("0.25 s"));
    QCOMPARE(Value("Blend Operation"), QString("1 (over)"));
    QCOMPARE(Value("Problem"), QString("the frame lies outside the 4x4 canvas"));
    // The frame's height: data bytes 8 to 11, at file offset chunk + 8 + 8.
    const int64_t HeightAt = Pane.Layout().Rows[5].Offset + 8 + 8;
    Pane.SelectDetail(Line("Height"));
    QCOMPARE(Pane.DetailRows()[static_cast<size_t>(Line("Height"))].Begin, HeightAt);
    QCOMPARE(Highlighted(Pane), QString("00 00 00 02"));
    // The delay covers numerator and denominator; the problem the frame's size and place,
    // which spans two hex lines.
    Pane.SelectDetail(Line("Delay"));
    QCOMPARE(Highlighted(Pane), QString("00 01 00 04"));
    Pane.SelectDetail(Line("Problem"));
    const QStringList Spans = Highlighted(Pane).split('|');
    QCOMPARE(Spans.size(), 2);
    QCOMPARE(Spans.join(' ').split(' ', Qt::SkipEmptyParts).size(), 16);
    QVERIFY(Errors.isEmpty());
  }

  // Opening another file with the mode on lists that file; the mode stays on.
  void aFileOpenedInTheModeIsListed() {
    Window->MIFileLayout->trigger();
    QCOMPARE(Open(LUMORA_PNGSUITE_DIR "/basn0g01.png"), QString());
    Window->LayoutPane->WaitForWalk();
    QCOMPARE(TableTypes(*Window->LayoutPane),
             QStringList({"signature", "IHDR", "gAMA", "IDAT", "IEND"}));
    QCOMPARE(Open(LUMORA_PNGSUITE_DIR "/basn3p02.png"), QString());
    Window->LayoutPane->WaitForWalk();
    QVERIFY(TableTypes(*Window->LayoutPane).contains("PLTE"));
    QVERIFY(Window->MIFileLayout->isChecked());
  }

  void brokenFilesAreListedWithTheFailingChunkMarked_data() {
    QTest::addColumn<std::string>("Path");
    QTest::addColumn<QStringList>("Types");
    QTest::addColumn<int>("Failing");
    const Bytes Rows = ZeroRows(2, 2);
    QTest::newRow("CRC error") << PngBuilder()
                                      .Ihdr(2, 2, 8, 0)
                                      .BadCrcChunk("gAMA", Be32(45455))
                                      .ImageData(Rows)
                                      .Iend()
                                      .WriteFile("crc.png")
                               << QStringList({"signature", "IHDR", "gAMA", "IDAT", "IEND"}) << 2;
    Bytes Cut = PngBuilder().Ihdr(2, 2, 8, 0).ImageData(Rows).Iend().Data();
    Cut.resize(Cut.size() - 14); // into the IDAT's CRC
    const std::string CutPath = TestTempDir() + "/truncated.png";
    {
      std::ofstream(CutPath, std::ios::binary)
          .write(reinterpret_cast<const char*>(Cut.data()),
                 static_cast<std::streamsize>(Cut.size()));
    }
    QTest::newRow("truncation") << CutPath << QStringList({"signature", "IHDR", "(truncated)"})
                                << 2;
    QTest::newRow("corrupt zlib stream")
        << PngBuilder().Ihdr(2, 2, 8, 0).Idat(Text("not deflated")).Iend().WriteFile("zlib.png")
        << QStringList({"signature", "IHDR", "IDAT", "IEND"}) << 2;
    QTest::newRow("no IEND")
        << PngBuilder().Ihdr(2, 2, 8, 0).ImageData(Rows).WriteFile("noiend.png")
        << QStringList({"signature", "IHDR", "IDAT"}) << 2;
    QTest::newRow("bad IHDR")
        << PngBuilder().Ihdr(2, 2, 7, 0).ImageData(Rows).Iend().WriteFile("badihdr.png")
        << QStringList({"signature", "IHDR", "IDAT", "IEND"}) << 1;
  }

  // A file that fails to open, with the mode on: every chunk the walk found, the failing one
  // marked, and the rest of the window (message, details, tree, list) as with the mode off.
  void brokenFilesAreListedWithTheFailingChunkMarked() {
    QFETCH(std::string, Path);
    QFETCH(QStringList, Types);
    QFETCH(int, Failing);
    const QString Message = Open(Path);
    const std::string Details = Window->FailureDetails();
    const QStringList Off = WindowState(*Window);

    Window->MIFileLayout->trigger();
    QCOMPARE(Open(Path), Message);
    QCOMPARE(Window->FailureDetails(), Details);
    TLayoutPane& Pane = *Window->LayoutPane;
    Pane.WaitForWalk();
    QCOMPARE(TableTypes(Pane), Types);
    QCOMPARE(Marker(Pane, Failing), QString("error"));
    Pane.SelectRow(Failing);
    QVERIFY(Pane.Details->topLevelItemCount() > 0);
    QCOMPARE(Pane.Details->topLevelItem(Pane.Details->topLevelItemCount() - 1)->text(0),
             QString("error"));

    Window->MIFileLayout->trigger();
    QCOMPARE(WindowState(*Window), Off);
  }

  // The walk runs on a worker thread: until its rows arrive through the event loop the table
  // is empty and the pane says it is busy. Turning the mode off or opening another file cancels
  // it, and a cancelled walk shows nothing.
  void theWalkRunsOnAWorkerAndACancelledOneShowsNothing() {
    const std::string First = LUMORA_PNGSUITE_DIR "/basn0g01.png";
    const std::string Second = LUMORA_PNGSUITE_DIR "/basn3p02.png";
    QCOMPARE(Open(First), QString());
    TLayoutPane& Pane = *Window->LayoutPane;
    QSignalSpy Finished(&Pane, &TLayoutPane::WalkFinished);
    Window->MIFileLayout->trigger();
    QVERIFY(Pane.Walking());
    QVERIFY(!Pane.Busy->isHidden());
    QCOMPARE(Pane.Table->model()->rowCount(), 0);
    QVERIFY(Finished.wait(60000)); // a guard against a hang, not a time limit
    QVERIFY(!Pane.Walking());
    QVERIFY(Pane.Busy->isHidden());
    QCOMPARE(TableTypes(Pane), QStringList({"signature", "IHDR", "gAMA", "IDAT", "IEND"}));

    // Off while it walks: cancelled, and walked anew when the mode is on again.
    Window->MIFileLayout->trigger();
    QCOMPARE(Open(Second), QString());
    QVERIFY(!Pane.Walking()); // the mode is off: nothing is walked
    Window->MIFileLayout->trigger();
    QVERIFY(Pane.Walking());
    Window->MIFileLayout->trigger();
    QVERIFY(!Pane.Walking());
    QVERIFY(Pane.Busy->isHidden());
    QCoreApplication::processEvents(); // what the worker handed over before it stopped is dropped
    QCOMPARE(Pane.Table->model()->rowCount(), 0);
    Window->MIFileLayout->trigger();
    QVERIFY(Pane.Walking());
    Pane.WaitForWalk();
    QVERIFY(TableTypes(Pane).contains("PLTE"));

    // Another file opened while one walks: only the last one's rows show.
    QCOMPARE(Open(First), QString());
    QVERIFY(Pane.Walking());
    QCOMPARE(Open(Second), QString());
    QCoreApplication::processEvents();
    Pane.WaitForWalk();
    QVERIFY(TableTypes(Pane).contains("PLTE"));

    // An estimate asked for while the file is walked shows with the signature row once the rows
    // are there.
    QCOMPARE(Open(First), QString());
    QVERIFY(Pane.Walking());
    Pane.EstimateOptimizedSize();
    QCOMPARE(Pane.SelectedRow(), -1);
    Pane.WaitForWalk();
    QCOMPARE(Pane.SelectedRow(), 0);
    QVERIFY(Errors.isEmpty());
  }

  // The checker's animation and colour-space problems are marked on their chunk's row, the
  // messages at the end of its detail list.
  void theCheckersProblemsAreMarkedOnTheirChunk() {
    const std::string Path = PngBuilder()
                                 .Ihdr(2, 2, 8, 0)
                                 .Chunk("cICP", {1, 13, 1, 1})
                                 .Chunk("acTL", Concat({Be32(2), Be32(0)}))
                                 .Chunk("fcTL", Concat({Be32(0), Be32(2), Be32(2), Be32(0), Be32(0),
                                                        Be16(1), Be16(10), Bytes{0, 0}}))
                                 .ImageData(ZeroRows(2, 2))
                                 .Chunk("fcTL", Concat({Be32(2), Be32(1), Be32(1), Be32(0), Be32(0),
                                                        Be16(1), Be16(10), Bytes{0, 0}}))
                                 .Chunk("fdAT", Concat({Be32(3), Deflate({0, 0})}))
                                 .Iend()
                                 .WriteFile("rules.png");
    Window->MIFileLayout->trigger();
    QCOMPARE(Open(Path), QString());
    TLayoutPane& Pane = *Window->LayoutPane;
    Pane.WaitForWalk();
    QCOMPARE(TableTypes(Pane), QStringList({"signature", "IHDR", "cICP", "acTL", "fcTL", "IDAT",
                                            "fcTL", "fdAT", "IEND"}));
    const QStringList Markers = {Marker(Pane, 2), Marker(Pane, 3), Marker(Pane, 4), Marker(Pane, 6),
                                 Marker(Pane, 7)};
    QCOMPARE(Markers, QStringList({"error", "", "", "warning", ""}));
    Pane.SelectRow(6);
    const QTreeWidgetItem* Last = Pane.Details->topLevelItem(Pane.Details->topLevelItemCount() - 1);
    QCOMPARE(Last->text(0), QString("warning"));
    QVERIFY2(Last->text(1).endsWith("fcTL: sequence number 2, expected 1 (a gap)"),
             qPrintable(Last->text(1)));
    QVERIFY(Errors.isEmpty());
  }

  // A chunk larger than a page is shown a page at a time; selecting a field shows its page.
  void aLargeChunkIsShownAPageAtATime() {
    Bytes Rows(100 * 101, 0);
    const std::string Path = PngBuilder()
                                 .Ihdr(100, 100, 8, 0)
                                 .Chunk("IDAT", Bytes(10000, 0x5A))
                                 .Iend()
                                 .WriteFile("large.png");
    Window->MIFileLayout->trigger();
    Open(Path); // the data does not inflate: the open fails, the layout is listed
    TLayoutPane& Pane = *Window->LayoutPane;
    Pane.WaitForWalk();
    Pane.SelectRow(2);
    QCOMPARE(Pane.PageCount(), int64_t{3});
    QCOMPARE(Pane.CurrentPage(), int64_t{0});
    QCOMPARE(Pane.Hex->document()->blockCount(), 256);
    QVERIFY(Pane.Hex->toPlainText().startsWith("          33  00 00 27 10 49 44 41 54  5a"));
    QCOMPARE(Pane.PageLabel->text(), QString("page 1 of 3"));
    int Crc = -1;
    for (int R = 0; R < Pane.Details->topLevelItemCount(); ++R)
      if (Pane.Details->topLevelItem(R)->text(0) == "crc")
        Crc = R;
    Pane.SelectDetail(Crc);
    QCOMPARE(Pane.CurrentPage(), int64_t{2});
    QCOMPARE(Pane.PageLabel->text(), QString("page 3 of 3"));
    QVERIFY(!Pane.NextPage->isEnabled());
    QCOMPARE(Highlighted(Pane).split(' ').size(), 4);
    Pane.PreviousPage->click();
    QCOMPARE(Pane.CurrentPage(), int64_t{1});
    QVERIFY(Pane.Hex->toPlainText().startsWith(QString::number(33 + 4096).rightJustified(12)));
  }
};

QTEST_MAIN(FileLayoutWindowTest)
#include "FileLayoutWindowTest.moc"
