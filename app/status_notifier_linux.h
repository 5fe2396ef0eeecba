// The tray icon on Linux: a StatusNotifierItem with its menu (com.canonical.dbusmenu) on the D-Bus
// session bus, registered with the desktop's StatusNotifierWatcher. It has no thread of its own: the
// main loop waits on its connection and calls processPending each turn. Main thread only.
//
// Lifecycle: init -> each loop turn processPending, takeRequests and setMixing, and while the loop
// waits, a poll on pollDescriptor beside the window's events for at most secondsUntilDue -> uninit.
// Without a session bus init returns false and every call is a no-op.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

// One size of the program's icon: straight (not premultiplied) RGBA, 8 bits a channel, rows top down.
struct TrayIconImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

// What a click on the item or a menu entry asked for since the last takeRequests.
struct TrayRequests {
    bool showWindow = false;  // show, restore and focus the window
    bool quit = false;        // end the program as the window's Quit does
};

// The most messages one loop turn handles. A client that calls the item without pause would otherwise
// keep the loop handling them for as long as it goes on, and the window would neither draw nor take
// input. 64 of the item's calls take a fraction of a millisecond, little beside a frame, and hold all
// that a panel sends when its menu opens. What is left waits for the next turns, which come at once.
inline constexpr int kBusMessagesPerTurn = 64;

struct StatusNotifier {
    StatusNotifier() = default;
    StatusNotifier(const StatusNotifier&) = delete;
    StatusNotifier& operator=(const StatusNotifier&) = delete;
    ~StatusNotifier() { uninit(); }

    // Connects to the session bus, publishes the item under org.kde.StatusNotifierItem-<pid>-1 and
    // asks the watcher to show it; the answer arrives in a later processPending. From then on a
    // watcher that appears or restarts gets the item again. False, silently, without a session bus.
    // Images of the wrong byte size are left out.
    bool init(const std::vector<TrayIconImage>& icons, bool mixing);

    // Takes the item off the bus (its name goes with the connection) and closes the connection.
    void uninit();

    bool isActive() const { return bus != nullptr; }
    // A watcher accepted the item: the tray shows it. False again while no watcher runs.
    bool isRegistered() const { return registered; }

    // The connection for the loop's poll(); fd -1 while inactive, which poll() skips.
    pollfd pollDescriptor() const;
    // How long the loop may wait on pollDescriptor before processPending is due, at most
    // `maxSeconds`: 0 while messages sit read but unhandled inside the connection, where poll()
    // can't see them; sooner than `maxSeconds` when a call's reply times out first.
    double secondsUntilDue(double maxSeconds) const;

    // Handles the messages that have arrived, at most kBusMessagesPerTurn of them. A broken
    // connection makes the object inactive for the rest of the run; requests that came before the
    // break are kept.
    void processPending();

    // The tooltip: "Corvane: mixing" or "Corvane: stopped", or any text (what the program waits
    // for). A change is announced with NewToolTip; the same text again sends nothing.
    void setMixing(bool mixing);
    void setTooltip(const char* text);

    TrayRequests takeRequests();

    // ---------------------------------------------------------------------------------------------
    // Detail, shared with the bus handlers.
    struct ArgbImage {
        int32_t width = 0;
        int32_t height = 0;
        std::vector<uint8_t> argb;  // ARGB32 in network byte order, as the protocol carries pixels
    };
    sd_bus* bus = nullptr;
    sd_bus_slot* registrationCall = nullptr;  // the pending RegisterStatusNotifierItem, if any
    std::string serviceName;
    std::vector<ArgbImage> iconImages;
    std::string tooltip;
    bool registered = false;
    TrayRequests requests;
};
