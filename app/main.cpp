#include "audio_engine.h"
#include "list_devices.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Checked before anything else: it starts nothing but the engine.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list-devices") == 0) {
            bool refreshed = false;
            AudioEngine::Ptr engine = AudioEngine::create(&refreshed);
            return listDevices(*engine, refreshed, stdout, stderr);
        }
    }
    std::fprintf(stderr, "The window isn't built yet; run corvane --list-devices.\n");
    return 1;
}
