// The main window drawn frame by frame with the real fonts on a real engine on the audio test bed,
// clicked through the toolkit's input queue as a user would click it.
#include "credits.h"
#include "engine_fixture.h"
#include "platform_texts.h"
#include "settings_file.h"
#include "ui_texts.h"
#include "window_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

// The window icon's 32-pixel rows, compiled in from the logo's SVG.
extern const unsigned char windowIcon32[];

namespace {

class WindowOnTestBed : public EngineOnTestBed {
protected:
    void SetUp() override
    {
        EngineOnTestBed::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        setenv("XDG_CONFIG_HOME", folder.string().c_str(), 1);  // the start-at-login entry, if a test ticks it
        view.engine = std::move(engine);
        view.settingsPath = folder / "corvane.json";
        view.selection =
            selectionFromSettings(MixSettings{}, view.engine->captureDevices(), view.engine->outputDevices());
    }
    void TearDown() override
    {
        window.reset();
        if (view.engine) view.engine->stopMixing();
        view.engine.reset();
        EngineOnTestBed::TearDown();
    }

    WindowDriver& open(float scale = 1.0f)
    {
        window = std::make_unique<WindowDriver>(view, scale);
        return *window;
    }
    std::string micItem(const std::string& name, size_t row) const
    {
        return "in" + std::to_string(testbed::indexOf(view.engine->captureDevices(), name)) + "#" + std::to_string(row);
    }
    void pick(const std::string& name, size_t row)
    {
        window->click("mic#" + std::to_string(row));
        window->click(micItem(name, row));
    }

    ViewState view;
    test_support::TempFolder folder;
    std::unique_ptr<WindowDriver> window;
};

TEST_F(WindowOnTestBed, PickTwoMicsStartAlignClearAndStop)
{
    WindowDriver& w = open();
    ASSERT_TRUE(w.shows(ui_texts::kStartMixing));
    EXPECT_TRUE(w.disabled(ui_texts::kStartMixing));  // one empty row: nothing can start
    EXPECT_TRUE(w.disabled("Remove#0"));
    w.click("Remove#0");
    EXPECT_EQ(view.selection.rows.size(), 1u);

    pick("Test Mic 1", 0);
    w.click(ui_texts::kAddMic);
    ASSERT_EQ(view.selection.rows.size(), 2u);
    EXPECT_FALSE(w.disabled("Remove#0"));

    // Row 0's mic is offered in row 1's list but can't be chosen there.
    w.click("mic#1");
    ASSERT_TRUE(w.shows(micItem("Test Mic 1", 1)));
    EXPECT_TRUE(w.disabled(micItem("Test Mic 1", 1)));
    w.click(micItem("Test Mic 1", 1));
    EXPECT_EQ(view.selection.rows[1].deviceIndex, -1);
    w.click(micItem("Test Mic 2", 1));
    EXPECT_EQ(view.selection.rows[1].deviceIndex, testbed::indexOf(view.engine->captureDevices(), "Test Mic 2"));

    view.selection.rows[1].options.alignMs = 2.5f;  // as a saved alignment would be
    w.click(ui_texts::kStartMixing);
    ASSERT_TRUE(view.engine->isMixing()) << view.status.text;
    EXPECT_EQ(view.status.text, ui_texts::kMixingStarted);
    EXPECT_TRUE(std::filesystem::exists(view.settingsPath));

    // The mixing view: a meter per mic, Auto-Align with two mics, the saved delay applied.
    EXPECT_FALSE(w.shows(ui_texts::kStartMixing));
    EXPECT_TRUE(w.shows(ui_texts::kStopMixing));
    EXPECT_EQ(view.engine->alignmentDelaysMs(), (std::vector<float>{0.0f, 2.5f}));
    w.click(ui_texts::kClear);
    EXPECT_EQ(view.status.text, ui_texts::kAlignmentCleared);
    EXPECT_EQ(view.engine->alignmentDelaysMs(), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(view.selection.rows[1].options.alignMs, 0.0f);
    EXPECT_EQ(loadSettings(view.settingsPath).inputs.at(1).options.alignMs, 0.0f);

    w.click(ui_texts::kAutoAlign);
    EXPECT_TRUE(view.engine->isAutoAligning());
    EXPECT_EQ(view.status.text, ui_texts::kMeasuring);
    w.frame();
    EXPECT_FALSE(w.shows(ui_texts::kClear));  // only the progress bar while it records

    w.click(ui_texts::kStopMixing);
    EXPECT_FALSE(view.engine->isMixing());
    EXPECT_EQ(view.status.text, ui_texts::kMixingStopped);
    w.frame();
    EXPECT_TRUE(w.shows(ui_texts::kStartMixing));  // back to the settings view with the same picks
    EXPECT_EQ(view.selection.rows[0].deviceIndex, testbed::indexOf(view.engine->captureDevices(), "Test Mic 1"));
}

// Record beside Stop: the session goes into the music folder (~/Music here, where no other is
// set), the time and folder show while it records, and once stopped the folder and Open folder.
TEST_F(WindowOnTestBed, RecordShowsTheFolderAndStopRecordingSavesIt)
{
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    setenv("HOME", folder.string().c_str(), 1);
    WindowDriver& w = open();
    pick("Test Mic 1", 0);
    w.click(ui_texts::kStartMixing);
    ASSERT_TRUE(view.engine->isMixing()) << view.status.text;
    w.frame();
    EXPECT_FALSE(w.shows(ui_texts::kStopRecording));
    w.click(ui_texts::kRecord);
    EXPECT_EQ(view.status.text, ui_texts::kRecordingStarted);
    const RecordingStatus status = view.engine->recordingStatus();
    EXPECT_TRUE(status.recording);
    EXPECT_EQ(status.folder.parent_path(), folder / "Music");
    w.frame();
    EXPECT_TRUE(w.shows(ui_texts::kStopRecording));
    EXPECT_FALSE(w.shows(ui_texts::kOpenFolder));
    w.click(ui_texts::kStopRecording);
    for (int i = 0; i < 300 && view.status.text != ui_texts::kRecordingSaved; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        w.frame();
    }
    EXPECT_EQ(view.status.text, ui_texts::kRecordingSaved);
    w.frame();
    EXPECT_TRUE(w.shows(ui_texts::kRecord));
    EXPECT_TRUE(w.shows(ui_texts::kOpenFolder));
    EXPECT_TRUE(std::filesystem::exists(status.folder / kSessionFileName));
    setenv("HOME", savedHome.c_str(), 1);
}

// A mix stopped by a lost device and waiting for it (the loop's doing): the Start row offers Stop
// beside Start, and Diagnostics is there to say what is missing. Either button ends the wait.
TEST_F(WindowOnTestBed, WhileALostMixWaitsStopAndStartEndTheWait)
{
    struct Case {
        const char* button;
        bool mixing;
        const char* status;
    };
    for (const Case& c : {Case{ui_texts::kStopMixing, false, ui_texts::kMixingStopped},
                          Case{ui_texts::kStartMixing, true, ui_texts::kMixingStarted}}) {
        SCOPED_TRACE(c.button);
        window.reset();
        WindowDriver& w = open();
        pick("Test Mic 1", 0);
        EXPECT_FALSE(w.shows(ui_texts::kStopMixing));
        EXPECT_FALSE(w.shows(ui_texts::kDiagnostics));
        view.awaitingDevices = true;
        view.awaitedDevicesLine = "Waiting for Test Mic 2 to come back.";
        w.frame();
        EXPECT_TRUE(w.shows(ui_texts::kStartMixing));
        EXPECT_TRUE(w.shows(ui_texts::kStopMixing));
        EXPECT_TRUE(w.shows(ui_texts::kDiagnostics));
        w.click(ui_texts::kDiagnostics);
        w.expectNoIdConflicts();

        w.click(c.button);
        EXPECT_FALSE(view.awaitingDevices);
        EXPECT_EQ(view.engine->isMixing(), c.mixing);
        EXPECT_EQ(view.status.text, c.status);
        if (!c.mixing) {
            w.frame();
            EXPECT_FALSE(w.shows(ui_texts::kStopMixing));
            EXPECT_FALSE(w.shows(ui_texts::kDiagnostics));
        }
        view.engine->stopMixing();
    }
}

TEST_F(WindowOnTestBed, OneMicHasNoAutoAlignAndNoTalkingDot)
{
    WindowDriver& w = open();
    pick("Test Mic 3", 0);
    w.click(ui_texts::kStartMixing);
    ASSERT_TRUE(view.engine->isMixing()) << view.status.text;
    w.frame();
    EXPECT_TRUE(w.shows(ui_texts::kStopMixing));
    EXPECT_FALSE(w.shows(ui_texts::kAutoAlign));
    // The engine refuses it too, with its own reason.
    EXPECT_FALSE(view.engine->startAutoAlign());
    EXPECT_NE(view.engine->lastFault().kind, EngineFaultKind::none);
}

TEST_F(WindowOnTestBed, OutputComboOnlyWithTwoOrMoreOutputs)
{
    WindowDriver& w = open();
    EXPECT_FALSE(w.shows(ui_texts::kOutput));  // the test bed's one cable: a line of text, no choice

    load("module-null-sink sink_name=corvane_second_cable sink_properties=device.description=CABLE-B");
    w.click(ui_texts::kRefresh);
    EXPECT_EQ(view.status.text, ui_texts::kDeviceListRefreshed);
    ASSERT_TRUE(w.shows(ui_texts::kOutput));
    w.click(ui_texts::kOutput);
    const int second = testbed::indexOf(view.engine->outputDevices(), "CABLE-B");
    w.click("out" + std::to_string(second));
    EXPECT_EQ(view.selection.outputIndex, second);

    unload(modules.back());
    w.click(ui_texts::kRefresh);
    EXPECT_FALSE(w.shows(ui_texts::kOutput));
    EXPECT_EQ(view.selection.outputIndex, testbed::indexOf(view.engine->outputDevices(), "CABLE Input"));
}

TEST_F(WindowOnTestBed, TargetComboOnlyWhileEvenOutLoudnessIsOn)
{
    WindowDriver& w = open();
    ASSERT_TRUE(view.selection.sound.evenLoudness);
    w.click("target");
    w.click("-20 dBFS");
    EXPECT_EQ(view.selection.sound.loudnessTargetDb, -20);

    w.click(ui_texts::kEvenLoudness);
    EXPECT_FALSE(view.selection.sound.evenLoudness);
    EXPECT_FALSE(w.shows("target"));
    w.click(ui_texts::kEvenLoudness);
    EXPECT_TRUE(w.shows("target"));
    EXPECT_EQ(view.selection.sound.loudnessTargetDb, -20);  // kept while hidden
}

TEST_F(WindowOnTestBed, AboutOpensAndCloses)
{
    WindowDriver& w = open();
    w.click(ui_texts::kAbout);
    ASSERT_TRUE(w.shows(ui_texts::kClose));
    EXPECT_TRUE(w.shows(ui_texts::kCredits));
    w.expectNoIdConflicts();
    w.click(ui_texts::kClose);
    EXPECT_FALSE(w.shows(ui_texts::kClose));
}

TEST_F(WindowOnTestBed, NoIdConflictInAnyView)
{
    WindowDriver& w = open(1.5f);
    pick("Test Mic 1", 0);
    w.click(ui_texts::kAddMic);
    pick("Test Mic 2", 1);
    w.click(ui_texts::kAddMic);
    pick("Test Mic 3", 2);
    w.expectNoIdConflicts();
    w.click(ui_texts::kStartMixing);
    ASSERT_TRUE(view.engine->isMixing()) << view.status.text;
    w.click(ui_texts::kDiagnostics);
    w.expectNoIdConflicts();
}

TEST(IdConflictCheck, SeesTwoItemsWithTheSameId)
{
    // What the sweeps above must catch: two items with the same label in the same id scope.
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.ConfigDebugHighlightIdConflicts = true;
    io.DisplaySize = ImVec2(400, 400);
    io.DeltaTime = 1.0f / 60.0f;
    bool seen = false;
    for (int i = 0; i < 6 && !seen; ++i) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("probe");
        ImGui::Button("twin");
        const ImRect first = GImGui->LastItemData.Rect;
        ImGui::Button("twin");
        ImGui::End();
        ImGui::Render();
        io.AddMousePosEvent(first.GetCenter().x, first.GetCenter().y);
        seen = GImGui->DebugDrawIdConflictsId != 0;
    }
    EXPECT_TRUE(seen);
    ImGui::DestroyContext();
}

TEST(WindowIcon, IsTheLogoDrawnFromItsSvg)
{
    // The 32-pixel icon's rows: the corners stay clear, the square is the accent, the mic is white.
    const auto pixel = [](int x, int y) {
        const unsigned char* p = windowIcon32 + (y * 32 + x) * 4;
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    };
    EXPECT_EQ(pixel(0, 0) & 0xff, 0u);
    EXPECT_EQ(pixel(3, 16), 0x6246eaffu);    // grid (24, 128): the rounded square
    EXPECT_EQ(pixel(16, 10), 0xffffffffu);   // grid (128, 80): the mic's body
}

TEST(Credits, EveryEntryAndItsLicenceTextFromThePackages)
{
    const std::string credits = kCreditsText;
    EXPECT_EQ(credits.rfind("Corvane: credits\n", 0), 0u);
    const char* entries[] = {"1. Dear ImGui", "2. stb", "3. GLFW", "4. miniaudio", "5. nlohmann/json",
                             "6. RNNoise", "7. RNNoise's default model", "8. Inter", "9. libcurl",
                             "10. Fontconfig", "11. The compiler's"};
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        EXPECT_NE(credits.find(std::string("\n") + entry), std::string::npos);
    }
    // Words from the licence texts themselves, which only the packages' files supply.
    const char* licenceWords[] = {
        "Permission is hereby granted, free of charge",          // Expat
        "This software is provided 'as-is'",                     // zlib
        "Redistributions of source code must retain",            // BSD
        "This is free and unencumbered software",                // Unlicense
        "GCC RUNTIME LIBRARY EXCEPTION",
        "Open Font License",                                      // OFL, for Inter
    };
    for (const char* words : licenceWords) {
        SCOPED_TRACE(words);
        EXPECT_NE(credits.find(words), std::string::npos);
    }
    EXPECT_NE(credits.find("\nLicense texts\n=============\n"), std::string::npos);
}

class CablePanelOnOwnServer : public WindowOnTestBed {
protected:
    void SetUp() override
    {
        if (!testbed::available()) GTEST_SKIP() << "needs the audio test bed (scripts/testbed.sh run)";
        server = std::make_unique<testbed::OwnServer>();
        ASSERT_TRUE(server->running());
        // This server's cable goes: the remapped source first, then its sink.
        testbed::run("pactl list short modules | awk '/corvane_cable/ {print $1}' | sort -rn | "
                     "xargs -r -n1 pactl unload-module");
        WindowOnTestBed::SetUp();
    }
    void TearDown() override
    {
        WindowOnTestBed::TearDown();
        server.reset();
    }
    std::unique_ptr<testbed::OwnServer> server;
};

TEST_F(CablePanelOnOwnServer, MakeTheCableMakesItAndTheStartCanGo)
{
    ASSERT_TRUE(view.engine->outputDevices().empty());
    WindowDriver& w = open();
    ASSERT_TRUE(w.shows(text(texts::kGetCable)));
    pick("Test Mic 1", 0);
    EXPECT_TRUE(w.disabled(ui_texts::kStartMixing));  // "Make the virtual cable first."

    w.click(ui_texts::kCheckAgain);
    EXPECT_EQ(view.status.text, text(texts::kCableStillMissing));
    EXPECT_TRUE(view.status.isError);

    w.click(text(texts::kGetCable));
    EXPECT_EQ(view.status.text, text(texts::kCableFound));
    ASSERT_EQ(testbed::indexOf(view.engine->outputDevices(), "CABLE Input"), 0);
    EXPECT_NE(testbed::run("pactl list short sources").find("corvane_cable_output"), std::string::npos);
    w.frame();
    EXPECT_FALSE(w.shows(text(texts::kGetCable)));
    EXPECT_EQ(view.selection.outputIndex, 0);
    EXPECT_FALSE(w.disabled(ui_texts::kStartMixing));
    EXPECT_EQ(view.selection.rows[0].deviceIndex, testbed::indexOf(view.engine->captureDevices(), "Test Mic 1"));
    w.expectNoIdConflicts();
}

// Three mics and the cable panel make the view taller than the window at its opening size: the view
// scrolls, and the Start row, the status line and the footer stay in the window.
TEST_F(CablePanelOnOwnServer, TheStartRowStatusLineAndFooterStayInATooShortWindow)
{
    for (const float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        view.selection =
            selectionFromSettings(MixSettings{}, view.engine->captureDevices(), view.engine->outputDevices());
        WindowDriver& w = open(scale);
        pick("Test Mic 1", 0);
        w.click(ui_texts::kAddMic);
        pick("Test Mic 2", 1);
        w.click(ui_texts::kAddMic);
        pick("Test Mic 3", 2);
        w.click(ui_texts::kCheckAgain);  // an error line, which stays
        ASSERT_FALSE(view.status.text.empty());
        w.frame();
        const float bottom = ImGui::GetIO().DisplaySize.y;
        const ProbedItem* loginBox = w.find(text(texts::kStartAtLogin));
        const ProbedItem* start = w.find(ui_texts::kStartMixing);
        ASSERT_TRUE(loginBox != nullptr && start != nullptr);
        EXPECT_GT(loginBox->max.y, start->min.y) << "the view fits: nothing to show";
        for (const char* name : {ui_texts::kStartMixing, ui_texts::kAbout, ui_texts::kQuit}) {
            SCOPED_TRACE(name);
            const ProbedItem* item = w.find(name);
            ASSERT_NE(item, nullptr);
            EXPECT_LE(item->max.y, bottom);
        }
    }
}

}  // namespace
