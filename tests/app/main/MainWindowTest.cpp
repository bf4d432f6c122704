// The main window through its real widgets: configuration, format and presets, output folder,
// adding and removing rows, the run with pause and stop, refusals, closing, keyboard access.
// Dialogs are answered through prompts(); the configuration lives in a QSettings file of the test.
#include <sys/stat.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "EngineRuntime.h"
#include "Fixtures.h"
#include "MainWindow.h"
#include "PresetStore.h"
#include "Prompts.h"
#include "SettingsDialog.h"
#include "TestSupport.h"

using namespace quorlane;
using namespace quorlane::gui;
namespace fs = std::filesystem;

namespace {

// Used as the limit of every wait on runEnded in this test.
constexpr int RunTimeoutMs = 120000;  // a loaded 2-core machine converts slowly

// Ends the test program with a message when the window's thread hangs past the limit (a hang
// inside the window would otherwise wait for the test's own timeout).
class HangWatch {
public:
    // The thread waits on the condition variable for up to the limit. wait_for returns false only
    // when the time runs out while the watch is still armed, and _Exit then ends the process
    // without unwinding, since the window's thread is stuck. thread_ is declared last, so the
    // mutex, the condition variable and the flag already exist when the thread starts.
    HangWatch(const char* what, std::chrono::seconds limit)
        : thread_([this, what, limit] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return disarmed_; })) {
                  std::fprintf(stderr, "FAIL: the window hung: %s\n", what);
                  std::_Exit(1);
              }
          })
    {
    }
    // The flag is set under the lock before notifying, so the thread either sees it in its
    // predicate or is woken; join keeps the thread from outliving the members it uses. The watch
    // therefore covers exactly the scope it lives in.
    ~HangWatch()
    {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool disarmed_ = false;  // guarded by mutex_
    std::thread thread_;
};

// What the stub prompts saw and what they answer. questionAnswer defaults to yes, so a question
// about closing is accepted unless a test says otherwise.
struct Recorded {
    QStringList messages;
    QList<QUrl> opened;
    QString folderAnswer;
    bool questionAnswer = true;
    int questions = 0;
    QStringList filesAnswer;
};

// A program folder of the test's own: the build's libraries, a copy of its data files.
struct AppFolder {
    test::TempDir dir;
    AppFolder()
    {
        // The libraries are linked rather than copied, while the data files are copied, so tests
        // can edit or delete preset files without touching the build's own.
        fs::create_directory_symlink(QUORLANE_BIN_DIR "/Dll", dir.path() / "Dll");
        fs::copy(QUORLANE_BIN_DIR "/Data", dir.path() / "Data", fs::copy_options::recursive);
    }
    // Path of a file in the copied data folder, which is what the window reads when it starts from
    // this program folder.
    std::string data(const std::string& name) const { return dir.file("Data/Tamsvale/" + name); }
};

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // All four are made fresh in init() and released in cleanup(), so every test starts with empty
    // folders and no stored configuration.
    std::unique_ptr<AppFolder> app_;
    std::unique_ptr<test::TempDir> config_;
    std::unique_ptr<test::TempDir> media_;
    Recorded rec_;

    QString settingsFile() const { return QString::fromStdString(config_->str()) + "Bremlock/Quorlane.conf"; }

    // Writes keys under the "Configuration" group with the same organisation and application names
    // that the tests use to read the file back after a close. sync writes the file before the
    // window is opened.
    void writeSettings(const QMap<QString, QString>& values)
    {
        QSettings s("Bremlock", "Quorlane");
        for (auto it = values.begin(); it != values.end(); ++it) s.setValue("Configuration/" + it.key(), it.value());
        s.sync();
    }

    std::unique_ptr<TfrmMain> open(MainWindowSetup setup = MainWindowSetup())
    {
        // Every window runs from the test's own program folder. The sound is made silent unless
        // the test supplies its own player.
        setup.AppFolder = QString::fromStdString(app_->dir.str()).toStdWString();
        if (!setup.PlaySound) setup.PlaySound = [](const QString&) {};
        auto w = std::make_unique<TfrmMain>(std::move(setup));
        w->show();
        // The wait also ends when the window has hidden itself, so a start that gives up does not
        // cost the full 20 seconds. Callers check Ready() or visibility themselves.
        if (!QTest::qWaitFor([&] { return w->Ready() || !w->isVisible(); }, 20000)) return w;
        return w;
    }

    template <typename T>
    static T* child(TfrmMain& w, const char* name)
    {
        T* c = w.findChild<T*>(name);
        if (!c) qFatal("no control %s", name);
        return c;
    }

    // The columns used below are path (0), duration (1), size (2) and status (3).
    static QString cell(TfrmMain& w, int row, int column)
    {
        return child<QTreeWidget>(w, "lvInput")->topLevelItem(row)->text(column);
    }

    static void addAndWait(TfrmMain& w, const QStringList& files)
    {
        // AddFiles returns while probing goes on; Adding() turns false when the last file has been
        // dealt with.
        w.AddFiles(files);
        QVERIFY(QTest::qWaitFor([&] { return !w.Adding(); }, 60000));
    }

    static QSet<int> selectedRows(TfrmMain& w)
    {
        QSet<int> rows;
        auto* lv = child<QTreeWidget>(w, "lvInput");
        for (QTreeWidgetItem* item : lv->selectedItems()) rows.insert(lv->indexOfTopLevelItem(item));
        return rows;
    }

    // Makes an AVI fixture with the given name and length in the media folder and returns its
    // path.
    QString clip(const std::string& name, double seconds = 1.0)
    {
        fixtures::ClipSpec clipSpec = fixtures::AviClip();
        clipSpec.name = name;
        clipSpec.seconds = seconds;
        return QString::fromStdString(fixtures::MakeClip(media_->str(), clipSpec));
    }

    // Ends with "/" because the window stores a chosen folder with its delimiter.
    QString outFolder() const { return QString::fromStdString(media_->str()) + "out/"; }

    // The hidden files a running conversion writes before its output gets its final name.
    QStringList partialOutputs(const QString& base) const
    {
        // The pattern is "." + base + ".part-*", e.g. ".long.part-*"; QDir::Hidden is needed
        // because the names start with a dot.
        return QDir(outFolder()).entryList({"." + base + ".part-*"}, QDir::Files | QDir::Hidden);
    }

    // Points the window's output folder at the test's folder, as "Browse..." does.
    void chooseOutput(TfrmMain& w, const QString& folder)
    {
        // The folder must exist before the ChooseFolder stub hands it to the window. Browse is
        // enabled only once rows are listed, so callers add files first.
        QDir().mkpath(folder);
        rec_.folderAnswer = folder;
        QVERIFY(child<QPushButton>(w, "bbBrowse")->isEnabled());
        child<QPushButton>(w, "bbBrowse")->click();
    }

    static void convertAndWait(TfrmMain& w)
    {
        // The spy is connected before the click because a short run can end while the click is
        // still being handled; count() covers that case and wait() covers the rest.
        QSignalSpy ended(&w, &TfrmMain::runEnded);
        child<QPushButton>(w, "bbConvert")->click();
        QVERIFY(ended.count() > 0 || ended.wait(RunTimeoutMs));
    }

private slots:
    void initTestCase()
    {
        fixtures::LoadLibraries();
    }

    void init()
    {
        app_ = std::make_unique<AppFolder>();
        config_ = std::make_unique<test::TempDir>();
        media_ = std::make_unique<test::TempDir>();
        // Both formats are pointed at the temporary folder, so the window's stored configuration
        // never reaches the real user folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config_->str()));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(config_->str()));
        rec_ = Recorded();
        // The stubs record messages and opened links instead of showing them, and answer the
        // questions and file and folder choices from rec_, so no dialog ever blocks a test.
        Prompts& p = prompts();
        p.Message = [this](QWidget*, MessageKind, const QString&, const QString& text) { rec_.messages << text; };
        p.Question = [this](QWidget*, const QString&, const QString&) {
            ++rec_.questions;
            return rec_.questionAnswer;
        };
        p.ChooseFolder = [this](QWidget*, const QString&, const QString&) { return rec_.folderAnswer; };
        p.ChooseFiles = [this](QWidget*, const QString&, const QString&, const QString&) { return rec_.filesAnswer; };
        p.OpenUrl = [this](const QUrl& url) { rec_.opened << url; };
    }

    void cleanup()
    {
        // The prompts are reset before anything else, so no stub that captures this test object
        // remains installed once its folders are gone.
        resetPrompts();
        media_.reset();
        config_.reset();
        app_.reset();
    }

    void firstStartWithoutConfiguration()
    {
        auto w = open();
        QVERIFY(w->Ready());
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        // With no stored configuration, the output goes to a fixed subfolder of the desktop and
        // every option is on.
        QCOMPARE(child<QLineEdit>(*w, "edtOutPath")->text(), desktop + "/Quorlane/");
        QVERIFY(w->Configuration().OpenFolderAfter);
        QVERIFY(w->Configuration().PlaySoundAfter);
        QVERIFY(w->Configuration().ShowHtmlAfter);
        QCOMPARE(w->windowTitle(), QString("Quorlane 2.0"));
        QCOMPARE(QString::fromStdWString(w->NamePattern()), QString("OriginalName.swf"));
        QVERIFY(rec_.messages.isEmpty());
        QVERIFY(w->width() >= 704 && w->height() >= 513);
        // Closing writes the configuration; the next start reads it back.
        w->close();
        QSettings s("Bremlock", "Quorlane");
        QCOMPARE(s.value("Configuration/OutPath").toString(), desktop + "/Quorlane/");
        QCOMPARE(s.value("Configuration/OpenFolder").toString(), QString("1"));
        QCOMPARE(s.value("Configuration/MusicPlay").toString(), QString("1"));
        QCOMPARE(s.value("Configuration/ShowHtml").toString(), QString("1"));
    }

    // The first start's folder lies on the desktop, which a Linux home may not have: the run makes
    // the whole path.
    void firstRunMakesTheDesktopFolder()
    {
        const QString desktop = QString::fromStdString(media_->str()) + "home/Desktop";
        {
            // QStandardPaths reads the desktop location from user-dirs.dirs under XDG_CONFIG_HOME.
            // Pointing it at the test's folder makes the desktop a path that does not exist yet.
            std::ofstream dirs(config_->str() + "user-dirs.dirs");
            dirs << "XDG_DESKTOP_DIR=\"" << desktop.toStdString() << "\"\n";
        }
        const QByteArray before = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_->str()));
        const QString a = clip("a.avi");
        auto w = open();
        // The variable is restored right after the start, because the window has already read the
        // location by then. The null check tells an unset variable from an empty one.
        if (before.isNull()) qunsetenv("XDG_CONFIG_HOME"); else qputenv("XDG_CONFIG_HOME", before);
        QCOMPARE(w->OutputFolder(), desktop + "/Quorlane/");
        addAndWait(*w, {a});
        convertAndWait(*w);
        QVERIFY(rec_.messages.isEmpty());
        // The run itself made the desktop folder and its subfolder before writing the output.
        QVERIFY(QFile::exists(desktop + "/Quorlane/a.swf"));
    }

    void storedOptionsReadBack_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("on");
        // Only "0" turns an option off: any other text, including "false" and an empty string,
        // reads as on.
        QTest::newRow("false reads as on") << "false" << true;
        QTest::newRow("0 reads as off") << "0" << false;
        QTest::newRow("1 reads as on") << "1" << true;
        QTest::newRow("empty reads as on") << "" << true;
    }

    void storedOptionsReadBack()
    {
        QFETCH(QString, stored);
        QFETCH(bool, on);
        // ShowHtml is stored as "0" in every row, as a control that "0" does turn an option off.
        writeSettings({{"OutPath", "/srv/videos/"}, {"OpenFolder", stored}, {"MusicPlay", stored}, {"ShowHtml", "0"}});
        auto w = open();
        QCOMPARE(w->Configuration().OpenFolderAfter, on);
        QCOMPARE(w->Configuration().PlaySoundAfter, on);
        QVERIFY(!w->Configuration().ShowHtmlAfter);
        QCOMPARE(child<QLineEdit>(*w, "edtOutPath")->text(), QString("/srv/videos/"));
        w->close();
        QSettings s("Bremlock", "Quorlane");
        // Whatever text was read, closing writes back the plain "1" or "0".
        QCOMPARE(s.value("Configuration/OpenFolder").toString(), QString(on ? "1" : "0"));
        QCOMPARE(s.value("Configuration/ShowHtml").toString(), QString("0"));
    }

    void formatSwitchChangesPatternAndPresets()
    {
        auto w = open();
        auto* formats = child<QComboBox>(*w, "cbFormats");
        auto* presets = child<QComboBox>(*w, "cbPresets");
        QStringList flv;
        // The list is read from the copied preset file, so the combo box must show exactly these
        // names, in this order.
        for (const std::string& n : core::ListPresets(QString::fromStdString(app_->data("FLVProfile.ini")).toStdWString()))
            flv << QString::fromStdString(n);
        QVERIFY(!flv.isEmpty());
        formats->setCurrentText("FLV");
        // Switching the format changes only the extension of the name pattern.
        QCOMPARE(QString::fromStdWString(w->NamePattern()), QString("OriginalName.flv"));
        QStringList shown;
        for (int i = 0; i < presets->count(); ++i) shown << presets->itemText(i);
        QCOMPARE(shown, flv);
        QCOMPARE(presets->currentIndex(), 0);
        formats->setCurrentText("SWF");
        QCOMPARE(QString::fromStdWString(w->NamePattern()), QString("OriginalName.swf"));
    }

    void missingPresetFileWarns()
    {
        // Only the FLV preset file is removed, so the start with SWF raises no message.
        fs::remove(app_->data("FLVProfile.ini"));
        auto w = open();
        QVERIFY(rec_.messages.isEmpty());
        child<QComboBox>(*w, "cbFormats")->setCurrentText("FLV");
        // Exactly one message, and the window hides itself after it.
        QCOMPARE(rec_.messages, QStringList{QString::fromLatin1(core::NoSupportingFilesText)});
        QVERIFY(!w->isVisible());
    }

    void browseOutputFolder_data()
    {
        QTest::addColumn<QString>("answer");  // below the test's folder; "-" cancels
        QTest::addColumn<bool>("cdRom");
        QTest::addColumn<QString>("shown");   // "+" stands for the answer with its delimiter
        QTest::addColumn<int>("messages");
        QTest::newRow("a folder gets its delimiter") << "out" << false << "+" << 0;
        QTest::newRow("a CD-ROM folder is refused") << "cdrom" << true << "" << 1;
        QTest::newRow("cancelled keeps the folder") << "-" << false << "/srv/before/" << 0;
    }

    void browseOutputFolder()
    {
        QFETCH(QString, answer);
        QFETCH(bool, cdRom);
        QFETCH(QString, shown);
        QFETCH(int, messages);
        writeSettings({{"OutPath", "/srv/before/"}});
        // "-" becomes an empty answer, which the window takes as a cancelled folder choice.
        const QString folder = answer == "-" ? QString() : QString::fromStdString(media_->str()) + answer;
        if (!folder.isEmpty()) QDir().mkpath(folder);
        MainWindowSetup setup;
        QString asked;
        // The stub records the path it is asked about; the expected value below has the delimiter
        // added, so the check runs on the delimited folder.
        setup.IsCdRom = [&](const QString& f) {
            asked = f;
            return cdRom;
        };
        const QString a = clip("a.avi");
        auto w = open(setup);
        QVERIFY(!child<QPushButton>(*w, "bbBrowse")->isEnabled());  // follows "Remove": rows first
        addAndWait(*w, {a});
        rec_.folderAnswer = folder;
        child<QPushButton>(*w, "bbBrowse")->click();
        // A folder that was accepted is shown with "/" added; a CD-ROM refusal leaves the folder
        // empty; a cancel keeps the stored "/srv/before/".
        QCOMPARE(w->OutputFolder(), shown == "+" ? folder + "/" : shown);
        QCOMPARE(rec_.messages.size(), messages);
        if (messages) QCOMPARE(rec_.messages.first(), QString("Output folder cannot be located in CD-ROM."));
        if (!folder.isEmpty()) QCOMPARE(asked, folder + "/");
    }

    // OK takes the options, the files-at-once entry and the name shown on the "Output Name" page;
    // Cancel takes nothing.
    void settingsDialog_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok") << true;
        QTest::newRow("cancel") << false;
    }

    void settingsDialog()
    {
        QFETCH(bool, ok);
        const QString a = clip("a.avi");
        auto w = open();
        addAndWait(*w, {a});
        bool seen = false;
        // The dialog is modal, so the click below does not return until the dialog closes. The
        // zero-delay timer runs inside the dialog's own event loop and works on the active modal
        // widget; seen proves it ran.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QString("Settings"));
            dialog->findChild<QCheckBox*>("cbMusicPlay")->setChecked(false);
            auto* files = dialog->findChild<QSpinBox*>("sbFilesAtOnce");
            QVERIFY(files);
            QCOMPARE(files->value(), 1);
            files->setValue(3);
            // The prefix is typed on the "Output Name" page, so that page's sample is handed back
            // on OK.
            dialog->findChild<QTabWidget*>("pcOptions")->setCurrentIndex(1);
            dialog->findChild<QLineEdit*>("edtNameprefix")->setText("clip");
            seen = true;
            ok ? dialog->accept() : dialog->reject();
        });
        child<QPushButton>(*w, "bbSettings")->click();
        QVERIFY(seen);
        // The sound option was switched off in the dialog, so it is off only when OK was pressed.
        QCOMPARE(w->Configuration().PlaySoundAfter, !ok);
        QCOMPARE(w->Jobs(), ok ? 3 : 1);
        QCOMPARE(QString::fromStdWString(w->NamePattern()), QString(ok ? "clip_OriginalName.swf" : "OriginalName.swf"));
        // No trim range was set, so the row's duration stays 0 either way.
        QCOMPARE(w->Rows()[0].Info.TrimDurationMs, 0);
        w->close();
        QSettings s("Bremlock", "Quorlane");
        QCOMPARE(s.value("Configuration/MusicPlay").toString(), QString(ok ? "0" : "1"));
    }

    // The editor's OK replaces the live presets; the main window's list follows them.
    void presetEditorOkRefillsThePresets()
    {
        const QString a = clip("a.avi");
        auto w = open();
        addAndWait(*w, {a});
        auto* presets = child<QComboBox>(*w, "cbPresets");
        const QString first = presets->itemText(0);
        const int count = presets->count();
        // The same modal pattern as the settings dialog: delete the preset shown first, then press
        // OK.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QString("SWF_Edit..."));
            dialog->findChild<QPushButton*>("bbDelete")->click();
            dialog->findChild<QPushButton*>("bbOk")->click();
        });
        child<QPushButton>(*w, "bbEdit")->click();
        QCOMPARE(presets->count(), count - 1);
        QCOMPARE(presets->findText(first), -1);
        // The preset file on disk also lost the preset, so OK writes the file as well as refilling
        // the list.
        QVERIFY(core::ListPresets(QString::fromStdString(app_->data("SWFProfile.ini")).toStdWString()).size() ==
                static_cast<size_t>(count - 1));
    }

    // Any font size: the window grows to its contents and no control is squeezed below what its
    // text needs.
    void layoutFitsTheFont_data()
    {
        QTest::addColumn<int>("points");
        QTest::newRow("9 pt") << 9;
        QTest::newRow("18 pt") << 18;
    }

    void layoutFitsTheFont()
    {
        QFETCH(int, points);
        const QFont before = QApplication::font();
        QFont font = before;
        font.setPointSize(points);
        // The font is set before the window is built and restored right after, so the widgets take
        // their sizes from it and later tests see the usual font.
        QApplication::setFont(font);
        auto w = open();
        QApplication::setFont(before);
        QVERIFY(w->width() >= 704 && w->height() >= 513);
        QVERIFY(w->width() >= w->minimumSizeHint().width() && w->height() >= w->minimumSizeHint().height());
        // Only visible buttons, labels, combo boxes and tool buttons are checked; each must be at
        // least as large as its minimumSizeHint, and the failure message gives the class, the name
        // and both sizes.
        for (QWidget* c : w->findChildren<QWidget*>()) {
            if (!c->isVisible() || !(qobject_cast<QPushButton*>(c) || qobject_cast<QLabel*>(c) ||
                                     qobject_cast<QComboBox*>(c) || qobject_cast<QToolButton*>(c)))
                continue;
            const QSize need = c->minimumSizeHint();
            QVERIFY2(c->width() >= need.width() && c->height() >= need.height(),
                     qPrintable(QString("%1 %2: %3x%4 < %5x%6").arg(c->metaObject()->className(), c->objectName())
                                    .arg(c->width()).arg(c->height()).arg(need.width()).arg(need.height())));
        }
    }

    // Size, position and the files-at-once choice come back at the next start.
    void windowPlaceIsRemembered()
    {
        auto w = open();
        w->resize(760, 560);  // within the offscreen screen (800x600)
        // The files-at-once value is stored on close together with the window's size.
        w->SetJobs(3);
        w->close();
        auto again = open();
        QCOMPARE(again->size(), QSize(760, 560));
        QCOMPARE(again->Jobs(), 3);
    }

    void addingTheSameFileTwiceKeepsOneRow()
    {
        const QString a = clip("a.avi");
        auto w = open();
        auto* panel = w->findChild<QWidget*>("panBack");
        QVERIFY(panel->isVisible());
        addAndWait(*w, {a});
        // The second call gives the same file twice more, once spelled with "./"; both are
        // recognised as the listed file after their paths are resolved.
        addAndWait(*w, {a, QDir(QString::fromStdString(media_->str())).filePath("./a.avi")});
        QCOMPARE(w->Rows().Count(), 1);
        QVERIFY(rec_.messages.isEmpty());
        // Each name left out is said, with why.
        QCOMPARE(w->statusBar()->currentMessage(),
                 QString("Left out: a.avi (listed already as %1); a.avi (listed already as %1)").arg(a));
        // The empty-list panel hides once a row exists.
        QVERIFY(!panel->isVisible());
        QCOMPARE(w->focusWidget(), child<QPushButton>(*w, "bbAdd"));  // back where it was
        QCOMPARE(cell(*w, 0, 0), a);
        // A one-second clip shows as 00:00:01; the status column stays empty until a run.
        QCOMPARE(cell(*w, 0, 1), QString("00:00:01"));
        QVERIFY(cell(*w, 0, 2).endsWith(" MB"));
        QCOMPARE(cell(*w, 0, 3), QString());
        // The row that was just added is the one selected.
        QCOMPARE(selectedRows(*w), QSet<int>{0});
    }

    // `quorlane FILE...`: names relative to the current folder, folders searched, added once ready.
    void namesGivenAtStartAreAdded()
    {
        const QString a = clip("a.avi");
        QDir().mkpath(QString::fromStdString(media_->str()) + "more");
        fixtures::ClipSpec clipSpec = fixtures::AviClip();
        clipSpec.name = "more/b.avi";
        fixtures::MakeClip(media_->str(), clipSpec);
        const QString before = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(media_->str()));
        MainWindowSetup setup;
        setup.AppFolder = QString::fromStdString(app_->dir.str()).toStdWString();
        setup.PlaySound = [](const QString&) {};
        TfrmMain w(setup);
        // The names are resolved against the current folder inside AddAtStart, which is why that
        // folder is restored right after the call. Rows appear only once the window has been shown
        // and is ready.
        w.AddAtStart({"a.avi", "more"});
        QDir::setCurrent(before);
        QCOMPARE(w.Rows().Count(), 0);
        w.show();
        QVERIFY(QTest::qWaitFor([&] { return w.Ready() && !w.Adding() && w.Rows().Count() > 0; }, 60000));
        QCOMPARE(w.Rows().Count(), 2);
        QCOMPARE(cell(w, 0, 0), a);
        // The folder "more" is searched, and its video becomes the second row.
        QCOMPARE(cell(w, 1, 0), QString::fromStdString(media_->str()) + "more/b.avi");
    }

    void unreadableSecondFileGivesOneMessage()
    {
        const QString a = clip("a.avi");
        const QString bad = QString::fromStdString(fixtures::MakeBroken(media_->str(), fixtures::Broken::RandomBytes, "b.avi"));
        const QString c = clip("c.avi");
        auto w = open();
        // Ctrl+O runs "Add...", and the ChooseFiles stub answers with these three files.
        rec_.filesAnswer = {a, bad, c};
        QTest::keyClick(w.get(), Qt::Key_O, Qt::ControlModifier);  // Ctrl+O is "Add..."
        QVERIFY(QTest::qWaitFor([&] { return !w->Adding() && w->Rows().Count() > 0; }, 60000));
        QCOMPARE(w->Rows().Count(), 2);
        QCOMPARE(cell(*w, 0, 0), a);
        QCOMPARE(cell(*w, 1, 0), c);
        QCOMPARE(rec_.messages.size(), 1);
        QVERIFY(rec_.messages[0].contains(bad));
        // The single message names only the unreadable file, not the two that were added.
        QVERIFY(!rec_.messages[0].contains(a) && !rec_.messages[0].contains(c));
        QVERIFY(rec_.messages[0].endsWith(
            "We cannot read this file.This is not a valid file or its format is not currently supported."));
        QCOMPARE(selectedRows(*w), QSet<int>{1});  // the last row
    }

    void removingRowsSelectsTheFollowingRow_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<bool>("deleteKey");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QList<int>>("after");
        // From the columns: rows to select, whether to use the Delete key, the base names left,
        // and the selection expected afterwards. Removing rows 1 and 2 selects row 1, which now
        // holds "3", the row that followed.
        QTest::newRow("rows 2 and 3 of five") << QList<int>{1, 2} << false << QStringList{"0", "3", "4"} << QList<int>{1};
        // With the last rows gone there is no following row, so the new last row, 2, is selected.
        QTest::newRow("last two of five") << QList<int>{3, 4} << true << QStringList{"0", "1", "2"} << QList<int>{2};
        // With nothing selected, Remove takes the last row and selects the new last row.
        QTest::newRow("nothing selected removes the last") << QList<int>{} << false << QStringList{"0", "1", "2", "3"}
                                                           << QList<int>{3};
    }

    void removingRowsSelectsTheFollowingRow()
    {
        QFETCH(QList<int>, selected);
        QFETCH(bool, deleteKey);
        QFETCH(QStringList, left);
        QFETCH(QList<int>, after);
        QStringList files;
        for (int i = 0; i < 5; ++i) files << clip(std::to_string(i) + ".avi");
        auto w = open();
        addAndWait(*w, files);
        auto* lv = child<QTreeWidget>(*w, "lvInput");
        lv->clearSelection();
        for (int r : selected) lv->topLevelItem(r)->setSelected(true);
        if (deleteKey) {
            // The Delete key acts only when the list has the focus.
            lv->setFocus();
            QTest::keyClick(lv, Qt::Key_Delete);
        } else {
            child<QPushButton>(*w, "bbRemove")->click();
        }
        QStringList names;
        // baseName strips the folder and ".avi", leaving the digits given to clip.
        for (int r = 0; r < lv->topLevelItemCount(); ++r) names << QFileInfo(cell(*w, r, 0)).baseName();
        QCOMPARE(names, left);
        QCOMPARE(w->Rows().Count(), left.size());
        QSet<int> expected(after.begin(), after.end());
        QCOMPARE(selectedRows(*w), expected);
    }

    void droppedFolderAddsItsVideosInNameOrder()
    {
        const QString root = QString::fromStdString(media_->str()) + "drop/";
        QDir().mkpath(root + "b/inner");
        fixtures::ClipSpec clipSpec = fixtures::AviClip();
        // The folders are searched recursively and rows are sorted by their path below the root,
        // so "b/inner/z.avi" follows "b/a.avi" and comes before "b/s.mp3".
        for (const char* name : {"b/inner/z.avi", "b/a.avi", "c.avi"}) {
            clipSpec.name = name;
            fixtures::MakeClip(root.toStdString(), clipSpec);
        }
        fixtures::ClipSpec sound = fixtures::AudioOnlyClip();
        sound.name = "b/s.mp3";  // the open dialog's list: sound files too
        fixtures::MakeClip(root.toStdString(), sound);
        // A FIFO would block the probe; it is refused unopened and said in the status bar.
        QCOMPARE(mkfifo(QFile::encodeName(root + "b/pipe.mp4").constData(), 0644), 0);
        // "empty" is a sibling of the drop folder; it is dropped as a second URL.
        QDir().mkpath(root + "../empty");
        QFile text(root + "b/notes.txt");
        // notes.txt has no video or sound extension, so it is skipped without a word in the status
        // bar.
        QVERIFY(text.open(QIODevice::WriteOnly));
        auto w = open();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(root), QUrl::fromLocalFile(root + "../empty")});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &enter);
        // The drop is only delivered once the window has accepted the drag.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &drop);
        QVERIFY(QTest::qWaitFor([&] { return !w->Adding() && w->Rows().Count() > 0; }, 60000));
        QStringList names;
        // Removes the root prefix so the rows can be compared as relative paths.
        for (int r = 0; r < w->Rows().Count(); ++r) names << cell(*w, r, 0).mid(root.size());
        QCOMPARE(names, (QStringList{"b/a.avi", "b/inner/z.avi", "b/s.mp3", "c.avi"}));
        QCOMPARE(w->statusBar()->currentMessage(),
                 QString("Left out: empty (the folder holds no file with a video or sound extension); "
                         "pipe.mp4 (not a regular file (a FIFO))"));
    }

    // Rows A and C convert; B became unreadable after it was added and keeps its empty cell,
    // with the engine's reason as tooltip and in the status bar.
    void runConvertsRowsAndWritesThePageForRowZero()
    {
        const QString a = clip("a.avi"), b = clip("b.avi"), c = clip("c.avi");
        writeSettings({{"MusicPlay", "1"}});
        int sounds = 0;
        MainWindowSetup setup;
        setup.PlaySound = [&](const QString& wave) {
            ++sounds;
            QVERIFY(wave.endsWith("Data/click_22.wav"));
        };
        auto w = open(setup);
        addAndWait(*w, {a, b, c});
        chooseOutput(*w, outFolder());
        // C, selected as the last row added, gets a trim range: its tooltip outlives the run.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<TfrmSettings*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->setTrimRange(0, 500);
            dialog->accept();
        });
        child<QPushButton>(*w, "bbSettings")->click();
        auto* lv = child<QTreeWidget>(*w, "lvInput");
        const QString trimTip = lv->topLevelItem(2)->toolTip(1);
        QVERIFY(!trimTip.isEmpty());
        { std::ofstream(b.toStdString(), std::ios::trunc) << "no longer a video"; }
        QStringList titles;
        // Titles are collected during the run because they show its progress as a percentage and
        // revert before runEnded is seen.
        connect(w.get(), &QWidget::windowTitleChanged, this, [&](const QString& t) { titles << t; });
        convertAndWait(*w);
        QCOMPARE(cell(*w, 0, 3), QString("100%"));
        QCOMPARE(cell(*w, 2, 3), QString("100%"));
        QCOMPARE(lv->topLevelItem(2)->toolTip(1), trimTip);
        // The failure shows in the row itself, the engine's reason beside it.
        QCOMPARE(cell(*w, 1, 3), QString("Failed"));
        QVERIFY(!lv->topLevelItem(1)->icon(3).isNull());
        QVERIFY(lv->topLevelItem(0)->icon(3).isNull());
        QVERIFY(!lv->topLevelItem(1)->toolTip(3).isEmpty());
        QVERIFY(w->statusBar()->currentMessage().startsWith("b.avi: "));
        // Two sounds, one for each file converted; QTRY_COMPARE is used because the last one may
        // start after runEnded.
        QTRY_COMPARE(sounds, 2);  // the last one starts as the run ends
        QVERIFY(QFile::exists(outFolder() + "a.swf"));
        QVERIFY(!QFile::exists(outFolder() + "b.swf"));
        QVERIFY(QFile::exists(outFolder() + "c.swf"));
        // One page, named after row 0's output, even though B failed.
        QCOMPARE(QDir(outFolder()).entryList({"HowToUseFlash*"}), QStringList{"HowToUseFlashSWF_a.htm"});
        QVERIFY(titles.filter(QRegularExpression("^\\d+% - Quorlane 2.0$")).size() > 0);
        QCOMPARE(w->windowTitle(), QString("Quorlane 2.0"));
        // The folder, then the page through the loopback server.
        QCOMPARE(rec_.opened.size(), 2);
        QCOMPARE(rec_.opened[0], QUrl::fromLocalFile(outFolder()));
        QVERIFY(rec_.opened[1].toString().startsWith("http://127.0.0.1:"));
        QVERIFY(rec_.opened[1].toString().endsWith("/HowToUseFlashSWF_a.htm"));
        QCOMPARE(child<QPushButton>(*w, "bbConvert")->text(), QString("Convert"));
        QVERIFY(!child<QPushButton>(*w, "bbPause")->isVisible());

        // Again: B is tried again (it fails again), C is converted anew, no new page is written.
        rec_.opened.clear();
        // The page is removed so that the second run could only recreate it by writing a new one.
        fs::remove(outFolder().toStdString() + "HowToUseFlashSWF_a.htm");
        convertAndWait(*w);
        QCOMPARE(cell(*w, 2, 3), QString("100%"));
        // c.swf already exists, so C's new output gets "_1" before its extension.
        QVERIFY(QFile::exists(outFolder() + "c_1.swf"));
        QVERIFY(QDir(outFolder()).entryList({"HowToUseFlash*"}).isEmpty());
        QCOMPARE(rec_.opened, QList<QUrl>{QUrl::fromLocalFile(outFolder())});
    }

    // Several files at once: every row ends at "100%", one page for row 0.
    void filesAtOnceConvertEveryRow()
    {
        const QStringList files{clip("a.avi"), clip("b.avi"), clip("c.avi")};
        auto w = open();
        // Two at once with three rows, so one row has to wait for a free slot.
        w->SetJobs(2);
        addAndWait(*w, files);
        chooseOutput(*w, outFolder());
        convertAndWait(*w);
        for (int r = 0; r < 3; ++r) QCOMPARE(cell(*w, r, 3), QString("100%"));
        QCOMPARE(QDir(outFolder()).entryList({"*.swf"}), (QStringList{"a.swf", "b.swf", "c.swf"}));
        QCOMPARE(QDir(outFolder()).entryList({"HowToUseFlash*"}), QStringList{"HowToUseFlashSWF_a.htm"});
        QCOMPARE(w->windowTitle(), QString("Quorlane 2.0"));
    }

    void allRowsDoneConvertsNothing()
    {
        const QString a = clip("a.avi");
        auto w = open();
        addAndWait(*w, {a});
        chooseOutput(*w, outFolder());
        convertAndWait(*w);
        QCOMPARE(cell(*w, 0, 3), QString("100%"));
        rec_.opened.clear();
        rec_.messages.clear();
        const QStringList before = QDir(outFolder()).entryList(QDir::Files);
        // Every row already shows 100%, so this run writes and opens nothing, and LastRun reports
        // that no work remained.
        convertAndWait(*w);
        QVERIFY(rec_.opened.isEmpty());
        QCOMPARE(QDir(outFolder()).entryList(QDir::Files), before);
        QVERIFY(!w->LastRun().WorkRemained);
        // Says so, and says how to convert again.
        QCOMPARE(rec_.messages.size(), 1);
        QVERIFY2(rec_.messages[0].contains("converted") && rec_.messages[0].contains("format"),
                 qPrintable(rec_.messages[0]));
        // Another format is a new choice: the row converts again.
        child<QComboBox>(*w, "cbFormats")->setCurrentText("FLV");
        QCOMPARE(cell(*w, 0, 3), QString());
        convertAndWait(*w);
        QVERIFY(w->LastRun().WorkRemained);
        QCOMPARE(cell(*w, 0, 3), QString("100%"));
        QVERIFY(QFile::exists(outFolder() + "a.flv"));
        // The FLV run succeeds without adding a message, so the count stays at the earlier one.
        QCOMPARE(rec_.messages.size(), 1);
    }

    void stopWhilePausedDeletesThePartialFile()
    {
        // Thirty seconds of video keeps the run going long enough to pause it.
        const QString a = clip("long.avi", 30.0);
        auto w = open();
        addAndWait(*w, {a});
        chooseOutput(*w, outFolder());
        QSignalSpy ended(w.get(), &TfrmMain::runEnded);
        auto* convert = child<QPushButton>(*w, "bbConvert");
        auto* pause = child<QPushButton>(*w, "bbPause");
        convert->click();
        QVERIFY(w->Converting());
        QCOMPARE(convert->text(), QString("Stop"));
        QVERIFY(pause->isVisible());
        // Rows cannot be removed while a run uses the list.
        QVERIFY(!child<QPushButton>(*w, "bbRemove")->isEnabled());
        pause->click();
        QCOMPARE(pause->text(), QString("Resume"));
        // Paused says so, in the window and in its title.
        QCOMPARE(child<QLabel>(*w, "labFileName")->text(), QString("long.avi file is paused."));
        QVERIFY2(w->windowTitle().contains("paused"), qPrintable(w->windowTitle()));
        pause->click();
        QCOMPARE(child<QLabel>(*w, "labFileName")->text(), QString("long.avi file is being converted."));
        QVERIFY(!w->windowTitle().contains("paused"));
        // Paused again, so the stop below arrives while the file is half written.
        pause->click();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(a)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &enter);
        QVERIFY(!enter.isAccepted());  // no drops while converting
        // The partial output exists under its hidden name.
        QCOMPARE(partialOutputs("long").size(), 1);
        QVERIFY(!QFile::exists(outFolder() + "long.swf"));  // only a finished file gets the name
        convert->click();
        // Until the stopped run has ended the list stays as the run knows it.
        if (ended.isEmpty()) QVERIFY2(!child<QPushButton>(*w, "bbRemove")->isEnabled(), qPrintable(QString("running %1 busy %2 rows %3").arg(w->Converting()).arg(w->Busy()).arg(w->Rows().Count())));
        QVERIFY(ended.count() > 0 || ended.wait(RunTimeoutMs));
        QVERIFY(!QFile::exists(outFolder() + "long.swf"));
        // Stopping removes the hidden partial file as well as not naming it.
        QVERIFY(partialOutputs("long").isEmpty());
        QVERIFY(cell(*w, 0, 3) != "100%");
        QVERIFY(w->LastRun().Stopped);
        QVERIFY(rec_.opened.isEmpty());
        QCOMPARE(convert->text(), QString("Convert"));
        QVERIFY(!pause->isVisible());
        QVERIFY(child<QPushButton>(*w, "bbAdd")->isEnabled());
    }

    void refusedRunsChangeNothing_data()
    {
        QTest::addColumn<QString>("width");   // the first preset's "Width"
        QTest::addColumn<QString>("folder");  // "good", "below a file" (stored), "on a CD-ROM" (refused)
        QTest::addColumn<QString>("message"); // a part of the one message
        QTest::newRow("a width that is not a number") << "abc" << "good" << "Width";
        QTest::newRow("an output folder that cannot be made") << "320" << "below a file" << "cannot be created";
        QTest::newRow("no output folder after a CD-ROM refusal") << "320" << "on a CD-ROM" << "No output folder";
    }

    void refusedRunsChangeNothing()
    {
        QFETCH(QString, width);
        QFETCH(QString, folder);
        QFETCH(QString, message);
        // The copied preset file is edited before the window starts, so the window reads the
        // changed preset.
        const std::wstring presets = QString::fromStdString(app_->data("SWFProfile.ini")).toStdWString();
        core::TPresetText text = core::ReadPreset(presets, "Web 320x240");
        text.Width = width.toStdString();
        core::WritePreset(presets, "Web 320x240", text);
        const QString a = clip("a.avi");
        if (folder == "below a file") {
            QFile file(QString::fromStdString(media_->str()) + "plain");
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A plain file named "plain" sits where a folder would have to be made, so the stored
            // path below it can never be created; it is stored rather than browsed to.
            writeSettings({{"OutPath", file.fileName() + "/out/"}});
        }
        MainWindowSetup setup;
        // For the CD-ROM row every folder counts as a CD-ROM, so Browse leaves no output folder.
        setup.IsCdRom = [&](const QString&) { return folder == "on a CD-ROM"; };
        auto w = open(setup);
        addAndWait(*w, {a});
        if (folder != "below a file") chooseOutput(*w, outFolder());
        rec_.messages.clear();
        child<QPushButton>(*w, "bbConvert")->click();
        QCOMPARE(rec_.messages.size(), 1);
        QVERIFY2(rec_.messages[0].contains(message), qPrintable(rec_.messages[0]));
        // A bad preset value is reported with the preset's name.
        if (width != "320") QVERIFY(rec_.messages[0].contains("Web 320x240"));
        QVERIFY(!w->Converting());
        QCOMPARE(cell(*w, 0, 3), QString());
        QCOMPARE(child<QPushButton>(*w, "bbConvert")->text(), QString("Convert"));
        // Nothing is written into the test's output folder, whichever refusal applies.
        QVERIFY(QDir(outFolder()).entryList(QDir::Files).isEmpty());
    }

    // Cancelling a long adding keeps the rows added so far and leaves the window usable.
    void cancelledAddingStops()
    {
        QStringList files;
        files << clip("0.avi");
        for (int i = 1; i < 40; ++i) {
            // Copies are faster to make than new clips; the distinct names keep them from being
            // treated as duplicates.
            const QString copy = QString::fromStdString(media_->str()) + QString("%1.avi").arg(i);
            QVERIFY(QFile::copy(files.first(), copy));
            files << copy;
        }
        auto w = open();
        w->AddFiles(files);
        // AddFiles returns at once, so the adding is still under way and its progress dialog can
        // be cancelled.
        QVERIFY(w->Adding());
        auto* progress = w->findChild<QProgressDialog*>("dlgAdding");
        QVERIFY(progress);
        QCOMPARE(progress->maximum(), 40);
        progress->cancel();
        QVERIFY(QTest::qWaitFor([&] { return !w->Adding(); }, 60000));
        QVERIFY(w->Rows().Count() < 40);
        QVERIFY(child<QPushButton>(*w, "bbAdd")->isEnabled());
        // Rows already listed are left out as duplicates without a message, so the count reaches
        // exactly 40.
        addAndWait(*w, files);  // the rest can be added again
        QCOMPARE(w->Rows().Count(), 40);
        QVERIFY(rec_.messages.isEmpty());
    }

    void closingDuringARunAsks_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("yes stops and closes") << true;
        QTest::newRow("no keeps converting") << false;
    }

    void closingDuringARunAsks()
    {
        QFETCH(bool, answer);
        const QString a = clip("long.avi", 30.0);
        auto w = open();
        addAndWait(*w, {a});
        chooseOutput(*w, outFolder());
        child<QPushButton>(*w, "bbConvert")->click();
        child<QPushButton>(*w, "bbPause")->click();  // holds the file half made
        rec_.questionAnswer = answer;
        w->close();
        QCOMPARE(rec_.questions, 1);
        QCOMPARE(w->isVisible(), !answer);
        QCOMPARE(w->Converting(), !answer);
        // Yes stops the run and removes its partial file; no leaves the paused file in place.
        QCOMPARE(partialOutputs("long").size(), answer ? 0 : 1);
        QVERIFY(!QFile::exists(outFolder() + "long.swf"));
        if (!answer) {
            QSignalSpy ended(w.get(), &TfrmMain::runEnded);
            // The paused run is stopped and waited for, so the test does not end with a conversion
            // still running.
            child<QPushButton>(*w, "bbConvert")->click();
            QVERIFY(ended.count() > 0 || ended.wait(RunTimeoutMs));
        }
    }

    // The refusal comes after the "Adding files..." dialog is gone: a dialog left to be deleted
    // later would show itself on top of the message (after its 400 ms) and take its keys.
    void aRefusalIsNotBehindTheAddingDialog()
    {
        const QString bad = QString::fromStdString(fixtures::MakeBroken(media_->str(), fixtures::Broken::RandomBytes, "b.avi"));
        auto w = open();
        bool dialogOnTop = false;
        prompts().Message = [&](QWidget*, MessageKind, const QString&, const QString& text) {
            rec_.messages << text;
            // A message box runs an event loop of its own for as long as it is open.
            QEventLoop box;
            QTimer::singleShot(800, &box, &QEventLoop::quit);
            box.exec();
            for (QProgressDialog* d : w->findChildren<QProgressDialog*>()) dialogOnTop = dialogOnTop || d->isVisible();
        };
        rec_.filesAnswer = {bad};
        QTest::keyClick(w.get(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(QTest::qWaitFor([&] { return !w->Adding() && !rec_.messages.isEmpty(); }, 60000));
        QCOMPARE(rec_.messages.size(), 1);
        QVERIFY(!dialogOnTop);
    }

    // A FIFO without a writer would hold up whatever opens it: it is refused without being opened,
    // so the adding ends at once with the reason and the other file is added. (A file whose opening
    // never returns, as on a stuck mount, still holds up only the probe's thread; this FIFO no longer
    // stands in for one.)
    void aStuckFileLeavesTheWindowAnswering()
    {
        const QString fifo = QString::fromStdString(media_->str()) + "stuck.avi";
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString a = clip("a.avi");
        auto w = open();
        // Guards against the window's thread being held; the wait below allows only 5 s because
        // the FIFO is refused without being opened.
        HangWatch watch("adding a FIFO", std::chrono::seconds(60));
        w->AddFiles({fifo, a});
        QVERIFY(QTest::qWaitFor([&] { return !w->Adding(); }, 5000));
        QCOMPARE(w->Rows().Count(), 1);
        QCOMPARE(rec_.messages.size(), 1);
        QVERIFY(rec_.messages[0].contains(fifo));
        // The file still gets its message, and the status bar gives the reason in short.
        QCOMPARE(w->statusBar()->currentMessage(), QString("Left out: stuck.avi (not a regular file (a FIFO))"));
    }

    // The engine's warnings before a file (here: an SWF with more frames than players show) reach
    // the row and the status bar, as the command line prints them.
    void engineWarningsShowOnTheRowAndInTheStatusBar()
    {
        const std::wstring presets = QString::fromStdString(app_->data("SWFProfile.ini")).toStdWString();
        const std::string first = core::ListPresets(presets).front();
        core::TPresetText text = core::ReadPreset(presets, first);
        // The first SWF preset is made 32x32 at 30 fps, so the long clip is quick to convert but
        // has too many frames.
        text.Width = "32";
        text.Height = "32";
        text.FrameRate = "30fps";
        core::WritePreset(presets, first, text);
        fixtures::ClipSpec clipSpec;
        clipSpec.name = "long.avi";
        // "v" gives a clip with video only, 32x32 at one frame per second.
        clipSpec.layout = "v";
        clipSpec.width = 32;
        clipSpec.height = 32;
        clipSpec.fpsNum = 1;
        clipSpec.seconds = 600;  // 18,000 frames at 30 fps
        const QString longClip = QString::fromStdString(fixtures::MakeClip(media_->str(), clipSpec));
        auto w = open();
        addAndWait(*w, {longClip});
        chooseOutput(*w, outFolder());
        convertAndWait(*w);
        // A warning does not fail the row: it reaches 100% but carries an icon and a tooltip.
        QCOMPARE(cell(*w, 0, 3), QString("100%"));
        QTreeWidgetItem* row = child<QTreeWidget>(*w, "lvInput")->topLevelItem(0);
        QVERIFY(!row->icon(3).isNull());
        QVERIFY2(row->toolTip(3).contains("Flash players stop at 16,000"), qPrintable(row->toolTip(3)));
        const QString status = w->statusBar()->currentMessage();
        QVERIFY2(status.startsWith("long.avi: ") && status.contains("about 18000 frames"), qPrintable(status));
        // Named as the user finds the file, not as the hidden file it is written to first.
        QVERIFY2(status.contains(outFolder() + "long.swf will have") && !status.contains(".part-"), qPrintable(status));
    }

    // Stop pressed with the keyboard leaves the focus on the button, where the next press goes.
    void stopByKeyboardKeepsTheFocusOnConvert()
    {
        const QString a = clip("long.avi", 30.0);
        auto w = open();
        addAndWait(*w, {a});
        chooseOutput(*w, outFolder());
        // Keyboard focus goes only to an active window.
        QApplication::setActiveWindow(w.get());
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        auto* convert = child<QPushButton>(*w, "bbConvert");
        convert->setFocus(Qt::TabFocusReason);
        QSignalSpy ended(w.get(), &TfrmMain::runEnded);
        // Space presses the focused button: the first press starts the run, the second stops it.
        QTest::keyClick(convert, Qt::Key_Space);
        QVERIFY(w->Converting());
        QCOMPARE(QApplication::focusWidget(), convert);
        QTest::keyClick(convert, Qt::Key_Space);
        QVERIFY(ended.count() > 0 || ended.wait(RunTimeoutMs));
        QVERIFY(w->LastRun().Stopped);
        QCOMPARE(QApplication::focusWidget(), convert);
        QCOMPARE(convert->text(), QString("Convert"));
    }

    // Closing while the sound after a file plays: the sound is no wait the closing could be
    // stuck behind. Here the sound takes two seconds of the event loop and the window is closed
    // during it; the run stops and the window closes without waiting for the sound.
    void closingWhileTheSoundPlaysEnds()
    {
        // Only the sound stays on, so the sound is the one thing that runs between the two files.
        writeSettings({{"MusicPlay", "1"}, {"OpenFolder", "0"}, {"ShowHtml", "0"}});
        const QString a = clip("a.avi"), b = clip("long.avi", 30.0);
        MainWindowSetup setup;
        TfrmMain* window = nullptr;
        bool closedDuringSound = false;
        int sounds = 0;
        // Only the first sound does anything: it schedules the close and then spins the event loop
        // for two seconds in qWait, so the close arrives while the sound still plays. The pointer
        // is set after open, before any sound can play.
        setup.PlaySound = [&](const QString&) {
            if (sounds++ > 0) return;
            QTimer::singleShot(200, window, [&] {
                window->close();
                closedDuringSound = !window->isVisible();
            });
            QTest::qWait(2000);
        };
        auto w = open(setup);
        window = w.get();
        addAndWait(*w, {a, b});
        chooseOutput(*w, outFolder());
        {
            // A close that waited for the sound, or for the run, would keep the window up; the
            // watch ends the program if that lasts 90 s.
            HangWatch watch("closing while the sound plays", std::chrono::seconds(90));
            child<QPushButton>(*w, "bbConvert")->click();
            QVERIFY(QTest::qWaitFor([&] { return !w->isVisible(); }, RunTimeoutMs));
        }
        QVERIFY(closedDuringSound);
        // The default yes answer to the question stops the run, so a.avi is finished and the long
        // clip's partial file is removed.
        QCOMPARE(rec_.questions, 1);
        QVERIFY(!w->Converting());
        QVERIFY(QFile::exists(outFolder() + "a.swf"));
        QVERIFY(partialOutputs("long").isEmpty());
        QVERIFY(!QFile::exists(outFolder() + "long.swf"));
    }

    // Tab walks the controls in the order of the layout, and each has a name a screen reader reads.
    void tabOrderFollowsTheLayoutWithNames()
    {
        const QString a = clip("a.avi");
        auto w = open();
        addAndWait(*w, {a});
        QApplication::setActiveWindow(w.get());
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        child<QToolButton>(*w, "tbContact")->setFocus();
        QStringList walked;
        QStringList names;
        // Up to 20 presses; the walk stops when a control comes round a second time.
        for (int i = 0; i < 20; ++i) {
            QWidget* f = QApplication::focusWidget();
            QVERIFY(f);
            if (walked.contains(f->objectName())) break;
            walked << f->objectName();
            QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(f);
            QVERIFY(acc);
            // A combo box is read by its current item; the label whose buddy it is names it.
            QString name = acc->text(QAccessible::Name);
            if (qobject_cast<QComboBox*>(f)) {
                name.clear();
                // The combo box's name comes from the label whose buddy it is, with its
                // accelerator "&" and its ":" removed.
                for (const auto& [other, relation] : acc->relations(QAccessible::Label))
                    if (qobject_cast<QLabel*>(other->object()) && static_cast<QLabel*>(other->object())->buddy() == f)
                        name = other->text(QAccessible::Name).remove('&').remove(':');
            }
            names << name;
            QTest::keyClick(f, Qt::Key_Tab);
        }
        QCOMPARE(walked, (QStringList{"tbContact", "lvInput", "bbAdd", "bbRemove", "bbSettings", "cbFormats",
                                      "cbPresets", "bbEdit", "bbBrowse", "bbConvert"}));
        QCOMPARE(names, (QStringList{"Contact Us", "Input files", "Add...", "Remove", "Settings...", "Format",
                                     "Preset", "Edit...", "Browse...", "Convert"}));
    }

    void contactMenuOpensTheMakersAddresses()
    {
        auto w = open();
        auto* button = child<QToolButton>(*w, "tbContact");
        QStringList texts;
        for (QAction* act : button->menu()->actions()) {
            texts << act->text();
            // Each action is triggered in turn, and the OpenUrl stub records the link instead of
            // opening it.
            act->trigger();
        }
        QCOMPARE(texts, (QStringList{"Our Site", "Email", "News"}));
        QCOMPARE(rec_.opened.size(), 3);
        QCOMPARE(rec_.opened[0], QUrl("https://www.bremlock.example/"));
        // The mail link is compared by its scheme, in lower case, and by the part holding the
        // address and the subject.
        QCOMPARE(rec_.opened[1].scheme().toLower(), QString("mailto"));
        QVERIFY(rec_.opened[1].toString().contains("support@bremlock.example?subject=Quorlane 2.0"));
        QCOMPARE(rec_.opened[2], QUrl("https://www.bremlock.example/quorlane/"));
    }
};

int main(int argc, char** argv)
{
    // The locale comes from the environment, while LC_NUMERIC "C" keeps "." as the decimal point.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    // Constructed before QApplication, so it is destroyed after it.
    quorlane::EngineRuntime runtime;
    QApplication app(argc, argv);
    // On Unix, QApplication's constructor sets the locale from the environment again, so the
    // numeric category is reset afterwards.
    std::setlocale(LC_NUMERIC, "C");
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MainWindowTest.moc"
