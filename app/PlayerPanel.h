// The player panel shared by the preview window and the settings dialog's Trim page: a native
// video panel the player draws into, the position bar, play/pause and stop, volume and "Mute",
// and the state, position and duration labels. The panel owns its player; the player's events
// arrive on the GUI thread (the engine's main-thread queue, pumped by the Qt waker).
#pragma once

#include <QSlider>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "FFPlay.h"
#include "TrimRange.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace quorlane::gui {

// The black panel the player renders into. A native child window with no Qt painting while the
// player owns it (its repaints go to the player as exposed()); black otherwise.
class TVideoPanel : public QWidget {
    Q_OBJECT
public:
    explicit TVideoPanel(QWidget* parent = nullptr);
    // True while a player draws into the window: Qt then leaves it alone.
    void setPlayerActive(bool active);
    bool playerActive() const { return playerActive_; }
    // The size in device pixels, as the player's surface sees it.
    QSize surfaceSize() const;
    QPaintEngine* paintEngine() const override;

signals:
    void surfaceResized(QSize size);
    void exposed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool playerActive_ = false;
};

// The position bar: pressing any button pauses (mouseDown), the primary button drags the slider
// to the pointer, and releasing reports which buttons are still held (mouseUp). The keys and the
// wheel move the slider as a slider's do and report keyMoved. A highlighted selection shows the trim range.
class TPositionBar : public QSlider {
    Q_OBJECT
public:
    explicit TPositionBar(QWidget* parent = nullptr);

    void setSelection(core::BarSelection selection);
    core::BarSelection selection() const { return selection_; }
    // The handle is drawn only for files with a known duration.
    void setHandleShown(bool shown);
    bool handleShown() const { return handleShown_; }
    // Bar position under a point of the widget, and the widget point of a bar position.
    int valueAt(QPoint point) const;
    QPoint pointOf(int value) const;

signals:
    void mouseDown();
    // stillHeld: the buttons held after the release.
    void mouseUp(Qt::MouseButtons stillHeld);
    void keyMoved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    core::BarSelection selection_;
    bool handleShown_ = false;
    bool dragging_ = false;
};

class TPlayerPanel : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Preview, Trim };
    TPlayerPanel(Kind kind, QWidget* parent = nullptr);
    ~TPlayerPanel() override;

    // The folder the player's libraries load from; the program's Dll/ folder unless set.
    static void setLibraryFolder(const std::wstring& folder);
    static std::wstring libraryFolder();

    void setFileName(const QString& fileName) { fileName_ = fileName; }
    QString fileName() const { return fileName_; }

    // Loads the player's libraries when they are not loaded; on failure shows why and answers
    // false (the rest of the window stays usable).
    bool loadLibraries();
    // The play button: open (tag 0), pause (tag 1), resume (tag 2).
    void bbPlayClick();
    // The stop button: stops, waiting for the end; resets the bar and labels.
    void bbStopClick();
    // Ends playback and destroys the player (closing the window).
    void shutDown();

    // 0 nothing opened, 1 playing, 2 paused.
    int playTag() const { return playTag_; }
    int64_t durationUs() const { return durationUs_; }
    int64_t positionUs() const { return positionUs_; }
    TFFPlayer* player() const { return player_.get(); }

    TVideoPanel* panPreview = nullptr;
    TPositionBar* tbPreview = nullptr;
    QPushButton* bbPlay = nullptr;
    QPushButton* bbStop = nullptr;
    QSlider* tbVolume = nullptr;
    QCheckBox* cbMute = nullptr;
    QLabel* labStatus = nullptr;
    QLabel* labState = nullptr;
    QLabel* labPosition = nullptr;
    QLabel* labDuration = nullptr;

    // The texts after "Status:" by player state.
    static QString stateText(TPlayState state);

signals:
    void fileOpened(qint64 durationUs);
    void positionChanged(qint64 positionUs);
    void stateChanged(int state);
    // The stop button was pressed and playback has ended.
    void stopClicked();
    void playTagChanged(int tag);

private:
    void setPlayTag(int tag);
    void FFPlayerFileOpen(int64_t duration, int& screenWidth, int& screenHeight);
    void FFPlayerPosition(int64_t pts);
    void FFPlayerState(TPlayState state);
    void tbPreviewMouseDown();
    void tbPreviewMouseUp(Qt::MouseButtons stillHeld);
    void tbPreviewKeyMoved();
    void tbVolumeChange(int value);
    void cbMuteClick(bool checked);
    void showFailure(const QString& text);

    Kind kind_;
    QString fileName_;
    std::unique_ptr<TFFPlayer> player_;
    int playTag_ = 0;
    int64_t durationUs_ = 0;
    int64_t positionUs_ = 0;
    bool opening_ = false;  // the file-open event resets the bar: its change must not seek
};

}  // namespace quorlane::gui
