/* Fault injection for the end-to-end tests, preloaded into the interpreter.
 * Each fault is switched on by an environment variable, so a procedure run
 * by the real interpreter can meet a failing disk or a racing program at a
 * chosen step:
 *   ZU_FAULT_FSYNC=dir|file   fsync of a directory / regular file fails (EIO)
 *   ZU_FSYNC_LOG=<path>       every fsync appends a line to that file: "dir" or
 *                             "file", a blank and the path flushed, so that a
 *                             test counts the flushes a call made
 *   ZU_FAULT_ENOSPC=1         writes to regular files fail (ENOSPC)
 *   ZU_FAULT_OPEN=<text>      opening a path that contains <text> fails (ENOENT)
 *   ZU_FAULT_STATUS=<text>    asking the status of a path that contains <text>
 *                             by name (fstatat) fails (ENOENT)
 *   ZU_FAULT_ONCE=1           the two faults above fail only the first such
 *                             call of the process, as when another program
 *                             renames a file and the name comes back
 *   ZU_FAULT_UNLINK_DELAY=<microseconds>  every unlink waits so long first,
 *                             so that two procedures deleting many messages
 *                             surely meet
 *   ZU_FAULT_UNLINK_RACE=1    an unlink finds the file already removed: the
 *                             file is removed, then ENOENT is reported, as if
 *                             another program had deleted it first
 *   ZU_FAULT_READ=<text>      reading a regular file whose path contains <text>
 *                             (by read or copy_file_range) fails with EIO once
 *                             ZU_FAULT_READ_AFTER bytes (default 0) lie before
 *                             the offset; a read that would pass that offset
 *                             stops there, as a failing disk sector would
 *   ZU_FAULT_NO_KERNEL_COPY=1 copy_file_range answers EXDEV, as across file
 *                             systems, so copies go through read and write
 *   ZU_FAULT_SHORT=<text>     reading a regular file whose path contains <text>
 *                             (by read or copy_file_range) ends early, without
 *                             an error, once ZU_FAULT_SHORT_AFTER bytes (default
 *                             0) lie before the offset, as some FUSE file
 *                             systems answer a failed read
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *fault(const char *name) {
    const char *value = getenv(name);
    return value != NULL && *value != '\0' ? value : NULL;
}

static int is_kind(int fd, mode_t kind) {
    struct stat st;
    return fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

static void log_fsync(int fd) {
    const char *log = fault("ZU_FSYNC_LOG");
    if (log == NULL) {
        return;
    }
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, path, sizeof path - 1);
    if (length < 0) {
        length = 0;
    }
    path[length] = '\0';
    char line[4200];
    const int size = snprintf(line, sizeof line, "%s %s\n",
                              is_kind(fd, S_IFDIR) ? "dir" : "file", path);
    /* The real calls: the wrappers here must not see the log's own file. */
    const int out = REAL("openat", int (*)(int, const char *, int, ...))(
        AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out < 0) {
        return;
    }
    /* One write of an O_APPEND file: lines of several threads never mix. */
    (void)REAL("write", ssize_t (*)(int, const void *, size_t))(out, line, (size_t)size);
    close(out);
}

int fsync(int fd) {
    log_fsync(fd);
    const char *which = fault("ZU_FAULT_FSYNC");
    if (which != NULL && ((strcmp(which, "dir") == 0 && is_kind(fd, S_IFDIR)) ||
                          (strcmp(which, "file") == 0 && is_kind(fd, S_IFREG)))) {
        errno = EIO;
        return -1;
    }
    return REAL("fsync", int (*)(int))(fd);
}

static int path_faulted(int fd, const char *variable) {
    const char *text = fault(variable);
    if (text == NULL || fd <= 2 || !is_kind(fd, S_IFREG)) {
        return 0;
    }
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length < 0) {
        return 0;
    }
    path[length] = '\0';
    return strstr(path, text) != NULL;
}

static int read_faulted(int fd) { return path_faulted(fd, "ZU_FAULT_READ"); }
static int short_faulted(int fd) { return path_faulted(fd, "ZU_FAULT_SHORT"); }

/* How many bytes from `offset` on may still be read before the fault whose
   offset `variable` names; -1: none. */
static long long room_before(const char *variable, off_t offset, size_t wanted) {
    const char *after = fault(variable);
    const long long limit = after != NULL ? atoll(after) : 0;
    if (offset < 0 || offset >= limit) {
        return -1;
    }
    return (long long)wanted < limit - offset ? (long long)wanted : limit - offset;
}

ssize_t read(int fd, void *data, size_t length) {
    if (read_faulted(fd)) {
        const long long room = room_before("ZU_FAULT_READ_AFTER", lseek(fd, 0, SEEK_CUR), length);
        if (room < 0) {
            errno = EIO;
            return -1;
        }
        length = (size_t)room;
    }
    if (short_faulted(fd)) {
        const long long room = room_before("ZU_FAULT_SHORT_AFTER", lseek(fd, 0, SEEK_CUR), length);
        length = room < 0 ? 0 : (size_t)room;
    }
    return REAL("read", ssize_t (*)(int, void *, size_t))(fd, data, length);
}

ssize_t write(int fd, const void *data, size_t length) {
    if (fault("ZU_FAULT_ENOSPC") != NULL && fd > 2 && is_kind(fd, S_IFREG)) {
        errno = ENOSPC;
        return -1;
    }
    return REAL("write", ssize_t (*)(int, const void *, size_t))(fd, data, length);
}

ssize_t copy_file_range(int in, off_t *inOffset, int out, off_t *outOffset, size_t length,
                        unsigned flags) {
    if (fault("ZU_FAULT_ENOSPC") != NULL) {
        errno = ENOSPC;
        return -1;
    }
    if (fault("ZU_FAULT_NO_KERNEL_COPY") != NULL) {
        errno = EXDEV;
        return -1;
    }
    if (read_faulted(in)) {
        const off_t at = inOffset != NULL ? *inOffset : lseek(in, 0, SEEK_CUR);
        const long long room = room_before("ZU_FAULT_READ_AFTER", at, length);
        if (room < 0) {
            errno = EIO;
            return -1;
        }
        length = (size_t)room;
    }
    if (short_faulted(in)) {
        const off_t at = inOffset != NULL ? *inOffset : lseek(in, 0, SEEK_CUR);
        const long long room = room_before("ZU_FAULT_SHORT_AFTER", at, length);
        if (room <= 0) {
            return 0;
        }
        length = (size_t)room;
    }
    return REAL("copy_file_range",
                ssize_t (*)(int, off_t *, int, off_t *, size_t, unsigned))(
        in, inOffset, out, outOffset, length, flags);
}

/* Whether a call on `path` meets the fault `variable`; with ZU_FAULT_ONCE,
 * only the first call that matches does (the calls may come from several
 * threads). */
static int meets(const char *variable, const char *path) {
    static int met;
    const char *text = fault(variable);
    if (text == NULL || path == NULL || strstr(path, text) == NULL) {
        return 0;
    }
    return fault("ZU_FAULT_ONCE") == NULL || __atomic_exchange_n(&met, 1, __ATOMIC_SEQ_CST) == 0;
}

static int refused(const char *path) { return meets("ZU_FAULT_OPEN", path); }

int fstatat(int dirfd, const char *path, struct stat *status, int flags) {
    if (meets("ZU_FAULT_STATUS", path)) {
        errno = ENOENT;
        return -1;
    }
    return REAL("fstatat", int (*)(int, const char *, struct stat *, int))(dirfd, path, status,
                                                                          flags);
}

static mode_t mode_argument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

int openat(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    if (refused(path)) {
        errno = ENOENT;
        return -1;
    }
    return REAL("openat", int (*)(int, const char *, int, ...))(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return openat(dirfd, path, flags, mode);
}

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return openat(AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return openat(AT_FDCWD, path, flags, mode);
}

int unlinkat(int dirfd, const char *path, int flags) {
    int (*real)(int, const char *, int) = REAL("unlinkat", int (*)(int, const char *, int));
    const char *delay = fault("ZU_FAULT_UNLINK_DELAY");
    if (delay != NULL) {
        usleep((useconds_t)atol(delay));
    }
    if (fault("ZU_FAULT_UNLINK_RACE") != NULL) {
        real(dirfd, path, flags);
        errno = ENOENT;
        return -1;
    }
    return real(dirfd, path, flags);
}
