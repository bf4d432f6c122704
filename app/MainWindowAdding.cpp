// The main window's adding: the files are probed on the probe worker's thread and become rows
// here as their results arrive, so a slow or stuck file never holds up the window.
#include <QApplication>
#include <QFile>
#include <QProgressDialog>
#include <QStatusBar>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>

#include <utility>

#include "MainWindow.h"
#include "ProbeWorker.h"
#include "Prompts.h"

namespace quorlane::gui {

namespace {
constexpr const char* AppTitle = "Quorlane";
}  // namespace

void TfrmMain::startProbeWorker()
{
    addWatch_ = new QTimer(this);
    addWatch_->setInterval(50);
    connect(addWatch_, &QTimer::timeout, this, [this] {
        if (adding_ && addProgress_ && addProgress_->wasCanceled()) finishAdding(true);
    });
    // The worker's thread only posts; whether the window still exists is asked on this thread.
    QPointer<TfrmMain> self(this);
    probe_ = std::make_unique<core::ProbeWorker>([self] {
        QMetaObject::invokeMethod(qApp, [self] {
            if (self) self->addStep();
        }, Qt::QueuedConnection);
    });
}

void TfrmMain::AddFiles(const QStringList& names)
{
    if (Busy() || names.isEmpty()) return;
    std::vector<std::string> files;
    for (const QString& n : names) files.push_back(QFile::encodeName(n).toStdString());
    std::set<std::string> listed;
    for (const core::InputRow& r : rows_.Rows()) listed.insert(r.Path);
    if (!probe_->Start(std::move(files), std::move(listed))) return;
    adding_ = true;
    addRefused_.clear();
    addLeftOut_.clear();
    addTotal_ = names.size();
    addDone_ = 0;
    // The Add button is disabled while adding, which moves the focus; it comes back afterwards.
    addFocus_ = focusWidget();
    // Long batches show their progress and can be cancelled; short ones never flash a dialog.
    addProgress_ = new QProgressDialog(QStringLiteral("Adding files..."), QStringLiteral("Cancel"), 0, addTotal_, this);
    addProgress_->setObjectName("dlgAdding");
    addProgress_->setWindowTitle(QString::fromLatin1(AppTitle));
    // Not modal: a modal progress dialog serves events inside setValue, which would run the next
    // results (and the end of the adding) in the middle of this one.
    addProgress_->setWindowModality(Qt::NonModal);
    addProgress_->setMinimumDuration(400);
    addProgress_->setAutoClose(false);
    addProgress_->setAutoReset(false);
    addProgress_->setValue(0);
    // Its Cancel (button, Escape or cancel()) is looked for here, outside the dialog's own
    // signals, since finishing deletes the dialog; the probe's own thread may be stuck meanwhile.
    addWatch_->start();
    updateActions();
}

void TfrmMain::addStep()
{
    if (!adding_) return;
    if (addProgress_ && addProgress_->wasCanceled()) {
        finishAdding(true);
        return;
    }
    for (core::ProbeWorker::Result& result : probe_->Take()) {
        ++addDone_;
        switch (result.Probed.Outcome) {
        case core::ProbedRow::Readable: {
            const std::string path = result.Probed.Row.Path;
            if (rows_.AddProbed(std::move(result.Probed.Row)))
                appendRow(rows_.Count() - 1);
            else  // the same path came in under another name meanwhile
                addLeftOut_.push_back({result.FileName, core::ListedAlreadyText(rows_.ListedAs(path))});
            break;
        }
        case core::ProbedRow::Refused:
            addRefused_.push_back(result.FileName);
            addLeftOut_.push_back({result.FileName, core::WithoutFileName(result.FileName, result.Probed.Reason)});
            break;
        case core::ProbedRow::Listed:
            addLeftOut_.push_back({result.FileName, core::ListedAlreadyText(rows_.ListedAs(result.Probed.Row.Path))});
            break;
        }
    }
    if (addProgress_) addProgress_->setValue(std::min(addDone_, addTotal_));
    if (probe_->Idle()) finishAdding(false);
}

void TfrmMain::finishAdding(bool cancelled)
{
    if (cancelled) probe_->Cancel();
    adding_ = false;
    addWatch_->stop();
    // Gone before any message: a progress dialog left for later deletion would show itself on
    // top of the message and take its keys.
    if (QProgressDialog* dialog = addProgress_.data()) {
        addProgress_ = nullptr;
        dialog->hide();
        delete dialog;
    }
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
                          QString::fromStdString(core::RefusalMessage(refused)));
    }
    emit filesAdded();
}

}  // namespace quorlane::gui
