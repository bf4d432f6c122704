/*
 * Gates and delivers one job's conversion previews. Offer is called for each encoded picture and
 * decides, under the process-wide preview lock, whether the picture is due and where it goes. It
 * then converts the picture to a bitmap and hands it either to the bitmap callback or to a
 * TPreviewer, whose window lives on the main thread. A window factory registered once and shared
 * by every job creates that window lazily on the first picture. Flag changes that drop the window
 * bit move the previewer out under the lock and let it die after the lock is released, since its
 * destructor waits for the main thread.
 */
#include "Previewer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "FFmpegLogger.h"
#include "MainThread.h"
#include "MyUtils.h"

namespace quorlane {
namespace {

// Serialises the delivery of previews of all jobs (conversion, callback, window update). Taken
// only by workers, so waiting for the main thread while holding it cannot block the main thread.
std::mutex& PreviewDeliveryLock()
{
    static std::mutex lock;
    return lock;
}

// Shared by all jobs: written by SetPreviewWindowFactory and read by HasPreviewWindowFactory and
// TPreviewer::Show.
struct WindowFactory {
    std::mutex lock;  // guards factory
    TPreviewWindowFactory factory;
};

WindowFactory& Factory()
{
    static WindowFactory f;
    return f;
}

// Monotonic microseconds used for wall-clock spacing when no test clock is set, so changes of the
// system clock do not disturb the spacing.
int64_t SteadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::mutex& PreviewLock()
{
    static std::mutex lock;
    return lock;
}

std::string PreviewTimeText(int64_t pts)
{
    if (pts == AV_NOPTS_VALUE) return "N/A";
    // Hours are not wrapped and the fraction keeps milliseconds: 61250000 µs gives 61 seconds and
    // (250000 * 1000 / 1000000) = 250, so "00:01:01.250".
    const int64_t seconds = pts / 1000000;
    return Format("%.2d:%.2d:%.2d.%.3d", static_cast<int>(seconds / 60 / 60), static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60), static_cast<int>((pts % 1000000) * 1000 / 1000000));
}

void SetPreviewWindowFactory(TPreviewWindowFactory factory)
{
    WindowFactory& f = Factory();
    std::lock_guard guard(f.lock);
    f.factory = std::move(factory);
}

bool HasPreviewWindowFactory()
{
    WindowFactory& f = Factory();
    std::lock_guard guard(f.lock);
    return static_cast<bool>(f.factory);
}

// ---- TPreviewer ----

TPreviewer::~TPreviewer()
{
    // The window is destroyed on the main thread, where it was created; a previewer that never
    // showed a picture has no window and skips this.
    if (window_) CallInMainThread([this] { window_.reset(); });
}

bool TPreviewer::Update(const TBitmap& bitmap, int frameNumber, int64_t pts)
{
    // Once the user has closed the window, nothing is shown, and false tells Offer to clear the
    // window bit.
    if (closed_.load()) return false;
    frameNumber_ = frameNumber;
    pts_ = pts;
    // The bitmap is captured by reference, which holds because Update waits for Show (as its
    // contract states), so the bitmap outlives the call.
    CallInMainThread([&] { Show(bitmap, pts); });
    return true;
}

void TPreviewer::Show(const TBitmap& bitmap, int64_t pts)
{
    // Checked again on the main thread, because the window may have been closed after Update's
    // check.
    if (closed_.load()) return;
    if (!window_) {
        TPreviewWindowFactory factory;
        {
            WindowFactory& f = Factory();
            std::lock_guard guard(f.lock);
            // The factory is copied under its lock and called outside it, so the lock is never
            // held while a window is being created.
            factory = f.factory;
        }
        if (!factory) return;
        // The close callback only sets closed_; the next Update then answers false.
        window_ = factory([this] { closed_.store(true); });
        // The factory gave no window: this picture is dropped and the next picture tries again.
        if (!window_) return;
    }
    window_->ShowPicture(bitmap, PreviewTimeText(pts));
}

// ---- TConversionPreview ----

void TConversionPreview::SetPreviewFlags(int flags)
{
    std::shared_ptr<TPreviewer> gone;
    {
        std::lock_guard guard(PreviewLock());
        // Only a set-to-clear change of the window bit releases the previewer; Offer makes a new
        // one lazily once the bit is set again.
        if ((flags_ & PREVIEW_WINDOW) && !(flags & PREVIEW_WINDOW)) gone = std::move(previewer_);
        flags_ = flags;
    }
    // The window is closed outside the lock: closing waits for the main thread.
}

int TConversionPreview::PreviewFlags() const
{
    std::lock_guard guard(PreviewLock());
    return flags_;
}

void TConversionPreview::ChangePreviewFlag(int bit, bool set)
{
    std::shared_ptr<TPreviewer> gone;
    {
        std::lock_guard guard(PreviewLock());
        // Example: flags_ 3, bit PREVIEW_WINDOW, set false gives 2, which drops the previewer just
        // as SetPreviewFlags does.
        const int flags = set ? (flags_ | bit) : (flags_ & ~bit);
        if ((flags_ & PREVIEW_WINDOW) && !(flags & PREVIEW_WINDOW)) gone = std::move(previewer_);
        flags_ = flags;
    }
}

void TConversionPreview::SetPreviewInterval(int64_t interval)
{
    std::lock_guard guard(PreviewLock());
    interval_ = interval;
    // INT64_MIN restarts the picture-time grid at the next picture offered.
    nextPictureTime_ = INT64_MIN;
}

void TConversionPreview::SetPictureTimeSpacing(bool on)
{
    std::lock_guard guard(PreviewLock());
    pictureTime_ = on;
    nextPictureTime_ = INT64_MIN;
}

void TConversionPreview::Offer(const AVFrame* picture, int64_t pts, AVRational timeBase, int frameNumber,
                               FrameBitmapConverter& converter)
{
    if (!picture) return;
    // The delivery lock is deferred and taken only off the main thread, so the main thread never
    // waits on it.
    std::unique_lock delivery(PreviewDeliveryLock(), std::defer_lock);
    if (!IsMainThread()) delivery.lock();

    Mode mode = Mode::None;
    std::shared_ptr<TPreviewer> previewer;
    {
        std::lock_guard guard(PreviewLock());
        // The callback wins when both bits are set; without a callback, the bitmap bit alone shows
        // nothing.
        if ((flags_ & PREVIEW_BITMAP) && callback_)
            mode = Mode::Bitmap;
        else if (flags_ & PREVIEW_WINDOW)
            mode = Mode::Window;
        if (mode == Mode::None) return;
        if (pictureTime_) {
            // On a grid of the interval from the first picture: the first picture at or after
            // each point is shown.
            if (pts == AV_NOPTS_VALUE) return;
            const int64_t time = ff::av_rescale_q(pts, timeBase, AV_TIME_BASE_Q);
            if (time < nextPictureTime_) return;
            // Example with interval 100000: a first picture at 0 sets the next due time to 100000.
            // A picture at 250000 then advances it by ((250000 - 100000) / 100000 + 1) * 100000,
            // to 300000, so skipped grid points are not made up. A non-positive interval lets the
            // next picture through one microsecond later.
            if (interval_ <= 0 || nextPictureTime_ == INT64_MIN)
                nextPictureTime_ = time + std::max<int64_t>(interval_, 1);
            else
                nextPictureTime_ += ((time - nextPictureTime_) / interval_ + 1) * interval_;
        } else {
            const int64_t now = clock_ ? clock_() : SteadyMicroseconds();
            // A picture is dropped unless more than interval_ has passed since the last shown one;
            // lastPreviewTime_ starts at 0.
            if (now - lastPreviewTime_ <= interval_) return;
            lastPreviewTime_ = now;
        }
        if (mode == Mode::Window) {
            // Checked before a previewer is made, so that without a factory no previewer is ever
            // created.
            if (!HasPreviewWindowFactory()) return;  // nowhere to show it
            if (!previewer_) previewer_ = std::make_shared<TPreviewer>();
            // This shared copy keeps the previewer alive during delivery even if a flag change
            // releases previewer_ meanwhile.
            previewer = previewer_;
        }
    }

    const int clearBit = mode == Mode::Bitmap ? PREVIEW_BITMAP : PREVIEW_WINDOW;
    TPicture source;
    // Only the plane pointers and strides are copied, never the picture data.
    for (int i = 0; i < 4; ++i) {
        source.data[i] = picture->data[i];
        source.linesize[i] = picture->linesize[i];
    }
    // When conversion fails, keep is false, so this mode's bit is cleared and later pictures are
    // not offered to it.
    bool keep = ConvertToBitmap(converter, source, picture->format, picture->height, picture->width);
    if (!keep) {
        LogMessage(owner_, llError, "Cannot initialize the toRGB conversion context");
    } else {
        const int64_t time = pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ff::av_rescale_q(pts, timeBase, AV_TIME_BASE_Q);
        if (mode == Mode::Bitmap) {
            callback_(owner_, converter.bitmap.get(), frameNumber, time);
        } else {
            keep = previewer->Update(*converter.bitmap, frameNumber, time);
        }
    }
    // This call's reference is dropped first, so that if ChangePreviewFlag releases previewer_,
    // the previewer goes with that function's gone pointer.
    previewer.reset();
    // Only the bit this offer gave up is cleared: the flags may have changed meanwhile.
    if (!keep) ChangePreviewFlag(clearBit, false);
}

void TConversionPreview::Release()
{
    std::shared_ptr<TPreviewer> gone;
    {
        std::lock_guard guard(PreviewLock());
        // Moved out under the lock and destroyed after the lock is released, because destroying a
        // previewer that has a window waits for the main thread.
        gone = std::move(previewer_);
    }
}

}  // namespace quorlane
