/*
 * Lets the user change the chunks of the open PNG file while the File Layout mode is on. An action
 * runs its handler inside Guarded; an editing handler asks Prompts for what it needs and gives Run
 * one call on the session. Run makes the session if there is none, applies the call, and has the
 * pane, the title and the actions follow. The selection comes from the pane, so its rows and the
 * session's chunks must describe the same file. Edits stay in memory until SaveTo writes them and
 * has the window load the result again.
 */
#include "LayoutEditor.h"

#include "LayoutPane.h"
#include "PNGLumoraMain.h"
#include "platform/Streams.h"
#include "png/CheckPolicies.h"
#include "png/PngError.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QStatusBar>
#include <QTreeView>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

// The kinds EditChunk has a branch for. UpdateActions enables Edit Chunk from this list, so a kind
// added to one has to be added to the other.
constexpr const char* EditableKinds[] = {"tEXt", "zTXt", "iTXt", "tIME",
                                         "gAMA", "pHYs", "sRGB", "bKGD"};

// Keeps the last part of the path: "/a/b/pic.png" gives "pic.png".
QString DisplayName(const std::string& FileName) {
  return QFile::decodeName(
      QByteArray::fromStdString(std::filesystem::path(FileName).filename().string()));
}

// Runs Handler and shows what it raises in the window's error display.
void Guarded(QWidget* Window, const std::function<void()>& Handler) {
  // Handlers run from Qt signals, and an exception must not travel through Qt's event dispatch.
  // Handlers should therefore throw types derived from std::exception, which end here.
  try {
    Handler();
  } catch (const std::exception& E) {
    ShowException(E, Window);
  }
}

// The whole file, of at most 2^31 - 1 bytes (a chunk's data, or a file to repair).
std::vector<uint8_t> ReadWholeFile(const std::string& FileName) {
  std::error_code Error;
  const auto Size = std::filesystem::file_size(FileName, Error);
  if (Error)
    throw EFOpenError("Cannot open file \"" + FileName + "\". " + Error.message());
  // Tested before the buffer is allocated, so an oversized file costs no memory; 0x7FFFFFFF is the
  // 2147483647 of the message.
  if (Size > 0x7FFFFFFFu)
    throw EPngError("The file is larger than 2147483647 bytes");
  TFileStream Stream(FileName, TFileMode::fmOpenRead);
  std::vector<uint8_t> Bytes(static_cast<size_t>(Size));
  size_t Done = 0;
  // Read may give fewer bytes than asked, so the loop goes on from Done until the buffer is full
  // or Read gives nothing more.
  while (Done < Bytes.size()) {
    const int64_t Got = Stream.Read(Bytes.data() + Done, static_cast<int64_t>(Bytes.size() - Done));
    if (Got <= 0)
      break;
    Done += static_cast<size_t>(Got);
  }
  // A file that became shorter after its size was taken gives the bytes that came, without zeros
  // at the end.
  Bytes.resize(Done);
  return Bytes;
}

} // namespace

// The window is the QObject parent, so it deletes the editor with itself. Its LayoutPane,
// AcEditUndo, MISave and ToolbarImages (indexes 2 and 4) are used here and must exist before the
// editor is made.
TLayoutEditor::TLayoutEditor(TFmPngLumora& Window) : QObject(&Window), FWindow(Window) {
  // Fills the whole set, so a prompt replaced by hand, like the one below, has to be assigned
  // after this.
  Prompts = DialogPrompts(&Window);
  // Save As names its file in the window's own Save dialog.
  Prompts.ChooseSaveAsFile = [this](const QString&) -> std::optional<std::string> {
    std::unique_ptr<QFileDialog> Dialog = FWindow.CreateSaveAsDialog();
    // A cancelled dialog gives no name, which SaveAs reports as false: nothing written.
    if (Dialog->exec() != QDialog::Accepted || Dialog->selectedFiles().isEmpty())
      return std::nullopt;
    return LocalFileName(Dialog->selectedFiles().first());
  };

  // Runs within the constructor alone, so it may capture by reference. The slot it connects copies
  // Handler, because the action outlives this call.
  auto Make = [&](const char* Name, const QString& Caption, const QString& Hint,
                  const QList<QKeySequence>& Keys, const std::function<void()>& Handler) {
    auto* Action = new QAction(Caption, &Window);
    Action->setObjectName(Name);
    Action->setProperty("Hint", Hint);
    QString Short, Long;
    SplitHint(Hint, Short, Long);
    Action->setToolTip(Short);
    Action->setStatusTip(Long);
    Action->setShortcuts(Keys);
    // The key of a disabled action does nothing, so none of these shortcuts works until
    // UpdateActions enables its action.
    Action->setEnabled(false);
    // The keys work anywhere in the window while the action is enabled (in the mode only).
    Window.addAction(Action);
    connect(Action, &QAction::triggered, this, [this, Handler] { Guarded(&FWindow, Handler); });
    return Action;
  };
  AcEditRedo =
      Make("AcEditRedo", "&Redo", "Redo|Redo the last action undone",
           {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
           [this] { Redo(); });
  AcFileSave = Make("AcFileSave", "Save", "Save|Saves the PNG file",
                    {QKeySequence(Qt::CTRL | Qt::Key_S)}, [this] { Save(); });
  AcChunkDelete = Make("AcChunkDelete", "&Delete Chunk", "Delete|Delete the selected chunk",
                       {QKeySequence(Qt::Key_Delete)}, [this] { DeleteChunk(); });
  AcChunkMoveUp =
      Make("AcChunkMoveUp", "Move Chunk &Up", "Move up|Move the selected chunk one place up",
           {QKeySequence(Qt::CTRL | Qt::Key_Up)}, [this] { MoveChunk(-1); });
  AcChunkMoveDown = Make("AcChunkMoveDown", "Move Chunk Do&wn",
                         "Move down|Move the selected chunk one place down",
                         {QKeySequence(Qt::CTRL | Qt::Key_Down)}, [this] { MoveChunk(1); });
  AcChunkInsertText = Make("AcChunkInsertText", "&Insert Text Chunk...",
                           "Insert text|Insert a tEXt, zTXt or iTXt chunk after the selected one",
                           {QKeySequence(Qt::Key_Insert)}, [this] { InsertText(); });
  AcChunkEdit = Make("AcChunkEdit", "&Edit Chunk...",
                     "Edit|Edit the selected text, tIME, gAMA, pHYs, sRGB or bKGD chunk",
                     {QKeySequence(Qt::Key_F2)}, [this] { EditChunk(); });
  AcChunkSetTime =
      Make("AcChunkSetTime", "Set &Time...", "Set time|Set the tIME chunk to now or to a date", {},
           [this] { SetTime(); });
  AcChunkExport =
      Make("AcChunkExport", "E&xport Chunk Data...",
           "Export|Write the selected chunk's data to a file", {}, [this] { ExportChunk(); });
  AcChunkImport = Make("AcChunkImport", "I&mport Chunk Data...",
                       "Import|Replace the selected chunk's data with a file's bytes", {},
                       [this] { ImportChunk(); });
  AcImageDataSplit = Make("AcImageDataSplit", "&Split Image Data...",
                          "Split|Split the image data into IDAT chunks of a chosen size", {},
                          [this] { SplitImageData(); });
  AcImageDataJoin =
      Make("AcImageDataJoin", "&Join Image Data", "Join|Join the image data into one IDAT chunk",
           {}, [this] { JoinImageData(); });
  AcFileRepair = Make("AcFileRepair", "&Repair File...",
                      "Repair|Repair what keeps the file from opening: bad CRCs, a missing or "
                      "late end, unreadable chunks, cut-short image data",
                      {}, [this] { RepairFile(); });
  AcFileSave->setIcon(Window.ToolbarImages.at(2));
  // Redo has no picture of its own here: scale(-1, 1) mirrors the image at index 4 from left to
  // right.
  AcEditRedo->setIcon(
      Window.ToolbarImages.at(4).pixmap(16, 16).transformed(QTransform().scale(-1, 1)));
  N4 = new QAction(&Window);
  N4->setObjectName("N4");
  N4->setSeparator(true);

  // The window's Undo and Save items act on the edits while the mode is on.
  connect(Window.AcEditUndo, &QAction::triggered, this, [this] {
    // Tested at each trigger, because the connection is made once and stays when the mode ends.
    if (FActive)
      Guarded(&FWindow, [this] { Undo(); });
  });
  connect(Window.MISave, &QAction::triggered, this, [this] {
    if (FActive)
      Guarded(&FWindow, [this] { Save(); });
  });

  QTreeView* Table = Window.LayoutPane->Table;
  Table->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Table, &QWidget::customContextMenuRequested, this, [this, Table](const QPoint& At) {
    if (!FActive)
      return;
    // The menu goes when this handler returns; the actions in it belong to the window and stay.
    // exec waits for the choice, so the menu lives long enough.
    std::unique_ptr<QMenu> Menu = CreateContextMenu();
    // A scroll area reports the point in its viewport's coordinates, so the viewport maps it to
    // the screen, not the table itself.
    Menu->exec(Table->viewport()->mapToGlobal(At));
  });
  connect(Table, &QAbstractItemView::doubleClicked, this, [this] {
    // Going through the action keeps a double click on a chunk without a dialog silent, where
    // calling EditChunk would raise an error.
    if (AcChunkEdit->isEnabled())
      AcChunkEdit->trigger();
  });
  connect(Window.LayoutPane, &TLayoutPane::RowSelected, this, [this] { UpdateActions(); });
}

TLayoutEditor::~TLayoutEditor() = default;

// SetActive adds and removes exactly this list, so it must give the same actions on both calls.
std::vector<QAction*> TLayoutEditor::ChunkActions() const {
  return {AcChunkDelete,    AcChunkMoveUp,   AcChunkMoveDown, AcChunkInsertText,
          AcChunkEdit,      AcChunkSetTime,  AcChunkExport,   AcChunkImport,
          AcImageDataSplit, AcImageDataJoin, AcFileRepair};
}

std::unique_ptr<QMenu> TLayoutEditor::CreateContextMenu() {
  // The menu shows the actions' enabled state, so that is brought up to date with the current
  // selection first.
  UpdateActions();
  auto Menu = std::make_unique<QMenu>(&FWindow);
  Menu->setObjectName("LayoutContextMenu");
  for (QAction* Action : ChunkActions())
    Menu->addAction(Action);
  return Menu;
}

// --- What the window tells -----------------------------------------------------------------------

void TLayoutEditor::FileOpened(const std::string& FileName, std::vector<TPngProblem> Problems) {
  // A new file ends the session and its undo history. During SaveTo's reload the session is what
  // was just written, and it stays.
  if (!FReloading)
    FSession.reset();
  FFileName = FileName;
  FProblems = std::move(Problems);
  UpdateTitle();
  UpdateActions();
}

void TLayoutEditor::FileClosed() {
  // A close told during SaveTo's reload is part of that reload; going on would lose the session
  // and the file name.
  if (FReloading)
    return;
  FSession.reset();
  FFileName.clear();
  FFailedFile.clear();
  FProblems.clear();
  FRepaired = false;
  FAfterIend = 0;
  UpdateActions();
}

namespace {

// SetActive compares the status bar's message with this text to know whether the offer is still
// showing, so it has to be shown unaltered.
const char* const RepairOffer = "The file did not open: Edit > Repair File mends what it can";

} // namespace

void TLayoutEditor::FileFailed(const std::string& FileName) {
  if (FReloading)
    return;
  // Kept even while the mode is off, so that SetActive can make the offer when the mode begins
  // later.
  FFailedFile = FileName;
  if (FActive)
    FWindow.StatusBar->showMessage(RepairOffer);
  UpdateActions();
}

void TLayoutEditor::SetActive(bool Active) {
  if (Active == FActive)
    return;
  FActive = Active;
  QMenu* Edit = FWindow.MIEdit;
  if (Active) {
    // Redo goes in front of the window's separator N2, while the chunk items follow N4 at the end
    // of the menu.
    Edit->insertAction(FWindow.N2, AcEditRedo);
    Edit->addAction(N4);
    for (QAction* Action : ChunkActions())
      Edit->addAction(Action);
    // The item shows the key of the Save action, which owns it.
    FWindow.MISave->setShortcut(AcFileSave->shortcut());
    // Two window-wide actions with the same key are ambiguous to Qt, which then triggers neither.
    // The narrower context leaves the key to AcFileSave.
    FWindow.MISave->setShortcutContext(Qt::WidgetShortcut);
    if (!FFailedFile.empty() && !FSession)
      FWindow.StatusBar->showMessage(RepairOffer);
  } else {
    // The offer belongs to the mode; any other message stays.
    if (FWindow.StatusBar->currentMessage() == RepairOffer)
      FWindow.StatusBar->clearMessage();
    // Removing takes an action out of the menu without deleting it, so the next SetActive(true)
    // can insert it again.
    Edit->removeAction(AcEditRedo);
    Edit->removeAction(N4);
    for (QAction* Action : ChunkActions())
      Edit->removeAction(Action);
    FWindow.MISave->setShortcut({});
  }
  // Has to follow the change of FActive, which Editable reads: on leaving the mode this disables
  // the editing items and with them their keys.
  UpdateActions();
}

bool TLayoutEditor::MayDiscardChanges() {
  if (!Modified())
    return true;
  switch (Prompts.AskUnsaved(DisplayName(FFileName))) {
  case TUnsavedAnswer::Save:
    // Save's own result decides, so a cancelled file dialog or a refused list of problems means
    // staying, with the edits kept.
    return Save();
  case TUnsavedAnswer::Discard:
    // Dropped before UpdateTitle below, which then finds nothing modified and leaves out the star.
    FSession.reset();
    FAfterIend = 0;
    if (FRepaired) {
      // Back to the failed open: the broken file listed, Repair File offered again.
      FRepaired = false;
      // Moves the name back in one step: with FFileName empty nothing is editable, and with
      // FFailedFile set the repair is enabled again.
      FFailedFile = std::exchange(FFileName, {});
      // Put back by hand, because UpdateTitle returns early when FFileName is empty.
      FWindow.setWindowTitle(FTitleBeforeRepair);
      FWindow.LayoutPane->SetFile(FFailedFile, {});
    } else if (!FFileName.empty()) {
      // The pane goes from the session's bytes back to the file on disk, with the problems
      // FileOpened brought for it.
      FWindow.LayoutPane->SetFile(FFileName, FProblems);
    }
    UpdateTitle();
    UpdateActions();
    return true;
  case TUnsavedAnswer::Cancel:
    break;
  }
  return false;
}

// --- State ---------------------------------------------------------------------------------------

std::optional<size_t> TLayoutEditor::SelectedChunk() const {
  const int Row = FWindow.LayoutPane->SelectedRow();
  const auto& Rows = FWindow.LayoutPane->Layout().Rows;
  // Row 0 is the signature, so the chunk rows start at 1: row 3 is chunk index 2.
  if (Row < 1 || Row >= static_cast<int>(Rows.size()) || !Rows[static_cast<size_t>(Row)].IsChunk())
    return std::nullopt;
  const auto Index = static_cast<size_t>(Row - 1);
  // A chunk row past the session's last chunk has no counterpart to edit, so it counts as no
  // selection.
  if (FSession && Index >= FSession->ChunkCount())
    return std::nullopt;
  return Index;
}

// Works out every enabled state afresh from the mode, the session and the selection, so it can be
// called after any change. Outside the mode Chunk stays empty, which turns the items that need a
// selection off.
void TLayoutEditor::UpdateActions() {
  const bool Edit = Editable();
  const std::optional<size_t> Chunk = Edit ? SelectedChunk() : std::nullopt;
  const auto& Rows = FWindow.LayoutPane->Layout().Rows;
  // The chunk rows up to IEND: what the session holds, or will hold once it is made.
  size_t Count = 0;
  // Without a session the rows are counted up to and including IEND: a signature, IHDR, IDAT, IEND
  // and one more chunk give 3. The comma expression counts a row before it tests it.
  if (FSession)
    Count = FSession->ChunkCount();
  else
    for (const TLayoutRow& Row : Rows)
      if (Row.IsChunk() && (++Count, Row.Is("IEND")))
        break;
  bool KindEditable = false;
  if (Chunk) {
    // The signature row comes first, so chunk 0 is row 1.
    const TLayoutRow& Row = Rows[*Chunk + 1];
    for (const char* Kind : EditableKinds)
      KindEditable = KindEditable || LayoutTypeText(Row.Type) == Kind;
  }
  FWindow.AcEditUndo->setEnabled(FActive && FSession && FSession->CanUndo());
  AcEditRedo->setEnabled(FActive && FSession && FSession->CanRedo());
  AcFileSave->setEnabled(Edit && Modified());
  // Outside the mode both File items are disabled, as they always were.
  FWindow.MISave->setEnabled(Edit && Modified());
  // Unlike Save this needs no changes, so a file can be written under another name unedited.
  FWindow.MISaveAs->setEnabled(Edit);
  AcChunkDelete->setEnabled(Chunk.has_value());
  // With 5 chunks, chunk 0 cannot go up and chunk 4 cannot go down (4 + 1 is not below 5).
  AcChunkMoveUp->setEnabled(Chunk && *Chunk > 0);
  AcChunkMoveDown->setEnabled(Chunk && *Chunk + 1 < Count);
  // Needs no selection, since InsertText has a place to fall back on.
  AcChunkInsertText->setEnabled(Edit);
  AcChunkEdit->setEnabled(KindEditable);
  AcChunkSetTime->setEnabled(Edit);
  AcChunkExport->setEnabled(Chunk.has_value());
  AcChunkImport->setEnabled(Chunk.has_value());
  AcImageDataSplit->setEnabled(Edit);
  AcImageDataJoin->setEnabled(Edit);
  // Offered while there is no session, since a repair makes a session of its own and would replace
  // the edits in the present one.
  AcFileRepair->setEnabled(FActive && !FFailedFile.empty() && !FSession);
}

void TLayoutEditor::UpdateTitle() {
  // Without a file name the title stays whatever it was.
  if (FFileName.empty())
    return;
  // An edited pic.png gives "PNG Lumora [pic.png]*".
  FWindow.setWindowTitle("PNG Lumora [" + DisplayName(FFileName) + "]" + (Modified() ? "*" : ""));
}

// --- Operations ----------------------------------------------------------------------------------

TEditSession& TLayoutEditor::EnsureSession() {
  // The file is read at the first operation, not when it opens, so a file that is just looked at
  // costs no second copy in memory. Later calls return the same session.
  if (!FSession) {
    if (FFileName.empty())
      throw EPngError("No file is open for editing");
    TMemoryStream Stream;
    TPortableNetworkGraphic::ReadPngFile(FFileName, Stream);
    try {
      FSession = std::make_unique<TEditSession>(Stream.Bytes());
    } catch (const EPngError& E) {
      // A file the document reads but whose chunks do not frame a whole PNG file (no IEND):
      // the repair can make one.
      FFailedFile = FFileName;
      // The exception skips the refresh at the end of Run, so Repair File has to be enabled here.
      UpdateActions();
      throw EPngError(std::string(E.what()) + "; Edit > Repair File mends what it can");
    }
    // What follows IEND is not part of the chunks, and the writer does not write it.
    std::error_code Error;
    const auto Size = std::filesystem::file_size(FFileName, Error);
    // A file of 1000 bytes of which the reader took 940 gives 60. When the size cannot be read it
    // is 0, and SaveTo then gives no warning.
    FAfterIend = Error ? 0 : std::max<int64_t>(0, static_cast<int64_t>(Size) - Stream.DataSize());
  }
  return *FSession;
}

size_t TLayoutEditor::RequireSelection() const {
  // The actions are disabled without a selection, but the operations are public, so a direct call
  // is checked here too.
  const std::optional<size_t> Chunk = SelectedChunk();
  if (!Chunk)
    throw EPngError("Select a chunk first");
  return *Chunk;
}

void TLayoutEditor::ShowSession(size_t Select) {
  // The rows' markers after each edit: the image data only of an image the window checks when
  // it opens (saving checks all of it).
  const bool WithImageData = FSession->InflatedImageSize() <= WindowMaxCheckedImageData;
  FWindow.LayoutPane->SetBytes(FSession->Bytes(), FSession->Check(WithImageData).Problems);
  // Must come after SetBytes, which clears the pane's selection. While the pane is active SetBytes
  // lists the rows before it returns, so the row is there to select.
  FWindow.LayoutPane->SelectRow(static_cast<int>(Select) + 1);
}

void TLayoutEditor::Run(const std::function<size_t(TEditSession&)>& Operation) {
  if (!Editable())
    throw EPngError("No file is open for editing");
  TEditSession& Edited = EnsureSession();
  // If Operation throws, the pane, the title and the actions are not refreshed, and the message
  // reaches the user through Guarded.
  const size_t Select = Operation(Edited);
  ShowSession(Select);
  QString Notes;
  // Two notes show as "first; second". With none, the status bar keeps its message.
  for (const std::string& Note : Edited.Notes())
    Notes += (Notes.isEmpty() ? "" : "; ") + QString::fromStdString(Note);
  if (!Notes.isEmpty())
    FWindow.StatusBar->showMessage(Notes);
  // Title and actions read Modified, CanUndo and CanRedo, which the operation may just have
  // changed.
  UpdateTitle();
  UpdateActions();
}

void TLayoutEditor::DeleteChunk() {
  const size_t Index = RequireSelection();
  Run([Index](TEditSession& S) { return S.Delete(Index); });
}

// Direction is -1 for one place up and 1 for one place down, as the two actions pass it.
void TLayoutEditor::MoveChunk(int Direction) {
  const size_t Index = RequireSelection();
  Run([Index, Direction](TEditSession& S) { return S.Move(Index, Direction); });
}

void TLayoutEditor::InsertText() {
  if (!Editable())
    return;
  TTextChunkFields Fields;
  // Asked before Run, so a cancelled dialog neither makes a session nor changes one.
  if (!Prompts.EditText(Fields, true))
    return;
  // Without a selection the text goes after chunk 0, which in a PNG file is IHDR, the chunk that
  // has to stay first.
  const size_t After = SelectedChunk().value_or(0);
  Run([&](TEditSession& S) { return S.InsertText(After, Fields); });
}

void TLayoutEditor::EditChunk() {
  const size_t Index = RequireSelection();
  // The session is needed before the dialog here, since the dialog starts from the values it reads
  // from the chunk.
  TEditSession& S = EnsureSession();
  const TChunkName Name = S.Chunk(Index).Name;
  // The parameter takes an array of 5 chars, four letters and the closing zero, so a kind of
  // another length does not compile.
  auto Is = [&](const char(&Kind)[5]) { return Name == ChunkNameOf(Kind); };
  if (Is("tEXt") || Is("zTXt") || Is("iTXt")) {
    TTextChunkFields Fields = S.TextFields(Index);
    if (Prompts.EditText(Fields, false))
      Run([&](TEditSession& E) { return E.ReplaceText(Index, Fields); });
  } else if (Is("tIME")) {
    if (const auto Time = Prompts.ChooseTime(S.Time(Index)))
      Run([&](TEditSession& E) { return E.SetTime(Index, *Time); });
  } else if (Is("gAMA")) {
    uint32_t Gamma = S.Gamma(Index);
    if (Prompts.EditGamma(Gamma))
      Run([&](TEditSession& E) { return E.ReplaceGamma(Index, Gamma); });
  } else if (Is("pHYs")) {
    TPhysicalDimensions Value = S.Physical(Index);
    if (Prompts.EditPhysical(Value))
      Run([&](TEditSession& E) { return E.ReplacePhysical(Index, Value); });
  } else if (Is("sRGB")) {
    uint8_t Intent = S.RenderingIntent(Index);
    if (Prompts.EditIntent(Intent))
      Run([&](TEditSession& E) { return E.ReplaceRenderingIntent(Index, Intent); });
  } else if (Is("bKGD")) {
    // How a bKGD value is stored depends on the image's colour type, so its dialog gets the
    // image's description as well.
    TBackgroundValue Value = S.Background(Index);
    if (Prompts.EditBackground(Value, S.ImageInfo()))
      Run([&](TEditSession& E) { return E.ReplaceBackground(Index, Value); });
  } else {
    throw EPngError(S.Chunk(Index).NameString() + " chunks have no editor; export the data, "
                                                  "change it and import it back");
  }
}

void TLayoutEditor::SetTime() {
  if (!Editable())
    return;
  const std::optional<size_t> Selected = SelectedChunk();
  TEditSession& S = EnsureSession();
  TPngTime Current = CurrentPngTime();
  // A selected tIME chunk gives the starting time, otherwise the one found in the file. A negative
  // index means there is none, and the dialog starts at now.
  const int64_t Existing = Selected && S.Chunk(*Selected).Name == ChunkNameOf("tIME")
                               ? static_cast<int64_t>(*Selected)
                               : S.Sequence().IndexOf(ChunkNameOf("tIME"));
  if (Existing >= 0) {
    try {
      Current = S.Time(static_cast<size_t>(Existing));
    } catch (const EPngError&) {
      // A tIME that does not read is replaced; the dialog starts at now.
    }
  }
  if (const auto Time = Prompts.ChooseTime(Current))
    Run([&](TEditSession& E) { return E.SetTime(Selected, *Time); });
}

void TLayoutEditor::ExportChunk() {
  const size_t Index = RequireSelection();
  // A copy of the data, taken before the dialog. Exporting changes nothing in the file, so it does
  // not go through Run.
  const std::vector<uint8_t> Data = EnsureSession().ExportData(Index);
  const auto FileName = Prompts.ChooseExportFile(
      QString::fromStdString(FSession->Chunk(Index).NameString()) + ".bin");
  if (!FileName)
    return;
  SaveFileSafely(*FileName, [&](TStream& Stream) { Stream.WriteBuffer(Data); });
  FWindow.StatusBar->showMessage(QString("%1 bytes written").arg(Data.size()));
}

void TLayoutEditor::ImportChunk() {
  const size_t Index = RequireSelection();
  const auto FileName = Prompts.ChooseImportFile();
  if (!FileName)
    return;
  // Read before Run, so a file that cannot be read leaves the session as it was.
  const std::vector<uint8_t> Data = ReadWholeFile(*FileName);
  Run([&](TEditSession& S) { return S.ImportData(Index, Data); });
}

void TLayoutEditor::SplitImageData() {
  if (!Editable())
    return;
  // The condition tests whether an answer was given, not its value: a size of 0 would still reach
  // the session.
  if (const auto Size = Prompts.ChooseSplitSize())
    Run([&](TEditSession& S) { return S.SplitImageData(*Size); });
}

void TLayoutEditor::JoinImageData() {
  Run([](TEditSession& S) { return S.JoinImageData(); });
}

void TLayoutEditor::Undo() {
  // Without this test Run would make a session just to find nothing to undo.
  if (FSession && FSession->CanUndo())
    Run([](TEditSession& S) { return S.Undo(); });
}

void TLayoutEditor::Redo() {
  if (FSession && FSession->CanRedo())
    Run([](TEditSession& S) { return S.Redo(); });
}

// --- Saving --------------------------------------------------------------------------------------

void TLayoutEditor::RepairFile() {
  // The same conditions that enable AcFileRepair, tested again for direct calls.
  if (!FActive || FFailedFile.empty() || FSession)
    return;
  const std::vector<uint8_t> Broken = ReadWholeFile(FFailedFile);
  TRepairedFile Repaired = RepairPngFile(Broken);
  // Raised before any member changes, so the failed file is still known and the window is as
  // before.
  if (Repaired.Repairs.empty())
    throw EPngError("No repair was found for what keeps the file from opening");
  QStringList Lines;
  for (const std::string& Repair : Repaired.Repairs)
    Lines << QString::fromStdString(Repair);
  FSession = std::make_unique<TEditSession>(std::move(Repaired), Broken);
  for (const std::string& Note : FSession->Notes())
    Lines << QString::fromStdString(Note);
  // Has to be read before UpdateTitle puts the file's name there; MayDiscardChanges gives it back
  // if the repair is dropped.
  FTitleBeforeRepair = FWindow.windowTitle();
  // The name moves from the failed file to the open one, which makes Editable true and takes the
  // repair offer away.
  FFileName = std::exchange(FFailedFile, {});
  FRepaired = true;
  ShowSession(0);
  FWindow.StatusBar->showMessage(Lines.join("; "));
  UpdateTitle();
  UpdateActions();
  // Last, so that the window already shows the repaired file while the user reads the list.
  Prompts.ShowRepairs(Lines);
}

bool TLayoutEditor::Save() {
  if (!Editable())
    return false;
  // A repair is written where the user says, never over the broken file unasked.
  if (FRepaired)
    return SaveAs();
  return SaveTo(FFileName);
}

bool TLayoutEditor::SaveAs() {
  if (!Editable())
    return false;
  const auto FileName = Prompts.ChooseSaveAsFile(DisplayName(FFileName));
  return FileName && SaveTo(*FileName);
}

bool TLayoutEditor::SaveTo(const std::string& FileName) {
  TEditSession& S = EnsureSession();
  std::vector<TPngProblem> New = S.NewProblems();
  // Bytes after IEND are lost by saving, so they are added as a warning, placed where the written
  // file ends, and the user is asked even if the edits brought no problem.
  if (FAfterIend > 0)
    New.push_back({static_cast<int64_t>(S.Bytes().size()), "IEND", psWarning,
                   std::to_string(FAfterIend) + " bytes after IEND are not written"});
  if (!New.empty() && !Prompts.ConfirmProblems(New))
    return false;
  // The name and the flags below change once this has returned. If it throws, a repair is still
  // marked as unsaved and keeps asking for a name.
  S.Save(FileName);
  FFileName = FileName;
  FRepaired = false;
  FAfterIend = 0;
  // The window opens the saved file again, so that its tree and preview show it when the
  // mode ends; the session and its history stay.
  const int Row = FWindow.LayoutPane->SelectedRow();
  FReloading = true;
  try {
    FWindow.LoadFromFile(FileName);
  } catch (...) {
    // Left set, the flag would make the editor ignore the next close or failure and keep this
    // session for another file.
    FReloading = false;
    UpdateTitle();
    UpdateActions();
    throw;
  }
  FReloading = false;
  FWindow.LayoutPane->SelectRow(Row);
  UpdateTitle();
  UpdateActions();
  return true;
}
