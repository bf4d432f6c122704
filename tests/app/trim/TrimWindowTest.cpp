// The trim page and the preview window with the real player (SDL on its dummy video and disk
// audio drivers): marking a range, the position bar, the near-end stop, volume, bad files,
// closing, and the hand-over of the range to the dialog.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <fstream>
#include <vector>

#include "Fixtures.h"
#include "PlayerPanel.h"
#include "PreviewWindow.h"
#include "SettingsDialog.h"
#include "SteppedClip.h"
#include "TestSupport.h"
#include "TrimPage.h"
#include "TrimTestSupport.h"

using namespace quorlane;
using namespace quorlane::gui;

namespace {

// Every QTRY_*_WITH_TIMEOUT and qWaitFor below uses this ceiling.
constexpr int Wait = 30000;  // ms; generous for a loaded machine
// One second in the panel's microsecond positions.
constexpr int64_t Sec = 1000000;

// Seeks to `us` and pauses through the play button at the first position reported within the
// second after it; answers the last position the panel knows then (what "Set start" reads).
int64_t PlayUntil(TPlayerPanel* panel, int64_t us)
{
    int64_t reached = -1;
    // The handler is attached to the panel's own positionChanged. A position in [us, us + Sec)
    // that arrives while playing (tag 1) is the one that pauses.
    auto link = QObject::connect(panel, &TPlayerPanel::positionChanged, panel, [&](qint64 pts) {
        if (reached < 0 && pts >= us && pts < us + Sec && panel->playTag() == 1) {
            // Pausing serves queued player calls: later positions re-enter here.
            reached = pts;
            panel->bbPlayClick();
        }
    });
    // The connection exists before the seek so no position is missed. A paused panel (tag 2) is
    // resumed so positions keep arriving.
    panel->player()->Seek(us);
    if (panel->playTag() == 2) panel->bbPlayClick();
    const bool ok = QTest::qWaitFor([&] { return reached >= 0; }, Wait);
    // Disconnected before returning because the lambda refers to this call's locals.
    QObject::disconnect(link);
    // On a timeout the answer is -1, which each caller's range check rejects.
    return ok ? panel->positionUs() : -1;
}

// S16 samples the disk audio driver wrote.
std::vector<int16_t> ReadSamples(const std::string& path)
{
    // The whole file is read as bytes. Samples are copied in host byte order, and an odd trailing
    // byte is dropped by the division by 2.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

}  // namespace

// Tests drive TPlayerPanel directly, in TfrmSettings through TTrimPage::addTo, and in TfrmPreview.
// Each waits on the panel's play tag (0 stopped, 1 playing, 2 paused, as the checks use them) and
// its microsecond positions.
class TrimWindowTest : public QObject {
    Q_OBJECT

    test::TempDir dir_;
    QString stepped_;  // 6 s, picture and tone change every second
    QString long_;     // 60 s
    QString short_;    // 1.5 s
    // Made with MakeClip rather than as a stepped clip, so it has sound and no video.
    QString audioOnly_;

    // Writes the clip into the test folder and returns its path.
    QString make(fixtures::SteppedClipSpec clipSpec) { return QString::fromStdString(fixtures::MakeSteppedClip(dir_.str(), clipSpec)); }

private slots:
    void initTestCase()
    {
        fixtures::LoadLibraries();
        TPlayerPanel::setLibraryFolder(std::wstring(test::DllDir(), test::DllDir() + std::strlen(test::DllDir())));
        test::RecordMessages();
        // The disk audio driver's output stays in the test's folder.
        setenv("SDL_DISKAUDIOFILE", dir_.file("sdlaudio.raw").c_str(), 1);
        stepped_ = make({});
        fixtures::SteppedClipSpec longSpec;
        longSpec.name = "long.mp4";
        longSpec.seconds = 60;
        longSpec.fps = 5;
        // 5 fps with a keyframe every 5 frames gives one keyframe per second over the 60 s clip.
        longSpec.keyframeInterval = 5;
        long_ = make(longSpec);
        fixtures::SteppedClipSpec shortSpec;
        shortSpec.name = "short.mp4";
        shortSpec.seconds = 1.5;
        short_ = make(shortSpec);
        audioOnly_ = QString::fromStdString(fixtures::MakeClip(dir_.str(), fixtures::AudioOnlyClip()));
    }

    // badFiles counts messages, so each test starts from an empty list.
    void init() { test::ShownMessages().clear(); }

    // Set start at 10 s of 60 s, then set end at 40 s, then set end at 5 s (before the start).
    void marksFollowThePlayer()
    {
        // The dialog has no parent window. The page is added before show, and Set start stays
        // disabled until the page is playing.
        TfrmSettings dialog;
        dialog.FileName = long_;
        TTrimPage* page = TTrimPage::addTo(dialog);
        QVERIFY(!page->bbSetStart->isEnabled());
        dialog.pages()->setCurrentWidget(page);
        dialog.show();
        TPlayerPanel* panel = page->panel();
        QTRY_COMPARE_WITH_TIMEOUT(panel->playTag(), 1, Wait);
        QVERIFY(page->bbSetStart->isEnabled());
        const int64_t duration = panel->durationUs();
        // The reported duration must be within half a second of 60 s.
        QVERIFY2(std::abs(duration - 60 * Sec) < Sec / 2, qPrintable(QString::number(duration)));

        const int64_t at10 = PlayUntil(panel, 10 * Sec);
        QVERIFY2(at10 >= 10 * Sec && at10 < 11 * Sec, qPrintable(QString::number(at10)));
        // Setting the start keeps the end at the file's end. For at10 of 10.3 s, that gives 10300
        // ms and about 60000 − 10300 = 49700 ms.
        page->bbSetStartClick();
        QCOMPARE(page->range().TrimStartMs, at10 / 1000);
        QCOMPARE(page->range().TrimDurationMs, duration / 1000 - at10 / 1000);
        QVERIFY(std::abs(page->range().TrimDurationMs - 50000) < 1000);
        // The dialog's fields already follow the page at this point, before any OK.
        QVERIFY(dialog.trimChanged());
        QCOMPARE(dialog.TrimStartMs, page->range().TrimStartMs);
        QCOMPARE(page->edtTrimStart->text(), QString::fromStdString(core::TrimTimeText(at10 / 1000)));
        // The bar's selection starts at the bar's current value, which is where the mark was made.
        QCOMPARE(panel->tbPreview->selection().Start, panel->tbPreview->value());

        const int64_t at40 = PlayUntil(panel, 40 * Sec);
        QVERIFY2(at40 >= 40 * Sec && at40 < 41 * Sec, qPrintable(QString::number(at40)));
        // The start stays where it was, and the duration becomes end ms minus start ms, about 30
        // s.
        page->bbSetEndClick();
        QCOMPARE(page->range().TrimStartMs, at10 / 1000);
        QCOMPARE(page->range().TrimDurationMs, at40 / 1000 - at10 / 1000);
        QVERIFY(std::abs(page->range().TrimDurationMs - 30000) < 1000);
        QCOMPARE(dialog.TrimDurationMs, page->range().TrimDurationMs);
        QCOMPARE(page->edtTrimEnd->text(), QString::fromStdString(core::TrimTimeText(at40 / 1000)));

        const int64_t at5 = PlayUntil(panel, 5 * Sec);
        QVERIFY2(at5 >= 5 * Sec && at5 < 6 * Sec, qPrintable(QString::number(at5)));
        // An end before the start moves the start to 0, so the duration becomes the 5 s position
        // in ms.
        page->bbSetEndClick();
        QCOMPARE(page->range().TrimStartMs, int64_t(0));
        QCOMPARE(page->range().TrimDurationMs, at5 / 1000);
        QCOMPARE(panel->tbPreview->selection().Start, 0);
        QCOMPARE(dialog.TrimStartMs, int64_t(0));

        // Typed times follow the same rules; a time past the file is refused and shown back.
        page->edtTrimEnd->setText(QStringLiteral("0:00:20.500"));
        emit page->edtTrimEnd->editingFinished();
        // With the start at 0, typing 20.5 s as the end gives {0, 20500}. Typing a start of 8 s
        // then keeps that end, which gives {8000, 12500}.
        QCOMPARE(page->range(), (core::TrimRange{0, 20500}));
        page->edtTrimStart->setText(QStringLiteral("0:00:08"));
        emit page->edtTrimStart->editingFinished();
        QCOMPARE(page->range(), (core::TrimRange{8000, 12500}));
        page->edtTrimEnd->setText(QStringLiteral("2:00:00"));
        emit page->edtTrimEnd->editingFinished();
        // Two hours is past the 60 s file, so the range is unchanged and the field shows the
        // previous end again.
        QCOMPARE(page->range(), (core::TrimRange{8000, 12500}));
        QCOMPARE(page->edtTrimEnd->text(), QStringLiteral("0:00:20.500"));
        QCOMPARE(dialog.TrimDurationMs, 12500);
    }

    void barReleaseSeeksOnlyWhenThePrimaryButtonIsUp_data()
    {
        QTest::addColumn<int>("released");  // the button released
        QTest::addColumn<int>("held");      // buttons still held after it
        QTest::addColumn<bool>("seeks");
        QTest::newRow("primary released") << int(Qt::LeftButton) << int(Qt::NoButton) << true;
        QTest::newRow("other released, primary held") << int(Qt::RightButton) << int(Qt::LeftButton) << false;
    }

    void barReleaseSeeksOnlyWhenThePrimaryButtonIsUp()
    {
        QFETCH(int, released);
        QFETCH(int, held);
        QFETCH(bool, seeks);
        // A standalone panel, not in a dialog. Its libraries are loaded after show and before
        // play.
        TPlayerPanel panel(TPlayerPanel::Kind::Preview);
        panel.setFileName(stepped_);
        panel.show();
        QVERIFY(panel.loadLibraries());
        panel.bbPlayClick();
        QTRY_VERIFY_WITH_TIMEOUT(panel.positionUs() >= Sec / 2, Wait);
        TPositionBar* bar = panel.tbPreview;
        // The target is 4.5 s. BarPositionOf turns it into bar units from the duration and the
        // bar's maximum, and pointOf turns that into a pixel.
        const int64_t target = Sec * 9 / 2;
        const QPoint point = bar->pointOf(core::BarPositionOf(target, panel.durationUs(), bar->maximum()));

        // Pressing on the bar pauses: the label says "Pause" and the tag is 2.
        test::SendMouse(bar, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, point);
        QCOMPARE(panel.labState->text(), QStringLiteral("Pause"));
        QCOMPARE(panel.playTag(), 2);
        const int64_t paused = panel.positionUs();
        // In both rows the release resumes playback. Whether it also seeks depends on the buttons
        // still held.
        test::SendMouse(bar, QEvent::MouseButtonRelease, Qt::MouseButton(released), Qt::MouseButtons(held), point);
        QCOMPARE(panel.labState->text(), QStringLiteral("Play"));
        QCOMPARE(panel.playTag(), 1);

        // Either the position jumps to the released place, or playback goes on from the pause.
        bool jumped = false;
        auto link = connect(&panel, &TPlayerPanel::positionChanged, this, [&](qint64 pts) {
            // Any position within a quarter second before the target counts as a jump.
            if (pts >= target - Sec / 4) jumped = true;
        });
        // The wait ends either on a jump or once playback has moved a third of a second past the
        // pause, which is how the no-seek row finishes.
        QVERIFY(QTest::qWaitFor([&] { return jumped || panel.positionUs() > paused + Sec / 3; }, Wait));
        disconnect(link);
        QCOMPARE(jumped, seeks);
        // The second row leaves the primary button down, so a final release ends that press.
        if (held & Qt::LeftButton) test::SendMouse(bar, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, point);
    }

    void keysStepTheBar()
    {
        TPlayerPanel panel(TPlayerPanel::Kind::Preview);
        panel.setFileName(stepped_);
        panel.show();
        QVERIFY(panel.loadLibraries());
        panel.bbPlayClick();
        // Playback must first pass 1.5 s so that Home has somewhere to go back from.
        QTRY_VERIFY_WITH_TIMEOUT(panel.positionUs() > Sec * 3 / 2, Wait);
        TPositionBar* bar = panel.tbPreview;
        bar->setFocus();
        // Home: back to the start.
        QTest::keyClick(bar, Qt::Key_Home);
        QCOMPARE(bar->value(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(panel.positionUs() < Sec, Wait);
        // An arrow steps the bar and seeks there.
        QSignalSpy moved(bar, &TPositionBar::keyMoved);
        QTest::keyClick(bar, Qt::Key_Right);
        QCOMPARE(moved.count(), 1);
        // End: the seek lands at the end and playback ends by itself.
        QTest::keyClick(bar, Qt::Key_End);
        QCOMPARE(bar->value(), bar->maximum());
        // After End, playback finishes by itself: tag 0 and the label "Ready".
        QTRY_COMPARE_WITH_TIMEOUT(panel.playTag(), 0, Wait);
        QCOMPARE(panel.labState->text(), QStringLiteral("Ready"));
    }

    // Uses the 1.5 s clip so the end is reached quickly.
    void stopsItselfNearTheEnd()
    {
        TfrmSettings dialog;
        dialog.FileName = short_;
        TTrimPage* page = TTrimPage::addTo(dialog);
        dialog.pages()->setCurrentWidget(page);
        dialog.show();
        TPlayerPanel* panel = page->panel();
        QTRY_COMPARE_WITH_TIMEOUT(panel->playTag(), 1, Wait);
        // The page's Timer is active only near the end, once the position is within 0.2 s of the
        // duration.
        QTRY_VERIFY_WITH_TIMEOUT(page->Timer->isActive(), Wait);
        QVERIFY(panel->positionUs() + 200000 >= panel->durationUs());
        // The timer presses stop: the bar and the labels are reset, which only stop does.
        QTRY_VERIFY_WITH_TIMEOUT(!page->Timer->isActive(), Wait);
        QCOMPARE(panel->playTag(), 0);
        QCOMPARE(panel->labPosition->text(), QString());
        QCOMPARE(panel->labDuration->text(), QString());
        QCOMPARE(panel->tbPreview->value(), 0);
    }

    // The bar's value reaches the player when a file opens and when it moves; above 128 it
    // boosts, clipped; "Mute" silences.
    void volumeScalesTheSound()
    {
        // The cases expect a gain of volume / 128, so 100 gives 0.78 and 192 gives 1.5. The
        // expected peak is min(level * gain, 1) * 32767. For example, 0.4 * 1.5 = 0.6 gives 19660,
        // while 0.8 * 1.5 = 1.2 clips to 32767.
        const struct {
            const char* name;
            int volume;
            bool mute;
            double level;  // the clip's sine peak
            double gain;
        } cases[] = {
            {"0", 0, false, 0.4, 0.0},           {"100", 100, false, 0.4, 100.0 / 128},
            {"128", 128, false, 0.4, 1.0},        {"192", 192, false, 0.4, 1.5},
            {"192 clipped", 192, false, 0.8, 1.5}, {"muted", 128, true, 0.4, 0.0},
        };
        std::map<double, QString> clips;  // by tone level
        for (double level : {0.4, 0.8}) {
            fixtures::SteppedClipSpec clipSpec;
            // Two 2 s Matroska clips, one per tone level, each made once and shared by the cases
            // that use it.
            clipSpec.name = std::string("tone-") + (level > 0.5 ? "loud" : "soft") + ".mkv";
            clipSpec.videoCodec = "mpeg4";
            clipSpec.audioCodec = "pcm_s16le";  // exact sample values
            clipSpec.seconds = 2;
            clipSpec.toneLevel = level;
            clips[level] = make(clipSpec);
        }
        for (const auto& c : cases) {
            const QString clip = clips.at(c.level);
            const std::string raw = dir_.file(std::string("volume-") + c.name + ".raw");
            // Each case writes to its own raw file. The last line of the test points the driver
            // back at sdlaudio.raw.
            setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);

            TPlayerPanel panel(TPlayerPanel::Kind::Preview);
            panel.setFileName(clip);
            // Volume and mute are set before play. The check after play shows the player receives
            // them when the file opens.
            panel.tbVolume->setValue(c.volume);
            panel.cbMute->setChecked(c.mute);
            panel.show();
            QVERIFY(panel.loadLibraries());
            panel.bbPlayClick();
            QVERIFY2(panel.playTag() == 1, c.name);
            QCOMPARE(panel.player()->AudioVolume(), c.volume);
            // The test waits for playback to end by itself (tag 0), and the file is read only
            // after shutDown.
            QVERIFY2(QTest::qWaitFor([&] { return panel.playTag() == 0; }, Wait), c.name);
            panel.shutDown();

            const std::vector<int16_t> samples = ReadSamples(raw);
            // The test requires more than one second of samples at the 22050 per second that the
            // crossing rate below assumes.
            QVERIFY2(samples.size() > 22050, c.name);
            // The steady middle of the sound.
            const size_t from = samples.size() / 4, to = samples.size() * 3 / 4;
            int peak = 0;
            size_t atTop = 0, crossings = 0;
            for (size_t i = from; i < to; ++i) {
                peak = std::max(peak, std::abs(int(samples[i])));
                if (std::abs(int(samples[i])) >= 32000) ++atTop;
                if (i > from && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
            }
            const double expected = std::min(c.level * c.gain, 1.0) * 32767;
            qInfo("volume %s: peak %d of expected %.0f, %.1f%% of samples at full scale", c.name, peak, expected,
                  100.0 * atTop / double(to - from));
            // The tolerance is 3% plus 2. When the expected peak is 0 (volume 0 or muted), the
            // peak may be at most 2.
            QVERIFY2(std::abs(peak - expected) <= expected * 0.03 + 2,
                     qPrintable(QStringLiteral("%1: peak %2, expected %3").arg(c.name).arg(peak).arg(expected)));
            // Only the "192 clipped" case exceeds full scale (1.2 > 1).
            if (c.level * c.gain > 1.0) {
                // Clipped flat tops, not wrapped-around samples: a wrap would leave few samples
                // at full scale and add zero crossings (tones of 300..1300 Hz over a second).
                QVERIFY2(atTop > (to - from) / 5, c.name);
                const double seconds = double(to - from) / 22050.0;
                // The highest tone, 1300 Hz, crosses zero 2600 times a second, so the limit of
                // 2800 leaves a little margin.
                QVERIFY2(crossings / seconds < 2 * 1400, c.name);
            }
        }
        setenv("SDL_DISKAUDIOFILE", dir_.file("sdlaudio.raw").c_str(), 1);
    }

    void volumeBarFollowsWhilePlaying()
    {
        TPlayerPanel panel(TPlayerPanel::Kind::Preview);
        panel.setFileName(stepped_);
        // The defaults are value 100, maximum 192 and ticks every 20.
        QCOMPARE(panel.tbVolume->value(), 100);
        QCOMPARE(panel.tbVolume->maximum(), 192);
        QCOMPARE(panel.tbVolume->tickInterval(), 20);
        panel.show();
        QVERIFY(panel.loadLibraries());
        panel.bbPlayClick();
        QCOMPARE(panel.player()->AudioVolume(), 100);
        // Changes made while playing reach the player at once.
        panel.tbVolume->setValue(150);
        QCOMPARE(panel.player()->AudioVolume(), 150);
        panel.cbMute->click();
        QVERIFY(panel.player()->Mute());
    }

    void badFiles()
    {
        // A file the player cannot open: its reason, and the play button stays at rest.
        TPlayerPanel panel(TPlayerPanel::Kind::Preview);
        panel.setFileName(QString::fromStdString(fixtures::MakeBroken(dir_.str(), fixtures::Broken::RandomBytes)));
        panel.show();
        QVERIFY(panel.loadLibraries());
        panel.bbPlayClick();
        // The failed play leaves tag 0 and exactly one message, which equals the player's
        // LastErrMsg.
        QCOMPARE(panel.playTag(), 0);
        QCOMPARE(test::ShownMessages().size(), 1);
        QCOMPARE(test::ShownMessages().front(), QString::fromStdString(panel.player()->LastErrMsg()));
        QVERIFY(!test::ShownMessages().front().isEmpty());

        // Sound only: it plays and its position moves.
        test::ShownMessages().clear();
        // The same panel is reused after the failure.
        panel.setFileName(audioOnly_);
        panel.bbPlayClick();
        QCOMPARE(panel.playTag(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(panel.positionUs() > 0, Wait);
        QCOMPARE(panel.labState->text(), QStringLiteral("Play"));
        QVERIFY(test::ShownMessages().isEmpty());
    }

    void previewPlaysOnShowAndStopClosesWithOk()
    {
        QWidget main;
        main.setGeometry(100, 80, 900, 700);
        main.show();
        TfrmPreview preview(stepped_, &main);
        QCOMPARE(preview.windowTitle(), QStringLiteral("stepped.mp4"));
        QVERIFY(!(preview.windowFlags() & Qt::WindowMinMaxButtonsHint));
        QVERIFY(preview.windowFlags() & Qt::WindowCloseButtonHint);
        preview.show();
        // The preview is centred on its parent to within 2 pixels.
        QVERIFY((preview.frameGeometry().center() - main.frameGeometry().center()).manhattanLength() <= 2);
        QTRY_COMPARE_WITH_TIMEOUT(preview.panel()->playTag(), 1, Wait);
        QTRY_VERIFY_WITH_TIMEOUT(preview.panel()->positionUs() > 0, Wait);
        QCOMPARE(preview.panel()->labDuration->text(), QStringLiteral("00:00:06"));

        // Larger window, larger picture.
        const QSize before = preview.panel()->panPreview->size();
        preview.resize(preview.width() + 200, preview.height() + 150);
        QTRY_VERIFY(preview.panel()->panPreview->width() > before.width());

        // Stop closes the dialog with Accepted, hides it and releases the player.
        preview.panel()->bbStop->click();
        QCOMPARE(preview.result(), int(QDialog::Accepted));
        QVERIFY(!preview.isVisible());
        QVERIFY(preview.panel()->player() == nullptr);
    }

    void closingEndsPlayback()
    {
        {
            // A preview without a parent. Closing it gives Rejected and releases the player.
            TfrmPreview preview(stepped_);
            preview.show();
            QTRY_COMPARE_WITH_TIMEOUT(preview.panel()->playTag(), 1, Wait);
            preview.close();
            QCOMPARE(preview.result(), int(QDialog::Rejected));
            QVERIFY(preview.panel()->player() == nullptr);
        }
        TfrmSettings dialog;
        dialog.FileName = stepped_;
        TTrimPage* page = TTrimPage::addTo(dialog);
        dialog.pages()->setCurrentWidget(page);
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(page->panel()->playTag(), 1, Wait);
        dialog.reject();
        QVERIFY(page->panel()->player() == nullptr);
        // Another player may open at once: the first one is gone.
        TPlayerPanel next(TPlayerPanel::Kind::Preview);
        next.setFileName(short_);
        next.show();
        next.bbPlayClick();
        QCOMPARE(next.playTag(), 1);
    }

    // The dialog opens with the row's range; OK hands a range over only when this page changed it.
    void handOver_data()
    {
        QTest::addColumn<bool>("visit");
        QTest::addColumn<bool>("mark");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("changed");
        QTest::newRow("OK without the Trim page") << false << false << true << false;
        QTest::newRow("OK after only looking") << true << false << true << false;
        QTest::newRow("OK after marking") << true << true << true << true;
        QTest::newRow("Cancel after marking") << true << true << false << true;
    }

    void handOver()
    {
        QFETCH(bool, visit);
        QFETCH(bool, mark);
        QFETCH(bool, ok);
        QFETCH(bool, changed);
        // The dialog is seeded as with a row trimmed to 1 s .. 3 s.
        TfrmSettings dialog;
        dialog.FileName = stepped_;
        dialog.TrimStartMs = 1000;
        dialog.TrimDurationMs = 2000;
        TTrimPage* page = TTrimPage::addTo(dialog);
        // When the page is not visited, the dialog stays on its first page and the Trim page never
        // plays.
        if (visit) dialog.pages()->setCurrentWidget(page);
        dialog.show();
        if (visit) {
            QTRY_COMPARE_WITH_TIMEOUT(page->panel()->playTag(), 1, Wait);
            QCOMPARE(page->edtTrimStart->text(), QStringLiteral("0:00:01.000"));
            QCOMPARE(page->edtTrimEnd->text(), QStringLiteral("0:00:03.000"));
            const core::BarSelection shown = page->panel()->tbPreview->selection();
            // The seeded range is shown as a selection with a non-zero start.
            QVERIFY(shown.Start > 0 && shown.End > shown.Start);
        }
        if (mark) {
            // A start of 2 s with the end still at 3 s gives {2000, 1000}.
            page->edtTrimStart->setText(QStringLiteral("2"));
            emit page->edtTrimStart->editingFinished();
        }
        if (ok) dialog.accept(); else dialog.reject();
        QCOMPARE(dialog.result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
        // trimChanged and the changed fields remain after Cancel too. Whether the range is used is
        // left to whoever reads the dialog's result.
        QCOMPARE(dialog.trimChanged(), changed);
        QCOMPARE(dialog.TrimStartMs, int64_t(changed ? 2000 : 1000));
        QCOMPARE(dialog.TrimDurationMs, changed ? 1000 : 2000);
    }
};

// RunWindowSuite sets up the engine runtime, locale, QApplication and main-thread waker around
// QTest::qExec.
int main(int argc, char** argv) { return quorlane::test::RunWindowSuite<TrimWindowTest>(argc, argv); }

#include "TrimWindowTest.moc"
