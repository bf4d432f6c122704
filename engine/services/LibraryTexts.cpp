// The library's texts the probe, the job and the player show: open failures, codec names,
// metadata values.
#include "LibraryTexts.h"

#include "FFmpegEntryPoints.h"
#include "MyUtils.h"

namespace quorlane {
namespace {

// Strips every byte at or below the space character, control bytes included, from both ends. A
// string made only of such bytes comes back empty, because b meets e.
std::string TrimBlanks(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

}  // namespace

// Checks the open-failure code against the listed cases in order. Any code not listed, 0 included,
// gets the generic 'Error while opening file' text.
std::string OpenErrorText(const std::string& fileName, int code)
{
    const char* f = fileName.c_str();
    if (code == AVERROR(ENOENT)) return Format("%s: no such file or directory", f);
    if (code == AVERROR(EISDIR)) return Format("%s: is a folder, not a file", f);
    if (code == AVERROR(EIO))
        return Format("%s: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.", f);
    if (code == AVERROR(ENOMEM)) return Format("%s: memory allocation error occurred", f);
    if (code == AVERROR(EINVAL) || code == AVERROR_INVALIDDATA) return Format("%s: Error while parsing header", f);
    // The text goes through Format, so each doubled percent sign prints as one, and the user sees
    // 'img%d.jpg' and 'img%03d.jpg'.
    if (code == AVERROR(EDOM))  // the job's own "number expected" code
        return Format("%s: Incorrect image filename syntax.\r\n"
                      "Use '%%d' to specify the image number:\r\n"
                      "  for img1.jpg, img2.jpg, ..., use 'img%%d.jpg';\r\n"
                      "  for img001.jpg, img002.jpg, ..., use 'img%%03d.jpg'.",
                      f);
    if (code == AVERROR_DEMUXER_NOT_FOUND || code == AVERROR_PROTOCOL_NOT_FOUND || code == AVERROR_MUXER_NOT_FOUND)
        return Format("%s: Unknown format", f);
    return Format("%s: Error while opening file", f);
}

// When av_strerror reports a negative result, the code's own text 'error N' is returned in place
// of the zeroed buffer.
std::string ErrorCodeText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (ff::av_strerror(code, text, sizeof text) < 0) return Format("error %d", code);
    return text;
}

std::string WriteErrorText(const std::string& what, int code)
{
    return what + ": " + ErrorCodeText(code);
}

// Converts the wide name with WideToSystem, then chooses the message exactly as the byte-string
// overload does.
std::string OpenErrorText(const std::wstring& fileName, int code)
{
    return OpenErrorText(WideToSystem(fileName), code);
}

// A registered codec shows as 'name(long name)', or as its bare name when the trimmed long name is
// empty. Without one, MPEG2TS gets a fixed name, then comes the caller's trimmed name, then the
// tag. The tag's bytes are read lowest first, so 0x31637661 shows as 'avc1 / 0x31637661'. If any
// byte is outside printable ASCII, only the hex is shown.
std::string CodecDisplayName(AVCodecID id, uint32_t tag, bool encoder, const std::string& codecName)
{
    const AVCodec* c = encoder ? ff::avcodec_find_encoder(id) : ff::avcodec_find_decoder(id);
    if (c) {
        std::string longName = TrimBlanks(c->long_name ? c->long_name : "");
        if (!longName.empty()) return Format("%s(%s)", c->name, longName.c_str());
        return c->name;
    }
    if (id == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
    std::string own = TrimBlanks(codecName);
    if (!own.empty()) return own;
    const unsigned char b[4] = {static_cast<unsigned char>(tag & 0xFF), static_cast<unsigned char>((tag >> 8) & 0xFF),
                                static_cast<unsigned char>((tag >> 16) & 0xFF),
                                static_cast<unsigned char>((tag >> 24) & 0xFF)};
    bool printable = true;
    for (unsigned char ch : b) printable = printable && ch >= 32 && ch <= 126;
    if (printable) return Format("%c%c%c%c / 0x%04X", b[0], b[1], b[2], b[3], tag);
    return Format("0x%04x", tag);
}

// A null context gives an empty string. Otherwise no caller name is passed, so an unregistered
// codec other than MPEG2TS is named by its tag.
std::string CodecDisplayName(const AVCodecContext* context, bool encoder)
{
    if (!context) return std::string();
    // 5.1 has no 32-byte codec-name field; a codec's registered name stands in for it.
    return CodecDisplayName(context->codec_id, context->codec_tag, encoder, std::string());
}

// The numbers follow the library's media-type enumeration, from video 0 to attachment 4; negative
// values and anything else read 'Unknown'.
std::string MediaTypeName(int type)
{
    switch (type) {
    case 0: return "Video";
    case 1: return "Audio";
    case 2: return "Data";
    case 3: return "Subtitle";
    case 4: return "Attachment";
    default: return "Unknown";
    }
}

// Takes the first entry for the key, and with flags 0 the library ignores case when comparing
// keys. A missing set, key or value gives defaultText.
std::string MetadataValue(const AVDictionary* set, const std::string& key, const std::string& defaultText)
{
    if (!set) return defaultText;
    const AVDictionaryEntry* e = ff::av_dict_get(set, key.c_str(), nullptr, 0);
    return e && e->value ? std::string(e->value) : defaultText;
}

}  // namespace quorlane
