// The settings dialog: the after-conversion options, the output-name rule and (page added by
// the trim window code) the trim range of the selected row. The main window copies its values
// in before exec() and reads them back after an accepted close.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>

#include "OutputNaming.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace quorlane::gui {

class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSettings(QWidget* parent = nullptr);
    ~TfrmSettings() override;

    // --- copied in before exec() ---
    QString FileName;                  // the selected row's input file (for the Trim page)
    core::TNamingFields Naming;          // prefix, postfix, token, date, separator, extension
    // The selected row's trim range; the Trim page starts from it. Read back only when
    // trimChanged(): without a change OK leaves the row's range as it was.
    int64_t TrimStartMs = 0;
    int TrimDurationMs = 0;

    void setOptions(bool openFolderAfter, bool showHtmlAfter, bool playSoundAfter);
    // Files converted at once, 1 to the core's MaxJobs (1 keeps the one-by-one order).
    void setFilesAtOnce(int files);
    // The page to show first (the main window remembers the last one shown).
    void setPageIndex(int index);

    // --- read back after exec() ---
    bool openFolderAfter() const;
    bool showHtmlAfter() const;
    bool playSoundAfter() const;
    int filesAtOnce() const;
    int pageIndex() const;
    // The sample of the Output Name page ("labFormat"): empty unless that page was shown
    // during this opening. When not empty it is the new name pattern and Naming holds the
    // fields that made it.
    QString formatSample() const;
    bool trimChanged() const { return trimChanged_; }

    // --- for the Trim page ---
    // Adds the page after "Output Name"; returns its index.
    int addTrimPage(QWidget* page, const QString& title = QStringLiteral("Trim"));
    // The range chosen on the Trim page; marks the range as changed.
    void setTrimRange(int64_t startMs, int durationMs);

    QTabWidget* pages() const { return pcOptions; }

private:
    void tsOutputNameShow();
    void namingChanged();
    void showSample();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QTabWidget* pcOptions = nullptr;
    QWidget* tsOptions = nullptr;
    QWidget* tsOutputName = nullptr;
    QCheckBox* cbMusicPlay = nullptr;
    QCheckBox* cbOpenFolder = nullptr;
    QCheckBox* cbShowHtml = nullptr;
    QSpinBox* sbFilesAtOnce = nullptr;
    QLineEdit* edtNameprefix = nullptr;
    QLineEdit* edtNamepostfix = nullptr;
    QCheckBox* ckOriginalName = nullptr;
    QCheckBox* ckDate = nullptr;
    QComboBox* cbChar = nullptr;
    QLabel* labFormat = nullptr;
    bool namingReady_ = false;
    int requestedPage_ = 0;  // a page index that may come with the Trim page
    bool trimChanged_ = false;
};

}  // namespace quorlane::gui
