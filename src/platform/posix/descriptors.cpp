/*
 * Fills closed standard descriptors at most once per process, and repeats write until a whole
 * buffer is out.
 */
#include "platform/posix/descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
bool standard_fds_guarded = false;
}

void guard_standard_fds() {
    if (standard_fds_guarded) return;
    standard_fds_guarded = true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null_fd = open("/dev/null", O_RDWR);
        // Lower numbers are already taken, so open normally returns fd itself, which must then
        // stay open.
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

bool write_fully(int fd, const char* bytes, size_t len) {
    while (len > 0) {
        ssize_t done = write(fd, bytes, len);
        if (done < 0 && errno == EINTR) continue;
        // Bytes written by earlier turns stay written when this fails.
        if (done <= 0) return false;
        bytes += done;
        len -= static_cast<size_t>(done);
    }
    return true;
}
