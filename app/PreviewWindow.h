// The preview window: plays one listed file. Caption the file's name, only a close button,
// centred on the main window, resizable with the picture keeping its aspect. Stop closes it
// with OK; closing it destroys its player.
#pragma once

#include <QDialog>
#include <QString>

namespace quorlane::gui {

class TPlayerPanel;

class TfrmPreview : public QDialog {
    Q_OBJECT
public:
    TfrmPreview(const QString& fileName, QWidget* parent = nullptr);
    ~TfrmPreview() override;

    TPlayerPanel* panel() const { return panel_; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();

    QString fileName_;
    TPlayerPanel* panel_ = nullptr;
    bool shown_ = false;
};

}  // namespace quorlane::gui
