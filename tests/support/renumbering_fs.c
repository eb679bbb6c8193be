// A FUSE pass-through that behaves as a network share mounted without the server's inode numbers:
// every rename gives the file a new inode number, and there are neither hard links nor
// RENAME_NOREPLACE. Usage: renumbering_fs BACKING_FOLDER MOUNTPOINT [FUSE options]
#define FUSE_USE_VERSION 31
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
#include <sys/statvfs.h>
#include <unistd.h>

// Absolute, because realpath() fills it in, so it still holds if FUSE changes the working folder
// when it goes to the background.
static char backing[PATH_MAX];

// The inode number each path has now; a rename gives the new path a fresh one.
struct number {
    // Owned by the entry: number_of() duplicates the text and forget_number() frees it.
    char* path;
    ino_t ino;
    struct number* next;
};
static struct number* numbers;
// Only ever counts up, so a number that was forgotten is not handed out again during the run.
static ino_t next_number = 1000;

static struct number* find_number(const char* path) {
    for (struct number* n = numbers; n; n = n->next)
        if (strcmp(n->path, path) == 0) return n;
    return NULL;
}

// Looks the path up and, on first sight, gives it the next number. If "/a" got 1000 and "/b" 1001,
// renaming "/a" to "/c" drops the first entry and "/c" becomes 1002.
static ino_t number_of(const char* path) {
    struct number* n = find_number(path);
    if (n) return n->ino;
    n = calloc(1, sizeof *n);
    n->path = strdup(path);
    n->ino = next_number++;
    n->next = numbers;
    numbers = n;
    return n->ino;
}

// Walks the links rather than the entries, so removing the head needs no special case. A path that
// was never numbered is left alone.
static void forget_number(const char* path) {
    for (struct number** at = &numbers; *at; at = &(*at)->next) {
        if (strcmp((*at)->path, path) == 0) {
            struct number* gone = *at;
            *at = gone->next;
            free(gone->path);
            free(gone);
            return;
        }
    }
}

// FUSE paths begin with a slash, so plain joining works: "/srv/data" and "/x.jpg" give
// "/srv/data/x.jpg".
static void real_path(char out[PATH_MAX], const char* path) { snprintf(out, PATH_MAX, "%s%s", backing, path); }

// With an open handle the descriptor is asked, otherwise the path; lstat() describes a symbolic
// link itself, not its target.
static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    int r = fi ? fstat((int)fi->fh, st) : 0;
    if (!fi) {
        char real[PATH_MAX];
        real_path(real, path);
        r = lstat(real, st);
    }
    if (r != 0) return -errno;
    // Replaces the backing file's number, which would survive a rename and defeat the purpose. The
    // link count is fixed at 1 so that hard links made in the backing folder stay hidden.
    st->st_ino = number_of(path);
    st->st_nlink = 1;
    return 0;
}

static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags) {
    (void)offset, (void)fi, (void)flags;
    char real[PATH_MAX];
    real_path(real, path);
    DIR* dir = opendir(real);
    if (!dir) return -errno;
    // No stat is passed, so the backing inode numbers do not slip out through a listing. The zero
    // offset tells FUSE that the whole folder comes in one call, which is why the incoming offset
    // can be ignored.
    for (struct dirent* e; (e = readdir(dir));) fill(buf, e->d_name, NULL, 0, 0);
    closedir(dir);
    return 0;
}

static int fs_mkdir(const char* path, mode_t mode) {
    char real[PATH_MAX];
    real_path(real, path);
    return mkdir(real, mode) == 0 ? 0 : -errno;
}

static int fs_rmdir(const char* path) {
    char real[PATH_MAX];
    real_path(real, path);
    if (rmdir(real) != 0) return -errno;
    // Done only after the removal succeeded: a failed one keeps its number, while a folder made
    // later under this name gets a new one.
    forget_number(path);
    return 0;
}

static int fs_unlink(const char* path) {
    char real[PATH_MAX];
    real_path(real, path);
    if (unlink(real) != 0) return -errno;
    forget_number(path);
    return 0;
}

static int fs_rename(const char* from, const char* to, unsigned int flags) {
    // Refused before anything is touched, so the caller can fall back to another way of moving the
    // file.
    if (flags != 0) return -EINVAL;  // no RENAME_NOREPLACE, no RENAME_EXCHANGE
    char real_from[PATH_MAX], real_to[PATH_MAX];
    real_path(real_from, from);
    real_path(real_to, to);
    if (rename(real_from, real_to) != 0) return -errno;
    forget_number(from);
    // The target may have replaced a file that already had a number; without this, number_of()
    // would find that old entry and return it instead of a fresh number.
    forget_number(to);
    number_of(to);  // a fresh number, as a share that makes its numbers up gives after a rename
    return 0;
}

static int fs_link(const char* from, const char* to) {
    (void)from, (void)to;
    return -EPERM;
}

static int fs_symlink(const char* from, const char* to) {
    (void)from, (void)to;
    return -EPERM;
}

static int fs_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
    if (fi) return fchmod((int)fi->fh, mode) == 0 ? 0 : -errno;
    char real[PATH_MAX];
    real_path(real, path);
    return chmod(real, mode) == 0 ? 0 : -errno;
}

// Reports success but changes nothing, so a program that copies ownership carries on while the
// backing file keeps its owner.
static int fs_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
    (void)path, (void)uid, (void)gid, (void)fi;
    return 0;
}

static int fs_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
    if (fi) return ftruncate((int)fi->fh, size) == 0 ? 0 : -errno;
    char real[PATH_MAX];
    real_path(real, path);
    return truncate(real, size) == 0 ? 0 : -errno;
}

static int fs_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
    if (fi) return futimens((int)fi->fh, tv) == 0 ? 0 : -errno;
    char real[PATH_MAX];
    real_path(real, path);
    // Sets the times of a symbolic link itself, in line with the lstat() in fs_getattr().
    return utimensat(AT_FDCWD, real, tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int fs_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    char real[PATH_MAX];
    real_path(real, path);
    const int fd = open(real, fi->flags, mode);
    if (fd < 0) return -errno;
    // The descriptor travels in `fh`; the handlers that get an open file cast it back, and
    // fs_release() closes it.
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_open(const char* path, struct fuse_file_info* fi) {
    char real[PATH_MAX];
    real_path(real, path);
    // O_NOFOLLOW is taken out of the caller's flags, so this open() follows a link at the end of
    // the backing path.
    const int fd = open(real, fi->flags & ~O_NOFOLLOW);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    // Reads at the given offset without moving the descriptor's position, so calls do not depend
    // on each other. A short count or 0 at the end of the file is passed on as it is.
    const ssize_t got = pread((int)fi->fh, buf, size, offset);
    return got < 0 ? -errno : (int)got;
}

static int fs_write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    const ssize_t put = pwrite((int)fi->fh, buf, size, offset);
    return put < 0 ? -errno : (int)put;
}

static int fs_statfs(const char* path, struct statvfs* st) {
    (void)path;
    return statvfs(backing, st) == 0 ? 0 : -errno;
}

static int fs_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int fs_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    const int r = datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh);
    return r == 0 ? 0 : -errno;
}

static void* fs_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    (void)conn;
    // Makes FUSE report the st_ino set by fs_getattr(); without it the library assigns its own
    // numbers and the renumbering would not show.
    cfg->use_ino = 1;
    cfg->hard_remove = 1;  // an unlinked open file goes at once, as on a share
    // Nothing is cached by the kernel, so the first look after a rename already sees the new
    // number rather than a remembered one.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return NULL;
}

static const struct fuse_operations operations = {
    .init = fs_init,
    .getattr = fs_getattr,
    .readdir = fs_readdir,
    .mkdir = fs_mkdir,
    .rmdir = fs_rmdir,
    .unlink = fs_unlink,
    .rename = fs_rename,
    .link = fs_link,
    .symlink = fs_symlink,
    .chmod = fs_chmod,
    .chown = fs_chown,
    .truncate = fs_truncate,
    .utimens = fs_utimens,
    .create = fs_create,
    .open = fs_open,
    .read = fs_read,
    .write = fs_write,
    .statfs = fs_statfs,
    .release = fs_release,
    .fsync = fs_fsync,
};

int main(int argc, char* argv[]) {
    // Also fills `backing`; a folder that cannot be resolved ends in the usage text.
    if (argc < 3 || !realpath(argv[1], backing)) {
        fprintf(stderr, "usage: %s BACKING_FOLDER MOUNTPOINT [FUSE options]\n", argv[0]);
        return 2;
    }
    // One thread: the table of numbers needs no lock.
    char* args[64] = {argv[0], argv[2], "-s"};
    // The backing folder is left out because fuse_main() does not know it; further options start
    // at argv[3]. Filling stops at index 62, so at most 60 options are passed on and the last slot
    // stays NULL as the terminator.
    int count = 3;
    for (int i = 3; i < argc && count < 63; ++i) args[count++] = argv[i];
    return fuse_main(count, args, &operations, NULL);
}
