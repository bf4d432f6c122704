// Shared pieces of the trim and preview window tests: a main() with the engine services and the
// Qt waker for the player's events, recorded messages, and mouse events with explicit buttons.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QStringList>
#include <QTest>
#include <clocale>
#include <cstdlib>

#include "EngineRuntime.h"
#include "MainThread.h"
#include "Prompts.h"

namespace quorlane::test {

// The messages the windows showed since the last clear.
inline QStringList& ShownMessages()
{
    static QStringList messages;
    return messages;
}

inline void RecordMessages()
{
    gui::prompts().Message = [](QWidget*, gui::MessageKind, const QString&, const QString& text) {
        ShownMessages().append(text);
    };
}

// A press or release on a widget with the buttons held afterwards given as they are.
inline void SendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPoint at)
{
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

template <typename Suite>
int RunWindowSuite(int argc, char** argv)
{
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);  // as the program: signals stay the process's
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    EngineRuntime runtime;
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    // The player's positions and states come through the engine's main-thread queue.
    SetMainThreadWaker([] {
        QMetaObject::invokeMethod(qApp, [] { ProcessMainThreadCalls(); }, Qt::QueuedConnection);
    });
    int rc = 0;
    {
        Suite suite;
        rc = QTest::qExec(&suite, argc, argv);
    }
    SetMainThreadWaker(nullptr);
    return rc;
}

}  // namespace quorlane::test
