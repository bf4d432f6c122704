/*
 * Two watcher threads timestamp sync events on the steady clock. SoundWatch reads 16-bit sample
 * frames from a named pipe that a player writes into, and records when each click arrives.
 * PictureWatch polls a small patch of the first viewable top-level X window of a given size, and
 * records when the patch turns white. Each watcher starts its thread in its constructor and stops
 * and joins it in its destructor, and Clicks() and Flashes() return copies under a lock. PairUp
 * matches each flash to its nearest click and sums up the offsets in milliseconds, positive when
 * the sound comes first.
 */
#include "SyncWatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// Xlib last: its macros (Status, None...) would clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorlane::test {

// Seconds on the steady clock, the one time base clicks and flashes share, so PairUp can subtract
// them.
double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- sound ----------------------------------------------------------------------------------------

SoundWatch::SoundWatch(const std::string& fifo, int rate, int channels) : fifo_(fifo), rate_(rate), channels_(channels)
{
    ::unlink(fifo_.c_str());
    // If the pipe cannot be made no thread starts, and Clicks() stays empty.
    if (::mkfifo(fifo_.c_str(), 0600) != 0) return;
    thread_ = std::thread([this] { Read(); });
}

SoundWatch::~SoundWatch()
{
    stop_.store(true);
    // A reader still waiting for the writer to open is let go by a writer of our own.
    const int unblock = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    // With no reader the non-blocking open fails, and there is nothing to close.
    if (unblock >= 0) ::close(unblock);
    if (thread_.joinable()) thread_.join();
    ::unlink(fifo_.c_str());
}

std::vector<double> SoundWatch::Clicks() const
{
    std::lock_guard guard(lock_);
    return clicks_;
}

void SoundWatch::Read()
{
    // Opening for reading blocks until a writer opens the pipe.
    const int fd = ::open(fifo_.c_str(), O_RDONLY);
    if (fd < 0) return;
    std::vector<char> buffer(1 << 16);
    // A frame holds one 16-bit sample per channel, and only the first channel of each frame is
    // examined.
    const int frameBytes = 2 * std::max(1, channels_);
    // A click counts only after 0.2 s of quiet frames (8820 at 44100 Hz); starting at that count
    // lets the very first loud frame count.
    const long long quietNeeded = rate_ / 5;
    long long quiet = quietNeeded;
    std::vector<char> partial;  // a frame split between two reads
    while (!stop_.load()) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        const double arrived = SteadySeconds();
        // A closed writer (0) or a read error ends the watch.
        if (n <= 0) break;
        bytes_ += n;
        partial.insert(partial.end(), buffer.begin(), buffer.begin() + n);
        const size_t frames = partial.size() / static_cast<size_t>(frameBytes);
        // The first frame of this read may have begun in the last one; it counts from here.
        for (size_t i = 0; i < frames; ++i) {
            int16_t v;
            std::memcpy(&v, partial.data() + i * static_cast<size_t>(frameBytes), 2);
            // Loud means above a quarter of full scale. A click's time is the read's arrival plus
            // the frame's place in the buffer: frame 4410 at 44100 Hz lies 0.1 s after arrival.
            if (std::abs(static_cast<int>(v)) > 32768 / 4) {
                if (quiet >= quietNeeded) {
                    std::lock_guard guard(lock_);
                    clicks_.push_back(arrived + static_cast<double>(i) / rate_);
                }
                quiet = 0;
            } else {
                ++quiet;
            }
        }
        // Only whole frames are consumed; leftover bytes wait for the next read.
        partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes));
    }
    ::close(fd);
}

// ---- picture --------------------------------------------------------------------------------------

namespace {

// Swallows X errors, so a request on a vanished window fails quietly instead of reaching Xlib's
// default handler, which ends the process.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

Window FindBySize(Display* d, int width, int height)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    // Only the root's direct children are searched, and the first viewable one of exactly this
    // size is taken; 0 means none.
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width == width &&
            a.height == height)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

PictureWatch::PictureWatch(int width, int height) : width_(width), height_(height)
{
    // Before SDL starts in this process (the bench): it keeps the handler it finds and calls it.
    XSetErrorHandler(IgnoreErrors);
    thread_ = std::thread([this] { Watch(); });
}

PictureWatch::~PictureWatch()
{
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

std::vector<double> PictureWatch::Flashes() const
{
    std::lock_guard guard(lock_);
    return flashes_;
}

void PictureWatch::Watch()
{
    // The thread opens its own display connection.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    Window window = 0;
    // A patch below the bar code, away from the moving square's usual path: white only in a flash.
    const int side = 16;
    // A 16x16 patch centred across, at three quarters of the height.
    const int x = width_ / 2 - side / 2, y = height_ * 3 / 4 - side / 2;
    bool flash = false;
    double last = 0;
    while (!stop_.load()) {
        if (!window) {
            window = FindBySize(d, width_, height_);
            if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const double before = SteadySeconds();
        XImage* image = XGetImage(d, window, x, y, side, side, AllPlanes, ZPixmap);
        const double after = SteadySeconds();
        if (!image) {
            // The window went away (a program may make its window again for its renderer).
            window = 0;
            continue;
        }
        long sum = 0;
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) sum += (XGetPixel(image, i, j) & image->green_mask) >> 8;
        XDestroyImage(image);
        ++looks_;
        // Each look is timed at the midpoint of its XGetImage call. A flash's onset is the
        // midpoint between the last dark look and the first white one, so a window already white
        // at the first look gives no flash.
        const double seen = (before + after) / 2;
        const bool now = sum / (side * side) > 200;
        if (now && !flash && last > 0) {
            std::lock_guard guard(lock_);
            flashes_.push_back((last + seen) / 2);
        }
        flash = now;
        last = seen;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    XCloseDisplay(d);
}

// ---- pairs ----------------------------------------------------------------------------------------

SyncFigures PairUp(const std::vector<double>& flashes, const std::vector<double>& clicks)
{
    SyncFigures f;
    // Each flash is matched to its nearest click, and one click may serve several flashes. A flash
    // with no click within 0.5 s is dropped.
    for (double v : flashes) {
        const double* best = nullptr;
        for (const double& a : clicks)
            if (!best || std::fabs(a - v) < std::fabs(*best - v)) best = &a;
        if (!best || std::fabs(*best - v) > 0.5) continue;
        // A flash at 10.020 s and a click at 10.000 s give +20.
        const double offset = (v - *best) * 1000;
        f.offsets.push_back(offset);
        // worst keeps the offset of largest magnitude with its sign.
        if (std::fabs(offset) > std::fabs(f.worst)) f.worst = offset;
        // Counts offsets inside each window: from 40 ms sound first to 60 ms picture first, and
        // from 15 ms to 45 ms.
        f.insideR37 += offset <= 40 && offset >= -60;
        f.insideIS191 += offset <= 15 && offset >= -45;
    }
    if (!f.offsets.empty()) {
        std::vector<double> sorted = f.offsets;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        // An even count averages the middle pair: offsets {-10, 5, 20, 30} give 12.5.
        f.median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    return f;
}

std::string SyncFigures::Describe() const
{
    char line[256];
    std::snprintf(line, sizeof line,
                  "%zu pairs, median %+.1f ms, worst %+.1f ms, inside EBU R37 %d, inside ATSC IS-191 %d (sound first positive)",
                  offsets.size(), median, worst, insideR37, insideIS191);
    std::string s = line;
    s += "\n  offsets:";
    for (double o : offsets) {
        // Each offset is listed rounded to whole milliseconds.
        std::snprintf(line, sizeof line, " %+.0f", o);
        s += line;
    }
    return s;
}

}  // namespace quorlane::test
