// The connection to the PipeWire daemon (pipewire_client_linux.h).
//
// [SECTION] The registry     nodes and ports by id
// [SECTION] Filters          what the owners' filters share
// [SECTION] The core         its events and the round trip
// [SECTION] Links            made through the link factory, followed through their events
// [SECTION] The lifecycle
#include "pipewire_client_linux.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// [SECTION] The registry

static std::string dictValue(const spa_dict* props, const char* key)
{
    const char* value = spa_dict_lookup(props, key);
    return value != nullptr ? value : "";
}

// Properties the daemon left out are stored as empty strings, so a node is recorded however little
// it says of itself. Its place in `order` comes from the one counter that ports draw on too: a
// node, a port and a node arriving in turn get n, n+1 and n+2.
static void addNode(PipeWireClient& client, uint32_t id, const spa_dict* props)
{
    PipeWireNode node;
    node.mediaClass = dictValue(props, PW_KEY_MEDIA_CLASS);
    node.name = dictValue(props, PW_KEY_NODE_NAME);
    node.description = dictValue(props, PW_KEY_NODE_DESCRIPTION);
    node.nick = dictValue(props, PW_KEY_NODE_NICK);
    node.order = client.nextOrder++;
    // The reference binds to the map's own entry, as `node` has been moved from by then; the hook
    // therefore sees the stored record, already findable by id.
    const PipeWireNode& added = client.nodes[id] = std::move(node);
    if (client.hooks.nodeAdded != nullptr) client.hooks.nodeAdded(client.hooks.data, added);
}

static void addPort(PipeWireClient& client, uint32_t id, const spa_dict* props)
{
    PipeWirePort port;
    const char* nodeId = spa_dict_lookup(props, PW_KEY_NODE_ID);
    // A port whose node id is absent or not a decimal number is dropped, since it could never be
    // matched to a node. No `order` is used up for it.
    if (nodeId == nullptr || !spa_atou32(nodeId, &port.nodeId, 10)) return;
    port.name = dictValue(props, PW_KEY_PORT_NAME);
    port.output = dictValue(props, PW_KEY_PORT_DIRECTION) == "out";
    const char* monitor = spa_dict_lookup(props, PW_KEY_PORT_MONITOR);
    port.monitor = monitor != nullptr && pw_properties_parse_bool(monitor);
    port.order = client.nextOrder++;
    client.ports[id] = std::move(port);
}

// Runs on the loop's thread for everything the registry announces, but records nodes and ports
// only. The signal wakes whoever waits on the loop to test its condition again, whether or not
// this object was the one awaited.
static void onRegistryGlobal(void* data, uint32_t id, uint32_t /*permissions*/, const char* type,
                             uint32_t /*version*/, const spa_dict* props)
{
    auto& client = *static_cast<PipeWireClient*>(data);
    if (props == nullptr || type == nullptr) return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) addNode(client, id, props);
    else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) addPort(client, id, props);
    pw_thread_loop_signal(client.loop, false);
}

static void onRegistryGlobalRemove(void* data, uint32_t id)
{
    auto& client = *static_cast<PipeWireClient*>(data);
    // The hook runs before the erase, while the record it is handed still exists. Nodes and ports
    // share one id space, so an id found here isn't a port's, and erasing an unknown id below does
    // nothing.
    if (const auto node = client.nodes.find(id); node != client.nodes.end()) {
        if (client.hooks.nodeRemoved != nullptr) client.hooks.nodeRemoved(client.hooks.data, id, node->second);
        client.nodes.erase(node);
    }
    client.ports.erase(id);
    pw_thread_loop_signal(client.loop, false);
}

// The event tables start zeroed and name only what is listened to: a designated initializer that
// leaves members out draws -Wmissing-field-initializers.
static pw_registry_events registryEvents()
{
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = onRegistryGlobal;
    events.global_remove = onRegistryGlobalRemove;
    return events;
}
// Listeners keep a pointer to their event table and don't copy it, so the tables are static and
// outlive every connection.
static const pw_registry_events kRegistryEvents = registryEvents();

// A linear search that gives the first match. The registry callbacks change `ports` on the loop's
// thread, so a caller on another thread holds the loop's lock, and the id is good only until that
// port is removed.
uint32_t findPipeWirePort(const PipeWireClient& client, uint32_t nodeId, const std::string& name, bool output)
{
    for (const auto& [id, port] : client.ports) {
        if (port.nodeId == nodeId && port.output == output && port.name == name) return id;
    }
    return SPA_ID_INVALID;
}

// [SECTION] Filters

pw_filter_events pipeWireFilterEvents(void (*stateChanged)(void* data, pw_filter_state old, pw_filter_state state,
                                                            const char* error),
                                      void (*process)(void* data, spa_io_position* position))
{
    // Returned by value: the caller must keep the table somewhere that lasts as long as the filter
    // listening through it.
    pw_filter_events events{};
    events.version = PW_VERSION_FILTER_EVENTS;
    events.state_changed = stateChanged;
    events.process = process;
    return events;
}

pw_properties* monoPortProperties(const std::string& name)
{
    return pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME, name.c_str(),
                             PW_KEY_AUDIO_CHANNEL, "MONO", nullptr);
}

// [SECTION] The core

static void onCoreDone(void* data, uint32_t id, int seq)
{
    auto& client = *static_cast<PipeWireClient*>(data);
    // Only the answer to the latest sync counts. If a round trip with number 5 timed out and 6 is
    // now awaited, a late 5 is ignored and can't end the new wait early.
    if (id == PW_ID_CORE && seq == client.syncSeq) {
        client.synced = true;
        pw_thread_loop_signal(client.loop, false);
    }
}

// Errors about other objects (a link the factory refused) reach their proxies' listeners too; only
// the core's own is about the connection.
static void onCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* /*message*/)
{
    auto& client = *static_cast<PipeWireClient*>(data);
    if (id != PW_ID_CORE) return;
    // Only a broken pipe marks the connection as lost for good; the hook hears of every core
    // error. The signal ends a round trip in progress at once, without waiting for its timeout.
    if (res == -EPIPE) client.connectionLost.store(true, std::memory_order_relaxed);
    if (client.hooks.coreFailed != nullptr) client.hooks.coreFailed(client.hooks.data);
    pw_thread_loop_signal(client.loop, false);
}

static void onCoreInfo(void* data, const pw_core_info* info)
{
    auto& client = *static_cast<PipeWireClient*>(data);
    if (info == nullptr || (info->change_mask & PW_CORE_CHANGE_MASK_PROPS) == 0 || info->props == nullptr) return;
    // Other threads may read the rate without the loop's lock, hence the atomic. "48000" is stored
    // as 48000, and text without a leading number as 0.
    if (const char* rate = spa_dict_lookup(info->props, "default.clock.rate"); rate != nullptr)
        client.defaultRate.store(static_cast<uint32_t>(std::strtoul(rate, nullptr, 10)), std::memory_order_relaxed);
}

static pw_core_events coreEvents()
{
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.info = onCoreInfo;
    events.done = onCoreDone;
    events.error = onCoreError;
    return events;
}
static const pw_core_events kCoreEvents = coreEvents();

// The daemon answers in order, so once the sync is answered, the events caused by earlier requests
// have been handled too. The caller holds the loop's lock and isn't the loop's own thread, which
// has to be free to deliver the answer.
bool pipeWireRoundTrip(PipeWireClient& client)
{
    if (client.connectionLost.load(std::memory_order_relaxed)) return false;
    client.synced = false;
    client.syncSeq = pw_proxy_sync(reinterpret_cast<pw_proxy*>(client.core), 0);
    if (client.syncSeq < 0) return false;
    const auto answered = [&] { return client.synced || client.connectionLost.load(); };
    // The wait also ends when the connection goes, so the flag is looked at again: true means the
    // answer came and the connection still stands.
    return waitForPipeWire(client, kPipeWireReplyTimeoutNs, answered) &&
           !client.connectionLost.load(std::memory_order_relaxed);
}

// [SECTION] Links

static void failLink(PipeWireLink& link)
{
    // Set before the hook runs, so the hook can find the failed link by this flag; it isn't told
    // which one. An error and a removal may both arrive for one link, so the hook can be called
    // more than once.
    link.failed = true;
    const PipeWireClientHooks& hooks = link.client->hooks;
    if (hooks.linkFailed != nullptr) hooks.linkFailed(hooks.data);
    pw_thread_loop_signal(link.client->loop, false);
}

static void onLinkBound(void* data, uint32_t /*globalId*/)
{
    auto& link = *static_cast<PipeWireLink*>(data);
    link.bound = true;
    pw_thread_loop_signal(link.client->loop, false);
}

// The daemon destroyed the link: one of its ports went.
static void onLinkRemoved(void* data) { failLink(*static_cast<PipeWireLink*>(data)); }

static void onLinkError(void* data, int /*seq*/, int /*res*/, const char* /*message*/)
{
    failLink(*static_cast<PipeWireLink*>(data));
}

static pw_proxy_events linkProxyEvents()
{
    pw_proxy_events events{};
    events.version = PW_VERSION_PROXY_EVENTS;
    events.bound = onLinkBound;
    events.removed = onLinkRemoved;
    events.error = onLinkError;
    return events;
}
static const pw_proxy_events kLinkProxyEvents = linkProxyEvents();

static void onLinkInfo(void* data, const pw_link_info* info)
{
    auto& link = *static_cast<PipeWireLink*>(data);
    // Infos that don't report a change of state say nothing about readiness and are skipped.
    if (info == nullptr || (info->change_mask & PW_LINK_CHANGE_MASK_STATE) == 0) return;
    if (info->state == PW_LINK_STATE_ERROR || info->state == PW_LINK_STATE_UNLINKED) {
        failLink(link);
        return;
    }
    // The states are ordered: error and unlinked lie below zero, then come init, negotiating,
    // allocating, paused and active. Paused already means that format and buffers are agreed, so
    // negotiating leaves `ready` false while paused or active sets it. Nothing here clears it
    // again.
    if (info->state >= PW_LINK_STATE_PAUSED) link.ready = true;
    pw_thread_loop_signal(link.client->loop, false);
}

static pw_link_events linkEvents()
{
    pw_link_events events{};
    events.version = PW_VERSION_LINK_EVENTS;
    events.info = onLinkInfo;
    return events;
}
static const pw_link_events kLinkEvents = linkEvents();

bool createPipeWireLink(PipeWireClient& client, PipeWireLink& link, uint32_t outputNode, uint32_t outputPort,
                        uint32_t inputNode, uint32_t inputPort)
{
    // The listeners keep the address of `link`, so it mustn't move or be freed before
    // destroyPipeWireLink. It should be a fresh record, as `bound`, `ready` and `failed` aren't
    // reset. True means only that the request was made; the outcome arrives through those flags.
    link.client = &client;
    // Without linger the daemon removes the link when this client's connection ends, even if the
    // program dies.
    pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
    if (props == nullptr) return false;
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", outputNode);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputPort);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", inputNode);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputPort);
    link.proxy = static_cast<pw_proxy*>(
        pw_core_create_object(client.core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    // The request has already been written out from the dictionary, so the properties are freed
    // here whether or not a proxy came back.
    pw_properties_free(props);
    if (link.proxy == nullptr) return false;
    pw_proxy_add_listener(link.proxy, &link.proxyListener, &kLinkProxyEvents, &link);
    pw_proxy_add_object_listener(link.proxy, &link.linkListener, &kLinkEvents, &link);
    return true;
}

void destroyPipeWireLink(PipeWireLink& link)
{
    // Makes a second call, or one after a failed creation, harmless. The hooks go before the
    // proxy, so a link dropped on purpose is never reported as failed.
    if (link.proxy == nullptr) return;
    spa_hook_remove(&link.linkListener);
    spa_hook_remove(&link.proxyListener);
    pw_proxy_destroy(link.proxy);
    link.proxy = nullptr;
}

// [SECTION] The lifecycle

bool startPipeWireClient(PipeWireClient& client, const char* loopName, PipeWireLog log)
{
    // On failure whatever was made so far stays in `client`, and stopPipeWireClient takes down
    // just those pieces.
    pw_init(nullptr, nullptr);
    // Before the context: where PipeWire isn't whole, that is what says so.
    if (log == PipeWireLog::quiet && std::getenv("PIPEWIRE_DEBUG") == nullptr) pw_log_set_level(SPA_LOG_LEVEL_NONE);
    client.initialised = true;
    client.loop = pw_thread_loop_new(loopName, nullptr);
    if (client.loop == nullptr) return false;
    // client-rt.conf loads module-rt, which gives the data thread SCHED_FIFO where the user may.
    pw_properties* props = pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr);
    if (props == nullptr) return false;
    // The context takes over `props`, even when it fails. It is made before the loop's thread
    // starts, so no lock is needed yet.
    client.context = pw_context_new(pw_thread_loop_get_loop(client.loop), props, 0);
    return client.context != nullptr && pw_thread_loop_start(client.loop) == 0;
}

// The loop is already running, so the caller holds its lock; that also keeps events back until the
// listeners are attached.
bool connectPipeWireClient(PipeWireClient& client)
{
    client.core = pw_context_connect(client.context, nullptr, 0);
    if (client.core == nullptr) return false;
    // The proxy functions rather than the pw_core_*/pw_registry_* macros, whose C casts land in our
    // code (-Wold-style-cast); the protocol implements those methods with these very calls.
    pw_proxy_add_object_listener(reinterpret_cast<pw_proxy*>(client.core), &client.coreListener, &kCoreEvents,
                                 &client);
    // Binding the registry makes the daemon announce every existing object, and the round trip
    // below waits for those, so on success `nodes` and `ports` are already filled.
    client.registry = pw_core_get_registry(client.core, PW_VERSION_REGISTRY, 0);
    if (client.registry == nullptr) return false;
    pw_proxy_add_object_listener(reinterpret_cast<pw_proxy*>(client.registry), &client.registryListener,
                                 &kRegistryEvents, &client);
    return pipeWireRoundTrip(client);
}

// Call it without the loop's lock and from another thread, as it joins the loop's. Links and
// filters made on this connection have to be destroyed by their owners first.
void stopPipeWireClient(PipeWireClient& client)
{
    if (client.loop != nullptr) {
        {
            const PipeWireLoopLock lock(client.loop);
            if (client.registry != nullptr) {
                spa_hook_remove(&client.registryListener);
                pw_proxy_destroy(reinterpret_cast<pw_proxy*>(client.registry));
                client.registry = nullptr;
            }
            if (client.core != nullptr) {
                spa_hook_remove(&client.coreListener);
                pw_core_disconnect(client.core);
                client.core = nullptr;
            }
        }
        // Stopping joins the loop's thread, which needs the lock to finish its turn.
        pw_thread_loop_stop(client.loop);
        // With the thread joined, nothing else uses the context, so no lock is taken. It goes
        // before the loop it was built on.
        if (client.context != nullptr) pw_context_destroy(client.context);
        client.context = nullptr;
        pw_thread_loop_destroy(client.loop);
        client.loop = nullptr;
    }
    // Cleared without calling the nodeRemoved hook. The resets that follow let the same record be
    // started again.
    client.nodes.clear();
    client.ports.clear();
    client.syncSeq = -1;
    client.synced = false;
    client.connectionLost.store(false, std::memory_order_relaxed);
    // Balances this client's own pw_init, which PipeWire counts, so another client in the process
    // keeps the library initialised.
    if (client.initialised) pw_deinit();
    client.initialised = false;
}
