// Files on descriptors: byte-exact and text mode (every line feed written is
// stored as carriage return and line feed).  Writes go to the system at once,
// so an error (a full disk) is reported by the write that meets it.  Reads
// go through a buffer per open file, for plat_read_line.
//
// Files that the program writes whole (the temporary file, PATH.new,
// NUMBER.new) are made anew, never opened where they stand, so a link or a
// file planted at such a path is neither followed nor reused (and a FIFO or
// device there is refused); a message file
// is put in place by a rename that never replaces one.  Only regular files
// are opened (a FIFO would block the open for ever), and character devices
// for appending (a list file sent to /dev/null).
//
// State: for every open file, its mode, whether it was opened for writing,
// and its read buffer.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/descriptors.h"

namespace {

constexpr size_t read_buffer_size = 4096;
constexpr long text_chunk = 512;

struct open_file {
    plat_file_mode mode = PLAT_BINARY;
    bool writable = false;
    char buffer[read_buffer_size];
    size_t start = 0;
    size_t end = 0;
};

std::map<int, open_file> open_files;

open_file* file_of(plat_file f) {
    auto found = open_files.find(f);
    return found == open_files.end() ? nullptr : &found->second;
}

// A file that reaches the file-size limit (ulimit -f) fails the write that
// meets it, as a full disk does, instead of ending the process halfway
// through a record.  Set at every open for writing, whatever was set since.
void ignore_file_size_limit_signal() { signal(SIGXFSZ, SIG_IGN); }

enum kinds_taken { REGULAR_ONLY, REGULAR_OR_DEVICE };

bool kind_taken(mode_t mode, kinds_taken kinds) {
    return S_ISREG(mode) || (kinds == REGULAR_OR_DEVICE && S_ISCHR(mode));
}

// The open never waits (O_NONBLOCK, cleared again once the file is known to
// be one the program may use); errno tells why a file is refused.
plat_file open_path(const char* path, int flags, plat_file_mode mode, kinds_taken kinds) {
    guard_standard_fds();
    if ((flags & O_ACCMODE) != O_RDONLY) ignore_file_size_limit_signal();
    int fd = open(path, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return PLAT_NO_FILE;
    struct stat info = {};
    int status = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) != 0 || !kind_taken(info.st_mode, kinds) || status < 0 ||
        fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        int why = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = why;
        return PLAT_NO_FILE;
    }
    open_file& file = open_files[fd];
    file = open_file();
    file.mode = mode;
    file.writable = (flags & O_ACCMODE) != O_RDONLY;
    return fd;
}

// Refills an empty read buffer; false at the end of the file or on error
// (*failed tells which).
bool fill(plat_file f, open_file* file, bool* failed) {
    if (file->start < file->end) return true;
    ssize_t got;
    do got = read(f, file->buffer, sizeof file->buffer);
    while (got < 0 && errno == EINTR);
    *failed = got < 0;
    file->start = 0;
    file->end = got > 0 ? static_cast<size_t>(got) : 0;
    return got > 0;
}

bool write_text(int fd, const char* bytes, long n) {
    char converted[2 * text_chunk];
    while (n > 0) {
        long piece = n < text_chunk ? n : text_chunk;
        size_t len = 0;
        for (long i = 0; i < piece; ++i) {
            if (bytes[i] == '\n') converted[len++] = '\r';
            converted[len++] = bytes[i];
        }
        if (!write_fully(fd, converted, len)) return false;
        bytes += piece;
        n -= piece;
    }
    return true;
}

}  // namespace

plat_file plat_open_read(const char* path) { return open_path(path, O_RDONLY, PLAT_BINARY, REGULAR_ONLY); }

// A file or a link at the path (a file left by a killed run, a link planted
// there) is taken away, never opened or followed; O_EXCL then fails if
// anything has come back.  Anything else there (a FIFO, a device, a
// directory) is refused and left alone.
plat_file plat_create(const char* path, plat_file_mode mode) {
    guard_standard_fds();
    struct stat info;
    if (lstat(path, &info) == 0) {
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
            errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
            return PLAT_NO_FILE;
        }
        if (unlink(path) != 0 && errno != ENOENT) return PLAT_NO_FILE;
    }
    return open_path(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode, REGULAR_ONLY);
}

plat_file plat_append(const char* path, plat_file_mode mode) {
    plat_file f = open_path(path, O_WRONLY | O_CREAT | O_APPEND, mode, REGULAR_OR_DEVICE);
    // The position starts at the end, where the first write goes.
    if (f != PLAT_NO_FILE) lseek(f, 0, SEEK_END);
    return f;
}

int plat_read_line(plat_file f, char* buf, int size) {
    open_file* file = file_of(f);
    if (file == nullptr || file->writable || size < 1) return -1;
    int n = 0;
    bool failed = false;
    while (n < size - 1 && fill(f, file, &failed)) {
        char c = file->buffer[file->start++];
        buf[n++] = c;
        if (c == '\n') break;
    }
    buf[n] = '\0';
    return failed ? -1 : n;
}

long plat_read(plat_file f, void* buf, long n) {
    open_file* file = file_of(f);
    if (file == nullptr || file->writable || n < 0) return -1;
    char* into = static_cast<char*>(buf);
    long count = 0;
    bool failed = false;
    while (count < n && fill(f, file, &failed)) {
        size_t piece = file->end - file->start;
        if (piece > static_cast<size_t>(n - count)) piece = static_cast<size_t>(n - count);
        std::memcpy(into + count, file->buffer + file->start, piece);
        file->start += piece;
        count += static_cast<long>(piece);
    }
    return failed ? -1 : count;
}

int plat_write(plat_file f, const void* data, long n) {
    open_file* file = file_of(f);
    if (file == nullptr || !file->writable || n < 0) return -1;
    const char* bytes = static_cast<const char*>(data);
    bool written = file->mode == PLAT_TEXT ? write_text(f, bytes, n) : write_fully(f, bytes, static_cast<size_t>(n));
    return written ? 0 : -1;
}

int plat_close(plat_file f) {
    if (file_of(f) == nullptr) return -1;
    open_files.erase(f);
    return close(f) == 0 ? 0 : -1;
}

long plat_size(plat_file f) {
    struct stat info;
    if (file_of(f) == nullptr || fstat(f, &info) != 0) return -1;
    return static_cast<long>(info.st_size);
}

long plat_tell(plat_file f) {
    open_file* file = file_of(f);
    if (file == nullptr) return -1;
    off_t at = lseek(f, 0, SEEK_CUR);
    if (at < 0) return -1;
    return static_cast<long>(at) - static_cast<long>(file->end - file->start);
}

int plat_seek(plat_file f, long pos) {
    open_file* file = file_of(f);
    if (file == nullptr || pos < 0 || lseek(f, pos, SEEK_SET) < 0) return -1;
    file->start = file->end = 0;
    return 0;
}

int plat_remove(const char* path) { return unlink(path) == 0 ? 0 : -1; }

int plat_rename(const char* from, const char* to) { return rename(from, to) == 0 ? 0 : -1; }

// renameat2 with RENAME_NOREPLACE where the file system has it, else a hard
// link (which fails on an existing name) and the old name removed.
int plat_rename_new(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    if (link(from, to) != 0) return -1;
    unlink(from);
    return 0;
}

int plat_truncate(const char* path, long size) {
    if (size < 0) return -1;
    return truncate(path, size) == 0 ? 0 : -1;
}

const char* plat_file_error() {
    int why = errno;
    if (why == EINVAL) return "not a regular file";  // the kind refused by open_path and plat_create
    return why == 0 ? "reason not known" : std::strerror(why);
}

// A link whose target is missing is still something at the path.
bool plat_file_missing(const char* path) {
    struct stat info;
    if (lstat(path, &info) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
}

namespace {

// The regular file at the path, made empty when missing; a link there is not
// followed.  -1 with errno EINVAL when something else is there.
int open_lock_file(const char* path) {
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    struct stat info = {};
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        fd = -1;
        errno = EINVAL;
    }
    return fd;
}

const char* lock_file_failure(int why) { return why == EINVAL ? "not a regular file" : std::strerror(why); }

void report_lock_failure(const char* path, const char* why) {
    std::string text = std::string("boxget: ") + path + ": " + why;
    plat_error(text.c_str());
}

// The descriptor when the lock is taken; -2 when another process still holds
// it after `wait_seconds`, -1 after a line on standard error; the descriptor
// is closed unless it is returned.  Polled, not blocking, so that the wait
// has its bound.
int lock_within(int fd, const char* path, int wait_seconds) {
    for (int tries = wait_seconds * 20;; --tries) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (tries <= 0) {
            close(fd);
            return -2;
        }
        poll(nullptr, 0, 50);
    }
    int why = errno;
    close(fd);
    report_lock_failure(path, std::strerror(why));
    return -1;
}

}  // namespace

// The descriptor stays open, unknown to the file table, until the process
// ends and the system lets the lock go (a killed run holds it no longer).
int plat_lock_file(const char* path) {
    guard_standard_fds();
    int fd = open_lock_file(path);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    int why = errno;
    if (fd >= 0) close(fd);
    if (why == EWOULDBLOCK) return 1;
    report_lock_failure(path, lock_file_failure(why));
    return -1;
}

// The lock is the system's, on an open descriptor of its own: it goes with
// the process, so a run that is killed holds it no longer.
int plat_lock_path(const char* path, int wait_seconds) {
    guard_standard_fds();
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        report_lock_failure(path, std::strerror(errno));
        return -1;
    }
    return lock_within(fd, path, wait_seconds);
}

int plat_lock_wait(const char* path, int wait_seconds) {
    int fd = open_lock_file(path);
    if (fd < 0) {
        report_lock_failure(path, lock_file_failure(errno));
        return -1;
    }
    return lock_within(fd, path, wait_seconds);
}

void plat_unlock(int handle) {
    if (handle >= 0) close(handle);
}
