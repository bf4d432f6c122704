// The job's option state: creation, the defaults routine, reset, release and the
// direct setters of the engine component.
#include <cmath>

#include "FFmpeg.h"
#include "FFmpegLoader.h"
#include "FFmpegLogger.h"
#include "FrameHook.h"
#include "MyUtils.h"

namespace quorlane {

// The hook list is created before anything else. RecordingTimeMs is set here because Defaults
// leaves it alone: Defaults only sets recording_time to its no-limit value.
TCustomFFmpeg::TCustomFFmpeg() : hooks_(std::make_unique<TFrameHookList>())
{
    InitOptionContexts(option_contexts_);
    Defaults();
    RecordingTimeMs = -1;
}

TCustomFFmpeg::~TCustomFFmpeg()
{
    // Nothing was allocated through the libraries unless they were loaded when it was.
    ReleaseJob();
}

void TCustomFFmpeg::Reset()
{
    // When the converter libraries are not loaded, Reset returns at once. Nothing is released, no
    // defaults are applied and the run flags keep their values.
    if (!FFLoader().Loaded(ConverterLibraries)) return;
    // Release runs before Defaults, so the release routines still see the current counts and
    // tables that Defaults is about to zero.
    ReleaseJob();
    Defaults();
    JoinMode = false;
    Running = false;
    StopRequested = false;
    Finished = false;
    Terminated = false;
    ErrorOccurred = false;
    ErrorMessage.clear();
    RecordingTimeMs = -1;
    // ReleaseJob freed the option contexts, so they are allocated again. This uses the
    // scaler_flags that Defaults has just set back to SWS_BICUBIC.
    AllocOptionContexts(option_contexts_, scaler_flags);
}

size_t TCustomFFmpeg::HookCount() const { return hooks_->Count(); }

void TCustomFFmpeg::ReleaseJob()
{
    ReleaseRunBuffers();  // the run's tables and buffers (FFmpegRunRelease.cpp)
    ReleaseInputFiles();
    ReleaseOutputFiles();
    // These contexts are freed on every release. Only Reset allocates them again, so after the
    // destructor or a release alone they stay freed.
    FreeOptionContexts(option_contexts_);
    // Plug-in hooks: each hook's "Release", then the list is empty (modules stay loaded).
    hooks_->ReleaseAll();
    // The hook list was emptied just above, so no plug-in hook is in use any longer.
    hooks_used = false;
    HookRunner.Reset();       // the time ranges go; the callbacks stay wired
    PreviewState.Release();   // the preview window closes
    ResetConverter(HookConverter);
    ResetConverter(PreviewConverter);
}

// Sets every option to its starting value, then the run's own defaults. The run flags (Running,
// Terminated, errors) and RecordingTimeMs are left untouched; Reset and the constructor set those
// themselves.
void TCustomFFmpeg::Defaults()
{
    // ---- Files and lists ----
    input_count = 0;
    for (auto& o : input_ts_offsets) o = 0;
    // AV_NOPTS_VALUE marks each input as having no start cut given.
    for (auto& c : input_start_cuts) c = AV_NOPTS_VALUE;
    for (auto& row : input_rotations)
        for (auto& cell : row) cell = 0;
    for (auto& row : input_ts_scales)
        for (auto& cell : row) cell = 0.0;
    for (auto& d : forced_decoders) d = nullptr;
    forced_decoder_count = 0;
    output_count = 0;
    for (auto& e : chosen_encoders) e = nullptr;
    chosen_encoder_count = 0;
    for (auto& m : stream_maps) m = TStreamMap{};
    stream_map_count = 0;
    for (auto& m : metadata_maps) m = TMetaDataMap{};
    metadata_map_count = 0;
    input_format = nullptr;
    output_format = nullptr;

    // ---- Video ----
    frame_width = 0;
    frame_height = 0;
    aspect_ratio = 0.0;
    aspect_ratio_given = false;
    // -1 is AV_PIX_FMT_NONE, meaning no pixel format was chosen. pixel_format_given records
    // whether one was set explicitly.
    pixel_format = -1;
    pixel_format_given = false;
    pad_top = pad_bottom = pad_left = pad_right = 0;
    // Y 16 and Cb/Cr 128 is black in limited-range YUV, so padding defaults to black.
    pad_color[0] = 16;
    pad_color[1] = 128;
    pad_color[2] = 128;
    crop_top = crop_bottom = crop_left = crop_right = 0;
    // INT32_MAX per stream type means no frame limit.
    for (auto& l : frame_limits) l = 2147483647;
    // A 0/0 rate means no frame rate was given.
    frame_rate = AVRational{0, 0};
    video_qscale = 0.0;
    intra_matrix.reset();
    inter_matrix.reset();
    rc_override.reset();
    no_video = false;
    no_autorotate = false;
    video_discard = 0;
    video_codec.reset();
    video_copy = false;
    video_tag = 0;
    same_quality = false;
    deinterlace = false;
    top_field_first = -1;
    me_threshold = 0;
    dc_precision = 8;
    intra_only = false;
    video_global_header = 0;
    force_fps = false;
    qp_histogram = false;
    loop_input = false;
    loop_output = -1;
    filter_chain.clear();
    UseFilters = false;
    video_channel = 0;
    tv_standard.reset();
    pgmyuv_mode = false;
    scaler_flags = SWS_BICUBIC;

    // ---- Audio and subtitles ----
    sample_rate = 44100;
    channels = 2;
    sample_rate_given = false;
    channels_given = false;
    sample_format = -1;
    channel_layout = 0;
    audio_qscale = -99999.0;
    no_audio = false;
    audio_codec.reset();
    audio_copy = false;
    audio_tag = 0;
    audio_language.clear();
    // 256 is unity gain in the engine's volume scale, so audio is left unchanged by default.
    volume = 256;
    no_subtitles = false;
    subtitle_codec.reset();
    subtitle_copy = false;
    subtitle_tag = 0;
    subtitle_language.clear();

    // ---- Timing and muxing ----
    recording_time = INT64_MAX;
    start_time = 0;
    input_ts_offset = 0;
    output_timestamp = 0;
    metadata.clear();
    mux_preload = 0.5;
    mux_max_delay = 0.7;
    file_size_limit = 0;
    program_id = 0;
    copy_ts = false;
    shortest = false;
    video_sync = -1;
    audio_sync = 0;
    audio_drift_threshold = 0.1;
    dts_delta_threshold = 10.0;
    copy_initial_non_key = 0;
    rate_emulation = false;
    input_sync = false;

    // ---- Diagnostics and general ----
    hex_dump = false;
    packet_dump = false;
    psnr = false;
    pass = 0;
    pass_log_prefix.clear();
    vstats_name.reset();
    exit_on_error = false;
    verbosity = 1;
    thread_count = 1;
    hooks_used = false;

    // ---- Holders ----
    for (auto& chain : pending_bitstream_filters) chain.clear();
    for (auto& file : bitstream_filters)
        for (auto& chain : file) chain.clear();
    ErrorText.clear();
    PreviewState.SetPreviewFlags(0);

    // Runs last, so the run's own defaults apply after all the option fields.
    ResetRunDefaults();
}

// ---- Direct setters ----

void TCustomFFmpeg::SetStartOffset(int64_t value)
{
    // Zero and negative values are ignored, so this setter cannot set start_time back to 0; only
    // Defaults does that.
    if (value > 0) start_time = value;
}

void TCustomFFmpeg::SetProgramId(int value)
{
    if (value >= 0) program_id = value;
}

void TCustomFFmpeg::SetRecordingTime(int64_t value)
{
    if (value <= 0) return;
    recording_time = value;
    // recording_time is in µs and RecordingTimeMs in ms, clamped to int. For example, 5,000,000 µs
    // gives 5000 ms, while 3,000,000,000,000 µs gives 3,000,000,000 ms, which exceeds INT32_MAX
    // and becomes 2147483647.
    RecordingTimeMs = value / 1000 > INT32_MAX ? INT32_MAX : static_cast<int>(value / 1000);
}

void TCustomFFmpeg::SetRecordingTimeMs(int value)
{
    if (value <= 0) return;
    // Widening before the multiply keeps large values exact. For example, 3,000,000 ms times 1000
    // is 3e9, which would overflow int but fits int64_t.
    recording_time = static_cast<int64_t>(value) * 1000;
    RecordingTimeMs = value;
}

void TCustomFFmpeg::SetAudioVolume(int value)
{
    // Zero is accepted here, unlike the time setters.
    if (value >= 0) volume = value;
}

// Any value is stored without a range check.
void TCustomFFmpeg::SetAudioSyncMethod(int value) { audio_sync = value; }
void TCustomFFmpeg::SetVideoSyncMethod(int value) { video_sync = value; }

void TCustomFFmpeg::SetMuxMaxDelay(double value)
{
    if (value > 0) mux_max_delay = value;
}

void TCustomFFmpeg::SetMuxPreload(double value)
{
    if (value > 0) mux_preload = value;
}

void TCustomFFmpeg::SetMetadata(const std::string& key, const std::string& value)
{
    // Each call appends a pair, so a repeated key adds a second pair rather than replacing the
    // first.
    metadata.push_back(TMetadataPair{key, value});
}

void TCustomFFmpeg::SetVerbosity(int value) { verbosity = value; }

// ---- Formats ("f" and the one-sided setters) ----

namespace {

// "pgmyuv" becomes "image2" and sets pgmyuv_mode.
std::string PgmyuvName(TCustomFFmpeg& job, const std::string& name)
{
    // Only the exact lowercase name is renamed; any other name passes through unchanged.
    if (name != "pgmyuv") return name;
    job.pgmyuv_mode = true;
    LogMessage(&job, llInfo, "pgmyuv format is deprecated, use image2");
    return "image2";
}

}  // namespace

void TCustomFFmpeg::SetFormat(const std::string& value)
{
    // An empty name leaves both formats as they were.
    if (value.empty()) return;
    const std::string name = PgmyuvName(*this, value);
    // Both lookups overwrite their field, so one of them may end up null even when the other
    // succeeds. The call throws only when neither name is found.
    input_format = ff::av_find_input_format(name.c_str());
    output_format = ff::av_guess_format(name.c_str(), nullptr, nullptr);
    if (!input_format && !output_format)
        throw FFmpegException(Format("Unknown input or output format: %s", name.c_str()));
}

void TCustomFFmpeg::SetInputFormat(const std::string& value)
{
    if (value.empty()) return;
    const std::string name = PgmyuvName(*this, value);
    input_format = ff::av_find_input_format(name.c_str());
    if (!input_format) throw FFmpegException(Format("Unknown input format: %s", name.c_str()));
}

void TCustomFFmpeg::SetOutputFormat(const std::string& value)
{
    if (value.empty()) return;
    const std::string name = PgmyuvName(*this, value);
    output_format = ff::av_guess_format(name.c_str(), nullptr, nullptr);
    if (!output_format) throw FFmpegException(Format("Unknown output format: %s", name.c_str()));
}

// ---- Private options recorded for the codec and format opens (FFmpeg 5.1) ----

AVDictionary* TCustomFFmpeg::PendingCodecPrivateOptions(int type) const
{
    // A type outside the option-context range gives null instead of indexing past the array.
    if (type < 0 || type >= OPTION_CONTEXT_TYPES) return nullptr;
    AVDictionary* copy = nullptr;
    // A new dictionary is returned, which the caller owns and frees. The stored options stay in
    // place, and the result is null when nothing was recorded for the type.
    if (option_contexts_.private_codec[type]) ff::av_dict_copy(&copy, option_contexts_.private_codec[type], 0);
    return copy;
}

AVDictionary* TCustomFFmpeg::PendingFormatPrivateOptions() const
{
    AVDictionary* copy = nullptr;
    // This follows the same rule as the codec options: the caller gets an owned copy, or null when
    // no format options were recorded.
    if (option_contexts_.private_format) ff::av_dict_copy(&copy, option_contexts_.private_format, 0);
    return copy;
}

}  // namespace quorlane
