// The real start-up, loop turns and shutdown in this process, on a private Xvfb and a sound server
// of the test's own (devices come and go). The loop's clock is GLFW's, moved on with glfwSetTime
// rather than waited for.
#include "app_state.h"
#include "alloc_counter.h"
#include "app_texts.h"
#include "engine_texts.h"
#include "frame_pacing.h"
#include "item_probe.h"
#include "loop_wakeups.h"
#include "main_loop.h"
#include "mix_selection.h"
#include "platform_texts.h"
#include "session_bus.h"
#include "settings_file.h"
#include "start_from_selection.h"
#include "status_notifier_linux.h"
#include "testbed.h"
#include "ui_texts.h"
#include "view_logic.h"
#include "x_display.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class MainLoopOnTestBed : public ::testing::Test {
protected:
    explicit MainLoopOnTestBed(bool withWindowManager = false) : x(withWindowManager) {}
    void SetUp() override
    {
        if (!testbed::available()) GTEST_SKIP() << "needs the audio test bed (scripts/testbed.sh run)";
        ASSERT_TRUE(x.running());
        ASSERT_TRUE(server.running());
        setenv("DISPLAY", x.display().c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    void TearDown() override
    {
        if (app.window != nullptr) shutdownApp(app);
    }

    // Saves the named mics and the cable as the user's choice, with the ids the server gives them.
    void saveChoice(const std::vector<std::string>& mics)
    {
        AudioEngine::Ptr engine = AudioEngine::create();
        MixSettings settings;
        for (const std::string& name : mics) {
            const int index = testbed::indexOf(engine->captureDevices(), name);
            ASSERT_GE(index, 0) << name;
            settings.inputs.push_back({engine->captureDevices()[index].id, {0, 0.0f}});
        }
        settings.outputId = engine->outputDevices().at(0).id;
        settings.sound.noiseRemoval = settings.sound.mixNoiseRemoval = false;  // keeps the test bed's CPU free
        saveSettings(settings, settingsFile());
    }
    fs::path settingsFile() const { return fs::path(config) / "corvane" / "corvane.json"; }
    // Rewrites the settings file in another layout, so a save shows in it; the text a save writes.
    std::string relayOutSettings() const
    {
        const std::string saved = test_support::readFile(settingsFile());
        std::string compact;
        for (char c : saved) {
            if (c != '\n' && c != ' ') compact += c;
        }
        test_support::writeFile(settingsFile(), compact);
        return saved;
    }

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
    // The id in hex, as the window manager's list writes it; the display has no other window of ours.
    std::string windowId()
    {
        std::string id = x.run("xdotool search --name '^Corvane$' 2>/dev/null | head -n1");
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", std::strtoul(id.c_str(), nullptr, 10));
        return hex;
    }
    int framesIn(int turns)
    {
        const int before = ImGui::GetFrameCount();
        for (int turn = 0; turn < turns; ++turn) EXPECT_TRUE(runLoopTurn(app));
        return ImGui::GetFrameCount() - before;
    }
    // Turns until one draws nothing with no frame left due: the frames after the last change are
    // over. A turn woken early (a bus message ends the rest between frames) draws nothing too,
    // while the settling frames still go on.
    bool settled()
    {
        for (int turn = 0; turn < 200; ++turn) {
            if (framesIn(1) == 0 && app.pacer.settleUntil <= glfwGetTime()) return true;
        }
        return false;
    }

    XDisplay x;
    testbed::OwnServer server;
    test_support::TempFolder folder;
    std::string config = folder.string();
    AppState app;
};

TEST_F(MainLoopOnTestBed, AutostartWithTheSavedMicsMixesAtTheFirstAttemptAndStaysHidden)
{
    saveChoice({"Test Mic 1", "Test Mic 2", "Test Mic 3"});
    bringUp(true);
    ASSERT_FALSE(visible());
    ASSERT_TRUE(runLoopTurn(app));
    EXPECT_TRUE(app.view.engine->isMixing());
    EXPECT_EQ(app.view.status.text, texts::kAutoStartSucceeded);
    EXPECT_EQ(app.autoStartTriesLeft, 0);
    EXPECT_FALSE(visible());
}

TEST_F(MainLoopOnTestBed, AutostartWithoutTheMicsTriesFifteenTimesTwoSecondsApartThenShowsWhy)
{
    saveChoice({"Test Mic 2"});
    // Every mic and "CABLE Output" (remapped sources, or virtual ones on PipeWire).
    testbed::run("pactl list short modules | awk '/source_name=corvane_|sink_name=corvane_mic/ {print $1}' | "
                 "xargs -r -n1 pactl unload-module");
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
    EXPECT_FALSE(app.view.engine->isMixing());
    EXPECT_EQ(app.view.status.text, texts::kAutoStartMicsMissing);
    EXPECT_TRUE(app.view.status.isError);
    EXPECT_TRUE(visible());
}

TEST_F(MainLoopOnTestBed, MicsThatAppearBetweenAttemptsArePickedUpByTheNext)
{
    saveChoice({"Test Mic 1"});
    const std::string moduleLine = testbed::run("pactl list short modules | grep -E '(source|sink)_name=corvane_mic1 '");
    const int micModule = std::atoi(moduleLine.c_str());
    testbed::unloadModule(micModule);
    bringUp(true);
    ASSERT_TRUE(runLoopTurn(app));
    ASSERT_FALSE(app.view.engine->isMixing());
    ASSERT_EQ(app.autoStartTriesLeft, 14);
    // The same source name gives the same device id; the description doesn't matter.
    ASSERT_GE(testbed::loadMic("corvane_mic1", "corvane_feed1", "mono", "Another-Name"), 0);
    skipToNextAttempt();
    ASSERT_TRUE(runLoopTurn(app));
    EXPECT_TRUE(app.view.engine->isMixing());
    EXPECT_EQ(app.view.status.text, texts::kAutoStartSucceeded);
    EXPECT_FALSE(visible());
}

// At login the cable is usually gone (it lasts until the server restarts). The new one renders its
// first block about 2 s long until someone reads it, so the mix's first request comes late; the
// call app may connect much later still. The mix must keep running, hidden, until it does.
// On PipeWire the registry says when a device comes or goes: the shown window's lists follow within
// turns, keeping the picks. (Elsewhere nothing tells; the lists change when the user refreshes.)
TEST_F(MainLoopOnTestBed, AMicThatComesAndGoesWhileTheWindowShowsIsListedAndUnlisted)
{
    saveChoice({"Test Mic 1"});
    bringUp(false);
    ASSERT_TRUE(runLoopTurn(app));
    if (app.view.engine->backend != AudioBackendKind::pipewire) GTEST_SKIP() << "only PipeWire's registry tells";
    const AudioEngine& engine = *app.view.engine;
    const auto listed = [&] { return testbed::indexOf(engine.captureDevices(), "Extra-Mic") >= 0; };
    const auto pickKept = [&] {
        return app.view.selection.rows.at(0).deviceIndex == testbed::indexOf(engine.captureDevices(), "Test Mic 1");
    };
    const int module = testbed::loadMic("corvane_extra_mic", "corvane_feed2", "mono", "Extra-Mic");
    ASSERT_GE(module, 0);
    EXPECT_TRUE(turnUntil(listed)) << "the new mic is offered";
    EXPECT_TRUE(pickKept());
    testbed::unloadModule(module);
    EXPECT_TRUE(turnUntil([&] { return !listed(); })) << "the mic that went is no longer offered";
    EXPECT_TRUE(pickKept());
}

TEST_F(MainLoopOnTestBed, AutostartMakesAMissingCableAndMixesUntilSomeoneListens)
{
    saveChoice({"Test Mic 1"});
    testbed::run("pactl unload-module module-remap-source source_name=corvane_cable_output 2>/dev/null;"
                 "pactl list short modules | awk '/sink_name=corvane_cable /{print $1}' | xargs -r -n1 pactl unload-module");
    ASSERT_EQ(testbed::run("pactl list short sinks | grep -c corvane_cable"), "0\n");
    const test_support::TempFolder scratch;
    const std::string dir = scratch.string();
    testbed::writeSpeech(dir + "/speech.wav", "Nobody listened to the new cable for a while.");

    bringUp(true);
    ASSERT_TRUE(app.view.engine->outputDevices().empty());
    ASSERT_TRUE(runLoopTurn(app));
    EXPECT_TRUE(app.cableMakingTried);
    ASSERT_TRUE(app.view.engine->isMixing()) << engineFaultText(app.view.engine->lastFault());
    // The engine's own format, so the call app hears the mix as it was made.
    const std::string sink = testbed::run("pactl list short sinks | grep corvane_cable");
    EXPECT_NE(sink.find("float32le 1ch 48000Hz"), std::string::npos) << sink;
    EXPECT_NE(testbed::run("pactl list sources").find("CABLE Output"), std::string::npos);

    const auto keepsMixingFor = [&](std::chrono::milliseconds length) {
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end) {
            if (!runLoopTurn(app) || !app.view.engine->isMixing() || visible()) return false;
        }
        return true;
    };
    EXPECT_TRUE(keepsMixingFor(std::chrono::seconds(5)))
        << "stopped while nobody read the cable: " << app.view.status.text;

    testbed::Process recorder("parec --device=corvane_cable_output --format=float32le --rate=48000 --channels=1 "
                              "--raw --latency-msec=10 > '" + dir + "/cable.raw'");
    testbed::Process player("paplay --device=corvane_feed1 '" + dir + "/speech.wav'");
    EXPECT_TRUE(keepsMixingFor(std::chrono::seconds(4))) << "stopped once someone listened: " << app.view.status.text;
    recorder.stop();
    const std::vector<float> cable = test_support::readRawFloats(dir + "/cable.raw");
    float peak = 0.0f;
    for (float sample : cable) peak = std::max(peak, std::fabs(sample));
    EXPECT_GT(peak, 0.05f) << "no speech in the cable (" << cable.size() << " samples)";
}

TEST_F(MainLoopOnTestBed, ALostMicWhileHiddenStopsTheMixAndShowsTheWindow)
{
    saveChoice({"Test Mic 1", "Test Mic 2"});
    bringUp(true);
    ASSERT_TRUE(runLoopTurn(app));
    ASSERT_TRUE(app.view.engine->isMixing());
    testbed::run("pactl list short modules | awk '/(source|sink)_name=corvane_mic2 /{print $1}' | xargs -r pactl unload-module");
    EXPECT_TRUE(eventually([&] { return runLoopTurn(app) && !app.view.engine->isMixing(); }, 10.0));
    EXPECT_EQ(app.view.status.text.rfind(text(texts::kDeviceStopped), 0), 0u) << app.view.status.text;
    EXPECT_TRUE(app.view.status.isError);
    EXPECT_TRUE(visible());
}

// [SECTION] A lost mix that waits for its devices

// The bed's commands for its devices, as a user's unplugging and plugging would be.
constexpr char kUnloadMic2[] =
    "pactl list short modules | awk '/(source|sink)_name=corvane_mic2 /{print $1}' | xargs -r pactl unload-module";
constexpr char kUnloadCable[] =
    "pactl list short modules | awk '/corvane_cable[ .]/ || /corvane_cable$/ {print $1}' | sort -rn | "
    "xargs -r -n1 pactl unload-module";

// A mix of two mics with boosts, a delay and options of its own, started hidden by the automatic
// start, then one of its devices taken away. The window is clicked as a user clicks it: the pointer
// moved onto an item the last frame drew, pressed and released, each in a turn of its own.
class LostMixOnTestBed : public MainLoopOnTestBed {
protected:
    void SetUp() override
    {
        MainLoopOnTestBed::SetUp();
        itemProbe = &probe;
    }
    void TearDown() override
    {
        itemProbe = nullptr;
        MainLoopOnTestBed::TearDown();
    }

    void startHidden()
    {
        saveChoice({"Test Mic 1", "Test Mic 2"});
        MixSettings settings = loadSettings(settingsFile());
        settings.inputs[0].options = {10, 0.0f};
        settings.inputs[1].options = {5, 2.5f};
        settings.sound.balanceVoices = false;
        settings.sound.loudnessTargetDb = -18;
        saveSettings(settings, settingsFile());
        relayOutSettings();
        savedFile = test_support::readFile(settingsFile());  // in a layout no save writes
        bringUp(true);
        ASSERT_TRUE(runLoopTurn(app));
        ASSERT_TRUE(app.view.engine->isMixing()) << app.view.status.text;
        ASSERT_TRUE(runLoopTurn(app));  // a turn of the running mix
        ASSERT_FALSE(visible());
    }
    // Takes the devices away; true once the loss stopped the mix and the wait began.
    bool lose(const std::string& command)
    {
        testbed::run(command);
        return eventually([&] { return runLoopTurn(app) && !app.view.engine->isMixing(); }, 10.0) &&
               app.mixWatch.waiting;
    }
    std::string waitingFor(const std::string& names) const
    {
        return std::string(text(texts::kDeviceStopped)) + " " + texts::kWaitingForBefore + names + texts::kWaitingForAfter;
    }
    // One look of the wait: the clock moved on to its next refresh and start, then a turn.
    bool nextLook()
    {
        const MixWatch& watch = app.mixWatch;
        const double due = std::max(watch.nextRefreshTime, watch.nextAttemptTime);
        if (glfwGetTime() < due) glfwSetTime(due);
        return runLoopTurn(app);
    }
    template <typename Condition>
    bool looksUntil(Condition condition, int looks = 20)
    {
        for (int look = 0; look < looks; ++look) {
            if (condition()) return true;
            if (!nextLook()) return false;
        }
        return condition();
    }
    bool mixesAgain() { return looksUntil([&] { return app.view.engine->isMixing(); }); }

    // Turns until one draws a frame.
    bool drawFrame()
    {
        const int before = ImGui::GetFrameCount();
        return turnUntil([&] { return ImGui::GetFrameCount() != before; }, 100);
    }
    const ProbedItem* drawnItem(const std::string& name)
    {
        probe.items.clear();
        app.view.frameWanted = true;
        if (!drawFrame()) return nullptr;
        for (const ProbedItem& item : probe.items) {
            if (item.name == name) return &item;
        }
        return nullptr;
    }
    bool click(const std::string& name)
    {
        const ProbedItem* item = drawnItem(name);
        if (item == nullptr || item->disabled) return false;
        const int px = int((item->min.x + item->max.x) / 2.0f), py = int((item->min.y + item->max.y) / 2.0f);
        x.run("xdotool mousemove --window " + windowId() + " " + std::to_string(px) + " " + std::to_string(py));
        bool drawn = drawFrame();
        x.run("xdotool mousedown 1");
        drawn = drawFrame() && drawn;
        x.run("xdotool mouseup 1");
        return drawFrame() && drawn && drawFrame();
    }

    ItemProbe probe;
    std::string savedFile;
};

TEST_F(LostMixOnTestBed, ADeviceThatComesBackStartsTheSameMixAgainUnsaved)
{
    struct Case {
        const char* what;
        const char* unload;
        std::function<bool()> load;
        const char* missing;
    };
    const Case cases[] = {
        {"a mic", kUnloadMic2, [] { return testbed::loadMic("corvane_mic2", "corvane_feed2", "mono", "Test Mic 2") >= 0; },
         "Test Mic 2"},
        {"the cable", kUnloadCable, [] { return testbed::run(std::string(testbed::kLoadCableCommand) + " && echo made") == "made\n"; },
         "CABLE Input"},
    };
    startHidden();
    const MixSelection started = app.view.selection;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(lose(c.unload));
        EXPECT_TRUE(visible());
        EXPECT_TRUE(app.view.awaitingDevices);
        EXPECT_EQ(app.view.status.text, waitingFor(c.missing));
        EXPECT_EQ(app.view.awaitedDevicesLine, texts::kWaitingForBefore + std::string(c.missing) + texts::kWaitingForAfter)
            << "what Diagnostics says";
        EXPECT_TRUE(app.view.status.isError);
        // Not back: looks go on, nothing starts, and no cable is made for a cable the user removed.
        EXPECT_FALSE(mixesAgain());
        EXPECT_EQ(testbed::run(testbed::kCablesMadeCommand), std::string(c.missing) == "CABLE Input" ? "0\n" : "1\n");

        ASSERT_TRUE(c.load());
        bool failedOnTheWay = false;  // a device that is back is started at once, its ports too
        ASSERT_TRUE(looksUntil([&] {
            failedOnTheWay = failedOnTheWay || app.view.status.text.rfind(texts::kAutoStartFailedPrefix, 0) == 0;
            return app.view.engine->isMixing();
        })) << app.view.status.text;
        EXPECT_FALSE(failedOnTheWay);
        EXPECT_EQ(app.view.status.text, texts::kMixStartedAgain);
        EXPECT_FALSE(app.view.status.isError);
        EXPECT_FALSE(app.mixWatch.waiting);
        EXPECT_FALSE(app.view.awaitingDevices);
        EXPECT_TRUE(visible()) << "the window stays as the loss left it";
        // The same mix: its mics in their order with their boosts and delays, its output, its options.
        EXPECT_EQ(app.view.engine->micDiagnostics().size(), 2u);
        EXPECT_EQ(app.view.engine->alignmentDelaysMs(), (std::vector<float>{0.0f, 2.5f}));
        const auto& captures = app.view.engine->captureDevices();
        EXPECT_EQ(app.view.selection.rows.at(0).deviceIndex, testbed::indexOf(captures, "Test Mic 1"));
        EXPECT_EQ(app.view.selection.rows.at(1).deviceIndex, testbed::indexOf(captures, "Test Mic 2"));
        for (size_t row = 0; row < 2; ++row) EXPECT_EQ(app.view.selection.rows[row].options, started.rows[row].options);
        EXPECT_EQ(app.view.selection.sound, started.sound);
        EXPECT_EQ(app.view.selection.outputIndex, testbed::indexOf(app.view.engine->outputDevices(), "CABLE Input"));
        EXPECT_EQ(test_support::readFile(settingsFile()), savedFile) << "the start again wrote the settings";
    }
}

// PipeWire's registry may announce the cable's going, and the lists follow, in the turn before the
// loss is acted on: the selection no longer names the cable then. The mix waits for the devices it
// started with all the same.
TEST_F(LostMixOnTestBed, TheMixWaitsForItsOwnDevicesWhenTheListsMovedBeforeTheLoss)
{
    startHidden();
    testbed::run(kUnloadCable);
    AudioEngine& engine = *app.view.engine;
    ASSERT_TRUE(eventually([&] { return engine.isDeviceLost(); }, 10.0));
    ASSERT_TRUE(refreshKeepingPicks(app.view.selection, engine, app.view.deviceNamesChanged));
    ASSERT_EQ(app.view.selection.outputIndex, -1);
    ASSERT_TRUE(runLoopTurn(app));
    ASSERT_TRUE(app.mixWatch.waiting);
    EXPECT_EQ(app.view.status.text, waitingFor("CABLE Input"));
    ASSERT_EQ(testbed::run(std::string(testbed::kLoadCableCommand) + " && echo made"), "made\n");
    EXPECT_TRUE(mixesAgain()) << app.view.status.text;
}

// A start again that fails says why, as a failed automatic start does, and the wait goes on: the
// next look starts the mix. Running out of memory stands in for a failure no device makes on cue.
TEST_F(LostMixOnTestBed, AStartAgainThatFailsSaysWhyAndTheWaitGoesOn)
{
    startHidden();
    ASSERT_TRUE(lose(kUnloadMic2));
    alloc_counter::failAllocationAfter(0, kRingFrames * sizeof(float));  // a mic's ring, at the start
    ASSERT_GE(testbed::loadMic("corvane_mic2", "corvane_feed2", "mono", "Test Mic 2"), 0);
    const std::string failed = texts::kAutoStartFailedPrefix + engineFaultText({.kind = EngineFaultKind::prepareFailed,
                                                                               .prepare = PrepareFailure::outOfMemory});
    const bool sawFailure = looksUntil([&] { return app.view.status.text == failed; });
    alloc_counter::cancelAllocationFailure();
    ASSERT_TRUE(sawFailure) << app.view.status.text;
    EXPECT_TRUE(app.view.status.isError);
    EXPECT_FALSE(app.view.engine->isMixing());
    EXPECT_TRUE(app.mixWatch.waiting);
    EXPECT_TRUE(mixesAgain()) << app.view.status.text;
    EXPECT_EQ(app.view.status.text, texts::kMixStartedAgain);
}

// Theirs is the last word: a mix the user stopped, or whose choices the user changed, while it
// waited is never started by itself.
TEST_F(LostMixOnTestBed, StopOrABoostChangedWhileWaitingMeansNothingStarts)
{
    struct Case {
        const char* what;
        std::vector<std::string> clicks;
        std::string status;
    };
    const Case cases[] = {
        {"Stop", {ui_texts::kStopMixing}, ui_texts::kMixingStopped},
        {"a boost", {"boost#1", boostLabel(20) + "#1"}, text(texts::kDeviceStopped)},
    };
    startHidden();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(lose(kUnloadMic2));
        ASSERT_NE(drawnItem(ui_texts::kStopMixing), nullptr) << "no Stop while waiting";
        for (const std::string& item : c.clicks) ASSERT_TRUE(click(item)) << item;
        EXPECT_FALSE(app.mixWatch.waiting);
        EXPECT_FALSE(app.view.awaitingDevices);
        EXPECT_EQ(app.view.status.text, c.status);
        EXPECT_EQ(drawnItem(ui_texts::kStopMixing), nullptr) << "Stop offered after the wait ended";

        ASSERT_GE(testbed::loadMic("corvane_mic2", "corvane_feed2", "mono", "Test Mic 2"), 0);
        EXPECT_FALSE(mixesAgain()) << "started a mix the user had stopped or changed";

        // The user's own start, for the next case.
        ASSERT_TRUE(click(ui_texts::kRefresh));
        EXPECT_EQ(app.view.selection.rows.at(1).deviceIndex,
                  testbed::indexOf(app.view.engine->captureDevices(), "Test Mic 2"));
        ASSERT_TRUE(click(ui_texts::kStartMixing)) << app.view.status.text;
        ASSERT_TRUE(app.view.engine->isMixing()) << app.view.status.text;
    }
    EXPECT_EQ(loadSettings(settingsFile()).inputs.at(1).options.boostDb, 20) << "the user's start saves, as ever";
}

// A device unplugged for good: the wait costs a refresh every 2 s at most, none where PipeWire's
// registry would announce it, and draws nothing while nothing changes; the window still answers.
TEST_F(LostMixOnTestBed, ADeviceThatNeverComesBackCostsNoMoreThanARefreshEveryTwoSeconds)
{
    startHidden();
    ASSERT_TRUE(lose(kUnloadMic2));
    ASSERT_TRUE(settled());
    const AudioEngine& engine = *app.view.engine;
    const uint64_t refreshes = engine.refreshCount();
    const int frames = ImGui::GetFrameCount();
    constexpr double kStepSeconds = 1.0;
    constexpr int kTurns = 300;  // five minutes on the loop's clock
    for (int turn = 0; turn < kTurns; ++turn) {
        glfwSetTime(glfwGetTime() + kStepSeconds);
        ASSERT_TRUE(runLoopTurn(app));
    }
    const uint64_t made = engine.refreshCount() - refreshes;
    const auto spaced = uint64_t(kTurns * kStepSeconds / 2.0);
    if (engine.backend == AudioBackendKind::pipewire) {
        EXPECT_EQ(made, 0u);
    } else {
        EXPECT_LE(made, spaced + 1);
        EXPECT_GE(made, spaced / 2) << "it stopped looking";
    }
    EXPECT_EQ(ImGui::GetFrameCount(), frames) << "drew while nothing changed";
    EXPECT_TRUE(app.mixWatch.waiting);
    EXPECT_EQ(app.view.status.text, waitingFor("Test Mic 2"));

    ASSERT_TRUE(click("boost#0"));
    EXPECT_NE(drawnItem(boostLabel(30) + "#0"), nullptr) << "the window didn't answer";
}

// A sound server that died and started again: every device went at once, and the cable the
// program had made is gone with it. The program makes it again, once, and mixes.
TEST_F(LostMixOnTestBed, AServerThatStartsAgainGetsItsCableMadeAgainAndMixes)
{
    startHidden();
    server.kill();
    ASSERT_TRUE(eventually([&] { return runLoopTurn(app) && !app.view.engine->isMixing(); }, 10.0));
    ASSERT_TRUE(app.mixWatch.waiting);
    EXPECT_EQ(app.view.status.text, waitingFor("Test Mic 1, Test Mic 2, CABLE Input"));
    EXPECT_FALSE(mixesAgain());

    ASSERT_TRUE(server.restart());
    testbed::run(kUnloadCable);
    ASSERT_EQ(testbed::run(testbed::kCablesMadeCommand), "0\n");
    ASSERT_TRUE(mixesAgain()) << app.view.status.text;
    EXPECT_EQ(app.view.status.text, texts::kMixStartedAgain);
    EXPECT_EQ(testbed::run(testbed::kCablesMadeCommand), "1\n");
    const std::string sink = testbed::run("pactl list short sinks | grep corvane_cable");
    EXPECT_NE(sink.find("float32le 1ch 48000Hz"), std::string::npos) << sink;
    EXPECT_EQ(app.view.engine->micDiagnostics().size(), 2u);
    EXPECT_EQ(test_support::readFile(settingsFile()), savedFile);
}

TEST_F(MainLoopOnTestBed, ClosingSavesTheChoiceAndStopsTheMix)
{
    saveChoice({"Test Mic 1"});
    const std::string saved = relayOutSettings();
    bringUp(true);
    ASSERT_TRUE(runLoopTurn(app));
    ASSERT_TRUE(app.view.engine->isMixing());

    glfwSetWindowShouldClose(app.window, GLFW_TRUE);  // what the close button does
    EXPECT_FALSE(runLoopTurn(app));
    shutdownApp(app);
    EXPECT_EQ(app.window, nullptr);
    EXPECT_EQ(app.view.engine, nullptr);
    EXPECT_EQ(test_support::readFile(settingsFile()), saved);
    EXPECT_EQ(testbed::run(testbed::kMixOutputsCommand), "0\n") << "the mix's output is gone";
}

// A logout with a USB mic unplugged lost it from the file, its boost and delay with it, and the next
// automatic start no longer waited for it.
TEST_F(MainLoopOnTestBed, AnUnpluggedMicOutlivesARunAndTheNextAutomaticStartWaitsForIt)
{
    saveChoice({"Test Mic 1", "Test Mic 2"});
    MixSettings settings = loadSettings(settingsFile());
    settings.inputs[0].options = {10, 0.0f};
    settings.inputs[1].options = {20, 5.0f};
    saveSettings(settings, settingsFile());
    const std::string saved = relayOutSettings();
    const std::string moduleLine = testbed::run("pactl list short modules | grep -E '(source|sink)_name=corvane_mic2 '");
    testbed::unloadModule(std::atoi(moduleLine.c_str()));

    bringUp(false);
    ASSERT_TRUE(runLoopTurn(app));
    EXPECT_EQ(app.view.selection.rows.at(1).unpluggedId, settings.inputs[1].deviceId);
    glfwSetWindowShouldClose(app.window, GLFW_TRUE);
    EXPECT_FALSE(runLoopTurn(app));
    shutdownApp(app);
    EXPECT_EQ(test_support::readFile(settingsFile()), saved) << "the file lost the unplugged mic";

    bringUp(true);
    ASSERT_TRUE(runLoopTurn(app));
    EXPECT_FALSE(app.view.engine->isMixing()) << "started without the unplugged mic";
    ASSERT_EQ(app.autoStartTriesLeft, 14);
    ASSERT_GE(testbed::loadMic("corvane_mic2", "corvane_feed2", "mono", "Test-Mic-2"), 0);
    skipToNextAttempt();
    ASSERT_TRUE(runLoopTurn(app));
    EXPECT_TRUE(app.view.engine->isMixing());
    EXPECT_EQ(app.view.engine->micDiagnostics().size(), 2u);
    EXPECT_EQ(app.view.selection.rows.at(1).options, (MicOptions{20, 5.0f}));
}

// Shown and idle the window draws nothing; what changes it draws in the next turn, and a running mix
// steadily, for its meters.
TEST_F(MainLoopOnTestBed, TheShownWindowDrawsWhenSomethingChangedAndForTheMeters)
{
    saveChoice({"Test Mic 1"});
    bringUp(false);
    ASSERT_TRUE(settled());
    EXPECT_EQ(framesIn(10), 0) << "idle";

    postStatus(app.view.status, "Something to say.", false, glfwGetTime());
    EXPECT_EQ(framesIn(1), 1) << "a status line";
    ASSERT_TRUE(settled());

    x.run("xdotool mousemove --window " + windowId() + " 200 200");
    EXPECT_GE(framesIn(3), 1) << "the pointer moved over the window";
    ASSERT_TRUE(settled());
    EXPECT_EQ(framesIn(10), 0) << "idle again";

    ASSERT_TRUE(startFromSelection(app.view.selection, *app.view.engine)) << engineFaultText(app.view.engine->lastFault());
    EXPECT_EQ(framesIn(1), 1) << "the mix started";
    EXPECT_GE(framesIn(10), 8) << "meters";

    glfwHideWindow(app.window);
    ASSERT_TRUE(runLoopTurn(app));
    EXPECT_EQ(framesIn(10), 0) << "hidden";
}

// A logout's SIGTERM can come while the program is still starting, its window already shown: it
// must neither kill the program unsaved nor be forgotten until the next one.
TEST_F(MainLoopOnTestBed, ASignalDuringStartUpEndsTheFirstTurnAndSaves)
{
    saveChoice({"Test Mic 1"});
    const std::string saved = relayOutSettings();
    catchQuitSignals();
    ASSERT_EQ(raise(SIGTERM), 0);  // still here
    bringUp(false);
    EXPECT_FALSE(runLoopTurn(app));
    shutdownApp(app);
    EXPECT_EQ(test_support::readFile(settingsFile()), saved) << "ended without saving";
}

// The tray on a private session bus, with the panel's part played by the test: a watcher and a
// client on their own connections, served between loop turns.
class MainLoopWithTray : public MainLoopOnTestBed {
protected:
    MainLoopWithTray() : MainLoopOnTestBed(true) {}  // minimise needs a window manager
    void SetUp() override
    {
        MainLoopOnTestBed::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(bus.start());
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
        ASSERT_TRUE(watcher.start(bus.address));
        ASSERT_TRUE(client.start(bus.address));
    }
    void serveBus()
    {
        for (sd_bus* connection : {watcher.bus.get(), client.bus.get()}) {
            while (sd_bus_process(connection, nullptr) > 0) {
            }
        }
    }
    // Loop turns until the item answered the client's call.
    BusMessage callItem(const char* path, const char* interface, const char* member,
                        const std::function<int(sd_bus_message*)>& append = {})
    {
        PendingReply pending;
        const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
        if (!sendCall(client.bus.get(), pending, item.c_str(), path, interface, member, append)) return nullptr;
        turnUntil([&] {
            serveBus();
            return pending.reply != nullptr;
        });
        return std::move(pending.reply);
    }
    std::string tooltip()
    {
        BusMessage reply = callItem("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get", [](sd_bus_message* m) {
            return sd_bus_message_append(m, "ss", "org.kde.StatusNotifierItem", "ToolTip");
        });
        const char *icon = nullptr, *title = nullptr, *description = nullptr;
        if (!reply || sd_bus_message_enter_container(reply.get(), 'v', "(sa(iiay)ss)") <= 0 ||
            sd_bus_message_enter_container(reply.get(), 'r', "sa(iiay)ss") <= 0 ||
            sd_bus_message_read(reply.get(), "s", &icon) <= 0 || sd_bus_message_skip(reply.get(), "a(iiay)") < 0 ||
            sd_bus_message_read(reply.get(), "ss", &title, &description) <= 0)
            return "<no tooltip>";
        return title;
    }

    // What the window manager says of the window: its WM_STATE, and whether its list of windows, which
    // the taskbar shows, holds it.
    std::string wmState()
    {
        const std::string out = x.run("xprop -id " + windowId() + " WM_STATE");
        for (const char* state : {"Normal", "Iconic", "Withdrawn"}) {
            if (out.find(std::string("window state: ") + state) != std::string::npos) return state;
        }
        return "none";
    }
    bool inWindowList()
    {
        const std::string list = x.run("xprop -root _NET_CLIENT_LIST");
        const std::string id = windowId();
        for (size_t at = list.find(id); at != std::string::npos; at = list.find(id, at + 1)) {
            const char next = at + id.size() < list.size() ? list[at + id.size()] : '\n';
            if (next == ',' || next == '\n') return true;
        }
        return false;
    }

    PrivateSessionBus bus;
    TestWatcher watcher;
    TestClient client;
};

TEST_F(MainLoopWithTray, TooltipFollowsTheMixAndTheTrayBringsTheWindowBackAndQuits)
{
    saveChoice({"Test Mic 1"});
    bringUp(false);
    ASSERT_TRUE(turnUntil([&] {
        serveBus();
        return app.trayAdded;
    }));
    EXPECT_EQ(tooltip(), texts::kTrayTooltipStopped);

    // The program's icon in the sizes a panel picks from, as ARGB with some opaque pixels.
    BusMessage pixmap = callItem("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get", [](sd_bus_message* m) {
        return sd_bus_message_append(m, "ss", "org.kde.StatusNotifierItem", "IconPixmap");
    });
    ASSERT_TRUE(pixmap);
    ASSERT_GT(sd_bus_message_enter_container(pixmap.get(), 'v', "a(iiay)"), 0);
    ASSERT_GT(sd_bus_message_enter_container(pixmap.get(), 'a', "(iiay)"), 0);
    std::vector<int> sizes;
    while (sd_bus_message_enter_container(pixmap.get(), 'r', "iiay") > 0) {
        int width = 0, height = 0;
        const void* argb = nullptr;
        size_t bytes = 0;
        ASSERT_GT(sd_bus_message_read(pixmap.get(), "ii", &width, &height), 0);
        ASSERT_GE(sd_bus_message_read_array(pixmap.get(), 'y', &argb, &bytes), 0);
        EXPECT_EQ(width, height);
        EXPECT_EQ(bytes, size_t(width) * size_t(height) * 4);
        const auto* pixel = static_cast<const uint8_t*>(argb);
        size_t opaque = 0;
        for (size_t i = 0; i < bytes; i += 4) opaque += pixel[i] == 0xFF;  // alpha leads
        EXPECT_GT(opaque, bytes / 4 / 4) << width << " px";
        sizes.push_back(width);
        sd_bus_message_exit_container(pixmap.get());
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64}));

    // The turn after the start sends the change; the client only has to read it.
    ASSERT_TRUE(startFromSelection(app.view.selection, *app.view.engine)) << engineFaultText(app.view.engine->lastFault());
    ASSERT_TRUE(runLoopTurn(app));
    EXPECT_TRUE(eventually([&] {
        serveBus();
        return client.newToolTipSignals == 1;
    }));
    EXPECT_EQ(tooltip(), texts::kTrayTooltipMixing);
    EXPECT_EQ(client.newToolTipSignals, 1);

    glfwHideWindow(app.window);
    BusMessage activated = callItem("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                    [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 0, 0); });
    ASSERT_TRUE(activated);
    EXPECT_TRUE(turnUntil([&] { return visible() && glfwGetWindowAttrib(app.window, GLFW_FOCUSED) != 0; }));

    // "Quit" while hidden ends the loop; the shutdown saves the choice and stops the mix.
    glfwHideWindow(app.window);
    fs::remove(settingsFile());
    PendingReply quit;
    const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    ASSERT_TRUE(sendCall(client.bus.get(), quit, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                         [](sd_bus_message* m) { return sd_bus_message_append(m, "isvu", 2, "clicked", "s", "", 0u); }));
    bool ended = false;
    for (int turn = 0; turn < 200 && !ended; ++turn) {
        serveBus();
        ended = !runLoopTurn(app);
    }
    ASSERT_TRUE(ended);
    shutdownApp(app);
    EXPECT_TRUE(fs::exists(settingsFile()));
    EXPECT_EQ(testbed::run(testbed::kMixOutputsCommand), "0\n") << "the mix's output is gone";
}

// The mix the automatic start runs hidden can lose a device too; the user may hide the window the
// loss showed. The tooltip says what the mix waits for, and that it mixes again.
TEST_F(MainLoopWithTray, TheTooltipNamesWhatALostMixWaitsFor)
{
    saveChoice({"Test Mic 1", "Test Mic 2"});
    bringUp(true);
    ASSERT_TRUE(turnUntil([&] {
        serveBus();
        return app.trayAdded && app.view.engine->isMixing();
    }));
    EXPECT_EQ(tooltip(), texts::kTrayTooltipMixing);

    testbed::run("pactl list short modules | awk '/(source|sink)_name=corvane_mic2 /{print $1}' | xargs -r pactl unload-module");
    ASSERT_TRUE(eventually([&] { return runLoopTurn(app) && !app.view.engine->isMixing(); }, 10.0));
    glfwHideWindow(app.window);
    EXPECT_EQ(tooltip(), std::string(texts::kTrayTooltipWaitingBefore) + "Test Mic 2");

    ASSERT_GE(testbed::loadMic("corvane_mic2", "corvane_feed2", "mono", "Test Mic 2"), 0);
    EXPECT_TRUE(turnUntil([&] {
        serveBus();
        const double due = std::max(app.mixWatch.nextRefreshTime, app.mixWatch.nextAttemptTime);
        if (glfwGetTime() < due) glfwSetTime(due);
        return app.view.engine->isMixing();
    }));
    EXPECT_EQ(tooltip(), texts::kTrayTooltipMixing);
    EXPECT_FALSE(visible());
}

TEST_F(MainLoopWithTray, MinimiseSendsTheWindowToTheTrayOffTheTaskbarAndTheTrayBringsItBack)
{
    saveChoice({"Test Mic 1"});
    bringUp(false);
    ASSERT_TRUE(turnUntil([&] {
        serveBus();
        return app.trayAdded && visible();
    }));
    ASSERT_EQ(wmState(), "Normal");
    ASSERT_TRUE(inWindowList());

    x.run("xdotool windowminimize --sync " + windowId());
    ASSERT_EQ(wmState(), "Iconic");
    EXPECT_TRUE(turnUntil([&] { return wmState() != "Iconic" && !inWindowList(); }));
    EXPECT_NE(wmState(), "Normal");
    EXPECT_FALSE(visible());

    BusMessage activated = callItem("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                    [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 0, 0); });
    ASSERT_TRUE(activated);
    EXPECT_TRUE(turnUntil([&] { return visible() && wmState() == "Normal" && inWindowList(); }));
}

// Clients that call the tray's methods without pause, as a runaway panel or program would: each
// turn answers a bounded count of calls and then draws its frame, so the window answers within a frame
// however long the flood goes on, and the turns keep coming while it lasts.
TEST_F(MainLoopWithTray, AFloodOfTrayCallsLeavesEveryTurnFreeToDraw)
{
    saveChoice({"Test Mic 1"});
    bringUp(false);
    ASSERT_TRUE(turnUntil([&] {
        serveBus();
        return app.trayAdded && visible();
    }));

    constexpr int kClients = 4;
    constexpr int kCallsPerClient = 2000;
    constexpr int kInFlight = 32;  // per client
    CallFlood flood;
    const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    ASSERT_TRUE(flood.start(bus.address, item, kClients, kCallsPerClient, kInFlight));
    const double framePeriod = 1.0 / (app.refreshHz > 0.0 ? app.refreshHz : kFallbackRefreshHz);
    int turns = 0;
    // The deadline only ends a test that would hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!flood.finished() && std::chrono::steady_clock::now() < deadline) {
        // What a click does to the window, with its frame due: the turn must draw it.
        glfwSetTime(std::max(glfwGetTime(), app.pacer.lastFrameBegan + framePeriod));
        postStatus(app.view.status, "Turn " + std::to_string(turns), false, glfwGetTime());
        const int answeredBefore = flood.answered;
        const int framesBefore = ImGui::GetFrameCount();
        ASSERT_TRUE(runLoopTurn(app));
        ++turns;
        SCOPED_TRACE("turn " + std::to_string(turns));
        ASSERT_EQ(ImGui::GetFrameCount() - framesBefore, 1);
        // Replies of earlier turns may still be on their way, at most one per call in flight.
        const int answered = flood.answered;
        ASSERT_LE(answered - answeredBefore, kBusMessagesPerTurn + kClients * kInFlight);
        ASSERT_LE(answered, turns * kBusMessagesPerTurn);
    }
    ASSERT_TRUE(flood.finished()) << flood.answered << " calls answered";
    EXPECT_FALSE(flood.failed);
    EXPECT_EQ(flood.refused, 0);
}

}  // namespace
