/*
 * Draws the checkbox and carries a click out at once: ImGui flips the bool first, then the
 * system's entry is changed to match, and the status line reports the result.
 */
#include "start_at_login_checkbox.h"

#include "draw_helpers.h"
#include "item_probe.h"
#include "platform_texts.h"
#include "start_at_login.h"
#include "status_line_view.h"

#include <imgui.h>

void startAtLoginCheckbox(bool& startAtLogin, StatusLine& status)
{
    if (ImGui::Checkbox(text(texts::kStartAtLogin), &startAtLogin)) {
        if (setStartAtLogin(startAtLogin)) {
            postNow(status, text(startAtLogin ? texts::kStartAtLoginOn : texts::kStartAtLoginOff), false);
        } else {
            // Undoes ImGui's flip, so the box shows the old state again.
            startAtLogin = !startAtLogin;
            postNow(status, text(texts::kStartAtLoginFailed), true);
        }
    }
    probeLastItem(text(texts::kStartAtLogin));
    tooltip(text(texts::kStartAtLoginTooltip));
}
