/*
 * Provides the engine's small helpers: printf-style formatting into std::string, slash-separated
 * path pieces, stat-based file queries, conversion between wide text and bytes, integer parsing,
 * string splitting and shared-library loading. Conversion to system bytes keeps the locale's
 * result only if it converts back unchanged, and otherwise falls back to UTF-8 with byte escapes.
 */
#include "MyUtils.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace quorlane {

// vsnprintf consumes a va_list, so the sizing pass uses a copy and the original serves the second
// pass. Output under 256 bytes comes straight from the stack buffer. A 300-byte result gives n =
// 300 and a write limit of 301, so the terminator lands in the string's trailing null. A negative
// n gives an empty string.
std::string FormatV(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string s = FormatV(format, args);
    va_end(args);
    return s;
}

// Appends '/' unless the path already ends in one, so an empty path becomes '/'.
std::wstring IncludeTrailingBackslashW(const std::wstring& path)
{
    if (!path.empty() && path.back() == L'/') return path;
    return path + L'/';
}

// Keeps everything up to and including the last '/', so '/a/b.so' gives '/a/'. A name without a
// slash gives an empty string.
std::wstring ExtractFilePathW(const std::wstring& fileName)
{
    size_t pos = fileName.find_last_of(L'/');
    return pos == std::wstring::npos ? std::wstring() : fileName.substr(0, pos + 1);
}

std::wstring ExtractFileNameW(const std::wstring& fileName)
{
    size_t pos = fileName.find_last_of(L'/');
    return pos == std::wstring::npos ? fileName : fileName.substr(pos + 1);
}

bool WideFileExists(const std::wstring& fileName)
{
    struct stat st {};
    return stat(WideToSystem(fileName).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Names only FIFOs, character devices, block devices and sockets. Regular files, directories and
// paths that stat fails on give an empty string.
std::string SpecialFileKind(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string();
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISCHR(st.st_mode)) return "a character device";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return std::string();
}

int64_t WideFileSize(const std::wstring& fileName)
{
    struct stat st {};
    if (stat(WideToSystem(fileName).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

// Works in two passes: the first, with a null destination, counts the bytes and returns -1 when a
// character has no form in the current locale; the second writes them. The limit n + 1 covers the
// terminator.
bool WideToLocale(const std::wstring& text, std::string& out)
{
    std::mbstate_t state{};
    const wchar_t* src = text.c_str();
    size_t n = std::wcsrtombs(nullptr, &src, 0, &state);
    if (n == static_cast<size_t>(-1)) return false;
    out.assign(n, '\0');
    src = text.c_str();
    state = {};
    std::wcsrtombs(out.data(), &src, n + 1, &state);
    return true;
}

bool LocaleToWide(const std::string& text, std::wstring& out)
{
    std::mbstate_t state{};
    const char* src = text.c_str();
    size_t n = std::mbsrtowcs(nullptr, &src, 0, &state);
    if (n == static_cast<size_t>(-1)) return false;
    out.assign(n, L'\0');
    src = text.c_str();
    state = {};
    std::mbsrtowcs(out.data(), &src, n + 1, &state);
    return true;
}

namespace {

// A byte that is not part of valid UTF-8 travels in wide text as U+DC80..U+DCFF, so names in an
// older encoding (Latin-1 disks, old archives) come back as the very bytes they were.
constexpr uint32_t EscapeBase = 0xDC00;
bool IsByteEscape(uint32_t c) { return c >= EscapeBase + 0x80 && c <= EscapeBase + 0xFF; }

}  // namespace

// Encodes each character as one to four UTF-8 bytes, for example U+00E9 as C3 A9 and U+20AC as E2
// 82 AC. A byte escape such as U+DCE9 instead becomes the single byte E9.
std::string WideToUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<uint32_t>(wc);
        if (IsByteEscape(c)) {
            out += static_cast<char>(c - EscapeBase);
            continue;
        }
        // Runs after the escape test, so only the remaining surrogates and values past U+10FFFF
        // become U+FFFD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        uint32_t c = 0;
        int extra = -1;
        uint32_t least = 0;  // the smallest value of a sequence this long (no overlong forms)
        // The lead byte fixes the sequence length. A stray continuation byte (80..BF) or any byte
        // from F8 up leaves extra at -1 and is escaped.
        if (b < 0x80) { c = b; extra = 0; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; least = 0x80; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; least = 0x800; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; least = 0x10000; }
        bool ok = extra >= 0;
        for (int k = 1; ok && k <= extra; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        // Only what encodes back to the same bytes is decoded; anything else is kept as bytes.
        if (ok && extra > 0 && (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        // For example, the overlong pair C0 80 decodes to 0, which is below least (0x80). So C0
        // becomes U+DCC0, and the lone 80 after it becomes U+DC80.
        if (!ok) {
            out += static_cast<wchar_t>(EscapeBase + b);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// Keeps the locale's bytes only when they convert back to the identical wide text; anything else,
// escapes included, goes out as UTF-8.
std::string WideToSystem(const std::wstring& text)
{
    std::string out;
    std::wstring back;
    if (WideToLocale(text, out) && LocaleToWide(out, back) && back == text) return out;
    return WideToUtf8(text);
}

// Takes the locale's reading whenever the locale accepts the bytes; only rejected bytes go through
// the UTF-8 decoder.
std::wstring SystemToWide(const std::string& text)
{
    std::wstring out;
    if (LocaleToWide(text, out)) return out;
    return Utf8ToWide(text);
}

// Accepts leading spaces and tabs, an optional sign, then decimal digits or hex after '$' or '0x'.
// Any other character, trailing blanks included, throws EConvertError. For example, '0xFFFFFFFF'
// returns -1 and '-2147483648' is accepted, while '2147483648' throws.
int StrToInt(const std::string& text)
{
    auto fail = [&]() -> int { throw EConvertError(Format("'%s' is not a valid integer value", text.c_str())); };
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') { base = 16; ++i; }
    else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) { base = 16; i += 2; }
    if (i >= text.size()) return fail();
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        char ch = text[i];
        int digit;
        if (ch >= '0' && ch <= '9') digit = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
        else return fail();
        value = value * base + digit;
        // Hex may spell the full 32-bit pattern; decimal must fit a signed 32-bit value.
        if (value > (base == 16 ? int64_t{0xFFFFFFFF} : int64_t{INT_MAX} + (negative ? 1 : 0))) return fail();
    }
    if (base == 16 && !negative) return static_cast<int>(static_cast<uint32_t>(value));
    return static_cast<int>(negative ? -value : value);
}

// Returns the text before the first separator, and when cut is set leaves only the text after it:
// 'a=b=c' split on '=' gives 'a' and leaves 'b=c'. With no match or an empty separator, the whole
// text is returned and a cut source becomes empty.
std::string SplitFirst(std::string& source, const std::string& separator, bool cut)
{
    size_t pos = separator.empty() ? std::string::npos : source.find(separator);
    std::string first = source.substr(0, pos);
    if (cut) source = pos == std::string::npos ? std::string() : source.substr(pos + separator.size());
    return first;
}

// readlink adds no terminator, so its returned length builds the string. On failure the folder is
// './'; otherwise it keeps its trailing '/'.
std::wstring ApplicationFolder()
{
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return L"./";
    std::string exe(buf.data(), static_cast<size_t>(n));
    return ExtractFilePathW(SystemToWide(exe));
}

// If the file exists in folder, it is opened by full path; otherwise the bare name goes to
// dlopen's own search. error is written only when dlopen fails.
void* LoadLibraryInPath(const std::wstring& folder, const std::wstring& name, std::string& error)
{
    void* handle = nullptr;
    if (!folder.empty() && WideFileExists(IncludeTrailingBackslashW(folder) + name)) {
        std::wstring dir = IncludeTrailingBackslashW(folder);
        // The folder goes to the front of PATH once, so child programs see the same libraries.
        // dlopen itself ignores PATH and the current directory, which stays untouched.
        std::string dirBytes = WideToSystem(dir);
        const char* oldPath = std::getenv("PATH");
        std::string path = oldPath ? oldPath : "";
        if (path.find(dirBytes) == std::string::npos) {
            std::string updated = dirBytes + ":" + path;
            setenv("PATH", updated.c_str(), 1);
        }
        handle = dlopen(WideToSystem(dir + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    } else {
        handle = dlopen(WideToSystem(name).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle) {
        const char* e = dlerror();
        error = e ? e : "unknown error";
    }
    return handle;
}

}  // namespace quorlane
