// A read-only pass-through file system whose file reads stall, for tests of what a program does
// while a share stops answering. Every read of file data waits as long as the control file exists
// (polled every 20 ms) and then serves the source's bytes; listings and metadata answer at once.
// Reads bypass the page cache, so each one reaches this program.
//
//   stalling_fs <source folder> <control file> <mount point> [fuse options...]
//
// It runs in the foreground until the mount point is unmounted (fusermount3 -u).
#define FUSE_USE_VERSION 35
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int source_fd = -1;
static const char* control_file;

// The source-relative name of a mount path ("/" is the source itself).
static const char* relative(const char* path) {
    return path[1] == '\0' ? "." : path + 1;
}

static int stall_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    return fstatat(source_fd, relative(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int stall_readlink(const char* path, char* buf, size_t size) {
    const ssize_t got = readlinkat(source_fd, relative(path), buf, size - 1);
    if (got < 0) return -errno;
    buf[got] = '\0';
    return 0;
}

static int stall_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                         struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    const int fd = openat(source_fd, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* dir = fdopendir(fd);
    if (dir == NULL) {
        close(fd);
        return -errno;
    }
    for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
        struct stat st = {0};
        st.st_ino = entry->d_ino;
        st.st_mode = (mode_t)(DTTOIF(entry->d_type));
        if (fill(buf, entry->d_name, &st, 0, 0) != 0) break;
    }
    closedir(dir);
    return 0;
}

static int stall_open(const char* path, struct fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    const int fd = openat(source_fd, relative(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    fi->direct_io = 1;
    return 0;
}

static int stall_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    const struct timespec pause = {0, 20 * 1000 * 1000};
    while (access(control_file, F_OK) == 0) nanosleep(&pause, NULL);
    const ssize_t got = pread((int)fi->fh, buf, size, offset);
    return got < 0 ? -errno : (int)got;
}

static int stall_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static const struct fuse_operations operations = {
    .getattr = stall_getattr,
    .readlink = stall_readlink,
    .open = stall_open,
    .read = stall_read,
    .release = stall_release,
    .readdir = stall_readdir,
};

int main(int argc, char* argv[]) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s <source folder> <control file> <mount point> [fuse options...]\n", argv[0]);
        return 2;
    }
    source_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (source_fd < 0) {
        perror(argv[1]);
        return 1;
    }
    control_file = argv[2];  // an absolute path: the daemon may change its working folder
    // fuse_main takes the program name, then its own arguments: the mount point, in the foreground.
    char** fuse_argv = calloc((size_t)argc + 2, sizeof(char*));
    int fuse_argc = 0;
    fuse_argv[fuse_argc++] = argv[0];
    fuse_argv[fuse_argc++] = argv[3];
    fuse_argv[fuse_argc++] = "-f";
    fuse_argv[fuse_argc++] = "-oro,default_permissions";
    for (int i = 4; i < argc; ++i) fuse_argv[fuse_argc++] = argv[i];
    return fuse_main(fuse_argc, fuse_argv, &operations, NULL);
}
