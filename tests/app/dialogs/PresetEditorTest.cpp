// The preset editor over real preset files: every operation ends in the live file on disk.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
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

// Only the size, frame rate and channels are set; every other field keeps TPresetText's default.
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
    // dir is declared first because members are built in declaration order, and the path members
    // below are derived from it.
    test::TempDir dir;
    std::wstring folder = std::filesystem::path(dir.str()).wstring();
    // The same format gives three files in one folder: the live presets, the working copy and the
    // factory (Default) presets.
    std::wstring live = core::PresetFilePath(folder, "SWF", core::PresetFileKind::Live);
    std::wstring work = core::PresetFilePath(folder, "SWF", core::PresetFileKind::Working);
    std::wstring factory = core::PresetFilePath(folder, "SWF", core::PresetFileKind::Default);

    PresetFiles()
    {
        // Alpha, Beta and Gamma are written in this order, so they sit at indices 0, 1 and 2 for
        // open(selected).
        core::WritePreset(live, "Alpha", preset("640", "480"));
        core::WritePreset(live, "Beta", preset("320", "240"));
        core::WritePreset(live, "Gamma", preset("160", "120"));
        core::WritePreset(factory, "Factory One", preset("400", "300"));
        core::WritePreset(factory, "Factory Two", preset("480", "360"));
    }

    // The names are kept in the order ListPresets returns them, and the cases compare against that
    // order.
    QStringList livePresets() const
    {
        QStringList names;
        for (const std::string& n : core::ListPresets(live)) names << QString::fromStdString(n);
        return names;
    }
    std::string liveValue(const char* name, const char* key) const
    {
        // "<missing>" matches no expected value, so a read of an absent preset or key fails the
        // comparison.
        return core::ReadPresetValue(live, name, key, "<missing>");
    }
    // Any editor's working copy (each editor makes its own, named after `work`).
    bool workExists() const
    {
        // Any file in the folder whose name begins with the working file's stem counts, so
        // per-editor copies are found as well as the working file itself.
        const std::string stem = std::filesystem::path(work).stem().string();
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder)))
            if (entry.path().filename().string().rfind(stem, 0) == 0) return true;
        return false;
    }

    std::unique_ptr<TfrmEdit> open(int selected) const
    {
        auto editor = std::make_unique<TfrmEdit>();
        editor->PresetFolder = folder;
        // The name has spaces around it; the tests expect the title "SWF_Edit..." and the SWF file
        // paths, so the editor must work with it trimmed.
        editor->FormatName = QStringLiteral(" SWF ");
        editor->SelectedPreset = selected;
        // The editor is shown before it is returned, because the tests check isVisible to see that
        // OK or Cancel closed it.
        editor->show();
        return editor;
    }
};

// qFatal stops the whole run when a control is not found by its object name, instead of crashing
// later on a null pointer.
template <class T> T* child(QWidget* w, const char* name)
{
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c) qFatal("no control %s", name);
    return c;
}

void click(TfrmEdit& e, const char* button) { child<QPushButton>(&e, button)->click(); }
void setText(TfrmEdit& e, const char* edit, const char* text) { child<QLineEdit>(&e, edit)->setText(QString::fromLatin1(text)); }
QString current(TfrmEdit& e) { return child<QComboBox>(&e, "cbPresets")->currentText(); }
// This replaces the editor's name prompt, so Save As takes the given name without showing a
// dialog; the callers pass string literals, which outlive the editor.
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
    QStringList questions_;
    // This is what the stubbed Question prompt returns; init sets it back to true, so deletes are
    // confirmed unless a test says otherwise.
    bool answer_ = true;

private slots:
    // Qt runs init before each test slot; tests that loop also call it by hand to clear the
    // recorded questions between rounds.
    void init()
    {
        questions_.clear();
        answer_ = true;
        gui::prompts().Question = [this](QWidget*, const QString&, const QString& text) {
            questions_ << text;
            return answer_;
        };
    }

    void cleanup() { gui::resetPrompts(); }

    void opensWithAWorkingCopy()
    {
        PresetFiles files;
        auto editor = files.open(1);
        QCOMPARE(editor->windowTitle(), QStringLiteral("SWF_Edit..."));
        // Opening the editor alone creates the working copy, before any edit is made.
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
        // Worked cases: deleting Gamma at index 2 leaves Alpha and Beta, and the selection goes
        // back to the first, Alpha. Deleting Beta at index 1 moves Gamma up to index 1, so Gamma
        // is shown. Default swaps the list for the factory presets, and only OK writes them over
        // Alpha, Beta and Gamma.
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
                 // Names are matched without regard to capitals: "bETA" overwrites Beta, the list
                 // keeps the spelling "Beta", and Alpha is untouched.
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
                 // The new preset takes the shown values, Alpha's width 640 with the typed height
                 // 90, and is appended after Gamma; Alpha keeps its 480.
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
                 // A name prompt that returns false ends Save As with nothing changed, so Alpha
                 // stays selected.
                 e.AskName = [](QWidget*, QString&) { return false; };
                 click(e, "bbSave");
             },
             "Alpha", "bbOk", original, nullptr},
            {"ok stores the shown values into the selected preset", 1,
             [](TfrmEdit& e) {
                 // OK alone writes the shown controls into the selected preset; no Save As is
                 // needed.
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
                 // Selecting Beta and then Alpha again reloads Alpha's stored values, so the typed
                 // 100 is lost.
                 setText(e, "edtWidth", "100");
                 child<QComboBox>(&e, "cbPresets")->setCurrentIndex(1);
                 child<QComboBox>(&e, "cbPresets")->setCurrentIndex(0);
             },
             "Alpha", "bbOk", original,
             [](const PresetFiles& f) { QCOMPARE(f.liveValue("Alpha", "Width"), std::string("640")); }},
        };
        for (const Case& c : cases) {
            // Each case gets new files, so no case sees another's writes.
            PresetFiles files;
            auto editor = files.open(c.selected);
            c.act(*editor);
            QVERIFY2(current(*editor) == QLatin1String(c.shownAfter),
                     qPrintable(QStringLiteral("%1: shows %2").arg(c.name, current(*editor))));
            click(*editor, c.close);
            QVERIFY2(!editor->isVisible(), c.name);
            // Both OK and Cancel must close the editor and remove its working copy.
            QVERIFY2(!files.workExists(), c.name);
            QVERIFY2(files.livePresets() == c.live, qPrintable(QStringLiteral("%1: live file holds %2")
                                                                   .arg(c.name, files.livePresets().join(", "))));
            if (c.check) c.check(files);
            // A QCOMPARE inside c.check returns only from the lambda, so the loop goes on; this
            // line names the case behind such a failure.
            if (QTest::currentTestFailed()) qWarning("in case: %s", c.name);
            // After OK, SelectedPreset must hold the index the combo box shows, for the caller to
            // read.
            if (std::string(c.close) == "bbOk")
                QVERIFY2(editor->SelectedPreset == child<QComboBox>(editor.get(), "cbPresets")->currentIndex(), c.name);
        }
    }

    void deleteIsOfferedOnlyWithMoreThanOnePreset()
    {
        PresetFiles files;
        auto editor = files.open(0);
        auto* bbDelete = child<QPushButton>(editor.get(), "bbDelete");
        // The first delete leaves Beta and Gamma, so Delete stays enabled; the second leaves a
        // single preset and disables it.
        bbDelete->click();
        QVERIFY(bbDelete->isEnabled());
        bbDelete->click();
        QVERIFY(!bbDelete->isEnabled());
        QCOMPARE(child<QComboBox>(editor.get(), "cbPresets")->count(), 1);
    }

    // Sizes beyond the limits are stored changed and the editor says what it changed; an odd
    // size (which the encoders refuse) is refused where it is typed and nothing is stored.
    void sizesAreStoredWithinTheirLimitsAndOddOnesRefused()
    {
        struct Case {
            const char *width, *height;
            const char *storedWidth, *storedHeight;  // nullptr: refused
            QStringList said;                          // the one message's lines, or the refusal
        };
        // A width above 7680 is stored as 7680, and a height above 4800 as 4800. An empty value,
        // or one that is no size such as 0 or "00", is stored as 320 for width and 240 for height.
        // 2x2 is stored unchanged with no message. An odd size is refused.
        const Case cases[] = {
            {"99999", "0", "7680", "240",
             {"The width 99999 is more than 7680: 7680 is stored.", "The height 0 is not a size: 240 is stored."}},
            {"", "", "320", "240", {"The width was empty: 320 is stored.", "The height was empty: 240 is stored."}},
            {"7680", "4802", "7680", "4800", {"The height 4802 is more than 4800: 4800 is stored."}},
            {"00", "4800", "320", "4800", {"The width 00 is not a size: 320 is stored."}},
            {"2", "2", "2", "2", {}},
            {"321", "240", nullptr, nullptr, {"The width must be an even number: 321 is odd."}},
            {"320", "17", nullptr, nullptr, {"The height must be an even number: 17 is odd."}},
        };
        for (const Case& c : cases) {
            test::RecordedMessages messages;
            PresetFiles files;
            auto editor = files.open(0);
            setText(*editor, "edtWidth", c.width);
            setText(*editor, "edtHeight", c.height);
            // What OK will do is shown while the sizes are typed.
            auto* hint = child<QLabel>(editor.get(), "labSizeHint");
            // The hint label is visible before OK exactly when a message is expected.
            QCOMPARE(hint->isVisibleTo(editor.get()), !c.said.isEmpty());
            click(*editor, "bbOk");
            const QString said = c.said.join('\n');
            // Every correction comes in one message, its lines joined by newlines; when nothing is
            // changed, no message is shown at all.
            QVERIFY2(messages.texts == (c.said.isEmpty() ? QStringList() : QStringList{said}),
                     qPrintable(QStringLiteral("%1x%2: %3").arg(c.width, c.height, messages.texts.join(" | "))));
            // On a refusal the editor stays open, the hint shows the refusal text, focus moves to
            // the edit at fault, and Alpha's stored size is unchanged.
            if (!c.storedWidth) {
                QVERIFY(editor->isVisible());
                QCOMPARE(hint->text(), said);
                QCOMPARE(editor->focusWidget() ? editor->focusWidget()->objectName() : QString(),
                         QString(c.said[0].contains("width") ? "edtWidth" : "edtHeight"));
                QCOMPARE(files.liveValue("Alpha", "Width"), std::string("640"));
                QCOMPARE(files.liveValue("Alpha", "Height"), std::string("480"));
                continue;
            }
            QVERIFY(!editor->isVisible());
            QCOMPARE(files.liveValue("Alpha", "Width"), std::string(c.storedWidth));
            QCOMPARE(files.liveValue("Alpha", "Height"), std::string(c.storedHeight));
        }
    }

    void deleteAsksFirst()
    {
        // Runs once answering no and once yes. init is called by hand to clear the questions, and
        // the answer is set after it because init resets it to true.
        for (bool yes : {false, true}) {
            init();
            answer_ = yes;
            PresetFiles files;
            auto editor = files.open(1);
            click(*editor, "bbDelete");
            QCOMPARE(questions_, QStringList{"Delete the preset \"Beta\"?"});
            // With yes, Beta is removed and Gamma moves into its place at index 1.
            QCOMPARE(current(*editor), QString(yes ? "Gamma" : "Beta"));
            click(*editor, "bbOk");
            QCOMPARE(files.livePresets(), yes ? QStringList({"Alpha", "Gamma"}) : QStringList({"Alpha", "Beta", "Gamma"}));
        }
    }

    // Two editors of one format (two program instances) each work on their own copy, and saving
    // carries only the editor's own changes into the live file as it is by then.
    void twoEditorsOfOneFormatNeverUndoEachOther()
    {
        struct Case {
            const char* name;
            std::function<void(TfrmEdit& first)> first;    // acts, then closes
            std::function<void(TfrmEdit& second)> second;  // acts after the first closed, then OK
            QStringList live;
            std::map<std::string, std::string> widths;
            QStringList mentioned;  // names the second's merge message must name
        };
        auto ok = [](TfrmEdit& e) { click(e, "bbOk"); };
        // Both editors are opened at Alpha before either acts, so each starts from the same live
        // file.
        const Case cases[] = {
            {"cancel in one, ok in the other", [](TfrmEdit& e) { click(e, "bbCancel"); }, ok,
             {"Alpha", "Beta", "Gamma"}, {{"Alpha", "640"}}, {}},
            {"one adds, the other changes another",
             [&](TfrmEdit& e) {
                 answerName(e, "Delta");
                 click(e, "bbSave");
                 ok(e);
             },
             [&](TfrmEdit& e) {
                 child<QComboBox>(&e, "cbPresets")->setCurrentIndex(1);
                 setText(e, "edtWidth", "352");
                 ok(e);
             },
             {"Alpha", "Beta", "Gamma", "Delta"}, {{"Beta", "352"}, {"Delta", "640"}, {"Alpha", "640"}}, {}},
            {"both change one: the later save wins and says so",
             [&](TfrmEdit& e) {
                 // The first stores Alpha as 100 and the second stores 200 over it; the second's
                 // message must name "Alpha".
                 setText(e, "edtWidth", "100");
                 ok(e);
             },
             [&](TfrmEdit& e) {
                 setText(e, "edtWidth", "200");
                 ok(e);
             },
             {"Alpha", "Beta", "Gamma"}, {{"Alpha", "200"}}, {"Alpha"}},
            {"deleted here, changed there: kept",
             [&](TfrmEdit& e) {
                 // The first changes Gamma to 96 and stores it, so the second's delete of Gamma is
                 // not carried out, Gamma keeps 96 and is named in the message.
                 child<QComboBox>(&e, "cbPresets")->setCurrentIndex(2);
                 setText(e, "edtWidth", "96");
                 ok(e);
             },
             [&](TfrmEdit& e) {
                 child<QComboBox>(&e, "cbPresets")->setCurrentIndex(2);
                 click(e, "bbDelete");
                 ok(e);
             },
             {"Alpha", "Beta", "Gamma"}, {{"Gamma", "96"}}, {"Gamma"}},
            {"deleted here, untouched there: deleted", [&](TfrmEdit& e) { ok(e); },
             [&](TfrmEdit& e) {
                 // The first changed nothing, so the second's delete of Gamma goes through.
                 child<QComboBox>(&e, "cbPresets")->setCurrentIndex(2);
                 click(e, "bbDelete");
                 ok(e);
             },
             {"Alpha", "Beta"}, {}, {}},
        };
        for (const Case& c : cases) {
            test::RecordedMessages messages;
            // RecordedMessages stubs the Message prompt and init stubs Question with a yes, so the
            // deletes in the cases are confirmed.
            init();
            PresetFiles files;
            auto first = files.open(0);
            auto second = files.open(0);
            c.first(*first);
            QVERIFY2(!first->isVisible(), c.name);
            c.second(*second);
            // The failure text includes the recorded messages, to show why the second editor
            // stayed open.
            QVERIFY2(!second->isVisible(), qPrintable(QStringLiteral("%1: %2").arg(c.name, messages.texts.join(" | "))));
            QVERIFY2(files.livePresets() == c.live,
                     qPrintable(QStringLiteral("%1: live file holds %2").arg(c.name, files.livePresets().join(", "))));
            for (const auto& [preset, width] : c.widths)
                QVERIFY2(files.liveValue(preset.c_str(), "Width") == width, c.name);
            // Each expected name must appear in double quotes somewhere in the recorded messages.
            for (const QString& name : c.mentioned)
                QVERIFY2(messages.texts.join('\n').contains('"' + name + '"'),
                         qPrintable(QStringLiteral("%1: %2").arg(c.name, messages.texts.join(" | "))));
            QVERIFY2(!files.workExists(), c.name);
        }
    }

    // "1.5" gets past the key filter but is no integer: OK is refused with a message, the text
    // stays as typed, and Cancel still removes the working copy.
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
        // Letters, spaces and the minus are dropped, so "1a2.b -3x" becomes "12.3".
        QTest::keyClicks(edtWidth, "1a2.b -3x");
        QCOMPARE(edtWidth->text(), QStringLiteral("12.3"));
        QTest::keyClick(edtWidth, Qt::Key_Backspace);
        QCOMPARE(edtWidth->text(), QStringLiteral("12."));
        // After the backspace, "12." has room for two more characters, so only "45" of "4567" is
        // taken.
        QTest::keyClicks(edtWidth, "4567");
        QCOMPARE(edtWidth->text(), QStringLiteral("12.45"));  // at most five characters
    }

    // A value the lists do not offer shows no selection and is written back as it was.
    void aValueTheListsDoNotOfferIsKept()
    {
        PresetFiles files;
        // 24fps is rewritten over Alpha before the editor opens; the frame rate list does not
        // offer it.
        core::WritePreset(files.live, "Alpha", preset("640", "480", "24fps"));
        auto editor = files.open(0);
        QCOMPARE(child<QComboBox>(editor.get(), "cbFrameRate")->currentIndex(), -1);
        click(*editor, "bbOk");
        QCOMPARE(files.liveValue("Alpha", "Frame Rate"), std::string("24fps"));
    }

    // With no live file there are no presets and OK is disabled; Cancel removes the working copy
    // and creates no live file.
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
        // The delete is made before Escape, so the unchanged live file shows that Escape discarded
        // it as Cancel would.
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
        // These are accessible names: the presets combo box is named by its label "Presets:", and
        // the other controls by their own names.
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
            // The timer fires inside ask's modal loop. The typed "Web 2" is appended after the
            // prefilled "old", so OK gives "oldWeb 2" and Cancel leaves the name unchanged.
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

// main keeps the new suite in a unique_ptr, which deletes it.
QObject* makePresetEditorTest() { return new PresetEditorTest; }

#include "PresetEditorTest.moc"
