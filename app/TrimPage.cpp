/*
 * A settings page that plays the selected row's file in a trim-mode player panel. The user marks a
 * start and end either with buttons at the current play position or by typing times. On its first
 * show the page reads the dialog's range into range_, and selection_ holds the matching selection
 * on the seek bar. After each real change, commit() pushes the range back to the dialog, which
 * marks it as changed. A one-second repeating timer stops playback shortly after the position
 * nears the end, and the dialog's finished signal stops the timer and shuts the player down.
 */
#include "TrimPage.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "PlayerPanel.h"
#include "SettingsDialog.h"

namespace quorlane::gui {

// Starts without a parent; the dialog's addTrimPage reparents it into the tab widget.
TTrimPage::TTrimPage(TfrmSettings* dialog) : QWidget(nullptr), dialog_(dialog)
{
    setObjectName(QStringLiteral("tsTrim"));
    panel_ = new TPlayerPanel(TPlayerPanel::Kind::Trim, this);
    panel_->panPreview->setMinimumSize(340, 200);

    bbSetStart = new QPushButton(QStringLiteral("Set start"), this);
    bbSetStart->setObjectName(QStringLiteral("bbSetStart"));
    // Start marking stays off until the panel first reports play tag 1.
    bbSetStart->setEnabled(false);
    bbSetEnd = new QPushButton(QStringLiteral("Set end"), this);
    bbSetEnd->setObjectName(QStringLiteral("bbSetEnd"));
    edtTrimStart = new QLineEdit(this);
    edtTrimStart->setObjectName(QStringLiteral("edtTrimStart"));
    edtTrimEnd = new QLineEdit(this);
    edtTrimEnd->setObjectName(QStringLiteral("edtTrimEnd"));
    for (QLineEdit* e : {edtTrimStart, edtTrimEnd}) {
        e->setPlaceholderText(QStringLiteral("h:mm:ss.mmm"));
        e->setMaximumWidth(110);
    }
    edtTrimStart->setAccessibleName(QStringLiteral("Start time"));
    edtTrimEnd->setAccessibleName(QStringLiteral("End time"));
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    // A repeating one-second timer; TimerTimer stops it after its first timeout, so it acts once
    // per start.
    Timer->setInterval(1000);
    Timer->setSingleShot(false);

    auto* marks = new QGridLayout;
    auto* startLabel = new QLabel(QStringLiteral("Start:"), this);
    startLabel->setBuddy(edtTrimStart);
    auto* endLabel = new QLabel(QStringLiteral("End:"), this);
    endLabel->setBuddy(edtTrimEnd);
    marks->addWidget(bbSetStart, 0, 0);
    marks->addWidget(startLabel, 0, 1);
    marks->addWidget(edtTrimStart, 0, 2);
    marks->addWidget(bbSetEnd, 1, 0);
    marks->addWidget(endLabel, 1, 1);
    marks->addWidget(edtTrimEnd, 1, 2);
    marks->setColumnStretch(3, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel_, 1);
    layout->addLayout(marks);

    connect(bbSetStart, &QPushButton::clicked, this, &TTrimPage::bbSetStartClick);
    connect(bbSetEnd, &QPushButton::clicked, this, &TTrimPage::bbSetEndClick);
    connect(Timer, &QTimer::timeout, this, &TTrimPage::TimerTimer);
    connect(edtTrimStart, &QLineEdit::editingFinished, this, &TTrimPage::startTyped);
    connect(edtTrimEnd, &QLineEdit::editingFinished, this, &TTrimPage::endTyped);
    connect(panel_, &TPlayerPanel::fileOpened, this, &TTrimPage::fileOpened);
    connect(panel_, &TPlayerPanel::positionChanged, this, &TTrimPage::position);
    connect(panel_, &TPlayerPanel::playTagChanged, this, [this](int tag) {
        // This only ever enables the button; nothing here turns it off again.
        if (tag == 1) bbSetStart->setEnabled(true);
    });
    if (dialog_) {
        // Closing the dialog ends playback at once, whenever the dialog is freed.
        connect(dialog_, &QDialog::finished, this, [this] {
            Timer->stop();
            panel_->shutDown();
        });
    }
}

TTrimPage::~TTrimPage() = default;

TTrimPage* TTrimPage::addTo(TfrmSettings& dialog)
{
    auto* page = new TTrimPage(&dialog);
    // The page goes after Output Name, and its controls join the dialog's tab order.
    dialog.addTrimPage(page);
    return page;
}

void TTrimPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // rangeRead_ limits the read to the first show, so later shows keep the user's edits rather
    // than reloading the dialog's values.
    if (!rangeRead_ && dialog_) {
        // The dialog's fields are filled in after it is built, before it is shown.
        rangeRead_ = true;
        range_ = {dialog_->TrimStartMs, dialog_->TrimDurationMs};
        panel_->setFileName(dialog_->FileName);
        showRange();
    }
    // Once the page is on screen, so the video panel has its window and size.
    QTimer::singleShot(0, this, &TTrimPage::tsTrimShow);
}

void TTrimPage::tsTrimShow()
{
    // The deferred call may run after the page has been hidden again, or with no player; it then
    // does nothing.
    if (!isVisible() || !panel_->player()) return;
    if (!panel_->loadLibraries()) return;
    // firstShow_ is cleared only after the libraries load, so a failed load lets a later show
    // start playback itself.
    if (firstShow_) {
        firstShow_ = false;
        panel_->bbPlayClick();
    }
}

void TTrimPage::fileOpened(qint64 durationUs)
{
    // The bar shows the range the page started with.
    selection_ = core::SelectionOf(range_, durationUs, panel_->tbPreview->maximum());
    // The selection, computed from range_, the file's length in microseconds and the bar's
    // maximum, is drawn on the bar. showRange then fills the end field from the now-known length
    // when no duration is set.
    panel_->tbPreview->setSelection(selection_);
    showRange();
}

void TTrimPage::position(qint64 positionUs)
{
    // The timer starts only if it is idle, so repeated position reports near the end do not
    // restart the one-second wait.
    if (core::NearTheEnd(positionUs, panel_->durationUs()) && !Timer->isActive()) Timer->start();
}

void TTrimPage::TimerTimer()
{
    panel_->bbStopClick();
    Timer->stop();
}

void TTrimPage::bbSetStartClick()
{
    // The mark point carries both the player's position and length and the bar's value and maximum
    // for the core to place the mark.
    const core::MarkPoint at{panel_->positionUs(), panel_->durationUs(), panel_->tbPreview->value(),
                            panel_->tbPreview->maximum()};
    const core::TrimRange before = range_;
    core::SetTrimStart(range_, selection_, at);
    panel_->tbPreview->setSelection(selection_);
    // Commits only when the range actually changed, so a click that moves nothing leaves the
    // dialog's changed flag as it was.
    if (range_ != before) commit();
}

void TTrimPage::bbSetEndClick()
{
    const core::MarkPoint at{panel_->positionUs(), panel_->durationUs(), panel_->tbPreview->value(),
                            panel_->tbPreview->maximum()};
    const core::TrimRange before = range_;
    core::SetTrimEnd(range_, selection_, at);
    panel_->tbPreview->setSelection(selection_);
    if (range_ != before) commit();
}

void TTrimPage::startTyped()
{
    // Text that ParseTrimTime cannot read, or a time that TypeTrimStart refuses, changes nothing;
    // showRange then rewrites the field from range_, replacing what was typed.
    const auto ms = core::ParseTrimTime(edtTrimStart->text().toStdString());
    if (ms && core::TypeTrimStart(range_, *ms, panel_->durationUs())) {
        selection_ = core::SelectionOf(range_, panel_->durationUs(), panel_->tbPreview->maximum());
        panel_->tbPreview->setSelection(selection_);
        commit();
    }
    showRange();
}

void TTrimPage::endTyped()
{
    const auto ms = core::ParseTrimTime(edtTrimEnd->text().toStdString());
    // The same flow as the start field: the bar and the dialog are updated only for an accepted
    // end time.
    if (ms && core::TypeTrimEnd(range_, *ms, panel_->durationUs())) {
        selection_ = core::SelectionOf(range_, panel_->durationUs(), panel_->tbPreview->maximum());
        panel_->tbPreview->setSelection(selection_);
        commit();
    }
    showRange();
}

void TTrimPage::commit()
{
    // The dialog keeps the duration as an int, so the 64-bit value is clamped to 0..INT_MAX ms,
    // about 24.8 days, before it is handed over.
    if (dialog_)
        dialog_->setTrimRange(range_.TrimStartMs,
                              static_cast<int>(std::clamp<int64_t>(range_.TrimDurationMs, 0, INT_MAX)));
    showRange();
}

void TTrimPage::showRange()
{
    // The panel reports microseconds; dividing by 1000 gives milliseconds, so 90 500 000 µs shows
    // as 90 500 ms.
    const int64_t duration = panel_->durationUs();
    edtTrimStart->setText(QString::fromStdString(core::TrimTimeText(range_.TrimStartMs)));
    // With a positive duration, the end field shows start plus duration; for example, start 5 000
    // and duration 10 000 show the time for 15 000 ms.
    if (range_.TrimDurationMs > 0)
        edtTrimEnd->setText(QString::fromStdString(core::TrimTimeText(range_.TrimStartMs + range_.TrimDurationMs)));
    else if (duration > 0)
        edtTrimEnd->setText(QString::fromStdString(core::TrimTimeText(duration / 1000)));
    else
        edtTrimEnd->clear();  // the file's end is not known yet
}

}  // namespace quorlane::gui
