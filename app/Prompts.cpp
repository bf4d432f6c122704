/*
 * Builds the default prompt set from Qt's message boxes, the open-files dialog, desktop URL
 * opening and the centred folder chooser. It keeps the set in one function-local static that
 * prompts() hands out by reference. Tests overwrite single members through that reference, and
 * resetPrompts() rebuilds the whole set so every member goes back at once.
 */
#include "Prompts.h"

#include "FolderDialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>

namespace quorlane::gui {
namespace {

void showMessage(QWidget* parent, MessageKind kind, const QString& title, const QString& text) {
    switch (kind) {
    case MessageKind::Information: QMessageBox::information(parent, title, text); break;
    case MessageKind::Warning: QMessageBox::warning(parent, title, text); break;
    case MessageKind::Error: QMessageBox::critical(parent, title, text); break;
    }
}

bool askQuestion(QWidget* parent, const QString& title, const QString& text) {
    // Any answer but Yes, closing the box included, counts as No.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}


QStringList chooseFiles(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
}

Prompts realPrompts() {
    Prompts p;
    p.Message = showMessage;
    p.Question = askQuestion;
    p.ChooseFolder = ChooseFolderCentred;
    p.ChooseFiles = chooseFiles;
    p.OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return p;
}

}  // namespace

Prompts& prompts() {
    // Built on the first call only; every later call returns this same object.
    static Prompts current = realPrompts();
    return current;
}

void resetPrompts() { prompts() = realPrompts(); }

}  // namespace quorlane::gui
