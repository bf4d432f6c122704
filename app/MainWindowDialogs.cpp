// The main window's dialogs: output folder, settings and the preset editor.
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

#include "AppPaths.h"
#include "FolderDialog.h"
#include "MainWindow.h"
#include "PresetEditor.h"
#include "PreviewWindow.h"
#include "Prompts.h"
#include "SettingsDialog.h"
#include "TrimPage.h"

namespace quorlane::gui {

namespace {
constexpr const char* AppTitle = "Quorlane";
}  // namespace

// The edit box is cleared before the CD-ROM check, so refusing a folder leaves both the box and
// config_.OutPath empty rather than keeping the old folder. Done marks are reset only when the
// text really changed, so picking the same folder again keeps them.
void TfrmMain::actBrowseExecute()
{
    if (Busy()) return;
    QString folder;  // the dialog starts with no folder selected
    if (!SelectFolder(this, QStringLiteral("Select Output Folder"), QString(), folder)) return;
    const QString before = edtOutPath->text();
    edtOutPath->clear();
    // IsCdRom is an optional callable in setup_, so it is tested for emptiness before it is
    // called; without it every folder is accepted.
    if (setup_.IsCdRom && setup_.IsCdRom(folder)) {
        prompts().Message(this, MessageKind::Information, QString::fromLatin1(AppTitle),
                          QStringLiteral("Output folder cannot be located in CD-ROM."));
    } else {
        edtOutPath->setText(folder);
    }
    config_.OutPath = edtOutPath->text().toStdWString();
    if (edtOutPath->text() != before) clearDone();
}

void TfrmMain::actSettingsExecute()
{
    // The dialog's file name and trim range come from the first selected row. With nothing
    // selected, row 0 is selected and the list is redrawn, so the user sees which row the Trim
    // page edits.
    if (Busy() || rows_.Empty()) return;
    if (rows_.Selection().empty()) {
        rows_.Select(0);
        refreshList();
    }
    const int row = *rows_.Selection().begin();
    // This is a reference into rows_, so the trim values written below change the row itself.
    core::InputRow& current = rows_[row];

    TfrmSettings dialog(this);
    dialog.setOptions(config_.OpenFolderAfter, config_.ShowHtmlAfter, config_.PlaySoundAfter);
    dialog.Naming = naming_;
    dialog.FileName = QString::fromStdString(current.Info.FileName);
    dialog.TrimStartMs = current.Info.TrimStartMs;
    dialog.TrimDurationMs = current.Info.TrimDurationMs;

    dialog.setFilesAtOnce(jobs_);
    TTrimPage::addTo(dialog);
    dialog.setPageIndex(settingsPage_);
    if (dialog.exec() == QDialog::Accepted) {
        config_.OpenFolderAfter = dialog.openFolderAfter();
        config_.ShowHtmlAfter = dialog.showHtmlAfter();
        config_.PlaySoundAfter = dialog.playSoundAfter();
        const QString sample = dialog.formatSample();
        // An empty sample leaves naming_ and namePattern_ as they were. Done marks are reset only
        // when the resulting pattern differs from the stored one.
        if (!sample.isEmpty()) {
            naming_ = dialog.Naming;
            if (sample.toStdWString() != namePattern_) {
                namePattern_ = sample.toStdWString();
                clearDone();  // outputs under another name
            }
        }
        // The row's trim range changes only when the Trim page chose one.
        if (dialog.trimChanged() && (current.Info.TrimStartMs != dialog.TrimStartMs ||
                                     current.Info.TrimDurationMs != dialog.TrimDurationMs)) {
            current.Info.TrimStartMs = dialog.TrimStartMs;
            current.Info.TrimDurationMs = dialog.TrimDurationMs;
            clearDone(row);
            refreshList();
        }
        // Called on every accepted dialog, even when the count did not change.
        SetJobs(dialog.filesAtOnce());
    }
    // Saved even when the dialog is cancelled, so the next opening starts on the page last shown.
    settingsPage_ = dialog.pageIndex();
}

void TfrmMain::actPreviewExecute()
{
    if (converting_ || Adding() || rows_.Empty()) return;
    if (rows_.Selection().empty()) {
        rows_.Select(0);
        refreshList();
    }
    const int row = *rows_.Selection().begin();
    TfrmPreview preview(QString::fromStdString(rows_[row].Info.FileName), this);
    preview.exec();
}

void TfrmMain::actEditExecute()
{
    if (Busy()) return;
    TfrmEdit editor(this);
    editor.FormatName = cbFormats->currentText().trimmed();
    // currentIndex() is -1 for an empty combo box; the editor gets 0 instead.
    editor.SelectedPreset = std::max(0, cbPresets->currentIndex());
    editor.PresetFolder = core::PresetFolder(appFolder_);
    if (editor.exec() != QDialog::Accepted) return;
    // When the presets cannot be read again, the combo selection and the done marks are left
    // untouched.
    if (!fillPresets()) return;
    // By name: a save merged with another window's changes may have moved the preset.
    const int index = cbPresets->findText(editor.SelectedName, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // If the name is gone, the old index is kept within the new list, e.g. index 5 with 3 presets
    // left becomes 2.
    cbPresets->setCurrentIndex(index >= 0 ? index : std::clamp(editor.SelectedPreset, 0, cbPresets->count() - 1));
    // The preset's values may have changed.
    clearDone();
}

}  // namespace quorlane::gui
