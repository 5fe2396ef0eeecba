// One Unix stream socket per user in the abstract namespace: whoever binds it first is the running
// copy. The kernel frees an abstract name with its last descriptor, so a crash leaves nothing behind.
#include "single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

constexpr char kShowRequest[] = "show";
constexpr int kHandOverWaitMs = 500;  // for a peer that connected but hasn't written yet

socklen_t instanceAddress(sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string name = "corvane-" + std::to_string(getuid());
    // sun_path[0] stays 0: the abstract namespace.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

}  // namespace

bool claimSingleInstance(SingleInstance& instance)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true;
    sockaddr_un address;
    const socklen_t length = instanceAddress(address);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return false;
    }
    instance.listenSocket = fd;
    return true;
}

void handOverToFirstInstance()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un address;
    const socklen_t length = instanceAddress(address);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        // Short enough for one write; MSG_NOSIGNAL: a vanished peer mustn't kill this copy.
        (void)send(fd, kShowRequest, sizeof kShowRequest - 1, MSG_NOSIGNAL);
    }
    close(fd);
}

bool takeShowRequest(SingleInstance& instance)
{
    if (instance.listenSocket < 0) return false;
    bool shown = false;
    for (;;) {
        const int peer = accept4(instance.listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) break;  // EAGAIN: none waiting
        pollfd readable{peer, POLLIN, 0};
        char buffer[sizeof kShowRequest] = {};
        if (poll(&readable, 1, kHandOverWaitMs) == 1) {
            const ssize_t got = recv(peer, buffer, sizeof buffer - 1, MSG_DONTWAIT);
            if (got == static_cast<ssize_t>(sizeof kShowRequest - 1) &&
                std::memcmp(buffer, kShowRequest, sizeof kShowRequest - 1) == 0) {
                shown = true;
            }
        }
        close(peer);
    }
    return shown;
}

void closeSingleInstance(SingleInstance& instance)
{
    if (instance.listenSocket >= 0) close(instance.listenSocket);
    instance.listenSocket = -1;
}
