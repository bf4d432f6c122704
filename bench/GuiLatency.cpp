// The main window's event-loop latency: a 10 ms timer ticks on the GUI thread while the window
// adds many files and while it converts; the longest gap between two ticks is what a user feels
// as a frozen window. Also the run's wall time from "Convert" to the run's end.
//   quorlane-bench-gui-latency WORK ADD_FILES... -- RUN_FILES...
// WORK holds the window's configuration and the outputs (WORK/out-gui/). Prints
//   add N files: S s, longest gap G ms, progress dialog shown|not shown
//   run N files: S s, longest gap G ms
#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>

#include "EngineRuntime.h"
#include "MainWindow.h"
#include "Prompts.h"

namespace {

// Longest time between two ticks of a 10 ms timer, from Reset() on.
class TickGap {
public:
    TickGap()
    {
        timer_.setInterval(10);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    void Reset()
    {
        last_ = clock_.nsecsElapsed();
        longest_ = 0;
    }
    double LongestMs() const { return std::max(longest_, clock_.nsecsElapsed() - last_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QStringList add, run;
    bool second = false;
    for (int i = 2; i < argc; ++i) {
        if (QString(argv[i]) == "--") second = true;
        else (second ? run : add) << QString::fromLocal8Bit(argv[i]);
    }
    if (argc < 3 || !second || run.isEmpty()) {
        std::fprintf(stderr, "usage: %s WORK ADD_FILES... -- RUN_FILES...\n", argv[0]);
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[1]);

    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    quorlane::EngineRuntime runtime;
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, work + "/config");
    {
        QSettings s("Bremlock", "Quorlane");
        s.setValue("Configuration/OutPath", work + "/out-gui/");
        s.setValue("Configuration/OpenFolder", "0");
        s.setValue("Configuration/MusicPlay", "0");
        s.setValue("Configuration/ShowHtml", "0");
    }
    quorlane::gui::Prompts& p = quorlane::gui::prompts();
    p.Message = [](QWidget*, quorlane::gui::MessageKind, const QString&, const QString& text) {
        std::fprintf(stderr, "message: %s\n", text.toLocal8Bit().constData());
    };
    p.OpenUrl = [](const QUrl&) {};

    quorlane::gui::TfrmMain window;
    window.show();
    QElapsedTimer wait;
    wait.start();
    while (!window.Ready() && wait.elapsed() < 30000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!window.Ready()) {
        std::fprintf(stderr, "the window did not get ready\n");
        return 1;
    }
    TickGap gap;
    QEventLoop loop;

    if (!add.isEmpty()) {
        bool dialogShown = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (auto* d = window.findChild<QProgressDialog*>("dlgAdding")) dialogShown = dialogShown || d->isVisible();
        });
        look.start(50);
        QObject::connect(&window, &quorlane::gui::TfrmMain::filesAdded, &loop, &QEventLoop::quit);
        QElapsedTimer t;
        gap.Reset();
        t.start();
        window.AddFiles(add);
        loop.exec();
        std::printf("add %d files: %.2f s, longest gap %.1f ms, progress dialog %s\n", window.Rows().Count(),
                    t.elapsed() / 1000.0, gap.LongestMs(), dialogShown ? "shown" : "not shown");
        look.stop();
        // Back to an empty list for the run.
        window.findChild<QAction*>("actRemoveAll")->trigger();
    }

    QObject::disconnect(&window, nullptr, &loop, nullptr);
    QObject::connect(&window, &quorlane::gui::TfrmMain::filesAdded, &loop, &QEventLoop::quit);
    window.AddFiles(run);
    loop.exec();
    QObject::disconnect(&window, nullptr, &loop, nullptr);
    QObject::connect(&window, &quorlane::gui::TfrmMain::runEnded, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    gap.Reset();
    t.start();
    window.findChild<QPushButton*>("bbConvert")->click();
    loop.exec();
    const double seconds = t.elapsed() / 1000.0;
    int finished = 0;
    for (const auto& end : window.LastRun().Rows) finished += end.Outcome == quorlane::core::RowOutcome::Finished;
    std::printf("run %d files: %.2f s, longest gap %.1f ms, %d converted\n", window.Rows().Count(), seconds,
                gap.LongestMs(), finished);
    std::fflush(stdout);
    const bool allConverted = finished == window.Rows().Count();

    // Pause and Stop as the user feels them: from the click until the worker holds, and until the
    // run has ended with its partial output removed.
    window.findChild<QAction*>("actRemoveAll")->trigger();
    QObject::disconnect(&window, nullptr, &loop, nullptr);
    QObject::connect(&window, &quorlane::gui::TfrmMain::filesAdded, &loop, &QEventLoop::quit);
    window.AddFiles({run.first()});
    loop.exec();
    QObject::disconnect(&window, nullptr, &loop, nullptr);
    QObject::connect(&window, &quorlane::gui::TfrmMain::runEnded, &loop, &QEventLoop::quit);
    auto* convert = window.findChild<QPushButton*>("bbConvert");
    auto* pause = window.findChild<QPushButton*>("bbPause");
    double pauseMs = 0, stopMs = 0;
    QElapsedTimer stopClock;
    QObject::connect(&window, &quorlane::gui::TfrmMain::runEnded, [&] {
        if (stopClock.isValid()) stopMs = stopClock.nsecsElapsed() / 1e6;
    });
    convert->click();
    QTimer::singleShot(300, [&] {
        QElapsedTimer c;
        c.start();
        pause->click();
        pauseMs = c.nsecsElapsed() / 1e6;
        QTimer::singleShot(200, [&] {
            stopClock.start();
            convert->click();
        });
    });
    loop.exec();
    std::printf("pause %.1f ms, stop %.1f ms%s\n", pauseMs, stopMs,
                window.LastRun().Stopped ? "" : " (the file ended before the stop)");
    window.close();
    return allConverted ? 0 : 1;
}
