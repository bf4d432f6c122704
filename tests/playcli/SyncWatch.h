// Sound and picture taken where they are heard and seen, for a marked clip (a white flash and a
// click at the start of every second, tests/fixtures/MarkedClip.h) that a player plays into a
// window of an X display with SDL's disk audio driver:
//
//   SoundWatch sound(dir + "/device.fifo", 22050, 1);   // SDL_DISKAUDIOFILE names this FIFO
//   PictureWatch picture(640, 360);                     // the player's window, by its size
//   ... play ...
//   SyncFigures f = PairUp(picture.Flashes(), sound.Clicks());
//
// The picture: the window is read back from the X server about every millisecond through a
// connection of its own; a flash is seen when it first shows there. The sound: the disk driver's
// writes are stamped as they arrive through the FIFO; a click is heard at its write's arrival
// plus its place in the write over the rate. Times are seconds of the steady clock.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorlane::test {

double SteadySeconds();

class SoundWatch {
public:
    // Makes the FIFO and reads it once the driver opens it for writing.
    SoundWatch(const std::string& fifo, int rate, int channels);
    ~SoundWatch();
    SoundWatch(const SoundWatch&) = delete;
    SoundWatch& operator=(const SoundWatch&) = delete;

    // When each click was heard.
    std::vector<double> Clicks() const;
    // Bytes that came through the FIFO.
    long long Bytes() const { return bytes_.load(); }

private:
    void Read();
    std::string fifo_;
    int rate_, channels_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> bytes_{0};
    mutable std::mutex lock_;
    std::vector<double> clicks_;
    std::thread thread_;
};

class PictureWatch {
public:
    // Watches the first mapped top-level window of this size that shows up.
    PictureWatch(int width, int height);
    ~PictureWatch();
    PictureWatch(const PictureWatch&) = delete;
    PictureWatch& operator=(const PictureWatch&) = delete;

    // When each flash was first seen.
    std::vector<double> Flashes() const;
    // Reads of the window made (0: the window never showed).
    long long Looks() const { return looks_.load(); }

private:
    void Watch();
    int width_, height_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> looks_{0};
    mutable std::mutex lock_;
    std::vector<double> flashes_;
    std::thread thread_;
};

// Each flash against the click nearest to it (within half a second), in milliseconds: positive
// when the sound comes first. EBU R37 allows +40/-60 ms, ATSC IS-191 +15/-45 ms.
struct SyncFigures {
    std::vector<double> offsets;
    double median = 0;
    double worst = 0;  // the offset farthest from zero, with its sign
    int insideR37 = 0;
    int insideIS191 = 0;
    std::string Describe() const;
};
SyncFigures PairUp(const std::vector<double>& flashes, const std::vector<double>& clicks);

}  // namespace quorlane::test
