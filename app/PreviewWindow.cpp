#include "PreviewWindow.h"

#include <QFileInfo>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "PlayerPanel.h"

namespace quorlane::gui {

TfrmPreview::TfrmPreview(const QString& fileName, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      fileName_(fileName)
{
    setObjectName(QStringLiteral("frmPreview"));
    setWindowTitle(QFileInfo(fileName).fileName());
    panel_ = new TPlayerPanel(TPlayerPanel::Kind::Preview, this);
    panel_->setFileName(fileName);
    panel_->panPreview->setMinimumSize(390, 292);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(panel_);
    setSizeGripEnabled(true);
    connect(panel_, &TPlayerPanel::stopClicked, this, &QDialog::accept);
}

TfrmPreview::~TfrmPreview() = default;

void TfrmPreview::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (shown_ || event->spontaneous()) return;
    shown_ = true;
    // Centred on the main window (the parent), or where the dialog would place itself.
    if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr) {
        QRect frame = frameGeometry();
        frame.moveCenter(owner->frameGeometry().center());
        move(frame.topLeft());
    }
    // Play once the window is on screen, so the panel has its native window and size.
    QTimer::singleShot(0, this, &TfrmPreview::FormShow);
}

void TfrmPreview::FormShow()
{
    if (!panel_->loadLibraries()) return;
    setWindowTitle(QFileInfo(fileName_).fileName());
    panel_->bbPlay->setFocus();
    panel_->bbPlayClick();
}

void TfrmPreview::done(int result)
{
    // Closing ends playback now, whoever frees the window later.
    panel_->shutDown();
    QDialog::done(result);
}

}  // namespace quorlane::gui
