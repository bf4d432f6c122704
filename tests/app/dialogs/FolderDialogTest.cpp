// The folder dialog: what the caller's folder becomes, and the real dialog's placement.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "DialogTestSupport.h"
#include "DialogsTests.h"
#include "FolderDialog.h"
#include "TestSupport.h"

using namespace quorlane;

class FolderDialogTest : public QObject {
    Q_OBJECT
private slots:
    // Each test replaces the ChooseFolder prompt; resetting after every slot keeps a replacement
    // from reaching the next test.
    void cleanup() { gui::resetPrompts(); }

    void folderBeforeAndAfterTheDialog()
    {
        test::TempDir dir;
        const QString base = QString::fromStdString(dir.path().string());
        std::filesystem::create_directories(dir.path() / "out" / "sub");
        std::ofstream(dir.file("plain.txt")) << "x";

        // Each case gives SelectFolder a folder and a root, and the answer that the stubbed prompt
        // returns; it expects where the prompt started, what SelectFolder returns and what the
        // folder holds afterwards.
        struct Case {
            const char* name;
            QString folder;     // given
            QString root;
            QString answer;     // what the dialog returns ("" = cancelled)
            QString started;    // where the dialog started
            bool result;
            QString folderAfter;
        };
        // For example, "cancel keeps an existing folder" passes base/out/ with a slash: the prompt
        // starts at base/out, returns "", and the folder is left as base/out without its slash. A
        // missing folder starts the prompt at the root and is emptied; a chosen file returns false
        // and keeps the old folder.
        const Case cases[] = {
            {"a missing folder starts at the root and is emptied", base + "/gone", base, "", base, false, ""},
            {"cancel keeps an existing folder", base + "/out/", "", "", base + "/out", false, base + "/out"},
            {"a chosen folder gets a trailing slash", base + "/out", "", base + "/out/sub", base + "/out", true,
             base + "/out/sub/"},
            {"a file is no folder", base + "/out", "", base + "/plain.txt", base + "/out", false, base + "/out"},
            {"the file system root", "", "", "/", "", true, "/"},
        };
        for (const Case& c : cases) {
            // This text stays if SelectFolder never calls the prompt, so a missing call shows up
            // in the failure message.
            QString started = QStringLiteral("<not asked>");
            QString caption;
            gui::prompts().ChooseFolder = [&](QWidget*, const QString& title, const QString& start) {
                started = start;
                caption = title;
                return c.answer;
            };
            QString folder = c.folder;
            QVERIFY2(gui::SelectFolder(nullptr, QStringLiteral("Output folder"), c.root, folder) == c.result, c.name);
            QVERIFY2(started == c.started, qPrintable(QStringLiteral("%1: started at %2").arg(c.name, started)));
            QCOMPARE(caption, QStringLiteral("Output folder"));
            QVERIFY2(folder == c.folderAfter, qPrintable(QStringLiteral("%1: folder %2").arg(c.name, folder)));
        }
    }

    void relativeFolderStartsAsAnAbsolutePath()
    {
        test::TempDir dir;
        // The working directory is changed so that "rel" resolves inside the temporary folder, and
        // it is restored before the comparisons.
        const QString old = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(dir.path().string()));
        std::filesystem::create_directory(dir.path() / "rel");
        QString started;
        gui::prompts().ChooseFolder = [&](QWidget*, const QString&, const QString& start) {
            started = start;
            return QString();
        };
        QString folder = QStringLiteral("rel");
        QVERIFY(!gui::SelectFolder(nullptr, QString(), QString(), folder));
        QDir::setCurrent(old);
        // The prompt must start at the absolute path, and the cancelled call still leaves the
        // folder holding that absolute path.
        QCOMPARE(started, QString::fromStdString((dir.path() / "rel").string()));
        QCOMPARE(folder, started);
    }

    // The real dialog: modal for the whole program and centred on the screen.
    void realDialogIsCentredAndApplicationModal()
    {
        test::TempDir dir;
        QWidget owner;
        owner.setGeometry(0, 0, 200, 150);
        owner.show();
        QRect seen;
        QRect frame;
        Qt::WindowModality modality = Qt::NonModal;
        QString seenDir;
        // The single-shot fires once ChooseFolderCentred runs the dialog's modal loop. It records
        // the dialog's geometry, modality and directory, then rejects the dialog so the call
        // returns; a dialog of another kind is rejected too, so the test fails instead of waiting.
        QTimer::singleShot(0, [&] {
            QDialog* open = test::openDialog();
            auto* dialog = qobject_cast<QFileDialog*>(open);
            if (!dialog) {
                if (open) open->reject();
                return;
            }
            seen = dialog->geometry();
            frame = dialog->frameGeometry();
            modality = dialog->windowModality();
            seenDir = dialog->directory().absolutePath();
            dialog->reject();
        });
        const QString chosen = gui::ChooseFolderCentred(&owner, QStringLiteral("Pick"),
                                                        QString::fromStdString(dir.path().string()));
        // The dialog was rejected, so no folder is returned; an invalid geometry would mean the
        // timer never found the file dialog.
        QVERIFY(chosen.isEmpty());
        QVERIFY(seen.isValid());
        QCOMPARE(modality, Qt::ApplicationModal);
        QCOMPARE(seenDir, QString::fromStdString(dir.path().string()));
        // Example: on a 1920x1080 screen at 0,0 with a 600x400 dialog, the frame's top left must
        // be at 660,340.
        const QRect screen = owner.screen()->geometry();
        // left = (screen width - dialog width) / 2, top likewise, for the window with its frame.
        QVERIFY2(frame.topLeft() == QPoint(screen.x() + (screen.width() - seen.width()) / 2,
                                           screen.y() + (screen.height() - seen.height()) / 2),
                 qPrintable(QStringLiteral("dialog %1x%2 at %3,%4 on a screen of %5x%6")
                                .arg(seen.width()).arg(seen.height()).arg(frame.x()).arg(frame.y())
                                .arg(screen.width()).arg(screen.height())));
    }
};

// main keeps the new suite in a unique_ptr, which deletes it.
QObject* makeFolderDialogTest() { return new FolderDialogTest; }

#include "FolderDialogTest.moc"
