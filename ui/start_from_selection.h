// Starting the live mix from the settings view's selection: the one piece of the selection model
// that needs the engine's mix. Main thread only.
#pragma once

#include "audio_engine.h"
#include "mix_selection.h"

// Starts mixing and then applies the rows' saved alignment delays. On false the engine's
// lastFault() says why.
bool startFromSelection(const MixSelection& selection, AudioEngine& engine);
