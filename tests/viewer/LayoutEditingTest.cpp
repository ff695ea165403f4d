// Editing in the File Layout mode, through the window's actions and keys: the menus in the mode
// and out of it, a table of edit scripts whose saved files the checker, pngcheck and libpng
// accept with every untouched chunk kept and the pixels unchanged, and whose undo gives the file
// back byte for byte; refusals with their rule, the check before saving, and the questions
// asked before unsaved edits go. Every dialog is answered through the editor's prompts.
#include "LibPngReference.h"
#include "WindowTesting.h"
#include "support/ChunkTesting.h"
#include "support/PngBuilder.h"
#include "viewer/ChunkDialogs.h"
#include "viewer/LayoutEditor.h"
#include "viewer/LayoutPane.h"
#include "viewer/PNGLumoraMain.h"

#include "png/ChunkSequence.h"
#include "png/PngValidator.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTreeView>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

// A check inside a callback that returns a value (QVERIFY returns from the function it is in).
#define CHECK(Condition)                                                                           \
  QTest::qVerify(static_cast<bool>(Condition), #Condition, "", __FILE__, __LINE__)

namespace {

// Two rows of a 2 x 2 image with 8-bit RGB pixels, each a filter byte and 6 colour bytes. The
// first row has filter 0 and stands as written; the second has filter 1 (Sub), so 5, 5, 5, 5, 5, 5
// decodes to the pixels 5, 5, 5 and 10, 10, 10.
const Bytes Scanlines = {0, 10, 20, 30, 40, 50, 60, 1, 5, 5, 5, 5, 5, 5};

// Builds the data of a tEXt chunk: the keyword, one zero byte as separator, then the text with no
// terminator. The keyword must hold no zero byte itself, or the text would start too early.
Bytes TextPayload(const std::string& Keyword, const std::string& Value) {
  return Concat({Text(Keyword), {0}, Text(Value)});
}

// Returns the path of the written file. Its 13 chunks are IHDR, gAMA, sRGB, tEXt, zTXt, iTXt,
// pHYs, bKGD, tIME, two IDAT, a second tEXt and IEND; the names expected by the scripts and the
// positions they select depend on this order.
std::string RichFile(const std::string& Name) {
  return RichEditFile().WriteFile(Name);
}

// Collects object names rather than captions, so that separators with a name, such as N2, can be
// compared too and a changed caption does not matter here.
QStringList Items(QMenu* Menu) {
  QStringList Names;
  for (QAction* A : Menu->actions())
    Names << A->objectName();
  return Names;
}

// Replaces a file that is already there. The stream is a temporary, so it is flushed and closed
// when the statement ends and the file can be read right after the call.
void WriteBytes(const std::string& Path, const Bytes& Data) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

// The saved file Out of an edit of Original: the checker, pngcheck and libpng accept it, and
// libpng decodes it to Original's pixels.
void CheckSavedFile(const Bytes& Original, const std::string& Out) {
  // The QVERIFY and QCOMPARE macros below leave only this function when they fail. A caller that
  // must not go on after a failure has to ask QTest::currentTestFailed().
  const Bytes Edited = ReadFileBytes(Out);
  const TPngValidation Check = ValidatePng(Edited);
  // A file without problems has an empty list, on which front() must not be called; hence the
  // choice of an empty message.
  QVERIFY2(!Check.HasErrors(),
           Check.Problems.empty() ? "" : FormatPngProblem(Check.Problems.front()).c_str());
  QCOMPARE(Pngcheck(Out), 0);
  TLibPngImage Old, New;
  std::string Error;
  QVERIFY2(DecodeWithLibPng(Original, Old, Error), Error.c_str());
  QVERIFY2(DecodeWithLibPng(Edited, New, Error), Error.c_str());
  // Decoded pixels are compared, not IDAT bytes, because splitting and joining change the chunks
  // but must not change the picture.
  QVERIFY(New.Pixels == Old.Pixels);
}

// One edit script: steps through the window, the kinds it may change, the chunks afterwards
// (empty: not compared).
struct TScript {
  const char* Name;
  // Runs with the file already open in the layout mode and the prompts reset by init(); a script
  // sets just the prompts it needs.
  std::function<void(TFmPngLumora&)> Steps;
  // Chunks of these types are left out when the saved file is compared with the original. The
  // script that moves chunks leaves the set empty: moved chunks must still be equal.
  std::set<std::string> Changed;
  std::vector<std::string> Names;
};

// Selects the Nth layout row of type Name.
void Select(TFmPngLumora& Window, const char* Name, int Nth = 0) {
  Window.LayoutPane->WaitForWalk(); // a file opened from disk is walked on a worker thread
  const auto& Rows = Window.LayoutPane->Layout().Rows;
  // Nth counts down on matching rows only, since && skips the decrement for the others. With
  // "tEXt" and Nth = 1, the first tEXt row compares 1 with 0 and leaves 0; the second one matches
  // and is selected.
  for (size_t R = 0; R < Rows.size(); ++R)
    if (Rows[R].IsChunk() && LayoutTypeText(Rows[R].Type) == Name && Nth-- == 0) {
      Window.LayoutPane->SelectRow(static_cast<int>(R));
      return;
    }
  // Marks the test as failed but leaves only Select; the steps after the call still run, on
  // whatever row was selected before.
  QFAIL("no such row");
}

// Sends the key to the layout table, where a user's focus would be, so the shortcuts are tested as
// well as the actions behind them.
void Key(TFmPngLumora& Window, int KeyCode, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
  QTest::keyClick(Window.LayoutPane->Table, static_cast<Qt::Key>(KeyCode), Modifiers);
}

// One fixed path, so the export prompt, the import prompt and the script itself all mean the same
// file.
const std::string ExportFile() {
  return TestTempDir() + "/chunk-data.bin";
}

// The table is built on the first call and lives until the program ends, so references into it
// stay valid. The data function and the test both index it, which keeps row number and script in
// step.
const std::vector<TScript>& Scripts() {
  static const std::vector<TScript> Table = {
      {"DeleteWithTheKey",
       [](TFmPngLumora& W) {
         // Nth = 1 is the second tEXt, the one between the image data and IEND; the expected names
         // keep the first.
         Select(W, "tEXt", 1);
         Key(W, Qt::Key_Delete);
       },
       {"tEXt"},
       {"IHDR", "gAMA", "sRGB", "tEXt", "zTXt", "iTXt", "pHYs", "bKGD", "tIME", "IDAT", "IDAT",
        "IEND"}},
      {"MoveUpAndDownWithKeys",
       [](TFmPngLumora& W) {
         Select(W, "zTXt");
         Key(W, Qt::Key_Up, Qt::ControlModifier);
         // One key press takes tIME past both IDAT chunks, as the expected names show: IDAT chunks
         // must stay next to each other, so there is no valid place between them.
         Select(W, "tIME");
         Key(W, Qt::Key_Down, Qt::ControlModifier);
       },
       {},
       {"IHDR", "gAMA", "sRGB", "zTXt", "tEXt", "iTXt", "pHYs", "bKGD", "IDAT", "IDAT", "tIME",
        "tEXt", "IEND"}},
      {"InsertTexts",
       [](TFmPngLumora& W) {
         // New chunks go in right behind the selected row: the iTXt lands between tIME and the
         // first IDAT.
         Select(W, "tIME");
         W.LayoutEditor().Prompts.EditText = [](TTextChunkFields& Fields, bool New) {
           if (!New)
             return false;
           Fields.Kind = ChunkNameOf("iTXt");
           Fields.Keyword = "Author";
           // A character of three UTF-8 bytes that Latin-1 does not have, so it needs an iTXt;
           // tEXt and zTXt hold Latin-1 only.
           Fields.Text = "\xE2\x98\x83";
           Fields.Language = "en";
           return true;
         };
         W.LayoutEditor().AcChunkInsertText->trigger();
         Select(W, "IHDR");
         // Replaces the first answer before the second insert. The zTXt goes in behind IHDR, this
         // time through the Insert key instead of the action.
         W.LayoutEditor().Prompts.EditText = [](TTextChunkFields& Fields, bool) {
           Fields.Kind = ChunkNameOf("zTXt");
           Fields.Keyword = "Note";
           Fields.Text = "packed text";
           return true;
         };
         Key(W, Qt::Key_Insert);
       },
       {"iTXt", "zTXt"},
       {"IHDR", "zTXt", "gAMA", "sRGB", "tEXt", "zTXt", "iTXt", "pHYs", "bKGD", "tIME", "iTXt",
        "IDAT", "IDAT", "tEXt", "IEND"}},
      {"EditATextWithF2",
       [](TFmPngLumora& W) {
         Select(W, "iTXt");
         W.LayoutEditor().Prompts.EditText = [](TTextChunkFields& Fields, bool) {
           // The prompt must arrive filled with the values of the selected chunk; the steps change
           // some fields and leave the rest, such as the language, as they came.
           CHECK(Fields.Language == "de");
           Fields.Text = "neu";
           Fields.Compressed = true;
           return true;
         };
         Key(W, Qt::Key_F2);
       },
       {"iTXt"},
       {}},
      {"SetTimeToADate",
       [](TFmPngLumora& W) {
         // The selection is on gAMA on purpose: setting the time works on the tIME chunk of the
         // file, wherever the selection is. The year 2016 checked below comes from that chunk.
         Select(W, "gAMA");
         W.LayoutEditor().Prompts.ChooseTime = [](const TPngTime& Current) {
           CHECK(Current.Year == 2016);
           return std::optional<TPngTime>({2024, 2, 29, 12, 30, 0});
         };
         W.LayoutEditor().AcChunkSetTime->trigger();
       },
       {"tIME"},
       {}},
      {"EditTheColourAndSizeChunks",
       [](TFmPngLumora& W) {
         // A prompt gets the current value by reference, changes it in place and returns true to
         // accept. All four are set before the loop, since the one edit action calls the prompt
         // that fits the type of the selected chunk.
         TEditPrompts& P = W.LayoutEditor().Prompts;
         P.EditGamma = [](uint32_t& Gamma) {
           // PNG stores gamma times 100,000, so this is a gamma of 1.0.
           Gamma = 100000;
           return true;
         };
         P.EditPhysical = [](TPhysicalDimensions& Value) {
           Value = {1, 2, 0};
           return true;
         };
         P.EditIntent = [](uint8_t& Intent) {
           Intent = 2;
           return true;
         };
         P.EditBackground = [](TBackgroundValue& Value, const TEditImageInfo& Image) {
           // Colour type 2 is RGB, which is why the background is edited through its red, green
           // and blue values. Only red is changed; the blue value 3 shows that the prompt was
           // filled from the file.
           CHECK(Image.ColorType == 2);
           CHECK(Value.Blue == 3);
           Value.Red = 200;
           return true;
         };
         for (const char* Name : {"gAMA", "pHYs", "sRGB", "bKGD"}) {
           Select(W, Name);
           W.LayoutEditor().AcChunkEdit->trigger();
         }
       },
       {"gAMA", "pHYs", "sRGB", "bKGD"},
       {}},
      {"ExportAndImportData",
       [](TFmPngLumora& W) {
         TEditPrompts& P = W.LayoutEditor().Prompts;
         P.ChooseExportFile = [](const QString& Suggested) {
           CHECK(Suggested == "sRGB.bin");
           return std::optional(ExportFile());
         };
         Select(W, "sRGB");
         W.LayoutEditor().AcChunkExport->trigger();
         // The export holds the data of the chunk alone, without length, type and CRC: for sRGB
         // that is a single byte.
         QCOMPARE(ReadFileBytes(ExportFile()), Bytes({0}));
         // Puts another value into the exported file, so that the import really changes the chunk.
         // sRGB is still selected, and the import goes there.
         WriteBytes(ExportFile(), {1});
         P.ChooseImportFile = [] { return std::optional(ExportFile()); };
         W.LayoutEditor().AcChunkImport->trigger();
         std::filesystem::remove(ExportFile());
       },
       {"sRGB"},
       {}},
      {"SplitThenJoin",
       [](TFmPngLumora& W) {
         // Pieces of 2 bytes turn the two IDAT chunks into many. No row is selected first, because
         // splitting and joining concern the image data as a whole.
         W.LayoutEditor().Prompts.ChooseSplitSize = [] { return std::optional<int64_t>(2); };
         W.LayoutEditor().AcImageDataSplit->trigger();
         // The file starts with 13 chunks, so more than 13 proves that the split took place before
         // the join hides it again.
         QVERIFY(SequenceNames(W.LayoutEditor().Session()->Bytes()).size() > 13);
         // Joining leaves one IDAT where the file had two, so the result differs from the original
         // and undo has to bring back the old division.
         W.LayoutEditor().AcImageDataJoin->trigger();
       },
       {"IDAT"},
       {"IHDR", "gAMA", "sRGB", "tEXt", "zTXt", "iTXt", "pHYs", "bKGD", "tIME", "IDAT", "tEXt",
        "IEND"}},
  };
  return Table;
}

} // namespace

// QtTest runs init() before and cleanup() after every test function and every data row, so each
// one starts with a new window and a newly written file. Slots ending in _data only supply rows;
// the helpers above the slots are not run as tests.
class LayoutEditingTest : public QObject {
  Q_OBJECT

private:
  std::unique_ptr<TFmPngLumora> Window;
  // Messages that the window would show to the user. Tests compare the list or its size, so a
  // message nobody expected fails them.
  QStringList Errors;
  std::string Path;

  // Goes through Window each time; the reference must not be kept beyond the life of that window.
  TLayoutEditor& Editor() { return Window->LayoutEditor(); }

  // Runs Call as a handler does: what it raises goes to the error display.
  void Guard(const std::function<void()>& Call) {
    try {
      Call();
    } catch (const std::exception& E) {
      // A test calls LoadFromFile directly, so without this catch an exception would leave the
      // test function. Here it ends up in Errors, where the repair tests count it.
      ShowException(E, Window.get());
    }
  }

  void OpenInLayout(const std::string& File) {
    Window->LoadFromFile(File);
    // The action toggles, so the mode must be off when this is called; a second call would end the
    // mode. The repair tests do it the other way round: first the mode, then the file.
    Window->MIFileLayout->trigger();
    QVERIFY(Window->LayoutPane->isVisible());
  }

private slots:
  void init() {
    OpenTestWindow(Window, Errors);
    // Shortcuts reach their actions only in the active window, so the key clicks of the tests
    // depend on this wait.
    Window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    Path = RichFile("layout-edit.png");
    // No dialog may show in a test: every prompt that is not answered fails it.
    TEditPrompts& P = Editor().Prompts;
    // Drops the answers that would open real dialogs; each test then sets those it expects.
    P = {};
    P.AskUnsaved = [](const QString&) {
      // qFail records the failure but does not leave the function, so an answer is still needed.
      // Cancel keeps the edits and lets the test go on.
      QTest::qFail("an unsaved-changes question nobody expected", __FILE__, __LINE__);
      return TUnsavedAnswer::Cancel;
    };
  }
  void cleanup() {
    // Must come before the window closes: a test may end with unsaved edits, and Cancel would keep
    // the window open. It also replaces lambdas that refer to local variables of the finished
    // test.
    Editor().Prompts.AskUnsaved = [](const QString&) { return TUnsavedAnswer::Discard; };
    CloseTestWindow(Window);
    std::filesystem::remove(Path);
  }

  // Out of the mode the Edit and File menus are the window's own; in the mode Redo follows Undo
  // and the chunk items follow a separator after the window's items.
  void menusInTheModeAndOutOfIt() {
    const QStringList Plain = {"MIUndo", "N2", "MICut", "MiCopy", "MIPaste"};
    // Used at three points: without a file, with a file but the mode off, and after the mode has
    // ended. The last one shows that the mode leaves nothing behind.
    auto CheckPlain = [&] {
      QCOMPARE(Items(Window->MIEdit), Plain);
      QVERIFY(!Window->MISave->isEnabled());
      // Outside the mode Ctrl+S must not be bound at all; disabling the item alone would not meet
      // this check.
      QCOMPARE(Window->MISave->shortcut(), QKeySequence());
      QVERIFY(!Window->MISaveAs->isEnabled());
      QVERIFY(!Window->AcEditUndo->isEnabled());
      QVERIFY(!Window->MIUndo->isEnabled());
      for (QAction* Action : Editor().ChunkActions())
        QVERIFY(!Action->isEnabled());
      QVERIFY(!Editor().AcEditRedo->isEnabled());
      QVERIFY(!Editor().AcFileSave->isEnabled());
    };
    CheckPlain();
    Window->LoadFromFile(Path);
    CheckPlain();
    Window->MIFileLayout->trigger();
    // Seven fixed entries, up to and including the separator N4, come before the chunk items.
    QStringList Edit = {"MIUndo", "AcEditRedo", "N2", "MICut", "MiCopy", "MIPaste", "N4"};
    for (QAction* Action : Editor().ChunkActions())
      Edit << Action->objectName();
    QCOMPARE(Items(Window->MIEdit), Edit);
    QCOMPARE(Editor().AcEditRedo->text(), QString("&Redo"));
    QCOMPARE(Editor().AcEditRedo->shortcuts(),
             QList<QKeySequence>({QKeySequence("Ctrl+Y"), QKeySequence("Ctrl+Shift+Z")}));
    QCOMPARE(Window->MISave->shortcut(), QKeySequence("Ctrl+S"));
    QVERIFY2(!Window->MISave->isEnabled(), "nothing to save yet");
    QVERIFY(Window->MISaveAs->isEnabled());
    // The action and the menu item carry different captions, so both are checked: the mode must
    // not copy one over the other.
    QCOMPARE(Window->AcEditUndo->text(), QString::fromUtf8("&Rückgängig"));
    QCOMPARE(Window->MIUndo->text(), QString("&Undo"));
    Select(*Window, "tEXt");
    std::unique_ptr<QMenu> Context = Editor().CreateContextMenu();
    QStringList ContextItems = Items(Context.get());
    // The context menu offers the chunk items alone; mid(7) skips the seven entries listed before
    // them.
    QCOMPARE(ContextItems, Edit.mid(7));
    QVERIFY(Editor().AcChunkDelete->isEnabled());
    QVERIFY(Editor().AcChunkEdit->isEnabled());
    Select(*Window, "IDAT");
    QVERIFY2(!Editor().AcChunkEdit->isEnabled(), "IDAT has no dialog");
    Window->LayoutPane->SelectRow(0); // the signature
    QVERIFY(!Editor().AcChunkDelete->isEnabled());
    // Ends the mode. Nothing was edited, so no question is asked; the prompt set in init() would
    // fail the test.
    Window->MIFileLayout->trigger();
    CheckPlain();
    QVERIFY(Errors.isEmpty());
  }

  // Passes the index of the script, not the script, because a data column needs a type known to
  // Qt's meta-type system.
  void scriptsGiveValidFilesAndUndoToTheSameBytes_data() {
    QTest::addColumn<int>("Index");
    for (size_t I = 0; I < Scripts().size(); ++I)
      QTest::newRow(Scripts()[I].Name) << static_cast<int>(I);
  }

  void scriptsGiveValidFilesAndUndoToTheSameBytes() {
    QFETCH(int, Index);
    const TScript& Script = Scripts()[static_cast<size_t>(Index)];
    const Bytes Original = ReadFileBytes(Path);
    OpenInLayout(Path);
    Script.Steps(*Window);
    QVERIFY2(Errors.isEmpty(), qPrintable(Errors.join('\n')));
    // The star after the file name marks unsaved edits; it goes with a save and comes back as soon
    // as the content differs from the saved file.
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [layout-edit.png]*"));
    QVERIFY(Window->MISave->isEnabled());

    const std::string Out = TestTempDir() + "/layout-edited.png";
    // A wrong suggested name is answered like a cancelled dialog; then nothing is saved and the
    // title check below fails.
    Editor().Prompts.ChooseSaveAsFile = [&](const QString& Suggested) {
      return Suggested == "layout-edit.png" ? std::optional(Out) : std::nullopt;
    };
    Window->AcFileSaveAs->trigger();
    QVERIFY2(Errors.isEmpty(), qPrintable(Errors.join('\n')));
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [layout-edited.png]"));
    const Bytes Edited = ReadFileBytes(Out);
    // Save As must leave the file that was opened as it was.
    QCOMPARE(ReadFileBytes(Path), Original);
    if (!Script.Names.empty())
      QCOMPARE(SequenceNames(Edited), Script.Names);
    QVERIFY(UntouchedChunks(Edited, Script.Changed) == UntouchedChunks(Original, Script.Changed));
    CheckSavedFile(Original, Out);
    // A failure in CheckSavedFile returned only from that function, so the test has to stop here
    // by itself.
    if (QTest::currentTestFailed())
      return;
    // The window shows the saved file: its tree is there when the mode ends.
    QVERIFY(!Window->MISave->isEnabled());

    // Undo with its keys down to the file as opened, one redo with each of its keys, and undo
    // again: saved, the file is the original byte for byte.
    while (Window->AcEditUndo->isEnabled())
      Key(*Window, Qt::Key_Z, Qt::ControlModifier);
    // The undo steps survive Save As. The content is back to the file as opened, which now differs
    // from the saved one, so the title has its star again.
    QCOMPARE(Editor().Session()->Bytes(), Original);
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [layout-edited.png]*"));
    // Ctrl+Y redoes one step, Ctrl+Z takes it back, Ctrl+Shift+Z redoes it once more, and the
    // action undoes it: the content ends where it began.
    Key(*Window, Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(Editor().Session()->CanUndo());
    Key(*Window, Qt::Key_Z, Qt::ControlModifier);
    Key(*Window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(Editor().Session()->CanUndo());
    Window->AcEditUndo->trigger();
    // After Save As the current file is Out, so Ctrl+S writes there and Path stays untouched.
    Key(*Window, Qt::Key_S, Qt::ControlModifier);
    QVERIFY2(Errors.isEmpty(), qPrintable(Errors.join('\n')));
    QCOMPARE(ReadFileBytes(Out), Original);
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [layout-edited.png]"));
    std::filesystem::remove(Out);
  }

  // A whole session over PngSuite files: a text edited where the file has one, the time set, a
  // text inserted and moved, the image data split; the saved file passes the checker, pngcheck
  // and libpng with the same pixels, and undo gives the file back byte for byte.
  void suiteFilesThroughAWholeSession_data() {
    QTest::addColumn<QString>("Name");
    for (const char* Name :
         {"basi3p08.png", "ctzn0g04.png", "cten0g04.png", "cm0n0g04.png", "bgai4a16.png"})
      QTest::newRow(Name) << QString(Name);
  }

  void suiteFilesThroughAWholeSession() {
    QFETCH(QString, Name);
    const std::string Suite = TestDataPath("pngsuite/" + Name.toStdString());
    if (!std::filesystem::exists(Suite))
      QSKIP("PngSuite is not in tests/data");
    const Bytes Original = ReadFileBytes(Suite);
    OpenInLayout(Suite);
    TEditPrompts& P = Editor().Prompts;
    // One answer serves both uses in this session: New is false for F2 on an existing text and
    // true for the insert behind IHDR.
    P.EditText = [](TTextChunkFields& Fields, bool New) {
      if (New) {
        Fields.Keyword = "Comment";
        Fields.Text = "inserted";
      } else {
        Fields.Text += " (edited)";
      }
      return true;
    };
    P.ChooseTime = [](const TPngTime&) { return std::optional<TPngTime>({2027, 1, 2, 3, 4, 5}); };
    P.ChooseSplitSize = [] { return std::optional<int64_t>(64); };
    const auto& Rows = Window->LayoutPane->Layout().Rows;
    for (size_t R = 0; R < Rows.size(); ++R) {
      const std::string Type = LayoutTypeText(Rows[R].Type);
      if (Type == "tEXt" || Type == "zTXt" || Type == "iTXt") {
        Window->LayoutPane->SelectRow(static_cast<int>(R));
        Key(*Window, Qt::Key_F2);
        // Only the first text chunk is edited. Leaving the loop at once also matters because the
        // edit changes the layout that Rows refers to.
        break;
      }
    }
    Editor().AcChunkSetTime->trigger();
    Select(*Window, "IHDR");
    Key(*Window, Qt::Key_Insert);
    // Moves the text just inserted, with no Select in between: an insert has to leave the new row
    // selected. Were IHDR still selected, the move would be refused and Errors would not be empty.
    Key(*Window, Qt::Key_Down, Qt::ControlModifier);
    Editor().AcImageDataSplit->trigger();
    QVERIFY2(Errors.isEmpty(), qPrintable(Errors.join('\n')));

    const std::string Out = TestTempDir() + "/layout-suite.png";
    // Sends the result to the temporary directory; the suite file itself is only read.
    P.ChooseSaveAsFile = [&](const QString&) { return std::optional(Out); };
    Window->AcFileSaveAs->trigger();
    QVERIFY2(Errors.isEmpty(), qPrintable(Errors.join('\n')));
    CheckSavedFile(Original, Out);
    if (QTest::currentTestFailed())
      return;
    while (Window->AcEditUndo->isEnabled())
      Window->AcEditUndo->trigger();
    QVERIFY(Editor().Session()->Bytes() == Original);
    std::filesystem::remove(Out);
  }

  // A move the chunk table forbids is refused with the rule; nothing changes.
  void forbiddenEditsAreRefusedWithTheirRule() {
    OpenInLayout(Path);
    // gAMA stands right behind IHDR, so moving it up would make it the first chunk.
    Select(*Window, "gAMA");
    Key(*Window, Qt::Key_Up, Qt::ControlModifier);
    // The second tEXt is the last chunk before IEND, so moving it down would put it at the end.
    Select(*Window, "tEXt", 1);
    Key(*Window, Qt::Key_Down, Qt::ControlModifier);
    Select(*Window, "tEXt");
    Editor().Prompts.EditText = [](TTextChunkFields& Fields, bool) {
      Fields.Keyword = " Title";
      return true;
    };
    Key(*Window, Qt::Key_F2);
    QCOMPARE(
        Errors,
        QStringList({"Refused: the chunk order would break a rule: the first chunk is not IHDR",
                     "Refused: the chunk order would break a rule: the last chunk is not IEND",
                     "the keyword starts with a space: a keyword is 1 to 79 printable "
                     "Latin-1 characters, without leading, trailing or double spaces"}));
    // A refused edit leaves no trace: no star in the title and no step to undo.
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [layout-edit.png]"));
    QVERIFY(!Window->AcEditUndo->isEnabled());
  }

  // Before writing, the check names what the edits brought; declining writes nothing.
  void saveAsksAboutTheProblemsTheEditsBrought() {
    OpenInLayout(Path);
    Select(*Window, "IHDR");
    // With one byte in each IDAT, deleting the fourth takes a single byte out of the compressed
    // stream, and the data behind it no longer fits.
    Editor().Prompts.ChooseSplitSize = [] { return std::optional<int64_t>(1); };
    Editor().AcImageDataSplit->trigger();
    Select(*Window, "IDAT", 3);
    Key(*Window, Qt::Key_Delete); // the image data is now cut short
    // The table marks the problem at once.
    QAbstractItemModel* Model = Window->LayoutPane->Table->model();
    bool Marked = false;
    for (int Row = 0; Row < Model->rowCount(); ++Row)
      Marked = Marked || Model->index(Row, 0).data(TLayoutModel::ProblemRole) == "error";
    QVERIFY(Marked);
    std::vector<TPngProblem> Asked;
    bool Answer = false;
    // Answer is captured by reference, so the same prompt declines the first save and accepts the
    // second, once the variable is set to true.
    Editor().Prompts.ConfirmProblems = [&](const std::vector<TPngProblem>& Problems) {
      Asked = Problems;
      return Answer;
    };
    const Bytes Original = ReadFileBytes(Path);
    Key(*Window, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(!Asked.empty());
    QCOMPARE(ReadFileBytes(Path), Original);
    QVERIFY(Editor().Modified());
    Answer = true;
    const Bytes Edited = Editor().Session()->Bytes();
    Window->MISave->trigger();
    // Once confirmed, the bytes are written exactly as edited, problems included; the check asks,
    // it does not repair.
    QCOMPARE(ReadFileBytes(Path), Edited);
    QVERIFY(!Editor().Modified());
  }

  // Bytes after IEND are no chunk and are not written: saving says so first.
  void bytesAfterIendAreNamedBeforeSaving() {
    const Bytes Original = Concat({RichEditFile().Data(), Text("trailing")});
    WriteBytes(Path, Original);
    OpenInLayout(Path);
    // Some edit is needed first, as Save stays disabled while nothing has changed. Removing the
    // optional tIME brings no problem of its own, so the list below has one entry.
    Select(*Window, "tIME");
    Key(*Window, Qt::Key_Delete);
    QStringList Asked;
    Editor().Prompts.ConfirmProblems = [&](const std::vector<TPngProblem>& Problems) {
      for (const TPngProblem& Problem : Problems)
        Asked << QString::fromStdString(Problem.Message);
      return false;
    };
    Key(*Window, Qt::Key_S, Qt::ControlModifier);
    // "trailing" has 8 letters, hence 8 bytes. Declining leaves the file on disk and the edits in
    // the window as they are.
    QCOMPARE(Asked, QStringList({"8 bytes after IEND are not written"}));
    QCOMPARE(ReadFileBytes(Path), Original);
    QVERIFY(Editor().Modified());
  }

  // Ending the mode, opening another file and closing the window ask first: Cancel stays, Discard
  // goes on with the file on disk untouched, Save writes and goes on.
  void unsavedEditsAskBeforeTheyGo_data() {
    QTest::addColumn<QString>("Trigger");
    QTest::addColumn<int>("Answer");
    // Three triggers with three answers each give nine rows, named for example "close, 0" after
    // the numeric value of the answer.
    for (const char* Trigger : {"mode off", "open another", "close"})
      for (const TUnsavedAnswer Answer :
           {TUnsavedAnswer::Cancel, TUnsavedAnswer::Discard, TUnsavedAnswer::Save})
        QTest::addRow("%s, %d", Trigger, static_cast<int>(Answer))
            << QString(Trigger) << static_cast<int>(Answer);
  }

  void unsavedEditsAskBeforeTheyGo() {
    QFETCH(QString, Trigger);
    QFETCH(int, Answer);
    const auto Chosen = static_cast<TUnsavedAnswer>(Answer);
    const std::string Other = RichFile("layout-other.png");
    const Bytes Original = ReadFileBytes(Path);
    OpenInLayout(Path);
    Select(*Window, "tIME");
    Key(*Window, Qt::Key_Delete);
    const Bytes Edited = Editor().Session()->Bytes();
    QStringList Asked;
    Editor().Prompts.AskUnsaved = [&](const QString& Name) {
      Asked << Name;
      return Chosen;
    };
    bool Went = false;
    if (Trigger == "mode off") {
      Window->MIFileLayout->trigger();
      // The click has already toggled the action when the question comes; after Cancel it must be
      // checked again and the pane still visible.
      Went = !Window->MIFileLayout->isChecked();
      QCOMPARE(Window->LayoutPane->isVisible(), !Went);
    } else if (Trigger == "open another") {
      Window->LoadFromFile(Other);
      Went = Window->windowTitle() == "PNG Lumora [layout-other.png]";
    } else {
      // close() returns false when the window refuses to close. The window object itself stays
      // alive, so the editor can still be asked below.
      Went = Window->close();
      QCOMPARE(Window->isVisible(), !Went);
    }
    // Asked exactly once, with the name of the edited file and not that of the file about to open.
    QCOMPARE(Asked, QStringList({"layout-edit.png"}));
    QCOMPARE(Went, Chosen != TUnsavedAnswer::Cancel);
    QCOMPARE(ReadFileBytes(Path), Chosen == TUnsavedAnswer::Save ? Edited : Original);
    QCOMPARE(Editor().Modified(), Chosen == TUnsavedAnswer::Cancel);
    if (Chosen == TUnsavedAnswer::Cancel)
      QCOMPARE(Window->windowTitle(), QString("PNG Lumora [layout-edit.png]*"));
    QVERIFY2(Errors.isEmpty(), qPrintable(Errors.join('\n')));
    std::filesystem::remove(Other);
  }

  // A file that fails to open in the mode is offered for repair; the repair opens as modified,
  // names what it mended, and is saved where the user says, never over the broken file.
  void repairFromAFailedOpen_data() {
    QTest::addColumn<QByteArray>("File");
    QTest::addColumn<QString>("Repair");
    const auto Row = [](const char* Name, const Bytes& Data, const char* Repair) {
      // The bytes travel as a QByteArray with an explicit size, because the files contain zero
      // bytes.
      QTest::newRow(Name) << QByteArray(reinterpret_cast<const char*>(Data.data()),
                                        static_cast<qsizetype>(Data.size()))
                          << QString(Repair);
    };
    // Gives each row a builder of its own with the same valid start: the header of a 2 x 2 RGB
    // image and a text.
    auto Start = [] {
      PngBuilder Builder;
      Builder.Ihdr(2, 2, 8, 2).Chunk("tEXt", TextPayload("Title", "x"));
      return Builder;
    };
    Row("bad CRC", Start().BadCrcChunk("gAMA", Be32(45455)).ImageData(Scanlines).Iend().Data(),
        "gAMA: bad CRC recomputed");
    // gAMA holds a four-byte number, so two bytes cannot be read as one; here the content is
    // broken, not the CRC.
    Row("unreadable chunk", Start().Chunk("gAMA", {0, 1}).ImageData(Scanlines).Iend().Data(),
        "gAMA that cannot be read");
    // Two repairs in one file; the test joins the list with "; ", so this text also fixes their
    // order.
    Row("bad CRC and no IEND", Start().BadCrcChunk("IDAT", Deflate(Scanlines)).Data(),
        "IDAT: bad CRC recomputed; IEND added");
    // Signature (8), IHDR (25), tEXt (19) and the length and type of IDAT (8) take 60 bytes. Half
    // the file plus 30 lies beyond that, so the start of the compressed data survives the cut.
    const Bytes Whole = Start().ImageData(Scanlines).Iend().Data();
    Row("cut-short image data",
        Bytes(Whole.begin(), Whole.begin() + static_cast<ptrdiff_t>(Whole.size() / 2) + 30),
        "rows kept");
  }

  void repairFromAFailedOpen() {
    QFETCH(QByteArray, File);
    QFETCH(QString, Repair);
    const std::string Broken = TestTempDir() + "/layout-broken.png";
    const Bytes Input(File.begin(), File.end());
    WriteBytes(Broken, Input);
    Window->MIFileLayout->trigger();
    QVERIFY(!Editor().AcFileRepair->isEnabled());
    // The load throws for a broken file; Guard turns this into the one entry in Errors that the
    // next line expects.
    Guard([&] { Window->LoadFromFile(Broken); });
    QCOMPARE(Errors.size(), 1);
    QCOMPARE(Window->StatusBar->currentMessage(),
             QString("The file did not open: Edit > Repair File mends what it can"));
    QVERIFY(Editor().AcFileRepair->isEnabled());
    QVERIFY(!Editor().AcChunkDelete->isEnabled());
    QStringList Shown;
    Editor().Prompts.ShowRepairs = [&](const QStringList& Repairs) { Shown = Repairs; };
    Editor().AcFileRepair->trigger();
    // Still one error, the failed open: the repair itself reported none.
    QCOMPARE(Errors.size(), 1);
    QVERIFY2(Shown.join("; ").contains(Repair), qPrintable(Shown.join("; ")));
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [layout-broken.png]*"));
    QVERIFY(!Editor().AcFileRepair->isEnabled());
    // Row 0 shows the signature, so the table now holds the layout of the repaired content.
    QCOMPARE(Window->LayoutPane->Table->model()->index(0, 2).data().toString(),
             QString("signature"));

    const std::string Out = TestTempDir() + "/layout-repaired.png";
    QStringList Suggested;
    // Plain Ctrl+S has to ask for a name here, because the repaired content must not replace the
    // broken file. Suggested records how often it asks and which name it offers.
    Editor().Prompts.ChooseSaveAsFile = [&](const QString& Name) {
      Suggested << Name;
      return std::optional(Out);
    };
    Key(*Window, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(Suggested, QStringList({"layout-broken.png"}));
    QVERIFY2(Errors.size() == 1, qPrintable(Errors.join('\n')));
    QCOMPARE(ReadFileBytes(Broken), Input);
    QVERIFY(!ValidatePng(ReadFileBytes(Out)).HasErrors());
    QCOMPARE(Pngcheck(Out), 0);
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [layout-repaired.png]"));
    std::filesystem::remove(Out);
    std::filesystem::remove(Broken);
  }

  // A repair dropped gives back the failed open: its title, and Repair File offered again.
  void aDiscardedRepairGivesBackTheFailedOpen() {
    const std::string Broken = TestTempDir() + "/layout-discarded.png";
    WriteBytes(Broken,
               PngBuilder().Ihdr(2, 2, 8, 2).BadCrcChunk("IDAT", Deflate(Scanlines)).Iend().Data());
    Window->MIFileLayout->trigger();
    Guard([&] { Window->LoadFromFile(Broken); });
    Editor().Prompts.ShowRepairs = [](const QStringList&) {};
    Editor().AcFileRepair->trigger();
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora [layout-discarded.png]*"));
    // Ending the mode counts as dropping unsaved edits, since a repair opens as modified.
    Editor().Prompts.AskUnsaved = [](const QString&) { return TUnsavedAnswer::Discard; };
    Window->MIFileLayout->trigger();
    // No file name in the title: the file never opened by itself, and the repaired content is
    // gone.
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora"));
    Window->MIFileLayout->trigger();
    // The mode remembers the failed open, so the repair is on offer again without loading the file
    // a second time.
    QVERIFY(Editor().AcFileRepair->isEnabled());
    QVERIFY(!Editor().Modified());
    QCOMPARE(Errors.size(), 1);
    std::filesystem::remove(Broken);
  }

  // A file that opens but whose chunks do not end in IEND cannot be edited as it is; the
  // repair is offered instead.
  void aFileWithoutIendIsOfferedTheRepairWhenEdited() {
    const Bytes Whole = RichEditFile().Data();
    // IEND has no data and takes 12 bytes (length, type and CRC, 4 each), so this cuts off exactly
    // that chunk.
    WriteBytes(Path, Bytes(Whole.begin(), Whole.end() - 12));
    OpenInLayout(Path);
    QVERIFY2(Errors.isEmpty(), "the window opens a file without IEND");
    Select(*Window, "tIME");
    // Opening gave no error; the missing IEND comes up only with the first edit, which is refused.
    Key(*Window, Qt::Key_Delete);
    QCOMPARE(Errors,
             QStringList({"The file ends before IEND; Edit > Repair File mends what it can"}));
    QVERIFY(Editor().AcFileRepair->isEnabled());
    QStringList Shown;
    Editor().Prompts.ShowRepairs = [&](const QStringList& Repairs) { Shown = Repairs; };
    Editor().AcFileRepair->trigger();
    QCOMPARE(Shown, QStringList({"IEND added"}));
    Select(*Window, "tIME");
    Key(*Window, Qt::Key_Delete);
    QCOMPARE(Errors.size(), 1);
    // The second try works on the repaired content: IEND is back, and tIME is gone with its 7 data
    // bytes and 12 bytes of length, type and CRC, 19 in all.
    QCOMPARE(Editor().Session()->Bytes().size(), Whole.size() - 19);
  }

  // The file has a header and an end but no image data. The failed open and the failed repair each
  // add one error, and no session is left that could be edited or saved.
  void aFileBeyondRepairSaysWhyAndOpensNothing() {
    const std::string Broken = TestTempDir() + "/layout-beyond.png";
    WriteBytes(Broken, PngBuilder(false).Ihdr(2, 2, 8, 2).Iend().Data());
    Window->MIFileLayout->trigger();
    Guard([&] { Window->LoadFromFile(Broken); });
    Editor().Prompts.ShowRepairs = [](const QStringList&) {
      QTest::qFail("nothing was repaired", __FILE__, __LINE__);
    };
    Editor().AcFileRepair->trigger();
    QCOMPARE(Errors.size(), 2);
    QVERIFY2(Errors[1].startsWith("beyond repair: "), qPrintable(Errors[1]));
    QVERIFY(Editor().Session() == nullptr);
    QCOMPARE(Window->windowTitle(), QString("PNG Lumora"));
    std::filesystem::remove(Broken);
  }

  // The dialog of a text chunk gives back what it was given, and iTXt's fields only for iTXt.
  void theTextDialogKeepsItsFields() {
    TTextChunkFields Fields;
    Fields.Kind = ChunkNameOf("iTXt");
    Fields.Keyword = "Gr\xC3\xBC\xC3\x9F";
    Fields.Text = "two\nlines \xE2\x98\x83";
    Fields.Compressed = true;
    Fields.Language = "de-CH";
    Fields.TranslatedKeyword = "Gruss";
    TTextChunkDialog Dialog(Fields, false, Window.get());
    // The dialog is never shown; its fields are read back before any input, so filling it must not
    // change a value.
    QVERIFY(Dialog.Fields() == Fields);
    // Switching to tEXt must clear what that type cannot store: compression, language and
    // translated keyword. The text comes back unchanged, even with a character that Latin-1 lacks.
    Dialog.Kind->setCurrentText("tEXt");
    QVERIFY(!Dialog.Language->isEnabled());
    const TTextChunkFields Plain = Dialog.Fields();
    QVERIFY(Plain.Kind == ChunkNameOf("tEXt"));
    QVERIFY(!Plain.Compressed);
    QVERIFY(Plain.Language.empty() && Plain.TranslatedKeyword.empty());
    QCOMPARE(Plain.Text, Fields.Text);
  }
};

// Creates the application object and runs the private slots. The class is declared in a .cpp file,
// so the generated .moc file has to be included at the end, after the class.
QTEST_MAIN(LayoutEditingTest)
#include "LayoutEditingTest.moc"
