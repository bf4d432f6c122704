// The settings dialog's "Trim" page: plays the selected row's file and marks the part to convert.
// The range lives in the dialog (which opens with the row's range) and reaches the row only when
// the dialog closes with OK after this page changed it.
#pragma once

#include <QWidget>
#include <cstdint>

#include "TrimRange.h"

class QLineEdit;
class QPushButton;
class QTimer;

namespace quorlane::gui {

class TfrmSettings;
class TPlayerPanel;

class TTrimPage : public QWidget {
    Q_OBJECT
public:
    explicit TTrimPage(TfrmSettings* dialog);
    ~TTrimPage() override;

    // Creates the page and adds it to the dialog after "Output Name".
    static TTrimPage* addTo(TfrmSettings& dialog);

    TPlayerPanel* panel() const { return panel_; }
    core::TrimRange range() const { return range_; }

    QPushButton* bbSetStart = nullptr;
    QPushButton* bbSetEnd = nullptr;
    QLineEdit* edtTrimStart = nullptr;
    QLineEdit* edtTrimEnd = nullptr;
    QTimer* Timer = nullptr;  // stops playback shortly after it came near the end

    void bbSetStartClick();
    void bbSetEndClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void tsTrimShow();
    void TimerTimer();
    void fileOpened(qint64 durationUs);
    void position(qint64 positionUs);
    void startTyped();
    void endTyped();
    // The range changed on this page: hand it to the dialog and show it.
    void commit();
    void showRange();

    TfrmSettings* dialog_;
    TPlayerPanel* panel_ = nullptr;
    core::TrimRange range_;
    core::BarSelection selection_;
    bool firstShow_ = true;
    bool rangeRead_ = false;
};

}  // namespace quorlane::gui
