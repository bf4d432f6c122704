// The transcode run: set-up, the main loop that reads packets from the input whose output lags
// most, and the orderly end (drain, trailers, last report).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <thread>

#include "FFmpeg.h"
#include "FFmpegLogger.h"
#include "MyUtils.h"
#include "SwfHeaderFix.h"
#include "UnicodeProtocol.h"

namespace quorlane {

namespace {

// Frees the run tables however the run is left.
struct RunTablesGuard {
    // Called from the destructor, so the run tables are freed both on a normal return from
    // Transcode and when an exception leaves it.
    std::function<void()> release;
    ~RunTablesGuard() { release(); }
};

// std::nearbyint rounds with the current rounding mode, which by default sends halves to the even
// neighbour: 2.5 gives 2 and 3.5 gives 4.
int64_t RoundHalfEven(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

// Gives the output's URL without the Unicode protocol prefix, or an empty string when the context
// has no URL, so the file can be reopened by its file-system name.
std::string SystemNameOf(const AVFormatContext* oc)
{
    std::string name = oc->url ? oc->url : "";
    if (name.compare(0, UnicodePrefixLength, UnicodePrefix) == 0) name.erase(0, UnicodePrefixLength);
    return name;
}

}  // namespace

// Encoded video counts from sync_pts in the encoder's time base, so 250 at 1/25 gives 10.0 s.
// Every other stream counts from the end of what was muxed, and gives 0 until something has been
// muxed.
double TCustomFFmpeg::OutputTime(const TOutputStreamState& ost) const
{
    if (!ost.copy && ost.encoder && ost.encoder->codec_type == AVMEDIA_TYPE_VIDEO)
        return static_cast<double>(ost.sync_pts) * av_q2d(ost.encoder->time_base);
    if (ost.mux_end == AV_NOPTS_VALUE) return 0.0;
    return static_cast<double>(ost.mux_end) * av_q2d(ost.stream->time_base);
}

void TCustomFFmpeg::Transcode()
{
    // Set to true only at the very end of a run that was not stopped, so any throw or early return
    // leaves it false.
    Finished = false;
    PreviewState.SetPreviewInterval(PreviewInterval);
    PreviewState.SetPictureTimeSpacing(PreviewByPictureTime);
    // Declared before anything is allocated, so every later throw still frees the tables.
    RunTablesGuard guard{[this] { FreeRunTables(); }};
    run_packet_.reset(ff::av_packet_alloc());
    run_out_packet_.reset(ff::av_packet_alloc());
    if (!run_packet_ || !run_out_packet_) throw FFmpegException("av_mallocz fail");

    // Both tables must exist before any opening step, since those steps walk run_inputs_ and
    // run_outputs_.
    BuildInputTables();
    BuildOutputTable();
    // Decoders first: a text-subtitle encoder starts from its decoder's header.
    OpenDecoders();
    OpenEncoders();
    // Runs after OpenEncoders, because each chain starts from the codec parameters and the time
    // base that step writes into the output stream.
    SetupBitstreamFilters();
    // Every input clock restarts at 0, with an unknown next timestamp.
    for (auto& ist : run_inputs_) {
        ist->pts = 0;
        ist->next_pts = AV_NOPTS_VALUE;
        ist->is_start = 1;
    }
    // Metadata is mapped before the headers, which carry the metadata into the files.
    ApplyMetadataMaps();
    WriteHeaders();
    WriteListing();

    // Returns on a stop request, a frame, time or size limit, or the end of the inputs.
    RunMainLoop();
    // An output that is going to be deleted is not finished: on a slow disk the drain, the trailer
    // and the header patches would keep the stop waiting for seconds.
    if (Abandoning()) return;

    // Drain the decoders, which also flushes the encoders they feed. Pictures last: an SWF goes on
    // with its last picture until the sound, all written by then, ends.
    for (const bool pictures : {false, true})
        for (size_t i = 0; i < run_inputs_.size(); i++) {
            TInputStreamState& ist = *run_inputs_[i];
            const bool video = ist.stream && ist.stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            // In join mode neither pass filters by type, so the streams are drained in table
            // order.
            if (!JoinMode && video != pictures) continue;
            // A null packet asks DispatchPacket to drain. Streams already flushed at the end of a
            // joined file are skipped.
            if (ist.decoding_needed && !ist.flushed) DispatchPacket(ist, static_cast<int>(i), nullptr);
        }
    // Packets still held by bitstream filters.
    for (auto& ost : run_outputs_)
        if (ost->bsf) WritePacket(*ost, nullptr);

    // In join mode all groups share one context, so only one trailer is written. The std::min also
    // covers a run with no output.
    const int files = JoinMode ? std::min(output_count, 1) : output_count;
    for (int i = 0; i < files; i++) {
        AVFormatContext* oc = output_contexts[i];
        // A failed trailer throws, which skips the SWF repair and the last report.
        const int ret = ff::av_write_trailer(oc);
        if (ret < 0) throw FFmpegException(WriteErrorText("av_write_trailer()", ret));
        // Flushed before the header repair, which reopens the file by name and must see every
        // byte.
        if (oc->pb && !(oc->oformat->flags & AVFMT_NOFILE)) ff::avio_flush(oc->pb);
        // A sound-only SWF keeps the muxer's placeholder length and frame count.
        if (std::strcmp(oc->oformat->name, "swf") == 0 && !(oc->oformat->flags & AVFMT_NOFILE))
            RepairSwfHeader(SystemNameOf(oc));
    }
    Report(true);
    // run_inputs_ended_ is set only when the inputs really ended, not when a limit or a stop ended
    // the run.
    if (!StopRequested && run_inputs_ended_) WarnShortInput();
    Finished = !StopRequested;
}

// Each turn picks an input file, reads one packet from it, shifts and scales its timestamps and
// hands it to DispatchPacket. Progress is reported at ReportInterval.
void TCustomFFmpeg::RunMainLoop()
{
    // Marks the files that answered EAGAIN in the current round, so the choice moves on to other
    // files until a packet arrives or the 10 ms pause clears the marks.
    bool noPacket[MAX_FILES] = {};
    int noPacketCount = 0;
    // In join mode this keeps the file being read from turn to turn, starting with file 0.
    // Otherwise it is chosen again on every turn.
    int fileIndex = 0;
    timer_start = ff::av_gettime();
    int64_t lastReport = timer_start;
    const int outputs = static_cast<int>(run_outputs_.size());
    AVPacket* pkt = run_packet_.get();
    run_inputs_ended_ = false;

    while (!StopRequested) {
        bool limitReached = false;
        // Stays at 1e100 when no output is considered, so the recording-time test cannot stop the
        // run.
        double minOutputTime = 1e100;
        if (!JoinMode) {
            fileIndex = -1;
            double minInputTime = 1e100;
            for (int n = 0; n < outputs; n++) {
                const TOutputStreamState& ost = *run_outputs_[n];
                const TInputStreamState& ist = *run_inputs_[ost.source_index];
                if (noPacket[ist.file_index]) continue;
                const double opts = OutputTime(ost);
                const double ipts = static_cast<double>(ist.pts);
                // Only files that have not ended compete. Their streams still take part in the
                // frame-limit check below.
                if (!run_files_[ist.file_index].eof_reached) {
                    if (ipts < minInputTime) {
                        minInputTime = ipts;
                        // With input_sync the file with the smallest input pts wins. Otherwise the
                        // file feeding the most lagging output wins: outputs at 3.2 s (file 0) and
                        // 5.0 s (file 1) give file 0.
                        if (input_sync) fileIndex = ist.file_index;
                    }
                    if (opts < minOutputTime) {
                        minOutputTime = opts;
                        if (!input_sync) fileIndex = ist.file_index;
                    }
                }
                // Types 0 to 3 index frame_limits in AVMediaType order: video, audio, data,
                // subtitle.
                const int type = ost.stream->codecpar->codec_type;
                // One stream reaching its limit ends the whole run.
                if (type >= 0 && type < 4 && ost.frame_number >= frame_limits[type]) {
                    fileIndex = -1;
                    limitReached = true;
                    break;
                }
            }
        } else {
            // Outputs are stored in groups of run_group_size_, one group per joined input file.
            // Only the current file's group is examined.
            const int first = fileIndex * run_group_size_;
            for (int n = first; n < first + run_group_size_ && n < outputs; n++) {
                const TOutputStreamState& ost = *run_outputs_[n];
                minOutputTime = std::min(minOutputTime, OutputTime(ost));
                const int type = ost.stream->codecpar->codec_type;
                if (type >= 0 && type < 4 && ost.frame_number >= frame_limits[type]) {
                    fileIndex = -1;
                    break;
                }
            }
        }
        if (fileIndex < 0) {
            // Some files answered EAGAIN: clear the marks, wait 10 ms and choose again.
            if (!JoinMode && noPacketCount > 0) {
                noPacketCount = 0;
                for (bool& f : noPacket) f = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            // Every input has ended, unless a frame limit ended the run.
            run_inputs_ended_ = !limitReached && !JoinMode;
            break;
        }
        // recording_time is in microseconds, so 30,000,000 stops the run once the slowest
        // considered output reaches 30.0 s.
        if (static_cast<double>(recording_time) / 1000000.0 <= minOutputTime) break;
        if (file_size_limit != 0) {
            // The packet that would have crossed the limit was held back (WriteMuxerPacket).
            AVIOContext* pb = output_contexts[0]->pb;
            // Ends the run once a packet was held back, or once the first output's byte position
            // has passed the limit.
            if (run_size_full_ || (pb && ff::avio_seek(pb, 0, SEEK_CUR) > file_size_limit)) break;
        }

        Gate.Pass();  // a paused job parks here, between two packets
        // Checked again because a stop may arrive while the job is parked in the gate.
        if (StopRequested) break;
        AVFormatContext* ic = input_contexts[fileIndex];
        const int ret = ff::av_read_frame(ic, pkt);
        // The file has no packet yet: mark it and choose among the others.
        if (ret == AVERROR(EAGAIN)) {
            noPacket[fileIndex] = true;
            noPacketCount++;
            continue;
        }
        // Any other failure counts as the end of this file.
        if (ret < 0) {
            run_files_[fileIndex].eof_reached = 1;
            if (!JoinMode) {
                // With shortest, the first input to end ends the run. Otherwise the ended file
                // drops out of the choice.
                if (shortest) break;
                continue;
            }
            // The end of one joined file: its decoders drain into the shared encoders, and the
            // next file continues the counters and the time line of this group.
            const int f = fileIndex;
            // Each decoder of the ended file is drained and then reset, so it can take the next
            // file's packets. flushed=1 keeps the final drain from dispatching it again.
            for (size_t i = 0; i < run_inputs_.size(); i++) {
                TInputStreamState& ist = *run_inputs_[i];
                if (ist.file_index != f || !ist.decoding_needed) continue;
                DispatchPacket(ist, static_cast<int>(i), nullptr);
                ff::avcodec_flush_buffers(ist.decoder.get());
                ist.flushed = 1;
            }
            // Each stream copies its counters from the same stream one group earlier. Going
            // upwards carries the values to every later group: with a group size of 2, output 2
            // takes from 0, then 4 from the updated 2.
            for (int n = (f + 1) * run_group_size_; n < outputs; n++) {
                run_outputs_[n]->sync_pts = run_outputs_[n - run_group_size_]->sync_pts;
                run_outputs_[n]->frame_number = run_outputs_[n - run_group_size_]->frame_number;
                run_outputs_[n]->mux_end = run_outputs_[n - run_group_size_]->mux_end;
            }
            // The next file starts where the later of the carried audio and this group's outputs
            // ends.
            double endTime = CarryAudioToNextGroup(f);
            for (int n = f * run_group_size_; n < (f + 1) * run_group_size_ && n < outputs; n++)
                endTime = std::max(endTime, OutputTime(*run_outputs_[n]));
            if (f >= input_count - 1) {
                run_inputs_ended_ = true;
                break;
            }
            // Shifts the next file onto the joined time line: an endTime of 12.48 s adds
            // 12,480,000 µs.
            input_ts_offsets[f + 1] += RoundHalfEven(endTime * 1000000.0);
            // A start cut, if one was set, moves by the same amount.
            if (input_start_cuts[f + 1] != AV_NOPTS_VALUE)
                input_start_cuts[f + 1] += RoundHalfEven(endTime * 1000000.0);
            fileIndex = f + 1;
            continue;
        }
        noPacketCount = 0;
        for (bool& f : noPacket) f = false;

        // Dumps with the packet's own stream, or with stream 0 when the index is out of range.
        if (packet_dump)
            ff::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt, hex_dump,
                                 pkt->stream_index < static_cast<int>(ic->nb_streams)
                                     ? ic->streams[pkt->stream_index]
                                     : ic->streams[0]);
        const TInputFileState& file = run_files_[fileIndex];
        // Packets of streams outside the file's table, or of discarded streams, are dropped.
        if (pkt->stream_index >= file.stream_count ||
            run_inputs_[file.first_stream + pkt->stream_index]->discard) {
            ff::av_packet_unref(pkt);
        } else {
            const int index = file.first_stream + pkt->stream_index;
            TInputStreamState& ist = *run_inputs_[index];
            const AVRational tb = ist.stream->time_base;
            // The offset is in microseconds and is rescaled to the stream's clock: 12,480,000 µs
            // at 1/90000 gives 1,123,200.
            if (input_ts_offsets[fileIndex] != 0) {
                const int64_t offset = ff::av_rescale_q(input_ts_offsets[fileIndex], AV_TIME_BASE_Q, tb);
                if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
                if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
            }
            // A scale of 0 means none. Stream indices from MAX_STREAMS up are never scaled.
            const double scale = pkt->stream_index < MAX_STREAMS
                                     ? input_ts_scales[fileIndex][pkt->stream_index]
                                     : 0.0;
            if (scale != 0.0) {
                // Applied after the offset, so the offset is scaled too: a dts of 1000 with scale
                // 1.5 becomes 1500.
                if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = RoundHalfEven(pkt->dts * scale);
                if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = RoundHalfEven(pkt->pts * scale);
            }
            MendTimestamps(run_files_[fileIndex], ist, fileIndex, pkt);
            // On a decode error the packet is released. The run either throws or logs and goes on,
            // skipping this turn's report check.
            if (DispatchPacket(ist, index, pkt) < 0) {
                const std::string text =
                    Format("Error while decoding stream #%d.%d (%s)", ist.file_index,
                           ist.stream_index, MediaTypeName(ist.stream->codecpar->codec_type).c_str());
                ff::av_packet_unref(pkt);
                if (exit_on_error) throw FFmpegException(text);
                if (verbosity >= 0) LogMessage(this, llVerbose, text);
                continue;
            }
            ff::av_packet_unref(pkt);
        }
        const int64_t now = ff::av_gettime();
        // Reports at most once per ReportInterval, measured on the same microsecond clock as
        // av_gettime.
        if (now - lastReport > ReportInterval) {
            lastReport = now;
            Report(false);
        }
    }
}

}  // namespace quorlane
