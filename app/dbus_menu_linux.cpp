// The tray icon's menu over com.canonical.dbusmenu. The menu never changes, so the layout has one
// revision and the update signals are declared for the protocol's sake but never sent.
//
// [SECTION] The menu's items
// [SECTION] Writing items
// [SECTION] Methods
// [SECTION] The interface

#include "dbus_menu_linux.h"

#include "app_texts.h"
#include "status_notifier_linux.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// -------------------------------------------------------------------------------------------------
// [SECTION] The menu's items
// -------------------------------------------------------------------------------------------------

constexpr uint32_t kLayoutRevision = 1;
constexpr uint32_t kProtocolVersion = 3;

// Every property this menu needs is a string; those at their protocol defaults (enabled, visible,
// type "standard") are left out, as the protocol asks.
struct MenuProperty {
    const char* name;
    const char* value;
};

// The array has room for exactly one property, and each item fills it. Made larger, it would leave
// null names in items with fewer, and isWanted and getProperty compare those names as strings.
struct MenuItem {
    int32_t id;
    MenuProperty properties[1];
};

constexpr MenuItem kRoot{kMenuRootId, {{"children-display", "submenu"}}};
// Array order is the order sent in the layout, whatever the ids: here they run 1, 3, 2.
constexpr MenuItem kEntries[] = {
    {kMenuOpenWindowId, {{"label", texts::kTrayOpenWindow}}},
    {kMenuSeparatorId, {{"type", "separator"}}},
    {kMenuQuitId, {{"label", texts::kTrayQuit}}},
};

// Returns the address of the constant itself, never of a copy, because appendLayout recognises the
// root by its address. Null means that no item has the id.
const MenuItem* findItem(int32_t id) {
    if (id == kRoot.id) return &kRoot;
    for (const MenuItem& entry : kEntries) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

// An empty list of names asks for every property.
bool isWanted(const char* name, const std::vector<std::string>& wanted) {
    if (wanted.empty()) return true;
    for (const std::string& w : wanted) {
        if (w == name) return true;
    }
    return false;
}

// sd_bus_message_read gives a positive value per element, 0 at the end of the array and a negative
// errno on failure, so the loop ends on either of the last two and the check after it tells them
// apart. The strings are copied because `s` points into the message.
int readStrings(sd_bus_message* m, std::vector<std::string>& out) {
    int r = sd_bus_message_enter_container(m, 'a', "s");
    if (r < 0) return r;
    const char* s = nullptr;
    while ((r = sd_bus_message_read(m, "s", &s)) > 0) out.emplace_back(s);
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

int readIds(sd_bus_message* m, std::vector<int32_t>& out) {
    int r = sd_bus_message_enter_container(m, 'a', "i");
    if (r < 0) return r;
    int32_t id = 0;
    while ((r = sd_bus_message_read(m, "i", &id)) > 0) out.push_back(id);
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Writing items
// -------------------------------------------------------------------------------------------------

int appendProperties(sd_bus_message* reply, const MenuItem& item, const std::vector<std::string>& wanted) {
    int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    if (r < 0) return r;
    for (const MenuProperty& p : item.properties) {
        if (!isWanted(p.name, wanted)) continue;
        // The first "s" after the name is the type of the variant's content, and the value follows
        // it: the pair "label", "s", "Quit" makes one dictionary entry.
        r = sd_bus_message_append(reply, "{sv}", p.name, "s", p.value);
        if (r < 0) return r;
    }
    return sd_bus_message_close_container(reply);
}

// The depth asked of a node's children. Any negative depth asks for every level (the protocol names
// -1) and stays negative, so no depth a caller sends can run past the type's range.
int32_t childDepth(int32_t depth) { return depth < 0 ? -1 : depth - 1; }

// One layout node, (ia{sv}av); only the root has children, given while `depth` isn't 0.
int appendLayout(sd_bus_message* reply, const MenuItem& item, int32_t depth, const std::vector<std::string>& wanted) {
    int r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(reply, "i", item.id);
    if (r >= 0) r = appendProperties(reply, item, wanted);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "v");
    // An early return leaves containers open. That does no harm, as the callers pass the error up
    // and getLayout then drops the reply without sending it.
    if (r < 0) return r;
    // The root is told by address, not by id, so `item` has to be a reference to kRoot itself. For
    // an entry the array of children stays empty but is still written.
    if (&item == &kRoot && depth != 0) {
        for (const MenuItem& entry : kEntries) {
            // The children's array is declared as "av", so each child's structure has to be
            // wrapped in a variant of its own.
            r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
            // With depth 1 the entries are written with depth 0, and with -1 they get -1 again.
            // The recursion ends after one level either way, since no entry is the root.
            if (r >= 0) r = appendLayout(reply, entry, childDepth(depth), wanted);
            if (r >= 0) r = sd_bus_message_close_container(reply);
            if (r < 0) return r;
        }
    }
    r = sd_bus_message_close_container(reply);
    if (r < 0) return r;
    return sd_bus_message_close_container(reply);
}

int appendIdProperties(sd_bus_message* reply, const MenuItem& item, const std::vector<std::string>& wanted) {
    int r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
    if (r >= 0) r = sd_bus_message_append(reply, "i", item.id);
    if (r >= 0) r = appendProperties(reply, item, wanted);
    if (r < 0) return r;
    return sd_bus_message_close_container(reply);
}

int appendIds(sd_bus_message* reply, const std::vector<int32_t>& ids) {
    // The size is given in bytes, not elements: three ids make 12. An empty vector gives an empty
    // array.
    return sd_bus_message_append_array(reply, 'i', ids.data(), ids.size() * sizeof(int32_t));
}

int unknownItem(sd_bus_error* error) {
    // sd_bus_error_set fills in the error and returns a matching negative errno, so a handler can
    // return this directly and sd-bus sends the error reply.
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "No menu item with that id.");
}

// A click on an entry becomes a request for the main loop; other events (hovered, opened, closed)
// change nothing.
bool applyEvent(int32_t id, const char* eventId, TrayRequests& requests) {
    // False means only that the id is unknown. A click on the separator or the root is accepted
    // and raises no request.
    if (!findItem(id)) return false;
    if (std::strcmp(eventId, "clicked") == 0) {
        // Flags are only ever raised here, never cleared, so a later event can't undo a request
        // that the loop hasn't taken yet.
        if (id == kMenuOpenWindowId) requests.showWindow = true;
        if (id == kMenuQuitId) requests.quit = true;
    }
    return true;
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Methods
// -------------------------------------------------------------------------------------------------

int getLayout(sd_bus_message* m, void*, sd_bus_error* error) {
    int32_t parentId = 0;
    int32_t depth = 0;
    std::vector<std::string> wanted;
    // Arguments have to be read in the order of the signature "iias": both numbers first, then the
    // names.
    int r = sd_bus_message_read(m, "ii", &parentId, &depth);
    if (r >= 0) r = readStrings(m, wanted);
    if (r < 0) return r;
    const MenuItem* parent = findItem(parentId);
    if (!parent) return unknownItem(error);
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_append(reply, "u", kLayoutRevision);
    if (r >= 0) r = appendLayout(reply, *parent, depth, wanted);
    // Without a bus argument the reply goes out on the connection its message belongs to; the null
    // cookie says that no answer is expected.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    // Reached on failure too: unref accepts null, which `reply` still is if it couldn't be
    // created. After a successful send the bus holds its own reference.
    sd_bus_message_unref(reply);
    return r;
}

// An empty list of ids asks for every item.
int getGroupProperties(sd_bus_message* m, void*, sd_bus_error*) {
    std::vector<int32_t> ids;
    std::vector<std::string> wanted;
    int r = readIds(m, ids);
    if (r >= 0) r = readStrings(m, wanted);
    if (r < 0) return r;
    if (ids.empty()) {
        ids.push_back(kRoot.id);
        for (const MenuItem& entry : kEntries) ids.push_back(entry.id);
    }
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (int32_t id : ids) {
        const MenuItem* item = findItem(id);
        // Ids that name no item are left out of the answer instead of failing the call. After a
        // write error the remaining turns do nothing, and `r` keeps that first error.
        if (item && r >= 0) r = appendIdProperties(reply, *item, wanted);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// Finds only what the item stores: "label" on item 1 answers "Open Corvane", while "enabled" gets
// the error at the end, as defaults aren't kept in the table.
int getProperty(sd_bus_message* m, void*, sd_bus_error* error) {
    int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    const MenuItem* item = findItem(id);
    if (!item) return unknownItem(error);
    for (const MenuProperty& p : item->properties) {
        if (std::strcmp(p.name, name) == 0) return sd_bus_reply_method_return(m, "v", "s", p.value);
    }
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "The menu item has no such property.");
}

int event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    int32_t id = 0;
    const char* eventId = nullptr;
    uint32_t timestamp = 0;
    int r = sd_bus_message_read(m, "is", &id, &eventId);
    // The event's data is a variant whose type the sender chooses, so it is skipped whole to reach
    // the timestamp behind it.
    if (r >= 0) r = sd_bus_message_skip(m, "v");
    if (r >= 0) r = sd_bus_message_read(m, "u", &timestamp);
    if (r < 0) return r;
    // `userdata` is the pointer given to addTrayMenu. `eventId` points into the message, which is
    // valid while the handler runs.
    if (!applyEvent(id, eventId, *static_cast<TrayRequests*>(userdata))) return unknownItem(error);
    return sd_bus_reply_method_return(m, "");
}

// Answers with the ids that name no item.
int eventGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::vector<int32_t> unknownIds;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    // Entering a structure returns 0 once the array is exhausted, which ends the loop normally.
    // Testing `r` first keeps an error from the body from being overwritten by another attempt to
    // enter.
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
        int32_t id = 0;
        const char* eventId = nullptr;
        uint32_t timestamp = 0;
        r = sd_bus_message_read(m, "is", &id, &eventId);
        if (r >= 0) r = sd_bus_message_skip(m, "v");
        if (r >= 0) r = sd_bus_message_read(m, "u", &timestamp);
        if (r >= 0) r = sd_bus_message_exit_container(m);
        // An unknown id is noted and the loop goes on, so the other events of the group still take
        // effect. Events applied before a malformed one stay applied as well, although the call
        // then fails.
        if (r >= 0 && !applyEvent(id, eventId, *static_cast<TrayRequests*>(userdata))) unknownIds.push_back(id);
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = appendIds(reply, unknownIds);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// The menu is fixed, so no item ever needs an update before it is shown.
int aboutToShow(sd_bus_message* m, void*, sd_bus_error* error) {
    int32_t id = 0;
    int r = sd_bus_message_read(m, "i", &id);
    if (r < 0) return r;
    if (!findItem(id)) return unknownItem(error);
    // The 0 is the boolean false: the caller needn't fetch the layout again.
    return sd_bus_reply_method_return(m, "b", 0);
}

int aboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) {
    std::vector<int32_t> ids;
    int r = readIds(m, ids);
    if (r < 0) return r;
    std::vector<int32_t> unknownIds;
    for (int32_t id : ids) {
        if (!findItem(id)) unknownIds.push_back(id);
    }
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    // Two arrays answer the call, and their order matters because both have the same type: first
    // the items needing an update, here none, then the ids that weren't found.
    if (r >= 0) r = appendIds(reply, {});
    if (r >= 0) r = appendIds(reply, unknownIds);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// Like the getters below, this appends just the bare value. sd-bus has already opened the variant
// around it, with the type given in the vtable, so the two types have to agree.
int getVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", kProtocolVersion);
}

int getTextDirection(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "ltr");
}

int getStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "normal");
}

int getIconThemePath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // For an array the argument after the type is the element count, so 0 writes an empty list of
    // paths.
    return sd_bus_message_append(reply, "as", 0);
}

// -------------------------------------------------------------------------------------------------
// [SECTION] The interface
// -------------------------------------------------------------------------------------------------

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", getLayout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", getGroupProperties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", getProperty, 0),
    SD_BUS_METHOD("Event", "isvu", "", event, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", eventGroup, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", aboutToShow, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", aboutToShowGroup, 0),
    SD_BUS_PROPERTY("Version", "u", getVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", getTextDirection, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", getStatus, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", getIconThemePath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

// With no slot asked for, the registration belongs to the connection and can't be removed
// separately. `requests` is kept as a bare pointer and handed to the handlers as `userdata`, so it
// has to outlive the connection.
int addTrayMenu(sd_bus* bus, TrayRequests* requests) {
    return sd_bus_add_object_vtable(bus, nullptr, kTrayMenuPath, "com.canonical.dbusmenu", kMenuVtable, requests);
}
