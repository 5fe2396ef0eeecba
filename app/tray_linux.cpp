// The tray icon on Linux: the StatusNotifierItem, driven once per loop turn. trayAdded follows the
// watcher: true once it accepted the item, false while no panel runs.
#include "tray.h"

#include "app_state.h"
#include "app_window.h"
#include "mix_watch.h"
#include "status_notifier_linux.h"
#include "window_icon.h"
#include "window_system.h"

namespace {

// Process-wide, like the rest of the tray's state: one item per program.
StatusNotifier trayItem;
bool trayQuitRequested = false;

std::vector<TrayIconImage> trayIcons()
{
    std::vector<TrayIconImage> icons;
    for (const IconPixels& pixels : trayIconSizes()) {
        const size_t bytes = size_t(pixels.size) * size_t(pixels.size) * 4;
        icons.push_back({pixels.size, pixels.size, std::vector<uint8_t>(pixels.rgba, pixels.rgba + bytes)});
    }
    return icons;
}

}  // namespace

// The watcher's answer comes in a later turn; until then the tray isn't there.
void addTray(AppState& app)
{
    app.trayTooltip = trayTooltipText(app);
    trayItem.init(trayIcons(), app.view.engine->isMixing());
    app.trayAdded = false;
    trayQuitRequested = false;
}

// The tooltip is kept current also while no watcher has the item, since a panel that appears later
// reads it from the item.
void updateTray(AppState& app)
{
    trayItem.processPending();
    app.trayAdded = trayItem.isRegistered();
    const TrayRequests requests = trayItem.takeRequests();
    if (requests.showWindow) bringWindowBack(app.window);
    if (requests.quit) trayQuitRequested = true;
    const char* tooltip = trayTooltipText(app);
    if (app.trayTooltip != tooltip) {
        app.trayTooltip = tooltip;
        trayItem.setTooltip(tooltip);
    }
}

bool takeTrayQuitRequest(AppState&)
{
    const bool requested = trayQuitRequested;
    trayQuitRequested = false;
    return requested;
}

void removeTray(AppState& app)
{
    trayItem.uninit();
    app.trayAdded = false;
}

// The bus has no thread of its own: its connection wakes the loop's sleep, so a click on the icon
// while the window is hidden is answered at once rather than at the end of the sleep. A turn handles
// only its share of a busy bus; the rest keeps the connection readable, or sits read inside it, and
// either ends the sleep at once.
void waitForEvents(AppState&, double maxSeconds)
{
    const pollfd bus = trayItem.pollDescriptor();
    waitForWindowOrFd(bus.fd, bus.events, trayItem.secondsUntilDue(maxSeconds));
}
