// The name dialog of the preset editor's "Save As".
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

namespace quorlane::gui {

class TfrmSaveName : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSaveName(QWidget* parent = nullptr);

    QString name() const;
    void setName(const QString& name);

    // Shows the dialog modally over parent; true with the name on OK.
    static bool ask(QWidget* parent, QString& name);

private:
    QLineEdit* edtName = nullptr;
};

}  // namespace quorlane::gui
