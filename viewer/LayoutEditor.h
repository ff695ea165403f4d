// Editing in the File Layout mode: the chunk operations (the layout table's context menu, and
// the Edit menu after a separator below the window's own items, with keys), Undo and Redo,
// Save and Save As, and the questions asked before unsaved changes are lost. What an operation
// does is TEditSession's (views/EditSession.h); this class wires it to the window and asks the
// user through TEditPrompts, which tests replace to answer without a dialog. While the mode is
// off none of it is in the menus and the window's Edit and Save items are as they always were.
#pragma once

#include "views/EditSession.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class TFmPngLumora;

enum class TUnsavedAnswer { Save, Discard, Cancel };

// Every question the editor asks; the defaults show dialogs (ChunkDialogs.h). A dialog that
// edits a value gets the value to start from and returns false (or nothing) when cancelled.
struct TEditPrompts {
  // The file of this name has unsaved changes: save them, drop them or stay?
  std::function<TUnsavedAnswer(const QString& Name)> AskUnsaved;
  // The edit brought these problems that the file as opened did not have: save anyway?
  std::function<bool(const std::vector<TPngProblem>& Problems)> ConfirmProblems;
  std::function<bool(TTextChunkFields& Fields, bool New)> EditText;
  // Now (UTC) or another time.
  std::function<std::optional<TPngTime>(const TPngTime& Current)> ChooseTime;
  std::function<bool(uint32_t& Gamma)> EditGamma; // times 100000
  std::function<bool(TPhysicalDimensions& Value)> EditPhysical;
  std::function<bool(uint8_t& Intent)> EditIntent;
  std::function<bool(TBackgroundValue& Value, const TEditImageInfo& Image)> EditBackground;
  // The largest IDAT chunk, in bytes.
  std::function<std::optional<int64_t>()> ChooseSplitSize;
  std::function<std::optional<std::string>(const QString& Suggested)> ChooseExportFile;
  std::function<std::optional<std::string>()> ChooseImportFile;
  std::function<std::optional<std::string>(const QString& Suggested)> ChooseSaveAsFile;
  // What a repair mended, one line each.
  std::function<void(const QStringList& Repairs)> ShowRepairs;
};

// The prompts that show the editor's dialogs, parented to Window.
TEditPrompts DialogPrompts(QWidget* Window);

class TLayoutEditor : public QObject {
  Q_OBJECT

public:
  explicit TLayoutEditor(TFmPngLumora& Window);
  ~TLayoutEditor() override;

  TEditPrompts Prompts;

  // --- What the window tells the editor ------------------------------------------------------
  // A file opened from FileName, with the checker's problems the layout pane shows for it.
  void FileOpened(const std::string& FileName, std::vector<TPngProblem> Problems);
  // The open file goes (another is about to open, or opening failed): nothing is editable.
  void FileClosed();
  // FileName failed to open: in the mode, Repair File is offered for it.
  void FileFailed(const std::string& FileName);
  // The File Layout mode began or ended: the editing items enter or leave the menus.
  void SetActive(bool Active);
  // Whether what is unsaved may go: true when nothing is unsaved, or the user saved it or chose
  // to drop it; false to stay. Dropped changes give the file back as it is on disk.
  bool MayDiscardChanges();

  // --- State ---------------------------------------------------------------------------------
  bool Active() const { return FActive; }
  // A file is open that can be edited (it opened, from a file).
  bool Editable() const { return FActive && (FSession || !FFileName.empty()); }
  bool Modified() const { return FSession && FSession->Modified(); }
  // The session once the first operation made one (null before).
  const TEditSession* Session() const { return FSession.get(); }
  // The chunk selected in the layout table (the table's row less the signature row); none for
  // the signature, the bytes after IEND or no selection.
  std::optional<size_t> SelectedChunk() const;

  // --- Operations (what the actions run; errors raise, the actions show them) ------------------
  void DeleteChunk();
  void MoveChunk(int Direction);
  void InsertText();
  // The selected chunk's own dialog: a text chunk's, tIME's, gAMA's, pHYs's, sRGB's or bKGD's.
  void EditChunk();
  void SetTime();
  void ExportChunk();
  void ImportChunk();
  void SplitImageData();
  void JoinImageData();
  void Undo();
  void Redo();
  // The file that failed to open, repaired (png/ChunkRepair.h): it opens as modified, and what
  // was repaired is shown. A file beyond repair raises the reason and opens nothing.
  void RepairFile();
  // Save writes to the file opened (a repaired file asks for a name: the repair never writes
  // over the broken file unless the user names it), Save As to a file the user names. Each
  // checks the file first and asks about problems the edits brought. False when nothing was
  // written.
  bool Save();
  bool SaveAs();

  QAction* AcEditRedo = nullptr;
  QAction* AcFileSave = nullptr;
  QAction* AcChunkDelete = nullptr;
  QAction* AcChunkMoveUp = nullptr;
  QAction* AcChunkMoveDown = nullptr;
  QAction* AcChunkInsertText = nullptr;
  QAction* AcChunkEdit = nullptr;
  QAction* AcChunkSetTime = nullptr;
  QAction* AcChunkExport = nullptr;
  QAction* AcChunkImport = nullptr;
  QAction* AcImageDataSplit = nullptr;
  QAction* AcImageDataJoin = nullptr;
  QAction* AcFileRepair = nullptr;
  QAction* N4 = nullptr; // the separator before the chunk items in the Edit menu

  // The chunk items in menu order (the Edit menu's and the context menu's).
  std::vector<QAction*> ChunkActions() const;
  // The context menu of the layout table as it would show (for the tests).
  std::unique_ptr<QMenu> CreateContextMenu();
  void UpdateActions();

private:
  // The session, made from the file on disk at the first operation.
  TEditSession& EnsureSession();
  // Runs an operation of the session and shows its result: the layout of the file as it now
  // stands, the chunk Operation returns selected, and what the operation dropped on its own.
  void Run(const std::function<size_t(TEditSession&)>& Operation);
  // The layout pane shows the session's file, row Select + 1 selected.
  void ShowSession(size_t Select);
  size_t RequireSelection() const;
  bool SaveTo(const std::string& FileName);
  void UpdateTitle();

  TFmPngLumora& FWindow;
  std::unique_ptr<TEditSession> FSession;
  std::string FFileName; // the file opened or last saved; empty when nothing is editable
  std::vector<TPngProblem> FProblems;
  bool FActive = false;
  bool FReloading = false;    // the saved file opens again: the session stays
  std::string FFailedFile;    // the file whose open failed last, while nothing else is open
  int64_t FAfterIend = 0;     // bytes after IEND in the file the session was read from
  bool FRepaired = false;     // the session is a repair not yet saved
  QString FTitleBeforeRepair; // the title a discarded repair gives back
};
