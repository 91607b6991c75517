// The outbox's needs of the host: the names in a directory, the host's
// name, and a lock that is waited for and let go again.
//
// State: none (a lock's handle is its descriptor).
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

int plat_list_dir(const char* dir, void (*each)(const char* name, void* context), void* context) {
    DIR* d = opendir(dir);
    if (d == nullptr) return -1;
    errno = 0;
    for (dirent* entry = readdir(d); entry != nullptr; entry = readdir(d))
        if (entry->d_name[0] != '.') each(entry->d_name, context);
    int failed = errno != 0;
    closedir(d);
    return failed ? -1 : 0;
}

void plat_host_name(char* buf, size_t size) {
    if (size == 0) return;
    char host[256];
    if (gethostname(host, sizeof host) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
    host[sizeof host - 1] = '\0';
    std::strncpy(buf, host, size - 1);
    buf[size - 1] = '\0';
}

int plat_lock_wait(const char* path, int wait_seconds) {
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    struct stat info = {};
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd < 0) {
        int why = errno;
        std::string text =
            std::string("boxget: ") + path + ": " + (why == EINVAL ? "not a regular file" : std::strerror(why));
        plat_error(text.c_str());
        return -1;
    }
    // Polled, not blocking, so that the wait has its bound.
    for (int tries = wait_seconds * 20;; --tries) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (tries <= 0) {
            close(fd);
            return -2;
        }
        poll(nullptr, 0, 50);
    }
    std::string text = std::string("boxget: ") + path + ": " + std::strerror(errno);
    close(fd);
    plat_error(text.c_str());
    return -1;
}

void plat_unlock(int handle) {
    if (handle >= 0) close(handle);
}
