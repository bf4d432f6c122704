// The main window's side of the conversion run: starting, pausing and stopping it, and showing
// the core's events (served here, on the GUI thread, after the engine's threads post a wake-up).
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QProgressBar>
#include <QPushButton>
#include <QSoundEffect>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include "AppPaths.h"
#include "OutputPlacement.h"
#include "MainWindow.h"
#include "MyUtils.h"
#include "PageServer.h"
#include "PresetStore.h"
#include "Prompts.h"

namespace quorlane::gui {

namespace {

constexpr const char* AppTitle = "Quorlane";
constexpr const char* FailedText = "Failed";
constexpr const char* AllConvertedText =
    "Every file in the list is converted. To convert them again, choose another format, preset or "
    "output folder, or another output name in Settings.";

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Makes the folder with every missing level and checks that it takes files, by the rule the
// command line follows too; the reason when it does not.
QString OutputFolderProblem(const QString& folder)
{
    if (folder.isEmpty()) return QStringLiteral("No output folder is chosen. Choose one with \"Browse...\".");
    return QString::fromStdString(core::PrepareOutputFolder(QFile::encodeName(folder).toStdString()));
}

}  // namespace

void TfrmMain::bbConvertClick()
{
    if (converting_) {
        run_->Stop();
        return;
    }
    // A stopped run winding down: the button keeps the focus, the click does nothing.
    if (run_->Running() || Adding() || rows_.Empty()) return;

    bool workRemains = false;
    for (const core::InputRow& r : rows_.Rows()) workRemains = workRemains || r.Progress != core::DoneProgressText;

    core::RunSettings settings;
    settings.Format = cbFormats->currentText().trimmed().toStdString();
    if (workRemains) {
        // Everything that can refuse the run is checked before any row changes.
        try {
            settings.Preset = core::LoadPresetValues(presetFile(), cbPresets->currentText().toStdString());
        } catch (const core::PresetError& e) {
            prompts().Message(this, MessageKind::Warning, QString::fromLatin1(AppTitle), FromUtf8(e.what()));
            return;
        }
        const QString problem = OutputFolderProblem(OutputFolder());
        if (!problem.isEmpty()) {
            prompts().Message(this, MessageKind::Warning, QString::fromLatin1(AppTitle), problem);
            return;
        }
    }
    settings.NamePattern = namePattern_;
    settings.NameToken = naming_.NameToken;
    settings.OutputExt = naming_.OutputExt;
    settings.OutputFolder = OutputFolder().toStdWString();
    settings.OpenFolderAfter = config_.OpenFolderAfter;
    settings.PlaySoundAfter = config_.PlaySoundAfter;
    settings.ShowHtmlAfter = config_.ShowHtmlAfter;
    settings.Jobs = jobs_;
    settings.Priority = tpLower;
    settings.TemplateFolder = core::PresetFolder(appFolder_);
    settings.SoundFile = core::DataFolder(appFolder_) + L"click_22.wav";

    // What earlier runs said of the rows this one converts is out of date.
    bool converted = false;
    for (int r = 0; r < rows_.Count(); ++r) {
        converted = converted || rows_[r].Progress != core::DoneProgressText;
        if (converted) notes_.erase(rows_[r].Info.FileName);
    }
    runPercent_ = 0;
    statusBar()->clearMessage();
    run_->Start(rows_, settings);
}

void TfrmMain::bbPauseClick()
{
    if (!converting_) return;
    if (run_->Paused())
        run_->Resume();
    else
        run_->Pause();
}

void TfrmMain::serveRunEvents()
{
    // A nested event loop (a message box, say) must not serve the same queue again; the outer
    // call goes on with what arrived meanwhile.
    if (serving_) return;
    serving_ = true;
    run_->ProcessEvents();
    serving_ = false;
}

void TfrmMain::ShowRowProgress(int row, const std::string&)
{
    showRowState(row);
}

void TfrmMain::ShowBar(int position) { pbProgress->setValue(position); }

void TfrmMain::ShowFileCaption(const std::string& caption) { labFileName->setText(FromUtf8(caption)); }

void TfrmMain::ShowConverting(bool converting)
{
    const bool pauseHadFocus = bbPause->hasFocus();
    converting_ = converting;
    bbConvert->setText(converting ? QStringLiteral("Stop") : QStringLiteral("Convert"));
    bbPause->setVisible(converting);
    if (converting) bbPause->setText(QStringLiteral("Pause"));
    if (!converting) {
        labFileName->clear();
        pbProgress->setValue(0);
    }
    lvInput->setContextMenuPolicy(converting ? Qt::NoContextMenu : Qt::CustomContextMenu);
    updateActions();
    // A hidden Pause would hand the focus to the first control of the window.
    if (pauseHadFocus && !converting) bbConvert->setFocus(Qt::OtherFocusReason);
    updateTitle();
}

void TfrmMain::ShowPauseCaption(const std::string& caption)
{
    bbPause->setText(FromUtf8(caption));
    updateTitle();
}

void TfrmMain::ShowRunPercent(int percent)
{
    runPercent_ = percent;
    updateTitle();
}

void TfrmMain::RowWarning(int row, const std::string& text)
{
    if (row < 0 || row >= rows_.Count()) return;
    notes_[rows_[row].Info.FileName].Warning = text;
    showRowState(row);
    // As the command line prints it: the file, then the engine's text.
    statusBar()->showMessage(QStringLiteral("%1: %2").arg(QFileInfo(FromUtf8(rows_[row].Info.FileName)).fileName(),
                                                          FromUtf8(text)));
}

void TfrmMain::RowEnded(const core::RowEnd& end)
{
    const bool failed = end.Outcome == core::RowOutcome::Failed || end.Outcome == core::RowOutcome::Refused;
    if (failed) {
        rows_[end.Row].Progress = FailedText;
        notes_[rows_[end.Row].Info.FileName].Failure = end.Message;
        statusBar()->showMessage(QStringLiteral("%1: %2").arg(QFileInfo(FromUtf8(rows_[end.Row].Info.FileName)).fileName(),
                                                              FromUtf8(end.Message)));
    }
    showRowState(end.Row);
}

void TfrmMain::RunEnded(const core::RunEnd& end)
{
    lastRun_ = end;
    converting_ = false;
    updateActions();
    updateTitle();
    if (!end.WorkRemained && !end.Stopped)
        prompts().Message(this, MessageKind::Information, QString::fromLatin1(AppTitle),
                          QString::fromLatin1(AllConvertedText));
    emit runEnded();
}

void TfrmMain::updateTitle()
{
    if (!converting_) {
        setWindowTitle(caption());
        return;
    }
    const QString paused = run_->Paused() ? QStringLiteral(" (paused)") : QString();
    setWindowTitle(QStringLiteral("%1%%2 - %3").arg(runPercent_).arg(paused, caption()));
}

void TfrmMain::openTarget(const std::wstring& target)
{
    const QString path = QString::fromStdWString(target);
    if (QFileInfo(path).isDir()) {
        prompts().OpenUrl(QUrl::fromLocalFile(path));
        return;
    }
    // Pages opened from file:// cannot load the Flash emulator, so the page's folder is served on
    // loopback while the window lives (or until the next page).
    const QFileInfo page(path);
    pageServer_.reset();
    auto server = std::make_unique<core::PageServer>(page.absolutePath().toStdString(),
                                                    core::DataFolder(appFolder_) + L"ruffle/");
    if (server->Start()) {
        prompts().OpenUrl(QUrl(FromUtf8(server->UrlFor(page.fileName().toStdString()))));
        pageServer_ = std::move(server);
    } else {
        prompts().OpenUrl(QUrl::fromLocalFile(path));
    }
}

void TfrmMain::playSound(const std::wstring& waveFile)
{
    // Started once the run's events are served and never waited for: a wait here would still
    // be on the stack when closing the window waits for the run to end.
    const QString file = QString::fromStdWString(waveFile);
    QTimer::singleShot(0, this, [this, file] { startSound(file); });
}

void TfrmMain::startSound(const QString& file)
{
    if (setup_.PlaySound) {
        setup_.PlaySound(file);
        return;
    }
    if (!QFileInfo::exists(file) || QMediaDevices::audioOutputs().isEmpty()) return;  // no sound: skipped
    if (!sound_) {
        sound_ = new QSoundEffect(this);
        connect(sound_, &QSoundEffect::statusChanged, this, [this] {
            if (sound_->status() == QSoundEffect::Ready && soundPending_) {
                soundPending_ = false;
                sound_->play();
            }
        });
    }
    const QUrl source = QUrl::fromLocalFile(file);
    if (sound_->source() != source) sound_->setSource(source);
    if (sound_->status() == QSoundEffect::Ready)
        sound_->play();
    else
        soundPending_ = true;  // played once loaded
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (run_->Running()) {
        if (serving_) {
            // Asked from inside the run's events (a message box's loop): close once they are served.
            event->ignore();
            QTimer::singleShot(0, this, &QWidget::close);
            return;
        }
        if (!prompts().Question(this, QString::fromLatin1(AppTitle),
                                QStringLiteral("A conversion is running. Stop it and close the program?"))) {
            event->ignore();
            return;
        }
        // Stops, deletes the partial outputs and returns when the run has ended.
        run_->Close();
    }
    if (Adding()) finishAdding(true);
    if (sound_) sound_->stop();
    writeConfiguration();
    pageServer_.reset();
    event->accept();
}

}  // namespace quorlane::gui
