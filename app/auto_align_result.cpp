/*
 * Each call asks the engine whether a run has just finished; a success puts the measured delays
 * into the selection before saving it, while a failure only posts its outcome.
 */
#include "auto_align_result.h"

#include "engine_texts.h"
#include "status_line_view.h"
#include "view_logic.h"
#include "view_state.h"

void handleAutoAlignResult(ViewState& view)
{
    AudioEngine& engine = *view.engine;
    if (!engine.finishAutoAlign()) return;
    const bool succeeded = engine.autoAlignSucceeded();
    if (succeeded) {
        applyAlignmentDelays(view.selection, engine.alignmentDelaysMs());
        saveSettings(view.selection, engine.captureDevices(), engine.outputDevices(), view.settingsPath);
    }
    postNow(view.status, autoAlignText(engine.autoAlignOutcome()), !succeeded);
}
