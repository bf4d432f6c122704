// The per-run records of a transcode run: one per input file, per input stream and per output
// stream. They live only while a run lasts; every library object in them has its owner here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FFmpegEntryPoints.h"
#include "LibraryPtr.h"
#include "PictureRotation.h"
#include "TwoPassLog.h"
#include "VideoFilter.h"

namespace quorlane {

// A sample buffer (one pointer per plane when planar) that only grows.
struct TSampleBuffer {
    uint8_t** planes = nullptr;  // av_samples_alloc_array_and_samples
    int capacity = 0;            // samples per channel
    int channels = 0;
    AVSampleFormat format = AV_SAMPLE_FMT_NONE;

    TSampleBuffer() = default;
    TSampleBuffer(const TSampleBuffer&) = delete;
    TSampleBuffer& operator=(const TSampleBuffer&) = delete;
    ~TSampleBuffer() { Free(); }
    // Makes room for `samples` per channel of `fmt` x `ch`; false when memory ran out.
    bool Reserve(int samples, int ch, AVSampleFormat fmt);
    void Free();
};

struct TInputFileState {
    int32_t eof_reached = 0;
    int32_t first_stream = 0;
    int32_t stream_count = 0;
    // First and latest audio or video timestamp read from the file so far, after mending (µs).
    int64_t first_stamp = AV_NOPTS_VALUE;
    int64_t last_stamp = AV_NOPTS_VALUE;
};

struct TInputStreamState {
    int32_t file_index = 0;
    int32_t stream_index = 0;
    AVStream* stream = nullptr;
    int32_t discard = 1;
    int32_t decoding_needed = 0;
    int64_t start_wall_time = 0;
    int64_t next_pts = AV_NOPTS_VALUE;  // µs
    int64_t pts = 0;                    // µs
    int32_t is_start = 1;
    int32_t flushed = 0;
    bool stamped = false;     // a timestamp of this stream has been read
    int64_t stamp_jump = 0;   // µs taken off every timestamp of this stream after damaged jumps
    bool jump_warned = false;
    double quality = 0.0;  // quality of the last decoded picture
    CodecContextPtr decoder;
    // The decoded unit, reused for every packet.
    FramePtr frame;
    // Decoded audio as packed signed 16-bit at the decoder's rate and channel count.
    SwrPtr to_s16;
    int to_s16_rate = 0;
    int to_s16_channels = 0;
    AVSampleFormat to_s16_format = AV_SAMPLE_FMT_NONE;
    TSampleBuffer samples;
    int sample_count = 0;  // samples per channel in `samples` for the unit being dispatched
    // Deinterlacing target; kept between pictures and only grows.
    LibBytes hook_buffer;
    int hook_buffer_size = 0;
    // Turns the decoded pictures as the stream's display matrix says (no turn: pictures pass).
    TPictureRotator rotator;
};

struct TOutputStreamState {
    int32_t table_index = 0;  // position in the run's output-stream table
    int32_t file_index = 0;
    int32_t stream_index = 0;
    int32_t source_index = 0;
    AVStream* stream = nullptr;
    AVCodecContext* encoder = nullptr;  // the job's encoder of this stream (shared by join groups)
    bool copy = false;                  // stream copy: packets pass through
    int32_t encoding_needed = 0;
    int32_t frame_number = 0;
    TInputStreamState* sync_source = nullptr;
    int64_t sync_pts = 0;
    int64_t mux_end = AV_NOPTS_VALUE;  // end of the last written packet, stream time base
    int64_t muxed_bytes = 0;           // payload handed to the muxer, queued for interleaving or written
    // Last encoded packet's quality (lambda) and picture type, from the encoder's side data.
    int last_quality = -1;
    int last_pict_type = 0;
    uint64_t last_error[3] = {};

    // Video.
    int32_t needs_scaling = 0;
    FramePtr scaled_picture;  // frame holding the encoder input picture
    FramePtr picture_ref;     // the decoded picture (or a cropped view) handed to the encoder
    FramePtr last_picture;    // SWF: the last picture sent, repeated while the sound goes on
    BufferPoolPtr picture_pool;
    int picture_size = 0;
    SwsPtr scaler;
    int32_t scaler_in_height = 0, scaler_in_width = 0, scaler_in_pix_fmt = -1;
    int32_t first_height = 0, first_width = 0;
    int32_t crop_enabled = 0;
    int32_t crop_top = 0, crop_bottom = 0, crop_left = 0, crop_right = 0;
    int32_t first_crop_top = 0, first_crop_bottom = 0, first_crop_left = 0, first_crop_right = 0;
    int32_t pad_enabled = 0;
    int32_t pad_top = 0, pad_bottom = 0, pad_left = 0, pad_right = 0;
    int pad_color[3] = {16, 128, 128};  // Y, Cb, Cr in the encoder's pictures

    // Audio.
    int32_t needs_resampling = 0;
    SwrPtr resampler;  // packed s16 at the decoder's rate -> encoder format, layout and rate
    AudioFifoPtr audio_fifo;
    TSampleBuffer converted;
    FramePtr audio_frame;  // one encoder frame
    int audio_frame_capacity = 0;

    bool encoder_flushed = false;
    // Picture time (encoder time-base units) left out after pictures stood longer than a hold may.
    int64_t sync_skip = 0;
    bool hold_warned = false;
    // FLV: a packet came past the format's 32-bit millisecond clock; the rest of the stream is left out.
    bool clock_full = false;
    int last_packet_bytes = 0;  // bytes the encoder gave for the last picture or frame

    // Pass 1: the statistics log the encoder's text is appended to.
    TwoPassFile pass_log_file;
    // The "vfilters" graph between the decoder and this stream's encoder, and the picture taken
    // from it.
    std::unique_ptr<TVideoFilterGraph> filters;
    FramePtr filtered_picture;
    // Web outputs: the source's pictures made 8-bit BT.709 ones before cropping, scaling and the
    // "vfilters" graph (none when the scaler's plain conversion is right), and the picture taken
    // from it.
    std::unique_ptr<TVideoFilterGraph> colour;
    std::string colour_chain;
    FramePtr coloured_picture;
    // Pass 1: whether the encoder's statistics were appended after any packet (an encoder that
    // gives them only once it is drained, like libvpx, gets them appended then).
    bool pass_stats_written = false;
    // Bitstream filter chain; none when the stream has no filter.
    BsfPtr bsf;
    PacketPtr filtered_packet;
    PacketPtr unfiltered_packet;  // the packet in the chain, written as it came when the chain fails
    std::vector<std::string> bsf_names;
};

}  // namespace quorlane
