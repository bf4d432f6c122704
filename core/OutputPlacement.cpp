#include "OutputPlacement.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include "MyUtils.h"
#include "OutputNaming.h"

namespace quorlane::core {

bool ParseExistingOutput(const std::string& text, ExistingOutput& mode)
{
    if (text == "number") mode = ExistingOutput::Number;
    else if (text == "skip") mode = ExistingOutput::Skip;
    else if (text == "fail") mode = ExistingOutput::Fail;
    else return false;
    return true;
}

std::wstring CreateTempOutput(const std::wstring& folder, const std::wstring& finalName, std::string& error)
{
    const std::string name = WideToSystem(finalName);
    const size_t dot = name.rfind('.');
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    const std::string marker = ".part-XXXXXX";
    // Within the file system's name limit, cut at a character boundary.
    const size_t room = NAME_MAX - 1 - marker.size() - ext.size();
    if (base.size() > room) {
        base.resize(room);
        while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80) base.pop_back();
        if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0) base.pop_back();
    }
    const std::string head = WideToSystem(IncludeTrailingBackslashW(folder)) + "." + base + ".part-";
    // Created as any output is (0666 less the umask), which mkstemp's 0600 would not be.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned char random[6];
        if (getentropy(random, sizeof random) != 0) {
            error = std::strerror(errno);
            return std::wstring();
        }
        std::string path = head;
        for (unsigned char r : random) path += letters[r % (sizeof letters - 1)];
        path += ext;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return SystemToWide(path);
        }
        if (errno != EEXIST) {
            error = std::strerror(errno);
            return std::wstring();
        }
    }
    error = std::strerror(EEXIST);
    return std::wstring();
}

MoveResult MoveNoReplaceByLink(const std::string& from, const std::string& to, std::string& error)
{
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return MoveResult::Taken;
        error = std::strerror(errno);
        return MoveResult::Failed;
    }
    // The file is complete under its final name now; the second name only has to go.
    ::unlink(from.c_str());
    return MoveResult::Moved;
}

MoveResult MoveNoReplace(const std::string& from, const std::string& to, std::string& error)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::Moved;
    if (errno == EEXIST) return MoveResult::Taken;
    // Some file systems (older network ones among them) know no such flag.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return MoveNoReplaceByLink(from, to, error);
    error = std::strerror(errno);
    return MoveResult::Failed;
}

std::string SkipNamingProblem(const std::wstring& pattern, const std::wstring& token,
                              const std::vector<std::string>& inputs)
{
    if (token.empty() || pattern.find(token) == std::wstring::npos)
        return "--if-exists skip needs the original name in the output name, which tells what input an "
               "output belongs to (drop --no-original-name)";
    std::map<std::wstring, std::string> seen;
    for (const std::string& input : inputs) {
        const std::wstring name = OutputNameFor(pattern, token, SystemToWide(input));
        const auto [at, added] = seen.emplace(name, input);
        if (!added)
            return "--if-exists skip needs one output name per input, but " + at->second + " and " + input +
                   " both give " + WideToSystem(name);
    }
    return std::string();
}

}  // namespace quorlane::core
