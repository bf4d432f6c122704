// quorlane: the windows. Without a display it says so and points to quorlane-cli.
#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "EngineRuntime.h"
#include "MainWindow.h"

namespace {

constexpr const char* NoDisplayText =
    "quorlane: no display was found; convert without windows with quorlane-cli, "
    "e.g. quorlane-cli convert FILE...\n";

bool HasValue(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v;
}

// Checked before QApplication, which would abort without a display.
bool DisplayAvailable(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0) return true;  // the user chose one
    if (HasValue("QT_QPA_PLATFORM")) {
        const char* p = std::getenv("QT_QPA_PLATFORM");
        if (std::strncmp(p, "offscreen", 9) == 0 || std::strncmp(p, "minimal", 7) == 0 || std::strncmp(p, "vnc", 3) == 0)
            return true;
        if (std::strncmp(p, "xcb", 3) == 0) return HasValue("DISPLAY");
        if (std::strncmp(p, "wayland", 7) == 0) return HasValue("WAYLAND_DISPLAY");
    }
    return HasValue("DISPLAY") || HasValue("WAYLAND_DISPLAY");
}

// Qt ends the process when no platform plugin can start; our answer is the same line.
void OnQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg) {
        if (text.contains(QLatin1String("platform plugin")) || text.contains(QLatin1String("display"))) {
            std::fputs(NoDisplayText, stderr);
            std::_Exit(1);
        }
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::abort();
    }
    if (type != QtDebugMsg && !text.contains(QLatin1String("platform plugin")) &&
        !text.contains(QLatin1String("connect to display")))
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv)
{
    if (!DisplayAvailable(argc, argv)) {
        std::fputs(NoDisplayText, stderr);
        return 1;
    }
    // A display named but not reachable: try the platforms quietly, then give the same answer.
    if (!HasValue("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb;wayland", 0);

    // SDL (the player) would otherwise take SIGINT and SIGTERM for itself on every preview and
    // turn them into the end of that preview, leaving the program running. Set before any thread.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);
    qInstallMessageHandler(OnQtMessage);
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    quorlane::EngineRuntime runtime;
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // Qt sets the locale again

    quorlane::gui::TfrmMain window;
    window.show();
    // `quorlane FILE...` adds the files (and the videos in folders) as "Add..." would.
    QStringList names;
    for (int i = 1; i < argc; ++i) names << QString::fromLocal8Bit(argv[i]);
    window.AddAtStart(names);
    return app.exec();
}
