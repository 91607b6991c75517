// Mail delivery: directories and names of a Maildir, syncing to the disk,
// the user's environment, and a delivery command run through /bin/sh with
// the message on its standard input.
//
// State: the count of names made by plat_unique_name.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/descriptors.h"

extern char** environ;

namespace {

unsigned long names_made;

// The host name with '/' and ':' written as "\057" and "\072", as Maildir
// readers expect of a name's last part.
std::string host_part() {
    char host[256] = "localhost";
    if (gethostname(host, sizeof host) != 0) std::strcpy(host, "localhost");
    host[sizeof host - 1] = '\0';
    std::string part;
    for (const char* p = host; *p != '\0'; ++p) {
        if (*p == '/')
            part += "\\057";
        else if (*p == ':')
            part += "\\072";
        else
            part += *p;
    }
    return part;
}

double seconds_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The program's environment with `extra` added; an extra NAME= replaces the
// program's own.
std::vector<std::string> environment_with(const char* const* extra) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        bool replaced = false;
        for (const char* const* x = extra; x != nullptr && *x != nullptr; ++x) {
            const char* eq = std::strchr(*x, '=');
            size_t name_len = eq != nullptr ? static_cast<size_t>(eq - *x) + 1 : std::strlen(*x);
            if (std::strncmp(*e, *x, name_len) == 0) replaced = true;
        }
        if (!replaced) env.push_back(*e);
    }
    for (const char* const* x = extra; x != nullptr && *x != nullptr; ++x) env.push_back(*x);
    return env;
}

// The command starts as a program started from a shell would: every signal
// at its default action and none blocked, whatever this program ignores or
// catches (the break keys, SIGPIPE, SIGXFSZ, the stop signals).
void reset_signals() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void exec_shell(const char* command, int input_fd, char** envp) {
    setpgid(0, 0);  // its own group, so that a time-out stops the children too
    reset_signals();
    dup2(input_fd, 0);
    dup2(2, 1);  // the command's output must not mix into the console dialogue
    close_range(3, ~0U, 0);
    char sh[] = "/bin/sh";
    char dash_c[] = "-c";
    char* argv[] = {sh, dash_c, const_cast<char*>(command), nullptr};
    execve("/bin/sh", argv, envp);
    _exit(127);
}

enum class wait_end { ENDED, TIMED_OUT, STOPPED };

// Feeds the input as the command takes it and waits for its end, at most
// until `deadline` or a stop signal (which ends the poll at once).
// *wstatus is its status when it ended.
wait_end feed_and_wait(pid_t pid, int fd, const char* input, size_t len, double deadline, int* wstatus) {
    size_t sent = 0;
    wait_end end = wait_end::TIMED_OUT;
    for (;;) {
        pid_t done = waitpid(pid, wstatus, WNOHANG);
        if (done == pid) {
            end = wait_end::ENDED;
            break;
        }
        if (plat_stop_requested()) {
            end = wait_end::STOPPED;
            break;
        }
        double left = deadline - seconds_now();
        if (left <= 0) break;
        int wait_ms = left > 0.05 ? 50 : static_cast<int>(left * 1000) + 1;
        if (fd >= 0) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, wait_ms) > 0) {
                ssize_t n = write(fd, input + sent, len - sent);
                if (n > 0) sent += static_cast<size_t>(n);
                // All given, or the command will take no more (it closed its input).
                if (sent == len || (n < 0 && errno != EAGAIN && errno != EINTR) || (p.revents & (POLLERR | POLLHUP))) {
                    close(fd);
                    fd = -1;
                }
            }
        } else {
            poll(nullptr, 0, wait_ms);
        }
    }
    if (fd >= 0) close(fd);
    return end;
}

constexpr double STOP_GRACE_SECONDS = 2;

// True once no process is left in the group (the shell reaped already: the
// group's number cannot be given to another group while one member lives).
bool group_empty(pid_t group) { return kill(-group, 0) != 0 && errno == ESRCH; }

// A command past its time or stopped: TERM to its group; once the whole
// group is gone, or after the grace time, KILL to whoever is left in it.
// The shell's end alone is not the command's: a child that ignores TERM
// would live on and could still deliver the mail called not delivered.
void stop_group(pid_t pid, int* wstatus) {
    kill(-pid, SIGTERM);
    bool reaped = false;
    double deadline = seconds_now() + STOP_GRACE_SECONDS;
    while (seconds_now() < deadline) {
        if (!reaped) reaped = waitpid(pid, wstatus, WNOHANG) == pid;
        if (reaped && group_empty(pid)) return;
        poll(nullptr, 0, 20);
    }
    kill(-pid, SIGKILL);
    if (!reaped) waitpid(pid, wstatus, 0);
}

}  // namespace

int plat_make_dir(const char* path) {
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return -1;
    struct stat info;
    if (stat(path, &info) != 0) return -1;
    if (S_ISDIR(info.st_mode)) return 0;
    errno = ENOTDIR;  // for plat_file_error: something else is there
    return -1;
}

int plat_sync(plat_file f) { return fsync(f) == 0 ? 0 : -1; }

int plat_sync_dir(const char* path) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int synced = fsync(fd);
    close(fd);
    return synced == 0 ? 0 : -1;
}

bool plat_unique_name(char* buf, size_t size) {
    timeval now;
    gettimeofday(&now, nullptr);
    ++names_made;
    int n = std::snprintf(buf, size, "%lld.M%06ldP%ldQ%lu.%s", static_cast<long long>(now.tv_sec),
                          static_cast<long>(now.tv_usec), static_cast<long>(getpid()), names_made, host_part().c_str());
    return n > 0 && static_cast<size_t>(n) < size;
}

bool plat_dir_has_name_with(const char* dir, const char* part) {
    DIR* d = opendir(dir);
    if (d == nullptr) return false;
    bool found = false;
    for (dirent* entry = readdir(d); entry != nullptr && !found; entry = readdir(d))
        found = std::strstr(entry->d_name, part) != nullptr;
    closedir(d);
    return found;
}

const char* plat_getenv(const char* name) { return std::getenv(name); }

plat_command_result plat_run_command(const char* command, const char* const* env, const char* input, size_t len,
                                     int timeout_seconds) {
    if (plat_stop_requested()) return {PLAT_STOPPED, 0};
    std::vector<std::string> env_texts = environment_with(env);
    std::vector<char*> envp;
    for (std::string& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {PLAT_NOT_RUN, errno};
    struct sigaction ignore {};
    struct sigaction old_pipe {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);  // a command that reads no input must not end the program
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) exec_shell(command, fds[0], envp.data());
    close(fds[0]);
    if (pid < 0) {
        close(fds[1]);
        sigaction(SIGPIPE, &old_pipe, nullptr);
        return {PLAT_NOT_RUN, errno};
    }
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    int wstatus = 0;
    wait_end end = feed_and_wait(pid, fds[1], input, len, seconds_now() + timeout_seconds, &wstatus);
    if (end != wait_end::ENDED) stop_group(pid, &wstatus);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    if (end == wait_end::STOPPED) return {PLAT_STOPPED, 0};
    if (end == wait_end::TIMED_OUT) return {PLAT_TIMED_OUT, timeout_seconds};
    if (WIFSIGNALED(wstatus)) return {PLAT_SIGNALLED, WTERMSIG(wstatus)};
    return {PLAT_EXITED, WEXITSTATUS(wstatus)};
}
