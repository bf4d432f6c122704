// The main window's dialogs: output folder, settings (with the files-at-once entry) and the
// preset editor.
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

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
constexpr int MaxFilesAtOnce = 16;
}  // namespace

void TfrmMain::actBrowseExecute()
{
    if (Busy()) return;
    QString folder;  // the dialog starts with no folder selected
    if (!SelectFolder(this, QStringLiteral("Select Output Folder"), QString(), folder)) return;
    edtOutPath->clear();
    if (setup_.IsCdRom && setup_.IsCdRom(folder)) {
        prompts().Message(this, MessageKind::Information, QString::fromLatin1(AppTitle),
                          QStringLiteral("Output folder cannot be located in CD-ROM."));
    } else {
        edtOutPath->setText(folder);
    }
    config_.OutPath = edtOutPath->text().toStdWString();
}

void TfrmMain::actSettingsExecute()
{
    if (Busy() || rows_.Empty()) return;
    if (rows_.Selection().empty()) {
        rows_.Select(0);
        refreshList();
    }
    const int row = *rows_.Selection().begin();
    core::InputRow& current = rows_[row];

    TfrmSettings dialog(this);
    dialog.setOptions(config_.OpenFolderAfter, config_.ShowHtmlAfter, config_.PlaySoundAfter);
    dialog.Naming = naming_;
    dialog.FileName = QString::fromStdString(current.Info.FileName);
    dialog.TrimStartMs = current.Info.TrimStartMs;
    dialog.TrimDurationMs = current.Info.TrimDurationMs;

    // Beyond the three options: how many files convert at once (1 keeps the one-by-one order).
    QSpinBox* filesAtOnce = nullptr;
    if (QWidget* options = dialog.findChild<QWidget*>(QStringLiteral("tsOptions"))) {
        if (auto* page = qobject_cast<QVBoxLayout*>(options->layout())) {
            auto* line = new QHBoxLayout;
            auto* before = new QLabel(QStringLiteral("&Convert up to"), options);
            filesAtOnce = new QSpinBox(options);
            filesAtOnce->setObjectName(QStringLiteral("sbFilesAtOnce"));
            filesAtOnce->setRange(1, MaxFilesAtOnce);
            filesAtOnce->setValue(jobs_);
            filesAtOnce->setAccessibleName(QStringLiteral("Convert up to N files at once"));
            before->setBuddy(filesAtOnce);
            line->addWidget(before);
            line->addWidget(filesAtOnce);
            line->addWidget(new QLabel(QStringLiteral("files at once"), options));
            line->addStretch(1);
            page->insertLayout(1, line);
            if (QWidget* after = dialog.findChild<QWidget*>(QStringLiteral("cbShowHtml"))) {
                QWidget* next = after->nextInFocusChain();
                QWidget::setTabOrder(after, filesAtOnce);
                if (next) QWidget::setTabOrder(filesAtOnce, next);
            }
        }
    }
    TTrimPage::addTo(dialog);
    dialog.setPageIndex(settingsPage_);
    if (dialog.exec() == QDialog::Accepted) {
        config_.OpenFolderAfter = dialog.openFolderAfter();
        config_.ShowHtmlAfter = dialog.showHtmlAfter();
        config_.PlaySoundAfter = dialog.playSoundAfter();
        const QString sample = dialog.formatSample();
        if (!sample.isEmpty()) {
            naming_ = dialog.Naming;
            namePattern_ = sample.toStdWString();
        }
        // The row's trim range changes only when the Trim page chose one.
        if (dialog.trimChanged()) {
            current.Info.TrimStartMs = dialog.TrimStartMs;
            current.Info.TrimDurationMs = dialog.TrimDurationMs;
            refreshList();
        }
        if (filesAtOnce) SetJobs(filesAtOnce->value());
    }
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
    editor.SelectedPreset = std::max(0, cbPresets->currentIndex());
    editor.PresetFolder = core::PresetFolder(appFolder_);
    if (editor.exec() != QDialog::Accepted) return;
    if (!fillPresets()) return;
    if (editor.SelectedPreset >= 0 && editor.SelectedPreset < cbPresets->count())
        cbPresets->setCurrentIndex(editor.SelectedPreset);
}

}  // namespace quorlane::gui
