// Windows whose player libraries cannot load (a broken SDL library in the library folder): the
// reason is shown, nothing plays, and the rest of the window keeps working. A process of its
// own, since libraries once loaded stay loaded.
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "PlayerPanel.h"
#include "PreviewWindow.h"
#include "SettingsDialog.h"
#include "TestSupport.h"
#include "TrimPage.h"
#include "TrimTestSupport.h"

using namespace quorlane;
using namespace quorlane::gui;

class NoPlayerLibrariesTest : public QObject {
    Q_OBJECT

    test::TempDir dir_;

private slots:
    void initTestCase()
    {
        std::ofstream(dir_.file("libSDL2-2.0.so.0")) << "not a library";
        // The project's own helper library is there; only SDL is broken.
        std::filesystem::create_symlink(std::string(test::DllDir()) + "libmyutil.so", dir_.file("libmyutil.so"));
        const std::string folder = dir_.str();
        TPlayerPanel::setLibraryFolder(std::wstring(folder.begin(), folder.end()));
        test::RecordMessages();
    }

    void init() { test::ShownMessages().clear(); }

    void previewSaysWhyAndStaysUsable()
    {
        TfrmPreview preview(QStringLiteral("/nonexistent/holiday.mp4"));
        preview.show();
        QTRY_COMPARE(test::ShownMessages().size(), 1);
        const QString reason = test::ShownMessages().front();
        QCOMPARE(reason, QString::fromStdString(preview.panel()->player()->LastErrMsg()));
        QVERIFY2(reason.contains(QStringLiteral("libSDL2-2.0.so.0")), qPrintable(reason));
        QCOMPARE(preview.panel()->playTag(), 0);
        QVERIFY(preview.isVisible());
        // Play says it again; the volume still moves; Stop still closes with OK.
        preview.panel()->bbPlay->click();
        QCOMPARE(test::ShownMessages().size(), 2);
        QCOMPARE(preview.panel()->playTag(), 0);
        preview.panel()->tbVolume->setValue(40);
        QCOMPARE(preview.panel()->tbVolume->value(), 40);
        preview.panel()->bbStop->click();
        QCOMPARE(preview.result(), int(QDialog::Accepted));
    }

    void trimPageSaysWhyAndTheDialogStillWorks()
    {
        TfrmSettings dialog;
        dialog.FileName = QStringLiteral("/nonexistent/holiday.mp4");
        dialog.TrimStartMs = 1000;
        dialog.TrimDurationMs = 2000;
        TTrimPage* page = TTrimPage::addTo(dialog);
        dialog.pages()->setCurrentWidget(page);
        dialog.show();
        QTRY_COMPARE(test::ShownMessages().size(), 1);
        QVERIFY(!page->bbSetStart->isEnabled());
        QCOMPARE(page->panel()->playTag(), 0);
        QCOMPARE(page->edtTrimStart->text(), QStringLiteral("0:00:01.000"));
        dialog.pages()->setCurrentIndex(0);
        dialog.accept();
        QVERIFY(!dialog.trimChanged());
        QCOMPARE(dialog.TrimStartMs, int64_t(1000));
        QCOMPARE(dialog.TrimDurationMs, 2000);
    }
};

int main(int argc, char** argv) { return quorlane::test::RunWindowSuite<NoPlayerLibrariesTest>(argc, argv); }

#include "NoPlayerLibrariesTest.moc"
