// The cable panel's button opens VB-Cable's download page in the default browser.
#include "cable_button.h"

#include "product_links.h"

#include <windows.h>
#include <shellapi.h>

// The address is a constant of the build, never outside input. Whether a browser opened isn't
// reported: the user installs the driver and restarts, so there is nothing to look for yet.
bool provideVirtualCable()
{
    if (kDownloadPage[0] != '\0') ShellExecuteA(nullptr, "open", kDownloadPage, nullptr, nullptr, SW_SHOWNORMAL);
    return false;
}
