#include "loop_wakeups.h"

#include "single_instance.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <tuple>

namespace {

// Written by the signal handler, read by the watcher: a pipe is what a handler may safely touch.
int signalPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    (void)!write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

// Empties the signal pipe; true when a signal had written to it.
bool quitSignalPending()
{
    char buffer[64];
    bool pending = false;
    while (read(signalPipe[0], buffer, sizeof buffer) > 0) pending = true;
    return pending;
}

void watch(LoopWakeups& wakeups, SingleInstance& instance)
{
    for (;;) {
        // The socket, and the peers that connected but haven't written yet: their request may come.
        std::array<pollfd, 3 + std::tuple_size_v<decltype(instance.waitingPeers)>> fds{};
        fds[0] = {wakeups.stopPipe[0], POLLIN, 0};
        fds[1] = {signalPipe[0], POLLIN, 0};
        nfds_t count = 2;
        if (instance.listenSocket >= 0) {
            fds[count++] = {instance.listenSocket, POLLIN, 0};
            for (const int peer : instance.waitingPeers) {
                if (peer >= 0) fds[count++] = {peer, POLLIN, 0};
            }
        }
        if (poll(fds.data(), count, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        bool wake = false;
        if (fds[1].revents != 0 && quitSignalPending()) {
            wakeups.quitRequested = true;
            wake = true;
        }
        bool socketAwake = false;
        for (nfds_t i = 2; i < count; ++i) socketAwake = socketAwake || fds[i].revents != 0;
        if (socketAwake && takeShowRequest(instance)) {
            wakeups.showRequested = true;
            wake = true;
        }
        if (wake) glfwPostEmptyEvent();
    }
}

}  // namespace

void catchQuitSignals()
{
    if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void startLoopWakeups(LoopWakeups& wakeups, SingleInstance& instance)
{
    // A signal caught during start-up waits in the pipe; taken here, the loop's first turn ends it.
    if (signalPipe[0] >= 0 && quitSignalPending()) wakeups.quitRequested = true;
    bool watching = pipe2(wakeups.stopPipe, O_CLOEXEC) == 0;
    if (watching) {
        try {
            wakeups.watcher = std::thread(watch, std::ref(wakeups), std::ref(instance));
        } catch (...) {
            watching = false;  // the program runs on; a second start then finds no one listening
        }
    }
    if (!watching) {
        // Nobody would read the pipe: a signal ends the program the plain way again.
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        if (signalPipe[0] >= 0 && quitSignalPending()) wakeups.quitRequested = true;
    }
}

void stopLoopWakeups(LoopWakeups& wakeups)
{
    if (wakeups.watcher.joinable()) {
        const char byte = 1;
        (void)!write(wakeups.stopPipe[1], &byte, 1);
        wakeups.watcher.join();
    }
    for (int& fd : wakeups.stopPipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

bool takeShowWakeup(LoopWakeups& wakeups)
{
    return wakeups.showRequested.exchange(false);
}

bool takeQuitWakeup(LoopWakeups& wakeups)
{
    return wakeups.quitRequested.exchange(false);
}
