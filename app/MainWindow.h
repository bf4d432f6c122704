// The main window: the input list, format, preset and output folder, and the conversion run.
// A thin view over the toolkit-free core: the rows live in InputRows, the run in ConversionRun;
// the widgets show them.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <utility>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Configuration.h"
#include "ConversionRun.h"
#include "InputRows.h"
#include "OutputNaming.h"

class QAction;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QProgressDialog;
class QPushButton;
class QSoundEffect;
class QStackedWidget;
class QTimer;
class QToolButton;
class QTreeWidget;

namespace quorlane {
class TTranskit;
}
namespace quorlane::core {
class PageServer;
class ProbeWorker;
}

namespace quorlane::gui {

// True when the folder lies on an optical disc (iso9660 or udf, or a /dev/sr* device).
bool IsCdRomFolder(const QString& folder);

// The video files of the dropped names: files as they are, folders searched recursively,
// entries in name order.
QStringList ExpandDroppedNames(const QStringList& names, std::vector<core::LeftOut>* leftOut = nullptr);

struct MainWindowSetup {
    std::wstring AppFolder;  // empty: the program's folder
    // Where the four options are kept; null: QSettings("Bremlock", "Quorlane").
    core::ISettingsStorage* Storage = nullptr;
    std::function<bool(const QString& folder)> IsCdRom = IsCdRomFolder;
    // The wave file played after each converted file; empty: QSoundEffect.
    std::function<void(const QString& waveFile)> PlaySound;
};

class TfrmMain : public QMainWindow, private core::ConversionView {
    Q_OBJECT

public:
    explicit TfrmMain(MainWindowSetup setup = MainWindowSetup(), QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Adds the files as the Add action does with the names the dialog gives; they are probed on
    // the probe worker's thread and become rows as they come (Adding() until it is done).
    void AddFiles(const QStringList& names);
    // The names given on the command line: files and folders, relative to the current folder;
    // added as soon as the window has its libraries and presets.
    void AddAtStart(const QStringList& names);
    bool Adding() const { return adding_; }
    bool Converting() const { return run_ && run_->Running(); }
    // Converting (also while a stopped run winds down) or adding: the list must not change.
    bool Busy() const { return converting_ || Converting() || Adding(); }
    // True once the window has loaded its libraries and presets (after the first show).
    bool Ready() const { return ready_; }

    const core::InputRows& Rows() const { return rows_; }
    const core::TConfiguration& Configuration() const { return config_; }
    const std::wstring& NamePattern() const { return namePattern_; }
    const core::TNamingFields& Naming() const { return naming_; }
    QString OutputFolder() const;
    int Jobs() const { return jobs_; }
    void SetJobs(int jobs);
    const core::RunEnd& LastRun() const { return lastRun_; }

signals:
    void runEnded();
    void readyChanged();
    void filesAdded();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void cbFormatsChange();
    void actAddExecute();
    void actRemoveExecute();
    void actRemoveAllExecute();
    void actBrowseExecute();
    void actSettingsExecute();
    void actPreviewExecute();
    void actEditExecute();
    void bbConvertClick();
    void bbPauseClick();
    void lvInputSelectionChanged();
    void serveRunEvents();
    void addStep();
    void addDropped(const QStringList& names);

private:
    void buildWindow();
    void buildActions();
    void setTabOrder();
    void formShow();
    bool fillPresets();
    void readConfiguration();
    void writeConfiguration();
    void updateActions();
    void refreshList();
    void appendRow(int row);
    // The row's "Progress" cell: its text, and an icon with the reason when the last run failed
    // it or the engine warned about it.
    void showRowState(int row);
    // A new choice (format, preset, folder, name, trim) makes converted rows convertible again.
    void clearDone();
    void clearDone(int row);
    static QString TrimTip(const core::InputRow& r);
    void startProbeWorker();
    void finishAdding(bool cancelled);
    void openTarget(const std::wstring& target);
    void playSound(const std::wstring& waveFile);
    void startSound(const QString& file);
    void updateTitle();
    std::wstring presetFile() const;
    QString caption() const;

    // ConversionView: the core's events, served on this thread only.
    void ShowRowProgress(int row, const std::string& text) override;
    void ShowBar(int position) override;
    void ShowFileCaption(const std::string& caption) override;
    void ShowConverting(bool converting) override;
    void ShowPauseCaption(const std::string& caption) override;
    void RowEnded(const core::RowEnd& end) override;
    void RunEnded(const core::RunEnd& end) override;
    void ShowRunPercent(int percent) override;
    void RowWarning(int row, const std::string& text) override;

    MainWindowSetup setup_;
    std::wstring appFolder_;
    std::unique_ptr<core::ISettingsStorage> ownStorage_;
    core::ISettingsStorage* storage_ = nullptr;

    core::TConfiguration config_;
    core::TNamingFields naming_;
    std::wstring namePattern_;
    int jobs_ = 1;
    int settingsPage_ = 0;  // the settings page shown last

    core::InputRows rows_;
    std::unique_ptr<TTranskit> kit_;  // loads the libraries
    std::unique_ptr<core::ConversionRun> run_;
    core::RunEnd lastRun_;
    std::unique_ptr<core::PageServer> pageServer_;
    int runPercent_ = 0;  // the running batch's, for the title
    // What the last run said of a row beyond its percentage, by the row's file name.
    struct RowNote {
        std::string Failure;
        std::string Warning;
    };
    std::map<std::string, RowNote> notes_;
    bool converting_ = false;
    bool serving_ = false;  // inside ConversionRun::ProcessEvents
    QSoundEffect* sound_ = nullptr;
    bool soundPending_ = false;  // play once the sound is loaded
    bool shown_ = false;
    bool ready_ = false;
    QStringList startNames_;

    // Adding.
    std::unique_ptr<core::ProbeWorker> probe_;
    bool adding_ = false;
    std::vector<std::string> addRefused_;
    std::vector<core::LeftOut> addLeftOut_;  // names of this adding that are not rows, with why
    int addTotal_ = 0;
    int addDone_ = 0;
    QTimer* addWatch_ = nullptr;  // looks for the adding dialog's Cancel
    QPointer<QProgressDialog> addProgress_;
    QPointer<QWidget> addFocus_;  // where the focus was when the adding began

    // Controls, named as in the window's description.
    QToolButton* tbContact = nullptr;
    QMenu* pmContact = nullptr;
    QMenu* pmInput = nullptr;
    QStackedWidget* panInput = nullptr;
    QWidget* panBack = nullptr;
    QTreeWidget* lvInput = nullptr;
    QPushButton* bbAdd = nullptr;
    QPushButton* bbRemove = nullptr;
    QPushButton* bbSettings = nullptr;
    QComboBox* cbFormats = nullptr;
    QComboBox* cbPresets = nullptr;
    QPushButton* bbEdit = nullptr;
    QLineEdit* edtOutPath = nullptr;
    QPushButton* bbBrowse = nullptr;
    QProgressBar* pbProgress = nullptr;
    QLabel* labFileName = nullptr;
    QPushButton* bbPause = nullptr;
    QPushButton* bbConvert = nullptr;
    QAction* actAdd = nullptr;
    QAction* actRemove = nullptr;
    QAction* actRemoveAll = nullptr;
    QAction* actPreview = nullptr;
    QAction* actSettings = nullptr;
    QAction* actEdit = nullptr;
    QAction* actBrowse = nullptr;
};

}  // namespace quorlane::gui
