/*
 * Prepares two-pass encoding logs and tests, before a second pass, whether the encoder will open
 * with its statistics. Pass 1 gets the log file opened for writing, to which WriteTwoPassStats
 * appends the encoder's stats_out; pass 2 reads the whole log into the encoder's stats_in.
 * SecondPassOpens serialises everything the encoder's open reads into a length-prefixed request,
 * then starts a separate trial program and exchanges the request and error lines with it over a
 * socket pair, within 30 seconds. RunSecondPassTrial is the trial program's side: it rebuilds the
 * encoder and exits 0 when it opens, 1 when it is refused, and 2 when the request or the libraries
 * cannot be used.
 */
#include "TwoPassLog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FFmpeg.h"
#include "FFmpegLoader.h"
#include "MyUtils.h"

extern char** environ;

namespace quorlane {
namespace {

struct StatsFree {
    void operator()(char* p) const { ff::av_free(p); }
};

// The trial program is looked up in the application folder. The timeout bounds the whole exchange,
// after which the trial is killed and counts as refused.
constexpr const char* TrialProgramName = "quorlane-pass2-trial";
constexpr int TrialTimeoutMs = 30000;

struct LibraryText {
    void operator()(char* p) const { ff::av_free(p); }
};
using LibraryString = std::unique_ptr<char, LibraryText>;

// The request is a list of fields, each its decimal length, a newline and its bytes.
void PutField(std::string& out, const std::string& field)
{
    // The field "abc" is written as "3\nabc", and an empty field as "0\n".
    out += std::to_string(field.size());
    out += '\n';
    out += field;
}

bool TakeField(const std::string& in, size_t& at, std::string& field)
{
    const size_t newline = in.find('\n', at);
    if (newline == std::string::npos) return false;
    char* end = nullptr;
    const unsigned long long size = std::strtoull(in.c_str() + at, &end, 10);
    // The digits must end exactly at the newline and the declared size must fit in what remains,
    // so a short or garbled request fails instead of reading past its end.
    if (end != in.c_str() + newline || size > in.size() - newline - 1) return false;
    field.assign(in, newline + 1, size);
    at = newline + 1 + size;
    return true;
}

// Every option of `object` that differs from its default, as "name=value:..." with escapes.
std::string SerializeOptions(void* object)
{
    char* text = nullptr;
    // On failure, any partly returned text is freed and an empty string is sent, which
    // ApplyOptions ignores.
    if (!object || ff::av_opt_serialize(object, 0, AV_OPT_SERIALIZE_SKIP_DEFAULTS, &text, '=', ':') < 0) {
        ff::av_free(text);
        return std::string();
    }
    // Frees the library's text once it has been copied into the returned string.
    LibraryString owned(text);
    return text ? std::string(text) : std::string();
}

// Sets what SerializeOptions wrote; options the object refuses (read-only ones) are left out.
void ApplyOptions(void* object, const std::string& text)
{
    AVDictionary* pairs = nullptr;
    if (object && !text.empty() && ff::av_dict_parse_string(&pairs, text.c_str(), "=", ":", 0) >= 0) {
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so the loop visits all
        // pairs in order. av_opt_set's result is ignored, so one refused option does not stop the
        // rest.
        for (const AVDictionaryEntry* e = nullptr; (e = ff::av_dict_get(pairs, "", e, AV_DICT_IGNORE_SUFFIX));)
            ff::av_opt_set(object, e->key, e->value, 0);
    }
    ff::av_dict_free(&pairs);
}

std::string RationalText(AVRational q) { return std::to_string(q.num) + "/" + std::to_string(q.den); }

AVRational ReadRational(const std::string& text)
{
    AVRational q{0, 1};
    // Anything other than two integers gives 0/1.
    if (std::sscanf(text.c_str(), "%d/%d", &q.num, &q.den) != 2) q = AVRational{0, 1};
    return q;
}

std::string MatrixText(const uint16_t* matrix)
{
    std::string text;
    // A missing matrix becomes an empty string, which ReadMatrix turns back into null; any other
    // matrix becomes 64 comma-separated values.
    for (int i = 0; matrix && i < 64; ++i) text += (i ? "," : "") + std::to_string(matrix[i]);
    return text;
}

uint16_t* ReadMatrix(const std::string& text)
{
    if (text.empty()) return nullptr;
    // Zero-filled, so entries the text lacks stay 0; the loop also stops at the end of the text.
    auto* matrix = static_cast<uint16_t*>(ff::av_mallocz(64 * sizeof(uint16_t)));
    const char* p = text.c_str();
    for (int i = 0; matrix && i < 64 && *p; ++i) {
        char* end = nullptr;
        matrix[i] = static_cast<uint16_t>(std::strtoul(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
    }
    return matrix;
}

std::string OverridesText(const AVCodecContext* encoder)
{
    std::string text;
    for (int i = 0; encoder->rc_override && i < encoder->rc_override_count; ++i) {
        const RcOverride& o = encoder->rc_override[i];
        // Each override becomes "start,end,qscale,factor;", and %.17g keeps the factor's value
        // exact through the text.
        text += Format("%d,%d,%d,%.17g;", o.start_frame, o.end_frame, o.qscale, static_cast<double>(o.quality_factor));
    }
    return text;
}

void ReadOverrides(AVCodecContext* encoder, const std::string& text)
{
    std::vector<RcOverride> overrides;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        RcOverride o{};
        double factor = 0;
        // Entries that do not give all four numbers are skipped; the rest keep their order.
        if (std::sscanf(text.substr(at, end - at).c_str(), "%d,%d,%d,%lg", &o.start_frame, &o.end_frame, &o.qscale,
                        &factor) == 4) {
            o.quality_factor = static_cast<float>(factor);
            overrides.push_back(o);
        }
        at = end + 1;
    }
    if (overrides.empty()) return;
    encoder->rc_override = static_cast<RcOverride*>(ff::av_malloc(overrides.size() * sizeof(RcOverride)));
    // If allocation fails, the encoder is left without overrides and its count is not touched.
    if (!encoder->rc_override) return;
    std::memcpy(encoder->rc_override, overrides.data(), overrides.size() * sizeof(RcOverride));
    encoder->rc_override_count = static_cast<int>(overrides.size());
}

// Everything the encoder's open reads: its options, the fields that are no options, the
// statistics and the open's own options.
std::string TrialRequest(const AVCodecContext* encoder, const AVCodec* codec, AVDictionary* options)
{
    // The const_cast is needed only because av_opt_serialize takes a non-const object.
    auto* context = const_cast<AVCodecContext*>(encoder);
    char* dictionary = nullptr;
    std::string openOptions;
    // The open's dictionary is written as "key=value:...", the same separators that
    // av_dict_parse_string reads back in the trial.
    if (options && ff::av_dict_get_string(options, &dictionary, '=', ':') >= 0 && dictionary) openOptions = dictionary;
    ff::av_free(dictionary);
    std::string request;
    // Ten fields, in the order that RunSecondPassTrial's structured binding unpacks them.
    PutField(request, codec->name);
    PutField(request, SerializeOptions(context));
    PutField(request, SerializeOptions(context->priv_data));
    PutField(request, openOptions);
    PutField(request, RationalText(encoder->time_base));
    PutField(request, RationalText(encoder->framerate));
    PutField(request, MatrixText(encoder->intra_matrix));
    PutField(request, MatrixText(encoder->inter_matrix));
    PutField(request, OverridesText(encoder));
    PutField(request, encoder->stats_in ? std::string(encoder->stats_in) : std::string());
    return request;
}

// The trial program's log: error lines (and worse) go to the caller through standard output.
void TrialLog(void* object, int level, const char* format, va_list args)
{
    // Higher AV_LOG levels are less severe, so only error, fatal and panic messages pass.
    if (level > AV_LOG_ERROR) return;
    char line[1024];
    int n = 0;
    const AVClass* cls = object ? *static_cast<const AVClass* const*>(object) : nullptr;
    // Prefixes the object's class name and address. A prefix that fails or fills the whole line is
    // dropped.
    if (cls && cls->item_name) n = std::snprintf(line, sizeof line, "[%s @ %p] ", cls->item_name(object), object);
    if (n < 0 || n >= static_cast<int>(sizeof line)) n = 0;
    const int m = std::vsnprintf(line + n, sizeof line - n, format, args);
    // vsnprintf reports the untruncated length, so the count is capped at what actually fits.
    if (m > 0) n = std::min<int>(n + m, sizeof line - 1);
    if (n > 0) (void)!write(STDOUT_FILENO, line, n);  // nothing to do when the caller is gone
}

int64_t MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    // Negative once the deadline has passed.
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
}

}  // namespace

bool SecondPassOpens(AVCodecContext* encoder, const AVCodec* codec, AVDictionary* options,
                     std::vector<std::string>& errorLines)
{
    // A fork of this threaded process could inherit a lock another thread holds and hang in the
    // library, so the trial runs in a program of its own, freshly started.
    const std::string program = WideToSystem(ApplicationFolder()) + TrialProgramName;
    // Handed to the trial as its only argument, so that it loads the libraries from the same
    // folder.
    const std::string libraryFolder = WideToSystem(FFLoader().LibraryPath());
    const std::string request = TrialRequest(encoder, codec, options);

    int sockets[2];
    // One stream socket carries both directions. SOCK_CLOEXEC keeps both ends out of the child,
    // except where dup2 places sockets[1] on its standard input and output.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        errorLines.push_back(Format("Cannot start %s: %s", program.c_str(), std::strerror(errno)));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDOUT_FILENO);
    // The library's own failure report (or a checker's) is not the user's business here.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(libraryFolder.c_str()), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the child's end must be closed, or reading would never see end of file
    // when the trial exits.
    close(sockets[1]);
    if (spawned != 0) {
        close(sockets[0]);
        errorLines.push_back(Format("Cannot start %s: %s", program.c_str(), std::strerror(spawned)));
        return false;
    }

    const int fd = sockets[0];
    // Non-blocking, so sending the request and reading the output can interleave, and neither side
    // stalls on a full socket buffer while the other waits.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TrialTimeoutMs);
    size_t sent = 0;
    bool writing = true;
    std::string text;
    char buffer[4096];
    for (;;) {
        if (writing && sent == request.size()) {
            // Half-closing once the request is sent gives the trial's read loop its end of file,
            // while output can still arrive.
            shutdown(fd, SHUT_WR);
            writing = false;
        }
        const int64_t left = MillisecondsLeft(deadline);
        pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        // With no time left, poll is skipped and the round is treated as a timeout.
        const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            kill(child, SIGKILL);  // a trial that hangs counts as a failed open
            break;
        }
        if (writing && (p.revents & POLLOUT)) {
            // MSG_NOSIGNAL turns a vanished reader into an error instead of SIGPIPE.
            const ssize_t put = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (put > 0) sent += static_cast<size_t>(put);
            else if (put < 0 && errno != EAGAIN && errno != EINTR) writing = false;  // the trial is gone
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            // Readiness without data: poll again.
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // End of file or a read error ends the exchange; the trial normally closes its output
            // by exiting.
            if (got <= 0) break;
            text.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    int status = 0;
    // Reaps the child in every case, including after SIGKILL, retrying on EINTR.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Splits the output into lines and drops empty ones; the last line need not end in a newline.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) errorLines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Only a normal exit with code 0 counts, so a killed or crashed trial gives false even with no
    // error lines.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int RunSecondPassTrial(const std::string& libraryFolder)
{
    const rlimit noCore{0, 0};
    // The trial writes no core dump if the open crashes.
    setrlimit(RLIMIT_CORE, &noCore);
    std::string request;
    char buffer[65536];
    // Reads until the parent's half-close, so the whole request arrives before it is parsed.
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
    }
    std::string fields[10];
    size_t at = 0;
    for (std::string& field : fields)
        if (!TakeField(request, at, field)) return 2;
    const auto& [name, contextOptions, privateOptions, openOptions, timeBase, frameRate, intra, inter, overrides,
                 stats] = fields;

    TFFmpegLoader& loader = FFLoader();
    loader.SetLibraryPath(SystemToWide(libraryFolder));
    loader.SetHookLog(false);
    // Only libavcodec and libavutil are loaded. With log hooking off, TrialLog then sends error
    // lines to the parent.
    if (!loader.Load(TLibraries{libAVCodec, libAVUtil})) return 2;
    ff::av_log_set_callback(TrialLog);

    const AVCodec* codec = ff::avcodec_find_encoder_by_name(name.c_str());
    if (!codec) return 2;
    // A refused encoder is left to the end of the process: its failed open may already have
    // freed parts of it.
    AVCodecContext* encoder = ff::avcodec_alloc_context3(codec);
    if (!encoder) return 2;
    ApplyOptions(encoder, contextOptions);
    ApplyOptions(encoder->priv_data, privateOptions);
    // Fields that are not options are set directly; an empty matrix text leaves the matrix null.
    encoder->time_base = ReadRational(timeBase);
    encoder->framerate = ReadRational(frameRate);
    encoder->intra_matrix = ReadMatrix(intra);
    encoder->inter_matrix = ReadMatrix(inter);
    ReadOverrides(encoder, overrides);
    if (!stats.empty()) {
        // Copied with its terminator into av_malloc memory, since stats_in is read as a C string.
        encoder->stats_in = static_cast<char*>(ff::av_malloc(stats.size() + 1));
        if (!encoder->stats_in) return 2;
        std::memcpy(encoder->stats_in, stats.c_str(), stats.size() + 1);
    }
    AVDictionary* dictionary = nullptr;
    if (!openOptions.empty()) ff::av_dict_parse_string(&dictionary, openOptions.c_str(), "=", ":", 0);
    // Exit code 1 separates a refused open from an unusable request (2); the parent only checks
    // for 0.
    if (ff::avcodec_open2(encoder, codec, &dictionary) < 0) return 1;
    // Opened: leave nothing behind, so that a leak checker has no reason to change the answer.
    ff::av_dict_free(&dictionary);
    ff::av_freep(&encoder->stats_in);
    ff::avcodec_free_context(&encoder);
    return 0;
}

std::string TwoPassLogName(const std::string& prefix, int outputStreamIndex)
{
    // An empty prefix gives "ffmpeg2pass-0.log" for stream 0; the name is cut to 1023 characters.
    std::string name = Format("%s-%d.log", prefix.empty() ? "ffmpeg2pass" : prefix.c_str(), outputStreamIndex);
    if (name.size() > 1023) name.resize(1023);
    return name;
}

TwoPassFile SetUpTwoPassLog(const std::string& prefix, int outputStreamIndex, AVCodecContext* encoder)
{
    const std::string name = TwoPassLogName(prefix, outputStreamIndex);
    // Pass 1: the file is created or truncated and returned to the caller for WriteTwoPassStats.
    if (encoder->flags & AV_CODEC_FLAG_PASS1) {
        TwoPassFile log(ff::my_fopen(name.c_str(), "w"));
        if (!log) throw FFmpegException(Format("Cannot write log file %s for pass-1 encoding", name.c_str()));
        return log;
    }
    TwoPassFile in(ff::my_fopen(name.c_str(), "r"));
    long size = -1;
    // The size comes from seeking to the end (whence 2) and the start is restored with whence 0. A
    // file that failed to open leaves size at -1, and the check below then skips the second seek.
    if (in && ff::my_fseek(in.get(), 0, 2) == 0) size = ff::my_ftell(in.get());
    if (size < 0 || ff::my_fseek(in.get(), 0, 0) != 0)
        throw FFmpegException(Format("Cannot read log file %s for pass-2 encoding", name.c_str()));
    // One byte more than the file for the terminator.
    std::unique_ptr<char, StatsFree> buffer(static_cast<char*>(ff::av_malloc(static_cast<size_t>(size) + 1)));
    if (!buffer) throw FFmpegException("Could not allocate log buffer");
    const size_t read = ff::my_fread(buffer.get(), 1, static_cast<size_t>(size), in.get());
    in.reset();
    // Terminated after what was actually read, which may be less than size.
    buffer.get()[read] = '\0';
    // Any earlier statistics are freed before the new buffer passes to the encoder.
    ff::av_freep(&encoder->stats_in);
    encoder->stats_in = buffer.release();
    // Pass 2 needs no open file, so it gets a null TwoPassFile.
    return nullptr;
}

void WriteTwoPassStats(my_file* log, const AVCodecContext* encoder)
{
    // Writes the encoder's current statistics text only when there is a pass-1 log and the encoder
    // has produced some.
    if (log && encoder->stats_out) ff::my_fprintf(log, "%s", encoder->stats_out);
}

void FreeTwoPassStats(AVCodecContext* encoder)
{
    // A null encoder is tolerated, and av_freep leaves stats_in null.
    if (encoder) ff::av_freep(&encoder->stats_in);
}

}  // namespace quorlane
