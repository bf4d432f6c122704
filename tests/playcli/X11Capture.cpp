/*
 * Reads X11 windows back as packed RGB captures and writes them out as PNG. X11Display owns one
 * Xlib connection, opened in its constructor and closed in its destructor. CreateWindow makes
 * mapped host windows and records them so the destructor can destroy them. FindWindow picks a
 * viewable window of a given size among the root's direct children, and Grab copies that window's
 * pixels into a Capture. Capture reads the marked clip's number or the mean brightness from those
 * bytes, and WritePng hands them to the libraries' PNG encoder. CreateWindow, FindWindow and Grab
 * use the connection without checking it, so callers check Ok() first.
 */
#include "X11Capture.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "EntryPoints.h"
#include "LibraryPtr.h"
#include "MarkedClip.h"

// Xlib last: its macros (Status, None...) would clash with the project's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorlane::test {
namespace {

// The header keeps the connection as a void pointer, so it needs no Xlib include; this casts it
// back.
Display* Dpy(void* d) { return static_cast<Display*>(d); }

// Lets a unique_ptr free the XImage on every return path of Grab.
struct ImageDestroy {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

}  // namespace

int Capture::MarkedNumber() const
{
    if (rgb.empty()) return -1;
    // Offset 1 points at the first pixel's green byte in the R, G, B layout, and width * 3 is one
    // row's byte count.
    return fixtures::MarkedPictureNumber(rgb.data() + 1, width * 3, 3, width, height);
}

double Capture::MeanBrightness() const
{
    // An empty capture answers 0 rather than dividing by zero. The mean runs over every byte of
    // all three channels: pixels (255,255,255) and (0,0,0) give 127.5.
    if (rgb.empty()) return 0;
    double sum = 0;
    for (uint8_t v : rgb) sum += v;
    return sum / static_cast<double>(rgb.size());
}

// A window that went away between finding and reading it is an empty capture, not the end of the
// process (Xlib's default handler exits).
static int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

X11Display::X11Display() : display_(XOpenDisplay(nullptr))
{
    // The handler is process-wide, and it is set even when the open failed.
    XSetErrorHandler(IgnoreErrors);
}

X11Display::~X11Display()
{
    if (!display_) return;
    // Only windows this object made are destroyed, and that happens before the connection closes.
    for (unsigned long w : created_) XDestroyWindow(Dpy(display_), w);
    XCloseDisplay(Dpy(display_));
}

unsigned long X11Display::CreateWindow(int width, int height)
{
    Display* d = Dpy(display_);
    const int screen = DefaultScreen(d);
    const Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, width, height, 0, BlackPixel(d, screen),
                                         BlackPixel(d, screen));
    XStoreName(d, w, "host panel");
    XMapWindow(d, w);
    // Waits until the server has handled the map, so the window exists before its id is handed to
    // the player.
    XSync(d, False);
    created_.push_back(w);
    return w;
}

unsigned long X11Display::FindWindow(int width, int height)
{
    Display* d = Dpy(display_);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    unsigned long found = 0;
    // Only the root's direct children are listed. A failed query answers 0.
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
    // The loop stops at the first match, taking children in the order XQueryTree lists them
    // (bottom to top in stacking).
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width == width && a.height == height)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

Capture X11Display::Grab(unsigned long window)
{
    Display* d = Dpy(display_);
    Capture c;
    XWindowAttributes a{};
    // A window that can't be read yields an empty capture with width 0.
    if (!XGetWindowAttributes(d, window, &a)) return c;
    // Reads the window at its current size, whatever size it was found by.
    std::unique_ptr<XImage, ImageDestroy> image(XGetImage(d, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap));
    if (!image) return c;
    c.width = a.width;
    c.height = a.height;
    c.rgb.resize(static_cast<size_t>(c.width) * c.height * 3);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const unsigned long p = XGetPixel(image.get(), x, y);
            uint8_t* out = &c.rgb[(static_cast<size_t>(y) * c.width + x) * 3];
            // Each pixel is masked, then shifted by 16, 8 and 0. With masks 0xff0000, 0x00ff00 and
            // 0x0000ff, pixel 0x3366cc becomes bytes 0x33, 0x66 and 0xcc.
            out[0] = static_cast<uint8_t>((p & image->red_mask) >> 16);
            out[1] = static_cast<uint8_t>((p & image->green_mask) >> 8);
            out[2] = static_cast<uint8_t>(p & image->blue_mask);
        }
    return c;
}

void WritePng(const Capture& capture, const std::string& path)
{
    const AVCodec* png = ff::avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!png || capture.rgb.empty()) throw std::runtime_error("no PNG encoder or empty capture");
    CodecContextPtr c(ff::avcodec_alloc_context3(png));
    c->width = capture.width;
    c->height = capture.height;
    c->pix_fmt = AV_PIX_FMT_RGB24;
    c->time_base = {1, 25};
    {
        std::lock_guard<std::mutex> lock(CodecLock());
        if (ff::avcodec_open2(c.get(), png, nullptr) < 0) throw std::runtime_error("cannot open the PNG encoder");
    }
    std::unique_ptr<AVFrame, FrameFree> f(ff::av_frame_alloc());
    f->format = AV_PIX_FMT_RGB24;
    f->width = capture.width;
    f->height = capture.height;
    // Frame rows may be padded (linesize can exceed width * 3, e.g. 1440 bytes for width 480), so
    // the copy goes row by row.
    if (ff::av_frame_get_buffer(f.get(), 0) < 0) throw std::runtime_error("no frame");
    for (int y = 0; y < capture.height; ++y)
        std::copy_n(&capture.rgb[static_cast<size_t>(y) * capture.width * 3], capture.width * 3, f->data[0] + y * f->linesize[0]);
    std::unique_ptr<AVPacket, PacketFree> pkt(ff::av_packet_alloc());
    // The PNG encoder has no delay, so the packet for the frame just sent comes out at once.
    if (ff::avcodec_send_frame(c.get(), f.get()) < 0 || ff::avcodec_receive_packet(c.get(), pkt.get()) < 0)
        throw std::runtime_error("PNG encoding failed");
    // fclose runs on every exit, including the throw for a short write.
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!out || std::fwrite(pkt->data, 1, pkt->size, out.get()) != static_cast<size_t>(pkt->size))
        throw std::runtime_error("cannot write " + path);
}

}  // namespace quorlane::test
