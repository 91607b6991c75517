#include "platform/posix/process.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/console.h"
#include "platform/posix/terminal.h"

namespace {
bool standard_fds_guarded = false;
}

void guard_standard_fds() {
    if (standard_fds_guarded) return;
    standard_fds_guarded = true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

void plat_exit(int status) {
    console_flush();
    terminal_restore();
    std::exit(status);
}
