// The player's pieces on their own: picture layout, volume mixing, packet queues, state texts.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "FFmpegLoader.h"
#include "PlayContext.h"
#include "TestSupport.h"

namespace quorlane {
namespace {

// One case pairs a picture aspect and an area with the rectangle LayoutPicture must answer; its
// name becomes the test's suffix.
struct LayoutCase {
    const char* name;
    double aspect;
    int areaWidth, areaHeight;
    PictureRect expected;
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, CentresEvenSizedPicture)
{
    const LayoutCase& c = GetParam();
    const PictureRect r = LayoutPicture(c.aspect, c.areaWidth, c.areaHeight);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.w, c.expected.w);
    EXPECT_EQ(r.h, c.expected.h);
}

// WideOnSquare: 400 / (16/9) = 225, even 224, y = (400 - 224) / 2 = 88. Portrait: 360 × 9/16 =
// 202.5, kept as 202, x = (640 - 202) / 2 = 219. Aspect 0 is taken as square: 200 × 200 at x = 50.
INSTANTIATE_TEST_SUITE_P(
    Player, Layout,
    ::testing::Values(
        // 720 × 576 square samples on 400 × 300: 300 × 1.25 = 375, even 374, centred at 13.
        LayoutCase{"Pal", 720.0 / 576.0, 400, 300, {13, 0, 374, 300}},
        LayoutCase{"WideOnSquare", 16.0 / 9.0, 400, 400, {0, 88, 400, 224}},
        LayoutCase{"Fill", 400.0 / 300.0, 400, 300, {0, 0, 400, 300}},
        LayoutCase{"Portrait", 9.0 / 16.0, 640, 360, {219, 0, 202, 360}},
        LayoutCase{"NoAspectIsSquare", 0.0, 300, 200, {50, 0, 200, 200}}),
    [](const auto& info) { return std::string(info.param.name); });

struct MixCase {
    const char* name;
    int volume;
    int16_t in;
    int16_t expected;
};

class Mix : public ::testing::TestWithParam<MixCase> {};

TEST_P(Mix, ScalesAndClipsWithoutWrapping)
{
    const MixCase& c = GetParam();
    int16_t out[2] = {0, 0};
    // The negated sample checks the negative side, which must clip to -32768 instead of wrapping.
    const int16_t in[2] = {c.in, static_cast<int16_t>(-c.in)};
    MixS16(out, in, 2, c.volume);
    EXPECT_EQ(out[0], c.expected);
    EXPECT_EQ(out[1], c.expected == 32767 ? -32768 : -c.expected);
}

INSTANTIATE_TEST_SUITE_P(Player, Mix,
                         ::testing::Values(MixCase{"Silent", 0, 20000, 0}, MixCase{"Full", 128, 20000, 20000},
                                           MixCase{"Boost", 192, 10000, 15000},
                                           MixCase{"BoostClips", 192, 30000, 32767},
                                           MixCase{"BoostClipsAtTheEdge", 192, 21846, 32767}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlayStates, TextsInTheStatesOrder)
{
    const char* expected[] = {"Play", "Pause", "Resume", "Step", "Stop", "End"};
    // expected is indexed by the enum's value, so its entries must follow the enum's order with
    // psPlay at 0.
    for (int s = psPlay; s <= psEnd; ++s) EXPECT_STREQ(PlayStateText(static_cast<TPlayState>(s)), expected[s]);
}

class PacketQueue : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The char path is widened one byte to one wide character. The libraries are loaded once
        // for the whole suite.
        FFLoader().SetLibraryPath(std::wstring(test::DllDir(), test::DllDir() + std::strlen(test::DllDir())));
        ASSERT_TRUE(FFLoader().Load(PlayerLibraries)) << FFLoader().LastErrMsg();
    }
    // The 0x5A fill lets a test check the payload after it has crossed the queue.
    static PacketPtr Packet(int size, int64_t pts)
    {
        PacketPtr p(ff::av_packet_alloc());
        EXPECT_EQ(ff::av_new_packet(p.get(), size), 0);
        std::memset(p->data, 0x5A, static_cast<size_t>(size));
        p->pts = pts;
        return p;
    }
    TPacketQueue q;
    // Each test calls QueueInit itself; QueueEnd releases whatever it left behind.
    void TearDown() override { QueueEnd(q); }
};

TEST_F(PacketQueue, EmptyWithoutBlockingAnswersZeroAndAbortedAnswersMinusOne)
{
    QueueInit(q);
    PacketPtr out(ff::av_packet_alloc());
    NodeKind kind;
    // The non-blocking get answers 0 on an empty queue instead of waiting.
    EXPECT_EQ(QueueGet(q, out.get(), &kind, false), 0);
    PacketPtr p = Packet(100, 1);
    QueuePut(q, p.get());
    QueueAbort(q);
    // Once aborted, the queue answers -1 even though a packet is still queued, blocking or not.
    EXPECT_EQ(QueueGet(q, out.get(), &kind, false), -1);
    EXPECT_EQ(QueueGet(q, out.get(), &kind, true), -1);
}

TEST_F(PacketQueue, AbortWakesABlockedReader)
{
    QueueInit(q);
    int result = 0;
    std::thread reader([&] {
        PacketPtr out(ff::av_packet_alloc());
        NodeKind kind;
        result = QueueGet(q, out.get(), &kind, true);
    });
    // Whether the reader is already waiting or not, the abort must end its get with -1; a missed
    // wake-up would hang the join.
    QueueAbort(q);
    reader.join();
    EXPECT_EQ(result, -1);
}

TEST_F(PacketQueue, FlushDropsQueuedPacketsAndTheMarkerCarriesTheTarget)
{
    QueueInit(q);
    for (int i = 0; i < 3; ++i) {
        PacketPtr p = Packet(1000, i);
        ASSERT_EQ(QueuePut(q, p.get()), 0);
        // QueuePut takes over the packet's reference and leaves the caller's packet empty.
        EXPECT_EQ(p->data, nullptr);  // the queue took the reference
    }
    // QueueSize counts more than the 3000 payload bytes alone.
    EXPECT_GT(QueueSize(q), 3000);
    QueueFlush(q);
    EXPECT_EQ(QueueSize(q), 0);
    // The marker carries the seek target 2.5. A get hands it back through target, with an empty
    // packet.
    QueuePutMarker(q, NodeKind::Flush, 2.5);
    PacketPtr p = Packet(500, 7);
    QueuePut(q, p.get());

    PacketPtr out(ff::av_packet_alloc());
    NodeKind kind;
    double target = -1;
    // 1 means an item was taken.
    ASSERT_EQ(QueueGet(q, out.get(), &kind, false, &target), 1);
    EXPECT_EQ(kind, NodeKind::Flush);
    EXPECT_DOUBLE_EQ(target, 2.5);
    EXPECT_EQ(out->data, nullptr);
    ASSERT_EQ(QueueGet(q, out.get(), &kind, false, &target), 1);
    EXPECT_EQ(kind, NodeKind::Packet);
    EXPECT_EQ(out->pts, 7);
    ASSERT_EQ(out->size, 500);
    EXPECT_EQ(out->data[499], 0x5A);
    // The caller owns a packet it got and must unref it.
    ff::av_packet_unref(out.get());
    EXPECT_EQ(QueueSize(q), 0);
}

TEST_F(PacketQueue, PacketsCrossThreadsInOrder)
{
    QueueInit(q);
    std::vector<int64_t> seen;
    std::thread reader([&] {
        PacketPtr out(ff::av_packet_alloc());
        NodeKind kind;
        while (QueueGet(q, out.get(), &kind, true) == 1) {
            // The Drain marker ends the reader; without it the blocking get would wait forever and
            // the join would hang.
            if (kind == NodeKind::Drain) break;
            seen.push_back(out->pts);
            ff::av_packet_unref(out.get());
        }
    });
    for (int i = 0; i < 200; ++i) {
        PacketPtr p = Packet(64, i);
        QueuePut(q, p.get());
    }
    QueuePutMarker(q, NodeKind::Drain);
    reader.join();
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
}

}  // namespace
}  // namespace quorlane
