#include "start_from_selection.h"

bool startFromSelection(const MixSelection& selection, AudioEngine& engine)
{
    MixRequest request;
    request.mics = selection.rows;
    request.outputIndex = selection.outputIndex;
    request.sound = selection.sound;
    return engine.startMixing(request);
}
