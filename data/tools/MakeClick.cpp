// Writes the notification sound played after each converted file: a short two-tone click,
// 22050 Hz, 16-bit mono PCM in a RIFF wave file. Run by the build; the argument is the target.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
        return 2;
    }
    constexpr uint32_t rate = 22050;
    constexpr uint32_t samples = rate * 90 / 1000;  // 90 ms
    constexpr double pi = 3.14159265358979323846;

    std::vector<uint8_t> pcm;
    for (uint32_t i = 0; i < samples; ++i) {
        double t = static_cast<double>(i) / rate;
        // A fast attack, then an exponential fade; the second tone an octave and a fifth up.
        double envelope = std::min(1.0, t / 0.002) * std::exp(-t / 0.018);
        double v = 0.6 * std::sin(2 * pi * 1320 * t) + 0.25 * std::sin(2 * pi * 3960 * t);
        auto s = static_cast<int16_t>(std::lround(v * envelope * 26000));
        Put16(pcm, static_cast<uint16_t>(s));
    }

    std::vector<uint8_t> file;
    PutTag(file, "RIFF");
    Put32(file, static_cast<uint32_t>(36 + pcm.size()));
    PutTag(file, "WAVE");
    PutTag(file, "fmt ");
    Put32(file, 16);
    Put16(file, 1);         // PCM
    Put16(file, 1);         // mono
    Put32(file, rate);
    Put32(file, rate * 2);  // bytes per second
    Put16(file, 2);         // block align
    Put16(file, 16);        // bits per sample
    PutTag(file, "data");
    Put32(file, static_cast<uint32_t>(pcm.size()));
    file.insert(file.end(), pcm.begin(), pcm.end());

    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::perror(argv[1]);
    return ok ? 0 : 1;
}
