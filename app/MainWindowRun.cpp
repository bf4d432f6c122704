// The main window's side of the conversion run: starting, pausing and stopping it, and showing
// the core's events (served here, on the GUI thread, after the engine's threads post a wake-up).
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QComboBox>
#include <QEventLoop>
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
constexpr int ColProgress = 3;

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
    if (run_->Running() || Adding() || rows_.Empty()) return;

    bool workRemains = false;
    for (const core::InputRow& r : rows_.Rows()) workRemains = workRemains || r.Progress != "100%";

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
    settings.TemplateFolder = core::PresetFolder(appFolder_);
    settings.SoundFile = core::DataFolder(appFolder_) + L"click_22.wav";

    runPercent_.clear();
    runRows_ = 0;
    progressBefore_.clear();
    for (const core::InputRow& r : rows_.Rows()) progressBefore_.push_back(r.Progress);
    for (int r = 0; r < rows_.Count(); ++r)
        if (rows_[r].Progress != "100%") {
            runRows_ = rows_.Count() - r;
            break;
        }
    for (int r = 0; r < rows_.Count(); ++r) lvInput->topLevelItem(r)->setToolTip(ColProgress, QString());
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
    // A nested event loop (the sound's bounded wait) must not serve the same queue again; the
    // outer call goes on with what arrived meanwhile.
    if (serving_) return;
    serving_ = true;
    run_->ProcessEvents();
    serving_ = false;
    if (closeAfterRun_ && !run_->Running()) close();
}

void TfrmMain::ShowRowProgress(int row, const std::string& text)
{
    if (QTreeWidgetItem* item = lvInput->topLevelItem(row)) item->setText(ColProgress, FromUtf8(text));
}

void TfrmMain::ShowBar(int position) { pbProgress->setValue(position); }

void TfrmMain::ShowFileCaption(const std::string& caption) { labFileName->setText(FromUtf8(caption)); }

void TfrmMain::ShowConverting(bool converting)
{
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
    updateTitle();
}

void TfrmMain::ShowPauseCaption(const std::string& caption) { bbPause->setText(FromUtf8(caption)); }

void TfrmMain::RowActive(const core::RowActivity& activity)
{
    runPercent_[activity.Row] = activity.Percent;
    updateTitle();
}

void TfrmMain::RowEnded(const core::RowEnd& end)
{
    runPercent_[end.Row] = 100.0;
    if (end.Outcome == core::RowOutcome::Refused && end.Row < static_cast<int>(progressBefore_.size())) {
        // The reason goes to the tooltip and the status bar; the cell keeps its text.
        rows_[end.Row].Progress = progressBefore_[end.Row];
        ShowRowProgress(end.Row, progressBefore_[end.Row]);
    }
    QTreeWidgetItem* item = lvInput->topLevelItem(end.Row);
    const bool failed = end.Outcome == core::RowOutcome::Failed || end.Outcome == core::RowOutcome::Refused;
    if (item) {
        // The cell keeps its designed text; the reason is one hover away and in the status bar.
        const QString reason = failed ? FromUtf8(end.Message) : QString();
        for (int c = 0; c < lvInput->columnCount(); ++c) item->setToolTip(c, c == 0 && reason.isEmpty() ? item->text(0) : reason);
    }
    if (failed)
        statusBar()->showMessage(QStringLiteral("%1: %2").arg(QFileInfo(FromUtf8(rows_[end.Row].Info.FileName)).fileName(),
                                                              FromUtf8(end.Message)));
    updateTitle();
}

void TfrmMain::RunEnded(const core::RunEnd& end)
{
    lastRun_ = end;
    converting_ = false;
    runPercent_.clear();
    updateActions();
    updateTitle();
    emit runEnded();
}

void TfrmMain::updateTitle()
{
    if (!converting_ || runRows_ <= 0) {
        setWindowTitle(caption());
        return;
    }
    double sum = 0;
    for (const auto& [row, percent] : runPercent_) sum += percent;
    const int whole = std::clamp(static_cast<int>(sum / runRows_), 0, 100);
    setWindowTitle(QStringLiteral("%1% - %2").arg(whole).arg(caption()));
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
    const QString file = QString::fromStdWString(waveFile);
    if (setup_.PlaySound) {
        setup_.PlaySound(file);
        return;
    }
    if (!QFileInfo::exists(file) || QMediaDevices::audioOutputs().isEmpty()) return;  // no sound: skipped
    QSoundEffect effect;
    effect.setSource(QUrl::fromLocalFile(file));
    QEventLoop wait;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &wait, &QEventLoop::quit);
    connect(&effect, &QSoundEffect::playingChanged, &wait, [&] {
        if (!effect.isPlaying()) wait.quit();
    });
    connect(&effect, &QSoundEffect::statusChanged, &wait, [&] {
        if (effect.status() == QSoundEffect::Error) wait.quit();
        if (effect.status() == QSoundEffect::Ready) effect.play();
    });
    if (effect.status() == QSoundEffect::Ready) effect.play();
    limit.start(3000);  // a click; never hold the run longer than this
    if (effect.status() != QSoundEffect::Error) wait.exec();
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (run_->Running()) {
        if (!closeAfterRun_ &&
            !prompts().Question(this, QString::fromLatin1(AppTitle),
                                QStringLiteral("A conversion is running. Stop it and close the program?"))) {
            event->ignore();
            return;
        }
        // Stops, deletes the partial output and waits for the run's end.
        run_->Close();
    }
    if (Adding()) finishAdding(true);
    writeConfiguration();
    pageServer_.reset();
    event->accept();
}

}  // namespace quorlane::gui
