// The main window: opens a PNG file, times reading, interpreting and tree building, shows the
// chunk tree, the detail list of the selected chunk and the image preview.
#pragma once

#include "AnimationBar.h"
#include "ImgView32.h"
#include "png/PngValidator.h"
#include "png32/PortableNetworkGraphic32.h"
#include "views/ChunkViews.h"

#include <QMainWindow>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QAction;
class TLayoutEditor;
class TLayoutPane;
class QFileDialog;
class QFrame;
class QLabel;
class QMenu;
class QSplitter;
class QStatusBar;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TPreviewControls;
class TWindowStyle;

// The window's document: the bitmap-bridge document, so that the window can read its header,
// chunk lists and named slots directly.
class TMyPortableNetworkGraphic : public TPortableNetworkGraphic32 {};

// The default error display. Every exception that leaves a handler Qt calls (a slot or an event
// handler) ends here instead of unwinding through the event loop; the default shows the message
// in a message box. Tests and the unattended mode replace it to collect the messages; Details is
// what the box would show as its detailed text, or empty.
using TExceptionHandler =
    std::function<void(const std::string& Message, const std::string& Details)>;
// Parent is the window whose handler failed; the message box is its child (without one, the
// active window's). Details, when given, are the box's detailed text (the checker's problems of
// a file that failed to open).
void ShowException(const std::exception& E, QWidget* Parent = nullptr,
                   const std::string& Details = {});
// Sets the handler and returns the previous one; an empty handler restores the message box.
TExceptionHandler SetExceptionHandler(TExceptionHandler Handler);

// The check the window runs on the bytes File of a file that loaded into Document, under the
// window's policy (WindowCheckPolicy: every rule of the checker, and the image data too for
// images of up to 4 MiB of inflated image data).
TPngValidation CheckLoadedFile(std::span<const uint8_t> File,
                               const TPortableNetworkGraphic& Document);

class TFmPngLumora : public QMainWindow {
  Q_OBJECT

public:
  explicit TFmPngLumora(QWidget* Parent = nullptr);
  ~TFmPngLumora() override;

  // Opens, times and shows a file. Raises "File does not exists" (Exception) when there is no
  // such file, the stream errors of reading it and the document's errors of interpreting it.
  // With unsaved edits it asks first, and opens nothing when the user cancels.
  void LoadFromFile(const std::string& Filename);
  // The same for a PNG held in a stream; the root is "(internal PNG)".
  void LoadFromStream(TStream& Stream);

  // The Open dialog as the Open action shows it, not yet shown.
  std::unique_ptr<QFileDialog> CreateOpenDialog();
  // The Save As dialog as the Save As action shows it, not yet shown.
  std::unique_ptr<QFileDialog> CreateSaveAsDialog();

  // The command-line arguments FormShow looks at (the first one after the program name), as the
  // system passed them: file names are bytes in no particular encoding.
  void SetArguments(std::vector<std::string> Arguments) { FArguments = std::move(Arguments); }
  void SetViewLocale(const TViewLocale& Locale) { FLocale = Locale; }
  const TViewLocale& ViewLocale() const { return FLocale; }

  TMyPortableNetworkGraphic& PngFile() { return *FPngFile; }
  // The preview's View options, its readout panel and Help > About (PreviewControls.h).
  TPreviewControls& PreviewControls() { return *FPreview; }
  // Editing in the File Layout mode (LayoutEditor.h).
  TLayoutEditor& LayoutEditor() { return *FEditor; }
  // The checker's problems of the last file that failed to open, one line each as
  // pnglumora-info --check prints them; empty after a successful open. The error display shows
  // them as the details of the load's message.
  const std::string& FailureDetails() const { return FFailureDetails; }

  // --- Window operations -----------------------------------------------------------------------
  void FormCreate();
  void FormDestroy();
  void FormShow();
  // Opens a name the Open dialog accepted (see LocalFileName).
  void AcFileOpenAccept(const QString& FileName);

  // --- Detail list -----------------------------------------------------------------------------
  // New columns: each is given NewColumnWidth, then the automatic sizing shares the list's
  // spare width among them at once (ShareListViewWidth).
  void SetListViewColumns(const std::vector<std::string>& Captions);
  // The width a new column is given: (list width − 16) ÷ columns, at most 256, at least 64.
  static int NewColumnWidth(int ListWidth, int Count);
  void ResetListViewColumns();
  // Each value shows in its cell as CellText gives it.
  void AddListViewRow(const std::vector<std::string>& Values);
  // Automatic sizing: the columns share the list's whole width, each at least 64 pixels, in the
  // proportions they have. Runs whenever the list's width changes.
  void ShareListViewWidth();
  // Ctrl+C in the list: the whole value of the current cell to the clipboard; Ctrl+Shift+C
  // (WholeRow) the whole row, its cells joined by tabs. The values are the view's own, not
  // their cell form.
  void CopyFromListView(bool WholeRow);

  // --- Tree ------------------------------------------------------------------------------------
  void BuildChunkTree();
  // The selection handler of the tree: shows the node's chunk, or the preview for the root.
  // Raises the conversion error of a tIME chunk with out-of-range fields.
  void TreeViewChange(QTreeWidgetItem* Node);

  // --- Shell -----------------------------------------------------------------------------------
  // Shows the application's current hint in the status bar (simple mode), or its panel when the
  // hint is empty.
  void ShowHint(QObject* Sender);
  const QString& CurrentHint() const { return FCurrentHint; }
  void MIToolbarClick();
  void MIStatusBarClick();
  // View > File Layout: the layout pane in place of the tree, the detail list and the preview,
  // or those back as they were. Ending the mode with unsaved edits asks first; the mode stays
  // when the user cancels.
  void SetFileLayout(bool On);

  // The chunk a tree node stands for (null for the root).
  static TCustomChunk* NodeChunk(const QTreeWidgetItem* Node);

  // --- Controls --------------------------------------------------------------------------------
  QWidget* CoolBar = nullptr;
  QToolBar* ToolBar = nullptr;
  QToolButton* TbOpen = nullptr;
  QFrame* TbSplit1 = nullptr;
  QToolButton* TbCut = nullptr;
  QToolButton* TbCopy = nullptr;
  QToolButton* TbPaste = nullptr;
  QFrame* TbSplit2 = nullptr;
  QTreeWidget* TreeView = nullptr;
  QWidget* SpHorizontal = nullptr;
  QFrame* PnMain = nullptr;
  QTreeWidget* ListView = nullptr;
  QWidget* SpVertical = nullptr;
  QFrame* PnPaintBox = nullptr;
  TImgView32* ImgView32 = nullptr;
  TAnimationBar* AnimationBar = nullptr; // under the preview while an animated file is open
  QStatusBar* StatusBar = nullptr;
  QLabel* StatusPanel = nullptr;
  TLayoutPane* LayoutPane = nullptr; // shown in File Layout mode only

  // 16 × 16 pictures by index, shared by the actions, the toolbar and the menu.
  std::vector<QIcon> ToolbarImages;

  QAction* AcFileOpen = nullptr;
  QAction* AcFileSaveAs = nullptr;
  QAction* AcFileExit = nullptr;
  QAction* AcEditCut = nullptr;
  QAction* AcEditCopy = nullptr;
  QAction* AcEditPaste = nullptr;
  QAction* AcEditUndo = nullptr;

  QMenu* MIFile = nullptr;
  QAction* MIOpen = nullptr;
  QAction* MISave = nullptr;
  QAction* MISaveAs = nullptr;
  QAction* N1 = nullptr;
  QAction* MIExit = nullptr;
  QMenu* MIEdit = nullptr;
  QAction* MIUndo = nullptr;
  QAction* N2 = nullptr;
  QAction* MICut = nullptr;
  QAction* MiCopy = nullptr;
  QAction* MIPaste = nullptr;
  QMenu* MIView = nullptr;
  QAction* MIToolbar = nullptr;
  QAction* MIStatusBar = nullptr;
  QAction* N3 = nullptr;
  QAction* MIFileLayout = nullptr;
  // File Layout mode only: runs the optimizer on the file for the signature row's details.
  QAction* MIOptimizeEstimate = nullptr;
  QMenu* MIHelp = nullptr;
  QAction* MIAbout = nullptr;

protected:
  bool event(QEvent* Event) override;
  // Shares the list's width among its columns when the list is resized; takes the list's copy
  // keys (CopyFromListView).
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  // Closing with unsaved edits asks first; the window stays open when the user cancels.
  void closeEvent(QCloseEvent* Event) override;
  // Drag and drop: a drag that carries a local file is taken as a copy and the file opens as
  // through File > Open; anything else is refused without a message.
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;

private:
  void CreateControls();
  void CreateActions();
  void CreateToolBar();
  void CreateMainMenu();
  QAction* CreateAction(const char* Name, const char* Category, const QString& Caption,
                        const QString& Hint, int ImageIndex, const QKeySequence& Shortcut);
  // A menu item that shows Action's caption, image, shortcut, hint and enabled state and
  // triggers it.
  QAction* CreateMenuItem(QMenu* Menu, const char* Name, QAction* Action);
  QAction* CreateSeparator(QMenu* Menu, const char* Name);
  void AcFileOpenExecute();
  void AcFileSaveAsExecute();
  // Runs Handler and hands any exception to ShowException.
  void Guarded(const std::function<void()>& Handler);

  std::unique_ptr<TMyPortableNetworkGraphic> FPngFile;
  std::unique_ptr<TPreviewControls> FPreview;
  TLayoutEditor* FEditor = nullptr; // a child of the window
  TViewLocale FLocale;
  std::vector<std::string> FArguments;
  TWindowStyle* FStyle = nullptr;
  QString FCurrentHint;
  QSplitter* FMainSplitter = nullptr;
  QSplitter* FListSplitter = nullptr;
  bool FShown = false;
  std::string FFailureDetails;
};

// The command line of the program after Qt has taken its own options out of it: the arguments
// for the window (the program name first) and the file of "--screenshot FILE", if given.
struct TCommandLine {
  std::vector<std::string> Arguments;
  std::optional<std::string> ScreenshotFile;
};
TCommandLine ParseCommandLine(int Argc, const char* const* Argv);

// The bytes of the file a name taken from Qt stands for. Qt reads file names as UTF-8 and puts
// U+FFFD in place of bytes that are not, so such a name does not lead back to its file: each
// part of the path that does not exist as the name encodes it is looked up among its folder's
// entries by the name Qt shows for them.
std::string LocalFileName(const QString& Name);

// Splits a hint "Short|Long" into the short part (tooltip) and the long part (status tip); a
// hint without "|" is both.
void SplitHint(const QString& Hint, QString& Short, QString& Long);
