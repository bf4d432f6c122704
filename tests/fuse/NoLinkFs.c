/* A file system for tests that mirrors a folder but, like many FUSE mounts of cloud drives and
 * exFAT drivers, has no hard links and refuses the flags of renameat2 (so no no-replace rename).
 *   quorlane-nolinkfs BACKING_FOLDER MOUNT_POINT [FUSE options, e.g. -f -s]
 * Unmount with fusermount3 -u MOUNT_POINT. */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

/* Descriptor of the backing folder. Every *at call resolves its relative path against it, and main
   sets it before fuse_main runs. */
static int backing = -1; /* the mirrored folder, opened once at start */

/* "/a/b" -> "a/b"; "/" -> "." */
static const char* Rel(const char* path)
{
    while (*path == '/') ++path;
    /* Every leading slash is skipped; an empty remainder becomes "." so the mount root maps to the
       backing folder itself. */
    return *path ? path : ".";
}

/* FUSE expects a negative errno on failure, while the system calls answer -1 and set errno;
   success values pass through. */
static int Result(int r) { return r < 0 ? -errno : r; }

static int FsGetattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    /* With an open file, the descriptor is asked instead of the path. */
    if (fi) return Result(fstat((int)fi->fh, st));
    /* AT_SYMLINK_NOFOLLOW reports a symlink as a link, in line with FsReadlink. */
    return Result(fstatat(backing, Rel(path), st, AT_SYMLINK_NOFOLLOW));
}

static int FsReadlink(const char* path, char* buf, size_t size)
{
    /* One byte is kept back for the terminator readlinkat does not write; a longer target is cut
       to size-1 bytes. */
    ssize_t n = readlinkat(backing, Rel(path), buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = 0;
    return 0;
}

static int FsReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                     enum fuse_readdir_flags flags)
{
    (void)offset, (void)fi, (void)flags;
    int fd = openat(backing, Rel(path), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return -errno;
    /* On success the DIR owns fd, and closedir below closes it. */
    DIR* dir = fdopendir(fd);
    if (!dir) {
        /* fdopendir failed, so fd is still ours to close. */
        close(fd);
        return -errno;
    }
    /* The offset is ignored and 0 is passed to fill, so the whole listing goes out in one call;
       the loop stops when fill reports its buffer full. */
    for (struct dirent* e; (e = readdir(dir)) != NULL;) {
        struct stat st = {0};
        st.st_ino = e->d_ino;
        /* Only the inode and the type from the entry are filled in; the rest of the stat stays
           zero. */
        st.st_mode = (mode_t)DTTOIF(e->d_type);
        if (fill(buf, e->d_name, &st, 0, 0)) break;
    }
    closedir(dir);
    return 0;
}

static int FsMkdir(const char* path, mode_t mode) { return Result(mkdirat(backing, Rel(path), mode)); }
static int FsUnlink(const char* path) { return Result(unlinkat(backing, Rel(path), 0)); }
static int FsRmdir(const char* path) { return Result(unlinkat(backing, Rel(path), AT_REMOVEDIR)); }
static int FsSymlink(const char* target, const char* path) { return Result(symlinkat(target, backing, Rel(path))); }

/* The point of this file system: a plain rename works, any flag is refused. */
static int FsRename(const char* from, const char* to, unsigned int flags)
{
    /* Any renameat2 flag, such as no-replace or exchange, is refused with EINVAL, while a plain
       rename reaches renameat. */
    if (flags) return -EINVAL;
    return Result(renameat(backing, Rel(from), backing, Rel(to)));
}

static int FsChmod(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    if (fi) return Result(fchmod((int)fi->fh, mode));
    return Result(fchmodat(backing, Rel(path), mode, 0));
}

static int FsChown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi)
{
    if (fi) return Result(fchown((int)fi->fh, uid, gid));
    return Result(fchownat(backing, Rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

static int FsTruncate(const char* path, off_t size, struct fuse_file_info* fi)
{
    if (fi) return Result(ftruncate((int)fi->fh, size));
    /* Truncating by path opens the file write-only, so it needs write permission on the backing
       file. */
    int fd = openat(backing, Rel(path), O_WRONLY);
    if (fd < 0) return -errno;
    int r = Result(ftruncate(fd, size));
    close(fd);
    return r;
}

static int FsUtimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi)
{
    if (fi) return Result(futimens((int)fi->fh, tv));
    return Result(utimensat(backing, Rel(path), tv, AT_SYMLINK_NOFOLLOW));
}

static int FsCreate(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    /* The caller's open flags, O_CREAT included, go straight to openat; the descriptor is kept in
       fh for the later read, write and release calls. */
    int fd = openat(backing, Rel(path), fi->flags, mode);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int FsOpen(const char* path, struct fuse_file_info* fi)
{
    /* O_CREAT is masked out because creating files is left to FsCreate. */
    int fd = openat(backing, Rel(path), fi->flags & ~O_CREAT);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int FsRead(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    /* pread and pwrite take the offset of each request, so requests sharing the descriptor do not
       depend on a file position. */
    ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int FsWrite(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    ssize_t n = pwrite((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int FsStatfs(const char* path, struct statvfs* st)
{
    (void)path;
    return Result(fstatvfs(backing, st));
}

static int FsRelease(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    /* Closes the descriptor that FsOpen or FsCreate stored in fh. */
    close((int)fi->fh);
    return 0;
}

static int FsFsync(const char* path, int datasync, struct fuse_file_info* fi)
{
    (void)path;
    return Result(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static void* FsInit(struct fuse_conn_info* conn, struct fuse_config* cfg)
{
    (void)conn;
    /* use_ino shows the backing files' inode numbers instead of numbers made up by FUSE. */
    cfg->use_ino = 1;
    /* No caching of names or attributes: what the tests see is what the folder holds. */
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return NULL;
}

static const struct fuse_operations Operations = {
    .getattr = FsGetattr,
    .readlink = FsReadlink,
    .mkdir = FsMkdir,
    .unlink = FsUnlink,
    .rmdir = FsRmdir,
    .symlink = FsSymlink,
    .rename = FsRename,
    /* .link is left out on purpose */
    .chmod = FsChmod,
    .chown = FsChown,
    .truncate = FsTruncate,
    .open = FsOpen,
    .read = FsRead,
    .write = FsWrite,
    .statfs = FsStatfs,
    .release = FsRelease,
    .fsync = FsFsync,
    .readdir = FsReaddir,
    .init = FsInit,
    .create = FsCreate,
    .utimens = FsUtimens,
};

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s BACKING_FOLDER MOUNT_POINT [FUSE options]\n", argv[0]);
        return 2;
    }
    /* O_DIRECTORY makes a backing path that is not a folder fail here. */
    backing = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (backing < 0) {
        perror(argv[1]);
        return 1;
    }
    umask(0);  /* the callers' modes already carry their umask */
    /* The program name moves into slot 1 and argv+1 is handed on, so fuse_main sees the mount
       point and options without the backing folder. */
    argv[1] = argv[0];
    return fuse_main(argc - 1, argv + 1, &Operations, NULL);
}
