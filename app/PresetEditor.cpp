/*
 * Edits the presets of one output format in a dialog that works on a private working copy of the
 * live preset file. On first show, formShow reads the live file into base_, copies it to the
 * working file and fills the list. Every later action, whether selecting, Save As, Delete or
 * Default, reads or writes only that copy. Ok stores the shown values, then SavePresets writes the
 * copy into the live file against base_ and reports any merge with changes saved meanwhile. Every
 * other close removes the working copy through done(), and the destructor removes it too.
 */
#include "PresetEditor.h"

#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "Prompts.h"
#include "SaveNameDialog.h"
#include "AppPaths.h"
#include "FileWrite.h"
#include "IniFile.h"
#include "PresetStore.h"

namespace quorlane::gui {
namespace {

// The texts offered by the lists; a preset value outside these is still shown and written back as
// it is (see selectValue).
const QStringList VideoBitrates = {"100000", "200000", "300000", "400000", "500000", "600000",
                                   "760000", "800000", "1000000", "1600000", "2000000", "2500000"};
const QStringList FrameRates = {"1fps", "2fps", "3fps", "4fps", "5fps", "10fps", "12fps", "15fps",
                                "20fps", "25fps", "30fps"};
const QStringList AudioBitrates = {"16kbps", "32kbps", "48kbps", "64kbps", "80kbps",
                                   "96kbps", "112kbps", "128kbps", "160kbps", "256kbps"};
const QStringList SampleRates = {"11025HZ", "22050HZ", "44100HZ"};
const QStringList ChannelNames = {"Mono", "Stereo"};

// Upper bounds for the stored frame size; larger entries are replaced by these rather than
// refused.
constexpr int MaxWidth = 7680;
constexpr int MaxHeight = 4800;

// Uses the error_code overload so that a missing or unreachable path answers false instead of
// throwing.
bool fileExists(const std::wstring& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Selects initial by exact list position; a text not in items gives indexOf -1, so the box starts
// with no selection.
QComboBox* makeList(QWidget* parent, const char* name, const QStringList& items, const QString& initial)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->addItems(items);
    box->setCurrentIndex(items.indexOf(initial));
    return box;
}

// Selects the item equal to value; a value the list does not offer leaves it without a
// selection but stays visible and is written back unchanged (see listValue).
void selectValue(QComboBox* box, const std::string& value)
{
    // Values are compared after trimming blanks and must match exactly and with the same case. For
    // example, "25fps " selects "25fps", but "25FPS" does not.
    const QString text = fromUtf8(core::TrimBlanks(value));
    const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // With no match the value becomes the placeholder, which the box shows while its index is -1.
    // For example, "24fps" gives index -1 with the placeholder "24fps". A matched value clears any
    // placeholder left from the previous preset.
    box->setPlaceholderText(index < 0 ? text : QString());
    box->setCurrentIndex(index);
}

std::string listValue(const QComboBox* box)
{
    // With no selection the placeholder holds the unlisted value loaded by selectValue, so it
    // round-trips unchanged.
    return (box->currentIndex() >= 0 ? box->currentText() : box->placeholderText()).toStdString();
}

// A size as it will be stored. Empty or 0 gives the fallback, more than the limit gives the
// limit; `change` then says so. False with `error` when the text is no whole number or odd.
bool sizeValue(const char* what, const QString& text, const char* fallback, int limit, std::string& out,
               QString& change, QString& error)
{
    // Cleared up front because showSizeHint reuses one change string for both sizes.
    change.clear();
    if (text.isEmpty()) {
        out = fallback;
        change = QStringLiteral("The %1 was empty: %2 is stored.").arg(QLatin1String(what), QLatin1String(fallback));
        return true;
    }
    bool ok = false;
    const long long n = text.toLongLong(&ok);
    if (!ok) {
        error = QStringLiteral("'%1' is not a valid integer value").arg(text);
        return false;
    }
    // The range checks come before the odd check, so out-of-range odd input is clamped rather than
    // refused. For the width, "-3" stores "320", "9001" stores "7680", and "321" is refused.
    if (n <= 0) {
        out = fallback;
        change = QStringLiteral("The %1 %2 is not a size: %3 is stored.").arg(QLatin1String(what), text, QLatin1String(fallback));
    } else if (n > limit) {
        out = std::to_string(limit);
        // The limit fills both %3 markers, giving for example "The width 9000 is more than 7680:
        // 7680 is stored."
        change = QStringLiteral("The %1 %2 is more than %3: %3 is stored.").arg(QLatin1String(what), text).arg(limit);
    } else if (n % 2 != 0) {
        // The encoders take even frame sizes only; refused here rather than at conversion.
        error = QStringLiteral("The %1 must be an even number: %2 is odd.").arg(QLatin1String(what), text);
        return false;
    } else {
        out = std::to_string(n);
    }
    return true;
}

}  // namespace

TfrmEdit::TfrmEdit(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmEdit"));
    PresetFolder = core::PresetFolder(core::AppFolder());
    // Replaceable so the Save As name prompt can be swapped; bbSaveClick skips saving when AskName
    // is empty.
    AskName = [](QWidget* owner, QString& name) { return TfrmSaveName::ask(owner, name); };

    cbPresets = new QComboBox(this);
    cbPresets->setObjectName(QStringLiteral("cbPresets"));
    edtWidth = new QLineEdit(QStringLiteral("320"), this);
    edtWidth->setObjectName(QStringLiteral("edtWidth"));
    edtHeight = new QLineEdit(QStringLiteral("240"), this);
    edtHeight->setObjectName(QStringLiteral("edtHeight"));
    for (QLineEdit* edit : {edtWidth, edtHeight}) {
        // Five characters hold any number up to the limits, plus one extra digit, which is then
        // clamped.
        edit->setMaxLength(5);
        edit->installEventFilter(this);
        // Rechecks both sizes on every keystroke, so the hint shows refusals and changes before Ok
        // or Save As.
        connect(edit, &QLineEdit::textChanged, this, &TfrmEdit::showSizeHint);
    }
    // Says, while a size is typed, what would be refused or changed.
    labSizeHint = new QLabel(this);
    labSizeHint->setObjectName(QStringLiteral("labSizeHint"));
    labSizeHint->setWordWrap(true);
    labSizeHint->setTextFormat(Qt::PlainText);
    labSizeHint->hide();
    cbVideoBitrate = makeList(this, "cbVideoBitrate", VideoBitrates, "400000");
    cbFrameRate = makeList(this, "cbFrameRate", FrameRates, "25fps");
    cbAudioBitrate = makeList(this, "cbAudioBitrate", AudioBitrates, "16kbps");
    cbSampleRate = makeList(this, "cbSampleRate", SampleRates, "11025HZ");
    cbChannels = makeList(this, "cbChannels", ChannelNames, "Stereo");

    auto button = [this](const char* text, const char* name) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::fromLatin1(name));
        // No button takes Enter except Ok, which is made the default below.
        b->setAutoDefault(false);
        return b;
    };
    bbDelete = button("Delete", "bbDelete");
    bbDefault = button("Default", "bbDefault");
    bbSave = button("Save As", "bbSave");
    bbOk = button("Ok", "bbOk");
    bbCancel = button("Cancel", "bbCancel");
    bbOk->setDefault(true);

    auto label = [this](const char* text, QWidget* buddy) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setBuddy(buddy);
        return l;
    };

    // Presets on top, the seven values in two columns below, the buttons at the bottom.
    auto* top = new QHBoxLayout;
    top->addWidget(label("Presets:", cbPresets));
    top->addWidget(cbPresets, 1);

    auto* values = new QGridLayout;
    values->setColumnStretch(1, 1);
    values->setColumnStretch(4, 1);
    values->setColumnMinimumWidth(2, edtWidth->fontMetrics().averageCharWidth() * 2);  // between the columns
    values->addWidget(label(core::KeyWidth, edtWidth), 0, 0);
    values->addWidget(edtWidth, 0, 1);
    values->addWidget(label(core::KeyHeight, edtHeight), 1, 0);
    values->addWidget(edtHeight, 1, 1);
    values->addWidget(label(core::KeyVideoBitrate, cbVideoBitrate), 2, 0);
    values->addWidget(cbVideoBitrate, 2, 1);
    values->addWidget(label(core::KeyFrameRate, cbFrameRate), 3, 0);
    values->addWidget(cbFrameRate, 3, 1);
    values->addWidget(label(core::KeyAudioBitrate, cbAudioBitrate), 0, 3);
    values->addWidget(cbAudioBitrate, 0, 4);
    values->addWidget(label(core::KeySampleRate, cbSampleRate), 1, 3);
    values->addWidget(cbSampleRate, 1, 4);
    values->addWidget(label(core::KeyChannels, cbChannels), 2, 3);
    values->addWidget(cbChannels, 2, 4);
    // Room for the longest value in either column.
    values->setColumnMinimumWidth(1, edtWidth->fontMetrics().averageCharWidth() * 12);
    values->setColumnMinimumWidth(4, edtWidth->fontMetrics().averageCharWidth() * 12);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bbDelete);
    buttons->addWidget(bbDefault);
    buttons->addWidget(bbSave);
    buttons->addStretch(1);
    buttons->addWidget(bbOk);
    buttons->addWidget(bbCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(values);
    layout->addWidget(labSizeHint);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    QWidget* order[] = {cbPresets,    edtWidth,       edtHeight,    cbVideoBitrate, cbFrameRate,
                        cbAudioBitrate, cbSampleRate, cbChannels,   bbDelete,       bbDefault,
                        bbSave,       bbOk,           bbCancel};
    // Chains each widget to the next, in the order listed above.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    // Selection changes made by fillList itself are ignored through filling_.
    connect(cbPresets, &QComboBox::currentIndexChanged, this, &TfrmEdit::cbPresetsChange);
    connect(bbDelete, &QPushButton::clicked, this, &TfrmEdit::bbDeleteClick);
    connect(bbDefault, &QPushButton::clicked, this, &TfrmEdit::bbDefaultClick);
    connect(bbSave, &QPushButton::clicked, this, &TfrmEdit::bbSaveClick);
    connect(bbOk, &QPushButton::clicked, this, &TfrmEdit::bbOkClick);
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Removes the working copy if the dialog is destroyed while it still owns one.
TfrmEdit::~TfrmEdit() { dropWorkingFile(); }

void TfrmEdit::showEvent(QShowEvent* event)
{
    // formShow reads FormatName and PresetFolder, which callers set after construction, so it runs
    // on the first show only; later shows keep the state in use.
    if (!shown_) {
        shown_ = true;
        formShow();
    }
    QDialog::showEvent(event);
}

void TfrmEdit::formShow()
{
    const std::string format = core::TrimBlanks(FormatName.toStdString());
    setWindowTitle(QString::fromStdString(format) + QStringLiteral("_Edit..."));
    // The live and working paths both derive from the trimmed format name.
    livePath_ = core::PresetFilePath(PresetFolder, format, core::PresetFileKind::Live);
    const std::wstring workName = core::PresetFilePath(PresetFolder, format, core::PresetFileKind::Working);
    bool usable = false;
    // A missing live file gives no message; the dialog then opens with only Cancel enabled.
    if (fileExists(livePath_)) {
        std::string error;
        if (const auto bytes = core::ReadWholeFile(livePath_)) {
            base_ = *bytes;
            // On failure CreateWorkingCopy leaves workPath_ empty and describes the cause in
            // error, which the usable test below relies on.
            workPath_ = core::CreateWorkingCopy(workName, base_, error);
        } else {
            error = "it cannot be read";
        }
        usable = !workPath_.empty();
        if (!usable)
            prompts().Message(this, MessageKind::Error, windowTitle(),
                              QStringLiteral("The presets cannot be edited: a working copy of %1 could not be made: %2.")
                                  .arg(QString::fromStdWString(livePath_), fromUtf8(error)));
    }
    // working_ guards every button handler and dropWorkingFile, so nothing touches a working copy
    // this opening did not make.
    working_ = usable;
    // Without presets to work on only Cancel is left.
    for (QPushButton* b : {bbDelete, bbDefault, bbSave, bbOk}) b->setEnabled(usable);
    if (!usable) return;
    fillList();
    loadValues();
    // Delete stays enabled only while at least two presets exist.
    bbDelete->setEnabled(cbPresets->count() > 1);
}

void TfrmEdit::fillList()
{
    // clear() and setCurrentIndex emit currentIndexChanged; filling_ keeps cbPresetsChange from
    // loading values in the middle of the refill.
    filling_ = true;
    cbPresets->clear();
    for (const std::string& name : core::ListPresets(workPath_)) cbPresets->addItem(fromUtf8(name));
    // An out-of-range request falls back to the first preset, so 5 with three listed presets
    // selects index 0.
    if (SelectedPreset < 0 || SelectedPreset >= cbPresets->count()) SelectedPreset = 0;
    cbPresets->setCurrentIndex(cbPresets->count() > 0 ? SelectedPreset : -1);
    filling_ = false;
}

void TfrmEdit::loadValues()
{
    // Reads the selected preset from the working copy, never from the live file.
    const core::TPresetText v = core::ReadPreset(workPath_, cbPresets->currentText().toStdString());
    edtWidth->setText(fromUtf8(core::TrimBlanks(v.Width)));
    edtHeight->setText(fromUtf8(core::TrimBlanks(v.Height)));
    selectValue(cbVideoBitrate, v.VideoBitrate);
    selectValue(cbFrameRate, v.FrameRate);
    selectValue(cbAudioBitrate, v.AudioBitrate);
    selectValue(cbSampleRate, v.SampleRate);
    selectValue(cbChannels, v.Channels);
}

bool TfrmEdit::storeValues(const std::string& preset)
{
    core::TPresetText v;
    QStringList changes;
    // Both sizes are checked before anything is written, so a refused size leaves the working copy
    // untouched.
    if (!sizeValues(v.Width, v.Height, changes)) return false;
    v.VideoBitrate = listValue(cbVideoBitrate);
    v.FrameRate = listValue(cbFrameRate);
    v.AudioBitrate = listValue(cbAudioBitrate);
    v.SampleRate = listValue(cbSampleRate);
    v.Channels = listValue(cbChannels);
    try {
        core::WritePreset(workPath_, preset, v);
    } catch (const core::PresetError& e) {
        prompts().Message(this, MessageKind::Error, windowTitle(), QString::fromStdString(e.what()));
        return false;
    }
    // Clamped or defaulted sizes are written back into the edits, so they show what was stored,
    // and the user is told why.
    if (!changes.isEmpty()) {
        edtWidth->setText(fromUtf8(v.Width));
        edtHeight->setText(fromUtf8(v.Height));
        prompts().Message(this, MessageKind::Information, windowTitle(), changes.join(QLatin1Char('\n')));
    }
    return true;
}

bool TfrmEdit::sizeValues(std::string& width, std::string& height, QStringList& changes)
{
    struct Size {
        const char* what;
        QLineEdit* edit;
        const char* fallback;
        int limit;
        std::string* out;
    };
    // Width is checked first, so when both sizes are refused only the width's error is shown and
    // the width edit takes the focus.
    for (const Size& size : {Size{"width", edtWidth, "320", MaxWidth, &width},
                             Size{"height", edtHeight, "240", MaxHeight, &height}}) {
        QString change, error;
        // Selecting the refused text lets the user retype it directly.
        if (!sizeValue(size.what, size.edit->text(), size.fallback, size.limit, *size.out, change, error)) {
            prompts().Message(this, MessageKind::Error, windowTitle(), error);
            size.edit->setFocus(Qt::OtherFocusReason);
            size.edit->selectAll();
            return false;
        }
        if (!change.isEmpty()) changes << change;
    }
    return true;
}

void TfrmEdit::showSizeHint()
{
    QStringList hints;
    std::string stored;
    QString change, error;
    // stored is discarded; only the messages matter here. error is read only after a failure,
    // which is when sizeValue sets it.
    if (!sizeValue("width", edtWidth->text(), "320", MaxWidth, stored, change, error)) hints << error;
    else if (!change.isEmpty()) hints << change;
    if (!sizeValue("height", edtHeight->text(), "240", MaxHeight, stored, change, error)) hints << error;
    else if (!change.isEmpty()) hints << change;
    labSizeHint->setText(hints.join(QLatin1Char('\n')));
    labSizeHint->setVisible(!hints.isEmpty());
}

void TfrmEdit::cbPresetsChange(int index)
{
    if (filling_) return;
    // Remembered so that refills after Delete, Default or Save As can restore the choice.
    SelectedPreset = index;
    loadValues();
}

void TfrmEdit::bbDeleteClick()
{
    const int index = cbPresets->currentIndex();
    if (!working_ || index < 0) return;
    if (!prompts().Question(this, windowTitle(), QStringLiteral("Delete the preset \"%1\"?").arg(cbPresets->currentText())))
        return;
    try {
        core::ErasePreset(workPath_, cbPresets->currentText().toStdString());
    } catch (const core::PresetError& e) {
        prompts().Message(this, MessageKind::Error, windowTitle(), QString::fromStdString(e.what()));
        return;
    }
    // The count is still the one before erasing. For three presets, deleting index 1 keeps index
    // 1, which now shows the former third preset, while deleting index 2 goes back to index 0.
    SelectedPreset = index < cbPresets->count() - 1 ? index : 0;
    fillList();
    loadValues();
    bbDelete->setEnabled(cbPresets->count() > 1);
}

void TfrmEdit::bbDefaultClick()
{
    if (!working_) return;
    const std::wstring factory = core::PresetFilePath(PresetFolder, core::TrimBlanks(FormatName.toStdString()),
                                                     core::PresetFileKind::Default);
    // With no default file the copy is skipped and the list simply reloads from the working copy.
    if (fileExists(factory) && !core::CopyPresetFile(factory, workPath_))
        prompts().Message(this, MessageKind::Error, windowTitle(),
                          QStringLiteral("The default presets could not be copied."));
    SelectedPreset = 0;
    fillList();
    loadValues();
    // Deleting the only preset would leave nothing to convert with.
    bbDelete->setEnabled(cbPresets->count() > 1);
}

void TfrmEdit::bbSaveClick()
{
    if (!working_) return;
    QString name;
    if (!AskName || !AskName(this, name)) return;
    const std::string preset = core::TrimBlanks(name.toStdString());
    // A name already listed (matched with SameName) is overwritten in place and reselected at its
    // index. A new name selects index count, the slot after the listed presets, which fillList
    // replaces with 0 if out of range.
    int position = cbPresets->count();
    for (int i = 0; i < cbPresets->count(); ++i)
        if (core::SameName(cbPresets->itemText(i).toStdString(), preset)) {
            position = i;
            break;
        }
    if (!storeValues(preset)) return;
    SelectedPreset = position;
    fillList();
    loadValues();
    bbDelete->setEnabled(cbPresets->count() > 1);
}

void TfrmEdit::bbOkClick()
{
    if (!working_) return;
    // Set before storing so that, after an accepted close, the caller reads the preset that was in
    // use.
    SelectedPreset = cbPresets->currentIndex();
    SelectedName = cbPresets->currentText();
    // A value that cannot be stored keeps the editor open with the user's edits.
    if (!storeValues(cbPresets->currentText().toStdString())) return;
    core::PresetSaveReport report;
    try {
        // base_ is the live file as read at opening; SavePresets uses it to tell the user's
        // changes from those another window saved meanwhile.
        report = core::SavePresets(workPath_, livePath_, base_);
    } catch (const core::PresetError& e) {
        prompts().Message(this, MessageKind::Error, windowTitle(),
                          QStringLiteral("The presets could not be saved: %1").arg(fromUtf8(e.what())));
        return;
    }
    if (report.Merged) {
        // Kept lists presets both sides changed, where this editor's version won. Spared lists
        // presets deleted here but changed elsewhere, which are therefore kept.
        QStringList text{QStringLiteral("The presets were changed in another window while this editor was open. "
                                        "Your changes were saved together with them.")};
        for (const std::string& name : report.Kept)
            text << QStringLiteral("\"%1\" was changed in both: your version was saved.").arg(fromUtf8(name));
        for (const std::string& name : report.Spared)
            text << QStringLiteral("\"%1\" was not deleted: the other window changed it.").arg(fromUtf8(name));
        prompts().Message(this, MessageKind::Information, windowTitle(), text.join(QLatin1Char('\n')));
    }
    // Removed before accept(), because done() removes the working copy only for results other than
    // Accepted.
    dropWorkingFile();
    accept();
}

void TfrmEdit::dropWorkingFile()
{
    // Clearing working_ first makes repeated calls, from done() and then from the destructor,
    // remove the file once; the error_code keeps a failed removal silent.
    if (!working_) return;
    working_ = false;
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(workPath_), ec);
}

void TfrmEdit::done(int result)
{
    // Cancel, Escape and the close button all reach done() with Rejected, so each removes the
    // working copy.
    if (result != QDialog::Accepted) dropWorkingFile();
    QDialog::done(result);
}

bool TfrmEdit::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == edtWidth || watched == edtHeight) && event->type() == QEvent::KeyPress) {
        // Keys with no text, such as the arrows, Home and End, pass through untouched.
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (!text.isEmpty()) {
            const QChar c = text.front();
            // Control characters such as Backspace, Enter, Tab and Delete (0x7f) count as editing
            // keys and are never blocked.
            const bool control = c.unicode() < 0x20 || c.unicode() == 0x7f;
            // Only the first character of the key text is checked. A "." gets through here, but
            // sizeValue then refuses it as not a whole number.
            const bool accepted = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.');
            // Typed characters other than digits and "." are dropped; editing and
            // navigation keys keep working.
            if (!control && !accepted) return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace quorlane::gui
