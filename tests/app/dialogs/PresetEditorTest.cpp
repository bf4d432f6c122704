// The preset editor over real preset files: every operation ends in the live file on disk.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

#include "DialogTestSupport.h"
#include "DialogsTests.h"
#include "PresetEditor.h"
#include "SaveNameDialog.h"
#include "TestSupport.h"
#include "PresetStore.h"

using namespace quorlane;
using quorlane::gui::TfrmEdit;

namespace {

core::TPresetText preset(const char* width, const char* height, const char* frameRate = "25fps")
{
    core::TPresetText v;
    v.Width = width;
    v.Height = height;
    v.FrameRate = frameRate;
    v.Channels = "Stereo";
    return v;
}

// Live presets Alpha, Beta, Gamma and factory presets "Factory One", "Factory Two" of SWF.
struct PresetFiles {
    test::TempDir dir;
    std::wstring folder = std::filesystem::path(dir.str()).wstring();
    std::wstring live = core::PresetFilePath(folder, "SWF", core::PresetFileKind::Live);
    std::wstring work = core::PresetFilePath(folder, "SWF", core::PresetFileKind::Working);
    std::wstring factory = core::PresetFilePath(folder, "SWF", core::PresetFileKind::Default);

    PresetFiles()
    {
        core::WritePreset(live, "Alpha", preset("640", "480"));
        core::WritePreset(live, "Beta", preset("320", "240"));
        core::WritePreset(live, "Gamma", preset("160", "120"));
        core::WritePreset(factory, "Factory One", preset("400", "300"));
        core::WritePreset(factory, "Factory Two", preset("480", "360"));
    }

    QStringList livePresets() const
    {
        QStringList names;
        for (const std::string& n : core::ListPresets(live)) names << QString::fromStdString(n);
        return names;
    }
    std::string liveValue(const char* name, const char* key) const
    {
        return core::ReadPresetValue(live, name, key, "<missing>");
    }
    bool workExists() const { return std::filesystem::exists(std::filesystem::path(work)); }

    std::unique_ptr<TfrmEdit> open(int selected) const
    {
        auto editor = std::make_unique<TfrmEdit>();
        editor->PresetFolder = folder;
        editor->FormatName = QStringLiteral(" SWF ");
        editor->SelectedPreset = selected;
        editor->show();
        return editor;
    }
};

template <class T> T* child(QWidget* w, const char* name)
{
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c) qFatal("no control %s", name);
    return c;
}

void click(TfrmEdit& e, const char* button) { child<QPushButton>(&e, button)->click(); }
void setText(TfrmEdit& e, const char* edit, const char* text) { child<QLineEdit>(&e, edit)->setText(QString::fromLatin1(text)); }
QString current(TfrmEdit& e) { return child<QComboBox>(&e, "cbPresets")->currentText(); }
void answerName(TfrmEdit& e, const char* name)
{
    e.AskName = [name](QWidget*, QString& n) {
        n = QString::fromLatin1(name);
        return true;
    };
}

}  // namespace

class PresetEditorTest : public QObject {
    Q_OBJECT
private slots:
    void opensWithAWorkingCopy()
    {
        PresetFiles files;
        auto editor = files.open(1);
        QCOMPARE(editor->windowTitle(), QStringLiteral("SWF_Edit..."));
        QVERIFY(files.workExists());
        QCOMPARE(current(*editor), QStringLiteral("Beta"));
        QCOMPARE(child<QLineEdit>(editor.get(), "edtWidth")->text(), QStringLiteral("320"));
        QCOMPARE(child<QComboBox>(editor.get(), "cbChannels")->currentText(), QStringLiteral("Stereo"));
        QVERIFY(child<QPushButton>(editor.get(), "bbDelete")->isEnabled());
    }

    // Each case acts on an editor opened at `selected`, checks what it shows and closes it;
    // the live file on disk is then compared.
    void operationsReachTheLiveFileOnlyThroughOk()
    {
        struct Case {
            const char* name;
            int selected;
            std::function<void(TfrmEdit&)> act;
            const char* shownAfter;  // preset selected after the act
            const char* close;       // "bbOk" or "bbCancel"
            QStringList live;
            std::function<void(const PresetFiles&)> check;
        };
        const QStringList original = {"Alpha", "Beta", "Gamma"};
        const Case cases[] = {
            {"delete the last selects the first", 2, [](TfrmEdit& e) { click(e, "bbDelete"); }, "Alpha", "bbOk",
             {"Alpha", "Beta"}, nullptr},
            {"delete another selects the one moved up", 1, [](TfrmEdit& e) { click(e, "bbDelete"); }, "Gamma", "bbOk",
             {"Alpha", "Gamma"}, nullptr},
            {"delete then cancel", 0, [](TfrmEdit& e) { click(e, "bbDelete"); }, "Beta", "bbCancel", original, nullptr},
            {"default then cancel", 1, [](TfrmEdit& e) { click(e, "bbDefault"); }, "Factory One", "bbCancel", original,
             nullptr},
            {"default then ok", 2, [](TfrmEdit& e) { click(e, "bbDefault"); }, "Factory One", "bbOk",
             {"Factory One", "Factory Two"},
             [](const PresetFiles& f) { QCOMPARE(f.liveValue("Factory One", "Width"), std::string("400")); }},
            {"save as an existing name in other capitals overwrites it", 0,
             [](TfrmEdit& e) {
                 setText(e, "edtWidth", "200");
                 answerName(e, "bETA");
                 click(e, "bbSave");
             },
             "Beta", "bbOk", original,
             [](const PresetFiles& f) {
                 QCOMPARE(f.liveValue("Beta", "Width"), std::string("200"));
                 QCOMPARE(f.liveValue("Alpha", "Width"), std::string("640"));
             }},
            {"save as a new name appends it", 0,
             [](TfrmEdit& e) {
                 setText(e, "edtHeight", "90");
                 answerName(e, "Delta");
                 click(e, "bbSave");
             },
             "Delta", "bbOk", {"Alpha", "Beta", "Gamma", "Delta"},
             [](const PresetFiles& f) {
                 QCOMPARE(f.liveValue("Delta", "Width"), std::string("640"));
                 QCOMPARE(f.liveValue("Delta", "Height"), std::string("90"));
                 QCOMPARE(f.liveValue("Alpha", "Height"), std::string("480"));
             }},
            {"save as then cancel", 0,
             [](TfrmEdit& e) {
                 answerName(e, "Delta");
                 click(e, "bbSave");
             },
             "Delta", "bbCancel", original, nullptr},
            {"save as cancelled in the name dialog", 0,
             [](TfrmEdit& e) {
                 e.AskName = [](QWidget*, QString&) { return false; };
                 click(e, "bbSave");
             },
             "Alpha", "bbOk", original, nullptr},
            {"ok stores the shown values into the selected preset", 1,
             [](TfrmEdit& e) {
                 setText(e, "edtWidth", "352");
                 child<QComboBox>(&e, "cbFrameRate")->setCurrentText("15fps");
             },
             "Beta", "bbOk", original,
             [](const PresetFiles& f) {
                 QCOMPARE(f.liveValue("Beta", "Width"), std::string("352"));
                 QCOMPARE(f.liveValue("Beta", "Frame Rate"), std::string("15fps"));
             }},
            {"another selection drops unsaved edits", 0,
             [](TfrmEdit& e) {
                 setText(e, "edtWidth", "100");
                 child<QComboBox>(&e, "cbPresets")->setCurrentIndex(1);
                 child<QComboBox>(&e, "cbPresets")->setCurrentIndex(0);
             },
             "Alpha", "bbOk", original,
             [](const PresetFiles& f) { QCOMPARE(f.liveValue("Alpha", "Width"), std::string("640")); }},
        };
        for (const Case& c : cases) {
            PresetFiles files;
            auto editor = files.open(c.selected);
            c.act(*editor);
            QVERIFY2(current(*editor) == QLatin1String(c.shownAfter),
                     qPrintable(QStringLiteral("%1: shows %2").arg(c.name, current(*editor))));
            click(*editor, c.close);
            QVERIFY2(!editor->isVisible(), c.name);
            QVERIFY2(!files.workExists(), c.name);
            QVERIFY2(files.livePresets() == c.live, qPrintable(QStringLiteral("%1: live file holds %2")
                                                                   .arg(c.name, files.livePresets().join(", "))));
            if (c.check) c.check(files);
            if (QTest::currentTestFailed()) qWarning("in case: %s", c.name);
            if (std::string(c.close) == "bbOk")
                QVERIFY2(editor->SelectedPreset == child<QComboBox>(editor.get(), "cbPresets")->currentIndex(), c.name);
        }
    }

    void deleteIsOfferedOnlyWithMoreThanOnePreset()
    {
        PresetFiles files;
        auto editor = files.open(0);
        auto* bbDelete = child<QPushButton>(editor.get(), "bbDelete");
        bbDelete->click();
        QVERIFY(bbDelete->isEnabled());
        bbDelete->click();
        QVERIFY(!bbDelete->isEnabled());
        QCOMPARE(child<QComboBox>(editor.get(), "cbPresets")->count(), 1);
    }

    void sizesAreStoredWithinTheirLimits()
    {
        struct Case {
            const char *width, *height, *storedWidth, *storedHeight;
        };
        const Case cases[] = {
            {"9999", "0", "7680", "240"},   {"", "", "320", "240"},     {"7680", "4801", "7680", "4800"},
            {"00", "4800", "320", "4800"},  {"7681", "17", "7680", "17"}, {"1", "1", "1", "1"},
        };
        for (const Case& c : cases) {
            PresetFiles files;
            auto editor = files.open(0);
            setText(*editor, "edtWidth", c.width);
            setText(*editor, "edtHeight", c.height);
            click(*editor, "bbOk");
            QCOMPARE(files.liveValue("Alpha", "Width"), std::string(c.storedWidth));
            QCOMPARE(files.liveValue("Alpha", "Height"), std::string(c.storedHeight));
        }
    }

    void aSizeThatIsNoNumberIsRefusedAndTheEditorStaysOpen()
    {
        test::RecordedMessages messages;
        PresetFiles files;
        auto editor = files.open(0);
        setText(*editor, "edtWidth", "1.5");
        click(*editor, "bbOk");
        QVERIFY(editor->isVisible());
        QCOMPARE(messages.texts, QStringList{"'1.5' is not a valid integer value"});
        QCOMPARE(files.liveValue("Alpha", "Width"), std::string("640"));
        QCOMPARE(child<QLineEdit>(editor.get(), "edtWidth")->text(), QStringLiteral("1.5"));
        click(*editor, "bbCancel");
        QVERIFY(!files.workExists());
    }

    void sizeEditsTakeDigitsAndDotsOnly()
    {
        PresetFiles files;
        auto editor = files.open(0);
        auto* edtWidth = child<QLineEdit>(editor.get(), "edtWidth");
        edtWidth->clear();
        edtWidth->setFocus();
        QTest::keyClicks(edtWidth, "1a2.b -3x");
        QCOMPARE(edtWidth->text(), QStringLiteral("12.3"));
        QTest::keyClick(edtWidth, Qt::Key_Backspace);
        QCOMPARE(edtWidth->text(), QStringLiteral("12."));
        QTest::keyClicks(edtWidth, "4567");
        QCOMPARE(edtWidth->text(), QStringLiteral("12.45"));  // at most five characters
    }

    // A value the lists do not offer shows no selection and is written back as it was.
    void aValueTheListsDoNotOfferIsKept()
    {
        PresetFiles files;
        core::WritePreset(files.live, "Alpha", preset("640", "480", "24fps"));
        auto editor = files.open(0);
        QCOMPARE(child<QComboBox>(editor.get(), "cbFrameRate")->currentIndex(), -1);
        click(*editor, "bbOk");
        QCOMPARE(files.liveValue("Alpha", "Frame Rate"), std::string("24fps"));
    }

    void withoutALiveFileOnlyCancelIsLeft()
    {
        PresetFiles files;
        std::filesystem::remove(std::filesystem::path(files.live));
        auto editor = files.open(0);
        QVERIFY(!child<QPushButton>(editor.get(), "bbOk")->isEnabled());
        QCOMPARE(child<QComboBox>(editor.get(), "cbPresets")->count(), 0);
        click(*editor, "bbCancel");
        QVERIFY(!files.workExists());
        QVERIFY(!std::filesystem::exists(std::filesystem::path(files.live)));
    }

    void closingTheWindowActsAsCancel()
    {
        PresetFiles files;
        auto editor = files.open(0);
        click(*editor, "bbDelete");
        QTest::keyClick(editor.get(), Qt::Key_Escape);
        QVERIFY(!editor->isVisible());
        QVERIFY(!files.workExists());
        QCOMPARE(files.livePresets(), QStringList({"Alpha", "Beta", "Gamma"}));
    }

    void tabOrderAndNames()
    {
        PresetFiles files;
        auto editor = files.open(0);
        const QStringList walk = test::tabWalk(editor.get(), child<QComboBox>(editor.get(), "cbPresets"));
        QCOMPARE(walk, QStringList({"Presets:", "Width", "Height", "Video Bitrate", "Frame Rate", "Audio Bitrate",
                                    "Sample Rate", "Channels", "Delete", "Default", "Save As", "Ok", "Cancel"}));
    }

    void nameDialog()
    {
        gui::TfrmSaveName dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Save Name"));
        QCOMPARE(test::tabWalk(&dialog, child<QLineEdit>(&dialog, "edtName")), QStringList({"Name:", "OK", "Cancel"}));

        struct Case {
            const char* button;
            bool accepted;
        };
        for (const Case& c : {Case{"bbOk", true}, Case{"bbCancel", false}}) {
            QString name = QStringLiteral("old");
            QTimer::singleShot(0, [&c] {
                QDialog* modal = test::openDialog();
                if (!qobject_cast<gui::TfrmSaveName*>(modal)) {
                    if (modal) modal->reject();  // so the failure below ends the test, not hangs it
                    return;
                }
                QTest::keyClicks(child<QLineEdit>(modal, "edtName"), "Web 2");
                child<QPushButton>(modal, c.button)->click();
            });
            QCOMPARE(gui::TfrmSaveName::ask(nullptr, name), c.accepted);
            QCOMPARE(name, c.accepted ? QStringLiteral("oldWeb 2") : QStringLiteral("old"));
        }
    }
};

QObject* makePresetEditorTest() { return new PresetEditorTest; }

#include "PresetEditorTest.moc"
