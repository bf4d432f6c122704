// Conversions that join several inputs into one output, and the stream side of targets,
// subtitles and bitstream filters, checked on the written files and the engine log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "FFmpeg.h"
#include "FFmpegLoader.h"
#include "FFmpegLogger.h"
#include "FlvParser.h"
#include "DvbSubtitleClip.h"
#include "Fixtures.h"
#include "MyUtils.h"
#include "RunTestSupport.h"
#include "TestSupport.h"

namespace quorlane {
namespace {

using test::DefaultPreset;
using test::Words;

// Collects the engine log while it lives.
class LogLines {
public:
    LogLines()
    {
        previous_ = FFLogger().LogLevel();
        FFLogger().SetLogLevel(llDebug);
        FFLogger().SetOnLog([this](const void*, uint32_t, TLogLevel, const std::string& line) { lines.push_back(line); });
    }
    ~LogLines()
    {
        FFLogger().SetOnLog(nullptr);
        FFLogger().SetLogLevel(previous_);
    }
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    std::string All() const
    {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    }
    std::vector<std::string> lines;

private:
    TLogLevel previous_;
};

class RunStreams : public ::testing::Test {
protected:
    void SetUp() override { fixtures::LoadLibraries(); }

    // Opens every input, applies `options`, then opens `out` joining the inputs; runs the job.
    std::string ConvertJoined(TCustomFFmpeg& job, const std::vector<std::string>& inputs,
                              const std::string& options, const std::string& out)
    {
        try {
            std::vector<std::string> words;
            for (const auto& in : inputs) {
                words.push_back("-i");
                words.push_back(in);
            }
            for (const auto& w : Words(options)) words.push_back(w);
            test::PrepareJob(job, words);
            if (job.OpenOutput(SystemToWide(out), true) < 0) return job.ErrorText;
            job.Transcode();
        } catch (const std::exception& e) {
            job.ReleaseJob();
            return e.what();
        }
        job.ReleaseJob();
        return std::string();
    }

    test::TempDir dir;
};

// Joined inputs give one file as long as all of them together: the audio goes on without a gap
// or a step back across every seam, and both kinds keep rising timestamps.
TEST_F(RunStreams, JoinedInputsGiveOneContinuousFile)
{
    struct Case {
        const char* name;
        std::vector<std::pair<fixtures::ClipSpec, double>> clips;  // clip and its length in seconds
    };
    const auto clip = [](fixtures::ClipSpec clipSpec, const char* name, double seconds) {
        clipSpec.name = name;
        clipSpec.seconds = seconds;
        return std::make_pair(clipSpec, seconds);
    };
    const Case cases[] = {
        {"two avi", {clip(fixtures::AviClip(), "a1.avi", 1.0), clip(fixtures::AviClip(), "a2.avi", 0.6)}},
        {"avi mp4 avi",
         {clip(fixtures::AviClip(), "b1.avi", 0.8), clip(fixtures::Mp4Clip(), "b2.mp4", 1.2),
          clip(fixtures::AviClip(), "b3.avi", 0.4)}},
        {"three mp3",
         {clip(fixtures::AudioOnlyClip(), "c1.mp3", 0.7), clip(fixtures::AudioOnlyClip(), "c2.mp3", 0.5),
          clip(fixtures::AudioOnlyClip(), "c3.mp3", 0.9)}},
    };
    constexpr double mp3Frame = 576.0 / 22050;  // one MPEG-2 layer III frame
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> inputs;
        // What the inputs hold, decoded: the joined file must hold all of it.
        int64_t inputSamples = 0;
        int inputPictures = 0;
        for (const auto& [clipSpec, length] : c.clips) {
            inputs.push_back(fixtures::MakeClip(dir.str(), clipSpec));
            const test::DecodedOutput in = test::DecodeOutput(inputs.back());
            ASSERT_EQ(in.sampleRate, 22050);
            inputSamples += in.audioSamples;
            inputPictures += in.videoFrames;
        }
        const std::string out = dir.file(std::string(c.name) + ".flv");
        LogLines log;
        TCustomFFmpeg job;
        ASSERT_EQ(ConvertJoined(job, inputs, DefaultPreset(), out), "");
        EXPECT_FALSE(job.ErrorOccurred);
        EXPECT_EQ(log.Count("backward in time"), 0) << log.All();
        EXPECT_EQ(log.Count("non monotonically increasing"), 0) << log.All();

        const test::FlvFile flv = test::ParseFlvFile(out);
        ASSERT_TRUE(flv.ok()) << flv.errorText();
        EXPECT_NEAR(flv.video.count, inputPictures, 1);
        // Every sample of every input, plus the encoder's start-up and at most one padded frame.
        EXPECT_GE(flv.mp3Samples, inputSamples);
        EXPECT_LE(flv.mp3Samples, inputSamples + 4 * 576);
        int64_t lastVideo = -1, lastAudio = -1;
        int audioGaps = 0, steps = 0;
        for (const auto& tag : flv.tags) {
            const int64_t t = tag.timestampMs;
            if (tag.type == test::flvVideo) {
                if (t <= lastVideo) steps++;
                lastVideo = t;
            } else if (tag.type == test::flvAudio) {
                if (lastAudio >= 0 && t <= lastAudio) steps++;
                // A seam may leave less than a picture's time where the video ran longer.
                if (lastAudio >= 0 && t - lastAudio > 1000 * mp3Frame + 40) audioGaps++;
                lastAudio = t;
            }
        }
        EXPECT_EQ(steps, 0);
        EXPECT_EQ(audioGaps, 0);
        // Both kinds end together, as in a single-file conversion.
        if (inputPictures > 0) EXPECT_NEAR(flv.audio.lastMs + 1000 * mp3Frame, flv.video.lastMs + 40, 60);

        const test::DecodedOutput decoded = test::DecodeOutput(out);
        EXPECT_EQ(decoded.decodeErrors, 0);
        EXPECT_NEAR(decoded.videoFrames, inputPictures, 1);
    }
}

// An output time past the int range of milliseconds reaches the progress handler as the largest
// one instead of a wrapped, negative time.
TEST_F(RunStreams, ProgressTimeBeyondIntMillisecondsIsHeldAtTheLargest)
{
    const std::string in = fixtures::MakeClip(dir.str(), fixtures::AudioOnlyClip());
    struct Case {
        const char* offset;
        int atLeastMs, atMostMs;
    };
    const Case cases[] = {
        {"10", 10900, 11200},
        {"3000000", INT32_MAX, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        TCustomFFmpeg job;
        std::vector<int> times;
        job.OnRunProgress = [&](TCustomFFmpeg&, int, int, int ms, float, float, int64_t, int) { times.push_back(ms); };
        ASSERT_EQ(test::ConvertWords(job, std::string("-itsoffset ") + c.offset + " -i " + in + " " + DefaultPreset() +
                                              " " + dir.file("late.flv")),
                  "");
        ASSERT_FALSE(times.empty());
        EXPECT_GE(times.back(), c.atLeastMs);
        EXPECT_LE(times.back(), c.atMostMs);
    }
}

// The video buffer bound of the first MPEG program-stream system header, in KiB (the bound of
// the video stream, or of all video streams on DVD); -1 without one.
int SystemHeaderVideoBufferKiB(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i + 12 < bytes.size(); i++) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || bytes[i + 3] != 0xBB) continue;
        const size_t end = std::min(bytes.size(), i + 6 + ((bytes[i + 4] << 8) | bytes[i + 5]));
        for (size_t e = i + 12; e + 2 < end && (bytes[e] & 0x80); e += 3) {
            const int id = bytes[e];
            if (id == 0xE0 || id == 0xB9) return ((bytes[e + 1] & 0x1F) << 8) | bytes[e + 2];
        }
        return -1;
    }
    return -1;
}

// The targets' video encoders state their buffer size, and the program-stream muxer takes it
// from there instead of guessing: no warning, and a given size shows in the system header.
TEST_F(RunStreams, TargetsHandTheVideoBufferSizeToTheMuxer)
{
    struct Case {
        const char* target;
        const char* extra;
        int bufferKiB;  // in the system header; -1: not checked (VCD writes a fixed bound)
    };
    const Case cases[] = {
        {"pal-vcd", "", -1},
        {"pal-svcd", "", 230},
        {"pal-dvd", "", 230},
        // 1000000 bits: 122 KiB of buffer and the muxer's 6 KiB of room.
        {"pal-svcd", "-bufsize 1000000", 128},
        {"pal-dvd", "-bufsize 1000000", 128},
    };
    const std::string in = fixtures::MakeClip(dir.str(), fixtures::TsClip());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.extra);
        const std::string out = dir.file(std::string(c.target) + ".mpg");
        LogLines log;
        TCustomFFmpeg job;
        ASSERT_EQ(test::ConvertWords(job, "-i " + in + " -target " + c.target + " " + c.extra + " " + out), "");
        EXPECT_EQ(log.Count("VBV buffer size not set"), 0) << log.All();
        if (c.bufferKiB >= 0) EXPECT_EQ(SystemHeaderVideoBufferKiB(out), c.bufferKiB);
        const test::DecodedOutput decoded = test::DecodeOutput(out);
        EXPECT_GT(decoded.videoFrames, 20);
        EXPECT_EQ(decoded.decodeErrors, 0);
    }
}

// File positions of the packets of the first stream of `type`, in file order.
std::vector<int64_t> PacketPositions(const std::string& path, AVMediaType type)
{
    std::vector<int64_t> positions;
    AVFormatContext* ic = nullptr;
    if (ff::avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return positions;
    {
        std::lock_guard<std::mutex> lock(CodecLock());
        ff::avformat_find_stream_info(ic, nullptr);
    }
    int index = -1;
    for (unsigned i = 0; i < ic->nb_streams && index < 0; i++)
        if (ic->streams[i]->codecpar->codec_type == type) index = static_cast<int>(i);
    AVPacket* pkt = ff::av_packet_alloc();
    while (ff::av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == index) positions.push_back(pkt->pos);
        ff::av_packet_unref(pkt);
    }
    ff::av_packet_free(&pkt);
    ff::avformat_close_input(&ic);
    return positions;
}

// A packet the bitstream filter refuses is reported and written as it came, once per packet;
// with "xerror" the refusal ends the run with that report.
TEST_F(RunStreams, ARefusedPacketIsReportedAndWrittenUnfiltered)
{
    fixtures::ClipSpec clipSpec = fixtures::Mp4Clip();
    clipSpec.name = "bad-nal.mp4";
    const std::string in = fixtures::MakeClip(dir.str(), clipSpec);
    const std::vector<int64_t> positions = PacketPositions(in, AVMEDIA_TYPE_VIDEO);
    ASSERT_GT(positions.size(), 10u);
    {
        // The 5th picture's first unit claims more bytes than the packet holds.
        std::fstream file(in, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(positions[4]);
        file.write("\xFF\xFF\xFF\xF0", 4);
    }
    const std::vector<std::vector<uint8_t>> source = test::StreamPayloads(in, AVMEDIA_TYPE_VIDEO);
    const std::string report = "h264_mp4toannexb failed for stream 0, codec copy";
    const std::string words = "-i " + in + " -vcodec copy -an -vbsf h264_mp4toannexb ";

    LogLines log;
    TCustomFFmpeg job;
    const std::string out = dir.file("annexb.nut");  // keeps every packet as written
    ASSERT_EQ(test::ConvertWords(job, words + out), "");
    EXPECT_EQ(log.Count(report), 1) << log.All();
    const std::vector<std::vector<uint8_t>> written = test::StreamPayloads(out, AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(written.size(), source.size());
    EXPECT_EQ(written[4], source[4]);
    for (size_t i = 0; i < written.size(); i++) {
        if (i == 4) continue;
        ASSERT_GE(written[i].size(), 4u);
        EXPECT_EQ(written[i][0] | written[i][1], 0) << i;  // a start code, not a length
    }

    TCustomFFmpeg strict;
    const std::string refusal = test::ConvertWords(strict, "-xerror " + words + dir.file("strict.nut"));
    EXPECT_EQ(refusal.rfind(report, 0), 0u) << refusal;
}

// Joined inputs pass through the output stream's bitstream filters as the first input does.
TEST_F(RunStreams, JoinedInputsGoThroughTheBitstreamFilters)
{
    std::vector<std::string> inputs;
    for (const char* name : {"j1.mp4", "j2.mp4"}) {
        fixtures::ClipSpec clipSpec = fixtures::Mp4Clip();
        clipSpec.name = name;
        inputs.push_back(fixtures::MakeClip(dir.str(), clipSpec));
    }
    const size_t perInput = test::StreamPayloads(inputs[0], AVMEDIA_TYPE_VIDEO).size();
    ASSERT_GT(perInput, 10u);
    const std::string out = dir.file("joined-annexb.nut");
    TCustomFFmpeg job;
    ASSERT_EQ(ConvertJoined(job, inputs, "-vcodec copy -an -vbsf h264_mp4toannexb", out), "");
    const auto written = test::StreamPayloads(out, AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(written.size(), 2 * perInput);
    for (size_t i = 0; i < written.size(); i++) {
        ASSERT_GE(written[i].size(), 4u);
        // The filter starts every packet with a four-byte start code instead of a length.
        EXPECT_EQ(std::vector<uint8_t>(written[i].begin(), written[i].begin() + 4), (std::vector<uint8_t>{0, 0, 0, 1}))
            << "packet " << i;
    }
}

// The segment types of one DVB subtitle packet, in order (after the data identifier and the
// stream id when the packet has them).
std::vector<int> DvbSegmentTypes(const std::vector<uint8_t>& p)
{
    std::vector<int> types;
    for (size_t i = p.size() > 2 && p[0] == 0x20 ? 2 : 0; i + 6 <= p.size() && p[i] == 0x0F; i += 6 + ((p[i + 4] << 8) | p[i + 5]))
        types.push_back(p[i + 1]);
    return types;
}

// Every DVB subtitle goes out as a packet that shows it and one that clears it: the second holds
// a page without regions or pictures.
TEST_F(RunStreams, DvbSubtitlesAreShownThenCleared)
{
    // The decoder keeps a DVB page for its 30 s time-out, so the cues lie further apart.
    const std::string in = fixtures::MakeDvbSubtitleClip(dir.str(), "dvb.ts", 32.0, {{0.2, 600}, {30.5, 500}});
    const std::string out = dir.file("dvb-out.ts");
    TCustomFFmpeg job;
    LogLines log;
    // Cues 30 s apart are no jump in time here.
    ASSERT_EQ(test::ConvertWords(job, "-dts_delta_threshold 100 -i " + in + " -vn -scodec dvbsub " + out), "")
        << log.All();
    const auto packets = test::StreamPayloads(out, AVMEDIA_TYPE_SUBTITLE);
    ASSERT_EQ(packets.size(), 4u);
    constexpr int page = 0x10, region = 0x11, object = 0x13, end = 0x80;
    for (size_t i = 0; i < packets.size(); i++) {
        SCOPED_TRACE(i);
        const std::vector<int> types = DvbSegmentTypes(packets[i]);
        const auto has = [&](int type) { return std::find(types.begin(), types.end(), type) != types.end(); };
        EXPECT_TRUE(has(page));
        EXPECT_TRUE(has(end));
        const bool shows = i % 2 == 0;
        EXPECT_EQ(has(region), shows);
        EXPECT_EQ(has(object), shows);
    }
}

}  // namespace
}  // namespace quorlane
