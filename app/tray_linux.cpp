#include "tray.h"

#include "app_state.h"

void addTray(AppState& app)
{
    app.trayAdded = false;
    app.trayShowsMixing = false;
}

void updateTray(AppState&) {}

bool takeTrayQuitRequest(AppState&)
{
    return false;
}

void removeTray(AppState&) {}
