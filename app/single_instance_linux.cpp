// One Unix stream socket per user that only that user can reach: a file in $XDG_RUNTIME_DIR (the
// user's own folder, mode 0700), or, without that folder, a name in the abstract namespace, which
// any user could take first. So both ends check who is on the other side (SO_PEERCRED), and the
// loop never waits on a peer: one that connected and hasn't written yet is kept for later turns.
#include "single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kShowRequest[] = "show";
constexpr char kSocketFile[] = "/corvane.socket";

// The user's runtime folder, when it is theirs alone; empty otherwise.
std::string runtimeFolder()
{
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    struct stat status {};
    if (folder == nullptr || folder[0] != '/' || stat(folder, &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != getuid() || (status.st_mode & 077) != 0)
        return "";
    return folder;
}

// The socket's address; `path` is the file's, empty for an abstract name.
socklen_t instanceAddress(sockaddr_un& address, std::string& path)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    path = runtimeFolder();
    if (!path.empty()) path += kSocketFile;
    if (!path.empty() && path.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, path.data(), path.size());
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    }
    path.clear();
    const std::string name = "corvane-" + std::to_string(getuid());
    // sun_path[0] stays 0: the abstract namespace, freed by the kernel with its last descriptor.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool peerIsThisUser(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == getuid();
}

enum class Answer { ThisUser, OtherUser, Nobody };

// A socket connected to whoever listens at the address, and who that is; -1 when no one does.
int connectToListener(const sockaddr_un& address, socklen_t length, Answer& answer)
{
    answer = Answer::Nobody;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    answer = peerIsThisUser(fd) ? Answer::ThisUser : Answer::OtherUser;
    return fd;
}

// Only a socket of this user's at the path is ever connected to or replaced: a link there could
// lead to any of the user's sockets (their sound server's), and a file or a folder isn't a crashed
// copy's leftover.
bool isThisUsersSocket(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && status.st_uid == getuid();
}

bool bindAndListen(int fd, const sockaddr_un& address, socklen_t length)
{
    return bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0;
}

void closePeer(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

// Reads what the peer sent, never waiting. True when it has finished with this peer (a request was
// read, or it closed or sent something else); `shown` tells which.
bool readPeer(int fd, bool& shown)
{
    char buffer[sizeof kShowRequest] = {};
    const ssize_t got = recv(fd, buffer, sizeof buffer - 1, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    shown = got == static_cast<ssize_t>(sizeof kShowRequest - 1) &&
            std::memcmp(buffer, kShowRequest, sizeof kShowRequest - 1) == 0;
    return true;
}

}  // namespace

bool claimSingleInstance(SingleInstance& instance)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true;
    sockaddr_un address;
    std::string path;
    const socklen_t length = instanceAddress(address, path);
    bool listening = bindAndListen(fd, address, length);
    // Something else in the socket's place: this copy runs, only without a second start finding it.
    if (!listening && !path.empty() && !isThisUsersSocket(path)) {
        close(fd);
        return true;
    }
    if (!listening) {
        Answer answer = Answer::Nobody;
        int probe = connectToListener(address, length, answer);
        closePeer(probe);
        if (answer == Answer::ThisUser) {
            close(fd);
            return false;
        }
        // A file nobody answers on was left by a crash. A name another user holds isn't ours to
        // take: this copy runs, only without a second start finding it.
        if (answer == Answer::Nobody && !path.empty() && unlink(path.c_str()) == 0)
            listening = bindAndListen(fd, address, length);
    }
    if (!listening) {
        close(fd);
        return true;
    }
    instance.listenSocket = fd;
    return true;
}

void handOverToFirstInstance()
{
    sockaddr_un address;
    std::string path;
    const socklen_t length = instanceAddress(address, path);
    if (!path.empty() && !isThisUsersSocket(path)) return;
    Answer answer = Answer::Nobody;
    int fd = connectToListener(address, length, answer);
    // Short enough for one write; MSG_NOSIGNAL: a vanished peer mustn't kill this copy.
    if (answer == Answer::ThisUser) (void)send(fd, kShowRequest, sizeof kShowRequest - 1, MSG_NOSIGNAL);
    closePeer(fd);
}

bool takeShowRequest(SingleInstance& instance)
{
    if (instance.listenSocket < 0) return false;
    bool shown = false;
    for (int& peer : instance.waitingPeers) {
        bool asked = false;
        if (peer >= 0 && readPeer(peer, asked)) closePeer(peer);
        shown = shown || asked;
    }
    for (;;) {
        const int peer = accept4(instance.listenSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) break;  // EAGAIN: none waiting
        bool asked = false;
        if (!peerIsThisUser(peer) || readPeer(peer, asked)) {
            close(peer);
            shown = shown || asked;
            continue;
        }
        // Not written yet: kept for later turns. With every place taken (a flood of silent peers)
        // the one waiting longest goes: a second start writes at once.
        auto& waiting = instance.waitingPeers;
        const auto free = std::find(waiting.begin(), waiting.end(), -1);
        if (free != waiting.end()) {
            *free = peer;
        } else {
            closePeer(waiting.front());
            std::rotate(waiting.begin(), waiting.begin() + 1, waiting.end());
            waiting.back() = peer;
        }
    }
    return shown;
}

void closeSingleInstance(SingleInstance& instance)
{
    for (int& peer : instance.waitingPeers) closePeer(peer);
    // The file stays: removing it could take a starting copy's new one, and the next start
    // replaces it when nobody answers.
    if (instance.listenSocket >= 0) close(instance.listenSocket);
    instance.listenSocket = -1;
}
