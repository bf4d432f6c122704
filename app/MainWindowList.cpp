// The main window's input list: adding (dialog, drop, command line) in steps, removing, and
// showing the core's rows.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QProgressDialog>
#include <QStatusBar>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>

#include <map>
#include <utility>

#include "MainWindow.h"
#include "TrimRange.h"
#include "Prompts.h"
#include "Transkit.h"

namespace quorlane::gui {

namespace {

constexpr const char* AppTitle = "Quorlane";
constexpr int ColFile = 0, ColTime = 1, ColSize = 2, ColProgress = 3;

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Small icons by extension only, as the system's list gives them for a normal file.
QIcon IconForName(const QString& name)
{
    static std::map<QString, QIcon> cache;
    const QString ext = QFileInfo(name).suffix().toLower();
    auto it = cache.find(ext);
    if (it != cache.end()) return it->second;
    static QFileIconProvider provider;
    QIcon icon = provider.icon(QFileIconProvider::File);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (type.isValid()) icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), icon));
    return cache.emplace(ext, icon).first->second;
}

}  // namespace

QStringList ExpandDroppedNames(const QStringList& names, std::vector<core::LeftOut>* leftOut)
{
    std::vector<std::string> given;
    for (const QString& n : names) given.push_back(QFile::encodeName(n).toStdString());
    std::vector<core::LeftOut> unread;
    QStringList out;
    for (const std::string& n : core::ExpandInputNames(given, unread)) out << QFile::decodeName(QByteArray::fromStdString(n));
    if (leftOut) leftOut->insert(leftOut->end(), unread.begin(), unread.end());
    return out;
}

// Dropping: local files and folders, only while idle.
void TfrmMain::dragEnterEvent(QDragEnterEvent* event)
{
    if (!Busy() && event->mimeData()->hasUrls()) {
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile()) {
                event->acceptProposedAction();
                return;
            }
    }
    event->ignore();
}

void TfrmMain::dropEvent(QDropEvent* event)
{
    if (Busy()) {
        event->ignore();
        return;
    }
    QStringList names;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) names << url.toLocalFile();
    event->acceptProposedAction();
    addDropped(names);
}

// Folders become the files in them; a folder that gives none is said in the status bar.
void TfrmMain::addDropped(const QStringList& names)
{
    std::vector<core::LeftOut> unread;
    const QStringList files = ExpandDroppedNames(names, &unread);
    if (!files.isEmpty()) AddFiles(files);
    addLeftOut_.insert(addLeftOut_.begin(), unread.begin(), unread.end());
    if (!Adding() && !addLeftOut_.empty())
        statusBar()->showMessage(QString::fromStdString(core::LeftOutLine(std::exchange(addLeftOut_, {}))));
}

void TfrmMain::actAddExecute()
{
    if (Busy()) return;
    const QStringList names = prompts().ChooseFiles(this, QStringLiteral("Open"), QString(), QString::fromStdString(core::InputDialogFilter()));
    if (!names.isEmpty()) AddFiles(names);
}

void TfrmMain::AddAtStart(const QStringList& names)
{
    QStringList absolute;
    for (const QString& n : names) absolute << QFileInfo(n).absoluteFilePath();
    if (ready_)
        addDropped(absolute);
    else
        startNames_ += absolute;
}

void TfrmMain::AddFiles(const QStringList& names)
{
    if (Busy() || names.isEmpty()) return;
    for (const QString& n : names) addQueue_.push_back(n);
    addRefused_.clear();
    addLeftOut_.clear();
    addTotal_ = names.size();
    // The Add button is disabled while adding, which moves the focus; it comes back afterwards.
    addFocus_ = focusWidget();
    // Long batches show their progress and can be cancelled; short ones never flash a dialog.
    addProgress_ = new QProgressDialog(QStringLiteral("Adding files..."), QStringLiteral("Cancel"), 0, addTotal_, this);
    addProgress_->setObjectName("dlgAdding");
    addProgress_->setWindowTitle(QString::fromLatin1(AppTitle));
    addProgress_->setWindowModality(Qt::WindowModal);
    addProgress_->setMinimumDuration(400);
    addProgress_->setAutoClose(false);
    addProgress_->setAutoReset(false);
    addProgress_->setValue(0);
    updateActions();
    addTimer_->start();
}

void TfrmMain::addStep()
{
    if (addProgress_ && addProgress_->wasCanceled()) {
        finishAdding(true);
        return;
    }
    // A slice of about 8 ms, so the window keeps answering between slices.
    QElapsedTimer slice;
    slice.start();
    while (!addQueue_.empty() && slice.elapsed() < 8) {
        const QString name = addQueue_.front();
        addQueue_.pop_front();
        const std::set<int> selection = rows_.Selection();
        const int before = rows_.Count();
        const core::InputRows::AddResult r = rows_.Add({QFile::encodeName(name).toStdString()}, kit_->Probe());
        rows_.SetSelection(selection);  // the selection is settled once the batch is in
        addRefused_.insert(addRefused_.end(), r.Refused.begin(), r.Refused.end());
        for (size_t i = 0; i < r.Refused.size(); ++i)
            addLeftOut_.push_back({r.Refused[i], core::WithoutFileName(r.Refused[i], r.Reasons[i])});
        addLeftOut_.insert(addLeftOut_.end(), r.Duplicates.begin(), r.Duplicates.end());
        for (int i = before; i < rows_.Count(); ++i) appendRow(i);
    }
    if (addProgress_) addProgress_->setValue(addTotal_ - static_cast<int>(addQueue_.size()));
    if (addQueue_.empty()) finishAdding(false);
}

void TfrmMain::finishAdding(bool cancelled)
{
    addTimer_->stop();
    addQueue_.clear();
    if (addProgress_) addProgress_->deleteLater();
    addProgress_ = nullptr;
    if (!rows_.Empty()) {
        panInput->setCurrentWidget(lvInput);
        if (rows_.Selection().empty()) rows_.Select(rows_.Count() - 1);
        refreshList();
    }
    updateActions();
    if (addFocus_ && addFocus_->isEnabled() && addFocus_->isVisible()) addFocus_->setFocus();
    addFocus_ = nullptr;
    // Every name that did not become a row, and why, in the status bar.
    if (!addLeftOut_.empty())
        statusBar()->showMessage(QString::fromStdString(core::LeftOutLine(std::exchange(addLeftOut_, {}))));
    if (!addRefused_.empty()) {
        const std::vector<std::string> refused = std::move(addRefused_);
        addRefused_.clear();
        prompts().Message(this, MessageKind::Information, QString::fromLatin1(AppTitle),
                          FromUtf8(core::RefusalMessage(refused)));
    }
    (void)cancelled;
    emit filesAdded();
}

void TfrmMain::appendRow(int row)
{
    const core::InputRow& r = rows_[row];
    auto* item = new QTreeWidgetItem(lvInput);
    item->setText(ColFile, FromUtf8(r.Info.FileName));
    item->setIcon(ColFile, IconForName(FromUtf8(r.Info.FileName)));
    item->setText(ColTime, FromUtf8(r.TotalTime));
    item->setText(ColSize, FromUtf8(r.FileSize));
    item->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(ColProgress, FromUtf8(r.Progress));
    item->setToolTip(ColFile, FromUtf8(r.Info.FileName));
    item->setToolTip(ColTime, TrimTip(r));
}

// The "Total Time" cell's tooltip: the row's trim range, if any.
QString TfrmMain::TrimTip(const core::InputRow& r)
{
    return QString::fromStdString(core::TrimRangeText({r.Info.TrimStartMs, r.Info.TrimDurationMs}));
}

// Rebuilds the widget rows from the core's rows and selection.
void TfrmMain::refreshList()
{
    const QSignalBlocker block(lvInput);
    while (lvInput->topLevelItemCount() > rows_.Count()) delete lvInput->takeTopLevelItem(lvInput->topLevelItemCount() - 1);
    for (int i = 0; i < rows_.Count(); ++i) {
        if (i >= lvInput->topLevelItemCount()) {
            appendRow(i);
            continue;
        }
        QTreeWidgetItem* item = lvInput->topLevelItem(i);
        const core::InputRow& r = rows_[i];
        if (item->text(ColFile) != FromUtf8(r.Info.FileName)) {
            item->setText(ColFile, FromUtf8(r.Info.FileName));
            item->setIcon(ColFile, IconForName(FromUtf8(r.Info.FileName)));
            item->setToolTip(ColFile, FromUtf8(r.Info.FileName));
            item->setText(ColTime, FromUtf8(r.TotalTime));
            item->setText(ColSize, FromUtf8(r.FileSize));
        }
        item->setText(ColProgress, FromUtf8(r.Progress));
        item->setToolTip(ColTime, TrimTip(r));
    }
    lvInput->clearSelection();
    QTreeWidgetItem* last = nullptr;
    for (int i : rows_.Selection()) {
        lvInput->topLevelItem(i)->setSelected(true);
        last = lvInput->topLevelItem(i);
    }
    if (last) {
        lvInput->setCurrentItem(last, 0, QItemSelectionModel::NoUpdate);
        lvInput->scrollToItem(last);
    }
}

void TfrmMain::lvInputSelectionChanged()
{
    std::set<int> selected;
    for (QTreeWidgetItem* item : lvInput->selectedItems()) selected.insert(lvInput->indexOfTopLevelItem(item));
    rows_.SetSelection(std::move(selected));
}

void TfrmMain::actRemoveExecute()
{
    if (Busy() || rows_.Empty()) return;
    rows_.RemoveSelected();
    refreshList();
    updateActions();
}

void TfrmMain::actRemoveAllExecute()
{
    if (Busy()) return;
    rows_.RemoveAll();
    refreshList();
    updateActions();
}

}  // namespace quorlane::gui
