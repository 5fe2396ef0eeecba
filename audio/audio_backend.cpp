#include "audio_backend.h"

#include <cstdlib>
#include <cstring>

AudioBackendKind chooseAudioBackend(PipeWireGraphPtr& graph)
{
    const char* asked = std::getenv("CORVANE_AUDIO");
    if (asked != nullptr && std::strcmp(asked, "pulseaudio") == 0) return AudioBackendKind::miniaudio;
    graph = connectPipeWireGraph();
    if (asked != nullptr && std::strcmp(asked, "pipewire") == 0) return AudioBackendKind::pipewire;
    // A graph at another rate by default: its pulse service resamples the streams to and from it.
    if (graph != nullptr && !graphRunsAtMixRate(*graph)) graph.reset();
    return graph != nullptr ? AudioBackendKind::pipewire : AudioBackendKind::miniaudio;
}
