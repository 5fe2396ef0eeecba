/*
 * Checks the device listing from two sides: by running the program with --list-devices and
 * comparing its output and exit code, and by calling listDevices directly with temporary files in
 * place of its output and error streams. The first test builds the expected text from an
 * AudioEngine of its own, so the devices must not change between the run and that engine's
 * creation. The failure test replaces an entry in the global audioBackendCalls table, which later
 * tests share.
 */
#include "audio_engine.h"
#include "list_devices.h"
#include "testbed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Rewinds first, because writing left the position at the end. The character stays an int until
// after the EOF test, so a 0xFF byte doesn't end the text early.
std::string contents(std::FILE* file)
{
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text.push_back(static_cast<char>(c));
    return text;
}

TEST(ListDevices, PrintsTheMicsThenTheOutputsAsTheEngineListsThem)
{
    if (!testbed::available()) GTEST_SKIP() << "needs the audio test bed (scripts/testbed.sh run)";
    int exitCode = -1;
    const std::string printed = testbed::run(std::string(CORVANE_EXE) + " --list-devices", &exitCode);
    EXPECT_EQ(exitCode, 0);

    AudioEngine::Ptr engine = AudioEngine::create();
    std::string expected = "Audio: " + engine->backendName() + "\nMicrophones (" + std::to_string(engine->captureDevices().size()) + "):\n";
    for (size_t i = 0; i < engine->captureDevices().size(); ++i) {
        const DeviceInfo& d = engine->captureDevices()[i];
        expected += "  " + std::to_string(i) + ": " + d.name + "\n     id " + d.id + "\n";
    }
    expected += "Outputs (" + std::to_string(engine->outputDevices().size()) + "):\n";
    for (size_t i = 0; i < engine->outputDevices().size(); ++i) {
        const DeviceInfo& d = engine->outputDevices()[i];
        expected += "  " + std::to_string(i) + ": " + d.name + "\n     id " + d.id + "\n";
    }
    EXPECT_EQ(printed, expected);
    // Fixed names from the test bed: the comparison above would also hold if both sides listed
    // nothing.
    EXPECT_NE(printed.find(": Test Mic 1\n"), std::string::npos);
    EXPECT_NE(printed.find("Outputs (1):\n  0: CABLE Input\n"), std::string::npos);
}

// With no sound server at all PipeWire and then JACK are tried; their libraries must not talk on our
// behalf, nor PipeWire's where it isn't whole (a minimal system without its configuration or
// plug-ins).
TEST(ListDevices, WithoutASoundServerOnlyCorvaneSpeaks)
{
    const char* const cases[] = {
        "",
        "PIPEWIRE_CONFIG_DIR=/nonexistent",
        "SPA_PLUGIN_DIR=/nonexistent PIPEWIRE_MODULE_DIR=/nonexistent",
    };
    for (const char* pipewireNotWhole : cases) {
        SCOPED_TRACE(pipewireNotWhole);
        int exitCode = -1;
        // The order of the redirections matters: stderr takes over the captured stdout first, then
        // stdout alone is discarded, so only error text comes back.
        const std::string errors = testbed::run("env -u PIPEWIRE_DEBUG PULSE_SERVER=unix:/nonexistent/native "
                                                "PIPEWIRE_RUNTIME_DIR=/nonexistent " + std::string(pipewireNotWhole) +
                                                    " " + CORVANE_EXE + " --list-devices 2>&1 >/dev/null",
                                                &exitCode);
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(errors, "");
    }
}

TEST(ListDevices, AFailedRefreshPrintsTheReasonAndFails)
{
    // The failure is miniaudio's to give.
    setenv("CORVANE_AUDIO", "pulseaudio", 1);
    // Put back straight after create, before any ASSERT can leave the test and keep the failing
    // stub in place.
    const AudioBackendCalls saved = audioBackendCalls;
    audioBackendCalls.contextInit = [](const ma_backend*, ma_uint32, const ma_context_config*, ma_context*) {
        return MA_ERROR;
    };
    bool refreshed = true;
    AudioEngine::Ptr engine = AudioEngine::create(&refreshed);
    audioBackendCalls = saved;

    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(listDevices(*engine, refreshed, out, err), 1);
    EXPECT_EQ(contents(out), "");
    EXPECT_EQ(contents(err), "The audio system couldn't be opened.\n");
    std::fclose(out);
    std::fclose(err);
    unsetenv("CORVANE_AUDIO");
}

}  // namespace
