// The folder dialog of the windows: picks an existing folder through prompts().ChooseFolder.
#pragma once

#include <QString>

class QWidget;

namespace quorlane::gui {

// A folder that does not exist is emptied first, an existing one made absolute; the dialog
// starts there (or at root when it is empty). True when a folder was chosen: folder is then
// its path with a trailing "/". False when cancelled: folder stays as after the first step.
bool SelectFolder(QWidget* parent, const QString& title, const QString& root, QString& folder);

// The real dialog behind prompts().ChooseFolder: an application-modal folder dialog centred on
// the screen (other windows take no input while it is open); empty when cancelled.
QString ChooseFolderCentred(QWidget* parent, const QString& caption, const QString& startFolder);

}  // namespace quorlane::gui
