// The animation bar under the preview: shown only while an animated file is open, which opens
// paused on the default image; play, pause, next and previous by button and key, each frame
// on the preview as the composer gives it and its number and delay on the bar, the loop count
// and the shortest delay, all by a fake clock; a frame that cannot be composed stops the play.
#include "AnimationFixtures.h"
#include "WindowTesting.h"

#include "png32/AnimationComposer.h"
#include "viewer/AnimationBar.h"
#include "viewer/LayoutPane.h"
#include "viewer/PreviewControls.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <filesystem>
#include <memory>

using namespace animation_fixtures;

namespace {

TPixels PixelsOf(const TBitmap32& Bitmap) {
  const TColor32* Bits = Bitmap.Bits();
  return Bits ? TPixels(Bits, Bits + int64_t{Bitmap.GetWidth()} * Bitmap.GetHeight()) : TPixels{};
}

// Five frames of 12 x 10 RGBA whose delays are 0, 70, 140, 210 and 280 ms (the first and the
// fourth with a denominator of 0, which counts as 100), played twice.
TTestAnimation Animation() {
  TTestAnimation A = AnimationFixtures()[0];
  A.Frames.resize(5);
  A.Plays = 2;
  return A;
}

} // namespace

class AnimationBarTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TFmPngLumora> Window;
  QStringList Errors;
  int64_t Now = 0;
  std::string Path;

  TAnimationBar* Bar() { return Window->AnimationBar; }
  void Open(const Bytes& File) {
    Path = PngBuilder(false).Raw(File).WriteFile("animation-bar.png");
    Window->LoadFromFile(Path);
    Bar()->SetClock([this] { return Now; });
  }
  // The preview shows frame Index of the reference frames.
  bool Shows(const std::vector<TPixels>& Frames, size_t Index) {
    return PixelsOf(Window->ImgView32->Bitmap()) == Frames.at(Index);
  }

private slots:
  void init() {
    OpenTestWindow(Window, Errors);
    Now = 1000;
  }
  void cleanup() {
    CloseTestWindow(Window);
    if (!Path.empty())
      std::filesystem::remove(Path);
  }

  void OpensPausedOnTheDefaultImage() {
    Open(Animation().File());
    QVERIFY(Bar()->isVisible());
    QVERIFY(!Bar()->Player().Playing());
    QCOMPARE(Bar()->StatusText(), QString("Default image · 5 frames · plays 2"));
    // The preview is the image as the window decodes it, without the composer.
    TBitmap32 Decoded;
    Decoded.Assign(Window->PngFile());
    QCOMPARE(PixelsOf(Window->ImgView32->Bitmap()), PixelsOf(Decoded));
    QVERIFY(Errors.isEmpty());
  }

  // In File Layout mode, selecting the second fcTL row (by the table, as the user does) puts
  // that frame as composed on the preview, the bar paused on it; another row leaves it, and
  // it stays when the mode ends. With the default image as frame 0 and without it.
  void FileLayoutFcTLShowsItsFrame_data() {
    QTest::addColumn<bool>("DefaultImageIsFrame");
    QTest::newRow("default image is frame 0") << true;
    QTest::newRow("default image is no frame") << false;
  }
  void FileLayoutFcTLShowsItsFrame() {
    QFETCH(bool, DefaultImageIsFrame);
    std::optional<TTestAnimation> Found;
    for (const TTestAnimation& A : AnimationFixtures())
      if (A.DefaultImageIsFrame == DefaultImageIsFrame && A.Frames.size() >= 3) {
        Found = A;
        break;
      }
    QVERIFY(Found);
    const std::vector<TPixels> Frames = ReferenceFrames(*Found);
    QVERIFY(Frames.at(1) != Frames.at(0));
    Open(Found->File());
    TBitmap32 Decoded;
    Decoded.Assign(Window->PngFile());
    Window->MIFileLayout->trigger();
    TLayoutPane* Pane = Window->LayoutPane;
    Pane->WaitForWalk();
    QVERIFY(Pane->isVisible());
    std::vector<int> FrameRows, OtherRows;
    for (size_t R = 0; R < Pane->Layout().Rows.size(); ++R)
      (Pane->Layout().Rows[R].Is("fcTL") ? FrameRows : OtherRows).push_back(static_cast<int>(R));
    QCOMPARE(FrameRows.size(), Found->Frames.size());
    // The summary names the frame the preview shows.
    QVERIFY(Pane->Layout().Rows[size_t(FrameRows[1])].Summary.starts_with("frame 1, "));
    // Selecting another row first leaves the default image.
    Pane->Table->setCurrentIndex(Pane->Table->model()->index(OtherRows.back(), 0));
    QCOMPARE(PixelsOf(Window->ImgView32->Bitmap()), PixelsOf(Decoded));
    QVERIFY(!Pane->FrameView->isVisible());
    QCOMPARE(Bar()->Player().Frame(), -1);

    Bar()->TogglePlay(); // playing: the selection pauses it
    QVERIFY(Bar()->Player().Playing());
    Pane->Table->setCurrentIndex(Pane->Table->model()->index(FrameRows[1], 0));
    QCOMPARE(Bar()->Player().Frame(), 1);
    QVERIFY(Shows(Frames, 1));
    QVERIFY(Pane->FrameView->isVisible());
    QCOMPARE(PixelsOf(Pane->FrameView->Bitmap()), Frames.at(1));
    QVERIFY(!Bar()->Player().Playing());
    QVERIFY(Bar()->StatusText().startsWith(
        QString("Frame 2 of %1 · ").arg(static_cast<int>(Found->Frames.size()))));
    // Back to an earlier frame: composed anew from the start of the play.
    Pane->Table->setCurrentIndex(Pane->Table->model()->index(FrameRows[0], 0));
    QVERIFY(Shows(Frames, 0));
    Pane->SelectRow(FrameRows[1]);
    QVERIFY(Shows(Frames, 1));
    // A row that is no fcTL changes nothing.
    Pane->Table->setCurrentIndex(Pane->Table->model()->index(OtherRows.back(), 0));
    QVERIFY(Shows(Frames, 1));
    QCOMPARE(PixelsOf(Pane->FrameView->Bitmap()), Frames.at(1));
    QCOMPARE(Bar()->Player().Frame(), 1);
    Window->MIFileLayout->trigger();
    QVERIFY(!Pane->isVisible());
    QVERIFY(Shows(Frames, 1));
    // The next file hides the pane's frame.
    Window->LoadFromFile(LUMORA_SAMPLE_PNG);
    Window->MIFileLayout->trigger();
    QVERIFY(!Pane->FrameView->isVisible());
    Window->MIFileLayout->trigger();
    QVERIFY(Errors.isEmpty());
  }

  void StillFileHasNoBar() {
    Open(Animation().File());
    QVERIFY(Bar()->isVisible());
    Window->LoadFromFile(LUMORA_SAMPLE_PNG);
    QVERIFY(!Bar()->isVisible());
    QVERIFY(!Bar()->IsOpen());
  }

  void PlaysFrameByFrameByTheClock() {
    const TTestAnimation A = Animation();
    const std::vector<TPixels> Frames = ReferenceFrames(A);
    Open(A.File());
    QTest::mouseClick(Bar()->PlayButton, Qt::LeftButton);
    QVERIFY(Bar()->Player().Playing());
    QCOMPARE(Bar()->PlayButton->text(), QString("Pause"));
    QVERIFY(Shows(Frames, 0));
    QCOMPARE(Bar()->StatusText(), QString("Frame 1 of 5 · delay 0 ms, played as 10 ms · plays 2"));
    // Not yet due: nothing changes.
    Now += 9;
    Bar()->Advance();
    QCOMPARE(Bar()->Player().Frame(), 0);
    Now += 1;
    Bar()->Advance();
    QVERIFY(Shows(Frames, 1));
    QCOMPARE(Bar()->StatusText(), QString("Frame 2 of 5 · delay 70 ms · plays 2"));
    Now += 70;
    Bar()->Advance();
    QVERIFY(Shows(Frames, 2));
    Now += 140;
    Bar()->Advance();
    Now += 210;
    Bar()->Advance();
    QVERIFY(Shows(Frames, 4));
    // After the last frame the second play starts on a cleared canvas.
    Now += 280;
    Bar()->Advance();
    QVERIFY(Shows(Frames, 0));
    QCOMPARE(Bar()->Player().PlaysDone(), 1u);
    for (int I = 0; I < 4; ++I) {
      Now += 1000;
      Bar()->Advance();
    }
    QVERIFY(Shows(Frames, 4));
    // The end of the last play: the last frame stays, paused.
    Now += 1000;
    Bar()->Advance();
    QVERIFY(!Bar()->Player().Playing());
    QVERIFY(Shows(Frames, 4));
    QCOMPARE(Bar()->PlayButton->text(), QString("Play"));
    // Play again starts from the first frame.
    QTest::mouseClick(Bar()->PlayButton, Qt::LeftButton);
    QVERIFY(Shows(Frames, 0));
  }

  void PauseNextAndPreviousByButtonsAndKeys() {
    const TTestAnimation A = Animation();
    const std::vector<TPixels> Frames = ReferenceFrames(A);
    Open(A.File());
    QTest::keyClick(Window.get(), Qt::Key_Space);
    QVERIFY(Bar()->Player().Playing());
    QTest::keyClick(Window.get(), Qt::Key_Space);
    QVERIFY(!Bar()->Player().Playing());
    Now += 10000;
    Bar()->Advance();
    QCOMPARE(Bar()->Player().Frame(), 0); // paused: the clock moves nothing

    QTest::mouseClick(Bar()->NextButton, Qt::LeftButton);
    QVERIFY(Shows(Frames, 1));
    QTest::keyClick(Window.get(), Qt::Key_Period);
    QVERIFY(Shows(Frames, 2));
    QCOMPARE(Bar()->StatusText(), QString("Frame 3 of 5 · delay 140 ms · plays 2"));
    QTest::mouseClick(Bar()->PreviousButton, Qt::LeftButton);
    QVERIFY(Shows(Frames, 1));
    QTest::keyClick(Window.get(), Qt::Key_Comma);
    QTest::keyClick(Window.get(), Qt::Key_Comma);
    QVERIFY(Shows(Frames, 4)); // before the first comes the last
    QTest::keyClick(Window.get(), Qt::Key_Period);
    QVERIFY(Shows(Frames, 0));
    // Next while playing pauses on the next frame.
    QTest::mouseClick(Bar()->PlayButton, Qt::LeftButton);
    QTest::mouseClick(Bar()->NextButton, Qt::LeftButton);
    QVERIFY(!Bar()->Player().Playing());
    QVERIFY(Shows(Frames, 1));
    QVERIFY(Errors.isEmpty());
  }

  void FrameThatCannotBeComposedEndsThePlay() {
    // Frame 3's data does not inflate: the play stops on frame 2 and names the problem.
    const TTestAnimation A = Animation();
    TChunks Chunks = A.Chunks();
    for (auto& [Name, Data] : Chunks)
      if (Name == "fdAT" && (Data[3] == 7))
        std::fill(Data.begin() + 6, Data.end(), uint8_t{0xFF});
    const std::vector<TPixels> Frames = ReferenceFrames(A);
    Open(A.FileOf(Chunks));
    QTest::mouseClick(Bar()->PlayButton, Qt::LeftButton);
    for (int I = 0; I < 3; ++I) {
      Now += 1000;
      Bar()->Advance();
    }
    QVERIFY(!Bar()->Player().Playing());
    QCOMPARE(Bar()->Player().FrameCount(), 3);
    QVERIFY(Shows(Frames, 2));
    QCOMPARE(Bar()->StatusText(), QString("Frame 3 of 3 · delay 140 ms · plays 2 · frame 3: "
                                          "Error during decompression"));
    QVERIFY(Errors.isEmpty());
  }

  void FrameReadoutAndTheTransparencyToggle() {
    const TTestAnimation A = Animation();
    const std::vector<TPixels> Frames = ReferenceFrames(A);
    Open(A.File());
    QCOMPARE(Window->PreviewControls().PanelText(), std::string());
    QTest::mouseClick(Bar()->NextButton, Qt::LeftButton);
    QTest::mouseClick(Bar()->NextButton, Qt::LeftButton);
    QCOMPARE(QString::fromStdString(Window->PreviewControls().PanelText()),
             QString("Frame 2 of 5 · delay 70 ms · plays 2"));
    // Redrawing the default image with tRNS turned on gives the preview back to the frame.
    Window->PreviewControls().MIApplyTransparency->setChecked(true);
    QVERIFY(Shows(Frames, 1));
    Window->LoadFromFile(LUMORA_SAMPLE_PNG);
    QCOMPARE(Window->PreviewControls().PanelText(), std::string());
  }

  void AFailedOpenClosesTheAnimation() {
    // The bar never plays a document whose chunks have gone: a file that fails to load closes
    // it, and the clock moves nothing afterwards.
    Open(Animation().File());
    QTest::mouseClick(Bar()->PlayButton, Qt::LeftButton);
    const std::string Broken = PngBuilder().Ihdr(1, 1, 8, 0).WriteFile("animation-broken.png");
    QVERIFY_THROWS_EXCEPTION(std::exception, Window->LoadFromFile(Broken));
    std::filesystem::remove(Broken);
    QVERIFY(!Bar()->IsOpen());
    QVERIFY(!Bar()->isVisible());
    Now += 10000;
    Bar()->Advance();
    QTest::keyClick(Window.get(), Qt::Key_Period);
    QCOMPARE(Bar()->Player().FrameCount(), 0);
  }

  void PlayerStateMachine() {
    TAnimationPlayer Player;
    Player.Open({0, 50}, 0);
    QCOMPARE(Player.Frame(), -1);
    QCOMPARE(Player.Deadline(), std::optional<int64_t>());
    Player.Play(100);
    QCOMPARE(Player.Deadline(), std::optional<int64_t>(110)); // the floor of a delay of 0
    // A late tick shows one frame, and the next stays at least the floor from then.
    QVERIFY(Player.Tick(500));
    QCOMPARE(Player.Frame(), 1);
    QCOMPARE(Player.Deadline(), std::optional<int64_t>(510));
    QVERIFY(Player.Tick(510));
    QCOMPARE(Player.Frame(), 0); // plays endlessly
    QCOMPARE(Player.PlaysDone(), 1u);
    Player.Truncate(1);
    QCOMPARE(Player.FrameCount(), 1);
    Player.Close();
    Player.Play(0);
    QVERIFY(!Player.Playing());
  }
};

QTEST_MAIN(AnimationBarTest)
#include "AnimationBarTest.moc"
