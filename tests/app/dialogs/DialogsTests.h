// The suites of dialogs_test, one per window.
#pragma once

#include <QObject>

QObject* makePresetEditorTest();
QObject* makeSettingsDialogTest();
QObject* makeFolderDialogTest();
