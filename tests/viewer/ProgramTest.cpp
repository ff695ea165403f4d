// The program as it is started: its command line, and the unattended --screenshot mode, which
// never waits for a person (a load error goes to standard error and the exit status is 1).
#include "PngBuilder.h"
#include "viewer/PNGLumoraMain.h"
#include "viewer/ProgramArguments.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include <filesystem>
#include <vector>

namespace {

struct TRun {
  int ExitCode = -1;
  bool Finished = false;
  QString Output;
  QString Errors;
};

// Runs Program; a Platform given replaces QT_QPA_PLATFORM of the environment.
TRun RunProgram(const QString& Program, const QStringList& Arguments,
                const QString& Platform = QString()) {
  QProcess Process;
  if (!Platform.isEmpty()) {
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert("QT_QPA_PLATFORM", Platform);
    Process.setProcessEnvironment(Environment);
  }
  Process.start(Program, Arguments);
  TRun Run;
  if (!Process.waitForStarted(30000))
    return Run;
  Run.Finished = Process.waitForFinished(60000);
  if (!Run.Finished)
    Process.kill();
  Run.ExitCode = Process.exitCode();
  Run.Output = QString::fromLocal8Bit(Process.readAllStandardOutput());
  Run.Errors = QString::fromLocal8Bit(Process.readAllStandardError());
  return Run;
}

TRun RunProgram(const QStringList& Arguments) {
  return RunProgram(LUMORA_PROGRAM, Arguments);
}

// The two lines of a usage error.
QString UsageError(const QString& Problem) {
  return "pnglumora: " + Problem + "\nTry 'pnglumora --help' for more information.\n";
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

  // The command line as the program reads it. Answers and usage errors come before Qt starts:
  // they run with a platform that does not exist, which would abort any application object.
  // "@GOOD" is a valid image, "@DIR" a folder, "@OUT" the screenshot to write; where Output is
  // given the screenshot must exist afterwards (the window opened).
  void programCommandLine_data() {
    QTest::addColumn<QStringList>("Arguments");
    QTest::addColumn<QString>("Platform");
    QTest::addColumn<int>("ExitCode");
    QTest::addColumn<QString>("Output");  // the start of standard output
    QTest::addColumn<QString>("Errors");  // standard error: exactly, or contained with "~"
    QTest::addColumn<bool>("Screenshot"); // the window was shown and saved
    const QString NoDisplay = "no-such-platform";
    const QString Offscreen = "offscreen";
    QTest::newRow("help") << QStringList{"--help"} << NoDisplay << 0 << "Usage: pnglumora"
                          << QString() << false;
    QTest::newRow("help after a file") << QStringList{"a.png", "--help"} << NoDisplay << 0
                                       << "Usage: pnglumora" << QString() << false;
    QTest::newRow("version") << QStringList{"--version"} << NoDisplay << 0
                             << "pnglumora " PNGLUMORA_VERSION "\n"
                             << QString() << false;
    QTest::newRow("unknown long option")
        << QStringList{"--bogus", "a.png"} << NoDisplay << 2 << QString()
        << UsageError("unknown option '--bogus'") << false;
    QTest::newRow("unknown short option") << QStringList{"-x"} << NoDisplay << 2 << QString()
                                          << UsageError("unknown option '-x'") << false;
    QTest::newRow("screenshot without OUT")
        << QStringList{"--screenshot"} << NoDisplay << 2 << QString()
        << UsageError("option '--screenshot' needs an argument OUT.png") << false;
    QTest::newRow("Qt option without its value")
        << QStringList{"@GOOD", "-platform"} << NoDisplay << 2 << QString()
        << UsageError("option '-platform' needs an argument") << false;
    QTest::newRow("Qt option with two dashes without its value")
        << QStringList{"--style"} << NoDisplay << 2 << QString()
        << UsageError("option '--style' needs an argument") << false;
    // Qt's own options reach Qt: -platform overrides the platform that does not exist.
    QTest::newRow("Qt platform option")
        << QStringList{"-platform", "offscreen", "--screenshot", "@OUT", "@GOOD"} << NoDisplay << 0
        << QString() << "~" << true;
    QTest::newRow("Qt options with = and flags")
        << QStringList{"-style=fusion", "-reverse", "--screenshot=@OUT", "@GOOD"} << Offscreen << 0
        << QString() << "~" << true;
    // After "--" a name that begins with "-" is a file name.
    QTest::newRow("double dash ends the options")
        << QStringList{"--screenshot", "@OUT", "--", "--bogus"} << Offscreen << 1 << QString()
        << "~pnglumora: --bogus: No such file or directory\n"
        << true;
    QTest::newRow("missing file") << QStringList{"--screenshot", "@OUT", "nope.png"} << Offscreen
                                  << 1 << QString()
                                  << "~pnglumora: nope.png: No such file or directory\n"
                                  << true;
    QTest::newRow("directory") << QStringList{"--screenshot", "@OUT", "@DIR"} << Offscreen << 1
                               << QString() << "~: Is a directory\n"
                               << true;
    QTest::newRow("second file name")
        << QStringList{"--screenshot", "@OUT", "@GOOD", "other.png"} << Offscreen << 1 << QString()
        << "~pnglumora: other.png: not opened" << true;
    QTest::newRow("good file") << QStringList{"--screenshot", "@OUT", "@GOOD"} << Offscreen << 0
                               << QString() << "~" << true;
  }

  void programCommandLine() {
    QFETCH(QStringList, Arguments);
    QFETCH(QString, Platform);
    QFETCH(int, ExitCode);
    QFETCH(QString, Output);
    QFETCH(QString, Errors);
    QFETCH(bool, Screenshot);
    const QString Good = QString::fromStdString(PngBuilder()
                                                    .Ihdr(3, 2, 8, 0)
                                                    .ImageData(Bytes(2 * 4, 0))
                                                    .Iend()
                                                    .WriteFile("command-line-good.png"));
    const QString Dir = QString::fromStdString(TestTempDir());
    const QString Out = Dir + "/command-line-shot.png";
    QFile::remove(Out);
    for (QString& A : Arguments)
      A.replace("@GOOD", Good).replace("@DIR", Dir).replace("@OUT", Out);
    const TRun Run = RunProgram(LUMORA_PROGRAM, Arguments, Platform);
    QVERIFY2(Run.Finished, "the program waited");
    QCOMPARE(Run.ExitCode, ExitCode);
    QVERIFY2(Run.Output.startsWith(Output), qPrintable(Run.Output));
    if (Errors.startsWith("~"))
      QVERIFY2(Run.Errors.contains(Errors.mid(1)), qPrintable(Run.Errors));
    else
      QCOMPARE(Run.Errors, Errors);
    QCOMPARE(QFile::exists(Out), Screenshot);
    QFile::remove(Out);
    QFile::remove(Good);
  }

  // The parsing itself: where each argument goes.
  void programArguments() {
    const char* Argv[] = {"pnglumora", "-display", ":1", "a.png", "--screenshot",
                          "o.png",     "-reverse", "--", "-b"};
    const TProgramArguments Parsed = ParseProgramArguments(9, Argv);
    QVERIFY(Parsed.Action == TProgramArguments::TAction::Run);
    QCOMPARE(Parsed.QtArguments,
             (std::vector<std::string>{"pnglumora", "-display", ":1", "-reverse"}));
    QCOMPARE(Parsed.File.value_or(""), std::string("a.png"));
    QCOMPARE(Parsed.ScreenshotFile.value_or(""), std::string("o.png"));
    QCOMPARE(Parsed.ExtraFiles, std::vector<std::string>{"-b"});
    const char* Lone[] = {"pnglumora", "-"};
    QCOMPARE(ParseProgramArguments(2, Lone).File.value_or(""), std::string("-"));
    QVERIFY(FileProblem(TestTempDir()).has_value());
    QVERIFY(!FileProblem(LUMORA_PROGRAM).has_value());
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
