// Kept apart from the rest of the selection model: it is the one piece that needs the live mix.
#include "mix_selection.h"

bool startFromSelection(const MixSelection& selection, AudioEngine& engine)
{
    MixRequest request;
    request.mics = selection.rows;
    request.outputIndex = selection.outputIndex;
    request.sound = selection.sound;
    return engine.startMixing(request);
}
