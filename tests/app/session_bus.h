// A private D-Bus session bus for one test, and the two parties the tray talks to on it, served on
// the test's own sd-bus connections: a StatusNotifierWatcher and a client that calls the item.
#pragma once

#include <systemd/sd-bus.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using BusMessage = std::unique_ptr<sd_bus_message, MessageUnref>;

struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusConnection = std::unique_ptr<sd_bus, BusClose>;

// `dbus-daemon --session` on its own socket; stopped (SIGTERM, reaped) by stop() or the destructor.
struct PrivateSessionBus {
    std::string address;
    pid_t pid = -1;

    bool start();
    void stop();
    ~PrivateSessionBus() { stop(); }
};

BusConnection connectTo(const std::string& address);

// Takes org.kde.StatusNotifierWatcher and notes every item that registers. Destroying it ends its
// connection, so the name loses its owner as when a panel ends.
struct TestWatcher {
    BusConnection bus;
    sd_bus_slot* objectSlot = nullptr;
    std::vector<std::string> registeredServices;

    bool start(const std::string& address);
    ~TestWatcher() { sd_bus_slot_unref(objectSlot); }
};

// Calls the item and counts its NewToolTip signals.
struct TestClient {
    BusConnection bus;
    int newToolTipSignals = 0;

    bool start(const std::string& address);
};

// The replies a client is waiting for; a reply lands here while the test pumps the connections.
struct PendingReply {
    BusMessage reply;
    sd_bus_slot* slot = nullptr;
    ~PendingReply() { sd_bus_slot_unref(slot); }
};

// Sends a method call; `append` adds its arguments. False when it couldn't be sent.
bool sendCall(sd_bus* bus, PendingReply& pending, const char* destination, const char* path,
              const char* interface, const char* member, const std::function<int(sd_bus_message*)>& append);

// Clients that call the tray item without pause from a thread of their own, each on its own
// connection and each with `inFlight` calls waiting, until each had `callsPerClient` answered. The
// calls go round the item's and its menu's methods. Its counts may be read while it runs.
struct CallFlood {
    struct Client {
        BusConnection bus;
        CallFlood* flood = nullptr;
        int sent = 0;
    };
    std::vector<Client> clients;
    std::string destination;
    int callsPerClient = 0;
    std::atomic<int> answered{0};
    std::atomic<int> refused{0};  // answered with an error
    std::atomic<bool> failed{false};  // a call couldn't be sent, or a connection broke
    std::atomic<bool> stopping{false};
    std::thread thread;

    bool start(const std::string& address, const std::string& itemName, int clientCount, int calls, int inFlight);
    bool finished() const { return failed || answered == int(clients.size()) * callsPerClient; }
    ~CallFlood();
};
