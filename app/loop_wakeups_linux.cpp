#include "loop_wakeups.h"

#include "single_instance.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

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

void drain(int fd)
{
    char buffer[64];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

void watch(LoopWakeups& wakeups, SingleInstance& instance)
{
    for (;;) {
        pollfd fds[3] = {{wakeups.stopPipe[0], POLLIN, 0},
                         {signalPipe[0], POLLIN, 0},
                         {instance.listenSocket, POLLIN, 0}};
        const nfds_t count = instance.listenSocket >= 0 ? 3 : 2;
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        bool wake = false;
        if (fds[1].revents != 0) {
            drain(signalPipe[0]);
            wakeups.quitRequested = true;
            wake = true;
        }
        if (count == 3 && fds[2].revents != 0 && takeShowRequest(instance)) {
            wakeups.showRequested = true;
            wake = true;
        }
        if (wake) glfwPostEmptyEvent();
    }
}

}  // namespace

void startLoopWakeups(LoopWakeups& wakeups, SingleInstance& instance)
{
    if (pipe2(wakeups.stopPipe, O_CLOEXEC) != 0) return;
    if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    try {
        wakeups.watcher = std::thread(watch, std::ref(wakeups), std::ref(instance));
    } catch (...) {
        return;  // the program runs on; a second start or a signal then finds no one listening
    }
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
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
