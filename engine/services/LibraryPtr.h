// Owning pointers for the library objects the engine keeps: each deleter calls the library's own
// free function.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "FFmpegEntryPoints.h"
#include "FFmpegLoader.h"

namespace quorlane {

struct FrameFree {
    void operator()(AVFrame* f) const { ff::av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { ff::av_packet_free(&p); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { ff::swr_free(&s); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { ff::sws_freeContext(s); }
};
struct AudioFifoFree {
    void operator()(AVAudioFifo* f) const { ff::av_audio_fifo_free(f); }
};
struct LibFree {
    void operator()(void* p) const { ff::av_free(p); }
};
// Codec contexts open and close under CodecLock. The library never frees the two-pass statistics
// handed to an encoder (stats_in), so they go with it.
struct CodecContextCloser {
    void operator()(AVCodecContext* c) const
    {
        std::lock_guard<std::mutex> lock(CodecLock());
        if (c) ff::av_freep(&c->stats_in);
        ff::avcodec_free_context(&c);
    }
};
struct BsfFree {
    void operator()(AVBSFContext* b) const { ff::av_bsf_free(&b); }
};
struct BufferPoolFree {
    void operator()(AVBufferPool* p) const { ff::av_buffer_pool_uninit(&p); }
};
// Closes the input with its I/O (a demuxer opened with avformat_open_input).
struct InputContextClose {
    void operator()(AVFormatContext* c) const { ff::avformat_close_input(&c); }
};
// Frees a muxer's context; its I/O is closed by whoever opened it.
struct FormatContextFree {
    void operator()(AVFormatContext* c) const { ff::avformat_free_context(c); }
};
// A muxer's context whose I/O was opened with avio_open.
struct OutputContextClose {
    void operator()(AVFormatContext* c) const
    {
        if (c->pb) ff::avio_closep(&c->pb);
        ff::avformat_free_context(c);
    }
};
struct DictionaryFree {
    void operator()(AVDictionary* d) const { ff::av_dict_free(&d); }
};
struct FilterGraphFree {
    void operator()(AVFilterGraph* g) const { ff::avfilter_graph_free(&g); }
};
struct MyFileClose {
    void operator()(my_file* f) const { ff::my_fclose(f); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextCloser>;
using BsfPtr = std::unique_ptr<AVBSFContext, BsfFree>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolFree>;
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextClose>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextFree>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextClose>;
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryFree>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoFree>;
using LibBytes = std::unique_ptr<uint8_t, LibFree>;

// An owning field that reads as the plain pointer it holds, for the job's long-standing fields
// whose many readers take plain pointers. Only reset() and release() change it.
template <class T, class D>
class TOwningField : public std::unique_ptr<T, D> {
public:
    using std::unique_ptr<T, D>::unique_ptr;
    using std::unique_ptr<T, D>::operator=;
    operator T*() const { return this->get(); }
};

}  // namespace quorlane
