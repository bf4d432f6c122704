/*
 * Builds a tabbed settings dialog with two pages. The Options page holds three after-conversion
 * checkboxes and a files-at-once spin box. The Output Name page edits naming choices and shows a
 * live sample of the resulting name. The caller fills the public fields and setters before exec()
 * and reads the getters afterwards. The Output Name controls are loaded from Naming only when that
 * page is shown, caught by an event filter; namingReady_ stops the signals fired during that load
 * from drawing half-loaded samples. The same filter drops typed characters a file name may not
 * hold, and a Trim page added later is spliced into the tab order.
 */
#include "SettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ConversionRun.h"

namespace quorlane::gui {

TfrmSettings::TfrmSettings(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(QStringLiteral("Settings"));

    pcOptions = new QTabWidget(this);
    pcOptions->setObjectName(QStringLiteral("pcOptions"));

    // "Options" page.
    tsOptions = new QWidget;
    tsOptions->setObjectName(QStringLiteral("tsOptions"));
    auto* optionsGroup = new QGroupBox(QStringLiteral("Set the Options"), tsOptions);
    cbMusicPlay = new QCheckBox(QStringLiteral("Turn on the warning note after one conversion done."), optionsGroup);
    cbMusicPlay->setObjectName(QStringLiteral("cbMusicPlay"));
    cbOpenFolder = new QCheckBox(QStringLiteral("Open the output file folder after the conversion."), optionsGroup);
    cbOpenFolder->setObjectName(QStringLiteral("cbOpenFolder"));
    cbShowHtml = new QCheckBox(QStringLiteral("Show an HTML example file after conversion             "), optionsGroup);
    cbShowHtml->setObjectName(QStringLiteral("cbShowHtml"));
    // The caption's trailing blanks are not part of what a screen reader should say.
    cbShowHtml->setAccessibleName(cbShowHtml->text().trimmed());
    auto* optionsBox = new QVBoxLayout(optionsGroup);
    optionsBox->addWidget(cbMusicPlay);
    optionsBox->addWidget(cbOpenFolder);
    optionsBox->addWidget(cbShowHtml);
    // Beyond the three options: how many files convert at once.
    auto* filesLine = new QHBoxLayout;
    auto* filesBefore = new QLabel(QStringLiteral("&Convert up to"), tsOptions);
    sbFilesAtOnce = new QSpinBox(tsOptions);
    sbFilesAtOnce->setObjectName(QStringLiteral("sbFilesAtOnce"));
    // The upper bound comes from the core, so the spin box can never offer more jobs than it
    // allows.
    sbFilesAtOnce->setRange(1, core::MaxJobs);
    sbFilesAtOnce->setValue(1);
    sbFilesAtOnce->setAccessibleName(QStringLiteral("Convert up to N files at once"));
    filesBefore->setBuddy(sbFilesAtOnce);
    filesLine->addWidget(filesBefore);
    filesLine->addWidget(sbFilesAtOnce);
    filesLine->addWidget(new QLabel(QStringLiteral("files at once"), tsOptions));
    filesLine->addStretch(1);
    auto* optionsPage = new QVBoxLayout(tsOptions);
    optionsPage->addWidget(optionsGroup);
    optionsPage->addLayout(filesLine);
    optionsPage->addStretch(1);
    pcOptions->addTab(tsOptions, QStringLiteral("Options"));

    // "Output Name" page.
    tsOutputName = new QWidget;
    tsOutputName->setObjectName(QStringLiteral("tsOutputName"));
    auto* nameGroup = new QGroupBox(QStringLiteral("Set the Output Name format"), tsOutputName);
    edtNameprefix = new QLineEdit(nameGroup);
    edtNameprefix->setObjectName(QStringLiteral("edtNameprefix"));
    edtNamepostfix = new QLineEdit(nameGroup);
    edtNamepostfix->setObjectName(QStringLiteral("edtNamepostfix"));
    ckOriginalName = new QCheckBox(QStringLiteral("Include original file name"), nameGroup);
    ckOriginalName->setObjectName(QStringLiteral("ckOriginalName"));
    // These defaults are replaced from Naming each time the page is shown.
    ckOriginalName->setChecked(true);
    ckDate = new QCheckBox(QStringLiteral("Include the date"), nameGroup);
    ckDate->setObjectName(QStringLiteral("ckDate"));
    cbChar = new QComboBox(nameGroup);
    cbChar->setObjectName(QStringLiteral("cbChar"));
    // The item index is the separator number read from Naming.NameSeparator and passed on as
    // TNamingChoice::Separator, so the order of these five items matters.
    cbChar->addItems({QStringLiteral("_ (underline)"), QStringLiteral(". (dot)"), QStringLiteral(", (comma)"),
                      QStringLiteral("- (dash)"), QStringLiteral("  (space)")});
    cbChar->setCurrentIndex(0);
    labFormat = new QLabel(nameGroup);
    labFormat->setObjectName(QStringLiteral("labFormat"));
    // Plain text, so a prefix containing markup characters is shown literally.
    labFormat->setTextFormat(Qt::PlainText);
    labFormat->setWordWrap(true);
    labFormat->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto label = [nameGroup](const char* text, QWidget* buddy) {
        auto* l = new QLabel(QString::fromLatin1(text), nameGroup);
        l->setBuddy(buddy);
        return l;
    };
    // Both edits share one minimum width of 24 average characters, measured from the prefix edit's
    // font.
    const int editWidth = edtNameprefix->fontMetrics().averageCharWidth() * 24;
    edtNameprefix->setMinimumWidth(editWidth);
    edtNamepostfix->setMinimumWidth(editWidth);
    auto* nameBox = new QGridLayout(nameGroup);
    nameBox->setColumnStretch(1, 1);
    nameBox->addWidget(label("Name prefix:", edtNameprefix), 0, 0);
    nameBox->addWidget(edtNameprefix, 0, 1);
    nameBox->addWidget(label("Name postfix:", edtNamepostfix), 1, 0);
    nameBox->addWidget(edtNamepostfix, 1, 1);
    nameBox->addWidget(ckOriginalName, 2, 0, 1, 2);
    nameBox->addWidget(ckDate, 3, 0, 1, 2);
    nameBox->addWidget(label("Separating char:", cbChar), 4, 0);
    nameBox->addWidget(cbChar, 4, 1, Qt::AlignLeft);
    nameBox->addWidget(labFormat, 5, 0, 1, 2);
    auto* namePage = new QVBoxLayout(tsOutputName);
    namePage->addWidget(nameGroup);
    namePage->addStretch(1);
    pcOptions->addTab(tsOutputName, QStringLiteral("Output Name"));

    auto* bbOk = new QPushButton(QStringLiteral("OK"), this);
    bbOk->setObjectName(QStringLiteral("bbOk"));
    bbOk->setDefault(true);
    auto* bbCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bbCancel->setObjectName(QStringLiteral("bbCancel"));
    // With autoDefault off, Enter pressed while Cancel has focus still goes to OK, the default
    // button.
    bbCancel->setAutoDefault(false);
    connect(bbOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bbOk);
    buttons->addWidget(bbCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcOptions);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    // Focus runs from the tab bar through the Options controls, then the Output Name controls, and
    // ends at the buttons; addTrimPage later inserts the Trim controls between cbChar and bbOk.
    QWidget* order[] = {cbMusicPlay,    cbOpenFolder, cbShowHtml, sbFilesAtOnce, edtNameprefix, edtNamepostfix,
                        ckOriginalName, ckDate,       cbChar,     bbOk,          bbCancel};
    setTabOrder(pcOptions, order[0]);
    // setTabOrder links one pair at a time, so the loop chains the eleven widgets in array order.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    // A Show of the name page triggers loading from Naming, and key presses in the two edits are
    // screened before they reach them.
    tsOutputName->installEventFilter(this);
    edtNameprefix->installEventFilter(this);
    edtNamepostfix->installEventFilter(this);
    connect(edtNameprefix, &QLineEdit::textChanged, this, &TfrmSettings::namingChanged);
    connect(edtNamepostfix, &QLineEdit::textChanged, this, &TfrmSettings::namingChanged);
    connect(ckOriginalName, &QCheckBox::toggled, this, &TfrmSettings::namingChanged);
    connect(ckDate, &QCheckBox::toggled, this, &TfrmSettings::namingChanged);
    // Every naming control reports here; namingChanged only redraws once the page has finished
    // loading.
    connect(cbChar, &QComboBox::currentIndexChanged, this, &TfrmSettings::namingChanged);
}

TfrmSettings::~TfrmSettings() = default;

void TfrmSettings::setOptions(bool openFolderAfter, bool showHtmlAfter, bool playSoundAfter)
{
    cbOpenFolder->setChecked(openFolderAfter);
    cbShowHtml->setChecked(showHtmlAfter);
    cbMusicPlay->setChecked(playSoundAfter);
}

void TfrmSettings::setFilesAtOnce(int files) { sbFilesAtOnce->setValue(core::ClampJobs(files)); }

int TfrmSettings::filesAtOnce() const { return sbFilesAtOnce->value(); }

bool TfrmSettings::openFolderAfter() const { return cbOpenFolder->isChecked(); }
bool TfrmSettings::showHtmlAfter() const { return cbShowHtml->isChecked(); }
bool TfrmSettings::playSoundAfter() const { return cbMusicPlay->isChecked(); }

void TfrmSettings::setPageIndex(int index)
{
    // The index is remembered even when no such page exists yet. For example, index 2 with only
    // two pages selects nothing now, but the Trim page later added at index 2 becomes current in
    // addTrimPage.
    requestedPage_ = index;
    if (index >= 0 && index < pcOptions->count()) pcOptions->setCurrentIndex(index);
}

int TfrmSettings::pageIndex() const { return pcOptions->currentIndex(); }

QString TfrmSettings::formatSample() const { return labFormat->text(); }

int TfrmSettings::addTrimPage(QWidget* page, const QString& title)
{
    const int index = pcOptions->addTab(page, title);
    // The remembered page may be this one, asked for before it existed.
    if (requestedPage_ == index) pcOptions->setCurrentIndex(index);
    // The page's controls go between the Output Name page's and the buttons in the tab order.
    QList<QWidget*> chain;
    // Walks the focus chain once round, from the widget after the dialog until it returns to the
    // dialog, and collects the page's tab-focusable widgets in their present order.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus)) chain.append(w);
    QWidget* previous = cbChar;
    for (QWidget* w : chain) {
        setTabOrder(previous, w);
        previous = w;
    }
    // Looked up by object name, because the OK button exists only as a constructor local.
    if (auto* ok = findChild<QPushButton*>(QStringLiteral("bbOk"))) setTabOrder(previous, ok);
    return index;
}

void TfrmSettings::setTrimRange(int64_t startMs, int durationMs)
{
    TrimStartMs = startMs;
    TrimDurationMs = durationMs;
    // The flag is set even when the values equal the old ones; the caller reads the range back
    // only while it is set.
    trimChanged_ = true;
}

void TfrmSettings::tsOutputNameShow()
{
    // Cleared while the controls are filled, so each control's change signal does not draw a
    // sample from partly loaded fields.
    namingReady_ = false;
    // A separator outside the combo's five items falls back to index 0.
    cbChar->setCurrentIndex(Naming.NameSeparator >= 0 && Naming.NameSeparator < cbChar->count() ? Naming.NameSeparator : 0);
    edtNameprefix->setText(QString::fromStdWString(Naming.NamePrefix));
    // Each box is checked when the matching token or date field in Naming is non-empty.
    ckOriginalName->setChecked(!Naming.NameToken.empty());
    ckDate->setChecked(!Naming.NameDate.empty());
    edtNamepostfix->setText(QString::fromStdWString(Naming.NamePostfix));
    namingReady_ = true;
    // One sample is drawn once every control holds its loaded value; this is why formatSample
    // stays empty until the page has been shown.
    showSample();
}

void TfrmSettings::namingChanged()
{
    if (namingReady_) showSample();
}

void TfrmSettings::showSample()
{
    core::TNamingChoice choice;
    choice.Prefix = edtNameprefix->text().toStdWString();
    choice.Postfix = edtNamepostfix->text().toStdWString();
    choice.IncludeOriginalName = ckOriginalName->isChecked();
    choice.IncludeDate = ckDate->isChecked();
    choice.Separator = cbChar->currentIndex();
    // Today's date text is fetched only when the date is included; otherwise an empty string is
    // passed on.
    const std::wstring date = choice.IncludeDate ? core::TodayDateText() : std::wstring();
    // The sample combines the stored Naming fields with the choice currently on screen.
    labFormat->setText(QString::fromStdWString(core::NamingSample(Naming, choice, date)));
}

bool TfrmSettings::eventFilter(QObject* watched, QEvent* event)
{
    // Every Show of the page, not just the first, reloads the controls from Naming.
    if (watched == tsOutputName && event->type() == QEvent::Show) {
        tsOutputNameShow();
    } else if ((watched == edtNameprefix || watched == edtNamepostfix) && event->type() == QEvent::KeyPress) {
        // Only a single-character key text is checked; keys with no text or several characters
        // pass straight to the edit.
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // A typed character that a file name may not hold is dropped.
        if (text.size() == 1 && core::IsRefusedNameChar(static_cast<wchar_t>(text.front().unicode()))) return true;
    }
    // Everything else gets the dialog's normal filtering.
    return QDialog::eventFilter(watched, event);
}

}  // namespace quorlane::gui
