// The window's answer time seen from outside the program: an X client that sends the window
// _NET_WM_PING (as a window manager does to find frozen windows) and times the answer, which the
// toolkit gives from its GUI thread's event loop. One ping at a time, the next 10 ms after the
// previous one was sent (or at once when the answer came later).
//   quorlane-bench-x-ping WINDOW_ID OUT_FILE [READY_FILE]
// Writes "ping SENT_NS ROUND_TRIP_NS" per answer and "gone NS" when the window is unmapped or
// destroyed, then ends; times are CLOCK_MONOTONIC. READY_FILE is created after the first answer.
// Ends on SIGTERM too.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

long long Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

void SleepUntil(long long when)
{
    timespec t{};
    t.tv_sec = when / 1000000000LL;
    t.tv_nsec = when % 1000000000LL;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s WINDOW_ID OUT_FILE [READY_FILE]\n", argv[0]);
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    // The answer goes to the root window for its structure (and substructure) listeners.
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    XSelectInput(display, window, StructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    XSync(display, False);

    bool gone = false;
    for (long serial = 1; !stopRequested && !gone; ++serial) {
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = window;
        request.xclient.message_type = protocols;
        request.xclient.format = 32;
        request.xclient.data.l[0] = static_cast<long>(ping);
        request.xclient.data.l[1] = serial;
        request.xclient.data.l[2] = static_cast<long>(window);
        const long long sent = Now();
        XSendEvent(display, window, False, NoEventMask, &request);
        XFlush(display);
        bool answered = false;
        while (!answered && !gone && !stopRequested) {
            while (XPending(display) > 0) {
                XEvent e;
                XNextEvent(display, &e);
                if (e.type == ClientMessage && e.xclient.message_type == protocols &&
                    static_cast<Atom>(e.xclient.data.l[0]) == ping && e.xclient.data.l[1] == serial) {
                    answered = true;
                } else if (!gone && ((e.type == UnmapNotify && e.xunmap.window == window) ||
                                     (e.type == DestroyNotify && e.xdestroywindow.window == window))) {
                    std::fprintf(out, "gone %lld\n", Now());
                    gone = true;
                }
            }
            if (answered || gone) break;
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 100);
        }
        if (!answered) break;
        const long long rtt = Now() - sent;
        std::fprintf(out, "ping %lld %lld\n", sent, rtt);
        if (serial == 1 && argc > 3) {
            std::fflush(out);
            if (std::FILE* ready = std::fopen(argv[3], "w")) std::fclose(ready);
        }
        SleepUntil(sent + 10000000LL);
    }
    std::fclose(out);
    XCloseDisplay(display);
    return 0;
}
