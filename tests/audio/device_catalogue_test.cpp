/*
 * Checks which devices the engine lists as mics and as outputs, what ids it gives them, and how
 * both lists behave when devices, the server or the back end fail or change. Most tests create an
 * engine, which picks its back end and fills its lists at creation, and then compare the lists
 * with what the test bed offers. Extra devices are loaded as server modules, recorded by the
 * fixture and unloaded after the test. Environment variables and the `audioBackendCalls` table are
 * shared by the whole process, so tests that change them put them back before the next test runs.
 */
#include "audio_engine.h"
#include "engine_texts.h"
#include "testbed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps the order and any duplicates, so the whole-list comparisons below also check the order.
std::vector<std::string> namesOf(const std::vector<DeviceInfo>& devices)
{
    std::vector<std::string> names;
    for (const DeviceInfo& d : devices) names.push_back(d.name);
    return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

class DeviceCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, then with no
        // modules to unload.
        if (!testbed::available()) GTEST_SKIP() << "needs the audio test bed (scripts/testbed.sh run)";
    }
    void TearDown() override
    {
        for (int index : modules) testbed::unloadModule(index);
    }
    void load(const std::string& module)
    {
        const int index = testbed::loadModule(module);
        // ASSERT_GE returns from load() alone: the test goes on with a recorded failure, and the
        // negative index never reaches `modules`.
        ASSERT_GE(index, 0) << module;
        modules.push_back(index);
    }
    std::vector<int> modules;
};

TEST_F(DeviceCatalogueTest, ListsTheTestMicsAndOnlyTheCableAsOutput)
{
    bool refreshed = false;
    AudioEngine::Ptr engine = AudioEngine::create(&refreshed);
    ASSERT_TRUE(refreshed) << engineFaultText(engine->lastFault());
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::none);

    const auto mics = namesOf(engine->captureDevices());
    std::vector<std::string> testMics;
    // With start position 0, rfind can match only at the start of the name, so this is a prefix
    // test. Other capture devices are ignored, while a missing, doubled or reordered test mic
    // still fails the comparison.
    std::copy_if(mics.begin(), mics.end(), std::back_inserter(testMics),
                 [](const std::string& n) { return n.rfind("Test Mic ", 0) == 0; });
    EXPECT_EQ(testMics, (std::vector<std::string>{"Test Mic 1", "Test Mic 2", "Test Mic 3"}));
    EXPECT_FALSE(contains(mics, "CABLE Output"));
    EXPECT_FALSE(contains(mics, "Monitor of CABLE Input"));
    EXPECT_FALSE(contains(mics, "CABLE Input"));
    // The whole list is compared, so any other sink listed as an output would fail here too.
    EXPECT_EQ(namesOf(engine->outputDevices()), std::vector<std::string>{"CABLE Input"});

    // The back end's records and the descriptions stay index for index.
    if (engine->backend == AudioBackendKind::pipewire) {
        // The sizes must agree before an index found in one list is used in the other.
        ASSERT_EQ(engine->catalogue.captureNodes.size(), engine->captureDevices().size());
        const int first = testbed::indexOf(engine->captureDevices(), "Test Mic 1");
        ASSERT_GE(first, 0);
        EXPECT_EQ(engine->catalogue.captureNodes[static_cast<size_t>(first)], "corvane_mic1");
        EXPECT_EQ(engine->catalogue.outputNodes, std::vector<std::string>{"corvane_cable"});
        return;
    }
    // The miniaudio back end keeps its records in the raw device lists instead. The size check
    // comes first because the loop uses one index for both.
    ASSERT_EQ(engine->catalogue.rawCaptureDevices.size(), engine->captureDevices().size());
    for (size_t i = 0; i < engine->captureDevices().size(); ++i) {
        EXPECT_EQ(engine->captureDevices()[i].name, engine->catalogue.rawCaptureDevices[i].name);
    }
}

// The test bed's server is the one the engine is on: PipeWire natively where the bed is PipeWire.
TEST_F(DeviceCatalogueTest, TheBackEndIsTheTestBedsOwn)
{
    AudioEngine::Ptr engine = AudioEngine::create();
    // The expected back end follows from the kind of server, so the same test holds on either kind
    // of bed.
    const bool pipewire = testbed::serverKind() == "pipewire";
    EXPECT_EQ(engine->backend, pipewire ? AudioBackendKind::pipewire : AudioBackendKind::miniaudio);
    EXPECT_EQ(engine->backendName(), pipewire ? "PipeWire" : "PulseAudio");
}

// A settings file keeps its mics whichever back end lists them: PipeWire's ids are the ids its pulse
// service gives the same devices.
TEST_F(DeviceCatalogueTest, IdsAreTheSameThroughThePulseServiceAndNatively)
{
    if (testbed::serverKind() != "pipewire") GTEST_SKIP() << "needs PipeWire with its pulse service";
    // The variable has to be set before create() and is removed right after it, so that the second
    // engine chooses its back end without it. The two ASSERTs on `backend` make sure that two
    // different back ends are really being compared.
    setenv("CORVANE_AUDIO", "pulseaudio", 1);
    AudioEngine::Ptr throughPulse = AudioEngine::create();
    unsetenv("CORVANE_AUDIO");
    AudioEngine::Ptr native = AudioEngine::create();
    ASSERT_EQ(throughPulse->backend, AudioBackendKind::miniaudio);
    ASSERT_EQ(native->backend, AudioBackendKind::pipewire);

    // Gives an empty string for a device that isn't listed. Two missing devices would then compare
    // as equal, which is why each name is first checked for a non-empty id.
    auto idOf = [](const std::vector<DeviceInfo>& devices, const std::string& name) {
        const int index = testbed::indexOf(devices, name);
        return index < 0 ? std::string() : devices[static_cast<size_t>(index)].id;
    };
    for (const char* name : {"Test Mic 1", "Test Mic 2", "Test Mic 3"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(idOf(native->captureDevices(), name).empty());
        EXPECT_EQ(idOf(native->captureDevices(), name), idOf(throughPulse->captureDevices(), name));
    }
    EXPECT_FALSE(idOf(native->outputDevices(), "CABLE Input").empty());
    EXPECT_EQ(idOf(native->outputDevices(), "CABLE Input"), idOf(throughPulse->outputDevices(), "CABLE Input"));
}

// PipeWire's registry says when a device comes or goes; the other back ends find out by a refresh.
TEST_F(DeviceCatalogueTest, AMicThatComesAndGoesIsListedAndUnlisted)
{
    AudioEngine::Ptr engine = AudioEngine::create();
    const bool told = engine->backend == AudioBackendKind::pipewire;
    // Polls for at most 200 x 10 ms = 2 s. The flag is read once more after the loop has seen it,
    // so this relies on reading not clearing it; the refresh does that.
    auto waitForChange = [&] {
        for (int i = 0; i < 200 && !engine->devicesChanged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return engine->devicesChanged();
    };
    EXPECT_FALSE(engine->devicesChanged());
    const int module = testbed::loadMic("corvane_extra_mic", "corvane_feed1", "mono", "Extra Mic");
    ASSERT_GE(module, 0);
    // Without a registry there is nothing to wait for, and the refresh below has to find the
    // change by itself.
    if (told) {
        EXPECT_TRUE(waitForChange()) << "the registry told of the new mic";
    }
    ASSERT_TRUE(engine->refreshDevices());
    EXPECT_FALSE(engine->devicesChanged());
    EXPECT_TRUE(contains(namesOf(engine->captureDevices()), "Extra Mic"));

    testbed::unloadModule(module);
    if (told) {
        EXPECT_TRUE(waitForChange()) << "the registry told of the mic's going";
    }
    ASSERT_TRUE(engine->refreshDevices());
    EXPECT_FALSE(contains(namesOf(engine->captureDevices()), "Extra Mic"));
}

// Only names that begin with upper-case "CABLE" are treated as the cable: such a sink is an
// output, and such a source is kept out of the mics. "cable-lower-mic" fails on case and
// "My-CABLE-Mic" on position, so both stay mics.
TEST_F(DeviceCatalogueTest, TheCableRuleIsCaseSensitiveAndLooksOnlyAtTheStart)
{
    // Descriptions without spaces: pactl hands its arguments on through a shell here.
    load("module-null-sink sink_name=lower_cable rate=48000 sink_properties=device.description=cable-lower-sink");
    load("module-null-sink sink_name=second_cable rate=48000 sink_properties=device.description=CABLE-Second");
    load("module-remap-source master=corvane_feed1.monitor source_name=lower_mic "
         "source_properties=device.description=cable-lower-mic");
    load("module-remap-source master=corvane_feed1.monitor source_name=upper_mic "
         "source_properties=device.description=CABLE-Upper-Mic");
    load("module-remap-source master=corvane_feed1.monitor source_name=middle_mic "
         "source_properties=device.description=My-CABLE-Mic");

    AudioEngine::Ptr engine = AudioEngine::create();
    const auto mics = namesOf(engine->captureDevices());
    EXPECT_TRUE(contains(mics, "cable-lower-mic"));
    EXPECT_TRUE(contains(mics, "My-CABLE-Mic"));
    EXPECT_FALSE(contains(mics, "CABLE-Upper-Mic"));
    // A lower-case sink is no output, so its monitor is an ordinary capture device. PipeWire's graph
    // has no monitor nodes: a sink's monitor is ports of the sink.
    if (engine->backend != AudioBackendKind::pipewire) {
        EXPECT_TRUE(contains(mics, "Monitor of cable-lower-sink"));
    }
    // The monitor of a sink that counts as an output is kept out as well, although its own name
    // begins with "Monitor".
    EXPECT_FALSE(contains(mics, "Monitor of CABLE-Second"));
    // "cable-lower-sink" is missing from the expected list, and the bed's own cable comes before
    // the one loaded here.
    EXPECT_EQ(namesOf(engine->outputDevices()), (std::vector<std::string>{"CABLE Input", "CABLE-Second"}));
}

// An id is 512 lower-case hex digits, two for each of 256 bytes. A wrong length ends this helper
// at that device, but the calling test goes on.
void expectWellFormedIds(const std::vector<DeviceInfo>& devices)
{
    for (const DeviceInfo& d : devices) {
        SCOPED_TRACE(d.name);
        ASSERT_EQ(d.id.size(), 512u);
        EXPECT_EQ(d.id.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST_F(DeviceCatalogueTest, IdsAreStableOverRefreshesAndAServerRestart)
{
    // The restart below would disturb the other tests on a shared server.
    testbed::OwnServer server;
    ASSERT_TRUE(server.running());
    AudioEngine::Ptr engine = AudioEngine::create();
    // `auto` makes copies here, so the lists outlive both the refresh and the engine they came
    // from.
    const auto mics = engine->captureDevices();
    const auto outputs = engine->outputDevices();
    ASSERT_FALSE(mics.empty());
    expectWellFormedIds(mics);
    expectWellFormedIds(outputs);

    ASSERT_TRUE(engine->refreshDevices());
    // Compares by position, so the order has to survive along with the ids. The size checks return
    // from the lambda before a shorter list could be read past its end.
    auto sameLists = [&](const AudioEngine& e) {
        ASSERT_EQ(e.captureDevices().size(), mics.size());
        ASSERT_EQ(e.outputDevices().size(), outputs.size());
        for (size_t i = 0; i < mics.size(); ++i) EXPECT_EQ(e.captureDevices()[i].id, mics[i].id);
        for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(e.outputDevices()[i].id, outputs[i].id);
    };
    sameLists(*engine);

    // The engine goes before the server does, and a new one takes its place, so equal ids can't
    // come from anything the first engine remembered.
    engine.reset();
    ASSERT_TRUE(server.restart());
    AudioEngine::Ptr fresh = AudioEngine::create();
    sameLists(*fresh);
}

TEST_F(DeviceCatalogueTest, WithoutAServerTheNullBackendServes)
{
    const std::string server = std::getenv("PULSE_SERVER");
    const char* runtime = std::getenv("PIPEWIRE_RUNTIME_DIR");
    // Copied because setenv may invalidate what getenv returned. `runtime` is later only compared
    // with null, to tell a variable that was unset from an empty one.
    const std::string pipewireRuntime = runtime != nullptr ? runtime : "";
    // Both variables have to lead nowhere, or the engine could still reach the bed through the
    // other one.
    setenv("PULSE_SERVER", "unix:/nonexistent/corvane-no-server", 1);
    setenv("PIPEWIRE_RUNTIME_DIR", "/nonexistent/corvane-no-server", 1);
    bool refreshed = false;
    AudioEngine::Ptr engine = AudioEngine::create(&refreshed);
    // Put back before the checks: the ASSERT below returns on failure and would otherwise leave
    // later tests without their server.
    setenv("PULSE_SERVER", server.c_str(), 1);
    if (runtime != nullptr) setenv("PIPEWIRE_RUNTIME_DIR", pipewireRuntime.c_str(), 1);
    else unsetenv("PIPEWIRE_RUNTIME_DIR");

    // Having no server counts as a successful refresh, not as a fault.
    EXPECT_TRUE(refreshed);
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::none);
    EXPECT_TRUE(engine->outputDevices().empty());
    // The null back end has one capture and one playback device, and the playback device's name
    // doesn't make it a cable.
    ASSERT_EQ(engine->captureDevices().size(), 1u);
    EXPECT_EQ(engine->context.backend, ma_backend_null);
}

// Faults that the sound server can't be made to produce: the seam stands in for miniaudio, which
// this engine runs on whatever the bed.
class FailingBackendTest : public DeviceCatalogueTest {
protected:
    // A skip in the base SetUp returns only from there, so the variable is set even then; TearDown
    // removes it either way.
    void SetUp() override
    {
        DeviceCatalogueTest::SetUp();
        setenv("CORVANE_AUDIO", "pulseaudio", 1);
    }
    // Runs after a failed ASSERT too, so neither the variable nor a replaced call reaches the next
    // test.
    void TearDown() override
    {
        unsetenv("CORVANE_AUDIO");
        audioBackendCalls = saved;
        DeviceCatalogueTest::TearDown();
    }
    // Taken when the fixture object is built, which googletest does anew for each test, so it
    // holds the table as it was before the body changes it.
    AudioBackendCalls saved = audioBackendCalls;
};

TEST_F(FailingBackendTest, AFailedEnumerationKeepsEveryListAsItWas)
{
    AudioEngine::Ptr engine = AudioEngine::create();
    const auto mics = engine->captureDevices();
    const auto outputs = engine->outputDevices();
    const size_t rawMics = engine->catalogue.rawCaptureDevices.size();
    const size_t rawOutputs = engine->catalogue.rawOutputDevices.size();
    ASSERT_FALSE(mics.empty());

    // Replaced only after create() has filled the lists, so there is something to keep. The stub
    // leaves its output arguments unwritten, as a failed call may.
    audioBackendCalls.getDevices = [](ma_context*, ma_device_info**, ma_uint32*, ma_device_info**, ma_uint32*) {
        return MA_ERROR;
    };
    EXPECT_FALSE(engine->refreshDevices());
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::devicesNotListed);
    EXPECT_EQ(namesOf(engine->captureDevices()), namesOf(mics));
    EXPECT_EQ(namesOf(engine->outputDevices()), namesOf(outputs));
    EXPECT_EQ(engine->catalogue.rawCaptureDevices.size(), rawMics);
    EXPECT_EQ(engine->catalogue.rawOutputDevices.size(), rawOutputs);

    // With the real call back, the same engine recovers, and the successful refresh clears the
    // fault.
    audioBackendCalls = saved;
    EXPECT_TRUE(engine->refreshDevices());
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::none);
}

TEST_F(FailingBackendTest, AContextThatFailedToOpenIsOpenedByALaterRefresh)
{
    audioBackendCalls.contextInit = [](const ma_backend*, ma_uint32, const ma_context_config*, ma_context*) {
        return MA_ERROR;
    };
    // Starts as true, so the false expected below must have been written by create().
    bool refreshed = true;
    AudioEngine::Ptr engine = AudioEngine::create(&refreshed);
    EXPECT_FALSE(refreshed);
    // create() still hands out an engine when the context didn't open; it has empty lists and can
    // be asked again.
    EXPECT_FALSE(engine->contextReady);
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::audioOpenFailed);
    EXPECT_TRUE(engine->captureDevices().empty());

    audioBackendCalls = saved;
    // This refresh has to open the context before it can list anything. The check on
    // `ma_backend_pulseaudio` shows that the retry kept to the requested back end and didn't
    // settle for the null one.
    EXPECT_TRUE(engine->refreshDevices());
    EXPECT_TRUE(engine->contextReady);
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::none);
    EXPECT_FALSE(engine->captureDevices().empty());
    EXPECT_EQ(engine->context.backend, ma_backend_pulseaudio);
}

}  // namespace
