/*
 * Reads the command line, then takes the program from the single-instance claim through start-up
 * and loop to shutdown. The first printing option returns from inside the scan, before that claim.
 */
#include "app_state.h"
#include "list_devices.h"
#include "main_loop.h"
#include "usage_ping.h"
#include "version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    bool autostart = false;
    for (int i = 1; i < argc; ++i) {
        // Each starts nothing but what it needs: the engine, or nothing at all.
        if (std::strcmp(argv[i], "--list-devices") == 0) {
            bool refreshed = false;
            AudioEngine::Ptr engine = AudioEngine::create(&refreshed);
            return listDevices(*engine, refreshed, stdout, stderr);
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            printVersion(stdout);
            printAudioBackend(stdout, *AudioEngine::create());
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            printHelp(stdout);
            return 0;
        }
        // Compared exactly; every other argument is ignored.
        if (std::strcmp(argv[i], "--autostart") == 0) autostart = true;
    }

    AppState app;
    app.autostart = autostart;
    if (!claimSingleInstance(app.instance)) {
        handOverToFirstInstance();
        return 0;
    }
    startUsagePing(UsagePingParams{});
    if (!bringUpApp(app)) {
        // A failed start-up leaves no window and no engine, and shutdownApp uses both, so only the
        // instance claimed above is given back here.
        closeSingleInstance(app.instance);
        return 1;
    }
    // Returns once a turn reports the end; shutdownApp then saves the settings.
    runMainLoop(app);
    shutdownApp(app);
    return 0;
}
