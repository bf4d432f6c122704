/*
 * Turns a caller's input and output records into option calls on a conversion job, and holds the
 * small parsers and conversions those calls need. Option text is split into name=value lines, and
 * each line goes to the job only in its own stage. ApplyOutputOptions sends general lines before
 * its fixed fields and preset lines after them, and never sends stream lines. Hook range text
 * becomes microsecond ranges, a local date-time becomes Unix seconds for the output timestamp, and
 * colour values become plain RGB.
 */
#include "TaskOptions.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

#include "FFmpeg.h"
#include "MyUtils.h"

namespace quorlane {
namespace {

// Drops every byte at or below space, control characters included, from both ends. The cast to
// unsigned char keeps bytes of 0x80 and above from counting as negative and being trimmed. An
// all-blank text gives an empty string.
std::string Trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
    return text.substr(begin, end - begin);
}

// Reads a whole number with the converter's own parser, and turns any text that parser refuses
// with an FFmpegException into -1, which ParseHookRanges reads as "no value".
int64_t Int64OrMinusOne(const std::string& text)
{
    try {
        return OptionToInt64(text);
    } catch (const FFmpegException&) {
        return -1;
    }
}

// Milliseconds as microseconds, held at the int64 limits instead of wrapping.
int64_t MsToUs(int64_t ms)
{
    // Checked before multiplying, since ms * 1000 would overflow int64 past these bounds. An
    // ordinary value such as -1 ms gives -1000 µs, so an unreadable number stays negative after
    // conversion.
    if (ms > INT64_MAX / 1000) return INT64_MAX;
    if (ms < INT64_MIN / 1000) return INT64_MIN;
    return ms * 1000;
}

// Seconds east of UTC in effect at the given moment.
long LocalOffsetAt(time_t when)
{
    // localtime_r writes into this local struct rather than into shared static storage, so tasks
    // on several threads can call it; tm_gmtoff includes any daylight-saving shift in effect at
    // `when`.
    tm local{};
    localtime_r(&when, &local);
    return local.tm_gmtoff;
}

// Days are a double whose fraction is the time of day, so 25569.5 is noon on 1970-01-01.
constexpr double UnixEpochDays = 25569.0;  // 1970-01-01 as days since 1899-12-30
constexpr double SecondsPerDay = 86400.0;

}  // namespace

// ---- Option lines ----

std::vector<TOptionLine> ParseOptionLines(const std::string& text)
{
    std::string rest;
    const std::string trimmed = Trim(text);
    rest.reserve(trimmed.size());
    // Each line ending becomes one LF: a CR LF pair collapses because ++i skips its LF, and a lone
    // CR is replaced. For example "a=1\r\nb=2\rc" becomes "a=1\nb=2\nc".
    for (size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == '\r') {
            rest += '\n';
            if (i + 1 < trimmed.size() && trimmed[i + 1] == '\n') ++i;
        } else {
            rest += trimmed[i];
        }
    }
    std::vector<TOptionLine> lines;
    size_t pos = 0;
    while (pos < rest.size()) {
        size_t end = rest.find('\n', pos);
        if (end == std::string::npos) end = rest.size();
        const std::string line = rest.substr(pos, end - pos);
        // On the last line end is rest.size(), so pos lands one past the end and the loop stops.
        // Blank lines inside the text are dropped by the next check.
        pos = end + 1;
        if (line.empty()) continue;
        // Only the first '=' splits the line, so "vf=scale=640:360" gives the name "vf" and the
        // value "scale=640:360". A line without '=' becomes a name with an empty value.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            lines.push_back({line, std::string()});
        else
            lines.push_back({line.substr(0, eq), line.substr(eq + 1)});
    }
    return lines;
}

TOptionStage OptionStage(const std::string& name)
{
    // Names are compared exactly, with no trimming or case folding, so " newvideo" or "NewVideo"
    // falls to osGeneral.
    if (name == "newvideo" || name == "newaudio" || name == "newsubtitle") return osStream;
    if (name == "apre" || name == "vpre" || name == "spre") return osPreset;
    return osGeneral;
}

void ApplyOptionLines(TCustomFFmpeg& job, const std::string& text, TOptionStage stage)
{
    // The text is parsed again on each call. ApplyOutputOptions calls this twice on the same
    // ExtraOptions, once for each stage, so each line is applied in only one of those calls.
    for (const TOptionLine& line : ParseOptionLines(text))
        if (OptionStage(line.Name) == stage) job.ApplyOption(line.Name, line.Value);
}

// ---- Hook ranges ----

std::vector<TTimeRange> ParseHookRanges(const std::string& text)
{
    std::vector<TTimeRange> ranges;
    const std::string trimmed = Trim(text);
    size_t pos = 0;
    // Items are split at every comma, then each is trimmed and split at its first '-'. Tracing
    // "1000-2000, 5000-4000": the first item gives 1,000,000..2,000,000 µs and is kept; the second
    // gives start 5,000,000 > end 4,000,000 and is dropped.
    for (;;) {
        const size_t comma = trimmed.find(',', pos);
        const std::string item =
            Trim(trimmed.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        const size_t dash = item.find('-');
        const std::string before = Trim(item.substr(0, dash));
        const std::string after = dash == std::string::npos ? std::string() : item.substr(dash + 1);
        const int64_t start = MsToUs(Int64OrMinusOne(before));
        const int64_t end = MsToUs(Int64OrMinusOne(after));
        // Both tests use the µs values. end >= 0 rejects an item whose end was unreadable (-1 ms
        // becomes -1000 µs), which includes any item without a dash, and start <= end rejects
        // reversed ranges.
        if (start <= end && end >= 0) ranges.push_back({start, end});
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return ranges;
}

// ---- Conversions ----

int64_t DateTimeToUnix(double localDays)
{
    // The bias is the one in effect at that local time (summer or winter), found from the
    // moment the date-time would be in UTC and corrected once across a change of offset.
    const double asUtc = (localDays - UnixEpochDays) * SecondsPerDay;
    // The first offset is read at the date-time taken as if it were UTC. Subtracting it lands near
    // the real instant, and reading the offset again there picks the right one when the two
    // straddle a change. At UTC+1, localDays 25570.0 gives asUtc 86400 and offset 3600, which is
    // read again at 82800, so the bias is -60 minutes and the result is 86400 - 3600 = 82800.
    const time_t guess = static_cast<time_t>(std::floor(asUtc));
    long offset = LocalOffsetAt(guess);
    offset = LocalOffsetAt(guess - offset);
    const double biasMinutes = -static_cast<double>(offset) / 60.0;
    // llround rounds to the nearest whole second instead of truncating.
    return static_cast<int64_t>(
        std::llround((localDays - UnixEpochDays + biasMinutes / 1440.0) * SecondsPerDay));
}

double NowDateTime()
{
    using namespace std::chrono;
    // The clock is read in microseconds and then divided down, so the result keeps sub-second
    // precision. For example, at UTC+2 the Unix instant 0 gives (0 + 7200) / 86400 + 25569 ≈
    // 25569.0833.
    const double seconds =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
    const long offset = LocalOffsetAt(static_cast<time_t>(seconds));
    return (seconds + static_cast<double>(offset)) / SecondsPerDay + UnixEpochDays;
}

int32_t ColorToRGB(int32_t color)
{
    // The classic default scheme, indexed by system colour number.
    static constexpr uint32_t SystemColors[] = {
        0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
        0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
        0x808080, 0x808080, 0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
        0xE1FFFF, 0xB4B4B4, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xC56A31, 0xD8E9EC};
    // A non-negative value keeps only its low 24 bits, so 0x12345678 gives 0x345678. A negative
    // value has its high bit set, and its low byte indexes the 31-entry table: 0x80000005 picks
    // entry 5, and a low byte past the table gives 0.
    if (color >= 0) return color & 0xFFFFFF;
    const uint32_t index = static_cast<uint32_t>(color) & 0xFF;
    if (index < std::size(SystemColors)) return static_cast<int32_t>(SystemColors[index]);
    return 0;
}

std::string FormatUserDecimal(double value)
{
    char buffer[64];
    // to_chars writes the shortest text that reads back as the same float, always with '.' and
    // never with a locale. Narrowing to float first makes 0.7 print as "0.7"; where the separator
    // is a comma, the loop below then gives "0,7".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value));
    std::string text(buffer, result.ptr);
    const char separator = UserDecimalSeparator();
    for (char& c : text)
        if (c == '.') c = separator;
    return text;
}

// ---- Set-up of a job ----

void ApplyInputOptions(TCustomFFmpeg& job, const TInputOptions& options)
{
    // General option lines go first, so the record's own fields are applied after any line that
    // sets the same thing.
    ApplyOptionLines(job, options.ExtraOptions, osGeneral);
    if (!options.Format.empty()) job.SetInputFormat(options.Format);
    if (options.StartOffsetMs > 0) job.SetStartOffset(int64_t(options.StartOffsetMs) * 1000);
    // The µs offset is applied after the ms offset, so when both are positive, for example 1500 ms
    // and 2,000,000 µs, the job ends with 2,000,000 µs.
    if (options.StartOffsetUs > 0) job.SetStartOffset(options.StartOffsetUs);
    job.SetProgramId(options.ProgramId);
}

void ApplyOutputOptions(TCustomFFmpeg& job, const TOutputOptions& o)
{
    // These helpers hold the record's "unset" rules: text and preset skip empty strings, while
    // positive and generic skip values <= 0, so the -1 defaults never reach the job.
    const auto integer = [](int64_t v) { return std::to_string(v); };
    const auto boolean = [](bool v) { return std::string(v ? "1" : "0"); };
    const auto text = [&](const char* name, const std::string& value) {
        if (!value.empty()) job.ApplyOption(name, value);
    };
    const auto positive = [&](const char* name, int value) {
        if (value > 0) job.ApplyOption(name, integer(value));
    };
    const auto generic = [&](const char* name, int value) {
        if (value > 0) job.SetCodecOption(name, value);  // the result is not a refusal
    };
    const auto preset = [&](const char* name, const std::string& value) {
        if (!value.empty()) job.ApplyOptionPreset(name, value);
    };
    const auto metadata = [&](const char* key, const std::string& value) {
        if (!value.empty()) job.SetMetadata(key, value);
    };

    // Only Target values 1 to 3 index Kinds, so 0 (the default) or any other value sets no target.
    // The target is set before the general lines and fields, so those are applied on top of it.
    if (o.Target >= 1 && o.Target <= 3) {
        static const char* const Kinds[] = {"vcd", "svcd", "dvd"};
        const char* norm = o.TargetNorm == 1 ? "pal" : o.TargetNorm == 2 ? "ntsc" : "auto";
        const char* fallback = o.TargetFallbackNorm == 1 ? "pal" : "ntsc";
        job.SetTarget(Kinds[o.Target - 1], norm, fallback);
    }
    ApplyOptionLines(job, o.ExtraOptions, osGeneral);

    if (!o.Format.empty()) job.SetOutputFormat(o.Format);
    generic("packetsize", o.PacketSize);
    generic("muxrate", o.MuxRate);
    // Seconds go through FormatUserDecimal so the converter reads them with the user's separator.
    if (o.MuxDelay > 0) job.ApplyOption("muxdelay", FormatUserDecimal(o.MuxDelay));
    if (o.MuxPreload > 0) job.ApplyOption("muxpreload", FormatUserDecimal(o.MuxPreload));
    text("acodec", o.AudioCodec);
    preset("apre", o.AudioPreset);
    // an, vn and sn are sent on every call as "0" or "1", unlike most fields, which are skipped
    // while unset.
    job.ApplyOption("an", boolean(o.AudioDisable));
    // The test is >= 0 so that a volume of 0 is still sent; only negative values count as unset.
    if (o.AudioVolume >= 0) job.ApplyOption("vol", integer(o.AudioVolume));
    positive("ac", o.AudioChannels);
    positive("ar", o.AudioSampleRate);
    generic("ab", o.AudioBitrate);
    generic("abt", o.AudioBitrateTolerance);
    // alang and slang are applied even when empty, and async and vsync on every call, with their
    // defaults of 0 and -1.
    job.ApplyOption("alang", o.AudioLanguage);
    job.ApplyOption("async", integer(o.AudioSync));
    text("atag", o.AudioTag);
    text("vcodec", o.VideoCodec);
    preset("vpre", o.VideoPreset);
    job.ApplyOption("vn", boolean(o.VideoDisable));
    text("r", o.FrameRate);
    text("s", o.FrameSize);
    text("aspect", o.AspectRatio);
    const std::pair<const char*, int> edges[] = {
        {"croptop", o.CropTop}, {"cropbottom", o.CropBottom}, {"cropleft", o.CropLeft},
        {"cropright", o.CropRight}, {"padtop", o.PadTop}, {"padbottom", o.PadBottom},
        {"padleft", o.PadLeft}, {"padright", o.PadRight}};
    // Crop and pad edges accept 0, so an explicit zero band is sent; only negative values stay
    // unset.
    for (const auto& [name, value] : edges)
        if (value >= 0) job.ApplyOption(name, integer(value));
    // The pad colour is always set; the default PadColor 0 gives RGB 0.
    job.SetPadColor(ColorToRGB(o.PadColor));
    generic("g", o.GopSize);  // the codec option's name ("gop" names no option)
    generic("vb", o.VideoBitrate);
    generic("maxrate", o.MaxRate);
    generic("minrate", o.MinRate);
    generic("bt", o.VideoBitrateTolerance);
    generic("bufsize", o.BufferSize);
    job.ApplyOption("vsync", integer(o.VideoSync));
    text("vtag", o.VideoTag);
    text("vfilters", o.VideoFilters);
    text("scodec", o.SubtitleCodec);
    preset("spre", o.SubtitlePreset);
    job.ApplyOption("sn", boolean(o.SubtitleDisable));
    job.ApplyOption("slang", o.SubtitleLanguage);
    // "copyts" is a flag that ignores its value: applying it for False would copy timestamps
    // anyway and cut every trimmed conversion, so the field follows the record directly.
    job.copy_ts = o.CopyTimestamps;
    // Start offset and duration follow the input's rule: the µs field is applied after the ms
    // field and wins when both are positive.
    if (o.StartOffsetMs > 0) job.SetStartOffset(int64_t(o.StartOffsetMs) * 1000);
    if (o.StartOffsetUs > 0) job.SetStartOffset(o.StartOffsetUs);
    if (o.DurationMs > 0) job.SetRecordingTimeMs(o.DurationMs);
    if (o.DurationUs > 0) job.SetRecordingTime(o.DurationUs);
    // A Timestamp of 0 means "now": the current local date-time is converted straight back to Unix
    // seconds. A negative Timestamp leaves output_timestamp untouched.
    if (o.Timestamp == 0.0)
        job.output_timestamp = DateTimeToUnix(NowDateTime());
    else if (o.Timestamp > 0.0)
        job.output_timestamp = DateTimeToUnix(o.Timestamp);
    if (o.Year > 0) job.SetMetadata("year", integer(o.Year));
    if (o.Track > 0) job.SetMetadata("track", integer(o.Track));
    metadata("title", o.Title);
    metadata("author", o.Author);
    metadata("copyright", o.Copyright);
    metadata("comment", o.Comment);
    metadata("album", o.Album);
    metadata("genre", o.Genre);

    // Preset lines run last, after every fixed field above, including the codec choices.
    ApplyOptionLines(job, o.ExtraOptions, osPreset);
}

}  // namespace quorlane
