#include "FileWrite.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MyUtils.h"

namespace quorlane::core {

std::optional<std::string> ReadWholeFile(const std::wstring& fileName)
{
    std::ifstream in(WideToSystem(fileName), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return bytes.str();
}

bool WriteFileReplacing(const std::wstring& fileName, const std::string& bytes, std::string& error)
{
    const std::string target = WideToSystem(fileName);
    std::string temp = target + ".tmp-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Keep the mode of the file being replaced; a new file gets the usual rw-r--r--.
    struct stat st {};
    fchmod(fd, ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    const char* p = bytes.data();
    size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (!ok) error = std::strerror(errno);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool PathTaken(const std::wstring& fileName)
{
    struct stat st {};
    return ::lstat(WideToSystem(fileName).c_str(), &st) == 0;
}

}  // namespace quorlane::core
