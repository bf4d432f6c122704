/*
 * Quotes arbitrary bytes as a JSON string. JsonQuoted walks the bytes, copies ASCII text and
 * escapes what JSON does not allow raw. For each byte of 0x80 or more, it asks Utf8Sequence
 * whether a well-formed UTF-8 sequence starts there that can be copied whole. Any other high byte
 * is written as an escape of its own.
 */
#include "JsonText.h"

#include <cstdio>

namespace quorlane::core {

namespace {

// Length of the valid UTF-8 sequence at the start of s (2 to 4), or 0.
size_t Utf8Sequence(std::string_view s)
{
    const auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = at(0);
    size_t n;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only start overlong two-byte forms, and F5 and above start nothing valid, so
    // these, like stray continuation bytes, give 0.
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) low = 0xA0;   // no overlong forms
        if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else
        return 0;
    // The length is checked before any byte past the first is read. The second byte's range
    // depends on the lead byte, and later bytes need only be continuation bytes of the form
    // 10xxxxxx.
    if (s.size() < n || at(1) < low || at(1) > high) return 0;
    for (size_t i = 2; i < n; ++i)
        if ((at(i) & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

std::string JsonQuoted(std::string_view bytes)
{
    std::string out = "\"";
    char buf[8];
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            if (const size_t n = Utf8Sequence(bytes.substr(i))) {
                out.append(bytes.substr(i, n));
                i += n;
            } else {
                std::snprintf(buf, sizeof buf, "\\udc%02x", c);
                out += buf;
                ++i;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out + "\"";
}

}  // namespace quorlane::core
