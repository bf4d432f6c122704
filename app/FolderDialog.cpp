#include "FolderDialog.h"

#include <QDir>
#include <QEvent>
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

// Centres the dialog on the screen when it is shown, once its size is final and before the
// window appears; size and stacking stay as they are.
class CentreOnShow : public QObject {
public:
    CentreOnShow(QWidget* dialog, QScreen* screen) : QObject(dialog), dialog_(dialog), screen_(screen) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == dialog_ && event->type() == QEvent::Show && screen_) {
            const QRect area = screen_->geometry();
            const QSize size = dialog_->size();
            dialog_->move(area.x() + floorHalf(area.width() - size.width()),
                          area.y() + floorHalf(area.height() - size.height()));
        }
        return false;
    }

private:
    QWidget* dialog_;
    QScreen* screen_;
};

}  // namespace

QString ChooseFolderCentred(QWidget* parent, const QString& caption, const QString& startFolder)
{
    QFileDialog dialog(parent, caption, startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Qt's own dialog: a desktop's native one cannot be placed.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.installEventFilter(new CentreOnShow(&dialog, screenFor(parent)));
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
        folder = QDir::cleanPath(given.absoluteFilePath());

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
