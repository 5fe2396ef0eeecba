/*
 * Copies the selection into one request, rows in their order, and returns the engine's own answer
 * to it.
 */
#include "start_from_selection.h"

bool startFromSelection(const MixSelection& selection, AudioEngine& engine)
{
    MixRequest request;
    for (const InputRow& row : selection.rows) request.mics.push_back({row.deviceIndex, row.options});
    request.outputIndex = selection.outputIndex;
    request.sound = selection.sound;
    return engine.startMixing(request);
}
