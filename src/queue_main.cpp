// boxget-queue's entry: standard input read whole (one byte past the
// largest mail at most, so that a larger one is refused, not cut), then
// outbox/queue_command.h.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "outbox/packet.h"
#include "outbox/queue_command.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    std::string input;
    char buf[65536];
    while (input.size() <= PACKET_MAIL_MAX) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            plat_error("boxget-queue: standard input cannot be read");
            return QUEUE_EXIT_TEMPORARY;
        }
        if (n == 0) break;
        input.append(buf, static_cast<size_t>(n));
    }
    return queue_command(argc, argv, input);
}
