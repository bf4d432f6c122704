/*
 * Reads whole files and writes them by way of a temporary file in the target's folder.
 * WriteBesideTarget creates that file, sets its mode, writes every byte and flushes it to disk.
 * WriteFileReplacing then renames it over the target, while WriteNewFile hands it to MoveNoReplace
 * so that an existing name is kept. In both, a temporary file that did not take its name is
 * removed.
 */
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
#include "OutputPlacement.h"

namespace quorlane::core {

std::optional<std::string> ReadWholeFile(const std::wstring& fileName)
{
    std::ifstream in(WideToSystem(fileName), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Only a read error fails; an empty file reads as an empty string.
    if (in.bad()) return std::nullopt;
    return bytes.str();
}

namespace {

// The bytes in a new temporary file beside the target, flushed to disk: its path, or empty with
// errno's text in error.
std::string WriteBesideTarget(const std::string& target, const std::string& bytes, std::string& error)
{
    // mkstemp fills in the X's with a name no entry has. Keeping the file in the target's folder
    // keeps the later rename on one file system.
    std::string temp = target + ".tmp-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return std::string();
    }
    // Keep the mode of the file being replaced; a new file gets the usual rw-r--r--.
    struct stat st {};
    // mkstemp creates the file readable by its owner only, which is why the mode is set here.
    fchmod(fd, ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    const char* p = bytes.data();
    size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // A short write advances and writes the rest; a signal's interruption retries the same
        // write.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Flushing before the rename means the target name never points at bytes not yet on disk.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (!ok) error = std::strerror(errno);
    // A close that fails after a good write still fails the whole write and removes the file.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok) return temp;
    ::unlink(temp.c_str());
    return std::string();
}

}  // namespace

bool WriteFileReplacing(const std::wstring& fileName, const std::string& bytes, std::string& error)
{
    const std::string target = WideToSystem(fileName);
    const std::string temp = WriteBesideTarget(target, bytes, error);
    if (temp.empty()) return false;
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

MoveResult WriteNewFile(const std::wstring& fileName, const std::string& bytes, std::string& error)
{
    const std::string target = WideToSystem(fileName);
    if (PathTaken(fileName)) return MoveResult::Taken;  // no write for a name that is known taken
    const std::string temp = WriteBesideTarget(target, bytes, error);
    if (temp.empty()) return MoveResult::Failed;
    // Whether the name is taken is settled by MoveNoReplace at the moment of the move, so a file
    // that appeared after the first check is left alone.
    const MoveResult result = MoveNoReplace(temp, target, error);
    if (result != MoveResult::Moved) ::unlink(temp.c_str());
    return result;
}

bool PathTaken(const std::wstring& fileName)
{
    struct stat st {};
    // lstat rather than stat, so a link whose target is gone still counts as taken.
    return ::lstat(WideToSystem(fileName).c_str(), &st) == 0;
}

}  // namespace quorlane::core
