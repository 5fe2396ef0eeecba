// The cable panel's button opens VB-Cable's download page in the default browser.
#include "cable_button.h"

#include "product_links.h"
#include "ui_texts.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>

static bool openInBrowser(const char* address)
{
    // ShellExecute's result above 32 is success; its type is only kept for old programs.
    const auto result = reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", address, nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

bool (*openWebAddress)(const char* address) = openInBrowser;

// The address is a constant of the build, never outside input. A browser that opened isn't looked
// after: the user installs the driver and restarts, so there is nothing to look for yet.
CableOffer provideVirtualCable()
{
    if (kDownloadPage[0] != '\0' && openWebAddress(kDownloadPage)) return {};
    std::string problem = ui_texts::kBrowserDidNotOpen;
    if (kDownloadPage[0] != '\0') problem += std::string(ui_texts::kCablePageAt) + kDownloadPage;
    return {false, problem};
}
