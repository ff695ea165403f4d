// The window on the desktop: files dropped on it open as through File > Open, drags that carry
// no local file are refused silently, the application icon is in the program, and a run leaves
// nothing behind in the user's configuration or data folders.
#include "viewer/PNGLumoraMain.h"

#include "desktop/AppIcon.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

QString Suite(const char* Name) {
  return QString(LUMORA_PNGSUITE_DIR "/") + Name;
}

// The tree as "depth text" lines, root first.
QStringList TreeLines(QTreeWidget* Tree) {
  QStringList Lines;
  std::function<void(QTreeWidgetItem*, int)> Walk = [&](QTreeWidgetItem* Item, int Depth) {
    Lines << QString("%1 %2").arg(Depth).arg(Item->text(0));
    for (int I = 0; I < Item->childCount(); ++I)
      Walk(Item->child(I), Depth + 1);
  };
  for (int I = 0; I < Tree->topLevelItemCount(); ++I)
    Walk(Tree->topLevelItem(I), 0);
  return Lines;
}

// The captions of the detail list's rows.
QStringList RowCaptions(QTreeWidget* List) {
  QStringList Captions;
  for (int I = 0; I < List->topLevelItemCount(); ++I)
    Captions << List->topLevelItem(I)->text(0);
  return Captions;
}

std::unique_ptr<QMimeData> Urls(const QList<QUrl>& List) {
  auto Data = std::make_unique<QMimeData>();
  Data->setUrls(List);
  return Data;
}

std::unique_ptr<QMimeData> Files(const QStringList& Paths) {
  QList<QUrl> List;
  for (const QString& Path : Paths)
    List << QUrl::fromLocalFile(Path);
  return Urls(List);
}

constexpr Qt::DropActions FileManagerActions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

// Collects the messages of the window's error display while it lives.
class TErrorCollector {
public:
  TErrorCollector() {
    FPrevious = SetExceptionHandler(
        [this](const std::string& M, const std::string&) { Messages << M.c_str(); });
  }
  ~TErrorCollector() { SetExceptionHandler(std::move(FPrevious)); }
  QStringList Messages;

private:
  TExceptionHandler FPrevious;
};

} // namespace

class TDropTest : public QObject {
  Q_OBJECT

public:
  explicit TDropTest(QString Home) : FHome(std::move(Home)) {}

private:
  // A drag as the desktop delivers it: through the window system's window, at a point over the
  // chunk tree (a child of the window), so that it reaches whichever widget accepts drops.
  bool DragEnter(TFmPngLumora& Window, const QMimeData* Data,
                 Qt::DropActions Actions = FileManagerActions) {
    const QPoint Over = Window.TreeView->mapTo(&Window, Window.TreeView->rect().center());
    QDragEnterEvent Enter(Over, Actions, Data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Window.windowHandle(), &Enter);
    return Enter.isAccepted();
  }
  // Enter, then drop at the same point; returns whether the drop was accepted and lets the
  // window finish what the drop started.
  bool DragAndDrop(TFmPngLumora& Window, const QMimeData* Data,
                   Qt::DropActions Actions = FileManagerActions) {
    if (!DragEnter(Window, Data, Actions))
      return false;
    const QPoint Over = Window.TreeView->mapTo(&Window, Window.TreeView->rect().center());
    QDropEvent Drop(Over, Actions, Data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Window.windowHandle(), &Drop);
    FLastDropAction = Drop.dropAction();
    QCoreApplication::processEvents();
    return Drop.isAccepted();
  }
  // A drop handed straight to the window, without a drag-enter first.
  bool DropOnly(TFmPngLumora& Window, const QMimeData* Data) {
    QDropEvent Drop(QPointF(10, 10), FileManagerActions, Data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&Window, &Drop);
    QCoreApplication::processEvents();
    return Drop.isAccepted();
  }

  QString FHome;
  Qt::DropAction FLastDropAction = Qt::IgnoreAction;

private slots:
  void DroppedFileOpensAsFileOpenDoes_data() {
    QTest::addColumn<QString>("File");
    QTest::newRow("sample") << QString(LUMORA_SAMPLE_PNG);
    QTest::newRow("text chunks") << Suite("ct1n0g04.png");
    QTest::newRow("compressed text") << Suite("ctzn0g04.png");
  }
  void DroppedFileOpensAsFileOpenDoes() {
    QFETCH(QString, File);
    TErrorCollector Errors;
    TFmPngLumora Opened;
    Opened.show();
    Opened.AcFileOpenAccept(File);

    TFmPngLumora Dropped;
    Dropped.show();
    QVERIFY(Dropped.acceptDrops());
    const auto Data = Files({File});
    QVERIFY(DragAndDrop(Dropped, Data.get()));
    // A dropped file is copied, never moved: a file manager deletes the source of a move.
    QCOMPARE(FLastDropAction, Qt::CopyAction);
    QVERIFY(QFileInfo::exists(File));

    QVERIFY(Errors.Messages.isEmpty());
    QCOMPARE(TreeLines(Dropped.TreeView), TreeLines(Opened.TreeView));
    QCOMPARE(TreeLines(Dropped.TreeView).first(), "0 " + QFileInfo(File).fileName());
    QCOMPARE(RowCaptions(Dropped.ListView),
             QStringList({"loading time", "interpreting time", "building tree time"}));
    QCOMPARE(Dropped.windowTitle(), "PNG Lumora [" + QFileInfo(File).fileName() + "]");
    QCOMPARE(Dropped.windowTitle(), Opened.windowTitle());
  }

  // The URL of a path with spaces and non-ASCII letters is percent-encoded; the window opens the
  // file itself, and a second drop replaces the first file. Of several files the first opens.
  void DroppedNamesAreDecodedAndReplaceTheOpenFile() {
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    const QString Odd = Dir.filePath("my sample ü #1.png");
    QVERIFY(QFile::copy(LUMORA_SAMPLE_PNG, Odd));
    TErrorCollector Errors;
    TFmPngLumora Window;
    Window.show();

    auto Data = Files({Suite("ct1n0g04.png")});
    QVERIFY(DragAndDrop(Window, Data.get()));
    QCOMPARE(Window.windowTitle(), "PNG Lumora [ct1n0g04.png]");

    Data = Files({Odd, Suite("ctzn0g04.png")});
    QVERIFY(DragAndDrop(Window, Data.get()));
    QVERIFY(Errors.Messages.isEmpty());
    QCOMPARE(Window.windowTitle(), "PNG Lumora [my sample ü #1.png]");
    QCOMPARE(TreeLines(Window.TreeView).first(), "0 my sample ü #1.png");
    QCOMPARE(RowCaptions(Window.ListView).size(), 3);
  }

  // A name that is not UTF-8 arrives percent-encoded in the URL ("%E9") and opens by its bytes;
  // the title shows U+FFFD for the byte, as the desktop does.
  void DroppedNameThatIsNotUtf8Opens() {
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    const QByteArray Bytes = QFile::encodeName(Dir.path()) + "/caf\xE9.png";
    // QTemporaryDir cannot remove a name Qt cannot spell.
    struct TRemove {
      std::string Path;
      ~TRemove() { std::filesystem::remove(Path); }
    } Remove{Bytes.toStdString()};
    {
      QFile Source(LUMORA_SAMPLE_PNG);
      QVERIFY(Source.open(QIODevice::ReadOnly));
      std::ofstream Out(Bytes.toStdString(), std::ios::binary);
      const QByteArray Png = Source.readAll();
      Out.write(Png.constData(), Png.size());
    }
    TErrorCollector Errors;
    TFmPngLumora Window;
    Window.show();
    const auto Data = Urls({QUrl::fromEncoded("file://" + Bytes.toPercentEncoding("/"))});
    QVERIFY(DragAndDrop(Window, Data.get()));
    QVERIFY(Errors.Messages.isEmpty());
    QCOMPARE(Window.windowTitle(), QString::fromUtf8("PNG Lumora [caf\uFFFD.png]"));
    QCOMPARE(RowCaptions(Window.ListView).size(), 3);
  }

  // A local file that is not a valid PNG is taken, and the document's error reaches the error
  // display as it does for File > Open; the tree stays empty and the title unchanged.
  void DroppedBrokenFileReportsTheLoadError() {
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    const QString Broken = Dir.filePath("broken.png");
    {
      QFile F(Broken);
      QVERIFY(F.open(QIODevice::WriteOnly));
      F.write("this is not a PNG file");
    }
    QString Expected;
    {
      TErrorCollector Errors;
      TFmPngLumora Opened;
      try {
        Opened.AcFileOpenAccept(Broken);
        QFAIL("File > Open took a broken file");
      } catch (const std::exception& E) {
        Expected = E.what();
      }
    }
    QVERIFY(!Expected.isEmpty());

    TErrorCollector Errors;
    TFmPngLumora Window;
    Window.show();
    const auto Data = Files({Broken});
    QVERIFY(DragAndDrop(Window, Data.get()));
    QCOMPARE(Errors.Messages, QStringList{Expected});
    QCOMPARE(Window.TreeView->topLevelItemCount(), 0);
    QCOMPARE(Window.windowTitle(), "PNG Lumora");
    QVERIFY(Window.isVisible());
  }

  // Anything that is not a local file is refused at the drag and at the drop, without a message
  // and without touching the open document.
  void RefusesWhatIsNotALocalFile_data() {
    QTest::addColumn<QString>("Kind");
    QTest::newRow("web URL") << "web";
    QTest::newRow("ftp URL") << "ftp";
    QTest::newRow("plain text naming a file") << "text";
    QTest::newRow("no URLs at all") << "empty";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a file that is gone") << "gone";
    QTest::newRow("move only") << "move";
  }
  void RefusesWhatIsNotALocalFile() {
    QFETCH(QString, Kind);
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    std::unique_ptr<QMimeData> Data;
    Qt::DropActions Actions = FileManagerActions;
    if (Kind == "web")
      Data = Urls({QUrl("https://example.org/image.png")});
    else if (Kind == "ftp")
      Data = Urls({QUrl("ftp://example.org/image.png")});
    else if (Kind == "text") {
      Data = std::make_unique<QMimeData>();
      Data->setText(QString(LUMORA_SAMPLE_PNG));
    } else if (Kind == "empty")
      Data = std::make_unique<QMimeData>();
    else if (Kind == "folder")
      Data = Files({Dir.path()});
    else if (Kind == "gone")
      Data = Files({Dir.filePath("gone.png")});
    else if (Kind == "move") {
      Data = Files({QString(LUMORA_SAMPLE_PNG)});
      Actions = Qt::MoveAction;
    }

    TErrorCollector Errors;
    TFmPngLumora Window;
    Window.show();
    Window.AcFileOpenAccept(Suite("ct1n0g04.png"));
    const QStringList Tree = TreeLines(Window.TreeView);
    const QString Title = Window.windowTitle();

    QVERIFY(!DragEnter(Window, Data.get(), Actions));
    QVERIFY(!DropOnly(Window, Data.get()));
    QVERIFY(Errors.Messages.isEmpty());
    QCOMPARE(TreeLines(Window.TreeView), Tree);
    QCOMPARE(Window.windowTitle(), Title);
    QVERIFY(QFileInfo::exists(LUMORA_SAMPLE_PNG));
  }

  // The icon of the desktop entry is compiled into the program at every installed size, and Qt
  // reads the files this project's encoder wrote.
  void ApplicationIconHasEverySize() {
    const QIcon Icon = LumoraAppIcon();
    QVERIFY(!Icon.isNull());
    for (const int Size : {16, 32, 48, 64, 128, 256}) {
      QVERIFY2(Icon.availableSizes().contains(QSize(Size, Size)),
               qPrintable(QString::number(Size)));
      const QImage Image = QImage(QString(":/icons/%1.png").arg(Size));
      QCOMPARE(Image.size(), QSize(Size, Size));
      // Transparent corners around an opaque tile.
      QCOMPARE(qAlpha(Image.pixel(0, 0)), 0);
      QCOMPARE(qAlpha(Image.pixel(Size / 2, Size / 2)), 255);
    }
  }

  // Last: everything above ran in this process, with HOME and the XDG folders in a temporary
  // folder. A run that opens files (by name, by drop), toggles the View items and opens and
  // cancels the file dialogs leaves no file there: no settings, no list of recent files.
  void NothingIsStoredBetweenRuns() {
    {
      TErrorCollector Errors;
      TFmPngLumora Window;
      Window.show();
      Window.AcFileOpenAccept(LUMORA_SAMPLE_PNG);
      const auto Data = Files({Suite("ctzn0g04.png")});
      QVERIFY(DragAndDrop(Window, Data.get()));
      Window.MIToolbarClick();
      Window.MIStatusBarClick();
      Window.resize(800, 600);
      // The Open and Save As dialogs, opened and cancelled: Qt's dialog keeps its state (last
      // folder, history, sidebar) in QtProject.conf unless kept from it.
      for (QAction* Action : {Window.AcFileOpen, Window.AcFileSaveAs}) {
        bool Shown = false;
        QTimer::singleShot(0, &Window, [&Shown] {
          if (auto* Dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            Shown = true;
            Dialog->reject();
          }
        });
        Action->trigger();
        QVERIFY2(Shown, qPrintable(Action->objectName()));
      }
      Window.close();
      QVERIFY(Errors.Messages.isEmpty());
    }
    QCoreApplication::processEvents();
    QStringList Stored;
    QDirIterator It(FHome, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (It.hasNext()) {
      const QString Path = It.next();
      if (!It.fileInfo().isDir())
        Stored << QDir(FHome).relativeFilePath(Path);
    }
    QVERIFY2(Stored.isEmpty(), qPrintable("stored: " + Stored.join(", ")));
  }
};

// HOME and the XDG configuration, data and state folders point into a temporary folder before
// the application object exists, so that anything the program stores lands there. Caches (of
// fonts, for example) belong to libraries and go elsewhere.
int main(int argc, char* argv[]) {
  QTemporaryDir Root;
  if (!Root.isValid())
    return 1;
  const QString Home = Root.filePath("home");
  QDir().mkpath(Home);
  qputenv("HOME", Home.toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (Home + "/.config").toLocal8Bit());
  qputenv("XDG_DATA_HOME", (Home + "/.local/share").toLocal8Bit());
  qputenv("XDG_STATE_HOME", (Home + "/.local/state").toLocal8Bit());
  qputenv("XDG_CACHE_HOME", Root.filePath("cache").toLocal8Bit());

  QApplication App(argc, argv);
  QApplication::setApplicationName("PNGLumora");
  QGuiApplication::setDesktopFileName(LumoraAppId);
  TDropTest Test(Home);
  return QTest::qExec(&Test, argc, argv);
}

#include "DropTest.moc"
