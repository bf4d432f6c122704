/*
 * A media player panel built from three widgets. TVideoPanel is the native surface an external
 * player draws into by window id; TPositionBar is a slider that jumps to the clicked point and can
 * shade a selected range; TPlayerPanel lays them out with play, stop, volume and mute controls and
 * drives a TFFPlayer. The player reports back through callbacks: file open sizes the bar, position
 * moves it, and state sets the label and the play tag (0 nothing open, 1 playing, 2 paused). Bar
 * presses pause the player, and a release or a key move seeks. The library folder is a single
 * process-wide setting.
 */
#include "PlayerPanel.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStylePainter>
#include <QVBoxLayout>
#include <algorithm>

#include "Prompts.h"
#include "AppPaths.h"
#include "DisplayText.h"

namespace quorlane::gui {

namespace {

// Function-local static shared by every panel; empty means the default under the application
// folder.
std::wstring& LibraryFolderSetting()
{
    static std::wstring folder;
    return folder;
}

// Microseconds are truncated to whole seconds first, e.g. 2,500,000 becomes 2.
QString DurationLabel(int64_t us)
{
    return QString::fromStdString(core::DurationText(us / 1000000));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TVideoPanel::TVideoPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("panPreview"));
    // The player creates its SDL window from this window's id.
    setAttribute(Qt::WA_NativeWindow);
    // Only this panel gets a native window; its parent widgets stay non-native.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    // The panel paints every pixel itself (black, or the player's picture), so Qt skips the
    // background fill.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMinimumSize(160, 120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TVideoPanel::setPlayerActive(bool active)
{
    // Setting the same value again does nothing.
    if (playerActive_ == active) return;
    playerActive_ = active;
    // While the player renders, Qt must not paint over its picture: no backing store, no paint
    // engine; an uncovered panel asks the player to draw again.
    setAttribute(Qt::WA_PaintOnScreen, active);
    update();
}

QPaintEngine* TVideoPanel::paintEngine() const
{
    // A null engine together with WA_PaintOnScreen keeps Qt from painting anything while the
    // player is active.
    return playerActive_ ? nullptr : QWidget::paintEngine();
}

QSize TVideoPanel::surfaceSize() const
{
    // Device pixels, truncated: a 400x300 panel at ratio 1.5 gives 600x450.
    const qreal ratio = devicePixelRatioF();
    return {static_cast<int>(width() * ratio), static_cast<int>(height() * ratio)};
}

void TVideoPanel::paintEvent(QPaintEvent*)
{
    // While active, a repaint request becomes the exposed signal, which TPlayerPanel forwards to
    // the open player.
    if (playerActive_) {
        emit exposed();
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void TVideoPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Emitted after the base handling, in device pixels.
    emit surfaceResized(surfaceSize());
}

void TVideoPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    emit exposed();
}

// ---------------------------------------------------------------------------------------------

TPositionBar::TPositionBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("tbPreview"));
    setFocusPolicy(Qt::StrongFocus);
    // Range 0..0 until a file opens; the press handler ignores clicks while maximum does not
    // exceed minimum.
    setRange(0, 0);
}

void TPositionBar::setSelection(core::BarSelection selection)
{
    selection_ = selection;
    update();
}

void TPositionBar::setHandleShown(bool shown)
{
    handleShown_ = shown;
    update();
}

int TPositionBar::valueAt(QPoint point) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // Span is how far the handle's centre can travel. For example, groove x 0 and width 210 with a
    // handle 10 wide gives span 200; a click at x 105 gives offset 100, the middle of the range.
    // The offset is clamped into 0..span, and span is at least 1 to avoid dividing by zero.
    const int span = groove.width() - handle.width();
    const int offset = point.x() - groove.x() - handle.width() / 2;
    return QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(offset, 0, std::max(span, 0)),
                                           std::max(span, 1), opt.upsideDown);
}

QPoint TPositionBar::pointOf(int value) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const int span = std::max(groove.width() - handle.width(), 1);
    const int x = QStyle::sliderPositionFromValue(minimum(), maximum(), value, span, opt.upsideDown);
    // The inverse of valueAt, giving the handle centre's x at the widget's mid height.
    return {groove.x() + handle.width() / 2 + x, height() / 2};
}

void TPositionBar::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // The handle is drawn only when handleShown_ is set, which file open does for a positive
    // duration.
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderTickmarks;
    if (handleShown_) opt.subControls |= QStyle::SC_SliderHandle;
    painter.drawComplexControl(QStyle::CC_Slider, opt);
    // The band is drawn only for a non-empty selection on a non-empty range. It is 7 pixels tall,
    // centred on the groove, and at least 1 pixel wide.
    if (selection_.End > selection_.Start && maximum() > minimum()) {
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
        const int from = pointOf(selection_.Start).x();
        const int to = pointOf(selection_.End).x();
        QColor colour = palette().color(QPalette::Highlight);
        colour.setAlpha(160);
        painter.fillRect(QRect(from, groove.center().y() - 3, std::max(to - from, 1), 7), colour);
    }
}

void TPositionBar::mousePressEvent(QMouseEvent* event)
{
    // Emitted for any button before anything else; the panel pauses the player on it.
    emit mouseDown();
    // Qt reports the logical buttons: with swapped buttons the primary one is still LeftButton.
    if (event->button() == Qt::LeftButton && maximum() > minimum()) {
        dragging_ = true;
        setSliderDown(true);
        // Jumps straight to the clicked point instead of paging as QSlider would.
        setValue(valueAt(event->position().toPoint()));
    }
    event->accept();
}

void TPositionBar::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_ && (event->buttons() & Qt::LeftButton)) setValue(valueAt(event->position().toPoint()));
    event->accept();
}

void TPositionBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (dragging_ && event->button() == Qt::LeftButton) {
        setValue(valueAt(event->position().toPoint()));
        dragging_ = false;
        setSliderDown(false);
    }
    event->accept();
    // Carries the buttons still held, so the panel seeks only once the left button is up.
    emit mouseUp(event->buttons());
}

void TPositionBar::keyPressEvent(QKeyEvent* event)
{
    const int before = value();
    QSlider::keyPressEvent(event);
    // Emitted only when the value really moved; Home at 0, for example, emits nothing.
    if (value() != before) emit keyMoved();
}

void TPositionBar::wheelEvent(QWheelEvent* event)
{
    const int before = value();
    QSlider::wheelEvent(event);
    // The wheel goes through the same path as keys, so it also seeks without pausing.
    if (value() != before) emit keyMoved();
}

// ---------------------------------------------------------------------------------------------

TPlayerPanel::TPlayerPanel(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind)
{
    panPreview = new TVideoPanel(this);
    tbPreview = new TPositionBar(this);
    tbPreview->setMinimumWidth(kind == Kind::Preview ? 390 : 340);
    tbPreview->setAccessibleName(QStringLiteral("Position"));

    bbPlay = new QPushButton(this);
    bbPlay->setObjectName(QStringLiteral("bbPlay"));
    bbPlay->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    bbPlay->setToolTip(QStringLiteral("Play / Pause"));
    bbPlay->setAccessibleName(QStringLiteral("Play"));
    bbStop = new QPushButton(this);
    bbStop->setObjectName(QStringLiteral("bbStop"));
    bbStop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    bbStop->setToolTip(QStringLiteral("Stop"));
    bbStop->setAccessibleName(QStringLiteral("Stop"));

    tbVolume = new QSlider(Qt::Horizontal, this);
    tbVolume->setObjectName(QStringLiteral("tbVolume"));
    // The volume starts at 100, with ticks and page steps of 20.
    tbVolume->setRange(0, AudioVolumeMax);
    tbVolume->setTickInterval(20);
    tbVolume->setTickPosition(QSlider::TicksBelow);
    tbVolume->setPageStep(20);
    tbVolume->setValue(100);
    tbVolume->setAccessibleName(QStringLiteral("Volume"));
    tbVolume->setMaximumWidth(130);
    cbMute = new QCheckBox(QStringLiteral("Mute"), this);
    cbMute->setObjectName(QStringLiteral("cbMute"));

    labStatus = new QLabel(QStringLiteral("Status:"), this);
    labState = new QLabel(this);
    labState->setObjectName(QStringLiteral("labState"));
    labState->setMinimumWidth(40);
    labPosition = new QLabel(this);
    labPosition->setObjectName(QStringLiteral("labPosition"));
    labDuration = new QLabel(this);
    labDuration->setObjectName(QStringLiteral("labDuration"));

    auto* controls = new QHBoxLayout;
    controls->addWidget(bbPlay);
    controls->addWidget(bbStop);
    controls->addSpacing(8);
    controls->addWidget(labStatus);
    controls->addWidget(labState);
    controls->addStretch(1);
    controls->addWidget(labPosition);
    controls->addWidget(new QLabel(QStringLiteral("/"), this));
    controls->addWidget(labDuration);
    auto* sound = new QHBoxLayout;
    sound->addStretch(1);
    sound->addWidget(new QLabel(QStringLiteral("Volume:"), this));
    sound->addWidget(tbVolume);
    sound->addWidget(cbMute);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panPreview, 1);
    layout->addWidget(tbPreview);
    layout->addLayout(controls);
    layout->addLayout(sound);
    setTabOrder(bbPlay, bbStop);
    setTabOrder(bbStop, tbPreview);
    setTabOrder(tbPreview, tbVolume);
    setTabOrder(tbVolume, cbMute);

    connect(bbPlay, &QPushButton::clicked, this, &TPlayerPanel::bbPlayClick);
    connect(bbStop, &QPushButton::clicked, this, &TPlayerPanel::bbStopClick);
    connect(tbVolume, &QSlider::valueChanged, this, &TPlayerPanel::tbVolumeChange);
    connect(cbMute, &QCheckBox::toggled, this, &TPlayerPanel::cbMuteClick);
    connect(tbPreview, &TPositionBar::mouseDown, this, &TPlayerPanel::tbPreviewMouseDown);
    connect(tbPreview, &TPositionBar::mouseUp, this, &TPlayerPanel::tbPreviewMouseUp);
    connect(tbPreview, &TPositionBar::keyMoved, this, &TPlayerPanel::tbPreviewKeyMoved);
    // Resize and expose reach the player only while a file is open.
    connect(panPreview, &TVideoPanel::surfaceResized, this, [this](QSize size) {
        if (player_ && player_->IsOpen()) player_->HostResized(size.width(), size.height());
    });
    connect(panPreview, &TVideoPanel::exposed, this, [this] {
        if (player_ && player_->IsOpen()) player_->HostExposed();
    });

    player_ = std::make_unique<TFFPlayer>();
    // The player passes width and height by reference; FFPlayerFileOpen fills them with the
    // panel's surface size.
    player_->OnFileOpen = [this](TCustomPlayer*, int64_t duration, int, int, int& w, int& h) {
        FFPlayerFileOpen(duration, w, h);
    };
    player_->OnPosition = [this](TCustomPlayer*, int64_t pts) { FFPlayerPosition(pts); };
    player_->OnState = [this](TCustomPlayer*, TPlayState state) { FFPlayerState(state); };
}

TPlayerPanel::~TPlayerPanel() { shutDown(); }

void TPlayerPanel::setLibraryFolder(const std::wstring& folder) { LibraryFolderSetting() = folder; }

std::wstring TPlayerPanel::libraryFolder()
{
    const std::wstring& folder = LibraryFolderSetting();
    // Defaults to "Dll/" under the application folder when no folder was set.
    return folder.empty() ? core::AppFolder() + L"Dll/" : folder;
}

QString TPlayerPanel::stateText(TPlayState state)
{
    switch (state) {
    case psPlay: return QStringLiteral("Play");
    case psPause: return QStringLiteral("Pause");
    // A resumed player is shown as playing.
    case psResume: return QStringLiteral("Play");
    case psStep: return QStringLiteral("Step");
    case psStop: return QStringLiteral("Ready");
    case psEnd: return QStringLiteral("End");
    }
    // Any other value gives an empty label.
    return {};
}

void TPlayerPanel::shutDown()
{
    if (!player_) return;
    // Events that are still queued die with the player; its destructor stops and waits.
    player_->OnFileOpen = nullptr;
    player_->OnPosition = nullptr;
    player_->OnState = nullptr;
    player_.reset();
    playTag_ = 0;
    if (panPreview) panPreview->setPlayerActive(false);
}

void TPlayerPanel::showFailure(const QString& text)
{
    prompts().Message(window(), MessageKind::Error, window()->windowTitle(), text);
}

// False without a player; true if the libraries are already loaded or load now from
// libraryFolder(); otherwise the player's error is shown.
bool TPlayerPanel::loadLibraries()
{
    if (!player_) return false;
    if (player_->AVLibLoaded()) return true;
    if (player_->LoadAVLib(libraryFolder())) return true;
    showFailure(QString::fromStdString(player_->LastErrMsg()));
    return false;
}

void TPlayerPanel::setPlayTag(int tag)
{
    if (playTag_ == tag) return;
    playTag_ = tag;
    // Tag 1 shows the pause icon; tags 0 and 2 show play. playTagChanged fires only on a change.
    bbPlay->setIcon(style()->standardIcon(tag == 1 ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    emit playTagChanged(tag);
}

void TPlayerPanel::bbPlayClick()
{
    if (!player_) return;
    switch (playTag_) {
    case 0: {
        // The bar's volume from the first sound on (the player would start at full level).
        player_->SetAudioVolume(tbVolume->value());
        player_->SetMute(cbMute->isChecked());
        // The player can only embed into an X11 window; elsewhere (tests) it keeps its own.
        const bool embed = QGuiApplication::platformName() == QLatin1String("xcb");
        // Asking for winId() creates the native window if it does not yet exist.
        const uintptr_t window = embed ? static_cast<uintptr_t>(panPreview->winId()) : 0;
        if (embed) panPreview->setPlayerActive(true);
        if (player_->Open(fileName_.toStdWString(), window)) {
            setPlayTag(1);
        } else {
            // Opening failed, so the panel goes back to painting black itself.
            panPreview->setPlayerActive(false);
            showFailure(QString::fromStdString(player_->LastErrMsg()));
        }
        break;
    }
    default:
        // Pausing waits for a pending seek while serving the player's queued calls, so the
        // state may move meanwhile: the tag follows the player.
        player_->TogglePause();
        setPlayTag(!player_->IsOpen() ? 0 : player_->IsPaused() ? 2 : 1);
        break;
    }
}

void TPlayerPanel::bbStopClick()
{
    if (player_) player_->Stop(true);
    tbPreview->setValue(0);
    labDuration->clear();
    labPosition->clear();
    // The bar, the labels and the tag are reset even when there is no player.
    setPlayTag(0);
    panPreview->setPlayerActive(false);
    emit stopClicked();
}

void TPlayerPanel::FFPlayerFileOpen(int64_t duration, int& screenWidth, int& screenHeight)
{
    // These sizes are written back through the references the player passed in.
    const QSize surface = panPreview->surfaceSize();
    screenWidth = surface.width();
    screenHeight = surface.height();
    labDuration->setText(DurationLabel(duration));
    labPosition->setText(QStringLiteral("0.0"));
    durationUs_ = duration;
    positionUs_ = 0;
    // While opening_ is set, the bar's release and key handlers do not seek.
    opening_ = true;
    // One bar position per pixel, as wide as the bar is.
    const int maximum = std::max(tbPreview->width(), 1);
    tbPreview->setRange(0, maximum);
    tbPreview->setSingleStep(1);
    tbPreview->setPageStep(std::max(maximum / 10, 1));
    if (kind_ == Kind::Preview) {
        tbPreview->setTickPosition(QSlider::TicksBelow);
        tbPreview->setTickInterval(std::max(maximum / 10, 1));
    } else {
        tbPreview->setTickPosition(QSlider::NoTicks);
    }
    tbPreview->setSelection({});
    // A zero or unknown duration hides the handle.
    tbPreview->setHandleShown(duration > 0);
    tbPreview->setValue(0);
    opening_ = false;
    emit fileOpened(duration);
}

void TPlayerPanel::FFPlayerPosition(int64_t pts)
{
    labPosition->setText(DurationLabel(pts));
    // The label always follows the player. The bar does not move while the user holds it, at pts
    // 0, or with an unknown duration.
    if (pts > 0 && durationUs_ > 0 && !tbPreview->isSliderDown())
        tbPreview->setValue(core::BarPositionOf(pts, durationUs_, tbPreview->maximum()));
    positionUs_ = pts;
    emit positionChanged(pts);
}

void TPlayerPanel::FFPlayerState(TPlayState state)
{
    labState->setText(stateText(state));
    switch (state) {
    case psEnd:
        // At the end of the file the player is stopped with false, unlike the stop button's true.
        if (player_) player_->Stop(false);
        break;
    case psPause:
        // The bar pauses and resumes too: the button follows the player.
        if (playTag_ != 0) setPlayTag(2);
        break;
    case psResume:
        if (playTag_ != 0) setPlayTag(1);
        break;
    case psStop:
        // Playback is over (stop button, end of file, closing): the next press opens again.
        setPlayTag(0);
        panPreview->setPlayerActive(false);
        break;
    default:
        break;
    }
    emit stateChanged(static_cast<int>(state));
}

void TPlayerPanel::tbPreviewMouseDown()
{
    if (player_) player_->Pause();
}

void TPlayerPanel::tbPreviewMouseUp(Qt::MouseButtons stillHeld)
{
    if (!player_) return;
    // The seek waits until the left button is up and no file is opening. Resume always follows,
    // matching the Pause from the press.
    if (!opening_ && !(stillHeld & Qt::LeftButton))
        player_->Seek(core::TimeOfBarPosition(tbPreview->value(), tbPreview->maximum(), durationUs_));
    player_->Resume();
}

void TPlayerPanel::tbPreviewKeyMoved()
{
    // Key and wheel moves seek straight away, with no pause or resume around them.
    if (player_ && !opening_)
        player_->Seek(core::TimeOfBarPosition(tbPreview->value(), tbPreview->maximum(), durationUs_));
}

void TPlayerPanel::tbVolumeChange(int value)
{
    // Volume and mute go to an open player immediately and are also applied before each open in
    // bbPlayClick.
    if (player_) player_->SetAudioVolume(value);
}

void TPlayerPanel::cbMuteClick(bool checked)
{
    if (player_) player_->SetMute(checked);
}

}  // namespace quorlane::gui
