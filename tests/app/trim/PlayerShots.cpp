// The player embedded in the real windows on an X display (run under Xvfb by
// scripts/player-shots.sh): the preview window and the settings dialog's Trim page play a
// generated clip; each picture is taken from the screen, so it shows what the player drew into
// the panel's own X window. Fails when the video panel stays black or playback does not move.
// Usage: trim_player_shots OUTDIR
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "EngineRuntime.h"
#include "Fixtures.h"
#include "MainThread.h"
#include "PlayerPanel.h"
#include "PreviewWindow.h"
#include "SettingsDialog.h"
#include "TestSupport.h"
#include "TrimPage.h"

using namespace quorlane;
using namespace quorlane::gui;

namespace {

constexpr int Wait = 30000;

QImage ScreenArea(QWidget* w)
{
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage();
}

double MeanLevel(const QImage& image)
{
    if (image.isNull()) return 0;
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
    return sum / (double(image.width()) * image.height());
}

// Waits for the panel to play past `seconds`, then checks that its picture is not black and
// (for a video) moves, and saves the window. A steady tone's waveform stands still.
bool Check(const char* what, QWidget* window, TPlayerPanel* panel, double seconds, const QString& file,
           bool video = true)
{
    if (!QTest::qWaitFor([&] { return panel->positionUs() > seconds * 1e6; }, Wait)) {
        std::fprintf(stderr, "%s: playback did not reach %.1f s\n", what, seconds);
        return false;
    }
    const QImage first = ScreenArea(panel->panPreview);
    QTest::qWait(400);
    const QImage later = ScreenArea(panel->panPreview);
    const double level = MeanLevel(later);
    double change = 0;
    if (first.size() == later.size() && !first.isNull()) {
        for (int y = 0; y < first.height(); ++y)
            for (int x = 0; x < first.width(); ++x) change += std::abs(qGray(first.pixel(x, y)) - qGray(later.pixel(x, y)));
        change /= double(first.width()) * first.height();
    }
    const bool saved = ScreenArea(window).save(file);
    std::printf("%s: position %.2f s, panel mean level %.1f, mean change in 0.4 s %.1f, %s\n", what,
                panel->positionUs() / 1e6, level, change, qPrintable(file));
    const double least = video ? 40 : 5;
    if (level < least) std::fprintf(stderr, "%s: the video panel is black\n", what);
    if (video && change < 1) std::fprintf(stderr, "%s: the picture does not move\n", what);
    return saved && level >= least && (!video || change >= 1);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: trim_player_shots OUTDIR\n");
        return 2;
    }
    EngineRuntime runtime;
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "trim_player_shots: needs the xcb platform (an X display)\n");
        return 2;
    }
    SetMainThreadWaker([] { QMetaObject::invokeMethod(qApp, [] { ProcessMainThreadCalls(); }, Qt::QueuedConnection); });
    const QString out = QString::fromLocal8Bit(argv[1]) + "/";
    QDir().mkpath(out);

    test::TempDir dir;
    fixtures::LoadLibraries();
    TPlayerPanel::setLibraryFolder(std::wstring(test::DllDir(), test::DllDir() + std::strlen(test::DllDir())));
    fixtures::ClipSpec clipSpec = fixtures::Mp4Clip();  // a moving colour gradient with a tone
    clipSpec.name = "holiday.mp4";
    clipSpec.width = 320;
    clipSpec.height = 180;
    clipSpec.seconds = 6;
    const QString clip = QString::fromStdString(fixtures::MakeClip(dir.str(), clipSpec));

    bool ok = true;
    QWidget main;
    main.setWindowTitle(QStringLiteral("Quorlane 2.0"));
    main.setGeometry(40, 40, 1000, 760);
    main.show();
    {
        TfrmPreview preview(clip, &main);
        preview.show();
        ok &= Check("preview window", &preview, preview.panel(), 2.2, out + "preview-window.png");
        // Wider window: the picture follows, keeping its aspect.
        preview.resize(preview.width() + 240, preview.height() + 60);
        ok &= Check("preview window, resized", &preview, preview.panel(), 3.2, out + "preview-window-wide.png");
        // Paused, covered by another window and uncovered: the picture comes back.
        preview.panel()->bbPlayClick();
        QTest::qWait(1000);
        const QImage paused = ScreenArea(preview.panel()->panPreview);
        {
            QWidget cover;
            cover.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
            cover.setStyleSheet(QStringLiteral("background: white"));
            cover.setGeometry(QRect(preview.panel()->panPreview->mapToGlobal(QPoint(0, 0)), preview.panel()->panPreview->size()));
            cover.show();
            QTest::qWait(500);
        }
        QTest::qWait(500);
        const QImage uncovered = ScreenArea(preview.panel()->panPreview);
        double difference = 0;
        for (int y = 0; y < paused.height(); ++y)
            for (int x = 0; x < paused.width(); ++x) difference += std::abs(qGray(paused.pixel(x, y)) - qGray(uncovered.pixel(x, y)));
        difference /= double(paused.width()) * paused.height();
        std::printf("paused preview: mean difference after being covered %.1f\n", difference);
        if (difference > 12) {  // a white or black panel differs by far more
            std::fprintf(stderr, "paused preview: the picture did not come back after being covered\n");
            uncovered.save(out + "preview-uncovered.png");
            ok = false;
        }
        preview.panel()->bbStop->click();
    }
    {
        // Sound only: the panel shows the waveform.
        fixtures::ClipSpec soundSpec = fixtures::AudioOnlyClip();
        soundSpec.seconds = 4;
        const QString sound = QString::fromStdString(fixtures::MakeClip(dir.str(), soundSpec));
        TfrmPreview preview(sound, &main);
        preview.show();
        ok &= Check("sound only", &preview, preview.panel(), 1.2, out + "preview-sound-only.png", false);
        preview.panel()->bbStop->click();
    }
    {
        TfrmSettings settings(&main);
        settings.FileName = clip;
        settings.TrimStartMs = 1000;
        settings.TrimDurationMs = 3000;
        TTrimPage* page = TTrimPage::addTo(settings);
        settings.pages()->setCurrentWidget(page);
        settings.show();
        ok &= Check("trim page", &settings, page->panel(), 2.4, out + "trim-page.png");
        // Stopped: the panel is black again.
        page->panel()->bbStop->click();
        QTest::qWait(500);
        const double stopped = MeanLevel(ScreenArea(page->panel()->panPreview));
        std::printf("trim page stopped: panel mean level %.1f\n", stopped);
        if (stopped > 5) {
            std::fprintf(stderr, "trim page: the panel is not black after stop\n");
            ok = false;
        }
        settings.reject();
    }
    SetMainThreadWaker(nullptr);
    return ok ? 0 : 1;
}
