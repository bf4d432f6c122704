/*
 * Builds the main window and ties it to the core's conversion run. The constructor picks the
 * settings storage, creates the run with this window as its view, and installs wakers that post
 * the engine's events back to the GUI thread. It then builds actions before widgets and reads the
 * configuration into them. The first show sizes and places the window and defers formShow, which
 * loads the libraries and presets before the window is Ready. updateActions turns the Busy and
 * has-rows state into the enabled state of every action, button and combo box.
 */
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStorageInfo>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "AppPaths.h"
#include "MainThread.h"
#include "MyUtils.h"
#include "PageServer.h"
#include "PresetStore.h"
#include "ProbeWorker.h"
#include "Prompts.h"
#include "SettingsStorage.h"
#include "Transkit.h"

namespace quorlane::gui {

namespace {

constexpr const char* AppTitle = "Quorlane";
constexpr const char* Version = "2.0";
constexpr const char* HomePage = "https://www.bremlock.example/";
constexpr const char* ProductPage = "https://www.bremlock.example/quorlane/";
constexpr const char* SupportMail = "support@bremlock.example";

// Indexes into lvInput's columns; they must follow the order of the header labels set in
// buildWindow.
constexpr int ColFile = 0, ColTime = 1, ColSize = 2, ColProgress = 3;

// Grid lines between the list's cells, as a report-style list shows them.
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The cell is painted as usual first, then a bottom and a right line are drawn in the
    // palette's Midlight colour. save/restore keeps the pen change from leaking into the next
    // cell's painting.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Midlight));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->restore();
    }
};

QString FromWide(const std::wstring& text) { return QString::fromStdWString(text); }
QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// QStorageInfo describes the volume that holds the folder, and an invalid one counts as not a
// disc. The type is lowered so that "ISO9660" and "UDF" also match. The device test catches a disc
// under any other file system: a folder on /dev/sr0 is true whatever its type.
bool IsCdRomFolder(const QString& folder)
{
    const QStorageInfo info(folder);
    if (!info.isValid()) return false;
    const QByteArray type = info.fileSystemType().toLower();
    return type == "iso9660" || type == "udf" || info.device().startsWith("/dev/sr");
}

// Order matters here. storage_ must be set before readConfiguration reads from it, and buildWindow
// must run before readConfiguration because that fills edtOutPath. storage_ either borrows
// setup_.Storage or points into ownStorage_, so an owned storage lives exactly as long as the
// window.
TfrmMain::TfrmMain(MainWindowSetup setup, QWidget* parent) : QMainWindow(parent), setup_(std::move(setup))
{
    // An empty AppFolder in the setup falls back to core::AppFolder().
    appFolder_ = setup_.AppFolder.empty() ? core::AppFolder() : setup_.AppFolder;
    if (setup_.Storage) {
        storage_ = setup_.Storage;
    } else {
        ownStorage_ = std::make_unique<QtSettingsStorage>();
        storage_ = ownStorage_.get();
    }
    kit_ = std::make_unique<TTranskit>();
    run_ = std::make_unique<core::ConversionRun>(static_cast<core::ConversionView&>(*this), core::RunActions{
        [this](const std::wstring& target) { openTarget(target); },
        [this](const std::wstring& wave) { playSound(wave); }});
    // Engine threads only post; the events are served here on the GUI thread.
    // The posted call goes to the application object; whether this window still exists is asked
    // on the GUI thread, never on the engine's.
    QPointer<TfrmMain> self(this);
    run_->SetWaker([self] {
        QMetaObject::invokeMethod(qApp, [self] {
            if (self) self->serveRunEvents();
        }, Qt::QueuedConnection);
    });
    // The main-thread waker touches no window state, so its posted call needs no QPointer check.
    // It is cleared again in the destructor.
    SetMainThreadWaker([] {
        QMetaObject::invokeMethod(qApp, [] { ProcessMainThreadCalls(); }, Qt::QueuedConnection);
    });

    QApplication::setApplicationName(QString::fromLatin1(AppTitle));
    setWindowTitle(caption());
    buildActions();
    buildWindow();
    readConfiguration();
    // Naming starts from defaults with ".swf" to match the format combo's first entry "SWF". The
    // combo's change signal is connected only after its items exist, so cbFormatsChange never sets
    // this during building.
    naming_ = core::TNamingFields();
    naming_.OutputExt = L".swf";
    // Name token, postfix and extension make the pattern; cbFormatsChange later swaps only its
    // extension.
    namePattern_ = naming_.NameToken + naming_.NamePostfix + naming_.OutputExt;
    setAcceptDrops(true);
    updateActions();
    bbAdd->setFocus();
    // Must come before any AddFiles: it creates addWatch_ and probe_, which adding uses without
    // checking.
    startProbeWorker();
}

// Both wakers are cleared before the run is closed, so that no new post is queued for a window
// being destroyed. Calls already queued find the QPointer null and do nothing.
TfrmMain::~TfrmMain()
{
    SetMainThreadWaker(nullptr);
    if (run_) {
        run_->SetWaker(nullptr);
        run_->Close();
    }
}

// Used as the window title, and through windowTitle() as the support mail's subject.
QString TfrmMain::caption() const { return QStringLiteral("Quorlane %1").arg(QLatin1String(Version)); }

QString TfrmMain::OutputFolder() const { return edtOutPath->text(); }

// The value is clamped by core::ClampJobs; readConfiguration feeds it the stored
// "Window/FilesAtOnce".
void TfrmMain::SetJobs(int jobs) { jobs_ = core::ClampJobs(jobs); }

void TfrmMain::buildActions()
{
    // Each action is owned by the window and named so it can be found by object name. RemoveAll
    // and Browse get no shortcut.
    auto make = [this](QAction*& a, const char* name, const char* text) {
        a = new QAction(QString::fromLatin1(text), this);
        a->setObjectName(QString::fromLatin1(name));
        addAction(a);  // shortcuts work anywhere in the window
    };
    make(actAdd, "actAdd", "Add...");
    make(actRemove, "actRemove", "Remove");
    make(actRemoveAll, "actRemoveAll", "RemoveAll");
    make(actPreview, "actPreview", "Preview");
    make(actSettings, "actSettings", "Settings...");
    make(actEdit, "actEdit", "Edit...");
    make(actBrowse, "actBrowse", "Browse...");
    actAdd->setShortcut(QKeySequence::Open);
    actRemove->setShortcut(QKeySequence::Delete);
    actSettings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    actEdit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    actPreview->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    connect(actAdd, &QAction::triggered, this, &TfrmMain::actAddExecute);
    connect(actRemove, &QAction::triggered, this, &TfrmMain::actRemoveExecute);
    connect(actRemoveAll, &QAction::triggered, this, &TfrmMain::actRemoveAllExecute);
    connect(actBrowse, &QAction::triggered, this, &TfrmMain::actBrowseExecute);
    connect(actSettings, &QAction::triggered, this, &TfrmMain::actSettingsExecute);
    connect(actPreview, &QAction::triggered, this, &TfrmMain::actPreviewExecute);
    connect(actEdit, &QAction::triggered, this, &TfrmMain::actEditExecute);
}

// The layout runs top to bottom: contact row, list stack with its buttons, the
// format/preset/output group, then the run group. The list box alone gets stretch 1, so extra
// height goes to the list.
void TfrmMain::buildWindow()
{
    auto* central = new QWidget(this);
    central->setObjectName("central");
    auto* outer = new QVBoxLayout(central);

    // Top right: the contact button and its menu.
    tbContact = new QToolButton(central);
    tbContact->setObjectName("tbContact");
    tbContact->setText("Contact Us");
    tbContact->setAutoRaise(true);
    tbContact->setCursor(Qt::PointingHandCursor);
    tbContact->setFocusPolicy(Qt::StrongFocus);
    tbContact->setIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion));
    tbContact->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tbContact->setPopupMode(QToolButton::InstantPopup);
    pmContact = new QMenu(tbContact);
    pmContact->setObjectName("pmContact");
    // The whole address is lowered before it is opened.
    auto openPage = [](const char* address) { prompts().OpenUrl(QUrl(QString::fromLatin1(address).toLower())); };
    pmContact->addAction("Our Site", this, [openPage] { openPage(HomePage); })->setObjectName("pmOurSite");
    pmContact->addAction("Email", this, [this] {
        prompts().OpenUrl(QUrl(QStringLiteral("Mailto:%1?subject=%2&Body=%3")
                                   .arg(QLatin1String(SupportMail), windowTitle(),
                                        QStringLiteral("Welcome you for using this software!"))));
    })->setObjectName("pmEmail");
    pmContact->addAction("News", this, [openPage] { openPage(ProductPage); })->setObjectName("pmNews");
    tbContact->setMenu(pmContact);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    top->addWidget(tbContact);
    outer->addLayout(top);

    // The list with its getting-started panel in front until the first file is added.
    auto* listBox = new QWidget(central);
    auto* listLayout = new QVBoxLayout(listBox);
    listLayout->setContentsMargins(0, 0, 0, 0);
    // panBack shows first; finishAdding switches the stack to lvInput once rows exist.
    panInput = new QStackedWidget(listBox);
    panInput->setObjectName("panInput");
    panBack = new QFrame(panInput);
    panBack->setObjectName("panBack");
    panBack->setAutoFillBackground(true);
    QPalette white = panBack->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::gray);
    panBack->setPalette(white);
    // panBack is held as a QWidget* but was created as a QFrame just above, so the cast holds.
    static_cast<QFrame*>(panBack)->setFrameShape(QFrame::StyledPanel);
    auto* backLayout = new QVBoxLayout(panBack);
    auto* heading = new QLabel("Getting Started", panBack);
    QFont big = heading->font();
    big.setPixelSize(19);
    heading->setFont(big);
    auto* line = new QFrame(panBack);
    line->setFrameShape(QFrame::HLine);
    backLayout->addWidget(heading);
    backLayout->addWidget(line);
    backLayout->addWidget(new QLabel("1.Click 'Add...' button to Add Files;", panBack));
    backLayout->addWidget(new QLabel("2.Click 'Convert' button to start converting.", panBack));
    backLayout->addStretch(1);

    // Rows are selected whole and never edited in place; ExtendedSelection allows the multi-row
    // selection that Remove acts on.
    lvInput = new QTreeWidget(panInput);
    lvInput->setObjectName("lvInput");
    lvInput->setAccessibleName("Input files");
    lvInput->setRootIsDecorated(false);
    lvInput->setUniformRowHeights(true);
    lvInput->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvInput->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvInput->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvInput->setAllColumnsShowFocus(true);
    lvInput->setHeaderLabels({"Input File", "Total Time", "File Size", "Progress"});
    lvInput->headerItem()->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
    lvInput->setColumnWidth(ColFile, 460);
    lvInput->setColumnWidth(ColTime, 70);
    lvInput->setColumnWidth(ColSize, 70);
    lvInput->setColumnWidth(ColProgress, 75);
    lvInput->setItemDelegate(new GridDelegate(lvInput));
    lvInput->setContextMenuPolicy(Qt::CustomContextMenu);
    pmInput = new QMenu(lvInput);
    pmInput->setObjectName("pmInput");
    pmInput->addAction(actAdd);
    pmInput->addAction(actRemove);
    pmInput->addAction(actRemoveAll);
    pmInput->addSeparator();
    pmInput->addAction(actPreview);
    pmInput->addSeparator();
    pmInput->addAction(actSettings);
    pmInput->addAction(actEdit);
    pmInput->addAction(actBrowse);
    // The point arrives in viewport coordinates, hence the mapping through the viewport. The menu
    // is refused while converting_ is set.
    connect(lvInput, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (!converting_) pmInput->popup(lvInput->viewport()->mapToGlobal(at));
    });
    connect(lvInput, &QTreeWidget::itemSelectionChanged, this, &TfrmMain::lvInputSelectionChanged);
    panInput->addWidget(panBack);
    panInput->addWidget(lvInput);
    panInput->setCurrentWidget(panBack);
    listLayout->addWidget(panInput, 1);

    // Every button built here has auto-default turned off. Most buttons trigger an action, so the
    // action's enabled state and slot are shared; Pause and Convert go to their own slots.
    auto button = [](QWidget* parent, const char* name, const char* text) {
        auto* b = new QPushButton(QString::fromLatin1(text), parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    bbAdd = button(listBox, "bbAdd", "Add...");
    bbRemove = button(listBox, "bbRemove", "Remove");
    bbSettings = button(listBox, "bbSettings", "Settings...");
    connect(bbAdd, &QPushButton::clicked, actAdd, &QAction::trigger);
    connect(bbRemove, &QPushButton::clicked, actRemove, &QAction::trigger);
    connect(bbSettings, &QPushButton::clicked, actSettings, &QAction::trigger);
    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(bbAdd);
    listButtons->addWidget(bbRemove);
    listButtons->addStretch(1);
    listButtons->addWidget(bbSettings);
    listLayout->addLayout(listButtons);
    outer->addWidget(listBox, 1);

    // Format, preset and output folder.
    auto* choose = new QGroupBox("Select format, presets and output path", central);
    choose->setObjectName("grpSelect");
    auto* grid = new QGridLayout(choose);
    auto* labFormat = new QLabel("&Format:", choose);
    cbFormats = new QComboBox(choose);
    cbFormats->setObjectName("cbFormats");
    cbFormats->addItems({"SWF", "FLV"});
    cbFormats->setCurrentIndex(0);
    cbFormats->setAccessibleName("Format");
    labFormat->setBuddy(cbFormats);
    auto* labPreset = new QLabel("&Preset:", choose);
    cbPresets = new QComboBox(choose);
    cbPresets->setObjectName("cbPresets");
    cbPresets->setAccessibleName("Preset");
    cbPresets->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cbPresets->setMinimumContentsLength(16);
    labPreset->setBuddy(cbPresets);
    bbEdit = button(choose, "bbEdit", "Edit...");
    connect(bbEdit, &QPushButton::clicked, actEdit, &QAction::trigger);
    auto* labOut = new QLabel("&Output folder:", choose);
    edtOutPath = new QLineEdit(choose);
    edtOutPath->setObjectName("edtOutPath");
    edtOutPath->setAccessibleName("Output folder");
    edtOutPath->setReadOnly(true);
    edtOutPath->setEnabled(false);  // changed only through "Browse..."
    labOut->setBuddy(edtOutPath);
    bbBrowse = button(choose, "bbBrowse", "Browse...");
    connect(bbBrowse, &QPushButton::clicked, actBrowse, &QAction::trigger);
    grid->addWidget(labFormat, 0, 0);
    grid->addWidget(cbFormats, 0, 1);
    grid->addWidget(labPreset, 0, 2);
    grid->addWidget(cbPresets, 0, 3);
    grid->addWidget(bbEdit, 0, 4);
    grid->addWidget(labOut, 1, 0);
    grid->addWidget(edtOutPath, 1, 1, 1, 3);
    grid->addWidget(bbBrowse, 1, 4);
    // Only the preset column stretches; the output field spans columns 1 to 3, so it grows with
    // it.
    grid->setColumnStretch(3, 1);
    // A format change refills presets and renames the extension; a preset change only makes
    // converted rows convertible again.
    connect(cbFormats, &QComboBox::currentIndexChanged, this, &TfrmMain::cbFormatsChange);
    connect(cbPresets, &QComboBox::currentIndexChanged, this, [this] { clearDone(); });
    outer->addWidget(choose);

    // The run.
    auto* convert = new QGroupBox("Convert File", central);
    convert->setObjectName("grpConvert");
    auto* runGrid = new QGridLayout(convert);
    pbProgress = new QProgressBar(convert);
    pbProgress->setObjectName("pbProgress");
    // The bar shows a percentage, 0 to 100.
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
    pbProgress->setAccessibleName("Progress of the file");
    labFileName = new QLabel(convert);
    labFileName->setObjectName("labFileName");
    labFileName->setWordWrap(true);
    bbPause = button(convert, "bbPause", "Pause");
    bbPause->setVisible(false);
    bbConvert = button(convert, "bbConvert", "Convert");
    connect(bbPause, &QPushButton::clicked, this, &TfrmMain::bbPauseClick);
    connect(bbConvert, &QPushButton::clicked, this, &TfrmMain::bbConvertClick);
    runGrid->addWidget(pbProgress, 0, 0);
    runGrid->addWidget(bbPause, 0, 1);
    runGrid->addWidget(bbConvert, 0, 2);
    runGrid->addWidget(labFileName, 1, 0, 1, 3);
    runGrid->setColumnStretch(0, 1);
    outer->addWidget(convert);

    setCentralWidget(central);
    statusBar()->setObjectName("statusBar");
    // This must come last, since every widget in the chain must exist.
    setTabOrder();
}

void TfrmMain::setTabOrder()
{
    // Each neighbouring pair is linked, giving 11 calls for these 12 widgets.
    QWidget* order[] = {tbContact, lvInput, bbAdd, bbRemove, bbSettings, cbFormats,
                        cbPresets, bbEdit, edtOutPath, bbBrowse, bbPause, bbConvert};
    for (size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
}

void TfrmMain::showEvent(QShowEvent* event)
{
    // Only the first show sizes and places the window; later shows, such as after a minimise, keep
    // what the user did.
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    // 704 x 513 at scale 1, or what the contents need.
    QSize size(704, 513);
    // The base size grows to what the contents need: a central hint of 760 x 480 plus a 22-pixel
    // status bar gives 760 x 513.
    size = size.expandedTo(centralWidget()->sizeHint() + QSize(0, statusBar()->sizeHint().height()));
    auto* qs = dynamic_cast<QtSettingsStorage*>(storage_);
    bool placed = false;
    // Saved geometry exists only with QtSettingsStorage; any other storage always gets the default
    // size and centring.
    if (qs) placed = restoreGeometry(qs->Settings().value("Window/Geometry").toByteArray());
    if (!placed) {
        resize(size);
        if (const QScreen* screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            // Centring uses the frame size, title bar included. On a 1920-wide area at x 0 with a
            // 720-wide frame, the left edge goes to 600.
            move(area.left() + (area.width() - frameGeometry().width()) / 2,
                 area.top() + (area.height() - frameGeometry().height()) / 2);
        }
    } else {
        // A restored size is grown to minimumSizeHint, in case the saved one is smaller than the
        // contents need.
        resize(this->size().expandedTo(minimumSizeHint()));
    }
    // formShow is deferred, so the window is on screen before libraries load and any error message
    // appears.
    QTimer::singleShot(0, this, &TfrmMain::formShow);
}

void TfrmMain::formShow()
{
    // Libraries load from the "Dll/" folder under appFolder_.
    if (!kit_->LoadLibraries(appFolder_ + L"Dll/")) {
        prompts().Message(this, MessageKind::Error, QString::fromLatin1(AppTitle), FromUtf8(kit_->LastErrorMessage()));
        close();
    }
    if (!fillPresets()) return;
    // Ready is reached only once presets exist.
    ready_ = true;
    emit readyChanged();
    // The command-line names from AddAtStart are emptied as they are taken.
    if (!startNames_.isEmpty()) addDropped(std::exchange(startNames_, QStringList()));
}

std::wstring TfrmMain::presetFile() const
{
    // The preset file depends on the trimmed format text, such as "SWF", under the program's
    // preset folder.
    return core::PresetFilePath(core::PresetFolder(appFolder_), cbFormats->currentText().trimmed().toStdString(),
                               core::PresetFileKind::Live);
}

bool TfrmMain::fillPresets()
{
    // Clearing fires the combo's change signal, which runs clearDone.
    cbPresets->clear();
    const std::wstring file = presetFile();
    if (!WideFileExists(file)) {
        prompts().Message(this, MessageKind::Warning, QString::fromLatin1(AppTitle),
                          QString::fromLatin1(core::NoSupportingFilesText));
        // The program cannot go on without its presets: closing the only window ends it.
        close();
        return false;
    }
    for (const std::string& name : core::ListPresets(file)) cbPresets->addItem(FromUtf8(name));
    // This returns true even when the file lists no presets; the combo then stays empty.
    if (cbPresets->count() > 0) cbPresets->setCurrentIndex(0);
    return true;
}

void TfrmMain::readConfiguration()
{
    // The configuration falls back to the default output folder when storage has none.
    config_ = core::ReadConfiguration(*storage_, core::DefaultOutputFolder(), std::wstring());
    edtOutPath->setText(FromWide(config_.OutPath));
    if (auto* qs = dynamic_cast<QtSettingsStorage*>(storage_))
        SetJobs(qs->Settings().value("Window/FilesAtOnce", 1).toInt());
}

void TfrmMain::writeConfiguration()
{
    config_.OutPath = edtOutPath->text().toStdWString();
    core::WriteConfiguration(*storage_, config_);
    if (auto* qs = dynamic_cast<QtSettingsStorage*>(storage_)) {
        // Geometry and jobs are written only for QtSettingsStorage, matching where showEvent and
        // readConfiguration read them. sync flushes them at once.
        qs->Settings().setValue("Window/Geometry", saveGeometry());
        qs->Settings().setValue("Window/FilesAtOnce", jobs_);
        qs->Settings().sync();
    }
}

void TfrmMain::cbFormatsChange()
{
    const std::string format = cbFormats->currentText().trimmed().toStdString();
    naming_.OutputExt = core::OutputExtFor(format);
    // Only the extension of the current pattern changes; a user's token or postfix stays.
    namePattern_ = core::PatternWithExt(namePattern_, naming_.OutputExt);
    // The return value is ignored here; on a missing preset file fillPresets has already warned
    // and closed the window.
    fillPresets();
    clearDone();
}

void TfrmMain::updateActions()
{
    // Busy also covers adding and a stopped run winding down, so all of them lock the list alike.
    const bool idle = !Busy();
    const bool hasRows = !rows_.Empty();
    actAdd->setEnabled(idle);
    actRemove->setEnabled(idle && hasRows);
    // The actions chain their state: RemoveAll, Settings and Preview follow Remove, and Edit and
    // Browse follow Settings. Every control except Add and Convert is thus enabled only when idle
    // with rows, and the buttons and combos mirror their actions.
    actRemoveAll->setEnabled(actRemove->isEnabled());
    actSettings->setEnabled(actRemove->isEnabled());
    actPreview->setEnabled(actRemove->isEnabled());
    actEdit->setEnabled(actSettings->isEnabled());
    actBrowse->setEnabled(actSettings->isEnabled());
    bbAdd->setEnabled(actAdd->isEnabled());
    bbRemove->setEnabled(actRemove->isEnabled());
    bbSettings->setEnabled(actSettings->isEnabled());
    bbEdit->setEnabled(actEdit->isEnabled());
    bbBrowse->setEnabled(actBrowse->isEnabled());
    cbFormats->setEnabled(actSettings->isEnabled());
    // Convert stays enabled during a run to act as Stop. While files are being added it is
    // disabled even with rows, since Adding makes idle false.
    cbPresets->setEnabled(actSettings->isEnabled());
    // "Stop" while converting; while a stopped run winds down it stays enabled, so that the
    // focus stays on it.
    bbConvert->setEnabled(converting_ || Converting() || (idle && hasRows));
}

}  // namespace quorlane::gui
