/*
 * Runs the three dialog suites in turn under one QApplication; the exit code is 1 if any suite
 * reports a failure, else 0.
 */
#include <QApplication>
#include <QTest>
#include <memory>
#include <vector>

#include "DialogsTests.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::vector<std::unique_ptr<QObject>> suites;
    suites.emplace_back(makePresetEditorTest());
    suites.emplace_back(makeSettingsDialogTest());
    suites.emplace_back(makeFolderDialogTest());
    int failed = 0;
    for (auto& suite : suites) failed += QTest::qExec(suite.get(), argc, argv) != 0;
    return failed ? 1 : 0;
}
