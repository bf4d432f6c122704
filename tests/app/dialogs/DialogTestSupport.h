// Helpers shared by the dialog tests: recorded prompts and the keyboard's walk through a window.
#pragma once

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include "Prompts.h"

namespace quorlane::test {

// Messages shown through the prompts while the object lives; the real prompts come back after.
struct RecordedMessages {
    QStringList texts;
    RecordedMessages()
    {
        gui::prompts().Message = [this](QWidget*, gui::MessageKind, const QString&, const QString& text) {
            texts << text;
        };
    }
    ~RecordedMessages() { gui::resetPrompts(); }
};

// What a screen reader calls the widget: the label that names it (a buddy; a combo box's own
// name is its current item), else its own name.
inline QString accessibleName(QWidget* w)
{
    QAccessibleInterface* iface = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    if (!iface) return QString();
    if (iface->role() == QAccessible::ComboBox)
        for (const auto& relation : iface->relations(QAccessible::Label))
            if (relation.first) return relation.first->text(QAccessible::Name);
    return iface->text(QAccessible::Name);
}

// The dialog that a modal call has opened: the active modal widget, else any visible dialog.
inline QDialog* openDialog()
{
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) return d;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// Shows the window, puts the focus on start and presses Tab until the focus comes back to
// start (or after a generous number of steps): the names of the widgets the focus visited,
// start first.
inline QStringList tabWalk(QWidget* window, QWidget* start)
{
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window)) return {QStringLiteral("<window not active>")};
    start->setFocus(Qt::TabFocusReason);
    QStringList names;
    QWidget* w = QApplication::focusWidget();
    for (int step = 0; step < 40 && w; ++step) {
        names << accessibleName(w);
        QTest::keyClick(w, Qt::Key_Tab);
        w = QApplication::focusWidget();
        if (w == start) break;
    }
    return names;
}

}  // namespace quorlane::test
