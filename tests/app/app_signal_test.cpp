// SIGTERM (a session logout) ends the real program as its close button does: the choice saved, the
// mix stopped, exit code 0; and, since it was mixing, Diagnostics' last lines on standard error.
#include "app_texts.h"
#include "audio_engine.h"
#include "settings_file.h"
#include "testbed.h"
#include "x_display.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(AppSignal, SigtermSavesTheChoiceStopsTheMixAndExitsWithZero)
{
    if (!testbed::available()) GTEST_SKIP() << "needs the audio test bed (scripts/testbed.sh run)";
    XDisplay x;
    ASSERT_TRUE(x.running());
    const test_support::TempFolder folder;
    const fs::path config = folder.path();
    const fs::path settingsFile = config / "corvane" / "corvane.json";
    MixSettings settings;
    {
        AudioEngine::Ptr engine = AudioEngine::create();
        const int mic = testbed::indexOf(engine->captureDevices(), "Test Mic 1");
        ASSERT_GE(mic, 0);
        settings.inputs.push_back({engine->captureDevices()[mic].id, {10, 0.0f}});
        settings.outputId = engine->outputDevices().at(0).id;
        settings.sound.noiseRemoval = settings.sound.mixNoiseRemoval = false;
    }
    std::string compact;  // another layout than the program's, so its save shows
    for (char c : settingsJsonText(settings)) {
        if (c != '\n' && c != ' ') compact += c;
    }
    test_support::writeFile(settingsFile, compact);
    const std::string streams = testbed::kMixOutputsCommand;
    ASSERT_EQ(testbed::run(streams), "0\n");

    const fs::path errors = config / "stderr.txt";
    // A runtime folder of its own: the instance socket lives there, so no other copy of the program on
    // the machine is taken for this one's first instance.
    const fs::path runtime = config / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const int pid = spawnShell("env DISPLAY=" + x.display() + " XDG_CONFIG_HOME=" + config.string() +
                               " XDG_RUNTIME_DIR=" + runtime.string() + " " + CORVANE_EXE + " --autostart >/dev/null 2>" +
                               errors.string());
    std::string playing;
    ASSERT_TRUE(eventually([&] { return (playing = testbed::run(streams)) == "1\n"; }))
        << "mixing never started: " << playing << " outputs playing; the program said:\n"
        << test_support::readFile(errors) << "the server's streams:\n" << testbed::run("pactl list short sink-inputs");
    kill(pid, SIGTERM);
    EXPECT_EQ(waitForExit(pid, 10.0), 0);
    EXPECT_EQ(test_support::readFile(settingsFile), settingsJsonText(settings));
    EXPECT_EQ(testbed::run(streams), "0\n");
    const std::string written = test_support::readFile(errors);
    EXPECT_EQ(written.rfind(std::string(texts::kEndedWhileMixing) + "\nAudio: ", 0), 0u) << written;
    EXPECT_NE(written.find("\nMic 1: share "), std::string::npos) << written;
    EXPECT_NE(written.find(", lost "), std::string::npos) << written;
    EXPECT_NE(written.find(", dropped "), std::string::npos) << written;
    EXPECT_NE(written.find("\nMix: loudness "), std::string::npos) << written;
}

}  // namespace
