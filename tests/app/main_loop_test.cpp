// The real start-up, loop turns and shutdown in this process, on a private Xvfb and a sound server
// of the test's own (devices come and go). The loop's clock is GLFW's, moved on with glfwSetTime
// rather than waited for.
#include "app_state.h"
#include "app_texts.h"
#include "main_loop.h"
#include "platform_texts.h"
#include "settings_file.h"
#include "testbed.h"
#include "x_display.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class MainLoopOnTestBed : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testbed::available()) GTEST_SKIP() << "needs the audio test bed (scripts/testbed.sh run)";
        ASSERT_TRUE(x.running());
        ASSERT_TRUE(server.running());
        setenv("DISPLAY", x.display().c_str(), 1);
        config = testbed::makeTempDir();
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    void TearDown() override
    {
        if (app.window != nullptr) shutdownApp(app);
        fs::remove_all(config);
    }

    // Saves the named mics and the cable as the user's choice, with the ids the server gives them.
    void saveChoice(const std::vector<std::string>& mics)
    {
        AudioEngine::Ptr engine = AudioEngine::create();
        MixSettings settings;
        for (const std::string& name : mics) {
            const int index = testbed::indexOf(engine->captureDevices(), name);
            ASSERT_GE(index, 0) << name;
            settings.inputs.push_back({engine->captureDevices()[index].id, 0, 0.0f});
        }
        settings.outputId = engine->outputDevices().at(0).id;
        settings.noiseRemoval = settings.mixNoiseRemoval = false;  // keeps the test bed's CPU free
        saveSettings(settings, settingsFile());
    }
    fs::path settingsFile() const { return fs::path(config) / "corvane" / "corvane.json"; }

    void bringUp(bool autostart)
    {
        app.autostart = autostart;
        ASSERT_TRUE(bringUpApp(app));
    }
    // Turns until `condition` holds, skipping the clock ahead to the next attempt between turns.
    template <typename Condition>
    bool turnUntil(Condition condition, int maxTurns = 200)
    {
        for (int turn = 0; turn < maxTurns; ++turn) {
            if (condition()) return true;
            if (!runLoopTurn(app)) return condition();
        }
        return condition();
    }
    void skipToNextAttempt()
    {
        if (glfwGetTime() < app.nextAutoStartTime) glfwSetTime(app.nextAutoStartTime);
    }
    bool visible() const { return glfwGetWindowAttrib(app.window, GLFW_VISIBLE) != 0; }

    XDisplay x;
    testbed::OwnServer server;
    std::string config;
    AppState app;
};

TEST_F(MainLoopOnTestBed, AutostartWithTheSavedMicsMixesAtTheFirstAttemptAndStaysHidden)
{
    saveChoice({"Test Mic 1", "Test Mic 2", "Test Mic 3"});
    bringUp(true);
    ASSERT_FALSE(visible());
    ASSERT_TRUE(runLoopTurn(app));
    EXPECT_TRUE(app.engine->isMixing());
    EXPECT_EQ(app.status.text, texts::kAutoStartSucceeded);
    EXPECT_EQ(app.autoStartTriesLeft, 0);
    EXPECT_FALSE(visible());
}

TEST_F(MainLoopOnTestBed, AutostartWithoutTheMicsTriesFifteenTimesTwoSecondsApartThenShowsWhy)
{
    saveChoice({"Test Mic 2"});
    testbed::run("pactl unload-module module-remap-source");  // every mic and "CABLE Output"
    bringUp(true);
    int attempts = 0;
    double lastAttempt = -1.0;
    while (app.autoStartTriesLeft > 0) {
        const int before = app.autoStartTriesLeft;
        const double now = glfwGetTime();
        ASSERT_TRUE(runLoopTurn(app));
        if (app.autoStartTriesLeft == before) continue;  // waiting for its time
        ++attempts;
        if (lastAttempt >= 0.0) {
            EXPECT_GE(now - lastAttempt, 2.0);
        }
        lastAttempt = now;
        if (app.autoStartTriesLeft > 0) {
            EXPECT_FALSE(visible()) << "attempt " << attempts;
        }
        skipToNextAttempt();
    }
    EXPECT_EQ(attempts, 15);
    EXPECT_FALSE(app.engine->isMixing());
    EXPECT_EQ(app.status.text, texts::kAutoStartMicsMissing);
    EXPECT_TRUE(app.status.isError);
    EXPECT_TRUE(visible());
}

TEST_F(MainLoopOnTestBed, MicsThatAppearBetweenAttemptsArePickedUpByTheNext)
{
    saveChoice({"Test Mic 1"});
    const std::string moduleLine = testbed::run("pactl list short modules | grep 'source_name=corvane_mic1 '");
    const int micModule = std::atoi(moduleLine.c_str());
    testbed::unloadModule(micModule);
    bringUp(true);
    ASSERT_TRUE(runLoopTurn(app));
    ASSERT_FALSE(app.engine->isMixing());
    ASSERT_EQ(app.autoStartTriesLeft, 14);
    // The same source name gives the same device id; the description doesn't matter.
    ASSERT_GE(testbed::loadModule("module-remap-source master=corvane_feed1.monitor source_name=corvane_mic1 channels=1"), 0);
    skipToNextAttempt();
    ASSERT_TRUE(runLoopTurn(app));
    EXPECT_TRUE(app.engine->isMixing());
    EXPECT_EQ(app.status.text, texts::kAutoStartSucceeded);
    EXPECT_FALSE(visible());
}

TEST_F(MainLoopOnTestBed, AutostartMakesAMissingCableOnceAndMixes)
{
    saveChoice({"Test Mic 1"});
    testbed::run("pactl unload-module module-remap-source source_name=corvane_cable_output 2>/dev/null;"
                 "pactl list short modules | awk '/sink_name=corvane_cable /{print $1}' | xargs -r -n1 pactl unload-module");
    ASSERT_EQ(testbed::run("pactl list short sinks | grep -c corvane_cable"), "0\n");
    bringUp(true);
    ASSERT_TRUE(app.engine->outputDevices().empty());
    ASSERT_TRUE(runLoopTurn(app));
    EXPECT_TRUE(app.cableMakingTried);
    EXPECT_TRUE(app.engine->isMixing()) << app.engine->lastError();
    EXPECT_NE(testbed::run("pactl list sources").find("CABLE Output"), std::string::npos);
}

TEST_F(MainLoopOnTestBed, ALostMicWhileHiddenStopsTheMixAndShowsTheWindow)
{
    saveChoice({"Test Mic 1", "Test Mic 2"});
    bringUp(true);
    ASSERT_TRUE(runLoopTurn(app));
    ASSERT_TRUE(app.engine->isMixing());
    testbed::run("pactl list short modules | awk '/source_name=corvane_mic2 /{print $1}' | xargs -r pactl unload-module");
    EXPECT_TRUE(eventually([&] { return runLoopTurn(app) && !app.engine->isMixing(); }, 10.0));
    EXPECT_EQ(app.status.text, text(texts::kDeviceStopped));
    EXPECT_TRUE(app.status.isError);
    EXPECT_TRUE(visible());
}

TEST_F(MainLoopOnTestBed, ClosingSavesTheChoiceAndStopsTheMix)
{
    saveChoice({"Test Mic 1"});
    // Written in another layout, so the save at shutdown shows in the file.
    std::ifstream in(settingsFile());
    std::stringstream saved;
    saved << in.rdbuf();
    std::string compact;
    for (char c : saved.str()) {
        if (c != '\n' && c != ' ') compact += c;
    }
    std::ofstream(settingsFile()) << compact;
    bringUp(true);
    ASSERT_TRUE(runLoopTurn(app));
    ASSERT_TRUE(app.engine->isMixing());

    glfwSetWindowShouldClose(app.window, GLFW_TRUE);  // what the close button does
    EXPECT_FALSE(runLoopTurn(app));
    shutdownApp(app);
    EXPECT_EQ(app.window, nullptr);
    EXPECT_EQ(app.engine, nullptr);
    std::ifstream after(settingsFile());
    std::stringstream written;
    written << after.rdbuf();
    EXPECT_EQ(written.str(), saved.str());
    EXPECT_EQ(testbed::run("pactl list short sink-inputs | wc -l"), "0\n") << "the mix's stream is gone";
}

}  // namespace
