/*
 * A modal dialog with one line edit and OK/Cancel buttons. ask() builds it on the stack, seeds the
 * edit with the caller's name, runs it with exec() and writes the text back into the caller's
 * string only when the dialog is accepted.
 */
#include "SaveNameDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace quorlane::gui {

TfrmSaveName::TfrmSaveName(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Save Name"));
    setObjectName(QStringLiteral("frmSaveName"));

    auto* labName = new QLabel(QStringLiteral("Name:"), this);
    edtName = new QLineEdit(this);
    edtName->setObjectName(QStringLiteral("edtName"));
    // The edit is wide enough for about 28 average characters of its current font, so it scales
    // with the font size.
    edtName->setMinimumWidth(edtName->fontMetrics().averageCharWidth() * 28);
    labName->setBuddy(edtName);

    auto* bbOk = new QPushButton(QStringLiteral("OK"), this);
    bbOk->setObjectName(QStringLiteral("bbOk"));
    bbOk->setDefault(true);
    auto* bbCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bbCancel->setObjectName(QStringLiteral("bbCancel"));
    connect(bbOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* row = new QHBoxLayout;
    row->addWidget(labName);
    row->addWidget(edtName, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bbOk);
    buttons->addWidget(bbCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
    // SetMinimumSize keeps the dialog from being shrunk below what its layout needs.
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    setTabOrder(edtName, bbOk);
    setTabOrder(bbOk, bbCancel);
}

QString TfrmSaveName::name() const { return edtName->text(); }

void TfrmSaveName::setName(const QString& name) { edtName->setText(name); }

bool TfrmSaveName::ask(QWidget* parent, QString& name)
{
    TfrmSaveName dialog(parent);
    dialog.setName(name);
    // On Cancel or a close, the caller's name is left as it was and the result is false. On OK the
    // text is returned unchecked, so it may be empty.
    if (dialog.exec() != QDialog::Accepted) return false;
    name = dialog.name();
    return true;
}

}  // namespace quorlane::gui
