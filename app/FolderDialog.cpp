#include "FolderDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "Prompts.h"

namespace quorlane::gui {
namespace {

int floorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

QScreen* screenFor(QWidget* parent)
{
    if (parent && parent->screen()) return parent->screen();
    return QGuiApplication::primaryScreen();
}

}  // namespace

QString ChooseFolderCentred(QWidget* parent, const QString& caption, const QString& startFolder)
{
    QFileDialog dialog(parent, caption, startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Qt's own dialog: a desktop's native one cannot be placed.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.adjustSize();
    if (QScreen* screen = screenFor(parent)) {
        const QRect area = screen->geometry();
        const QSize size = dialog.size();
        // A position given before the first show keeps Qt from centring it on the parent.
        dialog.move(area.x() + floorHalf(area.width() - size.width()),
                    area.y() + floorHalf(area.height() - size.height()));
    }
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

bool SelectFolder(QWidget* parent, const QString& title, const QString& root, QString& folder)
{
    const QFileInfo given(folder);
    if (folder.isEmpty() || !given.isDir())
        folder.clear();
    else
        folder = given.absoluteFilePath();

    const QString chosen = prompts().ChooseFolder(parent, title, folder.isEmpty() ? root : folder);
    if (chosen.isEmpty()) return false;
    const QFileInfo picked(chosen);
    // Only a folder of the file system counts; anything else leaves the caller's folder alone.
    if (!picked.isDir()) return false;
    QString path = QDir::cleanPath(picked.absoluteFilePath());
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    folder = path;
    return true;
}

}  // namespace quorlane::gui
