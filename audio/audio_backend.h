// Which back end the engine reaches audio through: chosen once, in one place, when it first opens.
#pragma once

#include "pipewire_graph.h"

#include <cstdint>

enum class AudioBackendKind : uint8_t {
    none,       // not opened yet
    miniaudio,  // a device per mic and the output (PulseAudio, JACK or null; WASAPI on Windows)
    pipewire,   // the mix as one node of PipeWire's graph
};

// CORVANE_AUDIO=pipewire or pulseaudio picks one (pulseaudio: miniaudio, PulseAudio first);
// otherwise PipeWire where its daemon answers with audio nodes and its graph runs at the mix's rate
// by default, else miniaudio. When PipeWire is
// chosen, `graph` holds its connection: null when it was asked for and no daemon answered.
AudioBackendKind chooseAudioBackend(PipeWireGraphPtr& graph);
