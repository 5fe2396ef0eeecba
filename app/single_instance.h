// One running copy per user: a second start hands over to the first (which shows its window) and
// exits. Main thread only, except where the loop's wake-ups say otherwise.
#pragma once

#include <array>

struct SingleInstance {
    // Held by the first instance from before its window exists until shutdown: the listening socket
    // on Linux, the named mutex's handle on Windows.
    int listenSocket = -1;
    void* mutex = nullptr;
    // Linux: peers that connected but hadn't written yet, read on later turns; -1: free.
    std::array<int, 4> waitingPeers{-1, -1, -1, -1};
};

// True for the first instance, which then listens (or, when the check itself can't be made, runs
// without). False when another copy runs: the caller hands over and exits with 0.
bool claimSingleInstance(SingleInstance& instance);

// Asks the running copy to show its window; silent when it can't be reached.
void handOverToFirstInstance();

// Whether a show request came from this user (on the socket or a waiting peer). Never blocks.
bool takeShowRequest(SingleInstance& instance);

void closeSingleInstance(SingleInstance& instance);
