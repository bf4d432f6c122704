// Shows each dialog on the real display with sample values and saves a picture of it, so the
// layouts can be looked at (scripts run it under Xvfb). Usage: dialog_shots OUTDIR
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <filesystem>

#include "PresetEditor.h"
#include "SaveNameDialog.h"
#include "SettingsDialog.h"
#include "TestSupport.h"
#include "PresetStore.h"

using namespace quorlane;

namespace {

// Shows, raises and activates the window, waits until it is exposed, then waits 300 ms more before
// grabbing it; false if it never became exposed or the picture could not be written.
bool save(QWidget* w, const QString& file)
{
    w->show();
    w->raise();
    w->activateWindow();
    if (!QTest::qWaitForWindowExposed(w)) return false;
    QTest::qWait(300);
    return w->grab().save(file);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: dialog_shots OUTDIR\n");
        return 2;
    }
    // The trailing slash lets each file name be appended directly; mkpath also creates any missing
    // parent folders.
    const QString out = QString::fromLocal8Bit(argv[1]) + "/";
    QDir().mkpath(out);
    bool ok = true;

    gui::TfrmSettings settings;
    settings.setOptions(true, true, false);
    settings.Naming.NamePrefix = L"clip";
    ok &= save(&settings, out + "settings-options.png");
    // Switching the page gives a second picture of the same dialog, showing another tab with the
    // date box ticked.
    settings.pages()->setCurrentIndex(1);
    settings.findChild<QCheckBox*>("ckDate")->setChecked(true);
    ok &= save(&settings, out + "settings-dialog.png");

    // The editor reads its presets from a temporary folder, where two SWF presets are written; the
    // second reuses the first's values with the listed fields changed.
    test::TempDir dir;
    const std::wstring folder = std::filesystem::path(dir.str()).wstring();
    const std::wstring live = core::PresetFilePath(folder, "SWF", core::PresetFileKind::Live);
    core::TPresetText web;
    core::WritePreset(live, "Web 320x240", web);
    web.Width = "640";
    web.Height = "480";
    web.VideoBitrate = "1000000";
    web.AudioBitrate = "128kbps";
    web.SampleRate = "44100HZ";
    web.Channels = "Stereo";
    core::WritePreset(live, "TV 640x480", web);
    gui::TfrmEdit editor;
    editor.PresetFolder = folder;
    editor.FormatName = "SWF";
    // Index 1 is "TV 640x480", the second preset written.
    editor.SelectedPreset = 1;
    ok &= save(&editor, out + "preset-editor.png");
    editor.reject();

    gui::TfrmSaveName name;
    name.setName("My preset");
    ok &= save(&name, out + "save-name.png");

    // ok stays true only if every save succeeded, since each result is and-ed into it.
    printf("%s\n", ok ? "saved" : "some pictures failed");
    return ok ? 0 : 1;
}
