// The StatusNotifierItem: its properties and methods, the registration with the watcher and the
// following of the watcher's name, so a panel that starts after the program, or restarts, shows it.
//
// [SECTION] Icon pixels
// [SECTION] The item's interface
// [SECTION] The watcher
// [SECTION] Lifecycle and the loop's calls

#include "status_notifier_linux.h"

#include "app_texts.h"
#include "dbus_menu_linux.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherOwnerMatch =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'";

StatusNotifier& self(void* userdata) { return *static_cast<StatusNotifier*>(userdata); }

// -------------------------------------------------------------------------------------------------
// [SECTION] Icon pixels
// -------------------------------------------------------------------------------------------------

std::vector<StatusNotifier::ArgbImage> argbImages(const std::vector<TrayIconImage>& icons) {
    std::vector<StatusNotifier::ArgbImage> out;
    for (const TrayIconImage& icon : icons) {
        if (icon.width <= 0 || icon.height <= 0) continue;
        const size_t pixels = size_t(icon.width) * size_t(icon.height);
        if (icon.rgba.size() != pixels * 4) continue;
        StatusNotifier::ArgbImage image{icon.width, icon.height, std::vector<uint8_t>(pixels * 4)};
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* rgba = &icon.rgba[i * 4];
            uint8_t* argb = &image.argb[i * 4];
            argb[0] = rgba[3];
            argb[1] = rgba[0];
            argb[2] = rgba[1];
            argb[3] = rgba[2];
        }
        out.push_back(std::move(image));
    }
    return out;
}

// a(iiay)
int appendPixmaps(sd_bus_message* reply, const std::vector<StatusNotifier::ArgbImage>& images) {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const StatusNotifier::ArgbImage& image : images) {
        if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "iiay");
        if (r >= 0) r = sd_bus_message_append(reply, "ii", image.width, image.height);
        if (r >= 0) r = sd_bus_message_append_array(reply, 'y', image.argb.data(), image.argb.size());
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r < 0) return r;
    return sd_bus_message_close_container(reply);
}

// -------------------------------------------------------------------------------------------------
// [SECTION] The item's interface
// -------------------------------------------------------------------------------------------------

struct StringProperty {
    const char* name;
    const char* value;
};

// The icon goes by its pixels only: an icon name would have to be installed in the desktop's theme.
constexpr StringProperty kStringProperties[] = {
    {"Category", "ApplicationStatus"},
    {"Id", "corvane"},
    {"Title", texts::kTrayTitle},
    {"Status", "Active"},
    {"IconName", ""},
    {"OverlayIconName", ""},
    {"AttentionIconName", ""},
    {"AttentionMovieName", ""},
    {"IconThemePath", ""},
};

int getString(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
              sd_bus_error*) {
    for (const StringProperty& p : kStringProperties) {
        if (std::strcmp(p.name, property) == 0) return sd_bus_message_append(reply, "s", p.value);
    }
    return -ENOENT;
}

int getWindowId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
}

int getItemIsMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 0);
}

int getMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "o", kTrayMenuPath);
}

int getIconPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                  sd_bus_error*) {
    return appendPixmaps(reply, self(userdata).iconImages);
}

int getNoPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return appendPixmaps(reply, {});
}

// (s a(iiay) s s): icon name, icon pixels, title, description. The text is all a tooltip needs here.
int getToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
               sd_bus_error*) {
    const char* title = self(userdata).tooltip.c_str();
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = appendPixmaps(reply, {});
    if (r >= 0) r = sd_bus_message_append(reply, "ss", title, "");
    if (r < 0) return r;
    return sd_bus_message_close_container(reply);
}

// A click on the item, the primary or the middle one, brings the window back.
int activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    self(userdata).requests.showWindow = true;
    return sd_bus_reply_method_return(m, "");
}

// The host shows the Menu itself; ContextMenu is only for items without one. Scrolling means nothing
// here.
int ignoreCall(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

// The tooltip changes only with NewToolTip, which is how hosts learn of it; ToolTip therefore
// declares no PropertiesChanged.
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", getWindowId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", getIconPixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", getNoPixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", getNoPixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", getToolTip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", getItemIsMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", getMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", ignoreCall, 0),
    SD_BUS_METHOD("Activate", "ii", "", activate, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", activate, 0),
    SD_BUS_METHOD("Scroll", "is", "", ignoreCall, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// -------------------------------------------------------------------------------------------------
// [SECTION] The watcher
// -------------------------------------------------------------------------------------------------

// sd-bus holds its own reference while the callback runs, so the slot may be let go here.
int onRegistrationReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    StatusNotifier& item = self(userdata);
    item.registered = !sd_bus_message_is_method_error(reply, nullptr);
    item.registrationCall = sd_bus_slot_unref(item.registrationCall);
    return 0;
}

// Asks the watcher to show the item. An earlier request still waiting for its answer is dropped, so
// only the current watcher's answer counts. Not auto-started: the watcher belongs to the panel.
void registerWithWatcher(StatusNotifier& item) {
    item.registrationCall = sd_bus_slot_unref(item.registrationCall);
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(item.bus, &call, kWatcherName, kWatcherPath, kWatcherName,
                                           "RegisterStatusNotifierItem");
    if (r >= 0) r = sd_bus_message_append(call, "s", item.serviceName.c_str());
    if (r >= 0) r = sd_bus_message_set_auto_start(call, 0);
    if (r >= 0) sd_bus_call_async(item.bus, &item.registrationCall, call, onRegistrationReply, &item, 0);
    sd_bus_message_unref(call);
}

// The watcher's name got a new owner (a panel started) or lost it (the panel ended).
int onWatcherOwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error*) {
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    StatusNotifier& item = self(userdata);
    item.registered = false;
    if (newOwner[0] != '\0') registerWithWatcher(item);
    else item.registrationCall = sd_bus_slot_unref(item.registrationCall);
    return 0;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// [SECTION] Lifecycle and the loop's calls
// -------------------------------------------------------------------------------------------------

// The match on the watcher's name goes out before the first registration, so a watcher that appears
// in between is seen by one or the other.
bool StatusNotifier::init(const std::vector<TrayIconImage>& icons, bool mixing) {
    uninit();
    iconImages = argbImages(icons);
    tooltip = mixing ? texts::kTrayTooltipMixing : texts::kTrayTooltipStopped;
    serviceName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    int r = sd_bus_open_user_with_description(&bus, "tray");
    if (r >= 0) r = sd_bus_add_object_vtable(bus, nullptr, kItemPath, kItemInterface, kItemVtable, this);
    if (r >= 0) r = addTrayMenu(bus, &requests);
    if (r >= 0) r = sd_bus_add_match_async(bus, nullptr, kWatcherOwnerMatch, onWatcherOwnerChanged, nullptr, this);
    if (r >= 0) r = sd_bus_request_name(bus, serviceName.c_str(), 0);
    if (r < 0) {
        uninit();
        return false;
    }
    registerWithWatcher(*this);
    return true;
}

void StatusNotifier::uninit() {
    registrationCall = sd_bus_slot_unref(registrationCall);
    bus = sd_bus_flush_close_unref(bus);
    registered = false;
    requests = {};
}

pollfd StatusNotifier::pollDescriptor() const {
    if (!bus) return {-1, 0, 0};
    const int events = sd_bus_get_events(bus);
    return {sd_bus_get_fd(bus), short(events > 0 ? events : POLLIN), 0};
}

double StatusNotifier::secondsUntilDue(double maxSeconds) const {
    uint64_t dueMicroseconds = UINT64_MAX;  // on CLOCK_MONOTONIC
    if (!bus || sd_bus_get_timeout(bus, &dueMicroseconds) < 0 || dueMicroseconds == UINT64_MAX) return maxSeconds;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowMicroseconds = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
    if (dueMicroseconds <= nowMicroseconds) return 0.0;
    return std::min(maxSeconds, double(dueMicroseconds - nowMicroseconds) / 1e6);
}

// Each sd_bus_process handles at most one message, so the count bounds the turn's share.
void StatusNotifier::processPending() {
    if (!bus) return;
    int r = 0;
    for (int step = 0; step < kBusMessagesPerTurn; ++step) {
        r = sd_bus_process(bus, nullptr);
        if (r <= 0) break;
    }
    if (r < 0) {
        // The bus went away (its daemon ended): no tray for the rest of the run, as without a bus.
        const TrayRequests pending = requests;
        uninit();
        requests = pending;
    }
}

void StatusNotifier::setMixing(bool mixing) {
    setTooltip(mixing ? texts::kTrayTooltipMixing : texts::kTrayTooltipStopped);
}

void StatusNotifier::setTooltip(const char* text) {
    if (tooltip == text) return;
    tooltip = text;
    if (bus) sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewToolTip", "");
}

TrayRequests StatusNotifier::takeRequests() {
    const TrayRequests taken = requests;
    requests = {};
    return taken;
}
