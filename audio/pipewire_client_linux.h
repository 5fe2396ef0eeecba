// A connection of our own to the PipeWire daemon: libpipewire's thread loop and its context, the
// core, the registry's nodes and ports by id, and links made through the link factory. The native
// back end (pipewire_graph_linux.cpp) and the test bed's recorder (tests/support/graph_recorder.cpp)
// each add their own pw_filter on this core, and hear what concerns them through the hooks.
// Linux only.
//
// Threads: the functions marked "with the lock held" run under PipeWireLoopLock on the owner's
// thread; the registry's, the core's and the links' events run on the loop's thread with that lock
// held, call the hooks there, and signal the loop, so a wait on it looks again.
#pragma once

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>

// Long enough for a loaded machine's daemon to answer, short enough that a program that takes
// another back end or reports a fault, or a test that can't record, does not look hung.
constexpr int64_t kPipeWireReplyTimeoutNs = 2'000'000'000;

struct PipeWireNode {
    std::string mediaClass;
    std::string name;
    std::string description;
    std::string nick;
    uint64_t order = 0;  // when the registry announced it: ids are reused, so they don't tell
};

struct PipeWirePort {
    uint32_t nodeId = SPA_ID_INVALID;
    std::string name;
    bool output = false;
    bool monitor = false;
    uint64_t order = 0;
};

// What the owner hears of, on the loop's thread with the lock held; any may be null.
struct PipeWireClientHooks {
    void* data = nullptr;
    void (*nodeAdded)(void* data, const PipeWireNode& node) = nullptr;
    void (*nodeRemoved)(void* data, uint32_t id, const PipeWireNode& node) = nullptr;  // still listed
    void (*coreFailed)(void* data) = nullptr;  // the core's own error: the connection's
    void (*linkFailed)(void* data) = nullptr;  // a link of createPipeWireLink's failed or went
};

struct PipeWireClient {
    PipeWireClientHooks hooks;  // set before start; kept by stop

    bool initialised = false;  // pw_init ran, so stop runs pw_deinit
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    int syncSeq = -1;
    bool synced = false;
    std::atomic<bool> connectionLost{false};
    std::atomic<uint32_t> defaultRate{0};  // the daemon's default.clock.rate, once its core told; 0 where it didn't

    std::unordered_map<uint32_t, PipeWireNode> nodes;
    std::unordered_map<uint32_t, PipeWirePort> ports;
    uint64_t nextOrder = 0;
};

// What libpipewire prints of its own on standard error: nothing unless PIPEWIRE_DEBUG asks for it,
// or what its configuration says.
enum class PipeWireLog { quiet, asConfigured };

// pw_init, then the thread loop (its thread named `loopName`) and its context, the loop running.
// False where any of it failed; stop cleans up what was made.
bool startPipeWireClient(PipeWireClient& client, const char* loopName, PipeWireLog log);

// With the lock held: the core, the registry and its first round of globals.
bool connectPipeWireClient(PipeWireClient& client);

// With the lock held: once the daemon answers, every event it sent before has arrived, and every
// request made before has been handled. False where it didn't answer or the connection is lost.
bool pipeWireRoundTrip(PipeWireClient& client);

// Without the lock, once everything the owner made on the core is destroyed: the registry and the
// core go, the loop's thread is joined, pw_deinit. The client can start again.
void stopPipeWireClient(PipeWireClient& client);

// The port of that name and direction on a node; SPA_ID_INVALID where there is none.
uint32_t findPipeWirePort(const PipeWireClient& client, uint32_t nodeId, const std::string& name, bool output);

// [SECTION] Filters

// A filter's event table: its state's changes (on the loop's thread) and its cycle (on the data
// thread), nothing else.
pw_filter_events pipeWireFilterEvents(void (*stateChanged)(void* data, pw_filter_state old, pw_filter_state state,
                                                            const char* error),
                                      void (*process)(void* data, spa_io_position* position));

// The properties of a filter's port that carries 32-bit float mono audio.
pw_properties* monoPortProperties(const std::string& name);

// [SECTION] The loop

class PipeWireLoopLock {
public:
    explicit PipeWireLoopLock(pw_thread_loop* threadLoop) : loop(threadLoop) { pw_thread_loop_lock(loop); }
    ~PipeWireLoopLock() { pw_thread_loop_unlock(loop); }
    PipeWireLoopLock(const PipeWireLoopLock&) = delete;
    PipeWireLoopLock& operator=(const PipeWireLoopLock&) = delete;

private:
    pw_thread_loop* loop;
};

// With the lock held: waits until `done` holds or the time is up. Every event that may change what
// `done` looks at signals the loop.
template <typename Done>
bool waitForPipeWire(PipeWireClient& client, int64_t timeoutNs, Done done)
{
    timespec deadline{};
    if (pw_thread_loop_get_time(client.loop, &deadline, timeoutNs) < 0) return done();
    while (!done()) {
        if (pw_thread_loop_timed_wait_full(client.loop, &deadline) != 0) return done();
    }
    return true;
}

// [SECTION] Links

// A link from an output port to an input port. The owner keeps it where it stays put (its
// listeners point at it) until destroyPipeWireLink.
struct PipeWireLink {
    PipeWireClient* client = nullptr;
    pw_proxy* proxy = nullptr;
    spa_hook proxyListener{};
    spa_hook linkListener{};
    bool bound = false;
    bool ready = false;  // its formats and buffers settled: paused or active
    bool failed = false;
};

// With the lock held: asks the link factory for the link, not lingering, so it goes with the
// client. False where the request couldn't be made; the answer comes as the link's events.
bool createPipeWireLink(PipeWireClient& client, PipeWireLink& link, uint32_t outputNode, uint32_t outputPort,
                        uint32_t inputNode, uint32_t inputPort);

// With the lock held.
void destroyPipeWireLink(PipeWireLink& link);

// Failed, or bound and ready: no event to wait for any more.
inline bool pipeWireLinkSettled(const PipeWireLink& link) { return link.failed || (link.bound && link.ready); }
inline bool pipeWireLinkUp(const PipeWireLink& link) { return !link.failed && link.bound && link.ready; }
