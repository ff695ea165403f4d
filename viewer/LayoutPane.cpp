/*
 * Lists the parts of a PNG file in a table and shows the fields and the bytes of the selected one.
 * SetFile and SetBytes clear the pane and note the source; the walk that fills FLayout waits until
 * the pane is active. Bytes are walked within the call, a file on a worker thread whose job
 * returns through FinishWalk. SelectRow then reads a row's fields, ShowPage a page of its bytes,
 * and SelectDetail marks the bytes of one field. The model points at FLayout without owning it, so
 * Clear detaches it before emptying the layout.
 */
#include "LayoutPane.h"

#include "ImgView32.h"
#include "OptimizeEstimate.h"

#include "platform/Streams.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStyle>
#include <QTextBlock>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <stop_token>

namespace {

// The length is passed along, so a zero byte inside the text does not cut it short.
QString Text(const std::string& Value) {
  return QString::fromUtf8(Value.data(), static_cast<qsizetype>(Value.size()));
}

// A file read for the worker's walk, which stops at the next read once a stop is requested.
class TCancellableStream final : public TStream {
public:
  TCancellableStream(TStream& Source, std::stop_token Stop)
      : FSource(Source), FStop(std::move(Stop)) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    // Throwing is the way out of the middle of WalkFileLayout; the worker's own catch ends it
    // there.
    if (FStop.stop_requested())
      throw std::runtime_error("the walk was cancelled");
    return FSource.Read(Buffer, Count);
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FSource.Seek(Offset, Origin); }
  int64_t GetSize() override { return FSource.GetSize(); }
  void SetSize(int64_t) override {}

private:
  TStream& FSource;
  std::stop_token FStop;
};

} // namespace

// --- Model --------------------------------------------------------------------------------------

void TLayoutModel::SetLayout(const TFileLayout* Layout) {
  // The reset makes attached views drop the indexes they hold into the old rows. Layout must stay
  // alive until the next SetLayout.
  beginResetModel();
  FLayout = Layout;
  endResetModel();
}

int TLayoutModel::rowCount(const QModelIndex& Parent) const {
  // The list is flat: a valid parent is a row, and rows have no children.
  return Parent.isValid() || !FLayout ? 0 : static_cast<int>(FLayout->Rows.size());
}

int TLayoutModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(LayoutColumns().size());
}

QVariant TLayoutModel::data(const QModelIndex& Index, int Role) const {
  if (!FLayout || !Index.isValid() || Index.row() >= rowCount())
    return {};
  const TLayoutRow& Row = FLayout->Rows[static_cast<size_t>(Index.row())];
  switch (Role) {
  case Qt::DisplayRole:
    return Text(LayoutCells(Row).at(static_cast<size_t>(Index.column())));
  case Qt::DecorationRole:
    // The icon stands in the first column, for rows with problems; one error among several
    // warnings is enough for the critical icon.
    if (Index.column() != 0 || Row.Problems.empty())
      return {};
    return QApplication::style()->standardIcon(Row.HasErrors() ? QStyle::SP_MessageBoxCritical
                                                               : QStyle::SP_MessageBoxWarning);
  case Qt::ToolTipRole: {
    if (Row.Problems.empty())
      return {};
    QStringList Lines;
    for (const TPngProblem& Problem : Row.Problems)
      Lines << Text(std::string(SeverityName(Problem.Severity)) + ": " + Problem.Message);
    return Lines.join('\n');
  }
  // The state behind the icon as text: empty, "error" or "warning", with the error taking
  // precedence.
  case ProblemRole:
    return Row.Problems.empty() ? QString()
           : Row.HasErrors()    ? QString("error")
                                : QString("warning");
  default:
    return {};
  }
}

QVariant TLayoutModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole)
    return {};
  const auto Columns = LayoutColumns();
  return Section >= 0 && Section < static_cast<int>(Columns.size())
             ? QVariant(Text(Columns[static_cast<size_t>(Section)]))
             : QVariant();
}

// --- Pane ---------------------------------------------------------------------------------------

// One walk of a file on the worker thread: what it reads, and what it found.
struct TLayoutPane::TWalkJob {
  // Copies of the pane's values, so the worker reads no member that the pane's thread may change
  // meanwhile.
  std::string FileName;
  std::vector<TPngProblem> Problems;
  // Set by the worker before it hands the job back.
  TFileLayout Layout;
  // Stays empty when the file has no IHDR row or its fields do not call for the data.
  std::optional<THeaderInfo> Header;
  bool Failed = false;
};

TLayoutPane::TLayoutPane(QWidget* Parent) : QWidget(Parent) {
  setObjectName("LayoutPane");
  auto* Outer = new QVBoxLayout(this);
  Outer->setContentsMargins(0, 0, 0, 0);
  Busy = new QLabel(QString::fromUtf8("Reading the chunks of the file\u2026"), this);
  Busy->setObjectName("LayoutBusy");
  Busy->hide();
  Outer->addWidget(Busy);
  auto* Split = new QSplitter(Qt::Horizontal, this);
  Split->setObjectName("LayoutSplitter");
  Split->setHandleWidth(3);
  Split->setChildrenCollapsible(false);
  Outer->addWidget(Split);

  FModel = new TLayoutModel(this);
  Table = new QTreeView(Split);
  Table->setObjectName("LayoutTable");
  Table->setRootIsDecorated(false);
  // Lets the view measure one row instead of all of them, which counts for a file of many chunks.
  Table->setUniformRowHeights(true);
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->setSelectionMode(QAbstractItemView::SingleSelection);
  Table->setModel(FModel);

  auto* Right = new QSplitter(Qt::Vertical, Split);
  Right->setObjectName("LayoutDetailSplitter");
  Right->setHandleWidth(3);
  Right->setChildrenCollapsible(false);
  Details = new QTreeWidget(Right);
  Details->setObjectName("LayoutDetails");
  Details->setRootIsDecorated(false);
  Details->setUniformRowHeights(true);
  Details->setColumnCount(2);
  Details->setHeaderLabels({"Name", "Value"});
  Details->setEditTriggers(QAbstractItemView::NoEditTriggers);

  auto* HexBox = new QWidget(Right);
  auto* HexLayout = new QVBoxLayout(HexBox);
  HexLayout->setContentsMargins(0, 0, 0, 0);
  HexLayout->setSpacing(0);
  auto* Bar = new QHBoxLayout;
  PreviousPage = new QToolButton(HexBox);
  PreviousPage->setObjectName("LayoutPreviousPage");
  PreviousPage->setArrowType(Qt::LeftArrow);
  NextPage = new QToolButton(HexBox);
  NextPage->setObjectName("LayoutNextPage");
  NextPage->setArrowType(Qt::RightArrow);
  PageLabel = new QLabel(HexBox);
  PageLabel->setObjectName("LayoutPageLabel");
  Bar->addWidget(PreviousPage);
  Bar->addWidget(NextPage);
  Bar->addWidget(PageLabel, 1);
  HexLayout->addLayout(Bar);
  Hex = new QPlainTextEdit(HexBox);
  Hex->setObjectName("LayoutHex");
  Hex->setReadOnly(true);
  Hex->setLineWrapMode(QPlainTextEdit::NoWrap);
  Hex->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  HexLayout->addWidget(Hex, 1);
  FrameView = new TImgView32(Right);
  FrameView->setObjectName("LayoutFrameView");
  FrameView->hide();
  Split->setStretchFactor(0, 1);
  Split->setStretchFactor(1, 1);

  // setModel gives the table a new selection model, so this connection has to come after it.
  connect(Table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& Current) {
            // SelectRow sets FRow before it moves the table's current row, so the signal it causes
            // stops here instead of calling it again.
            if (Current.isValid() && Current.row() != FRow)
              SelectRow(Current.row());
          });
  connect(Details, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* Item) {
    // Clearing the list reports a null item, which selects nothing.
    if (Item)
      SelectDetail(Details->indexOfTopLevelItem(Item));
  });
  // ShowPage limits the number to the pages there are, so stepping past either end does no harm.
  connect(PreviousPage, &QToolButton::clicked, this, [this] { ShowPage(FPage - 1); });
  connect(NextPage, &QToolButton::clicked, this, [this] { ShowPage(FPage + 1); });
}

TLayoutPane::~TLayoutPane() {
  // The worker's function holds this pane's address, so the thread has to end before the members
  // go.
  StopWalk();
}

// Persistent indexes follow their model's changes or become invalid, where plain ones could point
// at rows that are gone.
void TLayoutPane::SaveWindowState(QWidget* Focus, const std::vector<QAbstractItemView*>& Views) {
  FReturn = {};
  FReturn.Focus = Focus;
  for (QAbstractItemView* View : Views)
    FReturn.Current.emplace_back(View, QPersistentModelIndex(View->currentIndex()));
}

void TLayoutPane::RestoreWindowState() {
  if (FReturn.Focus)
    FReturn.Focus->setFocus();
  // NoUpdate moves the current index without touching what is selected.
  for (const auto& [View, Index] : FReturn.Current)
    if (View && View->selectionModel())
      View->selectionModel()->setCurrentIndex(Index, QItemSelectionModel::NoUpdate);
  // The saved state serves once; another call finds nothing to restore.
  FReturn = {};
}

void TLayoutPane::Clear() noexcept {
  StopWalk();
  StopEstimate();
  FFileName.clear();
  FBytes.reset();
  FProblems.clear();
  // True means there is nothing left to walk. It has to follow StopWalk, which sets it to false
  // when it cancels a walk.
  FWalked = true;
  FModel->SetLayout(nullptr);
  FLayout = {};
  FRow = -1;
  FDetails.clear();
  Details->clear();
  Hex->clear();
  PageLabel->clear();
  FPage = FPageFirst = FPageCount = 0;
  FrameView->hide();
  // -1 stands for no highlight, since 0 is a real offset in the file.
  FHighlightBegin = FHighlightEnd = -1;
}

void TLayoutPane::SetFile(const std::string& FileName, std::vector<TPngProblem> Problems) noexcept {
  Clear();
  try {
    FFileName = FileName;
    FProblems = std::move(Problems);
    // If the pane is not active now, this is what makes SetActive start the walk later.
    FWalked = false;
    if (FActive)
      Walk();
  } catch (...) {
    Clear(); // an unreadable file lists nothing
  }
}

void TLayoutPane::SetBytes(std::span<const uint8_t> File,
                           std::vector<TPngProblem> Problems) noexcept {
  Clear();
  try {
    // The pane keeps its own copy, so the caller's bytes may change or go after the call.
    FBytes = std::make_unique<TMemoryStream>();
    FBytes->WriteBuffer(File);
    FProblems = std::move(Problems);
    FWalked = false;
    if (FActive)
      Walk();
  } catch (...) {
    Clear();
  }
}

void TLayoutPane::SetActive(bool Active) {
  FActive = Active;
  // A walk cut short here leaves FWalked false, so coming back to the pane starts it from the
  // beginning.
  if (!Active)
    StopWalk();
  if (Active && !FWalked) {
    try {
      Walk();
    } catch (...) {
      Clear();
    }
  }
}

void TLayoutPane::Walk() {
  FWalked = true;
  // Bytes in memory are walked right here, without the worker, so a caller can select a row as
  // soon as SetBytes returns.
  if (FBytes) {
    FLayout = WalkFileLayout(FBytes->Bytes());
    AttachProblems(FLayout, FProblems);
    // The first IHDR is the header the other chunks' fields are read with.
    FHeader.reset();
    for (const TLayoutRow& Row : FLayout.Rows)
      if (Row.IsChunk() && Row.Is("IHDR")) {
        // A chunk's data starts 8 bytes in, after 4 bytes of length and 4 of type: an IHDR at
        // offset 8 has its data at 16.
        if (LayoutFieldsNeedPayload(Row))
          FHeader = LayoutHeaderInfo(ReadBytes(Row.Offset + 8, Row.StoredLength));
        break;
      }
    FModel->SetLayout(&FLayout);
    Table->resizeColumnToContents(0);
    return;
  }
  // A file of a long image-data run takes seconds to walk: the window stays responsive.
  auto Job = std::make_shared<TWalkJob>();
  Job->FileName = FFileName;
  Job->Problems = FProblems;
  // FinishWalk compares against this, which is how a result that comes too late is told from the
  // current one.
  FJob = Job;
  Busy->show();
  FWorker = std::jthread([this, Job](std::stop_token Stop) {
    // An exception that left the thread's function would end the program, so everything is caught
    // and reported as Failed.
    try {
      TFileStream File(Job->FileName, TFileMode::fmOpenRead);
      TCancellableStream Stream(File, Stop);
      Job->Layout = WalkFileLayout(Stream);
      AttachProblems(Job->Layout, Job->Problems);
      for (const TLayoutRow& Row : Job->Layout.Rows)
        if (Row.IsChunk() && Row.Is("IHDR")) {
          if (LayoutFieldsNeedPayload(Row)) {
            std::vector<uint8_t> Payload(static_cast<size_t>(Row.StoredLength));
            File.SetPosition(Row.Offset + 8);
            File.ReadBuffer(Payload.data(), Row.StoredLength);
            Job->Header = LayoutHeaderInfo(Payload);
          }
          break;
        }
    } catch (...) {
      Job->Failed = true; // an unreadable file lists nothing
    }
    // The pane waits for this thread before it goes, so the call cannot outlive it.
    if (!Stop.stop_requested())
      QMetaObject::invokeMethod(
          this, [this, Job] { FinishWalk(Job); }, Qt::QueuedConnection);
  });
}

void TLayoutPane::FinishWalk(std::shared_ptr<TWalkJob> Job) {
  if (!Job || Job != FJob)
    return; // a walk cancelled, or already shown by WaitForWalk
  // The worker queues the call as its last step, so this wait is short.
  if (FWorker.joinable())
    FWorker.join();
  FJob.reset();
  Busy->hide();
  if (Job->Failed) {
    Clear();
  } else {
    // The layout moves into the member first and the model gets its address after, so the table
    // never sees the job's copy.
    FLayout = std::move(Job->Layout);
    FHeader = Job->Header;
    FModel->SetLayout(&FLayout);
    Table->resizeColumnToContents(0);
    // An estimate asked for while the file was walked shows with the signature row.
    if (FEstimateRow && FRow < 0)
      SelectRow(0);
  }
  // Sent for a failed walk as well, so a listener learns of either outcome; a cancelled walk sends
  // nothing.
  emit WalkFinished();
}

void TLayoutPane::WaitForWalk() {
  if (!FJob)
    return;
  if (FWorker.joinable())
    FWorker.join();
  // Passed by value, so the job survives the reset of FJob inside. The call the worker queued
  // finds FJob changed and does nothing.
  FinishWalk(FJob);
}

void TLayoutPane::StopWalk() noexcept {
  // Without a job FWalked must keep its value, or a file already listed would be walked again.
  if (!FJob)
    return;
  try {
    if (FWorker.joinable()) {
      // The request takes effect at the worker's next read, so the join waits for one step of the
      // walk and not for the rest of it.
      FWorker.request_stop();
      FWorker.join();
    }
  } catch (...) {
    // the worker has already ended
  }
  // A finished call may already be queued; with FJob empty FinishWalk ignores it.
  FJob.reset();
  FWalked = false; // walked anew when the pane is shown again
  Busy->hide();
}

// Gives up to Count bytes from Offset, fewer at the end of the source and none on an error, so
// callers must go by the size of the result.
std::vector<uint8_t> TLayoutPane::ReadBytes(int64_t Offset, int64_t Count) const {
  std::vector<uint8_t> Bytes;
  if (Count <= 0 || Offset < 0)
    return Bytes;
  try {
    if (FBytes) {
      const auto All = FBytes->Bytes();
      const auto Size = static_cast<int64_t>(All.size());
      // With 100 bytes, Offset 90 and Count 20 give the 10 bytes from 90 to 99; an Offset of 100
      // gives none.
      if (Offset < Size)
        Bytes.assign(All.begin() + static_cast<std::ptrdiff_t>(Offset),
                     All.begin() + static_cast<std::ptrdiff_t>(std::min(Size, Offset + Count)));
      return Bytes;
    }
    // Opened for each read and closed after it, so the pane holds no handle on the file between
    // reads.
    TFileStream Stream(FFileName, TFileMode::fmOpenRead);
    Stream.SetPosition(Offset);
    Bytes.resize(static_cast<size_t>(Count));
    int64_t Done = 0;
    // A read may return less than asked, so it is repeated until Count is reached or nothing more
    // comes.
    while (Done < Count) {
      const int64_t Got = Stream.Read(Bytes.data() + static_cast<size_t>(Done), Count - Done);
      if (Got <= 0)
        break;
      Done += Got;
    }
    Bytes.resize(static_cast<size_t>(Done));
  } catch (const std::exception&) {
    Bytes.clear(); // the file went away or changed: nothing to show
  }
  return Bytes;
}

void TLayoutPane::SelectRow(int Row) {
  // Also covers a walk still running: FLayout is empty then, so every row is out of range.
  if (Row < 0 || Row >= static_cast<int>(FLayout.Rows.size()))
    return;
  FRow = Row;
  const QModelIndex Index = FModel->index(Row, 0);
  if (Table->currentIndex().row() != Row)
    Table->setCurrentIndex(Index);
  // Sent before the details and the hex page are filled, so a receiver can rely on the selected
  // row but not on those.
  emit RowSelected(Row);
  const TLayoutRow& Layout = FLayout.Rows[static_cast<size_t>(Row)];
  // The data is read just for rows whose fields need it, which spares loading the others. The
  // header is passed because some fields depend on it; it is null when none was read.
  const TFieldRows Fields = LayoutFieldRows(Layout,
                                            LayoutFieldsNeedPayload(Layout)
                                                ? ReadBytes(Layout.Offset + 8, Layout.StoredLength)
                                                : std::vector<uint8_t>(),
                                            FHeader ? &*FHeader : nullptr);
  FDetails = LayoutDetailRows(Layout, Fields);
  // The estimate concerns the whole file, so it is listed with the signature row, which stands for
  // no chunk.
  if (Layout.Kind == TLayoutRowKind::Signature && FEstimateRow)
    FDetails.push_back(*FEstimateRow);
  ShowDetails();
  FHighlightBegin = FHighlightEnd = -1;
  FPage = -1;
  ShowPage(0);
}

void TLayoutPane::ShowDetails() {
  Details->clear();
  // The list owns the items. Their order is that of FDetails, so an item's position serves as the
  // index in SelectDetail.
  for (const TLayoutDetailRow& Detail : FDetails)
    new QTreeWidgetItem(Details, {Text(Detail.Name), Text(Detail.Value)});
}

void TLayoutPane::EstimateOptimizedSize() {
  if (!CanEstimate())
    return;
  // Made at the first request and kept, so the signal is connected once.
  if (!FEstimate) {
    FEstimate = new TOptimizeEstimate(this);
    connect(FEstimate, &TOptimizeEstimate::Finished, this, [this](const TLayoutDetailRow& Row) {
      FEstimateRow = Row;
      // The result is kept in any case, but the view is refreshed if the signature row is showing;
      // otherwise it appears when that row is selected.
      if (FRow == 0)
        SelectRow(0);
    });
  }
  // Holds the place until the Finished signal replaces it with the result.
  FEstimateRow = OptimizeEstimatePendingRow();
  std::vector<uint8_t> Bytes;
  // The estimate gets its own copy, since FBytes is replaced at the next SetBytes.
  if (FBytes) {
    const auto All = FBytes->Bytes();
    Bytes.assign(All.begin(), All.end());
  }
  FEstimate->Start(FBytes ? std::string() : FFileName, std::move(Bytes));
  // While a file is still being walked there are no rows; FinishWalk then selects the signature
  // row.
  if (!FLayout.Rows.empty())
    SelectRow(0);
}

void TLayoutPane::StopEstimate() {
  if (FEstimate)
    FEstimate->Stop();
  FEstimateRow.reset();
}

bool TLayoutPane::Estimating() const {
  return FEstimate && FEstimate->Running();
}

void TLayoutPane::SelectDetail(int Line) {
  if (Line < 0 || Line >= static_cast<int>(FDetails.size()))
    return;
  // Setting the current item calls SelectDetail a second time through the signal. That inner call
  // finds the item already current, so it goes no deeper.
  if (Details->currentItem() != Details->topLevelItem(Line))
    Details->setCurrentItem(Details->topLevelItem(Line));
  const TLayoutDetailRow& Detail = FDetails[static_cast<size_t>(Line)];
  FHighlightBegin = Detail.Begin;
  FHighlightEnd = Detail.End;
  // A field without bytes of its own leaves the page where it is, and the previous field's mark is
  // replaced.
  if (!Detail.HasBytes() || FRow < 0) {
    ShowHighlight();
    return;
  }
  const TLayoutRow& Row = FLayout.Rows[static_cast<size_t>(FRow)];
  const int64_t Page = HexPageOf(Row.Offset, Row.End(), Detail.Begin);
  // The page that holds the field's first byte is read just when it is not the one showing.
  if (Page != FPage)
    ShowPage(Page);
  else
    ShowHighlight();
}

int64_t TLayoutPane::PageCount() const {
  if (FRow < 0)
    return 0;
  const TLayoutRow& Row = FLayout.Rows[static_cast<size_t>(FRow)];
  return HexPageCount(Row.Offset, Row.End());
}

void TLayoutPane::ShowPage(int64_t Page) {
  if (FRow < 0)
    return;
  const TLayoutRow& Row = FLayout.Rows[static_cast<size_t>(FRow)];
  // With 3 pages, -1 becomes 0 and 3 becomes 2. std::clamp needs a page count of at least 1 here.
  Page = std::clamp<int64_t>(Page, 0, PageCount() - 1);
  FPage = Page;
  const auto [First, Last] = HexPageBytes(Row.Offset, Row.End(), Page);
  const std::vector<uint8_t> Bytes = ReadBytes(First, Last - First);
  FPageFirst = First;
  // Counts what was really read, so a highlight does not run past the text when the file gave
  // fewer bytes.
  FPageCount = static_cast<int64_t>(Bytes.size());
  Hex->setPlainText(Text(HexPageText(First, Bytes)));
  // Pages count from 0 inside and from 1 in the label: page 0 of 3 reads "page 1 of 3".
  PageLabel->setText(QString("page %1 of %2").arg(Page + 1).arg(PageCount()));
  PreviousPage->setEnabled(Page > 0);
  NextPage->setEnabled(Page + 1 < PageCount());
  // The spans belong to the text just replaced, so they are worked out again for the new page.
  ShowHighlight();
}

void TLayoutPane::ShowHighlight() {
  QList<QTextEdit::ExtraSelection> Selections;
  if (FHighlightBegin >= 0) {
    QTextCharFormat Format;
    Format.setBackground(palette().highlight());
    Format.setForeground(palette().highlightedText());
    // HexHighlightSpans turns offsets in the file into positions in the page's text, with one
    // selection made for each span it returns.
    for (const auto& [Position, Length] :
         HexHighlightSpans(FPageFirst, FPageCount, FHighlightBegin, FHighlightEnd)) {
      QTextEdit::ExtraSelection Selection;
      Selection.cursor = QTextCursor(Hex->document());
      Selection.cursor.setPosition(Position);
      // KeepAnchor leaves the start at Position and moves the end, which makes the span a
      // selection.
      Selection.cursor.setPosition(Position + Length, QTextCursor::KeepAnchor);
      Selection.format = Format;
      Selections << Selection;
    }
  }
  // Also set when the list is empty, which removes an earlier highlight.
  Hex->setExtraSelections(Selections);
}
