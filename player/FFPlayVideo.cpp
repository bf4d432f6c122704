// Pictures: the video and subtitle decoding threads, the picture slot, the refresh timer and
// frame timing, the surface (window, renderer, texture) and drawing, the waveform and the hook.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "DisplayRotation.h"
#include "PlayContext.h"

namespace quorlane {

using namespace std::chrono_literals;

namespace {
// Microseconds from FFmpeg's monotonic clock. NextRefresh, ShownTime, RunWaitSince and OpenedTime
// are all compared in this unit.
int64_t NowUs() { return ff::av_gettime_relative(); }
// The renderer of the picture being presented, for ReadRenderedPixels inside OnPresent.
thread_local SDL_Renderer* presenting = nullptr;
}  // namespace

// Fits a picture of display aspect `aspect` into the area and centres it, with even sides.
// Example: aspect 16/9 in 800 × 600 gives h 600 and w lrint(1066.7) = 1067, cleared to 1066. That
// is wider than 800, so w becomes 800 and h becomes 450. The result is {0, 75, 800, 450}.
PictureRect LayoutPicture(double aspect, int areaWidth, int areaHeight)
{
    // A zero or negative aspect is treated as square instead of dividing by it below.
    if (aspect <= 0) aspect = 1;
    int h = areaHeight;
    // Clearing the low bit keeps the side even, so the half-size chroma planes cover it exactly.
    int w = static_cast<int>(std::lrint(h * aspect)) & ~1;
    if (w > areaWidth) {
        w = areaWidth;
        h = static_cast<int>(std::lrint(w / aspect)) & ~1;
    }
    return PictureRect{(areaWidth - w) / 2, (areaHeight - h) / 2, w, h};
}

// ---- subtitles ----------------------------------------------------------------------------------

namespace {

// Turns one ARGB palette entry into AYUV with 10-bit fixed-point weights, keeping alpha as it is.
// White (255,255,255) gives Y 235, U 128, V 128. Black gives Y 16, U 128, V 128.
uint32_t PaletteToAyuv(uint32_t argb)
{
    const int a = (argb >> 24) & 0xFF, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    const int y = (263 * r + 517 * g + 101 * b + 16896) >> 10;
    const int u = ((-152 * r - 298 * g + 450 * b + 511) >> 10) + 128;
    const int v = ((450 * r - 377 * g - 74 * b + 511) >> 10) + 128;
    auto clip = [](int x) { return static_cast<uint32_t>(std::clamp(x, 0, 255)); };
    return (static_cast<uint32_t>(a) << 24) | (clip(y) << 16) | (clip(u) << 8) | clip(v);
}

// Mixes oldValue and newValue by alpha/255, where newValue is a sum of 2^shift samples and is
// averaged by the same division. Example: alpha 128, old 100, new 200, shift 0 gives (12700 +
// 25600) / 255 = 150. Alpha 0 keeps old; alpha 255 gives new / 2^shift.
int Blend(int alpha, int oldValue, int newValue, int shift)
{
    return (oldValue * (1 << shift) * (255 - alpha) + newValue * alpha) / (255 * (1 << shift));
}

// Blends one bitmap rectangle (palette already AYUV) into a YUV420P picture.
void BlendSubtitle(AVFrame* pic, const AVSubtitleRect* rect)
{
    // The rectangle is shrunk to at most the picture's size.
    const int W = pic->width, H = pic->height;
    int w = std::clamp(rect->w, 0, W), h = std::clamp(rect->h, 0, H);
    // The rectangle is then moved inward, not cropped, so it lies wholly inside. Example: picture
    // width 720, rect w 200 at x 600 gives x0 = 520.
    int x0 = std::clamp(rect->x, 0, W - w), y0 = std::clamp(rect->y, 0, H - h);
    // data[1] holds the palette, already turned into AYUV by SubtitleThread. data[0] holds one
    // palette index byte per pixel.
    const auto* pal = reinterpret_cast<const uint32_t*>(rect->data[1]);
    auto at = [&](int x, int y) { return pal[rect->data[0][y * rect->linesize[0] + x]]; };
    for (int y = 0; y < h; ++y) {
        uint8_t* row = pic->data[0] + (y0 + y) * pic->linesize[0] + x0;
        for (int x = 0; x < w; ++x) {
            const uint32_t p = at(x, y);
            // Each luma sample is blended with its own pixel's alpha; shift 0 because it is a
            // single sample.
            row[x] = static_cast<uint8_t>(Blend(p >> 24, row[x], (p >> 16) & 0xFF, 0));
        }
    }
    // chroma: one value per 2 × 2 block of the picture; partial blocks at the edges.
    for (int cy = y0 / 2; cy <= (y0 + h - 1) / 2 && h > 0; ++cy) {
        // Chroma cells run from the one holding the first pixel to the one holding the last. The w
        // > 0 and h > 0 tests keep an empty rectangle from entering the loops.
        for (int cx = x0 / 2; cx <= (x0 + w - 1) / 2 && w > 0; ++cx) {
            int sa = 0, su = 0, sv = 0, n = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    // Position, inside the bitmap, of one of the four luma samples under this
                    // chroma cell. Samples outside the bitmap are skipped, so edge cells average
                    // fewer.
                    const int px = cx * 2 + dx - x0, py = cy * 2 + dy - y0;
                    if (px < 0 || py < 0 || px >= w || py >= h) continue;
                    const uint32_t p = at(px, py);
                    sa += p >> 24;
                    su += (p >> 8) & 0xFF;
                    sv += p & 0xFF;
                    ++n;
                }
            if (n == 0) continue;
            // Sums of 4 or 2 samples are divided by 4 or 2 through the shift. A single sample
            // needs none.
            const int shift = n == 4 ? 2 : (n == 2 ? 1 : 0);
            const int alpha = sa >> shift;
            // Three samples are scaled by 4/3 to look like a four-sample sum, so the same
            // divide-by-4 applies. Example: three U values of 120 sum to 360, become 480, and give
            // 120 after the shift.
            if (n == 3) {  // odd corners: average the three
                su = su * 4 / 3;
                sv = sv * 4 / 3;
            }
            // The three-sample case uses shift 2 with an alpha rebuilt the same way. Example:
            // three alphas of 255 give 765 × 4 / 3 >> 2 = 255.
            const int s = n == 3 ? 2 : shift;
            // The U and V planes are half resolution, so the cell indices address them directly.
            uint8_t* u = pic->data[1] + cy * pic->linesize[1] + cx;
            uint8_t* v = pic->data[2] + cy * pic->linesize[2] + cx;
            *u = static_cast<uint8_t>(std::clamp(Blend(n == 3 ? sa * 4 / 3 >> 2 : alpha, *u, su, s), 0, 255));
            *v = static_cast<uint8_t>(std::clamp(Blend(n == 3 ? sa * 4 / 3 >> 2 : alpha, *v, sv, s), 0, 255));
        }
    }
}

double FrameDuration(const TPlayContext& c)
{
    AVRational rate = c.VideoSt->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = c.VideoSt->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return 0.04;
    return av_q2d(av_inv_q(rate));
}

}  // namespace

// The hook: the picture as a bitmap through OnHook and back into `out` (YUV420P).
bool PlayerCore::HookPicture(TPlayContext& c, AVFrame* frame, double pts, AVFrame* out)
{
    // Returns false when there is no hook, callbacks are off, a conversion context fails or the
    // hook throws. The caller then converts `frame` into `out` itself.
    const THookEvent& hook = c.Settings.OnHook;
    if (!hook || c.CallbacksOff.load()) return false;
    // The buffer is made on first use and kept. sws_getCachedContext reuses the context while
    // sizes and formats stay the same.
    if (!c.HookBuffer) c.HookBuffer = std::make_unique<THookBuffer>();
    THookBuffer& hb = *c.HookBuffer;
    const int w = frame->width, h = frame->height;
    hb.Bitmap.SetSize(w, h);
    hb.ToRGB = ff::sws_getCachedContext(hb.ToRGB, w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                        AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!hb.ToRGB) {
        Log(c, llError, "Cannot initialize the toRGB conversion context");
        return false;
    }
    {
        // The bitmap's canvas stays locked while it is filled and while the hook holds it.
        std::lock_guard canvas(hb.Bitmap.Canvas());
        uint8_t* dst[4] = {hb.Bitmap.ScanLine(0), nullptr, nullptr, nullptr};
        int lines[4] = {hb.Bitmap.RowBytes(), 0, 0, 0};
        ff::sws_scale(hb.ToRGB, frame->data, frame->linesize, 0, h, dst, lines);
        try {
            // The hook gets the picture time in microseconds less StartTime. Example: pts 2.5 with
            // StartTime 0 gives 2500000.
            hook(c.Settings.Sender, &hb.Bitmap, std::llround(pts * 1000000.0) - c.StartTime);
        } catch (const std::exception& e) {
            PlayerCore::Log(c, llError, std::string("Error occurs OnHook: ") + e.what());
            return false;
        }
    }
    // The bitmap, as the hook left it, is converted back at the same size, so `out` must be a
    // YUV420P frame of w × h.
    hb.FromRGB = ff::sws_getCachedContext(hb.FromRGB, w, h, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_YUV420P,
                                          SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!hb.FromRGB) {
        PlayerCore::Log(c, llError, "Cannot initialize the fromRGB conversion context");
        return false;
    }
    const uint8_t* src[4] = {hb.Bitmap.ScanLine(0), nullptr, nullptr, nullptr};
    int lines[4] = {hb.Bitmap.RowBytes(), 0, 0, 0};
    ff::sws_scale(hb.FromRGB, src, lines, 0, h, out->data, out->linesize);
    return true;
}

namespace {

// The subtitle pictures due at `pts`, blended into a picture the slot owns.
bool SubtitleDue(TPlayContext& c, double pts)
{
    // Only the entry at SubRead is tested. Its start and end display times are milliseconds after
    // its Pts. Example: Pts 10.0, start 0, end 2500 is due for 10.0 ≤ pts ≤ 12.5.
    if (!c.SubtitleSt) return false;
    std::lock_guard guard(c.SubLock);
    if (c.SubCount == 0) return false;
    const TSubtitleEntry& e = c.SubQueue[c.SubRead];
    return pts >= e.Pts + e.Sub.start_display_time / 1000.0 && pts <= e.Pts + e.Sub.end_display_time / 1000.0;
}

// Blends every bitmap rectangle of the front entry. Text and styled rectangles are passed over.
// The caller decides, through SubtitleDue, whether it is due.
void BlendDue(TPlayContext& c, AVFrame* pic)
{
    std::lock_guard guard(c.SubLock);
    if (c.SubCount == 0) return;
    const TSubtitleEntry& e = c.SubQueue[c.SubRead];
    for (unsigned i = 0; i < e.Sub.num_rects; ++i)
        if (e.Sub.rects[i]->type == SUBTITLE_BITMAP) BlendSubtitle(pic, e.Sub.rects[i]);
}

}  // namespace

// Returns -1 on abort or a failed scaler, which ends VideoThread. It returns 0 both when the
// picture is placed in the slot and when it is dropped.
int PlayerCore::EnqueuePicture(TPlayContext& c, AVFrame* frame, double pts)
{
    // A picture without a time of its own follows the one before.
    if (!std::isnan(pts))
        c.NextPts = pts;
    else
        pts = c.NextPts;
    // The next missing time is predicted from one frame duration plus half a duration per repeat.
    // Example: d 0.04 with repeat_pict 1 advances NextPts by 0.06.
    const double d = FrameDuration(c);
    c.NextPts += d + frame->repeat_pict * d / 2;

    {
        // Waits until RefreshVideo or EmptySlot frees the one-picture slot, or a stop, step or
        // seek wakes it through SlotCond.
        std::unique_lock guard(c.SlotLock);
        // A seek while paused leaves the waiting picture unshown: this one is dropped for it.
        // A seek the reader has not handed over yet: this picture is of the place left behind.
        c.SlotCond.wait(guard, [&] {
            return c.SlotCount == 0 || c.VideoQueue.Abort.load() || (c.StepPending.load() && c.Paused.load()) ||
                   c.VideoSerial != c.SeekSerial.load();
        });
        // A stop makes the thread end.
        if (c.VideoQueue.Abort.load()) return -1;
        // The slot is still full, or the serial moved on: the picture is dropped, not queued.
        if (c.SlotCount != 0 || c.VideoSerial != c.SeekSerial.load()) return 0;
    }
    // The picture is scaled here to the size it is drawn at, so the play thread uploads and
    // copies no more pixels than the screen shows (a software renderer would scale it again on
    // every frame). Before the surface is open, it keeps its own size.
    int outWidth = frame->width, outHeight = frame->height;
    // Width and Height stay zero until OpenVideoSurface has set them.
    if (c.Width.load() > 0 && c.Height.load() > 0) {
        const PictureRect r = PictureArea(c, frame->width, frame->height);
        // With a quarter turn the texture keeps the coded orientation, so the screen rectangle's
        // sides are swapped. At least 2 keeps the chroma planes non-empty.
        outWidth = std::max(2, RotationSwapsSides(c.Rotation) ? r.h : r.w);
        outHeight = std::max(2, RotationSwapsSides(c.Rotation) ? r.w : r.h);
    }
    AVFrame* slot = c.SlotFrame.get();
    // The slot is filled outside SlotLock. DisplayPicture reads it only when SlotCount is 1, and
    // that is set after the frame is complete.
    ff::av_frame_unref(slot);
    const bool hook = c.Settings.Hook && !c.CallbacksOff.load();
    const bool subtitle = SubtitleDue(c, pts);
    // Full-range YUVJ420P is accepted as it is, since its planes have the same layout.
    const bool planar420 = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
    AVFrame* source = frame;
    // Other formats, a hook or due subtitles need a private YUV420P copy at the source size.
    if (!planar420 || hook || subtitle) {
        // The hook and the subtitles work on the picture at its own size.
        if (!c.WorkFrame) c.WorkFrame.reset(ff::av_frame_alloc());
        AVFrame* work = c.WorkFrame.get();
        // A failed allocation drops this picture without stopping the thread.
        if (!work) return 0;
        ff::av_frame_unref(work);
        work->format = AV_PIX_FMT_YUV420P;
        work->width = frame->width;
        work->height = frame->height;
        if (ff::av_frame_get_buffer(work, 0) < 0) return 0;
        // When the hook ran, `work` already holds its result. Otherwise the frame is converted
        // plainly.
        if (!hook || !PlayerCore::HookPicture(c, frame, pts, work)) {
            c.Scaler = ff::sws_getCachedContext(c.Scaler, frame->width, frame->height,
                                                static_cast<AVPixelFormat>(frame->format), frame->width,
                                                frame->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                                nullptr);
            if (!c.Scaler) {
                PlayerCore::Log(c, llError, "Cannot initialize the conversion context.");
                return -1;
            }
            ff::sws_scale(c.Scaler, frame->data, frame->linesize, 0, frame->height, work->data, work->linesize);
        }
        // Subtitles are blended after the hook, so the hook sees the picture without them.
        if (subtitle) BlendDue(c, work);
        source = work;
    }
    // At the same size the slot only takes a reference to the source's buffers, with no pixel
    // copy.
    if (outWidth == source->width && outHeight == source->height) {
        if (ff::av_frame_ref(slot, source) < 0) return 0;
    } else {
        slot->format = AV_PIX_FMT_YUV420P;
        slot->width = outWidth;
        slot->height = outHeight;
        if (ff::av_frame_get_buffer(slot, 0) < 0) return 0;
        // Two taps, as a renderer's own scaling: the full-quality filters cost about as much as
        // the rest of the drawing.
        c.DisplayScaler = ff::sws_getCachedContext(c.DisplayScaler, source->width, source->height,
                                                   static_cast<AVPixelFormat>(source->format), outWidth, outHeight,
                                                   AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (!c.DisplayScaler) {
            PlayerCore::Log(c, llError, "Cannot initialize the conversion context.");
            return -1;
        }
        ff::sws_scale(c.DisplayScaler, source->data, source->linesize, 0, source->height, slot->data,
                      slot->linesize);
    }
    // Unreferencing `work` leaves the slot's own reference, if it took one, in place.
    if (source != frame) ff::av_frame_unref(source);
    {
        std::lock_guard guard(c.SlotLock);
        // SlotFresh tells DisplayPicture to upload this frame on its next showing. SlotSource
        // sizes keep the pre-scaling size for the aspect.
        c.SlotPts = pts;
        c.SlotSerial = c.VideoSerial;
        c.SlotSourceWidth = frame->width;
        c.SlotSourceHeight = frame->height;
        c.SlotCount = 1;
        c.SlotFresh = true;
    }
    // Woken makes the play thread run RefreshVideo now, instead of at its timer.
    c.AskPlayThread([&c] { c.Woken = true; });
    return 0;
}

void PlayerCore::VideoThread(TPlayContext* cp)
{
    TPlayContext& c = *cp;
    AVCodecContext* dec = c.VideoDec.get();
    FramePtr frame(ff::av_frame_alloc());
    FramePtr held(ff::av_frame_alloc());  // the last picture dropped before a seek target
    PacketPtr pkt(ff::av_packet_alloc());
    // Stream time base in seconds, for turning decoder timestamps into pts.
    const double tb = av_q2d(c.VideoSt->time_base);
    // Seek target in seconds; -1 while no seek is being caught up.
    double target = -1;
    double heldPts = 0;
    // The next decoded picture is to be shown even though playback is paused.
    bool stepping = false;
    bool holding = false;
    for (;;) {
        // While paused the thread polls every 10 ms. A pending step lets one picture through.
        while (c.Paused.load() && !stepping && !c.StepPending.load() && !c.VideoQueue.Abort.load())
            std::this_thread::sleep_for(10ms);
        NodeKind kind;
        double t = -1;
        int serial = 0;
        // A negative result from the blocking QueueGet ends the thread.
        if (QueueGet(c.VideoQueue, pkt.get(), &kind, true, &t, &serial) < 0) break;
        if (kind == NodeKind::Renumber) {
            // The seek failed: playing goes on from here, the waiting picture with it.
            c.VideoSerial = serial;
            {
                std::lock_guard guard(c.SlotLock);
                c.SlotSerial = serial;
            }
            continue;
        }
        // A flush marks a seek. The decoder is reset and the new serial, target time and pts base
        // are taken from the node.
        if (kind == NodeKind::Flush) {
            ff::avcodec_flush_buffers(dec);
            c.VideoSerial = serial;
            target = t;
            if (t >= 0) c.NextPts = t;
            // A step asked for, or a seek made while paused, must still show the first picture at
            // the new place.
            stepping = c.StepPending.exchange(false) || c.Paused.load();
            {
                // A picture decoded before the seek is not shown after it.
                std::lock_guard guard(c.SlotLock);
                if (c.SlotCount == 1) {
                    c.SlotCount = 0;
                    c.SlotFresh = false;
                    ff::av_frame_unref(c.SlotFrame.get());
                }
            }
            // Wakes an EnqueuePicture that waits on the now empty slot.
            c.SlotCond.notify_all();
            holding = false;
            ff::av_frame_unref(held.get());
            // Cleared so RefreshVideo keeps waiting for pictures after a seek from the end.
            c.VideoEnded.store(false);
            continue;
        }
        if (kind == NodeKind::Drain) {
            // A null packet puts the decoder into draining, so receive_frame ends with
            // AVERROR_EOF.
            ff::avcodec_send_packet(dec, nullptr);
        } else {
            ff::avcodec_send_packet(dec, pkt.get());
            ff::av_packet_unref(pkt.get());
        }
        bool stop = false;
        for (;;) {
            const int r = ff::avcodec_receive_frame(dec, frame.get());
            if (r == AVERROR_EOF) {
                // A seek beyond the last picture shows the last one.
                if (holding && EnqueuePicture(c, held.get(), heldPts) < 0) stop = true;
                holding = false;
                ff::av_frame_unref(held.get());
                target = -1;
                stepping = false;
                c.VideoEnded.store(true);
                break;
            }
            // Any other negative result, such as EAGAIN, means the decoder needs the next packet.
            if (r < 0) break;
            const int64_t ts = frame->best_effort_timestamp;
            // A frame without a timestamp gets NaN, which EnqueuePicture replaces with NextPts.
            const double pts = ts != AV_NOPTS_VALUE ? ts * tb : std::nan("");
            // Pictures more than 1 ms before the target are held, not shown; only the latest is
            // kept. Example: with target 12.0, a frame at 11.96 is held and one at 11.999 is
            // shown. A NaN pts is never held.
            if (target >= 0 && pts < target - 0.001) {
                ff::av_frame_unref(held.get());
                ff::av_frame_move_ref(held.get(), frame.get());
                heldPts = pts;
                holding = true;
                continue;
            }
            target = -1;
            holding = false;
            ff::av_frame_unref(held.get());
            // Lets RefreshVideo show this one picture while paused.
            if (stepping) c.ShowOneWhilePaused.store(true);
            const int e = EnqueuePicture(c, frame.get(), pts);
            ff::av_frame_unref(frame.get());
            stepping = false;
            if (e < 0) {
                stop = true;
                break;
            }
        }
        if (stop) break;
    }
}

void PlayerCore::SubtitleThread(TPlayContext* cp)
{
    TPlayContext& c = *cp;
    PacketPtr pkt(ff::av_packet_alloc());
    for (;;) {
        while (c.Paused.load() && !c.SubtitleQueue.Abort.load()) std::this_thread::sleep_for(10ms);
        NodeKind kind;
        if (QueueGet(c.SubtitleQueue, pkt.get(), &kind, true) < 0) break;
        if (kind == NodeKind::Flush) {
            ff::avcodec_flush_buffers(c.SubtitleDec.get());
            continue;
        }
        // Draining is ignored, so nothing is pulled out of the subtitle decoder at the end.
        if (kind == NodeKind::Drain) continue;
        {
            std::unique_lock guard(c.SubLock);
            // Waits for a free entry in the ring of SubtitleSlots. DropSubtitlesBefore signals
            // SubCond when it frees one.
            c.SubCond.wait(guard, [&] { return c.SubCount < SubtitleSlots || c.SubtitleQueue.Abort.load(); });
            if (c.SubtitleQueue.Abort.load()) break;
        }
        // Packet time in seconds; a packet without one counts as 0.
        const double pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts * av_q2d(c.SubtitleSt->time_base) : 0;
        // The entry at SubWrite is free while SubCount < SubtitleSlots. Readers look only at
        // SubCount entries from SubRead, and the count grows only at the end.
        TSubtitleEntry& e = c.SubQueue[c.SubWrite];
        int got = 0;
        const int r = ff::avcodec_decode_subtitle2(c.SubtitleDec.get(), &e.Sub, &got, pkt.get());
        ff::av_packet_unref(pkt.get());
        // Nothing decoded leaves the entry unused for the next packet.
        if (r < 0 || !got) continue;
        // Only graphic subtitles (format 0) are kept; others are freed at once.
        if (e.Sub.format != 0) {
            ff::avsubtitle_free(&e.Sub);
            continue;
        }
        e.Pts = pts;
        for (unsigned i = 0; i < e.Sub.num_rects; ++i) {
            AVSubtitleRect* rect = e.Sub.rects[i];
            if (rect->type != SUBTITLE_BITMAP || !rect->data[1]) continue;
            auto* pal = reinterpret_cast<uint32_t*>(rect->data[1]);
            // Palettes are converted once, in place, so blending reads AYUV directly.
            for (int k = 0; k < rect->nb_colors; ++k) pal[k] = PaletteToAyuv(pal[k]);
        }
        std::lock_guard guard(c.SubLock);
        e.Used = true;
        c.SubWrite = (c.SubWrite + 1) % SubtitleSlots;
        ++c.SubCount;
    }
    // On exit every decoded entry still held is freed and the ring is empty.
    std::lock_guard guard(c.SubLock);
    for (auto& e : c.SubQueue)
        if (e.Used) {
            ff::avsubtitle_free(&e.Sub);
            e.Used = false;
        }
    c.SubCount = 0;
}

// ---- timing ---------------------------------------------------------------------------------------

void PlayerCore::StartRefreshTimer(TPlayContext& c, int delayMs) { c.NextRefresh = NowUs() + std::max(delayMs, 1) * 1000LL; }

// Seconds until the picture at `pts` is due: positive means wait, negative means late. *byAudio
// tells whether it was measured against the heard sound.
double PlayerCore::PictureWait(TPlayContext& c, double pts, bool* byAudio)
{
    if (byAudio) *byAudio = false;
    // Sound from before the latest seek cannot time pictures after it.
    const int serial = c.SeekSerial.load();
    if (c.AudioSt && c.AudioStarted) {
        // The sound leads: a picture is due when its sound is heard. A gap of 10 s or more is
        // not the sound's to correct.
        double clock = 0;
        int heardSerial = -1;
        if (HeardClock(c, clock, heardSerial) == Heard::Sounding && heardSerial == serial &&
            std::fabs(pts - clock) < 10.0) {
            if (byAudio) *byAudio = true;
            // Example: pts 5.20 with the sound heard at 5.15 gives 0.05 s to wait.
            return pts - clock;
        }
    }
    if (!c.HaveShown || c.ShownSerial.load() != serial) return 0;  // the first of a run: at once
    double nominal = pts - c.LastFramePts;
    // A gap outside (0, 2) s, such as a jump or a backward step, is replaced by the last good one.
    // Example: FrameTimer 100.00, gap 0.04 and now 100.01 give 0.03.
    if (nominal <= 0 || nominal >= 2.0) nominal = c.LastDelay.load();
    return c.FrameTimer.load() + nominal - NowUs() / 1000000.0;
}

namespace {

// Subtitle pictures that have had their time, before the picture at `pts` is shown.
void DropSubtitlesBefore(TPlayContext& c, double pts)
{
    // A changed subtitle stream empties the whole ring and starts it again from 0.
    std::lock_guard guard(c.SubLock);
    if (c.SubtitleChanged) {
        for (auto& e : c.SubQueue)
            if (e.Used) {
                ff::avsubtitle_free(&e.Sub);
                e.Used = false;
            }
        c.SubRead = c.SubWrite = c.SubCount = 0;
        c.SubtitleChanged = false;
    } else if (c.SubCount > 0) {
        TSubtitleEntry& first = c.SubQueue[c.SubRead];
        // The front entry goes when its end time has passed, or when the next entry's start has
        // passed. Example: Pts 10.0 with end 2000 ms expires for pts above 12.0. At most one entry
        // goes per call.
        const bool expired = pts > first.Pts + first.Sub.end_display_time / 1000.0;
        bool replaced = false;
        if (c.SubCount > 1) {
            const TSubtitleEntry& second = c.SubQueue[(c.SubRead + 1) % SubtitleSlots];
            replaced = pts > second.Pts + second.Sub.start_display_time / 1000.0;
        }
        if (expired || replaced) {
            ff::avsubtitle_free(&first.Sub);
            first.Used = false;
            c.SubRead = (c.SubRead + 1) % SubtitleSlots;
            --c.SubCount;
        }
    }
    // Wakes SubtitleThread if it waits for a free entry.
    c.SubCond.notify_all();
}

// Frees the slot and wakes an EnqueuePicture waiting to fill it.
void EmptySlot(TPlayContext& c)
{
    {
        std::lock_guard guard(c.SlotLock);
        c.SlotCount = 0;
        c.SlotFresh = false;
        ff::av_frame_unref(c.SlotFrame.get());
    }
    c.SlotCond.notify_all();
}

}  // namespace

// On the play thread, whenever it wakes: shows the waiting picture once it is due and tells when
// to look again.
void PlayerCore::RefreshVideo(TPlayContext& c)
{
    const bool paused = c.Paused.load() != 0;
    const int64_t now = NowUs();
    // Without video, DisplayFrame runs every 40 ms when there is sound; otherwise the loop just
    // looks again every 100 ms.
    if (!c.VideoSt) {
        if (now < c.NextRefresh) return;
        if (c.AudioSt) {
            StartRefreshTimer(c, 40);
            DisplayFrame(c);
        } else {
            StartRefreshTimer(c, 100);
        }
        return;
    }
    bool have;
    double pts;
    int serial;
    {
        // The slot's state is copied under the lock, so the decisions below see one consistent
        // picture.
        std::lock_guard guard(c.SlotLock);
        have = c.SlotCount == 1;
        pts = c.SlotPts;
        serial = c.SlotSerial;
    }
    const int current = c.SeekSerial.load();
    if (have && serial != current) {
        // Decoded before the latest seek: never shown after it (the video thread drops it).
        StartRefreshTimer(c, 10);
        return;
    }
    if (!have) {
        // No picture to wait for the sound with: it starts alone rather than never.
        if (!c.AudioStarted && (c.VideoEnded.load() || now - c.OpenedTime > FirstPictureWait * 1000000))
            StartAudio(c);
        // A decoded picture wakes the loop; after the last one, look now and then.
        StartRefreshTimer(c, c.VideoEnded.load() ? 40 : 10);
        return;
    }
    if (paused) {
        // While paused only a picture asked for by a seek is shown, at once.
        if (!c.ShowOneWhilePaused.exchange(false)) {
            StartRefreshTimer(c, 10);
            return;
        }
    } else {
        // True for the first picture of a run: none shown yet, or none since the latest seek.
        const bool runStart = !c.HaveShown || c.ShownSerial.load() != current;
        if (c.AudioSt && c.AudioDevice.load()) {
            StartAudio(c);  // a picture is ready: the sound may begin
            if (runStart) {
                // The run's first picture waits until its sound is heard (not for ever).
                if (c.RunWaitSerial != current) {
                    c.RunWaitSerial = current;
                    c.RunWaitSince = now;
                }
                double clock = 0;
                int heardSerial = -1;
                // Any heard state of the current serial counts here. PictureWait wants it
                // sounding.
                const bool heard = HeardClock(c, clock, heardSerial) != Heard::None && heardSerial == current;
                // Looks again every 2 ms until the sound is heard or FirstPictureWait seconds have
                // passed since the run began waiting.
                if (!heard && now - c.RunWaitSince < FirstPictureWait * 1000000) {
                    c.NextRefresh = now + 2000;
                    return;
                }
            }
        }
        bool byAudio = false;
        const double wait = PictureWait(c, pts, &byAudio);
        if (wait > 0.001) {
            // Waits are capped at 100 ms so the loop keeps looking. Example: a 0.25 s wait sets
            // NextRefresh to now + 100000.
            c.NextRefresh = now + static_cast<int64_t>(std::min(wait, 0.1) * 1000000.0);
            return;
        }
        // A picture more than a frame behind its sound is dropped when drawing cannot keep up,
        // so the pictures keep the sound's pace; one is still shown every 100 ms at least.
        if (byAudio && !runStart && wait < -std::max(0.03, c.LastDelay.load()) && now - c.ShownTime < 100000) {
            c.LastFramePts = pts;
            ++c.Dropped;
            EmptySlot(c);
            StartRefreshTimer(c, 10);
            return;
        }
        double nominal = pts - c.LastFramePts;
        // A plausible gap between pictures becomes the new LastDelay.
        if (nominal > 0 && nominal < 2.0) c.LastDelay.store(nominal);
        else nominal = c.LastDelay.load();
        // The frame timer keeps the pictures' own pace where the sound does not lead; after a
        // stall it starts again from now rather than rushing the pictures it missed.
        const double due = c.FrameTimer.load() + nominal;
        const double nowSeconds = now / 1000000.0;
        // Example without sound: FrameTimer 10.00, nominal 0.04 and now 10.05 give due 10.04, only
        // 0.01 behind, so FrameTimer becomes 10.04. With sound, or 0.1 s behind, it becomes now.
        c.FrameTimer.store(runStart || nowSeconds - due > 0.1 || c.AudioSt ? nowSeconds : due);
        c.LastFramePts = pts;
    }
    // ShownPts and its clock time let the current position be read between pictures.
    c.ShownPts.store(pts);
    c.ShownPtsTime.store(now);
    c.ShownTime = now;
    if (c.SubtitleSt) DropSubtitlesBefore(c, pts);
    // ShowingSlot is what lets DisplayPicture upload the slot. Other calls only redraw.
    c.ShowingSlot = true;
    DisplayFrame(c);
    c.ShowingSlot = false;
    c.ShownSerial.store(current);
    c.HaveShown = true;
    // The slot is emptied only after drawing, which lets the video thread decode the next picture.
    EmptySlot(c);
    // 40 ms is only the fallback; a newly enqueued picture wakes the loop sooner.
    StartRefreshTimer(c, 40);
}

// ---- the surface ----------------------------------------------------------------------------------

int PlayerCore::OpenVideoSurface(TPlayContext& c)
{
    // The size comes from the link's screen size, else from the decoded picture (sides swapped for
    // a quarter turn), else 640 × 480.
    int w = 640, h = 480;
    TPlayerLink& link = *c.Link;
    if (link.ScreenWidth.load() > 0) {
        w = link.ScreenWidth.load();
        h = link.ScreenHeight.load();
    } else if (c.VideoDec && c.VideoDec->width > 0) {
        w = c.VideoDec->width;
        h = c.VideoDec->height;
        if (RotationSwapsSides(c.Rotation)) std::swap(w, h);
    }
    bool created = false;
    if (!c.Window) {
        if (c.Settings.Window != 0) {
            // Settings.Window is a host window handle. SDL wraps it, and Foreign records that the
            // window is the host's.
            c.Window = sdl::SDL_CreateWindowFrom(reinterpret_cast<const void*>(c.Settings.Window));
            c.Foreign = c.Window != nullptr;
        }
        if (!c.Window) {
            c.Window = sdl::SDL_CreateWindow("Quorlane", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                                             SDL_WINDOW_RESIZABLE);
            c.Foreign = false;
        }
        created = c.Window != nullptr;
    }
    // A host window with no size set yet gives its own size, which is published through the link.
    if (c.Window && c.Foreign && link.ScreenWidth.load() <= 0) {
        // The host's panel decides the size.
        sdl::SDL_GetWindowSize(c.Window, &w, &h);
        link.ScreenWidth.store(w);
        link.ScreenHeight.store(h);
    } else if (c.Window && !created) {
        int cw = 0, ch = 0;
        sdl::SDL_GetWindowSize(c.Window, &cw, &ch);
        if (cw != w || ch != h) sdl::SDL_SetWindowSize(c.Window, w, h);
    }
    if (c.Window && !c.Renderer) {
        // The default renderer is tried first, then the software renderer.
        c.Renderer = sdl::SDL_CreateRenderer(c.Window, -1, 0);
        if (!c.Renderer) c.Renderer = sdl::SDL_CreateRenderer(c.Window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!c.Window || !c.Renderer) {
        Log(c, llError, "SDL: could not set video mode.");
        // A failure closes whatever part was opened, so a later call starts again.
        CloseVideoSurface(c);
        return -1;
    }
    int ow = w, oh = h;
    // The drawable size can differ from the window size, for example on high-density screens. It
    // falls back to the window size.
    if (sdl::SDL_GetRendererOutputSize(c.Renderer, &ow, &oh) != 0) {
        ow = w;
        oh = h;
    }
    c.Width = ow;
    c.Height = oh;
    return 0;
}

// Creates the texture at the size the first picture will be scaled to, and shows a black frame in
// the picture area. It does nothing without a renderer or known picture size.
void PlayerCore::WarmUpSurface(TPlayContext& c)
{
    if (!c.Renderer || !c.VideoSt || !c.VideoDec || c.VideoDec->width <= 0 || c.VideoDec->height <= 0) return;
    const PictureRect r = PictureArea(c, c.VideoDec->width, c.VideoDec->height);
    const int w = std::max(2, RotationSwapsSides(c.Rotation) ? r.h : r.w);
    const int h = std::max(2, RotationSwapsSides(c.Rotation) ? r.w : r.h);
    auto* texture = sdl::SDL_CreateTexture(c.Renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!texture) return;
    // Chroma sides round up, matching the half-size planes of YUV420P.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Y 16 with U and V 128 is black in studio range.
    const std::vector<uint8_t> luma(static_cast<size_t>(w) * h, 16), chroma(static_cast<size_t>(cw) * ch, 128);
    // One chroma buffer serves both U and V, since both are 128.
    sdl::SDL_UpdateYUVTexture(texture, nullptr, luma.data(), w, chroma.data(), cw, chroma.data(), cw);
    sdl::SDL_SetRenderDrawColor(c.Renderer, 0, 0, 0, 255);
    sdl::SDL_RenderClear(c.Renderer);
    SDL_Rect dst{c.Left + r.x, c.Top + r.y, r.w, r.h};
    sdl::SDL_RenderCopyEx(c.Renderer, texture, nullptr, &dst, 0, nullptr, SDL_FLIP_NONE);
    sdl::SDL_RenderPresent(c.Renderer);
    // The first picture is uploaded into it when its size is the same.
    c.Texture = texture;
    c.TextureWidth = w;
    c.TextureHeight = h;
}

void PlayerCore::TakeHostSize(TPlayContext& c)
{
    // Only a host window with display enabled is measured, and only when no size is set yet.
    if (c.Settings.Window == 0 || c.Settings.DisableDisplay) return;
    if (c.Link->ScreenWidth.load() > 0 && c.Link->ScreenHeight.load() > 0) return;
    // The host's window is taken over now, before the play thread runs, so its size is known
    // when Open returns; the play thread draws into it later.
    if (!c.Window) {
        c.Window = sdl::SDL_CreateWindowFrom(reinterpret_cast<const void*>(c.Settings.Window));
        c.Foreign = c.Window != nullptr;
    }
    if (!c.Window || !c.Foreign) return;
    int w = 0, h = 0;
    sdl::SDL_GetWindowSize(c.Window, &w, &h);
    if (w > 0 && h > 0) {
        c.Link->ScreenWidth.store(w);
        c.Link->ScreenHeight.store(h);
    }
}

void PlayerCore::FreeVideo(TPlayContext& c)
{
    // The scaler contexts and the work, slot and hook buffers are released; the surface is left as
    // it is.
    if (c.Scaler) ff::sws_freeContext(c.Scaler);
    c.Scaler = nullptr;
    if (c.DisplayScaler) ff::sws_freeContext(c.DisplayScaler);
    c.DisplayScaler = nullptr;
    c.WorkFrame.reset();
    c.SlotFrame.reset();
    c.HookBuffer.reset();
}

void PlayerCore::CloseVideoSurface(TPlayContext& c)
{
    // The texture is destroyed before the renderer it was created on.
    if (c.Texture) sdl::SDL_DestroyTexture(static_cast<SDL_Texture*>(c.Texture));
    c.Texture = nullptr;
    if (c.Renderer) sdl::SDL_DestroyRenderer(c.Renderer);
    if (c.Window) sdl::SDL_DestroyWindow(c.Window);
    c.Renderer = nullptr;
    c.Window = nullptr;
    c.Foreign = false;
}

void PlayerCore::DisplayFrame(TPlayContext& c)
{
    // The surface is opened on the first draw. The waveform takes the place of pictures when it is
    // on and there is sound.
    if (c.Settings.DisableDisplay) return;
    if (!c.Renderer && OpenVideoSurface(c) < 0) return;
    if (c.AudioSt && c.WaveformOn)
        DisplayWaveform(c);
    else if (c.VideoSt)
        DisplayPicture(c);
}

PictureRect PlayerCore::PictureArea(TPlayContext& c, int pictureWidth, int pictureHeight)
{
    const int width = c.Width.load(), height = c.Height.load();
    double a;
    // AspectRatio below zero fills the area, above zero is taken as the display aspect, and zero
    // uses the stream's own.
    const float wanted = c.Link->AspectRatio.load();
    if (wanted < 0 && width > 0 && height > 0) {
        a = static_cast<double>(width) / height;
    } else if (wanted > 0) {
        a = wanted;
    } else {
        AVRational sar = c.VideoSt->sample_aspect_ratio;
        if (sar.num == 0) sar = c.VideoDec->sample_aspect_ratio;
        a = sar.num != 0 && sar.den != 0 ? av_q2d(sar) : 0;
        if (a <= 0) a = 1;
        // Sample aspect times coded sides. Example: 720 × 576 with 16/15 gives 1.0667 × 1.25 =
        // 1.333.
        a = pictureHeight > 0 ? a * pictureWidth / pictureHeight : 1;
        // A quarter turn inverts the aspect, since the picture is shown on its side.
        if (RotationSwapsSides(c.Rotation)) a = 1 / a;
    }
    return LayoutPicture(a, width, height);
}

namespace {

void Present(TPlayContext& c, int64_t pts)
{
    // `presenting` is set only during OnPresent on this thread, so ReadRenderedPixels works only
    // from inside that callback.
    if (c.Settings.OnPresent && !c.CallbacksOff.load()) {
        presenting = c.Renderer;
        c.Settings.OnPresent(c.Settings.Sender, pts);
        presenting = nullptr;
    }
    sdl::SDL_RenderPresent(c.Renderer);
}

}  // namespace

void PlayerCore::DisplayPicture(TPlayContext& c)
{
    SDL_Renderer* ren = c.Renderer;
    {
        // Upload the waiting picture when the refresh shows it (the slot stays full until then);
        // a redraw for an exposure shows the picture already on screen.
        std::lock_guard guard(c.SlotLock);
        AVFrame* f = c.SlotFrame.get();
        // Only RefreshVideo's showing, with a full and fresh slot, uploads. An exposure redraw
        // reuses the texture.
        if (c.ShowingSlot && c.SlotCount == 1 && c.SlotFresh && f && f->data[0]) {
            // A new texture is made whenever the scaled size changes.
            if (!c.Texture || c.TextureWidth != f->width || c.TextureHeight != f->height) {
                if (c.Texture) sdl::SDL_DestroyTexture(static_cast<SDL_Texture*>(c.Texture));
                c.Texture = sdl::SDL_CreateTexture(ren, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, f->width,
                                                   f->height);
                c.TextureWidth = f->width;
                c.TextureHeight = f->height;
            }
            // The aspect is worked out from the decoded size, not the scaled one.
            c.PictureWidth = c.SlotSourceWidth;
            c.PictureHeight = c.SlotSourceHeight;
            if (c.Texture)
                sdl::SDL_UpdateYUVTexture(static_cast<SDL_Texture*>(c.Texture), nullptr, f->data[0], f->linesize[0],
                                          f->data[1], f->linesize[1], f->data[2], f->linesize[2]);
            c.SlotFresh = false;
            c.HaveShown = true;
        }
    }
    sdl::SDL_SetRenderDrawColor(ren, 0, 0, 0, 255);
    sdl::SDL_RenderClear(ren);
    // Until a picture has been shown the screen stays black.
    if (c.Texture && c.HaveShown) {
        const bool turned = RotationSwapsSides(c.Rotation);
        const PictureRect r = PictureArea(c, c.PictureWidth, c.PictureHeight);
        SDL_Rect dst{c.Left + r.x, c.Top + r.y, r.w, r.h};
        // Example: r = {0, 0, 300, 400} becomes dst {-50, 50, 400, 300}. Turned 90° about its
        // centre, that covers the 300 × 400 area.
        if (turned) {
            // The texture is drawn turned about the rectangle's centre: give it the coded sides.
            dst = SDL_Rect{c.Left + r.x + (r.w - r.h) / 2, c.Top + r.y + (r.h - r.w) / 2, r.h, r.w};
        }
        // SDL turns the texture by c.Rotation degrees about the centre of dst.
        sdl::SDL_RenderCopyEx(ren, static_cast<SDL_Texture*>(c.Texture), nullptr, &dst, c.Rotation, nullptr,
                              SDL_FLIP_NONE);
    }
    // OnPresent gets the shown picture's time in microseconds less StartTime.
    Present(c, std::llround(c.ShownPts.load() * 1000000.0) - c.StartTime);
}

bool ReadRenderedPixels(std::vector<uint8_t>& rgb, int& width, int& height)
{
    // Outside OnPresent there is no renderer here, and the call returns false.
    SDL_Renderer* ren = presenting;
    if (!ren || sdl::SDL_GetRendererOutputSize(ren, &width, &height) != 0) return false;
    // Three bytes per pixel, rows packed at width × 3.
    rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    return sdl::SDL_RenderReadPixels(ren, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), width * 3) == 0;
}

void PlayerCore::DisplayWaveform(TPlayContext& c)
{
    SDL_Renderer* ren = c.Renderer;
    // The sample ring is interleaved: one 16-bit value per channel per frame.
    const int ch = std::max(1, c.Channels);
    const int W = c.Width, H = c.Height;
    int start;
    {
        std::lock_guard guard(c.WaveLock);
        if (!c.Paused.load()) {
            // Bytes waiting to be played become frames, at two bytes per sample.
            int64_t n = c.OutPending.load() / (ch * 2);
            const int64_t callback = c.AudioCallbackTime.load();
            // Time since the last audio callback is turned into frames.
            if (callback != 0) n += (ff::av_gettime() - callback) * c.SampleRate / 1000000;
            // Half the width is taken off so the heard point lands mid-screen, keeping at least W
            // frames back. Example: 2048 frames pending plus 480 for 10 ms at 48000 Hz, less 400
            // for W 800, gives 2128.
            n -= W / 2;
            if (n < W) n = W;
            // The double modulo wraps a negative index back into the ring.
            start = static_cast<int>(((c.RingWrite - n * ch) % WaveRingSize + WaveRingSize) % WaveRingSize);
            // Start at a rising zero crossing with the steepest slope nearby, so the picture stands still.
            int best = start, bestSlope = INT32_MIN;
            // Searches back up to 1000 interleaved samples for a sign change between the fifth and
            // sixth frames ahead. It keeps the one with the largest difference of this sample
            // minus the one nine frames on.
            for (int i = 0; i < 1000; i += ch) {
                const int idx = ((start - i) % WaveRingSize + WaveRingSize) % WaveRingSize;
                const int a = c.Ring[(idx + 4 * ch) % WaveRingSize], b = c.Ring[(idx + 5 * ch) % WaveRingSize];
                const int slope = c.Ring[idx] - c.Ring[(idx + 9 * ch) % WaveRingSize];
                if ((a < 0) != (b < 0) && slope > bestSlope) {
                    bestSlope = slope;
                    best = idx;
                }
            }
            start = best;
            c.LastStart = start;
        } else {
            start = c.LastStart;
        }
    }
    sdl::SDL_SetRenderDrawColor(ren, 0, 0, 0, 255);
    sdl::SDL_RenderClear(ren);
    sdl::SDL_SetRenderDrawColor(ren, 255, 255, 255, 255);
    const int band = H / ch;
    // Each channel gets an equal band, and peaks reach 45% of it either way. Example: H 600 with 2
    // channels gives band 300 and amplitude 135.
    const int amplitude = band * 9 / 20;
    std::vector<SDL_Rect> rects;
    rects.reserve(static_cast<size_t>(W) * ch);
    {
        std::lock_guard guard(c.WaveLock);
        for (int k = 0; k < ch; ++k) {
            const int y1 = c.Top + k * band + band / 2;
            int i = (start + k) % WaveRingSize;
            for (int x = 0; x < W; ++x) {
                // A 16-bit sample is scaled to the band: 32767 × 135 >> 15 = 134.
                const int y = (c.Ring[i] * amplitude) >> 15;
                const int hgt = std::abs(y);
                // One pixel wide bar from the band's centre, up for positive samples and down for
                // negative; zero draws nothing.
                if (hgt > 0) rects.push_back(SDL_Rect{c.Left + x, y < 0 ? y1 - hgt : y1, 1, hgt});
                i = (i + ch) % WaveRingSize;
            }
        }
    }
    if (!rects.empty()) sdl::SDL_RenderFillRects(ren, rects.data(), static_cast<int>(rects.size()));
    // Lines between channel bands.
    for (int k = 1; k < ch; ++k)
        sdl::SDL_RenderDrawLine(ren, c.Left, c.Top + k * band, c.Left + W - 1, c.Top + k * band);
    // The waveform has no picture time, so OnPresent gets -1.
    Present(c, -1);
}

}  // namespace quorlane
