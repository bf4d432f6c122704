// Pictures of X11 windows for the tests that run under Xvfb: a plain host window to embed the player
// into, a capture of what a window shows, and a PNG of it for a person to look at.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorlane::test {

// What a window shows, as packed 24-bit RGB rows.
struct Capture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    // The bar-code number of a marked clip's picture filling the capture (-1: none readable).
    int MarkedNumber() const;
    double MeanBrightness() const;
};

class X11Display {
public:
    // Opens $DISPLAY; Ok() is false without one.
    X11Display();
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    bool Ok() const { return display_ != nullptr; }
    // A plain mapped top-level window with a black background; answers its id.
    unsigned long CreateWindow(int width, int height);
    // The first mapped top-level window of the given size (0 when none), e.g. another program's.
    unsigned long FindWindow(int width, int height);
    Capture Grab(unsigned long window);

private:
    void* display_ = nullptr;
    std::vector<unsigned long> created_;
};

// Writes the capture as a PNG with the bound libraries' encoder; throws std::runtime_error.
void WritePng(const Capture& capture, const std::string& path);

}  // namespace quorlane::test
