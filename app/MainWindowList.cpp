// The main window's input list: what comes in (dialog, drop, command line), removing, and
// showing the core's rows.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>

#include <map>
#include <set>

#include "MainWindow.h"
#include "TrimRange.h"
#include "Prompts.h"

namespace quorlane::gui {

namespace {

constexpr const char* AppTitle = "Quorlane";
constexpr const char* InputFilter =
    "Video Files (*.AVI *.AVM *.ASF *.WMV *.AVS *.FLV *.MKV *.MOV *.3GP *.MP4 *.MPG *.MPEG *.DAT *.OGM *.VOB "
    "*.RM *.RMVB *.TS *.TP *.IFO *.NSV *.avi *.avm *.asf *.wmv *.avs *.flv *.mkv *.mov *.3gp *.mp4 *.mpg "
    "*.mpeg *.dat *.ogm *.vob *.rm *.rmvb *.ts *.tp *.ifo *.nsv);;All Files (*)";
const char* const VideoExtensions[] = {"avi", "avm", "asf", "wmv", "avs", "flv", "mkv", "mov", "3gp", "mp4", "mpg",
                                       "mpeg", "dat", "ogm", "vob", "rm", "rmvb", "ts", "tp", "ifo", "nsv"};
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

bool IsVideoName(const QString& name)
{
    const QString ext = QFileInfo(name).suffix().toLower();
    for (const char* e : VideoExtensions)
        if (ext == QLatin1String(e)) return true;
    return false;
}

void ExpandFolder(const QString& folder, QStringList& out)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo& e : entries) {
        if (e.isDir()) {
            if (!e.isSymLink()) ExpandFolder(e.filePath(), out);  // a link could loop
        } else if (IsVideoName(e.fileName())) {
            out << e.absoluteFilePath();
        }
    }
}

}  // namespace

QStringList ExpandDroppedNames(const QStringList& names)
{
    QStringList out;
    for (const QString& n : names) {
        if (QFileInfo(n).isDir())
            ExpandFolder(n, out);
        else
            out << n;
    }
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
    if (!names.isEmpty()) AddFiles(ExpandDroppedNames(names));
}

void TfrmMain::actAddExecute()
{
    if (Busy()) return;
    const QStringList names = prompts().ChooseFiles(this, QStringLiteral("Open"), QString(), QString::fromLatin1(InputFilter));
    if (!names.isEmpty()) AddFiles(names);
}

void TfrmMain::AddAtStart(const QStringList& names)
{
    QStringList absolute;
    for (const QString& n : names) absolute << QFileInfo(n).absoluteFilePath();
    if (ready_)
        AddFiles(ExpandDroppedNames(absolute));
    else
        startNames_ += absolute;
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
    item->setToolTip(ColFile, FromUtf8(r.Info.FileName));
    item->setToolTip(ColTime, TrimTip(r));
    showRowState(row);
}

void TfrmMain::showRowState(int row)
{
    QTreeWidgetItem* item = lvInput->topLevelItem(row);
    if (!item || row >= rows_.Count()) return;
    const core::InputRow& r = rows_[row];
    item->setText(ColProgress, FromUtf8(r.Progress));
    const auto note = notes_.find(r.Info.FileName);
    QIcon icon;
    QString tip;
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
    if (row < 0 || row >= rows_.Count() || rows_[row].Progress != core::DoneProgressText) return;
    rows_[row].Progress.clear();
    notes_.erase(rows_[row].Info.FileName);
    showRowState(row);
}

void TfrmMain::clearDone()
{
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
    const QSignalBlocker block(lvInput);
    // A file removed and added again starts without the notes of its earlier row.
    std::set<std::string> listed;
    for (const core::InputRow& r : rows_.Rows()) listed.insert(r.Info.FileName);
    std::erase_if(notes_, [&](const auto& note) { return listed.count(note.first) == 0; });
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
