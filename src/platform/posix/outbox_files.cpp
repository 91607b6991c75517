// The outbox's needs of the host: the names in a directory and the host's
// name (its lock, plat_lock_wait, is with the other locks in files.cpp).
//
// State: none.
#include <cerrno>
#include <cstring>
#include <dirent.h>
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
