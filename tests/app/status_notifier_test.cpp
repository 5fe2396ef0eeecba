// The tray icon on a private session bus: the item as a watcher and a panel see it, its menu, and
// how it follows the watcher and the bus. Each test has its own dbus-daemon.

#include "session_bus.h"
#include "status_notifier_linux.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>

namespace {

// Runs a StatusNotifier in one thread with a D-Bus client and, where a test starts one, a watcher,
// and checks what passes between them. A test calls item.init, acts on the item directly or
// through call(), and compares the replies, signals and requests that result. Nothing on the bus
// is answered by itself: pumpUntil gives each connection its turn, and call() relies on it to
// bring the reply in. Replies are read through sd-bus's cursor, so reads must follow the order of
// the signature. The item finds its bus through DBUS_SESSION_BUS_ADDRESS, which must be set before
// init.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// The item lives in the test's own process, so its name can be worked out from getpid(): process
// 4711 gives "org.kde.StatusNotifierItem-4711-1".
std::string itemName() { return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"; }

// Four bytes a pixel in the order r, g, b, a, so size 16 gives 16 * 16 * 4 = 1024 bytes.
TrayIconImage filledIcon(int size, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    TrayIconImage icon{size, size, {}};
    for (int i = 0; i < size * size; ++i) icon.rgba.insert(icon.rgba.end(), {r, g, b, a});
    return icon;
}

bool sameRequests(const TrayRequests& a, const TrayRequests& b) {
    return a.showWindow == b.showWindow && a.quit == b.quit;
}

// Copies the text, because sd-bus hands out a pointer into the message. A value of another type
// becomes a placeholder that fails the caller's comparison, where a null pointer couldn't be made
// into a string.
std::string readString(sd_bus_message* m) {
    const char* s = nullptr;
    return sd_bus_message_read(m, "s", &s) > 0 ? s : "<not a string>";
}

// One menu entry with everything below it. The id stays -1, which no case asks for, until
// readLayout has read one.
struct LayoutNode {
    int32_t id = -1;
    std::map<std::string, std::string> properties;  // every property of this menu is a string
    std::vector<LayoutNode> children;
};

// (ia{sv}av)
bool readLayout(sd_bus_message* m, LayoutNode& node) {
    // Each container entered has to be left again, or the cursor is in the wrong place for the
    // next read. Entering gives a positive number on success, 0 at the end of an array and a
    // negative one on error, so an error ends the loops below as well; leaving an array that isn't
    // fully read then fails, and the function returns false.
    if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") <= 0) return false;
    if (sd_bus_message_read(m, "i", &node.id) <= 0) return false;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return false;
    const char* name = nullptr;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        if (sd_bus_message_read(m, "s", &name) <= 0 || sd_bus_message_enter_container(m, 'v', "s") <= 0) return false;
        node.properties[name] = readString(m);
        // The variant first, then the dictionary entry around it.
        if (sd_bus_message_exit_container(m) < 0 || sd_bus_message_exit_container(m) < 0) return false;
    }
    if (sd_bus_message_exit_container(m) < 0) return false;
    if (sd_bus_message_enter_container(m, 'a', "v") <= 0) return false;
    while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
        // The child is created in place and filled by recursion. The reference from back() stays
        // good meanwhile, since the recursive call adds only to the child's own vector.
        node.children.emplace_back();
        if (!readLayout(m, node.children.back()) || sd_bus_message_exit_container(m) < 0) return false;
    }
    // Leaves the array of children, then the struct, so that the caller can leave the variant that
    // holds this node.
    return sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

// Holds the daemon, the client and the item for one test. The item isn't started here: each test
// calls init itself, with a watcher already there or not, as its case needs.
class StatusNotifierTest : public ::testing::Test {
protected:
    // The item takes no address, so the environment has to name the private daemon before a test
    // calls init. A failed assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(daemon.start());
        setenv("DBUS_SESSION_BUS_ADDRESS", daemon.address.c_str(), 1);
        ASSERT_TRUE(client.start(daemon.address));
    }

    // The old watcher is destroyed before the new one starts, and the new object begins with its
    // own list of registered services.
    bool startWatcher() {
        watcher = std::make_unique<TestWatcher>();
        return watcher->start(daemon.address);
    }

    // Serves every connection until `done` holds. The deadline only ends a test that would hang.
    bool pumpUntil(const std::function<bool()>& done) {
        // A steady clock, so that a change of the system time can't cut the wait short or stretch
        // it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            item.processPending();
            // Asked for anew each turn, since the descriptor changes while pumping: it is -1 once
            // the bus is lost, and poll() skips negative ones.
            std::vector<pollfd> fds{item.pollDescriptor()};
            // Either can be missing: many tests start no watcher, and the test of a lost bus drops
            // the client too.
            for (sd_bus* bus : {client.bus.get(), watcher ? watcher->bus.get() : nullptr}) {
                if (!bus) continue;
                // Works until sd-bus has nothing more to do or reports an error. Messages it has
                // already read no longer show on the socket, so stopping after one could leave the
                // rest waiting while poll() sleeps.
                while (sd_bus_process(bus, nullptr) > 0) {
                }
                const int events = sd_bus_get_events(bus);
                if (events > 0) fds.push_back({sd_bus_get_fd(bus), short(events), 0});
            }
            // Checked after everyone's turn and before poll(), so a condition that has just come
            // true costs no further wait.
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Rounded up, because a wait below one millisecond would otherwise become 0 and the
            // loop would spin: 0.0004 s is 0.4 ms and waits 1 ms. An idle item gives the full 0.1
            // s, 100 ms.
            poll(fds.data(), fds.size(), int(std::ceil(item.secondsUntilDue(0.1) * 1000.0)));
        }
    }

    // A call from the client, with the reply once it came; nullptr if none came.
    BusMessage call(const std::string& destination, const char* path, const char* interface, const char* member,
                    const std::function<int(sd_bus_message*)>& append = {}) {
        // The reply arrives in this local while pumpUntil runs. If the deadline passes it is still
        // null, which the caller sees just like a failed send. An error reply is a reply too and
        // is returned, so callers that care test for it.
        PendingReply pending;
        if (!sendCall(client.bus.get(), pending, destination.c_str(), path, interface, member, append)) return nullptr;
        pumpUntil([&] { return pending.reply != nullptr; });
        return std::move(pending.reply);
    }

    // The property's value, entered: the next read gets it.
    BusMessage itemProperty(const char* property, const char* signature) {
        // Get answers with a variant, which is entered here and left open: callers read its
        // content and drop the message. A missing property or another signature is recorded as a
        // failure without ending the test, so the caller has to check for nullptr.
        BusMessage reply = call(itemName(), kItemPath, "org.freedesktop.DBus.Properties", "Get",
                                [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", kItemInterface, property); });
        if (!reply || sd_bus_message_is_method_error(reply.get(), nullptr) ||
            sd_bus_message_enter_container(reply.get(), 'v', signature) <= 0) {
            ADD_FAILURE() << "no " << property << " property of signature " << signature;
            return nullptr;
        }
        return reply;
    }

    // Reads the struct in order: icon name, pixmaps, title, description. The pixmaps are skipped,
    // because the cursor can't reach the title otherwise. The title is copied into the returned
    // string before the reply it points into goes away.
    std::string toolTipTitle() {
        BusMessage reply = itemProperty("ToolTip", "(sa(iiay)ss)");
        const char* icon = nullptr;
        const char* title = nullptr;
        const char* description = nullptr;
        if (!reply || sd_bus_message_enter_container(reply.get(), 'r', "sa(iiay)ss") <= 0 ||
            sd_bus_message_read(reply.get(), "s", &icon) <= 0 || sd_bus_message_skip(reply.get(), "a(iiay)") < 0 ||
            sd_bus_message_read(reply.get(), "ss", &title, &description) <= 0)
            return "<no tooltip>";
        return title;
    }

    PrivateSessionBus daemon;
    TestClient client;
    // Null until startWatcher. Most tests do without one, since the item answers calls to its own
    // name whether registered or not.
    std::unique_ptr<TestWatcher> watcher;
    StatusNotifier item;  // last, so it leaves the bus before the daemon stops
};

// [SECTION] The item as a panel reads it

TEST_F(StatusNotifierTest, RegistersAndPublishesTheItemUntilUninit) {
    ASSERT_TRUE(startWatcher());
    // A 24 x 24 image needs 24 * 24 * 4 = 2304 bytes and this one has 10. It stands between two
    // whole ones, so the test also shows that the images after it still go out.
    const TrayIconImage truncated{24, 24, std::vector<uint8_t>(10)};
    ASSERT_TRUE(item.init({filledIcon(16, 0x11, 0x22, 0x33, 0x44), truncated, filledIcon(32, 0xa0, 0xb0, 0xc0, 0xff)}, false));
    ASSERT_TRUE(pumpUntil([&] { return item.isRegistered(); }));
    EXPECT_EQ(watcher->registeredServices, std::vector<std::string>{itemName()});

    const struct {
        const char* property;
        const char* value;
    } strings[] = {
        {"Category", "ApplicationStatus"}, {"Id", "corvane"}, {"Title", "Corvane"}, {"Status", "Active"}, {"IconName", ""},
    };
    for (const auto& c : strings) {
        SCOPED_TRACE(c.property);
        BusMessage reply = itemProperty(c.property, "s");
        if (reply) {
            EXPECT_EQ(readString(reply.get()), c.value);
        }
    }
    // Starts at -1 so that a failed read can't pass for false. It is an int because sd-bus writes
    // a boolean as one.
    int isMenu = -1;
    if (BusMessage reply = itemProperty("ItemIsMenu", "b")) sd_bus_message_read(reply.get(), "b", &isMenu);
    EXPECT_EQ(isMenu, 0);
    const char* menu = nullptr;
    // The comparison stays inside the if, where the reply still exists: menu points into it.
    if (BusMessage reply = itemProperty("Menu", "o"); reply && sd_bus_message_read(reply.get(), "o", &menu) > 0) {
        EXPECT_STREQ(menu, "/MenuBar");
    } else {
        ADD_FAILURE() << "no Menu";
    }
    EXPECT_EQ(toolTipTitle(), "Corvane: stopped");

    // The pixels go out as ARGB in network byte order; the truncated image is left out.
    struct Pixmap {
        int32_t width, height;
        std::vector<uint8_t> firstPixel;
        size_t bytes;
    };
    std::vector<Pixmap> pixmaps;
    BusMessage reply = itemProperty("IconPixmap", "a(iiay)");
    ASSERT_TRUE(reply);
    ASSERT_GT(sd_bus_message_enter_container(reply.get(), 'a', "(iiay)"), 0);
    while (sd_bus_message_enter_container(reply.get(), 'r', "iiay") > 0) {
        Pixmap p{};
        const void* data = nullptr;
        ASSERT_GT(sd_bus_message_read(reply.get(), "ii", &p.width, &p.height), 0);
        // Gives a pointer into the message and the length in bytes; the check below makes sure
        // that four bytes are there before they are copied.
        ASSERT_GE(sd_bus_message_read_array(reply.get(), 'y', &data, &p.bytes), 0);
        ASSERT_GE(p.bytes, 4u);
        p.firstPixel.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + 4);
        pixmaps.push_back(p);
        ASSERT_GE(sd_bus_message_exit_container(reply.get()), 0);
    }
    ASSERT_EQ(pixmaps.size(), 2u);
    EXPECT_EQ(pixmaps[0].width, 16);
    EXPECT_EQ(pixmaps[0].bytes, 16u * 16u * 4u);
    // The icon was filled with r 0x11, g 0x22, b 0x33, a 0x44; alpha moves to the front.
    EXPECT_EQ(pixmaps[0].firstPixel, (std::vector<uint8_t>{0x44, 0x11, 0x22, 0x33}));
    EXPECT_EQ(pixmaps[1].height, 32);
    EXPECT_EQ(pixmaps[1].firstPixel, (std::vector<uint8_t>{0xff, 0xa0, 0xb0, 0xc0}));

    // Leaving: the item's name loses its owner, which is how a watcher learns the item is gone.
    bool nameGone = false;
    // Set up before uninit, or the signal could pass unseen. The match has no slot of its own and
    // lasts as long as the client's connection, while it writes to a local, so the client mustn't
    // be served after this test's body.
    ASSERT_GE(sd_bus_match_signal(client.bus.get(), nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameOwnerChanged",
                                  [](sd_bus_message* m, void* gone, sd_bus_error*) {
                                      const char *name, *oldOwner, *newOwner;
                                      // The signal carries the name, its old owner and its new
                                      // one; an empty new owner means that the name was given up.
                                      // Other names changing hands are ignored.
                                      if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) > 0 &&
                                          name == itemName() && newOwner[0] == '\0')
                                          *static_cast<bool*>(gone) = true;
                                      return 0;
                                  },
                                  &nameGone),
              0);
    item.uninit();
    EXPECT_TRUE(pumpUntil([&] { return nameGone; }));
    EXPECT_FALSE(item.isRegistered());
}

TEST_F(StatusNotifierTest, TooltipFollowsTheMixingStateWithOneSignalPerChange) {
    ASSERT_TRUE(item.init({}, false));
    // A text of its own is what the wait for a lost mix's devices sets.
    const struct {
        bool mixing;
        const char* text;  // set instead of the mixing state where given
        const char* tooltip;
        // The total since init, not the step's own: the second "mixing" leaves it at 1, and going
        // back to stopped makes it 2. The first step sends none, because the tooltip already says
        // stopped.
        int signalsSoFar;
    } steps[] = {
        {false, nullptr, "Corvane: stopped", 0},
        {true, nullptr, "Corvane: mixing", 1},
        {true, nullptr, "Corvane: mixing", 1},
        {false, nullptr, "Corvane: stopped", 2},
        {false, nullptr, "Corvane: stopped", 2},
        {false, "Corvane: waiting for Test Mic 2", "Corvane: waiting for Test Mic 2", 3},
        {false, "Corvane: waiting for Test Mic 2", "Corvane: waiting for Test Mic 2", 3},
        {false, "Corvane: waiting for Test Mic 2, CABLE Input", "Corvane: waiting for Test Mic 2, CABLE Input", 4},
        {true, nullptr, "Corvane: mixing", 5},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        if (steps[i].text != nullptr)
            item.setTooltip(steps[i].text);
        else
            item.setMixing(steps[i].mixing);
        // The reading goes out after any signal, and the bus keeps one sender's order, so the count
        // is complete when the reading arrives.
        EXPECT_EQ(toolTipTitle(), steps[i].tooltip);
        EXPECT_EQ(client.newToolTipSignals, steps[i].signalsSoFar);
    }
}

// [SECTION] Clicks and the menu

TEST_F(StatusNotifierTest, ClicksAndMenuEventsBecomeRequests) {
    ASSERT_TRUE(item.init({}, false));
    // The arguments are the id, the event's name, a variant (its signature "s", then an empty
    // string) and a time of 0. The returned function runs after this one has ended, so it captures
    // by copy.
    auto menuEvent = [](int32_t id, const char* eventId) {
        return [=](sd_bus_message* m) { return sd_bus_message_append(m, "isvu", id, eventId, "s", "", 0u); };
    };
    auto position = [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 10, 20); };
    const struct {
        const char* name;
        const char* path;
        const char* interface;
        const char* member;
        std::function<int(sd_bus_message*)> args;
        // Whether the reply must be an error. A refused call must leave no request behind either.
        bool refused;
        TrayRequests expected;
    } cases[] = {
        {"click", kItemPath, kItemInterface, "Activate", position, false, {true, false}},
        {"middle click", kItemPath, kItemInterface, "SecondaryActivate", position, false, {true, false}},
        {"context menu (the host shows Menu)", kItemPath, kItemInterface, "ContextMenu", position, false, {}},
        {"Open Corvane", "/MenuBar", kMenuInterface, "Event", menuEvent(1, "clicked"), false, {true, false}},
        {"Quit", "/MenuBar", kMenuInterface, "Event", menuEvent(2, "clicked"), false, {false, true}},
        {"hovering Quit", "/MenuBar", kMenuInterface, "Event", menuEvent(2, "hovered"), false, {}},
        {"the separator", "/MenuBar", kMenuInterface, "Event", menuEvent(3, "clicked"), false, {}},
        {"an unknown item", "/MenuBar", kMenuInterface, "Event", menuEvent(42, "clicked"), true, {}},
        {"Quit in a group", "/MenuBar", kMenuInterface, "EventGroup",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "a(isvu)", 1, 2, "clicked", "s", "", 0u); }, false,
         {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BusMessage reply = call(itemName(), c.path, c.interface, c.member, c.args);
        ASSERT_TRUE(reply);
        EXPECT_EQ(sd_bus_message_is_method_error(reply.get(), nullptr) != 0, c.refused);
        // The reply is in, so the item has handled the call. Taking the requests also clears them,
        // which the second take below proves; a Quit left over would otherwise show up in the next
        // case.
        const TrayRequests taken = item.takeRequests();
        EXPECT_TRUE(sameRequests(taken, c.expected)) << "show " << taken.showWindow << " quit " << taken.quit;
        EXPECT_TRUE(sameRequests(item.takeRequests(), {}));
    }
}

TEST_F(StatusNotifierTest, MenuLayoutHasOpenASeparatorAndQuit) {
    ASSERT_TRUE(item.init({}, false));
    const struct {
        const char* name;
        int32_t parent;
        // How many levels below the parent to send: 0 is the entry alone, 1 adds its children, and
        // a negative number means all of them.
        int32_t depth;
        // In the order shown, which isn't the order of the ids: 1 is Open, 3 the separator, 2
        // Quit.
        std::vector<int32_t> childIds;
    } cases[] = {
        {"the whole menu", 0, -1, {1, 3, 2}},
        {"the root alone", 0, 0, {}},
        {"one entry", 2, -1, {}},
        // Any depth a caller sends, down to the type's limits, is answered without overflow.
        {"one level", 0, 1, {1, 3, 2}},
        {"another negative depth: every level", 0, -2, {1, 3, 2}},
        {"the lowest depth", 0, INT32_MIN, {1, 3, 2}},
        {"the highest depth", 0, INT32_MAX, {1, 3, 2}},
        {"one entry at the lowest depth", 2, INT32_MIN, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is a list of wanted property names with a count of 0. The properties
        // checked below must come back although none is named.
        BusMessage reply = call(itemName(), "/MenuBar", kMenuInterface, "GetLayout", [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "iias", c.parent, c.depth, 0);
        });
        ASSERT_TRUE(reply);
        ASSERT_FALSE(sd_bus_message_is_method_error(reply.get(), nullptr));
        // The revision stands before the layout in the reply, so it has to be read for the cursor
        // to reach the root.
        uint32_t revision = 0;
        LayoutNode root;
        ASSERT_GT(sd_bus_message_read(reply.get(), "u", &revision), 0);
        ASSERT_TRUE(readLayout(reply.get(), root));
        EXPECT_EQ(root.id, c.parent);
        std::vector<int32_t> childIds;
        for (const LayoutNode& child : root.children) childIds.push_back(child.id);
        EXPECT_EQ(childIds, c.childIds);
        if (c.childIds.size() == 3) {
            // operator[] gives an empty string for a property that wasn't sent, so a missing one
            // fails the comparison.
            EXPECT_EQ(root.properties["children-display"], "submenu");
            EXPECT_EQ(root.children[0].properties["label"], "Open Corvane");
            EXPECT_EQ(root.children[1].properties["type"], "separator");
            EXPECT_EQ(root.children[2].properties["label"], "Quit");
        }
    }
    // An id that isn't in the menu has to give an error, not an empty layout.
    BusMessage unknown = call(itemName(), "/MenuBar", kMenuInterface, "GetLayout",
                              [](sd_bus_message* m) { return sd_bus_message_append(m, "iias", 42, -1, 0); });
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(sd_bus_message_is_method_error(unknown.get(), nullptr));
}

// [SECTION] A busy bus

// A flood of the tray's calls: each turn handles its share and no more, so the loop goes on to draw.
// The calls arrive while the item waits in a call of its own, which leaves them all read inside its
// connection, out of poll()'s sight: the wait must end at once until the last is handled.
TEST_F(StatusNotifierTest, AFloodOfCallsIsHandledAShareATurnAndAnsweredInFull) {
    ASSERT_TRUE(item.init({}, false));
    ASSERT_TRUE(pumpUntil([&] { return item.registrationCall == nullptr; }));  // only the flood is left
    auto position = [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 10, 20); };
    const struct {
        const char* path;
        const char* interface;
        const char* member;
        std::function<int(sd_bus_message*)> args;
    } calls[] = {
        {kItemPath, kItemInterface, "Activate", position},
        {kItemPath, kItemInterface, "ContextMenu", position},
        {kItemPath, "org.freedesktop.DBus.Properties", "GetAll",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kItemInterface); }},
        {"/MenuBar", kMenuInterface, "GetLayout", [](sd_bus_message* m) { return sd_bus_message_append(m, "iias", 0, -1, 0); }},
        {"/MenuBar", kMenuInterface, "GetGroupProperties",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "aias", 0, 0); }},
        {"/MenuBar", kMenuInterface, "Event",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "isvu", 2, "hovered", "s", "", 0u); }},
        {"/MenuBar", kMenuInterface, "AboutToShow", [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 0); }},
    };
    constexpr size_t kRounds = 50;
    // 7 kinds of call * 50 rounds = 350, sent in turn so that the kinds are mixed in the queue.
    const size_t total = std::size(calls) * kRounds;
    // Full size from the start: the replies are stored in these elements later, so they mustn't
    // move.
    std::vector<PendingReply> replies(total);
    for (size_t i = 0; i < total; ++i) {
        const auto& c = calls[i % std::size(calls)];
        ASSERT_TRUE(sendCall(client.bus.get(), replies[i], itemName().c_str(), c.path, c.interface, c.member, c.args));
    }
    // The daemon routes one sender's messages in order and hands a connection its messages in the
    // order it routed them: once the client's own call is answered the flood has been routed, and once
    // the item's is, the flood waits inside the item's connection.
    for (sd_bus* caller : {client.bus.get(), item.bus}) {
        // sd_bus_call_method blocks until its own answer comes and queues whatever else it reads
        // on the way. That is what brings the flood into the item's connection without handling
        // it.
        sd_bus_message* reply = nullptr;
        ASSERT_GE(sd_bus_call_method(caller, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetId", nullptr, &reply, ""),
                  0);
        sd_bus_message_unref(reply);
    }
    uint64_t queued = 0;
    ASSERT_GE(sd_bus_get_n_queued_read(item.bus, &queued), 0);
    // At least, not exactly: the bus may have sent the item messages of its own.
    ASSERT_GE(queued, total);

    size_t turns = 0;
    // The second condition ends the loop after 350 turns if the item stops making progress. The
    // client isn't served in here, so no new calls join the queue.
    while (queued > 0 && turns < total) {
        EXPECT_EQ(item.secondsUntilDue(10.0), 0.0) << queued << " calls wait unseen by poll()";
        item.processPending();
        ++turns;
        uint64_t left = 0;
        ASSERT_GE(sd_bus_get_n_queued_read(item.bus, &left), 0);
        // Both numbers are unsigned, so a queue that grew would wrap to a huge difference and fail
        // here too.
        EXPECT_LE(queued - left, uint64_t(kBusMessagesPerTurn)) << "turn " << turns;
        queued = left;
    }
    EXPECT_EQ(queued, 0u);
    // The lower bound that follows from the share: with 10 messages a turn, 350 calls would need
    // at least 35 turns.
    EXPECT_GE(turns, total / kBusMessagesPerTurn);

    // The client gets its first turn since the flood here, so this is where the replies are
    // collected.
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(replies.begin(), replies.end(), [](const PendingReply& p) { return p.reply != nullptr; });
    }));
    for (size_t i = 0; i < total; ++i) {
        SCOPED_TRACE(calls[i % std::size(calls)].member);
        EXPECT_FALSE(sd_bus_message_is_method_error(replies[i].reply.get(), nullptr));
    }
    // The 50 Activate calls come out as one request to show the window, and the 50 events that
    // only hover over Quit ask for nothing.
    EXPECT_TRUE(sameRequests(item.takeRequests(), {true, false}));
    // Nothing left and no reply awaited: the loop may sleep its whole wait.
    EXPECT_EQ(item.secondsUntilDue(10.0), 10.0);
}

// [SECTION] Following the watcher and the bus

TEST_F(StatusNotifierTest, RegistersWithAWatcherThatStartsLaterAndAgainAfterItRestarts) {
    ASSERT_TRUE(item.init({}, false));
    // The bus answers the first registration at once: nobody owns the watcher's name.
    ASSERT_TRUE(pumpUntil([&] { return item.registrationCall == nullptr; }));
    EXPECT_FALSE(item.isRegistered());

    // Both rounds run the same steps; the second is a restart because the first ended by dropping
    // its watcher. The item isn't initialised again, so it has to notice each watcher by itself.
    for (const char* phase : {"watcher starts after the item", "watcher restarts"}) {
        SCOPED_TRACE(phase);
        ASSERT_TRUE(startWatcher());
        ASSERT_TRUE(pumpUntil([&] { return item.isRegistered(); }));
        // The watcher is a new object each round, so one entry means one registration for that
        // watcher, not one in all.
        EXPECT_EQ(watcher->registeredServices, std::vector<std::string>{itemName()});
        watcher.reset();
        EXPECT_TRUE(pumpUntil([&] { return !item.isRegistered(); }));
    }
}

TEST_F(StatusNotifierTest, ABusThatGoesAwayLeavesTheItemInactive) {
    ASSERT_TRUE(startWatcher());
    ASSERT_TRUE(item.init({}, false));
    ASSERT_TRUE(pumpUntil([&] { return item.isRegistered(); }));
    // The watcher and the client go before the daemon, which leaves pumpUntil with only the item
    // to serve.
    watcher.reset();
    client.bus.reset();
    daemon.stop();
    ASSERT_TRUE(pumpUntil([&] { return !item.isActive(); }));
    EXPECT_FALSE(item.isRegistered());
    EXPECT_EQ(item.pollDescriptor().fd, -1);
    // Calls after the bus is lost have to do nothing and return; the test passes if they do.
    item.setMixing(true);
    item.processPending();
}

TEST(StatusNotifierWithoutBus, StaysInactiveAndSilent) {
    const test_support::TempFolder folder;
    const std::string runtimeDir = folder.string();
    // A path inside the empty folder, so no socket can be there. The string has to outlive the
    // table below, which keeps a pointer into it.
    const std::string nowhere = "unix:path=" + runtimeDir + "/nothing";
    const struct {
        const char* name;
        const char* address;  // nullptr: the variable is unset
    } cases[] = {
        {"no session bus address", nullptr},
        {"an address where nothing listens", nowhere.c_str()},
        {"an address that isn't one", "nonsense"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the address sd-bus falls back to $XDG_RUNTIME_DIR/bus, here an empty folder.
        setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        if (c.address) setenv("DBUS_SESSION_BUS_ADDRESS", c.address, 1);
        else unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Capturing starts before the item exists, so anything printed by its constructor or by
        // init counts too.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        StatusNotifier item;
        EXPECT_FALSE(item.init({filledIcon(16, 1, 2, 3, 4)}, false));
        item.processPending();
        item.setMixing(true);
        EXPECT_FALSE(item.isRegistered());
        EXPECT_EQ(item.pollDescriptor().fd, -1);
        EXPECT_TRUE(sameRequests(item.takeRequests(), {}));
        item.uninit();
        // Fetching the text also ends the capture, and gtest allows one capture per stream at a
        // time. The checks in between are therefore EXPECT: an ASSERT would leave the test with
        // both still running.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

}  // namespace
