/*
 * Places finished outputs in the output folder. A task writes into a hidden file from
 * CreateTempOutput. MoveNoReplace then tries a no-replace rename, then link and unlink, then an
 * exclusive reservation plus rename. KeepFinishedOutput gives the file a visible name when no
 * final name was reached. MoveCalls holds the three system calls so the fallbacks can be driven
 * with calls that fail. The other functions check the folder, name lengths, what already lies
 * under an output path, and whether the naming allows skip mode.
 */
#include "OutputPlacement.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "FileWrite.h"

#include "MyUtils.h"
#include "OutputNaming.h"

namespace quorlane::core {

// The match is exact and case-sensitive; on false, mode is left unchanged.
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
    // O_EXCL makes each attempt either create a new file or fail with EEXIST. The file is closed
    // at once and left empty for the task to write. After 1000 taken names, EEXIST's text is
    // returned.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned char random[6];
        if (getentropy(random, sizeof random) != 0) {
            error = std::strerror(errno);
            return std::wstring();
        }
        std::string path = head;
        // Each of the six random bytes picks one of the 62 letters and digits, which replace the
        // marker's six X's.
        for (unsigned char r : random) path += letters[r % (sizeof letters - 1)];
        path += ext;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return SystemToWide(path);
        }
        // Any failure other than a taken name ends the search at once with that error's text.
        if (errno != EEXIST) {
            error = std::strerror(errno);
            return std::wstring();
        }
    }
    error = std::strerror(EEXIST);
    return std::wstring();
}

const MoveCalls& SystemMoveCalls()
{
    // Function-local static, so every default argument refers to this same object.
    static const MoveCalls calls{
        [](const char* from, const char* to) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); },
        [](const char* from, const char* to) { return ::link(from, to); },
        [](const char* from, const char* to) { return ::rename(from, to); },
    };
    return calls;
}

MoveResult MoveNoReplaceByLink(const std::string& from, const std::string& to, std::string& error,
                               const MoveCalls& calls)
{
    if (calls.Link(from.c_str(), to.c_str()) != 0) {
        // A link fails with EEXIST when the target exists, so the source is left where it was.
        if (errno == EEXIST) return MoveResult::Taken;
        error = std::strerror(errno);
        return MoveResult::Failed;
    }
    // The file is complete under its final name now; the second name only has to go.
    ::unlink(from.c_str());
    return MoveResult::Moved;
}

MoveResult MoveNoReplaceByReservation(const std::string& from, const std::string& to, std::string& error,
                                      const MoveCalls& calls)
{
    // An exclusive create works on every file system; whoever holds the name keeps it, and the
    // rename then replaces only the empty file made here.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return MoveResult::Taken;
        error = std::strerror(errno);
        return MoveResult::Failed;
    }
    struct stat reserved {};
    // The reservation's device and inode are recorded so that only this exact file is removed
    // after a failed rename.
    const bool known = fstat(fd, &reserved) == 0;
    ::close(fd);
    // The rename replaces the empty reserved file in one step, so the final name never shows a
    // partly written file.
    if (calls.Rename(from.c_str(), to.c_str()) == 0) return MoveResult::Moved;
    error = std::strerror(errno);
    // The reservation goes again, unless something else is under the name by now.
    struct stat now {};
    if (known && ::lstat(to.c_str(), &now) == 0 && now.st_dev == reserved.st_dev && now.st_ino == reserved.st_ino &&
        now.st_size == 0)
        ::unlink(to.c_str());
    return MoveResult::Failed;
}

MoveResult MoveNoReplace(const std::string& from, const std::string& to, std::string& error, const MoveCalls& calls)
{
    if (calls.RenameNoReplace(from.c_str(), to.c_str()) == 0) return MoveResult::Moved;
    if (errno == EEXIST) return MoveResult::Taken;
    // Some file systems (older network ones among them) know no such flag.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        error = std::strerror(errno);
        return MoveResult::Failed;
    }
    const MoveResult linked = MoveNoReplaceByLink(from, to, error, calls);
    if (linked != MoveResult::Failed) return linked;
    // Nor hard links (EPERM on FUSE mounts and exFAT): a failed link changed nothing.
    error.clear();
    return MoveNoReplaceByReservation(from, to, error, calls);
}

std::wstring KeepFinishedOutput(const std::wstring& temp, const MoveCalls& calls)
{
    const std::wstring folder = ExtractFilePathW(temp);
    std::wstring name = ExtractFileNameW(temp);
    while (!name.empty() && name.front() == L'.') name.erase(0, 1);
    // A name made only of dots cannot get a visible name, so the file stays where it is.
    if (name.empty()) return temp;
    const std::wstring visible = folder + name;
    std::string error;
    // Taken and Failed both leave the temporary file in place.
    if (MoveNoReplace(WideToSystem(temp), WideToSystem(visible), error, calls) == MoveResult::Moved) return visible;
    return temp;
}

std::string PrepareOutputFolder(const std::string& folder)
{
    if (folder.empty()) return "No output folder is chosen.";
    namespace fs = std::filesystem;
    std::error_code ec;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        fs::create_directories(fs::path(folder), ec);
        if (ec) return "The output folder " + folder + " cannot be created: " + ec.message() + ".";
    }
    // The second stat is needed after creating the folder, and it also rejects an existing path
    // that is not a directory.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "The output folder " + folder + " is not a folder.";
    // Creating entries needs both write and search permission on the folder.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "The output folder " + folder + " cannot be written: " + std::strerror(errno) + ".";
    return std::string();
}

std::string OutputNameLengthProblem(const std::wstring& folder, const std::wstring& name)
{
    const std::string dir = WideToSystem(IncludeTrailingBackslashW(folder));
    const std::string bytes = WideToSystem(name);
    long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    // pathconf answers -1 when the limit is unknown or the call fails; that case, and any limit
    // above NAME_MAX, falls back to NAME_MAX.
    if (limit <= 0 || limit > NAME_MAX) limit = NAME_MAX;
    if (bytes.size() > static_cast<size_t>(limit))
        return Format("The output name is too long: %s has %zu bytes, the output folder takes names of at most %ld bytes",
                      bytes.c_str(), bytes.size(), limit);
    // PATH_MAX counts the terminating null, hence >= here and PATH_MAX - 1 in the text.
    if (dir.size() + bytes.size() >= PATH_MAX)
        return Format("The output path is too long: %s%s has %zu bytes, at most %d are possible", dir.c_str(),
                      bytes.c_str(), dir.size() + bytes.size(), PATH_MAX - 1);
    return std::string();
}

ExistingState ExistingOutputState(const std::wstring& outputPath, const std::string& inputPath)
{
    if (!PathTaken(outputPath)) return ExistingState::Free;
    struct stat out {}, in {};
    // The same device and inode mean the same file, even when reached through another name. If
    // either stat fails, the output counts as Done.
    if (::stat(WideToSystem(outputPath).c_str(), &out) == 0 && ::stat(inputPath.c_str(), &in) == 0 &&
        out.st_dev == in.st_dev && out.st_ino == in.st_ino)
        return ExistingState::IsInput;
    return ExistingState::Done;
}

std::string IsInputText(const std::wstring& outputPath)
{
    return "The output name " + WideToSystem(outputPath) +
           " is the input file itself; choose another output folder or a prefix or postfix";
}

std::string SkipNamingProblem(const std::wstring& pattern, const std::wstring& token,
                              const std::vector<std::string>& inputs)
{
    if (token.empty() || pattern.find(token) == std::wstring::npos)
        return "--if-exists skip needs the original name in the output name, which tells what input an "
               "output belongs to (drop --no-original-name)";
    std::map<std::wstring, std::pair<std::string, std::string>> seen;  // name -> input, its resolved path
    for (const std::string& input : inputs) {
        const std::wstring name = OutputNameFor(pattern, token, SystemToWide(input));
        // realpath resolves symbolic links and relative parts. When it fails, for example for a
        // missing file, the input's own text stands in for its path.
        char* resolved = ::realpath(input.c_str(), nullptr);
        const std::string path = resolved ? resolved : input;
        std::free(resolved);
        const auto [at, added] = seen.emplace(name, std::make_pair(input, path));
        // Two names of one path are one input (the rows keep one of them).
        if (!added && at->second.second != path)
            return "--if-exists skip needs one output name per input, but " + at->second.first + " and " + input +
                   " both give " + WideToSystem(name);
    }
    return std::string();
}

}  // namespace quorlane::core
