// The settings dialog: the naming sample as the user builds it, the key filter, what OK hands
// back to the main window, and the trim range.
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "DialogTestSupport.h"
#include "DialogsTests.h"
#include "SettingsDialog.h"

using namespace quorlane;
using quorlane::gui::TfrmSettings;

namespace {

// Looks up a descendant by object name and ends the whole test program with qFatal when it is
// absent, so callers can dereference the result without checking, and a renamed control stops the
// run with its name in the message.
template <class T> T* child(QWidget* w, const char* name)
{
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c) qFatal("no control %s", name);
    return c;
}

// Builds naming fields the way the main window hands them to the dialog: the original-name flag
// becomes either core::OriginalNameToken or an empty token, so an empty NameToken is what marks
// the name as left out; the extension defaults to ".swf".
core::TNamingFields namingOf(const wchar_t* prefix, const wchar_t* postfix, bool original, int separator,
                            const wchar_t* ext = L".swf")
{
    core::TNamingFields f;
    f.NamePrefix = prefix;
    f.NamePostfix = postfix;
    f.NameToken = original ? core::OriginalNameToken : L"";
    f.NameSeparator = separator;
    f.OutputExt = ext;
    return f;
}

}  // namespace

// Each slot constructs its own dialog on the stack, so no choice made in one case carries into the
// next.
class SettingsDialogTest : public QObject {
    Q_OBJECT
private slots:
    // The sample as the user builds it on the page: typed prefix and postfix, the boxes and
    // the separator. The tests run under LC_ALL=C.UTF-8, whose date form is mm/dd/yy.
    void sampleFromTheUsersChoice()
    {
        // Formatted as MMddyy because the sample shows the date with its slashes removed, e.g.
        // 03/04/25 appears as 030425.
        const QString today = QDate::currentDate().toString(QStringLiteral("MMddyy"));
        struct Case {
            const char* name;
            const char* prefix;
            const char* postfix;
            bool original;
            bool date;
            int separator;
            const wchar_t* ext;
            QString sample;
        };
        // From the expected samples, separator index 0 gives "_", 1 gives ".", 3 gives "-" and 4
        // gives a blank. A separator appears only between two parts, so a single part such as "x"
        // or the date alone shows none.
        const Case cases[] = {
            {"prefix and name, no postfix", "clip", "", true, false, 0, L".swf", "clip_OriginalName.swf"},
            {"nothing chosen gives the extension alone", "", "", false, false, 0, L".swf", ".swf"},
            {"every part with a dash", "a", "v2", true, false, 3, L".flv", "a-OriginalName-v2.flv"},
            {"the date without its slashes", "", "", false, true, 1, L".swf", today + ".swf"},
            {"date between name and postfix, blank", "", "end", true, true, 4, L".flv",
             "OriginalName " + today + " end.flv"},
            {"postfix alone", "", "x", false, false, 2, L".swf", "x.swf"},
            {"a double quote is allowed", "say\"", "", false, false, 0, L".swf", "say\".swf"},
        };
        for (const Case& c : cases) {
            // OutputExt is set before the page is shown because the sample's ending comes from
            // Naming and not from anything typed. Page index 1 is the "Output Name" page.
            TfrmSettings dialog;
            dialog.Naming.OutputExt = c.ext;
            dialog.setPageIndex(1);
            dialog.show();
            auto* prefix = child<QLineEdit>(&dialog, "edtNameprefix");
            auto* postfix = child<QLineEdit>(&dialog, "edtNamepostfix");
            // Only the prefix is cleared before typing, so what the case expects is exactly what
            // was typed into it.
            prefix->clear();
            // keyClicks sends real key events, so the edit's key filter applies just as it would
            // for the user.
            QTest::keyClicks(prefix, c.prefix);
            QTest::keyClicks(postfix, c.postfix);
            child<QCheckBox>(&dialog, "ckOriginalName")->setChecked(c.original);
            child<QCheckBox>(&dialog, "ckDate")->setChecked(c.date);
            child<QComboBox>(&dialog, "cbChar")->setCurrentIndex(c.separator);
            // QVERIFY2 is used instead of QCOMPARE so that a failure inside the loop names the
            // case and shows the sample actually built.
            QVERIFY2(dialog.formatSample() == c.sample,
                     qPrintable(QStringLiteral("%1: %2").arg(c.name, dialog.formatSample())));
            // The label on the page must show the very text that formatSample returns.
            QCOMPARE(child<QLabel>(&dialog, "labFormat")->text(), c.sample);
            // The fields the main window copies back describe the same choice.
            QCOMPARE(QString::fromStdWString(dialog.Naming.NamePrefix), QString::fromLatin1(c.prefix));
            // The token's emptiness follows the checkbox, which is the same convention namingOf
            // uses when filling the fields.
            QCOMPARE(dialog.Naming.NameToken.empty(), !c.original);
            // NameDate holds the formatted date only while the date box is ticked; otherwise it is
            // empty.
            QCOMPARE(QString::fromStdWString(dialog.Naming.NameDate), c.date ? today : QString());
            QCOMPARE(dialog.Naming.NameSeparator, c.separator);
        }
    }

    // The page filled from the main window's fields shows their sample at once.
    void pageShowsTheFieldsItWasGiven()
    {
        TfrmSettings dialog;
        dialog.Naming = namingOf(L"pre", L"post", false, 1, L".flv");
        // A non-empty NameDate is what ticks the date box. The sample below still shows today's
        // date, not this stored value.
        dialog.Naming.NameDate = L"010203";
        dialog.setPageIndex(1);
        dialog.show();
        QVERIFY(!child<QCheckBox>(&dialog, "ckOriginalName")->isChecked());
        QVERIFY(child<QCheckBox>(&dialog, "ckDate")->isChecked());
        QCOMPARE(child<QComboBox>(&dialog, "cbChar")->currentIndex(), 1);
        QCOMPARE(child<QLineEdit>(&dialog, "edtNamepostfix")->text(), QStringLiteral("post"));
        const QString today = QDate::currentDate().toString(QStringLiteral("MMddyy"));
        // Separator 1 puts "." between every pair of parts: prefix, date and postfix, followed by
        // the ".flv" extension.
        QCOMPARE(dialog.formatSample(), "pre." + today + ".post.flv");
    }

    // The typed string mixes nine characters that both edits refuse (? | ' * / : < > \) with
    // letters and a double quote; only the refused ones disappear.
    void typedRefusedCharactersAreDropped()
    {
        TfrmSettings dialog;
        dialog.setPageIndex(1);
        dialog.show();
        for (const char* name : {"edtNameprefix", "edtNamepostfix"}) {
            auto* edit = child<QLineEdit>(&dialog, name);
            edit->clear();
            QTest::keyClicks(edit, "a?b|c\"d'e*f/g:h<i>j\\k");
            QCOMPARE(edit->text(), QStringLiteral("abc\"defghijk"));
            // Editing keys still pass the filter: Backspace removes the last letter kept.
            QTest::keyClick(edit, Qt::Key_Backspace);
            QCOMPARE(edit->text(), QStringLiteral("abc\"defghij"));
        }
    }

    // OK on the Options page alone hands back no sample, so the main window keeps its naming.
    void okWithoutTheOutputNamePageKeepsTheNaming()
    {
        TfrmSettings dialog;
        dialog.Naming = namingOf(L"keep", L"", true, 2);
        dialog.setPageIndex(0);
        dialog.show();
        child<QPushButton>(&dialog, "bbOk")->click();
        // The click must close the dialog as accepted even though the naming page was never
        // opened.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The sample is built only once the "Output Name" page has been shown, so it is empty here
        // and the main window has nothing to copy back.
        QVERIFY(dialog.formatSample().isEmpty());
        QCOMPARE(dialog.Naming.NamePrefix, std::wstring(L"keep"));
        QCOMPARE(dialog.Naming.NameSeparator, 2);
        // The page that was open is remembered, so the main window can open the dialog on that
        // page next time.
        QCOMPARE(dialog.pageIndex(), 0);
    }

    void optionsAndPageRoundTrip()
    {
        struct Case {
            bool openFolder, showHtml, playSound;
        };
        // The two cases use opposite values for every option, so a value that was left unchanged
        // cannot pass by chance.
        for (const Case& c : {Case{true, false, true}, Case{false, true, false}}) {
            TfrmSettings dialog;
            dialog.setOptions(c.openFolder, c.showHtml, c.playSound);
            dialog.show();
            // A click toggles the sound option, so after the dialog closes the expected value is
            // the negation of the one given.
            child<QCheckBox>(&dialog, "cbMusicPlay")->click();
            QVERIFY(dialog.formatSample().isEmpty());
            // Switching to the page is enough to build the sample from the default Naming.
            dialog.pages()->setCurrentIndex(1);
            QCOMPARE(dialog.formatSample(), QStringLiteral("OriginalName.swf"));
            // Cancel still hands back the options and the page index read after it. The dialog
            // keeps them; only the main window decides what to take.
            child<QPushButton>(&dialog, "bbCancel")->click();
            QCOMPARE(dialog.openFolderAfter(), c.openFolder);
            QCOMPARE(dialog.showHtmlAfter(), c.showHtml);
            QCOMPARE(dialog.playSoundAfter(), !c.playSound);
            QCOMPARE(dialog.pageIndex(), 1);
        }
    }

    // The row's trim range comes in and is handed back as changed only when the Trim page
    // set one.
    void trimRangeIsChangedOnlyByTheTrimPage()
    {
        // start and duration are the range expected after OK, and changed is the value trimChanged
        // must return.
        struct Case {
            const char* name;
            bool trimPage;
            bool setOnPage;
            int64_t start;
            int duration;
            bool changed;
        };
        const Case cases[] = {
            {"no trim page", false, false, 5000, 3000, false},
            {"trim page not used", true, false, 5000, 3000, false},
            {"trim page sets a range", true, true, 10000, 50000, true},
        };
        for (const Case& c : cases) {
            TfrmSettings dialog;
            // Every case starts from the row's range of 5000 ms and 3000 ms, so a range that was
            // left alone is recognisable afterwards.
            dialog.TrimStartMs = 5000;
            dialog.TrimDurationMs = 3000;
            if (c.trimPage) {
                auto* page = new QWidget;
                auto* set = new QPushButton(QStringLiteral("Set"), page);
                // The button stands in for the trim page's own control that sets a range; the
                // lambda captures the dialog by reference, and the dialog outlives every click
                // made in this loop iteration.
                QObject::connect(set, &QPushButton::clicked, &dialog, [&dialog] { dialog.setTrimRange(10000, 50000); });
                // The trim page comes after "Options" and "Output Name", so it receives index 2.
                QCOMPARE(dialog.addTrimPage(page), 2);
                if (c.setOnPage) set->click();
            }
            dialog.show();
            child<QPushButton>(&dialog, "bbOk")->click();
            // Adding the page without using it must not count as a change; only a call to
            // setTrimRange does.
            QVERIFY2(dialog.trimChanged() == c.changed, c.name);
            QVERIFY2(dialog.TrimStartMs == c.start && dialog.TrimDurationMs == c.duration, c.name);
        }
    }

    void rememberedTrimPageIsShownOnceAdded()
    {
        TfrmSettings dialog;
        // The index is set before any third page exists; once the trim page is added it is the
        // page shown.
        dialog.setPageIndex(2);
        QCOMPARE(dialog.addTrimPage(new QWidget), 2);
        QCOMPARE(dialog.pageIndex(), 2);
    }

    void tabOrderAndNames()
    {
        TfrmSettings dialog;
        // The dialog is never shown here; the tab order and names are checked on the constructed
        // widgets.
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
        auto* first = child<QCheckBox>(&dialog, "cbMusicPlay");
        // test::tabWalk starts at the given control and returns, in focus order, what each stop is
        // called, ending with the tab of the current page.
        QCOMPARE(test::tabWalk(&dialog, first),
                 QStringList({"Turn on the warning note after one conversion done.",
                              "Open the output file folder after the conversion.",
                              "Show an HTML example file after conversion", "Convert up to N files at once", "OK", "Cancel",
                              "Options"}));
        dialog.pages()->setCurrentIndex(1);
        QCOMPARE(test::tabWalk(&dialog, child<QLineEdit>(&dialog, "edtNameprefix")),
                 QStringList({"Name prefix:", "Name postfix:", "Include original file name", "Include the date",
                              "Separating char:", "OK", "Cancel", "Output Name"}));
    }

    void trimPageControlsComeBeforeTheButtons()
    {
        TfrmSettings dialog;
        auto* page = new QWidget;
        auto* play = new QPushButton(QStringLiteral("Play"), page);
        new QPushButton(QStringLiteral("Set start"), page);
        dialog.addTrimPage(page);
        dialog.pages()->setCurrentIndex(2);
        // The trim page's own controls take their place in the walk before OK and Cancel, in the
        // order they were created.
        QCOMPARE(test::tabWalk(&dialog, play), QStringList({"Play", "Set start", "OK", "Cancel", "Trim"}));
    }
};

// Returns a new object with no parent; the runner that calls it decides its lifetime.
QObject* makeSettingsDialogTest() { return new SettingsDialogTest; }

#include "SettingsDialogTest.moc"
