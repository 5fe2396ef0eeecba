// Placeholder until the mixing view lands.
#include "mixing_view.h"

#include "app_state.h"

void handleAutoAlignResult(AppState&) {}
