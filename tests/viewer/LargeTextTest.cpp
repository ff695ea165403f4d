// Long values in the detail list: a cell shows a bounded, single-line form of its value (the
// views keep the whole text), so the files whose text chunks once froze the window select at
// once; a cell that is cut off shows its text as a tool tip.
#include "LargeTextFiles.h"
#include "WindowTesting.h"
#include "viewer/CellText.h"
#include "viewer/PNGLumoraMain.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

const QString Mark(CellLineBreakMark);

QString Repeat(const QString& Piece, int Count) {
  return Piece.repeated(Count);
}

} // namespace

class LargeTextTest : public QObject {
  Q_OBJECT

private:
  std::unique_ptr<TFmPngLumora> Window;
  QStringList Errors;

  // Sends a tool-tip request for the cell (Row, Column) of the detail list; returns the tip
  // shown, empty when none is.
  QString ToolTipOf(int Row, int Column) {
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000))
      return "(the previous tip stays)";
    QTreeWidget* List = Window->ListView;
    const QRect Cell = List->visualItemRect(List->topLevelItem(Row));
    const int X = List->header()->sectionViewportPosition(Column) + 4;
    const QPoint At(X, Cell.center().y());
    QHelpEvent Help(QEvent::ToolTip, At, List->viewport()->mapToGlobal(At));
    QCoreApplication::sendEvent(List->viewport(), &Help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  }

private slots:
  void init() { OpenTestWindow(Window, Errors); }

  void cleanup() {
    QToolTip::hideText();
    CloseTestWindow(Window);
    QVERIFY2(Errors.isEmpty() || QTest::currentTestFailed(), qPrintable(Errors.join("; ")));
  }

  void cellText_data() {
    QTest::addColumn<QString>("Value");
    QTest::addColumn<QString>("Cell");
    const QString X4095 = Repeat("x", 4095), X4096 = Repeat("x", 4096);
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("short") << "Chunk Size"
                           << "Chunk Size";
    QTest::newRow("each line break one mark")
        << "a\nb\r\nc\rd\n\n"
        << "a" + Mark + "b" + Mark + "c" + Mark + "d" + Mark + Mark;
    QTest::newRow("tab kept") << "a\tb"
                              << "a\tb";
    QTest::newRow("exactly the bound") << X4096 << X4096;
    QTest::newRow("one more") << X4096 + "y" << X4096 + QString::fromUtf8("… (4097 characters)");
    // A CR LF pair is one mark but two characters of the whole length.
    QTest::newRow("break at the bound")
        << X4095 + "\r\nyz" << X4095 + Mark + QString::fromUtf8("… (4099 characters)");
    QTest::newRow("trailing break past the bound")
        << X4096 + "\n"
        << X4096 + QString::fromUtf8("… (4097 characters)");
    // Characters, not bytes: a two-byte letter is never cut in half.
    const QString E = QString::fromUtf8("é");
    QTest::newRow("two-byte letters")
        << Repeat(E, 5000) << Repeat(E, 4096) + QString::fromUtf8("… (5000 characters)");
    QTest::newRow("three-byte letters after ASCII")
        << "a" + Repeat(QString::fromUtf8("€"), 4096)
        << "a" + Repeat(QString::fromUtf8("€"), 4095) + QString::fromUtf8("… (4097 characters)");
  }

  void cellText() {
    QFETCH(QString, Value);
    QFETCH(QString, Cell);
    QCOMPARE(CellText(Value.toStdString()), Cell);
  }

  // The files that once froze the window: each node selects, every cell is bounded and on one
  // line, the row fits the list, and the views still carry the whole text.
  void largeTextNodesShowBoundedCells_data() {
    QTest::addColumn<int>("Index");
    const auto Files = LargeTextFiles();
    for (int I = 0; I < static_cast<int>(Files.size()); ++I)
      QTest::newRow(Files[static_cast<size_t>(I)].Name.c_str()) << I;
  }

  void largeTextNodesShowBoundedCells() {
    QFETCH(int, Index);
    const TLargeTextFile File = LargeTextFiles()[static_cast<size_t>(Index)];
    Window->LoadFromFile(PngBuilder(false).Raw(File.Png).WriteFile(File.Name));
    QVERIFY(Errors.isEmpty());
    QTreeWidgetItem* Root = Window->TreeView->topLevelItem(0);
    QVERIFY(Root);
    const QString Suffix = QString::fromUtf8("… (%1 characters)").arg(File.TextLength);
    bool TextSeen = false;
    for (int I = 0; I < Root->childCount(); ++I) {
      Window->TreeView->setCurrentItem(Root->child(I));
      QCoreApplication::processEvents();
      QTreeWidget* List = Window->ListView;
      for (int R = 0; R < List->topLevelItemCount(); ++R) {
        for (int C = 0; C < List->columnCount(); ++C) {
          const QString Cell = List->topLevelItem(R)->text(C);
          QVERIFY(!Cell.contains('\n') && !Cell.contains('\r'));
          QVERIFY(Cell.size() <= qsizetype(MaxCellCharacters) + Suffix.size());
        }
        QVERIFY(List->visualItemRect(List->topLevelItem(R)).height() < List->viewport()->height());
      }
      const TCustomChunk* Chunk = TFmPngLumora::NodeChunk(Root->child(I));
      if (ChunkViewKind(*Chunk) != TChunkViewKind::Text)
        continue;
      TextSeen = true;
      const QString Value = List->topLevelItem(0)->text(1);
      QCOMPARE(List->topLevelItem(0)->text(0), QString::fromStdString(File.Keyword));
      QVERIFY2(Value.endsWith(Suffix), qPrintable(Value.right(40)));
      QCOMPARE(Value.size() - Suffix.size(), qsizetype(MaxCellCharacters));
      // The inspector's rows keep every character.
      const std::vector<TViewRow> Rows = ChunkViewRows(*Chunk, TViewLocale::Fixed());
      QCOMPARE(Rows.at(0).at(1).size(), File.TextLength);
    }
    QVERIFY(TextSeen);
  }

  // Ctrl+C in the list copies the whole value of the current cell, line breaks and all, not
  // its cut cell form; Ctrl+Shift+C the whole row, cells joined by tabs. The Edit > Copy
  // action, its menu item and its button stay disabled.
  void copyTakesTheWholeValue() {
    std::string Long;
    for (int I = 0; I < 2000; ++I)
      Long += "line " + std::to_string(I) + "\n";
    const std::string Path = PngBuilder()
                                 .Ihdr(1, 1, 8, 0)
                                 .Chunk("tEXt", Concat({Text("Title"), Bytes{0}, Text(Long)}))
                                 .ImageData(Bytes(2, 0))
                                 .Iend()
                                 .WriteFile("long-copy.png");
    Window->LoadFromFile(Path);
    Window->TreeView->setCurrentItem(Child(Window->TreeView, "tEXt"));
    QCoreApplication::processEvents();
    QTreeWidget* List = Window->ListView;
    QVERIFY(List->topLevelItem(0)->text(1).size() < qsizetype(Long.size()));
    QClipboard* Clipboard = QGuiApplication::clipboard();
    const struct {
      int Column;
      Qt::KeyboardModifiers Modifiers;
      std::string Expected;
    } Cases[] = {
        {1, Qt::ControlModifier, Long},
        {0, Qt::ControlModifier, "Title"},
        {1, Qt::ControlModifier | Qt::ShiftModifier, "Title\t" + Long},
    };
    for (const auto& Case : Cases) {
      Clipboard->clear();
      List->setCurrentItem(List->topLevelItem(0), Case.Column);
      List->setFocus();
      QTest::keyClick(List, Qt::Key_C, Case.Modifiers);
      QCOMPARE(Clipboard->text().toStdString(), Case.Expected);
    }
    // The file node's rows are copied as shown.
    Window->TreeView->setCurrentItem(Window->TreeView->topLevelItem(0));
    QCoreApplication::processEvents();
    List->setCurrentItem(List->topLevelItem(0), 0);
    QTest::keyClick(List, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(Clipboard->text(),
             List->topLevelItem(0)->text(0) + "\t" + List->topLevelItem(0)->text(1));
    QVERIFY(!Window->AcEditCopy->isEnabled());
    QVERIFY(!Window->MiCopy->isEnabled());
    QVERIFY(!Window->TbCopy->isEnabled());
  }

  // A cell that is cut off shows its text as a tool tip; a cell that fits shows none.
  void cutCellShowsItsTextAsToolTip() {
    const std::string Long(300, 'w');
    const std::string Path = PngBuilder()
                                 .Ihdr(1, 1, 8, 0)
                                 .Chunk("tEXt", Concat({Text("Title"), Bytes{0}, Text(Long)}))
                                 .ImageData(Bytes(2, 0))
                                 .Iend()
                                 .WriteFile("long-title.png");
    Window->LoadFromFile(Path);
    Window->TreeView->setCurrentItem(Child(Window->TreeView, "tEXt"));
    QCoreApplication::processEvents();
    QCOMPARE(ToolTipOf(0, 1), QString::fromStdString(Long));
    QCOMPARE(ToolTipOf(0, 0), QString());
    // Once the column is wide enough, the value fits and has no tip.
    Window->ListView->header()->resizeSection(1, 4000);
    QCOMPARE(ToolTipOf(0, 1), QString());
  }
};

QTEST_MAIN(LargeTextTest)
#include "LargeTextTest.moc"
