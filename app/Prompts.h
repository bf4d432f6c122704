// Everything in the windows that blocks on the user or leaves the program (message boxes, file
// and folder dialogs, opening a URL): one replaceable set, so tests answer and record them.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QWidget;

namespace quorlane::gui {

enum class MessageKind { Information, Warning, Error };

struct Prompts {
    // A message box with an OK button.
    std::function<void(QWidget* parent, MessageKind kind, const QString& title, const QString& text)> Message;
    // A Yes/No question; true for Yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> Question;
    // The folder dialog; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& startFolder)> ChooseFolder;
    // The open dialog for several files; empty when cancelled.
    std::function<QStringList(QWidget* parent, const QString& caption, const QString& folder,
                              const QString& filter)> ChooseFiles;
    // Opens a folder, a page or a mail-to address in the desktop's program for it.
    std::function<void(const QUrl& url)> OpenUrl;
};

// The process-wide set; starts with the real dialogs (Prompts.cpp). Tests replace members.
Prompts& prompts();
// Puts the real dialogs back.
void resetPrompts();

}  // namespace quorlane::gui
