// The preview window and the Trim page play in real time (run under Xvfb on xcb by
// scripts/player-shots.sh): a marked clip, whose pictures carry their numbers, plays in each for
// 20 s while the video panel is read back from the screen. The numbers shown against the wall
// clock must keep pace within 2 %. Usage: trim_player_realtime [SECONDS]
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "EngineRuntime.h"
#include "Fixtures.h"
#include "MainThread.h"
#include "MarkedClip.h"
#include "PlayerPanel.h"
#include "PreviewWindow.h"
#include "SettingsDialog.h"
#include "TestSupport.h"
#include "TrimPage.h"

using namespace quorlane;
using namespace quorlane::gui;

namespace {

constexpr int Fps = 25;
constexpr double Tolerance = 0.02;

QImage ScreenArea(QWidget* w)
{
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage();
}

// The number on the picture the panel shows: the picture is found inside its black bars first.
int ShownNumber(const QImage& shot)
{
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 12) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right - left < 64 || bottom - top < 24) return -1;
    // Format_RGB32 is B, G, R, A in memory here: the green byte is the second.
    const uchar* origin = image.constBits() + top * image.bytesPerLine() + left * 4 + 1;
    return fixtures::MarkedPictureNumber(origin, static_cast<int>(image.bytesPerLine()), 4, right - left + 1,
                                         bottom - top + 1);
}

// Reads the panel for `seconds` of wall time; the pace of the pictures against it (1 = real time),
// by a least-squares line through (wall time, picture time).
bool KeepsRealTime(const char* what, TPlayerPanel* panel, double seconds)
{
    if (!QTest::qWaitFor([&] { return panel->positionUs() > 500000; }, 30000)) {
        std::fprintf(stderr, "%s: playback did not start\n", what);
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    std::vector<double> wall, media;
    int unread = 0;
    while (clock.nsecsElapsed() < static_cast<qint64>(seconds * 1e9)) {
        const qint64 before = clock.nsecsElapsed();
        const QImage shot = ScreenArea(panel->panPreview);
        const qint64 after = clock.nsecsElapsed();
        const int number = ShownNumber(shot);
        if (number >= 0) {
            wall.push_back((before + after) / 2e9);
            media.push_back(static_cast<double>(number) / Fps);
        } else {
            ++unread;
        }
        QTest::qWait(150);
    }
    if (wall.size() < 20) {
        std::fprintf(stderr, "%s: only %zu pictures could be read (%d not)\n", what, wall.size(), unread);
        return false;
    }
    double mw = 0, mm = 0;
    for (size_t i = 0; i < wall.size(); ++i) {
        mw += wall[i];
        mm += media[i];
    }
    mw /= wall.size();
    mm /= wall.size();
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < wall.size(); ++i) {
        sxy += (wall[i] - mw) * (media[i] - mm);
        sxx += (wall[i] - mw) * (wall[i] - mw);
    }
    const double ratio = sxx > 0 ? sxy / sxx : 0;
    std::printf("%s: %.1f s of wall time showed pictures %.2f s to %.2f s: real-time ratio %.4f (%zu pictures read, %d not)\n",
                what, wall.back() - wall.front(), media.front(), media.back(), ratio, wall.size(), unread);
    if (std::fabs(ratio - 1) > Tolerance) {
        std::fprintf(stderr, "%s: plays at %.3f of real time, not within %.0f %%\n", what, ratio, Tolerance * 100);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    EngineRuntime runtime;
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "trim_player_realtime: needs the xcb platform (an X display)\n");
        return 2;
    }
    SetMainThreadWaker([] { QMetaObject::invokeMethod(qApp, [] { ProcessMainThreadCalls(); }, Qt::QueuedConnection); });

    test::TempDir dir;
    fixtures::LoadLibraries();
    TPlayerPanel::setLibraryFolder(std::wstring(test::DllDir(), test::DllDir() + std::strlen(test::DllDir())));
    fixtures::MarkedClipSpec clipSpec;  // H.264 + AAC, 25 fps, a flash and a click every second
    clipSpec.width = 480;
    clipSpec.height = 270;
    clipSpec.seconds = seconds + 6;
    const QString clip = QString::fromStdString(fixtures::MakeMarkedClip(dir.str(), clipSpec));

    bool ok = true;
    QWidget main;
    main.setWindowTitle(QStringLiteral("Quorlane 2.0"));
    main.setGeometry(40, 40, 1000, 760);
    main.show();
    {
        TfrmPreview preview(clip, &main);
        preview.show();
        ok &= KeepsRealTime("preview window", preview.panel(), seconds);
        preview.panel()->bbStop->click();
    }
    {
        TfrmSettings settings(&main);
        settings.FileName = clip;
        TTrimPage* page = TTrimPage::addTo(settings);
        settings.pages()->setCurrentWidget(page);
        settings.show();
        ok &= KeepsRealTime("trim page", page->panel(), seconds);
        page->panel()->bbStop->click();
        settings.reject();
    }
    SetMainThreadWaker(nullptr);
    return ok ? 0 : 1;
}
