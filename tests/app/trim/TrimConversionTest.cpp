// The trim page inside the main window, end to end: the range marked while the file plays is
// what the next conversion writes; the dialog hands a range to the row only when its Trim page
// changed it; "Preview" plays the selected row.
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "Fixtures.h"
#include "MainWindow.h"
#include "PlayerPanel.h"
#include "PreviewWindow.h"
#include "SettingsDialog.h"
#include "SteppedClip.h"
#include "TestSupport.h"
#include "TrimPage.h"
#include "TrimTestSupport.h"

using namespace quorlane;
using namespace quorlane::gui;
namespace fs = std::filesystem;

namespace {

// The ceiling in milliseconds for every qWaitFor on the windows and the player. qWaitFor returns
// false when it runs out instead of failing the test, so each caller checks that result or checks
// the state afterwards.
constexpr int Wait = 30000;
constexpr int RunWait = 180000;  // a loaded 2-core machine converts slowly
// Positions from the panel are in microseconds, so 2 * Sec is the 2 s mark and Sec / 2 is half a
// second.
constexpr int64_t Sec = 1000000;

// A program folder of the test's own: the build's libraries, a copy of its data files.
struct AppFolder {
    test::TempDir dir;
    AppFolder()
    {
        // The Dll folder is a symlink to the build's libraries, so they are not copied for each
        // test. Data is copied recursively, so anything the window writes there stays inside this
        // test's folder.
        fs::create_directory_symlink(QUORLANE_BIN_DIR "/Dll", dir.path() / "Dll");
        fs::copy(QUORLANE_BIN_DIR "/Data", dir.path() / "Data", fs::copy_options::recursive);
    }
};

// Runs `drive` on the modal dialog of type T once it is up (inside its exec()).
template <typename T>
void WhenModal(std::function<void(T*)> drive)
{
    // The zero-delay timer queues the driver until the caller is inside the dialog's exec(). The
    // click that opens the dialog blocks until the dialog ends, and this lambda runs from within
    // that modal event loop.
    QTimer::singleShot(0, [drive] {
        T* dialog = nullptr;
        // qWaitFor keeps processing events while it polls, so the dialog can finish showing. If no
        // T becomes the active modal widget within Wait, dialog stays null and nothing is driven.
        QTest::qWaitFor([&] { return (dialog = qobject_cast<T*>(QApplication::activeModalWidget())) != nullptr; }, Wait);
        if (!dialog) return;
        drive(dialog);
        if (dialog->isVisible()) dialog->reject();  // a failed check still ends the dialog
    });
}

// Seeks and pauses at the first position reported within the second after `us`; answers the
// position the panel then knows.
int64_t PlayUntil(TPlayerPanel* panel, int64_t us)
{
    int64_t reached = -1;
    auto link = QObject::connect(panel, &TPlayerPanel::positionChanged, panel, [&](qint64 pts) {
        // Only a position in [us, us + Sec) that arrives while playing (tag 1) counts, which
        // ignores positions from before the seek. For us = 2 * Sec, anything from 2.000 s to 2.999
        // s is accepted. The reached < 0 test makes only the first match pause the panel.
        if (reached < 0 && pts >= us && pts < us + Sec && panel->playTag() == 1) {
            reached = pts;
            panel->bbPlayClick();
        }
    });
    // The handler is connected before the seek so no position is missed. A paused panel (tag 2) is
    // resumed so positions keep arriving.
    panel->player()->Seek(us);
    if (panel->playTag() == 2) panel->bbPlayClick();
    const bool ok = QTest::qWaitFor([&] { return reached >= 0; }, Wait);
    // The lambda captures locals of this call by reference, so it must be disconnected before they
    // go out of scope.
    QObject::disconnect(link);
    // The answer is the position the panel knows after pausing, not the pts that matched. On a
    // timeout it is -1, which the callers' range checks reject.
    return ok ? panel->positionUs() : -1;
}

// Finds the page by the object name "tsTrim", makes it current and waits for its panel to play,
// since showing the page starts playback. Returns null if the page is missing or playback does not
// start within Wait.
TTrimPage* ShowTrimPage(TfrmSettings* dialog)
{
    auto* page = dialog->findChild<TTrimPage*>(QStringLiteral("tsTrim"));
    if (!page) return nullptr;
    dialog->pages()->setCurrentWidget(page);
    if (!QTest::qWaitFor([&] { return page->panel()->playTag() == 1; }, Wait)) return nullptr;
    return page;
}

}  // namespace

// Each test opens a real TfrmMain over a fresh program folder and settings path and adds one clip.
// It then queues a WhenModal driver before clicking the control that opens the dialog.
class TrimConversionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AppFolder> app_;
    // Both QSettings formats point here in init(), so no test reads state saved by another test.
    std::unique_ptr<test::TempDir> config_;
    test::TempDir media_;
    QString stepped_;
    QString steppedWebm_;

    // The qWaitFor results are ignored here. A window that never becomes ready or never finishes
    // adding shows up in the callers' row checks instead.
    std::unique_ptr<TfrmMain> open(const QString& input = QString())
    {
        MainWindowSetup setup;
        setup.AppFolder = QString::fromStdString(app_->dir.str()).toStdWString();
        setup.PlaySound = [](const QString&) {};
        auto w = std::make_unique<TfrmMain>(std::move(setup));
        w->show();
        QTest::qWaitFor([&] { return w->Ready(); }, Wait);
        w->AddFiles({input.isEmpty() ? stepped_ : input});
        QTest::qWaitFor([&] { return !w->Adding(); }, Wait);
        return w;
    }

    // The tooltip of column 1 of the first input row. The tests read it as the row's trim text,
    // which is empty while the row is untrimmed.
    static QString timeTip(TfrmMain& w)
    {
        return w.findChild<QTreeWidget*>(QStringLiteral("lvInput"))->topLevelItem(0)->toolTip(1);
    }

    // The click returns only after the modal dialog ends, so the driver for the dialog must be
    // queued with WhenModal before this call.
    static void settings(TfrmMain& w) { w.findChild<QPushButton*>(QStringLiteral("bbSettings"))->click(); }

private slots:
    // The clips are made once for all tests: the default stepped MP4, and a WebM copy that uses
    // VP9 and Opus at 48000 Hz. SDL_DISKAUDIOFILE keeps the disk audio driver's output inside the
    // media folder.
    void initTestCase()
    {
        fixtures::LoadLibraries();
        TPlayerPanel::setLibraryFolder(std::wstring(test::DllDir(), test::DllDir() + std::strlen(test::DllDir())));
        test::RecordMessages();
        setenv("SDL_DISKAUDIOFILE", media_.file("sdlaudio.raw").c_str(), 1);
        stepped_ = QString::fromStdString(fixtures::MakeSteppedClip(media_.str(), fixtures::SteppedClipSpec{}));
        fixtures::SteppedClipSpec webm;
        webm.name = "stepped.webm";
        webm.videoCodec = "libvpx-vp9";
        webm.audioCodec = "libopus";
        webm.sampleRate = 48000;
        steppedWebm_ = QString::fromStdString(fixtures::MakeSteppedClip(media_.str(), webm));
    }

    // Each test gets a new program folder, new settings paths and an empty message list. This lets
    // previewPlaysTheSelectedRow require that no message was shown during its own run.
    void init()
    {
        app_ = std::make_unique<AppFolder>();
        config_ = std::make_unique<test::TempDir>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config_->str()));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(config_->str()));
        test::ShownMessages().clear();
    }

    void markedRangeIsWhatConverts_data()
    {
        QTest::addColumn<bool>("webm");  // the clip as WebM instead of MP4
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("preset");  // empty: the format's first
        QTest::newRow("MP4 clip to SWF") << false << "SWF" << "";
        QTest::newRow("WebM clip to MP4") << true << "MP4" << "Same as source";
    }

    // Mark 2 s to 5 s while the clip plays, OK, convert: 3 s of output that begin with the
    // picture and tone of second 2.
    void markedRangeIsWhatConverts()
    {
        QFETCH(bool, webm);
        QFETCH(QString, format);
        QFETCH(QString, preset);
        auto w = open(webm ? steppedWebm_ : stepped_);
        QCOMPARE(w->Rows().Count(), 1);
        w->findChild<QComboBox*>(QStringLiteral("cbFormats"))->setCurrentText(format);
        if (!preset.isEmpty()) {
            auto* presets = w->findChild<QComboBox*>(QStringLiteral("cbPresets"));
            presets->setCurrentText(preset);
            QCOMPARE(presets->currentText(), preset);
        }
        // No trim has been set yet, so the row's tooltip is empty.
        QCOMPARE(timeTip(*w), QString());
        const QString out = QString::fromStdString(media_.str()) + "out/";
        QDir().mkpath(out);
        w->findChild<QLineEdit*>(QStringLiteral("edtOutPath"))->setText(out);

        // Both stay -1 if the Trim page never starts playing, and the range checks below then
        // fail.
        int64_t start = -1, end = -1;
        WhenModal<TfrmSettings>([&](TfrmSettings* dialog) {
            TTrimPage* page = ShowTrimPage(dialog);
            if (!page) return;
            // Set start reads the position the panel knows after the pause, which lies between 2 s
            // and 3 s.
            start = PlayUntil(page->panel(), 2 * Sec);
            page->bbSetStart->click();
            end = PlayUntil(page->panel(), 5 * Sec);
            page->bbSetEnd->click();
            dialog->accept();
        });
        settings(*w);
        // The allowed window is only half a second past each target, even though PlayUntil accepts
        // up to a full second.
        QVERIFY2(start >= 2 * Sec && start < 2 * Sec + Sec / 2, qPrintable(QString::number(start)));
        QVERIFY2(end >= 5 * Sec && end < 5 * Sec + Sec / 2, qPrintable(QString::number(end)));
        const core::rInputStreamInfo& info = w->Rows()[0].Info;
        // The row stores truncated milliseconds. For start 2 040 000 µs and end 5 010 000 µs, that
        // gives start 2040 ms and duration 5010 − 2040 = 2970 ms.
        QCOMPARE(info.TrimStartMs, start / 1000);
        QCOMPARE(int64_t(info.TrimDurationMs), end / 1000 - start / 1000);
        QCOMPARE(timeTip(*w), QString::fromStdString(core::TrimRangeText({info.TrimStartMs, info.TrimDurationMs})));

        QSignalSpy ended(w.get(), &TfrmMain::runEnded);
        w->findChild<QPushButton*>(QStringLiteral("bbConvert"))->click();
        // The count check covers a run that ended before wait() was called.
        QVERIFY(ended.count() > 0 || ended.wait(RunWait));
        QCOMPARE(w->Rows()[0].Progress, std::string("100%"));
        // The extension is the format name in lower case, so "*.swf" or "*.mp4".
        const QStringList outputs = QDir(out).entryList({QStringLiteral("*.") + format.toLower()}, QDir::Files);
        QCOMPARE(outputs.size(), 1);

        const fixtures::Timeline seen = fixtures::ReadTimeline((out + outputs.front()).toStdString());
        QVERIFY(!seen.pictures.empty());
        // The output's length runs from its first picture to the end of its video. It must be
        // within 0.1 s of the marked duration, which is computed the same truncated-millisecond
        // way as the row.
        const double length = seen.VideoEnd() - seen.pictures.front().time;
        const double wanted = (end / 1000 - start / 1000) / 1000.0;
        QVERIFY2(std::abs(length - wanted) <= 0.1, qPrintable(QStringLiteral("%1 s of %2 s").arg(length).arg(wanted)));
        // With start in [2, 2.5) s and end in [5, 5.5) s, the marked length falls between 2.5 s
        // and 3.5 s.
        QVERIFY(std::abs(wanted - 3.0) < 0.5);
        qInfo("marked %.3f s .. %.3f s; output %.3f s long, first picture of second %d, tone of second %d",
              start / 1e6, end / 1e6, length, fixtures::SecondOfLuma(seen.pictures.front().luma),
              fixtures::SecondOfTone(seen.ToneAt(seen.audioStart + 0.05, 0.2)));
        // The first picture's brightness identifies second 2, so the output begins at the marked
        // start and not at the file's start.
        QCOMPARE(fixtures::SecondOfLuma(seen.pictures.front().luma), 2);
        // Half a second before its end the output still shows second 4.
        const double late = seen.pictures.front().time + 2.5;
        // min_element with a distance comparison picks the picture closest to `late`. `late` is
        // 2.5 s into the output, which is 4.5 to 5 s of the source.
        const auto near = std::min_element(seen.pictures.begin(), seen.pictures.end(), [late](const auto& a, const auto& b) {
            return std::abs(a.time - late) < std::abs(b.time - late);
        });
        QCOMPARE(fixtures::SecondOfLuma(near->luma), 4);
        // The tone is sampled over 0.2 s starting 0.05 s after the audio begins.
        QCOMPARE(fixtures::SecondOfTone(seen.ToneAt(seen.audioStart + 0.05, 0.2)), 2);
    }

    // The dialog starts from the row's range; OK keeps it unless the Trim page changed it.
    void rowRangeHandOver_data()
    {
        QTest::addColumn<int>("action");  // 0 OK on Options, 1 OK after only playing, 2 Cancel after typing, 3 OK after typing
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<int>("lengthMs");
        QTest::newRow("OK without the Trim page") << 0 << qint64(1000) << 2000;
        QTest::newRow("OK after only playing") << 1 << qint64(1000) << 2000;
        QTest::newRow("Cancel after typing") << 2 << qint64(1000) << 2000;
        QTest::newRow("OK after typing") << 3 << qint64(1500) << 1500;
    }

    void rowRangeHandOver()
    {
        QFETCH(int, action);
        QFETCH(qint64, startMs);
        QFETCH(int, lengthMs);
        auto w = open();
        // A first opening trims the row to 1 s .. 3 s by typing.
        WhenModal<TfrmSettings>([](TfrmSettings* dialog) {
            TTrimPage* page = ShowTrimPage(dialog);
            if (!page) return;
            // The end is typed first, which gives {0, 3000}. Typing start "1" then keeps that end,
            // which gives {1000, 2000}.
            page->edtTrimEnd->setText(QStringLiteral("0:00:03"));
            // setText does not emit editingFinished, so the signal is emitted by hand to make the
            // page read the text.
            emit page->edtTrimEnd->editingFinished();
            page->edtTrimStart->setText(QStringLiteral("1"));
            emit page->edtTrimStart->editingFinished();
            dialog->accept();
        });
        settings(*w);
        QCOMPARE(w->Rows()[0].Info.TrimStartMs, int64_t(1000));
        QCOMPARE(w->Rows()[0].Info.TrimDurationMs, 2000);
        QCOMPARE(timeTip(*w), QStringLiteral("Trim: 0:00:01.000 - 0:00:03.000"));

        WhenModal<TfrmSettings>([action](TfrmSettings* dialog) {
            // The dialog starts from the row's range before any page is shown.
            QCOMPARE(dialog->TrimStartMs, int64_t(1000));
            if (action == 0) {
                // Index 0 is the Options page, so in this row the Trim page is never shown.
                dialog->pages()->setCurrentIndex(0);
                dialog->accept();
                return;
            }
            TTrimPage* page = ShowTrimPage(dialog);
            if (!page) return;
            QCOMPARE(page->edtTrimStart->text(), QStringLiteral("0:00:01.000"));
            QCOMPARE(page->edtTrimEnd->text(), QStringLiteral("0:00:03.000"));
            if (action >= 2) {
                // With the end still at 3 s, a start of 1.5 s gives {1500, 1500}, which the "OK
                // after typing" row expects.
                page->edtTrimStart->setText(QStringLiteral("1.5"));
                emit page->edtTrimStart->editingFinished();
            }
            // Cancel drops the typed change, so row 2 keeps 1000 and 2000 like rows 0 and 1.
            if (action == 2) dialog->reject(); else dialog->accept();
        });
        settings(*w);
        QCOMPARE(w->Rows()[0].Info.TrimStartMs, int64_t(startMs));
        QCOMPARE(w->Rows()[0].Info.TrimDurationMs, lengthMs);
    }

    void previewPlaysTheSelectedRow()
    {
        auto w = open();
        QAction* preview = w->findChild<QAction*>(QStringLiteral("actPreview"));
        QVERIFY(preview && preview->isEnabled());
        bool played = false;
        int result = -1;
        WhenModal<TfrmPreview>([&](TfrmPreview* dialog) {
            // The preview starts playing when shown, so any position above zero means it played.
            played = QTest::qWaitFor([&] { return dialog->panel()->positionUs() > 0; }, Wait);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("stepped.mp4"));
            // The result is recorded from finished and checked after trigger() returns.
            connect(dialog, &QDialog::finished, [&](int r) { result = r; });
            // Stop ends the dialog, so the driver's closing reject is skipped because the dialog
            // is no longer visible.
            dialog->panel()->bbStop->click();
        });
        preview->trigger();
        QVERIFY(played);
        QCOMPARE(result, int(QDialog::Accepted));
        QVERIFY(test::ShownMessages().isEmpty());
    }
};

// RunWindowSuite sets up the engine runtime, locale, QApplication and main-thread waker around
// QTest::qExec.
int main(int argc, char** argv) { return quorlane::test::RunWindowSuite<TrimConversionTest>(argc, argv); }

#include "TrimConversionTest.moc"
