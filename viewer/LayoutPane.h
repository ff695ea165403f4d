// The File Layout mode's pane: every chunk of the file in file order (a table over the walk's
// rows, so that a file of 100,000 chunks costs no widget per chunk), the selected row's detail
// list and a hex pane that shows the selected chunk's bytes a page at a time, the selected
// detail's bytes highlighted. What it shows comes from LayoutView; it reads the file only a page
// or a payload at a time. A file is walked on a worker thread: the pane says it is busy until
// the rows are there, and a walk another file or the mode's end makes useless is cancelled.
#pragma once

#include "png/ChunkFramework.h"
#include "png/FileLayout.h"
#include "views/LayoutView.h"

#include <QAbstractItemView>
#include <QAbstractTableModel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QToolButton;
class QTreeView;
class QTreeWidget;
class TImgView32;
class TMemoryStream;
class TOptimizeEstimate;

// The rows of a layout as a table; a row with problems has the checker's icon in its first
// cell, the messages as its tool tip and its worst severity under ProblemRole.
class TLayoutModel : public QAbstractTableModel {
public:
  static constexpr int ProblemRole = Qt::UserRole + 1; // "error", "warning" or ""

  using QAbstractTableModel::QAbstractTableModel;
  void SetLayout(const TFileLayout* Layout);

  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

private:
  const TFileLayout* FLayout = nullptr;
};

class TLayoutPane : public QWidget {
  Q_OBJECT

public:
  explicit TLayoutPane(QWidget* Parent = nullptr);
  ~TLayoutPane() override;

  // The file whose layout the pane shows, with the checker's problems of it. The walk waits
  // until the pane is shown (SetActive), so that a file opened with the mode off costs nothing,
  // and runs on a worker thread (see WaitForWalk).
  void SetFile(const std::string& FileName, std::vector<TPngProblem> Problems) noexcept;
  // A file held in memory (an internal PNG, or a file as edited), with the checker's problems
  // of it: its bytes are copied.
  void SetBytes(std::span<const uint8_t> File, std::vector<TPngProblem> Problems = {}) noexcept;
  void Clear() noexcept;
  // Starts the walk of the file when it has not been walked yet; turning the pane off cancels a
  // walk that runs (the next SetActive(true) starts it again).
  void SetActive(bool Active);
  // Whether a walk runs on the worker thread: the table is empty and Busy shown until it ends.
  bool Walking() const { return FJob != nullptr; }
  // Waits for the walk that runs and shows its rows at once (the tests, which need the rows
  // before they go on); returns at once when none runs.
  void WaitForWalk();

  const TFileLayout& Layout() const { return FLayout; }
  // Selects a row of the table (and shows its details and the first page of its bytes).
  void SelectRow(int Row);
  // Selects a line of the detail list: its bytes are highlighted, on the page that holds them.
  void SelectDetail(int Line);
  void ShowPage(int64_t Page);
  int64_t CurrentPage() const { return FPage; }
  int64_t PageCount() const;
  int SelectedRow() const { return FRow; }

  // Runs the optimizer on the file in the background and adds what it found to the signature
  // row's details ("could be N bytes ..."); the signature row is selected. Another file, Clear
  // and StopEstimate stop a run.
  void EstimateOptimizedSize();
  void StopEstimate();
  bool CanEstimate() const { return !FFileName.empty() || FBytes != nullptr; }
  bool Estimating() const;
  const std::vector<TLayoutDetailRow>& DetailRows() const { return FDetails; }

  QTreeView* Table = nullptr;
  QTreeWidget* Details = nullptr;
  QPlainTextEdit* Hex = nullptr;
  QLabel* PageLabel = nullptr;
  QLabel* Busy = nullptr; // "Reading the chunks of the file..." while a walk runs
  QToolButton* PreviousPage = nullptr;
  QToolButton* NextPage = nullptr;
  // The frame of an animated file as composed, under the hex pane: the window shows it once an
  // fcTL row is selected; hidden again for the next file.
  TImgView32* FrameView = nullptr;
  // What the window's widgets had when the mode began, given back when it ends: the focus
  // widget, and the current items of the views (which Qt would otherwise pick anew when a view
  // gets the focus back).
  void SaveWindowState(QWidget* Focus, const std::vector<QAbstractItemView*>& Views);
  void RestoreWindowState();

signals:
  // A row was selected, by the user or by SelectRow (the window shows an fcTL's frame).
  void RowSelected(int Row);
  // The worker's walk ended and its rows are shown.
  void WalkFinished();

private:
  struct TReturnState {
    QPointer<QWidget> Focus;
    std::vector<std::pair<QPointer<QAbstractItemView>, QPersistentModelIndex>> Current;
  };

  struct TWalkJob;
  // Walks the bytes held in memory at once, or starts the walk of the file on the worker.
  void Walk();
  // Shows what Job found, when it is still the pane's walk.
  void FinishWalk(std::shared_ptr<TWalkJob> Job);
  // Cancels the walk that runs and waits for the worker to stop (it stops at its next read).
  void StopWalk() noexcept;
  // Reads up to Count bytes at Offset of the file; fewer at its end, none when it is gone.
  std::vector<uint8_t> ReadBytes(int64_t Offset, int64_t Count) const;
  void ShowHighlight();
  // Fills the detail list with FDetails.
  void ShowDetails();

  TReturnState FReturn;
  std::string FFileName;
  std::unique_ptr<TMemoryStream> FBytes;
  std::vector<TPngProblem> FProblems;
  bool FWalked = true;
  bool FActive = false;
  std::shared_ptr<TWalkJob> FJob; // the walk that runs, shared with the worker
  std::jthread FWorker;
  TFileLayout FLayout;
  TLayoutModel* FModel = nullptr;
  std::optional<THeaderInfo> FHeader; // the file's first IHDR, for the other chunks' fields
  int FRow = -1;
  std::vector<TLayoutDetailRow> FDetails;
  int64_t FPage = 0;
  int64_t FPageFirst = 0;
  int64_t FPageCount = 0; // bytes on the page shown
  int64_t FHighlightBegin = -1;
  int64_t FHighlightEnd = -1;
  TOptimizeEstimate* FEstimate = nullptr;
  std::optional<TLayoutDetailRow> FEstimateRow; // the signature row's optimizer row
};
