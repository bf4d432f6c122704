// The main window's event-loop latency: a 10 ms timer ticks on the GUI thread while the window
// adds many files and while it converts; the longest gap between two ticks is what a user feels
// as a frozen window. Also the run's wall time from "Convert" to the run's end.
//   quorlane-bench-gui-latency WORK ADD_FILES... -- RUN_FILES...
// WORK holds the window's configuration and the outputs (WORK/out-gui/). Prints
//   add N files: S s, longest gap G ms, progress dialog shown|not shown
//   run N files: S s, longest gap G ms
// and, for a probe outside the program, "winid ID" once the window is ready and
// "mark NAME NS" (CLOCK_MONOTONIC) at the start and end of each phase. Environment:
//   QUORLANE_BENCH_JOBS        files at once in the run (default 1)
//   QUORLANE_BENCH_READY_FILE  wait for this file (the probe's first answer) before the phases
// Last, one file is converted again and the window is closed 500 ms into it (the close's
// question answered Yes): from "mark close-start" until the window is gone.
#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <QFileInfo>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <ctime>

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

void Mark(const char* name)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    std::printf("mark %s %lld\n", name, t.tv_sec * 1000000000LL + t.tv_nsec);
    std::fflush(stdout);
}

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
    p.Question = [](QWidget*, const QString&, const QString&) { return true; };

    quorlane::gui::TfrmMain window;
    window.SetJobs(qEnvironmentVariableIntValue("QUORLANE_BENCH_JOBS"));
    window.show();
    QElapsedTimer wait;
    wait.start();
    while (!window.Ready() && wait.elapsed() < 30000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!window.Ready()) {
        std::fprintf(stderr, "the window did not get ready\n");
        return 1;
    }
    std::printf("winid %llu\n", static_cast<unsigned long long>(window.winId()));
    std::fflush(stdout);
    const QString readyFile = qEnvironmentVariable("QUORLANE_BENCH_READY_FILE");
    wait.restart();
    while (!readyFile.isEmpty() && !QFileInfo::exists(readyFile) && wait.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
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
        Mark("add-start");
        window.AddFiles(add);
        loop.exec();
        Mark("add-end");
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
    Mark("run-start");
    window.findChild<QPushButton*>("bbConvert")->click();
    loop.exec();
    Mark("run-end");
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
    std::fflush(stdout);

    // Closing during a run: it stops, removes the partial output and the window goes.
    convert->click();
    QTimer::singleShot(500, [&] {
        Mark("close-start");
        QElapsedTimer c;
        c.start();
        window.close();
        Mark("close-end");
        std::printf("close during a run %.1f ms%s\n", c.nsecsElapsed() / 1e6, window.isVisible() ? " (not closed)" : "");
        std::fflush(stdout);
        QTimer::singleShot(300, &loop, &QEventLoop::quit);  // the probe sees the window go
    });
    QObject::disconnect(&window, nullptr, &loop, nullptr);
    loop.exec();
    return allConverted ? 0 : 1;
}
