#include "PNGLumoraMain.h"

#include "CellText.h"
#include "LayoutEditor.h"
#include "LayoutPane.h"
#include "PreviewControls.h"
#include "WindowStyle.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/CheckPolicies.h"
#include "png/PngValidator.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

// --- Default error display ----------------------------------------------------------------------

namespace {

TExceptionHandler& CurrentExceptionHandler() {
  static TExceptionHandler Handler;
  return Handler;
}

QString ToQString(const std::string& Utf8) {
  return QString::fromStdString(Utf8);
}

// The file name as the file functions take it (the local 8-bit encoding of the system).
std::string ToFileName(const QString& FileName) {
  return QFile::encodeName(FileName).toStdString();
}

// The bytes of the local file a URL names, as the URL carries them (percent-encoded), whatever
// their encoding; empty for a URL that is not a local file.
std::string UrlFileName(const QUrl& Url) {
  if (!Url.isLocalFile())
    return {};
  if (!Url.host().isEmpty() && Url.host() != "localhost")
    return ToFileName(Url.toLocalFile()); // a share: "//host/path"
  return QByteArray::fromPercentEncoding(Url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

// The checker's problems as pnglumora-info --check prints them, one line each.
std::string ProblemLines(const std::string& FileName, const TPngValidation& Validation) {
  std::string Lines;
  for (const TPngProblem& Problem : Validation.Problems)
    Lines += FileName + ":" + FormatPngProblem(Problem) + "\n";
  return Lines;
}

// The check of a file that failed to load, under the window's policy: its problems (for the
// file layout) and the details of the error message (those problems, and how much of the file
// the check left out). Whatever goes wrong in the check (running out of memory) leaves both
// empty, so that the load's own failure is what the user sees.
struct TFailedCheck {
  std::vector<TPngProblem> Problems;
  std::string Details;
};

TFailedCheck CheckFailedFile(const std::string& FileName, const std::string& Shown,
                             std::span<const uint8_t> Loaded) noexcept {
  try {
    TWindowCheck Check = CheckWithWindowPolicy(FileName, Loaded, nullptr);
    TFailedCheck Result;
    Result.Details = ProblemLines(Shown, Check.Validation);
    if (Check.Unchecked > 0)
      Result.Details +=
          "(the last " + std::to_string(Check.Unchecked) + " bytes of the file were not checked)\n";
    Result.Problems = std::move(Check.Validation.Problems);
    return Result;
  } catch (...) {
    return {};
  }
}

QString DisplayFileName(const std::string& FileName) {
  return QFile::decodeName(
      QByteArray::fromStdString(std::filesystem::path(FileName).filename().string()));
}

} // namespace

TPngValidation CheckLoadedFile(std::span<const uint8_t> File,
                               const TPortableNetworkGraphic& Document) {
  return ValidatePng(File, WindowCheckPolicy(Document));
}

void ShowException(const std::exception& E, QWidget* Parent, const std::string& Details) {
  const TExceptionHandler& Handler = CurrentExceptionHandler();
  if (Handler) {
    Handler(E.what(), Details);
    return;
  }
  QMessageBox Box(QMessageBox::Critical, QCoreApplication::applicationName(),
                  QString::fromLocal8Bit(E.what()), QMessageBox::Ok,
                  Parent ? Parent : QApplication::activeWindow());
  if (!Details.empty())
    Box.setDetailedText(QString::fromStdString(Details));
  Box.exec();
}

TExceptionHandler SetExceptionHandler(TExceptionHandler Handler) {
  TExceptionHandler Previous = std::move(CurrentExceptionHandler());
  CurrentExceptionHandler() = std::move(Handler);
  return Previous;
}

TCommandLine ParseCommandLine(int Argc, const char* const* Argv) {
  TCommandLine Result;
  for (int I = 0; I < Argc; ++I) {
    const std::string Argument = Argv[I];
    if (I > 0 && Argument == "--screenshot" && I + 1 < Argc && !Result.ScreenshotFile) {
      Result.ScreenshotFile = Argv[++I];
      continue;
    }
    Result.Arguments.push_back(Argument);
  }
  return Result;
}

std::string LocalFileName(const QString& Name) {
  std::string Encoded = ToFileName(Name);
  std::error_code Error;
  if (!Name.contains(QChar::ReplacementCharacter) || std::filesystem::exists(Encoded, Error))
    return Encoded;
  std::filesystem::path Resolved = Name.startsWith('/') ? "/" : "";
  for (const QString& Part : Name.split('/', Qt::SkipEmptyParts)) {
    std::filesystem::path Next = Resolved / ToFileName(Part);
    if (Part.contains(QChar::ReplacementCharacter) && !std::filesystem::exists(Next, Error)) {
      const std::filesystem::path Folder = Resolved.empty() ? "." : Resolved;
      for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error)) {
        const std::string Bytes = Entry.path().filename().string();
        if (QFile::decodeName(QByteArray::fromStdString(Bytes)) == Part) {
          Next = Resolved / Bytes;
          break;
        }
      }
    }
    Resolved = std::move(Next);
  }
  return Resolved.string();
}

void SplitHint(const QString& Hint, QString& Short, QString& Long) {
  const qsizetype Bar = Hint.indexOf('|');
  if (Bar < 0) {
    Short = Long = Hint;
    return;
  }
  Short = Hint.left(Bar);
  Long = Hint.mid(Bar + 1);
}

// --- Toolbar pictures ---------------------------------------------------------------------------

namespace {

// One 16 × 16 picture per index; the actions use 1 (open), 2 (save), 4 (undo), 5 (cut),
// 6 (copy), 7 (paste), 15 (save as) and 16 (exit).
QIcon DrawToolbarImage(int Index) {
  QPixmap Pixmap(16, 16);
  Pixmap.fill(Qt::transparent);
  QPainter P(&Pixmap);
  P.setRenderHint(QPainter::Antialiasing, false);
  const QColor Ink(0x20, 0x20, 0x20), Paper(0xFF, 0xFF, 0xFF), Folder(0xE8, 0xC0, 0x40),
      Disk(0x30, 0x50, 0xA0), Red(0xC0, 0x20, 0x20), Green(0x20, 0x90, 0x30),
      Blue(0x20, 0x60, 0xD0);
  auto Page = [&](int X, int Y, int W, int H) {
    P.setPen(Ink);
    P.setBrush(Paper);
    P.drawRect(X, Y, W, H);
  };
  auto FloppyDisk = [&] {
    P.setPen(Ink);
    P.setBrush(Disk);
    P.drawRect(1, 1, 13, 13);
    P.setBrush(Paper);
    P.drawRect(4, 1, 7, 5);
    P.fillRect(4, 9, 7, 5, QColor(0xC0, 0xC0, 0xC0));
  };
  switch (Index) {
  case 0: // new document
    Page(3, 1, 9, 13);
    break;
  case 1: // open: a folder
    P.setPen(Ink);
    P.setBrush(Folder);
    P.drawRect(1, 4, 13, 9);
    P.drawRect(1, 2, 5, 2);
    P.setBrush(Folder.lighter(120));
    P.drawPolygon(QPolygon({QPoint(3, 7), QPoint(15, 7), QPoint(13, 13), QPoint(1, 13)}));
    break;
  case 2: // save
    FloppyDisk();
    break;
  case 3: // print
    Page(4, 1, 7, 5);
    P.setBrush(QColor(0xA0, 0xA0, 0xA0));
    P.drawRect(1, 6, 13, 6);
    Page(4, 10, 7, 4);
    break;
  case 4: { // undo: a curved arrow to the left
    P.setRenderHint(QPainter::Antialiasing, true);
    P.setPen(QPen(Blue, 2));
    P.setBrush(Qt::NoBrush);
    QPainterPath Arc;
    Arc.moveTo(4, 6);
    Arc.cubicTo(10, 2, 16, 8, 10, 13);
    P.drawPath(Arc);
    P.setPen(Qt::NoPen);
    P.setBrush(Blue);
    P.drawPolygon(QPolygon({QPoint(1, 6), QPoint(7, 2), QPoint(7, 10)}));
    break;
  }
  case 5: // cut: scissors
    P.setRenderHint(QPainter::Antialiasing, true);
    P.setPen(QPen(Ink, 1));
    P.drawLine(4, 1, 10, 10);
    P.drawLine(11, 1, 5, 10);
    P.setPen(QPen(Red, 1.5));
    P.setBrush(Qt::NoBrush);
    P.drawEllipse(1, 10, 5, 5);
    P.drawEllipse(9, 10, 5, 5);
    break;
  case 6: // copy: two pages
    Page(1, 1, 8, 10);
    Page(6, 4, 8, 10);
    break;
  case 7: // paste: a clipboard with a page
    P.setPen(Ink);
    P.setBrush(QColor(0xB0, 0x80, 0x40));
    P.drawRect(1, 2, 10, 12);
    P.setBrush(QColor(0xC0, 0xC0, 0xC0));
    P.drawRect(4, 1, 4, 2);
    Page(7, 6, 7, 9);
    break;
  case 8: // delete: a red cross
    P.setPen(QPen(Red, 2));
    P.drawLine(3, 3, 12, 12);
    P.drawLine(12, 3, 3, 12);
    break;
  case 9: // find: a magnifier
    P.setRenderHint(QPainter::Antialiasing, true);
    P.setPen(QPen(Ink, 1.5));
    P.setBrush(QColor(0xC0, 0xE0, 0xFF));
    P.drawEllipse(1, 1, 9, 9);
    P.setPen(QPen(Ink, 3));
    P.drawLine(9, 9, 14, 14);
    break;
  case 10: // help: a question mark
    P.setPen(Blue);
    P.setFont(QFont("Sans", 11, QFont::Bold));
    P.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, "?");
    break;
  case 11: // zoom in
  case 12: // zoom out
    P.setRenderHint(QPainter::Antialiasing, true);
    P.setPen(QPen(Ink, 1.5));
    P.setBrush(Paper);
    P.drawEllipse(1, 1, 10, 10);
    P.drawLine(10, 10, 14, 14);
    P.setPen(QPen(Green, 1.5));
    P.drawLine(4, 6, 8, 6);
    if (Index == 11)
      P.drawLine(6, 4, 6, 8);
    break;
  case 13: // information
    P.setPen(Ink);
    P.setBrush(Blue);
    P.drawEllipse(1, 1, 13, 13);
    P.fillRect(7, 6, 2, 6, Paper);
    P.fillRect(7, 3, 2, 2, Paper);
    break;
  case 14: // properties: a list
    Page(2, 1, 11, 13);
    for (int Y = 4; Y <= 11; Y += 3)
      P.fillRect(4, Y, 7, 1, Ink);
    break;
  case 15: // save as: the disk with a pen
    FloppyDisk();
    P.setPen(QPen(Red, 2));
    P.drawLine(9, 14, 15, 8);
    break;
  case 16: // exit: a door with an arrow
    P.setPen(Ink);
    P.setBrush(QColor(0xA0, 0x60, 0x30));
    P.drawRect(1, 1, 8, 14);
    P.setPen(QPen(Green, 2));
    P.drawLine(7, 8, 14, 8);
    P.drawLine(11, 5, 14, 8);
    P.drawLine(11, 11, 14, 8);
    break;
  }
  P.end();
  return QIcon(Pixmap);
}

} // namespace

// --- Detail list cells -------------------------------------------------------------------------

namespace {

// Draws the cells as usual; a cell whose text is cut off shows the whole text as its tool tip.
class TCellDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* Event, QAbstractItemView* View, const QStyleOptionViewItem& Option,
                 const QModelIndex& Index) override {
    if (Event->type() != QEvent::ToolTip || !Index.isValid())
      return QStyledItemDelegate::helpEvent(Event, View, Option, Index);
    if (sizeHint(Option, Index).width() > Option.rect.width()) {
      QToolTip::showText(Event->globalPos(), Index.data(Qt::DisplayRole).toString(),
                         View->viewport(), Option.rect);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
};

} // namespace

// --- Window -------------------------------------------------------------------------------------

TFmPngLumora::TFmPngLumora(QWidget* Parent) : QMainWindow(Parent) {
  setObjectName("FmPngLumora");
  setWindowTitle("PNG Lumora");
  // Tahoma 8 pt (11 pixels at 96 dpi) where it is installed; elsewhere the desktop's own UI font
  // at its own size, which the window then shares with every other application.
  if (QFontDatabase::families().contains("Tahoma", Qt::CaseInsensitive)) {
    QFont Font("Tahoma");
    Font.setPixelSize(11);
    setFont(Font);
  }
  setBackgroundRole(QPalette::Button);

  for (int I = 0; I < 17; ++I)
    ToolbarImages.push_back(DrawToolbarImage(I));
  CreateActions();
  CreateControls();
  CreateToolBar();
  CreateMainMenu();
  FPreview = std::make_unique<TPreviewControls>(*this);
  FEditor = new TLayoutEditor(*this);
  // The frame shown goes into the readout panel; a redraw of the default image (tRNS turned on
  // or off) gives the preview back to the frame.
  connect(AnimationBar, &TAnimationBar::FrameTextChanged, this, [this](const QString& Text) {
    if (FPreview)
      FPreview->SetFrameText(Text.toStdString());
  });
  connect(FPreview->MIApplyTransparency, &QAction::toggled, AnimationBar, &TAnimationBar::Reshow);
  // In File Layout mode, selecting an fcTL puts its frame as composed on the preview, the bar
  // paused on it, and shows it in the pane (the preview is hidden in that mode); other rows
  // leave both as they are.
  connect(LayoutPane, &TLayoutPane::RowSelected, this, [this](int Row) {
    const auto Frame = LayoutFrameNumber(LayoutPane->Layout(), static_cast<size_t>(Row));
    if (!Frame || !AnimationBar->IsOpen())
      return;
    AnimationBar->ShowFrameAt(*Frame);
    LayoutPane->FrameView->Bitmap().Assign(ImgView32->Bitmap());
    LayoutPane->FrameView->show();
  });

  // Created after every widget it serves, so that it outlives them when the window's children
  // are deleted.
  FStyle = new TWindowStyle;
  FStyle->setParent(this);
  for (QMenu* Menu : {MIFile, MIEdit, MIView, MIHelp})
    Menu->setStyle(FStyle);
  ImgView32->setStyle(FStyle);
  ImgView32->horizontalScrollBar()->setStyle(FStyle);
  ImgView32->verticalScrollBar()->setStyle(FStyle);

  // The designed client area is 691 × 486 below the menu bar.
  move(309, 95);
  resize(691, 486 + menuBar()->sizeHint().height());
  // Files dropped on the window open (see dropEvent).
  setAcceptDrops(true);

  FormCreate();
}

TFmPngLumora::~TFmPngLumora() {
  // Its event filters and readouts refer to the widgets; it goes before them.
  FPreview.reset();
  // The tree refers to the document's chunks; it goes first.
  TreeView->clear();
  FormDestroy();
}

QAction* TFmPngLumora::CreateAction(const char* Name, const char* Category, const QString& Caption,
                                    const QString& Hint, int ImageIndex,
                                    const QKeySequence& Shortcut) {
  auto* Action = new QAction(Caption, this);
  Action->setObjectName(Name);
  Action->setProperty("Category", QString(Category));
  Action->setProperty("Hint", Hint);
  Action->setProperty("ImageIndex", ImageIndex);
  QString Short, Long;
  SplitHint(Hint, Short, Long);
  Action->setToolTip(Short);
  Action->setStatusTip(Long);
  Action->setIcon(ToolbarImages.at(static_cast<size_t>(ImageIndex)));
  Action->setShortcut(Shortcut);
  // Shortcuts work anywhere in the window, also while the toolbar is hidden.
  addAction(Action);
  return Action;
}

void TFmPngLumora::CreateActions() {
  AcFileOpen = CreateAction("AcFileOpen", "File", "&Open...", "Open|Open an existing document", 1,
                            QKeySequence(Qt::CTRL | Qt::Key_O));
  AcFileSaveAs = CreateAction("AcFileSaveAs", "File", "Save &as...",
                              "Save as|Saves the PNG file under a new name", 15, {});
  AcFileExit = CreateAction("AcFileExit", "File", "E&xit", "Exit|Quit the application", 16, {});
  AcEditCut =
      CreateAction("AcEditCut", "Edit", "Cu&t", "Cut|Cut the selection and put it on the clipboard",
                   5, QKeySequence(Qt::CTRL | Qt::Key_X));
  AcEditCopy = CreateAction("AcEditCopy", "Edit", "&Copy",
                            "Copy|Copy the selection and put it on the clipboard", 6,
                            QKeySequence(Qt::CTRL | Qt::Key_C));
  AcEditPaste = CreateAction("AcEditPaste", "Edit", "&Paste", "Paste|Insert Clipboard Contents", 7,
                             QKeySequence(Qt::CTRL | Qt::Key_V));
  AcEditUndo = CreateAction("AcEditUndo", "Edit", QString::fromUtf8("&Rückgängig"),
                            QString::fromUtf8("Rückgängig|Letzte Aktion rückgängig machen"), 4,
                            QKeySequence(Qt::CTRL | Qt::Key_Z));

  // The window has no text field, so the edit actions have nothing to act on.
  for (QAction* Edit : {AcEditCut, AcEditCopy, AcEditPaste, AcEditUndo})
    Edit->setEnabled(false);

  connect(AcFileOpen, &QAction::triggered, this,
          [this] { Guarded([this] { AcFileOpenExecute(); }); });
  connect(AcFileSaveAs, &QAction::triggered, this,
          [this] { Guarded([this] { AcFileSaveAsExecute(); }); });
  connect(AcFileExit, &QAction::triggered, this, [this] { close(); });
}

void TFmPngLumora::CreateControls() {
  auto* Central = new QWidget(this);
  Central->setObjectName("ClientArea");
  auto* Layout = new QVBoxLayout(Central);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);

  // Band bar: 24 high with a line on its top edge, holding the 22-high toolbar.
  auto* Band = new QFrame(Central);
  Band->setObjectName("CoolBar");
  Band->setFixedHeight(24);
  Band->setStyleSheet("#CoolBar { border: none; border-top: 1px solid palette(mid); }");
  auto* BandLayout = new QHBoxLayout(Band);
  BandLayout->setContentsMargins(0, 1, 0, 0);
  BandLayout->setSpacing(0);
  CoolBar = Band;
  ToolBar = new QToolBar(Band);
  ToolBar->setObjectName("ToolBar");
  ToolBar->setFixedHeight(22);
  ToolBar->setIconSize(QSize(16, 16));
  ToolBar->setMovable(false);
  ToolBar->setFloatable(false);
  ToolBar->setContentsMargins(0, 0, 0, 0);
  ToolBar->setStyleSheet("QToolBar { border: none; padding: 0px; spacing: 0px; }");
  BandLayout->addWidget(ToolBar);
  Layout->addWidget(Band);

  FMainSplitter = new QSplitter(Qt::Horizontal, Central);
  FMainSplitter->setObjectName("MainSplitter");
  FMainSplitter->setHandleWidth(3);
  FMainSplitter->setChildrenCollapsible(false);

  TreeView = new QTreeWidget(FMainSplitter);
  TreeView->setObjectName("TreeView");
  TreeView->setHeaderHidden(true);
  TreeView->setColumnCount(1);
  TreeView->setIndentation(19);
  TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeView->setMinimumWidth(30);

  PnMain = new QFrame(FMainSplitter);
  PnMain->setObjectName("PnMain");
  PnMain->setFrameShape(QFrame::NoFrame);
  auto* MainLayout = new QVBoxLayout(PnMain);
  MainLayout->setContentsMargins(0, 0, 0, 0);
  MainLayout->setSpacing(0);

  FListSplitter = new QSplitter(Qt::Vertical, PnMain);
  FListSplitter->setObjectName("ListSplitter");
  FListSplitter->setHandleWidth(3);
  FListSplitter->setChildrenCollapsible(false);
  MainLayout->addWidget(FListSplitter);

  ListView = new QTreeWidget(FListSplitter);
  ListView->setObjectName("ListView");
  ListView->setRootIsDecorated(false);
  ListView->setItemsExpandable(false);
  ListView->setUniformRowHeights(true);
  ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView->setColumnCount(0);
  ListView->header()->setStretchLastSection(false);
  ListView->header()->setMinimumSectionSize(64);
  ListView->header()->setSectionsMovable(false);
  ListView->setMinimumHeight(20);
  ListView->setItemDelegate(new TCellDelegate(ListView));
  ListView->viewport()->installEventFilter(this);
  ListView->installEventFilter(this);

  PnPaintBox = new QFrame(FListSplitter);
  PnPaintBox->setObjectName("PnPaintBox");
  PnPaintBox->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  PnPaintBox->setLineWidth(1);
  PnPaintBox->setAutoFillBackground(true);
  QPalette White = PnPaintBox->palette();
  White.setColor(QPalette::Window, Qt::white);
  PnPaintBox->setPalette(White);
  auto* PaintLayout = new QVBoxLayout(PnPaintBox);
  PaintLayout->setContentsMargins(0, 0, 0, 0); // inside the 1-pixel bevel
  ImgView32 = new TImgView32(PnPaintBox);
  ImgView32->setObjectName("ImgView32");
  PaintLayout->addWidget(ImgView32);
  AnimationBar = new TAnimationBar(PnPaintBox);
  PaintLayout->addWidget(AnimationBar);

  FListSplitter->setStretchFactor(0, 1);
  FListSplitter->setStretchFactor(1, 0);
  FMainSplitter->setStretchFactor(0, 0);
  FMainSplitter->setStretchFactor(1, 1);
  // At the designed size: the tree 204 wide, the list 484 × 149, the preview 288 high.
  FMainSplitter->setSizes({204, 484});
  FListSplitter->setSizes({149, 288});
  SpHorizontal = FMainSplitter->handle(1);
  SpHorizontal->setObjectName("SpHorizontal");
  SpVertical = FListSplitter->handle(1);
  SpVertical->setObjectName("SpVertical");
  SpVertical->setCursor(Qt::SizeVerCursor);
  Layout->addWidget(FMainSplitter, 1);
  LayoutPane = new TLayoutPane(Central);
  LayoutPane->hide();
  Layout->addWidget(LayoutPane, 1);
  setCentralWidget(Central);

  StatusBar = statusBar();
  StatusBar->setObjectName("StatusBar");
  StatusBar->setFixedHeight(22);
  StatusBar->setSizeGripEnabled(true);
  StatusPanel = new QLabel(StatusBar);
  StatusPanel->setObjectName("StatusPanel");
  StatusPanel->setFixedWidth(100);
  StatusBar->addWidget(StatusPanel);

  // A selection made by the user (click or keys), not the current item Qt picks on focus.
  connect(TreeView, &QTreeWidget::itemSelectionChanged, this, [this] {
    const QList<QTreeWidgetItem*> Selected = TreeView->selectedItems();
    if (!Selected.isEmpty())
      Guarded([this, Node = Selected.first()] { TreeViewChange(Node); });
  });
}

void TFmPngLumora::CreateToolBar() {
  auto Button = [this](const char* Name, QAction* Action) {
    auto* B = new QToolButton(ToolBar);
    B->setObjectName(Name);
    B->setDefaultAction(Action);
    B->setAutoRaise(true);
    B->setIconSize(QSize(16, 16));
    ToolBar->addWidget(B);
    return B;
  };
  auto Separator = [this](const char* Name) {
    auto* S = new QFrame(ToolBar);
    S->setObjectName(Name);
    S->setFrameShape(QFrame::VLine);
    S->setFrameShadow(QFrame::Sunken);
    S->setFixedWidth(8);
    ToolBar->addWidget(S);
    return S;
  };
  TbOpen = Button("TbOpen", AcFileOpen);
  TbSplit1 = Separator("TbSplit1");
  TbCut = Button("TbCut", AcEditCut);
  TbCopy = Button("TbCopy", AcEditCopy);
  TbPaste = Button("TbPaste", AcEditPaste);
  TbSplit2 = Separator("TbSplit2");
}

QAction* TFmPngLumora::CreateMenuItem(QMenu* Menu, const char* Name, QAction* Action) {
  auto* Item = new QAction(Action->icon(), Action->text(), Menu);
  Item->setObjectName(Name);
  Item->setToolTip(Action->toolTip());
  Item->setStatusTip(Action->statusTip());
  Item->setProperty("Hint", Action->property("Hint"));
  Item->setProperty("ImageIndex", Action->property("ImageIndex"));
  Item->setShortcut(Action->shortcut());
  // The action carries the window-wide shortcut; the item shows it and reacts only while its
  // menu is open, so a key never has two owners.
  Item->setShortcutContext(Qt::WidgetShortcut);
  Item->setEnabled(Action->isEnabled());
  connect(Action, &QAction::changed, Item,
          [Item, Action] { Item->setEnabled(Action->isEnabled()); });
  connect(Item, &QAction::triggered, Action, [Action] { Action->trigger(); });
  Menu->addAction(Item);
  return Item;
}

QAction* TFmPngLumora::CreateSeparator(QMenu* Menu, const char* Name) {
  QAction* Separator = Menu->addSeparator();
  Separator->setObjectName(Name);
  return Separator;
}

void TFmPngLumora::CreateMainMenu() {
  QMenuBar* MainMenu = menuBar();
  MainMenu->setObjectName("MainMenu");

  MIFile = new THintMenu("&File", this);
  MainMenu->addMenu(MIFile);
  MIFile->setObjectName("MIFile");
  MIOpen = CreateMenuItem(MIFile, "MIOpen", AcFileOpen);
  MISave = new QAction(ToolbarImages.at(2), "Save", MIFile);
  MISave->setObjectName("MISave");
  MISave->setProperty("ImageIndex", 2);
  MISave->setEnabled(false);
  MIFile->addAction(MISave);
  MISaveAs = CreateMenuItem(MIFile, "MISaveAs", AcFileSaveAs);
  // Disabled on its own, whatever the action's state.
  disconnect(AcFileSaveAs, &QAction::changed, MISaveAs, nullptr);
  MISaveAs->setEnabled(false);
  N1 = CreateSeparator(MIFile, "N1");
  MIExit = CreateMenuItem(MIFile, "MIExit", AcFileExit);

  MIEdit = new THintMenu("&Edit", this);
  MainMenu->addMenu(MIEdit);
  MIEdit->setObjectName("MIEdit");
  MIUndo = CreateMenuItem(MIEdit, "MIUndo", AcEditUndo);
  MIUndo->setText("&Undo");
  MIUndo->setProperty("Hint", QString("Undo|Undo the last action"));
  MIUndo->setToolTip("Undo");
  MIUndo->setStatusTip("Undo the last action");
  N2 = CreateSeparator(MIEdit, "N2");
  N2->setEnabled(false);
  MICut = CreateMenuItem(MIEdit, "MICut", AcEditCut);
  MiCopy = CreateMenuItem(MIEdit, "MiCopy", AcEditCopy);
  MIPaste = CreateMenuItem(MIEdit, "MIPaste", AcEditPaste);

  MIView = new THintMenu("&View", this);
  MainMenu->addMenu(MIView);
  MIView->setObjectName("MIView");
  MIToolbar = MIView->addAction("&Toolbar");
  MIToolbar->setObjectName("MIToolbar");
  MIToolbar->setCheckable(true);
  MIToolbar->setChecked(true);
  MIStatusBar = MIView->addAction("&Status Bar");
  MIStatusBar->setObjectName("MIStatusBar");
  MIStatusBar->setCheckable(true);
  MIStatusBar->setChecked(true);
  N3 = CreateSeparator(MIView, "N3");
  // Qt flips a checkable item before it reports the click; the handlers do the flipping
  // themselves, so the automatic one is undone first.
  connect(MIToolbar, &QAction::triggered, this, [this](bool Checked) {
    MIToolbar->setChecked(!Checked);
    Guarded([this] { MIToolbarClick(); });
  });
  connect(MIStatusBar, &QAction::triggered, this, [this](bool Checked) {
    MIStatusBar->setChecked(!Checked);
    Guarded([this] { MIStatusBarClick(); });
  });
  MIFileLayout = MIView->addAction("File &Layout");
  MIFileLayout->setObjectName("MIFileLayout");
  MIFileLayout->setCheckable(true);
  MIFileLayout->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  addAction(MIFileLayout); // the key works with the menu closed
  connect(MIFileLayout, &QAction::toggled, this,
          [this](bool Checked) { Guarded([this, Checked] { SetFileLayout(Checked); }); });
  MIOptimizeEstimate = MIView->addAction("Estimate &Optimized Size");
  MIOptimizeEstimate->setObjectName("MIOptimizeEstimate");
  MIOptimizeEstimate->setVisible(false);
  connect(MIOptimizeEstimate, &QAction::triggered, this,
          [this] { Guarded([this] { LayoutPane->EstimateOptimizedSize(); }); });
  connect(MIView, &QMenu::aboutToShow, this,
          [this] { MIOptimizeEstimate->setEnabled(LayoutPane->CanEstimate()); });

  MIHelp = new THintMenu("&Help", this);
  MainMenu->addMenu(MIHelp);
  MIHelp->setObjectName("MIHelp");
  MIAbout = MIHelp->addAction("&About");
  MIAbout->setObjectName("MIAbout");
}

void TFmPngLumora::Guarded(const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (const std::exception& E) {
    ShowException(E, this, std::exchange(FFailureDetails, {}));
  } catch (...) {
    ShowException(Exception("Unknown error"), this);
  }
}

bool TFmPngLumora::eventFilter(QObject* Watched, QEvent* Event) {
  // The list's own Ctrl+C would copy the cell form of the value.
  if (Watched == ListView && Event->type() == QEvent::KeyPress) {
    const auto* Key = static_cast<QKeyEvent*>(Event);
    const bool WholeRow =
        Key->key() == Qt::Key_C && Key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier);
    if (WholeRow || Key->matches(QKeySequence::Copy)) {
      CopyFromListView(WholeRow);
      return true;
    }
  }
  if (Watched == ListView->viewport() && Event->type() == QEvent::Resize &&
      static_cast<QResizeEvent*>(Event)->size().width() !=
          static_cast<QResizeEvent*>(Event)->oldSize().width())
    ShareListViewWidth();
  return QMainWindow::eventFilter(Watched, Event);
}

bool TFmPngLumora::event(QEvent* Event) {
  if (Event->type() == QEvent::StatusTip) {
    // The status tip of whatever is under the mouse or highlighted is the application's hint.
    FCurrentHint = static_cast<QStatusTipEvent*>(Event)->tip();
    Guarded([this] { ShowHint(qApp); });
    return true;
  }
  return QMainWindow::event(Event);
}

void TFmPngLumora::closeEvent(QCloseEvent* Event) {
  if (FEditor && !FEditor->MayDiscardChanges()) {
    Event->ignore();
    return;
  }
  QMainWindow::closeEvent(Event);
}

void TFmPngLumora::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  if (FShown)
    return;
  FShown = true;
  // The first file opens once the window is on screen, so that an error message about it has
  // the window as its parent.
  QMetaObject::invokeMethod(
      this, [this] { Guarded([this] { FormShow(); }); }, Qt::QueuedConnection);
}

namespace {

// The file a drag carries when it can be opened: its first URL names an existing local file and
// the source lets it be copied (a move would delete a file manager's original). Empty otherwise.
std::string DroppedFileName(const QMimeData* Data, Qt::DropActions Actions) {
  if (Data == nullptr || !(Actions & Qt::CopyAction) || !Data->hasUrls())
    return {};
  const QList<QUrl> Urls = Data->urls();
  if (Urls.isEmpty())
    return {};
  const std::string Name = UrlFileName(Urls.first());
  std::error_code Error;
  return !Name.empty() && std::filesystem::is_regular_file(Name, Error) ? Name : std::string();
}

} // namespace

void TFmPngLumora::dragEnterEvent(QDragEnterEvent* Event) {
  if (DroppedFileName(Event->mimeData(), Event->possibleActions()).empty()) {
    Event->ignore();
    return;
  }
  Event->setDropAction(Qt::CopyAction);
  Event->accept();
}

void TFmPngLumora::dropEvent(QDropEvent* Event) {
  const std::string FileName = DroppedFileName(Event->mimeData(), Event->possibleActions());
  if (FileName.empty()) {
    Event->ignore();
    return;
  }
  Event->setDropAction(Qt::CopyAction);
  Event->accept();
  // The file opens once the drop has finished, so that the source of the drag does not wait for
  // the load, nor for an error message.
  QMetaObject::invokeMethod(
      this, [this, FileName] { Guarded([this, &FileName] { LoadFromFile(FileName); }); },
      Qt::QueuedConnection);
}

// --- Window operations --------------------------------------------------------------------------

void TFmPngLumora::FormCreate() {
  // Hints arrive as status-tip events at the window (see event()).
  FLocale = TViewLocale::FromEnvironment();
  FPngFile = std::make_unique<TMyPortableNetworkGraphic>();
}

void TFmPngLumora::FormDestroy() {
  FPngFile.reset();
}

void TFmPngLumora::FormShow() {
  if (FArguments.size() < 2)
    return;
  const std::string& FileName = FArguments.at(1);
  if (FileExists(FileName))
    LoadFromFile(FileName);
}

void TFmPngLumora::AcFileOpenExecute() {
  std::unique_ptr<QFileDialog> Dialog = CreateOpenDialog();
  if (Dialog->exec() != QDialog::Accepted || Dialog->selectedFiles().isEmpty())
    return;
  // A desktop's own dialog may hand over a URL, which carries the name's bytes as they are.
  const QList<QUrl> Urls = Dialog->selectedUrls();
  const std::string Bytes = Urls.isEmpty() ? std::string() : UrlFileName(Urls.first());
  if (!Bytes.empty() && FileExists(Bytes))
    LoadFromFile(Bytes);
  else
    AcFileOpenAccept(Dialog->selectedFiles().first());
}

void TFmPngLumora::AcFileSaveAsExecute() {
  if (FEditor->Editable()) {
    FEditor->SaveAs();
    return;
  }
  // Nothing handles the accepted name: outside the File Layout mode the viewer does not save.
  std::unique_ptr<QFileDialog> Dialog = CreateSaveAsDialog();
  Dialog->exec();
}

namespace {

// Qt's own file dialog turns file names into text, so a name that is not UTF-8 comes back with
// U+FFFD in place of its bytes, and the dialog then refuses it as "File not found". This one
// takes such a name when it leads back to an existing file by its bytes (LocalFileName); every
// other name goes through the dialog's own checks.
class TOpenDialog : public QFileDialog {
public:
  using QFileDialog::QFileDialog;

  void accept() override {
    const QStringList Files = selectedFiles();
    if (fileMode() == QFileDialog::ExistingFile && Files.size() == 1 &&
        Files.first().contains(QChar::ReplacementCharacter) && !QFileInfo::exists(Files.first())) {
      std::error_code Error;
      if (std::filesystem::is_regular_file(LocalFileName(Files.first()), Error)) {
        // The file dialog would refuse a name it cannot encode; the file exists, so accept it.
        QDialog::accept(); // NOLINT(bugprone-parent-virtual-call)
        return;
      }
    }
    QFileDialog::accept();
  }
};

// Qt's file dialogs keep their state (last folder, history, sidebar, header) in the user's
// "QtProject" settings when they close; the viewer stores nothing between runs, so Qt's
// settings of the user scope point at a place where no file can be made.
void KeepDialogStateInTheRun() {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, "/dev/null");
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, "/dev/null");
}

} // namespace

std::unique_ptr<QFileDialog> TFmPngLumora::CreateOpenDialog() {
  KeepDialogStateInTheRun();
  auto Dialog = std::make_unique<TOpenDialog>(this, "Select a PNG File");
  Dialog->setObjectName("OpenDialog");
  Dialog->setAcceptMode(QFileDialog::AcceptOpen);
  Dialog->setFileMode(QFileDialog::ExistingFile);
  Dialog->setNameFilter("PNG (*.png)");
  Dialog->setDefaultSuffix("png");
  return Dialog;
}

std::unique_ptr<QFileDialog> TFmPngLumora::CreateSaveAsDialog() {
  KeepDialogStateInTheRun();
  auto Dialog = std::make_unique<QFileDialog>(this);
  Dialog->setObjectName("SaveDialog");
  Dialog->setAcceptMode(QFileDialog::AcceptSave);
  Dialog->setNameFilter("PNG (*.png)");
  Dialog->setDefaultSuffix("png");
  return Dialog;
}

void TFmPngLumora::AcFileOpenAccept(const QString& FileName) {
  LoadFromFile(LocalFileName(FileName));
}

void TFmPngLumora::LoadFromFile(const std::string& Filename) {
  if (!FileExists(Filename))
    throw Exception("File does not exists");
  if (!FEditor->MayDiscardChanges())
    return;
  FEditor->FileClosed();
  // The size of a chunk of the previous file goes with it.
  StatusBar->clearMessage();
  FFailureDetails.clear();
  ResetListViewColumns();
  // No node may refer to a chunk of the document while it is replaced.
  TreeView->clear();
  LayoutPane->Clear();
  AnimationBar->Close();

  const std::string Shown = std::filesystem::path(Filename).filename().string();
  TPngValidation Problems;
  {
    auto Stream = std::make_unique<TMemoryStream>();
    TTimingCounter Loading;
    // Up to the end of IEND: bytes after it are never kept.
    TPortableNetworkGraphic::ReadPngFile(Filename, *Stream);
    AddListViewRow({"loading time", FormatTiming(Loading.ElapsedMilliseconds(), FLocale)});

    TTimingCounter Interpreting;
    try {
      FPngFile->LoadFromStream(*Stream);
    } catch (...) {
      TFailedCheck Failed = CheckFailedFile(Filename, Shown, Stream->Bytes());
      FFailureDetails = std::move(Failed.Details);
      LayoutPane->SetFile(Filename, std::move(Failed.Problems));
      FEditor->FileFailed(Filename);
      throw;
    }
    AddListViewRow(
        {"interpreting time", FormatTiming(Interpreting.ElapsedMilliseconds(), FLocale)});
    // The whole file is checked: the loader's bytes where they lie, the rest (a tail after
    // IEND) read from the file in bounded pieces.
    const TWindowCheck Check = CheckWithWindowPolicy(Filename, Stream->Bytes(), FPngFile.get());
    Problems = Check.Validation;
    // A file that can no longer be read was checked in what the loader read, to the end of its
    // IEND: what was left unread follows it.
    if (Check.Unchecked > 0)
      Problems.Problems.push_back({Stream->DataSize(), "IEND", psError,
                                   std::to_string(Check.Unchecked) + " bytes of data after IEND"});
  }
  LayoutPane->SetFile(Filename, Problems.Problems);

  const QString Name = DisplayFileName(Filename);
  new QTreeWidgetItem(TreeView, QStringList{Name});

  TTimingCounter Building;
  try {
    BuildChunkTree();
  } catch (...) {
    FFailureDetails = ProblemLines(Shown, Problems);
    FEditor->FileFailed(Filename);
    throw;
  }
  AddListViewRow({"building tree time", FormatTiming(Building.ElapsedMilliseconds(), FLocale)});
  for (const TPngProblem& Problem : Problems.Problems)
    AddListViewRow({SeverityName(Problem.Severity), std::to_string(Problem.Offset) + ": " +
                                                        Problem.Chunk + ": " + Problem.Message});

  ListView->raise();
  setWindowTitle("PNG Lumora [" + Name + "]");
  FEditor->FileOpened(Filename, Problems.Problems);
}

void TFmPngLumora::LoadFromStream(TStream& Stream) {
  if (!FEditor->MayDiscardChanges())
    return;
  FEditor->FileClosed();
  Stream.SetPosition(0);
  TreeView->clear();
  AnimationBar->Close();
  StatusBar->clearMessage();

  LayoutPane->Clear();
  TTimingCounter Loading;
  FPngFile->LoadFromStream(Stream);
  const double LoadingTime = Loading.ElapsedMilliseconds();
  ResetListViewColumns();
  AddListViewRow({"loading time", FormatTiming(LoadingTime, FLocale)});

  new QTreeWidgetItem(TreeView, QStringList{"(internal PNG)"});

  TTimingCounter Building;
  BuildChunkTree();
  AddListViewRow({"building tree time", FormatTiming(Building.ElapsedMilliseconds(), FLocale)});

  ListView->raise();
  setWindowTitle("PNG Lumora");
}

// --- Detail list --------------------------------------------------------------------------------

void TFmPngLumora::SetListViewColumns(const std::vector<std::string>& Captions) {
  ListView->clear();
  ListView->setColumnCount(0);
  if (Captions.empty())
    return;
  QStringList Labels;
  for (const auto& Caption : Captions)
    Labels << ToQString(Caption);
  ListView->setColumnCount(static_cast<int>(Captions.size()));
  ListView->setHeaderLabels(Labels);
  const int Count = static_cast<int>(Captions.size());
  const int Width = NewColumnWidth(ListView->width(), Count);
  for (int I = 0; I < Count; ++I)
    ListView->header()->resizeSection(I, Width);
  // The list may be wider than the columns were given: they take the whole width at once, as
  // when the list is resized, not only at its next resize.
  ShareListViewWidth();
}

int TFmPngLumora::NewColumnWidth(int ListWidth, int Count) {
  if (Count <= 0)
    return 64;
  return std::max(64, std::max(0, std::min(256, (ListWidth - 16) / Count)));
}

void TFmPngLumora::ResetListViewColumns() {
  SetListViewColumns({"Name", "Value"});
}

void TFmPngLumora::AddListViewRow(const std::vector<std::string>& Values) {
  auto* Row = new QTreeWidgetItem(ListView);
  for (size_t I = 0; I < Values.size(); ++I)
    Row->setText(static_cast<int>(I), CellText(Values[I]));
}

void TFmPngLumora::ShareListViewWidth() {
  QHeaderView* Header = ListView->header();
  const int Count = Header->count();
  int Sum = 0;
  for (int I = 0; I < Count; ++I)
    Sum += Header->sectionSize(I);
  if (Count == 0 || Sum <= 0)
    return;
  const int64_t Total = ListView->viewport()->width();
  int64_t Given = 0, Before = 0;
  for (int I = 0; I < Count; ++I) {
    // Each column ends where its share of the widths so far ends, so that the rounding adds up
    // to the whole width.
    Before += Header->sectionSize(I);
    const int64_t End = Total * Before / Sum;
    const int Width = static_cast<int>(std::max<int64_t>(64, End - Given));
    Given += Width;
    Header->resizeSection(I, Width);
  }
}

void TFmPngLumora::CopyFromListView(bool WholeRow) {
  QTreeWidgetItem* Item = ListView->currentItem();
  if (!Item)
    return;
  const int Row = ListView->indexOfTopLevelItem(Item);
  // A chunk's rows are formatted once more for their whole values; the rows of the file node
  // (timings, problems) are short and shown whole.
  std::vector<std::string> Values;
  const TCustomChunk* Chunk = NodeChunk(TreeView->currentItem());
  try {
    if (Chunk && Row >= 0) {
      std::vector<TViewRow> Rows = ChunkViewRows(*Chunk, FLocale);
      if (static_cast<size_t>(Row) < Rows.size())
        Values = std::move(Rows[static_cast<size_t>(Row)]);
    }
  } catch (const std::exception&) {
    Values.clear();
  }
  if (Values.empty())
    for (int I = 0; I < Item->columnCount(); ++I)
      Values.push_back(Item->text(I).toStdString());
  const int Column = std::max(0, ListView->currentColumn());
  const std::string Text =
      CopiedText(Values, WholeRow ? std::nullopt : std::optional<size_t>(size_t(Column)));
  QGuiApplication::clipboard()->setText(QString::fromStdString(Text));
}

// --- Tree ---------------------------------------------------------------------------------------

TCustomChunk* TFmPngLumora::NodeChunk(const QTreeWidgetItem* Node) {
  return Node ? static_cast<TCustomChunk*>(Node->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

void TFmPngLumora::BuildChunkTree() {
  QTreeWidgetItem* Root = TreeView->topLevelItem(0);
  if (!Root)
    return;
  {
    TreeView->setUpdatesEnabled(false);
    struct TResume {
      QTreeWidget* Tree;
      ~TResume() { Tree->setUpdatesEnabled(true); }
    } Resume{TreeView};
    for (const TChunkTreeNode& Node : ChunkTreeNodes(*FPngFile)) {
      auto* Item = new QTreeWidgetItem(Root, QStringList{ToQString(Node.Text)});
      Item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(Node.Chunk)));
    }
  }
  // Decoding the preview counts toward the tree building time. Every file starts at scale 1; a
  // file that cannot be decoded leaves an empty preview, never the pixels of another file.
  ImgView32->ResetZoom();
  try {
    FPreview->DrawPreview(ImgView32->Bitmap(), *FPngFile);
    AnimationBar->Open(*FPngFile, *ImgView32);
  } catch (...) {
    ImgView32->Bitmap().SetSize(0, 0);
    ImgView32->Bitmap().Changed();
    throw;
  }
  Root->setExpanded(true);
}

void TFmPngLumora::TreeViewChange(QTreeWidgetItem* Node) {
  if (!Node)
    return;
  Node->setExpanded(true);
  TCustomChunk* Chunk = NodeChunk(Node);
  // The status bar shows the selected node's size or nothing, never the size of another node.
  if (!Chunk) {
    StatusBar->clearMessage();
    PnPaintBox->show();
    SpVertical->show();
    return;
  }
  if (const auto Status = ChunkStatusText(*Chunk))
    StatusBar->showMessage(ToQString(*Status));
  else
    StatusBar->clearMessage();

  // The columns first: a chunk whose rows cannot be formatted leaves an empty list behind.
  const TChunkViewKind Kind = ChunkViewKind(*Chunk);
  if (Kind == TChunkViewKind::Palette)
    ResetListViewColumns();
  SetListViewColumns(ChunkViewColumns(Kind));
  for (const TViewRow& Row : ChunkViewRows(*Chunk, FLocale))
    AddListViewRow(Row);
  ListView->raise();

  PnPaintBox->hide();
  SpVertical->hide();
}

// --- Shell --------------------------------------------------------------------------------------

void TFmPngLumora::ShowHint(QObject*) {
  if (FCurrentHint.isEmpty())
    StatusBar->clearMessage();
  else
    StatusBar->showMessage(FCurrentHint);
}

void TFmPngLumora::MIToolbarClick() {
  MIToolbar->setChecked(!MIToolbar->isChecked());
  CoolBar->setVisible(MIToolbar->isChecked());
}

void TFmPngLumora::SetFileLayout(bool On) {
  if (On != LayoutPane->isHidden())
    return;
  if (!On && !FEditor->MayDiscardChanges()) {
    const QSignalBlocker Blocker(MIFileLayout);
    MIFileLayout->setChecked(true);
    return;
  }
  if (On)
    LayoutPane->SaveWindowState(focusWidget(), {TreeView, ListView});
  FMainSplitter->setVisible(!On);
  LayoutPane->setVisible(On);
  LayoutPane->SetActive(On);
  MIOptimizeEstimate->setVisible(On);
  if (!On)
    LayoutPane->StopEstimate();
  // The widgets get their sizes back at once, not on the next pass of the event loop.
  centralWidget()->layout()->activate();
  if (!On)
    LayoutPane->RestoreWindowState();
  FEditor->SetActive(On);
}

void TFmPngLumora::MIStatusBarClick() {
  MIStatusBar->setChecked(!MIStatusBar->isChecked());
  StatusBar->setVisible(MIStatusBar->isChecked());
}
