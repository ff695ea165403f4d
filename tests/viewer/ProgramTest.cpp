// The program as it is started: its command line, and the unattended --screenshot mode, which
// never waits for a person (a load error goes to standard error and the exit status is 1).
#include "PngBuilder.h"
#include "viewer/PNGLumoraMain.h"

#include <QImage>
#include <QProcess>
#include <QtTest>

#include <filesystem>
#include <vector>

namespace {

struct TRun {
  int ExitCode = -1;
  bool Finished = false;
  QString Errors;
};

TRun RunProgram(const QString& Program, const QStringList& Arguments) {
  QProcess Process;
  Process.start(Program, Arguments);
  TRun Run;
  if (!Process.waitForStarted(30000))
    return Run;
  Run.Finished = Process.waitForFinished(60000);
  if (!Run.Finished)
    Process.kill();
  Run.ExitCode = Process.exitCode();
  Run.Errors = QString::fromLocal8Bit(Process.readAllStandardError());
  return Run;
}

TRun RunProgram(const QStringList& Arguments) {
  return RunProgram(LUMORA_PROGRAM, Arguments);
}

} // namespace

class ProgramTest : public QObject {
  Q_OBJECT

private slots:
  void commandLine_data() {
    QTest::addColumn<QStringList>("Argv");
    QTest::addColumn<QStringList>("Arguments");
    QTest::addColumn<QString>("Screenshot");
    QTest::newRow("file only") << QStringList({"pnglumora", "a.png"})
                               << QStringList({"pnglumora", "a.png"}) << QString();
    QTest::newRow("screenshot first")
        << QStringList({"pnglumora", "--screenshot", "out.png", "a.png"})
        << QStringList({"pnglumora", "a.png"}) << "out.png";
    QTest::newRow("screenshot after the file")
        << QStringList({"pnglumora", "a.png", "--screenshot", "out.png"})
        << QStringList({"pnglumora", "a.png"}) << "out.png";
    QTest::newRow("flag without a file name is an argument")
        << QStringList({"pnglumora", "--screenshot"}) << QStringList({"pnglumora", "--screenshot"})
        << QString();
  }

  void commandLine() {
    QFETCH(QStringList, Argv);
    QFETCH(QStringList, Arguments);
    QFETCH(QString, Screenshot);
    std::vector<std::string> Storage;
    for (const QString& A : Argv)
      Storage.push_back(A.toStdString());
    std::vector<const char*> Pointers;
    for (const std::string& A : Storage)
      Pointers.push_back(A.c_str());
    const TCommandLine Line = ParseCommandLine(static_cast<int>(Pointers.size()), Pointers.data());
    QStringList Got;
    for (const std::string& A : Line.Arguments)
      Got << QString::fromStdString(A);
    QCOMPARE(Got, Arguments);
    QCOMPARE(QString::fromStdString(Line.ScreenshotFile.value_or("")), Screenshot);
  }

  // Names are kept as bytes, whatever their encoding.
  void commandLineKeepsBytes() {
    const char* Argv[] = {"pnglumora", "caf\xE9.png"};
    const TCommandLine Line = ParseCommandLine(2, Argv);
    QCOMPARE(Line.Arguments.at(1), std::string("caf\xE9.png"));
  }

  void screenshotOfABrokenFileExitsWithStatus1() {
    PngBuilder B;
    B.Ihdr(1, 1, 8, 0).BadCrcChunk("IDAT", Deflate(Bytes(2, 0))).Iend();
    const QString Broken = QString::fromStdString(B.WriteFile("broken-shot.png"));
    const QString Out = QString::fromStdString(TestTempDir() + "/broken-shot-out.png");
    const TRun Run = RunProgram({"--screenshot", Out, Broken});
    QVERIFY2(Run.Finished, "the program waited");
    QCOMPARE(Run.ExitCode, 1);
    QVERIFY2(Run.Errors.contains("CRC"), qPrintable(Run.Errors));
    // The checker's problem, as the message box would give it as its details: the file, the
    // chunk's offset and the chunk.
    QVERIFY2(Run.Errors.contains("broken-shot.png:33: error: IDAT: "), qPrintable(Run.Errors));
  }

  // A name holding the byte 0xE9 (not UTF-8) opens from the real command line by its bytes:
  // the file is broken, so its CRC error on standard error shows that it was read. The shell
  // passes the byte, as Qt would pass U+FFFD's UTF-8 form instead.
  void commandLineNameThatIsNotUtf8Opens() {
    PngBuilder B;
    B.Ihdr(1, 1, 8, 0).BadCrcChunk("IDAT", Deflate(Bytes(2, 0))).Iend();
    const std::string Broken = B.WriteFile("broken-name.png");
    const std::string Named = TestTempDir() + "/caf\xE9.png";
    std::filesystem::copy_file(Broken, Named, std::filesystem::copy_options::overwrite_existing);
    const QString Out = QString::fromStdString(TestTempDir() + "/name-shot-out.png");
    const TRun Run =
        RunProgram("sh", {"-c", "exec \"$0\" --screenshot \"$1\" \"$2/caf$(printf '\\351').png\"",
                          LUMORA_PROGRAM, Out, QString::fromStdString(TestTempDir())});
    QVERIFY2(Run.Finished, "the program waited");
    QCOMPARE(Run.ExitCode, 1);
    QVERIFY2(Run.Errors.contains("CRC"), qPrintable(Run.Errors));
  }

  void screenshotOfAGoodFile() {
    const QString Good = QString::fromStdString(
        PngBuilder().Ihdr(3, 2, 8, 0).ImageData(Bytes(2 * 4, 0)).Iend().WriteFile("good-shot.png"));
    const QString Out = QString::fromStdString(TestTempDir() + "/good-shot-out.png");
    const TRun Run = RunProgram({"--screenshot", Out, Good});
    QVERIFY2(Run.Finished, "the program waited");
    QCOMPARE(Run.ExitCode, 0);
    const QImage Shot(Out);
    QVERIFY(!Shot.isNull());
    QVERIFY(Shot.width() >= 691);
  }
};

QTEST_MAIN(ProgramTest)
#include "ProgramTest.moc"
