/*
 * Runs a private D-Bus daemon and drives sd-bus connections to it: one poses as the watcher, one
 * counts tooltip signals, and a set of them floods an item with calls. The daemon comes first,
 * since its printed address is what each connection is opened with. Calls go out asynchronously,
 * so replies and signals reach their callbacks only while a connection is being processed.
 * Callbacks get a raw pointer to the owning struct as userdata, so those structs must stay at one
 * address while connected.
 */
#include "session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <string>

// The daemon prints its address on a pipe once it listens, so the test waits for that line rather
// than for a time. It ends with the test process, also when a test crashes.
bool PrivateSessionBus::start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    // The child inherits this descriptor under the same number, because pipe() leaves
    // close-on-exec unset.
    const std::string printAddress = "--print-address=" + std::to_string(fds[1]);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", printAddress.c_str(), nullptr};
    const pid_t testPid = getpid();
    pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent ended between fork() and prctl(), the death signal would never come, so a
        // changed parent is checked for afterwards.
        if (getppid() != testPid) _exit(127);
        close(fds[0]);
        // Run as root it complains that it can't raise its file limit; that says nothing about the test.
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) dup2(devNull, STDERR_FILENO);
        execvp(argv[0], const_cast<char**>(argv));
        _exit(127);
    }
    // While the parent held its own write end, the read loop would never see end of file if the
    // child exited without printing.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    close(fds[0]);
    // A failed exec gives end of file and so an empty address; pid stays set, so stop() still
    // reaps the child.
    return !address.empty();
}

void PrivateSessionBus::stop() {
    // kill() treats 0 and -1 as groups of processes, so neither may reach it. This also makes a
    // second stop() do nothing.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

BusConnection connectTo(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    BusConnection connection(bus);
    // Bus client mode makes sd-bus send the Hello call a bus daemon expects first, and it must be
    // set before the start.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
        return nullptr;
    return connection;
}

namespace {

int onRegister(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* service = nullptr;
    int r = sd_bus_message_read(m, "s", &service);
    if (r < 0) return r;
    static_cast<TestWatcher*>(userdata)->registeredServices.emplace_back(service);
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kWatcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", onRegister, 0),
    SD_BUS_VTABLE_END,
};

int onNewToolTip(sd_bus_message*, void* userdata, sd_bus_error*) {
    ++static_cast<TestClient*>(userdata)->newToolTipSignals;
    return 0;
}

int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    // sd-bus drops its own reference after the callback, so one is taken here. Error replies
    // arrive this way too: a set reply doesn't mean success.
    static_cast<PendingReply*>(userdata)->reply.reset(sd_bus_message_ref(reply));
    return 0;
}

}  // namespace

// The object is added before the name is requested, so whoever sees the name owned can already
// call it.
bool TestWatcher::start(const std::string& address) {
    bus = connectTo(address);
    return bus &&
           sd_bus_add_object_vtable(bus.get(), &objectSlot, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    kWatcherVtable, this) >= 0 &&
           sd_bus_request_name(bus.get(), "org.kde.StatusNotifierWatcher", 0) >= 0;
}

// The match is installed synchronously, so no signal sent after start() is missed.
bool TestClient::start(const std::string& address) {
    bus = connectTo(address);
    return bus && sd_bus_match_signal(bus.get(), nullptr, nullptr, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                      "NewToolTip", onNewToolTip, this) >= 0;
}

bool sendCall(sd_bus* bus, PendingReply& pending, const char* destination, const char* path,
              const char* interface, const char* member, const std::function<int(sd_bus_message*)>& append) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, destination, path, interface, member) < 0) return false;
    BusMessage owned(call);
    pending.reply.reset();
    // Dropping the slot cancels an earlier call still waiting, so its late reply can't be taken
    // for this one's.
    pending.slot = sd_bus_slot_unref(pending.slot);
    return (!append || append(call) >= 0) && sd_bus_call_async(bus, &pending.slot, call, onReply, &pending, 0) >= 0;
}

namespace {

struct FloodCall {
    const char* path;
    const char* interface;
    const char* member;
    int (*append)(sd_bus_message*);
};

// Arguments follow sd-bus's format strings: an array takes its element count first (0 for the
// empty "as"), a variant its content type before the value.
const FloodCall kFloodCalls[] = {
    {"/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
     [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 0, 0); }},
    {"/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
     [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", "org.kde.StatusNotifierItem", "ToolTip"); }},
    {"/MenuBar", "com.canonical.dbusmenu", "GetLayout",
     [](sd_bus_message* m) { return sd_bus_message_append(m, "iias", 0, -1, 0); }},
    {"/MenuBar", "com.canonical.dbusmenu", "Event",
     [](sd_bus_message* m) { return sd_bus_message_append(m, "isvu", 2, "hovered", "s", "", 0u); }},
};

bool sendFloodCall(CallFlood::Client& client);

// Each answer sends the next call, which keeps the number in flight constant until the client has
// sent its share.
int onFloodReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto& client = *static_cast<CallFlood::Client*>(userdata);
    CallFlood& flood = *client.flood;
    if (sd_bus_message_is_method_error(reply, nullptr)) ++flood.refused;
    ++flood.answered;
    if (client.sent < flood.callsPerClient && !sendFloodCall(client)) flood.failed = true;
    return 0;
}

// Floating: the slot belongs to the connection and goes with the reply.
bool sendFloodCall(CallFlood::Client& client) {
    // Goes round the table by calls sent: with four entries, a client that has sent 5 picks index
    // 1, the property Get.
    const FloodCall& call = kFloodCalls[client.sent % std::size(kFloodCalls)];
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(client.bus.get(), &m, client.flood->destination.c_str(), call.path,
                                       call.interface, call.member) < 0)
        return false;
    BusMessage owned(m);
    if (call.append(m) < 0 || sd_bus_call_async(client.bus.get(), nullptr, m, onFloodReply, &client, 0) < 0) return false;
    ++client.sent;
    return true;
}

void serveFlood(CallFlood& flood) {
    while (!flood.stopping && !flood.finished()) {
        std::vector<pollfd> fds;
        for (CallFlood::Client& client : flood.clients) {
            sd_bus* bus = client.bus.get();
            int r = 0;
            // One call handles at most one message, so it repeats until nothing is left; otherwise
            // poll() could sleep on messages already read into the queue.
            while ((r = sd_bus_process(bus, nullptr)) > 0) {
            }
            if (r < 0) flood.failed = true;
            // The wanted events change with unsent output, so the poll set is built anew each
            // round.
            fds.push_back({sd_bus_get_fd(bus), short(sd_bus_get_events(bus)), 0});
        }
        poll(fds.data(), fds.size(), 100);  // bounded, so `stopping` is seen
    }
}

}  // namespace

// The connections are made here and then used by the flood's thread alone.
bool CallFlood::start(const std::string& address, const std::string& itemName, int clientCount, int calls,
                      int inFlight) {
    destination = itemName;
    callsPerClient = calls;
    // Sized once before any call is sent, since pending calls hold pointers to the elements.
    clients.resize(clientCount);
    for (Client& client : clients) {
        client.bus = connectTo(address);
        client.flood = this;
        if (!client.bus) return false;
        // Fills the window: with 3 calls and inFlight 5, only 3 go out.
        for (int i = 0; i < inFlight && client.sent < calls; ++i) {
            if (!sendFloodCall(client)) return false;
        }
    }
    thread = std::thread(serveFlood, std::ref(*this));
    return true;
}

CallFlood::~CallFlood() {
    // The thread uses the clients, so it must be joined before the members are destroyed. After a
    // failed start() there is none to join.
    stopping = true;
    if (thread.joinable()) thread.join();
}
