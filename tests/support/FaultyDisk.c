/* A disk that is slow, or turns read-only, for the files whose path contains a marker: loaded with
 * LD_PRELOAD into a program under test or benchmark. Nothing changes for other files.
 *
 *   FAULTY_DISK_MATCH=text          the marker (required; ".part-" finds convert's hidden outputs)
 *   FAULTY_DISK_WRITE_MS=N          every write to such a file takes N ms more
 *   FAULTY_DISK_READONLY_AFTER=N    after N writes to such files, writing, creating, renaming and
 *                                   removing them fails with EROFS, as on a file system that the
 *                                   kernel remounted read-only
 *   FAULTY_DISK_LOG=path            one line per write to such a file: "<offset> <size>"
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* No match when FAULTY_DISK_MATCH is unset or empty, or when path is null; otherwise the marker
   may appear anywhere in the path. */
static int matches(const char *path)
{
    const char *marker = getenv("FAULTY_DISK_MATCH");
    return marker && *marker && path && strstr(path, marker) != NULL;
}

/* The path comes from the /proc/self/fd link. readlink does not add a terminator, so the buffer
   leaves one byte for it. A failed or empty read counts as no match. */
static int fd_matches(int fd)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    return matches(path);
}

/* Answers -1 for an unset or empty variable, meaning the feature is off. Text strtol cannot read
   gives 0, so FAULTY_DISK_READONLY_AFTER=abc turns read-only at once. */
static long env_number(const char *name)
{
    const char *text = getenv(name);
    return text && *text ? strtol(text, NULL, 10) : -1;
}

/* Shared by all threads; it is touched only through atomic builtins. */
static long writes_seen; /* writes to matching files so far */

/* The variable is read anew on each call. With N=3, the first three writes to matching files
   succeed and the fourth fails; with N=0, even the first fails. */
static int read_only(void)
{
    const long after = env_number("FAULTY_DISK_READONLY_AFTER");
    return after >= 0 && __atomic_load_n(&writes_seen, __ATOMIC_SEQ_CST) >= after;
}

/* The offset is taken before the real write, so it is where the write begins. The log file is
   opened, written and closed with raw syscalls, once per line with O_APPEND, so these calls never
   pass through the wrappers in this file. */
static void log_write(int fd, size_t size)
{
    const char *log = getenv("FAULTY_DISK_LOG");
    if (!log || !*log) return;
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    char line[64];
    const int n = snprintf(line, sizeof line, "%lld %zu\n", (long long)offset, size);
    const int out = (int)syscall(SYS_open, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return;
    syscall(SYS_write, out, line, (size_t)n);
    syscall(SYS_close, out);
}

/* The check for read-only comes before counting, so refused writes are not counted. Then come the
   count, the log line and the delay, and only after them the real write. Descriptors 0 to 2 are
   never checked. A delay of 1500 ms becomes {1 s, 500000000 ns}, and an interrupted sleep resumes
   with the time left. */
ssize_t write(int fd, const void *buf, size_t count)
{
    static ssize_t (*real)(int, const void *, size_t);
    if (!real) real = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    if (fd > 2 && fd_matches(fd)) {
        if (read_only()) {
            errno = EROFS;
            return -1;
        }
        __atomic_add_fetch(&writes_seen, 1, __ATOMIC_SEQ_CST);
        log_write(fd, count);
        const long ms = env_number("FAULTY_DISK_WRITE_MS");
        if (ms > 0) {
            struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
            while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
            }
        }
    }
    return real(fd, buf, count);
}

/* A matching path is refused only once the write count has reached the limit; until then every
   operation passes. */
static int refuse_path(const char *path)
{
    if (matches(path) && read_only()) {
        errno = EROFS;
        return 1;
    }
    return 0;
}

/* open passes a mode only with O_CREAT or O_TMPFILE, so only then is it read from the arguments.
   Opens for reading alone pass even for matching paths once the disk is read-only. */
#define OPEN_WRAPPER(name)                                                                        \
    int name(const char *path, int flags, ...)                                                   \
    {                                                                                             \
        static int (*real)(const char *, int, ...);                                              \
        if (!real) real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, #name);               \
        mode_t mode = 0;                                                                          \
        if (flags & (O_CREAT | O_TMPFILE)) {                                                      \
            va_list args;                                                                         \
            va_start(args, flags);                                                                \
            mode = va_arg(args, mode_t);                                                          \
            va_end(args);                                                                         \
        }                                                                                         \
        if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) && refuse_path(path)) return -1;             \
        return real(path, flags, mode);                                                           \
    }
OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)

int openat(int dirfd, const char *path, int flags, ...)
{
    static int (*real)(int, const char *, int, ...);
    if (!real) real = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    /* The path is matched as given; a path relative to dirfd is not resolved first. */
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) && refuse_path(path)) return -1;
    return real(dirfd, path, flags, mode);
}

int unlink(const char *path)
{
    static int (*real)(const char *);
    if (!real) real = (int (*)(const char *))dlsym(RTLD_NEXT, "unlink");
    return refuse_path(path) ? -1 : real(path);
}

int remove(const char *path)
{
    static int (*real)(const char *);
    if (!real) real = (int (*)(const char *))dlsym(RTLD_NEXT, "remove");
    return refuse_path(path) ? -1 : real(path);
}

/* The rename is refused if either name matches, so moving a hidden output to its final name fails
   once the disk is read-only. */
int rename(const char *from, const char *to)
{
    static int (*real)(const char *, const char *);
    if (!real) real = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    return refuse_path(from) || refuse_path(to) ? -1 : real(from, to);
}

/* As with openat, the relative names are matched as written, without fromdir or todir. */
int renameat2(int fromdir, const char *from, int todir, const char *to, unsigned flags)
{
    static int (*real)(int, const char *, int, const char *, unsigned);
    if (!real) real = (int (*)(int, const char *, int, const char *, unsigned))dlsym(RTLD_NEXT, "renameat2");
    return refuse_path(from) || refuse_path(to) ? -1 : real(fromdir, from, todir, to, flags);
}

int link(const char *from, const char *to)
{
    static int (*real)(const char *, const char *);
    if (!real) real = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "link");
    return refuse_path(from) || refuse_path(to) ? -1 : real(from, to);
}
