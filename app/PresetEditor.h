// The preset editor of one output format: works on its own working copy of the preset file and
// saves into the live file only on "Ok", never replacing presets another window saved meanwhile.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorlane::gui {

class TfrmEdit : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEdit(QWidget* parent = nullptr);
    ~TfrmEdit() override;

    // --- set before exec() ---
    QString FormatName;   // "SWF" or "FLV" (trimmed text of the main window's format list)
    int SelectedPreset = 0;  // the preset to select; after an accepted close, the one selected
    QString SelectedName;    // after an accepted close, the selected preset's name
    // Folder of the preset files, ending in "/"; the program's Data/Tamsvale/ by default.
    std::wstring PresetFolder;
    // Asks for a name for "Save As"; the name dialog by default. False when cancelled.
    std::function<bool(QWidget* parent, QString& name)> AskName;

    std::wstring livePath() const { return livePath_; }
    std::wstring workPath() const { return workPath_; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void formShow();
    void fillList();
    void loadValues();
    bool storeValues(const std::string& preset);
    // The size edits' text as it will be stored; false (with the focus on the edit) when refused.
    bool sizeValues(std::string& width, std::string& height, QStringList& changes);
    void showSizeHint();
    void dropWorkingFile();
    void cbPresetsChange(int index);
    void bbDeleteClick();
    void bbDefaultClick();
    void bbSaveClick();
    void bbOkClick();
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::wstring livePath_;
    std::wstring workPath_;
    std::string base_;       // the live file as read when the editor opened
    bool working_ = false;   // the working copy exists and belongs to this opening
    bool filling_ = false;   // the list is being refilled: its change event loads nothing
    bool shown_ = false;

    QComboBox* cbPresets = nullptr;
    QLineEdit* edtWidth = nullptr;
    QLineEdit* edtHeight = nullptr;
    QLabel* labSizeHint = nullptr;
    QComboBox* cbVideoBitrate = nullptr;
    QComboBox* cbFrameRate = nullptr;
    QComboBox* cbAudioBitrate = nullptr;
    QComboBox* cbSampleRate = nullptr;
    QComboBox* cbChannels = nullptr;
    QPushButton* bbDelete = nullptr;
    QPushButton* bbDefault = nullptr;
    QPushButton* bbSave = nullptr;
    QPushButton* bbOk = nullptr;
    QPushButton* bbCancel = nullptr;
};

}  // namespace quorlane::gui
