/*
 * Prints the back end and two device lists to the caller's streams, from what the engine already
 * holds: nothing here refreshes it.
 */
#include "list_devices.h"

#include "audio_engine.h"
#include "app_texts.h"
#include "engine_texts.h"

static void printDevices(std::FILE* out, const char* heading, const std::vector<DeviceInfo>& devices)
{
    std::fprintf(out, "%s (%zu):\n", heading, devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        // The index starts at 0 in each list, so a microphone and an output can share a number.
        std::fprintf(out, "  %zu: %s\n     id %s\n", i, devices[i].name.c_str(), devices[i].id.c_str());
    }
}

void printAudioBackend(std::FILE* out, const AudioEngine& engine)
{
    std::fprintf(out, "%s%s\n", texts::kAudioBackendPrefix, engine.backendName().c_str());
}

int listDevices(AudioEngine& engine, bool refreshed, std::FILE* out, std::FILE* err)
{
    // Returns before anything reaches `out`, so a failed refresh leaves that stream empty.
    if (!refreshed) {
        std::fprintf(err, "%s\n", engineFaultText(engine.lastFault()).c_str());
        return 1;
    }
    printAudioBackend(out, engine);
    printDevices(out, "Microphones", engine.captureDevices());
    printDevices(out, "Outputs", engine.outputDevices());
    return 0;
}
