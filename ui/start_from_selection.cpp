// Kept apart from the rest of the selection model: it is the one piece that needs the live mix.
#include "mix_selection.h"

bool startFromSelection(const MixSelection& selection, AudioEngine& engine)
{
    MixRequest request;
    std::vector<float> delaysMs;
    for (const InputRow& row : selection.rows) {
        request.micIndices.push_back(row.deviceIndex);
        request.boostsDb.push_back(row.boostDb);
        delaysMs.push_back(row.alignMs);
    }
    request.outputIndex = selection.outputIndex;
    request.noiseRemoval = selection.noiseRemoval;
    request.mixNoiseRemoval = selection.mixNoiseRemoval;
    request.balanceVoices = selection.balanceVoices;
    request.evenLoudness = selection.evenLoudness;
    request.loudnessTargetDb = selection.loudnessTargetDb;

    if (!engine.startMixing(request)) return false;
    engine.setAlignmentDelaysMs(delaysMs);
    return true;
}
