// The main window's input list: what comes in (dialog, drop, command line), removing, and
// showing the core's rows.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QStatusBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>

#include <map>
#include <set>
#include <utility>

#include "MainWindow.h"
#include "TrimRange.h"
#include "Prompts.h"

namespace quorlane::gui {

namespace {

constexpr const char* AppTitle = "Quorlane";
// Column indexes of lvInput's items, shared by appendRow, showRowState and refreshList.
constexpr int ColFile = 0, ColTime = 1, ColSize = 2, ColProgress = 3;

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Small icons by extension only, as the system's list gives them for a normal file.
QIcon IconForName(const QString& name)
{
    // Keyed by the lower-case suffix, so "a.MP4" and "b.mp4" share one icon, and all files without
    // a suffix share the key "".
    static std::map<QString, QIcon> cache;
    const QString ext = QFileInfo(name).suffix().toLower();
    auto it = cache.find(ext);
    if (it != cache.end()) return it->second;
    static QFileIconProvider provider;
    QIcon icon = provider.icon(QFileIconProvider::File);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    // Fallback chain: the theme icon for the MIME type, then its generic icon, then the provider's
    // plain file icon.
    if (type.isValid()) icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), icon));
    return cache.emplace(ext, icon).first->second;
}

}  // namespace

// Names go to the core in the local 8-bit file encoding and come back decoded the same way. Names
// the core could not use are appended to *leftOut rather than replacing it; a null leftOut drops
// them.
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
    // One local URL among the dragged ones is enough to accept; dropEvent then keeps only the
    // local ones.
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
    // Left-out names gather while an add is in progress and are shown once adding is over.
    // std::exchange empties the list as it is shown, so each name is reported only once.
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

// Paths are made absolute now, against the current directory. Before the window is ready they wait
// in startNames_; afterwards they take the same route as a drop.
void TfrmMain::AddAtStart(const QStringList& names)
{
    QStringList absolute;
    for (const QString& n : names) absolute << QFileInfo(n).absoluteFilePath();
    if (ready_)
        addDropped(absolute);
    else
        startNames_ += absolute;
}

// The new item is appended at the end of lvInput, so row is expected to be the next index after
// the existing items.
void TfrmMain::appendRow(int row)
{
    const core::InputRow& r = rows_[row];
    auto* item = new QTreeWidgetItem(lvInput);
    item->setText(ColFile, FromUtf8(r.Info.FileName));
    item->setIcon(ColFile, IconForName(FromUtf8(r.Info.FileName)));
    item->setText(ColTime, FromUtf8(r.TotalTime));
    item->setText(ColSize, FromUtf8(r.FileSize));
    item->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
    item->setToolTip(ColFile, FromUtf8(r.Info.FileName));
    item->setToolTip(ColTime, TrimTip(r));
    showRowState(row);
}

void TfrmMain::showRowState(int row)
{
    QTreeWidgetItem* item = lvInput->topLevelItem(row);
    // A row with no widget item, or one past the core's rows, is skipped.
    if (!item || row >= rows_.Count()) return;
    const core::InputRow& r = rows_[row];
    item->setText(ColProgress, FromUtf8(r.Progress));
    const auto note = notes_.find(r.Info.FileName);
    QIcon icon;
    QString tip;
    // A failure outranks a warning. With neither, the empty icon and tip clear what an earlier
    // state showed.
    if (note != notes_.end() && !note->second.Failure.empty()) {
        icon = style()->standardIcon(QStyle::SP_MessageBoxCritical);
        tip = FromUtf8(note->second.Failure);
    } else if (note != notes_.end() && !note->second.Warning.empty()) {
        icon = style()->standardIcon(QStyle::SP_MessageBoxWarning);
        tip = FromUtf8(note->second.Warning);
    }
    item->setIcon(ColProgress, icon);
    item->setToolTip(ColProgress, tip);
}

void TfrmMain::clearDone(int row)
{
    // Only rows marked done are reset; a failed row keeps its text and its note.
    if (row < 0 || row >= rows_.Count() || rows_[row].Progress != core::DoneProgressText) return;
    rows_[row].Progress.clear();
    notes_.erase(rows_[row].Info.FileName);
    showRowState(row);
}

void TfrmMain::clearDone()
{
    // The per-row version has no busy check; this whole-list reset does nothing during a run or an
    // add.
    if (Busy()) return;
    for (int r = 0; r < rows_.Count(); ++r) clearDone(r);
}

// The "Total Time" cell's tooltip: the row's trim range, if any.
QString TfrmMain::TrimTip(const core::InputRow& r)
{
    return QString::fromStdString(core::TrimRangeText({r.Info.TrimStartMs, r.Info.TrimDurationMs}));
}

// Rebuilds the widget rows from the core's rows and selection.
void TfrmMain::refreshList()
{
    // Blocks signals so the selection changes made below do not call lvInputSelectionChanged and
    // write back into rows_.
    const QSignalBlocker block(lvInput);
    // A file removed and added again starts without the notes of its earlier row.
    std::set<std::string> listed;
    for (const core::InputRow& r : rows_.Rows()) listed.insert(r.Info.FileName);
    // Notes are keyed by file name, so only notes whose file is no longer in the list are dropped.
    std::erase_if(notes_, [&](const auto& note) { return listed.count(note.first) == 0; });
    while (lvInput->topLevelItemCount() > rows_.Count()) delete lvInput->takeTopLevelItem(lvInput->topLevelItemCount() - 1);
    for (int i = 0; i < rows_.Count(); ++i) {
        if (i >= lvInput->topLevelItemCount()) {
            appendRow(i);
            continue;
        }
        QTreeWidgetItem* item = lvInput->topLevelItem(i);
        const core::InputRow& r = rows_[i];
        // Name, icon, time and size are rewritten only when the file name differs. The trim tip
        // and the progress state are refreshed for every row.
        if (item->text(ColFile) != FromUtf8(r.Info.FileName)) {
            item->setText(ColFile, FromUtf8(r.Info.FileName));
            item->setIcon(ColFile, IconForName(FromUtf8(r.Info.FileName)));
            item->setToolTip(ColFile, FromUtf8(r.Info.FileName));
            item->setText(ColTime, FromUtf8(r.TotalTime));
            item->setText(ColSize, FromUtf8(r.FileSize));
        }
        item->setToolTip(ColTime, TrimTip(r));
        showRowState(i);
    }
    lvInput->clearSelection();
    QTreeWidgetItem* last = nullptr;
    for (int i : rows_.Selection()) {
        lvInput->topLevelItem(i)->setSelected(true);
        last = lvInput->topLevelItem(i);
    }
    if (last) {
        // NoUpdate moves the current item to the last selected row without changing the selection
        // just set.
        lvInput->setCurrentItem(last, 0, QItemSelectionModel::NoUpdate);
        lvInput->scrollToItem(last);
    }
}

void TfrmMain::lvInputSelectionChanged()
{
    std::set<int> selected;
    // The core keeps the selection as a set of row indexes, rebuilt from scratch on each change.
    for (QTreeWidgetItem* item : lvInput->selectedItems()) selected.insert(lvInput->indexOfTopLevelItem(item));
    rows_.SetSelection(std::move(selected));
}

void TfrmMain::actRemoveExecute()
{
    if (Busy() || rows_.Empty()) return;
    // The widget rows are rebuilt before the actions are updated, since those depend on the rows
    // that are left.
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
