#include "audio_engine.h"
#include "engine_texts.h"
#include "testbed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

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
        if (!testbed::available()) GTEST_SKIP() << "needs the audio test bed (scripts/testbed.sh run)";
    }
    void TearDown() override
    {
        for (int index : modules) testbed::unloadModule(index);
    }
    void load(const std::string& module)
    {
        const int index = testbed::loadModule(module);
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
    std::copy_if(mics.begin(), mics.end(), std::back_inserter(testMics),
                 [](const std::string& n) { return n.rfind("Test Mic ", 0) == 0; });
    EXPECT_EQ(testMics, (std::vector<std::string>{"Test Mic 1", "Test Mic 2", "Test Mic 3"}));
    EXPECT_FALSE(contains(mics, "CABLE Output"));
    EXPECT_FALSE(contains(mics, "Monitor of CABLE Input"));
    EXPECT_FALSE(contains(mics, "CABLE Input"));
    EXPECT_EQ(namesOf(engine->outputDevices()), std::vector<std::string>{"CABLE Input"});

    // Raw records and descriptions stay index for index.
    ASSERT_EQ(engine->catalogue.rawCaptureDevices.size(), engine->captureDevices().size());
    for (size_t i = 0; i < engine->captureDevices().size(); ++i) {
        EXPECT_EQ(engine->captureDevices()[i].name, engine->catalogue.rawCaptureDevices[i].name);
    }
}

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
    // A lower-case sink is no output, so its monitor is an ordinary capture device.
    EXPECT_TRUE(contains(mics, "Monitor of cable-lower-sink"));
    EXPECT_FALSE(contains(mics, "Monitor of CABLE-Second"));
    EXPECT_EQ(namesOf(engine->outputDevices()), (std::vector<std::string>{"CABLE Input", "CABLE-Second"}));
}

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
    testbed::OwnServer server;
    ASSERT_TRUE(server.running());
    AudioEngine::Ptr engine = AudioEngine::create();
    const auto mics = engine->captureDevices();
    const auto outputs = engine->outputDevices();
    ASSERT_FALSE(mics.empty());
    expectWellFormedIds(mics);
    expectWellFormedIds(outputs);

    ASSERT_TRUE(engine->refreshDevices());
    auto sameLists = [&](const AudioEngine& e) {
        ASSERT_EQ(e.captureDevices().size(), mics.size());
        ASSERT_EQ(e.outputDevices().size(), outputs.size());
        for (size_t i = 0; i < mics.size(); ++i) EXPECT_EQ(e.captureDevices()[i].id, mics[i].id);
        for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(e.outputDevices()[i].id, outputs[i].id);
    };
    sameLists(*engine);

    engine.reset();
    ASSERT_TRUE(server.restart());
    AudioEngine::Ptr fresh = AudioEngine::create();
    sameLists(*fresh);
}

TEST_F(DeviceCatalogueTest, WithoutAServerTheNullBackendServes)
{
    const std::string server = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", "unix:/nonexistent/corvane-no-server", 1);
    bool refreshed = false;
    AudioEngine::Ptr engine = AudioEngine::create(&refreshed);
    setenv("PULSE_SERVER", server.c_str(), 1);

    EXPECT_TRUE(refreshed);
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::none);
    EXPECT_TRUE(engine->outputDevices().empty());
    ASSERT_EQ(engine->captureDevices().size(), 1u);
    EXPECT_EQ(engine->context.backend, ma_backend_null);
}

// Faults that the sound server can't be made to produce: the seam stands in for miniaudio.
class FailingBackendTest : public DeviceCatalogueTest {
protected:
    void TearDown() override
    {
        audioBackendCalls = saved;
        DeviceCatalogueTest::TearDown();
    }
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

    audioBackendCalls.getDevices = [](ma_context*, ma_device_info**, ma_uint32*, ma_device_info**, ma_uint32*) {
        return MA_ERROR;
    };
    EXPECT_FALSE(engine->refreshDevices());
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::devicesNotListed);
    EXPECT_EQ(namesOf(engine->captureDevices()), namesOf(mics));
    EXPECT_EQ(namesOf(engine->outputDevices()), namesOf(outputs));
    EXPECT_EQ(engine->catalogue.rawCaptureDevices.size(), rawMics);
    EXPECT_EQ(engine->catalogue.rawOutputDevices.size(), rawOutputs);

    audioBackendCalls = saved;
    EXPECT_TRUE(engine->refreshDevices());
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::none);
}

TEST_F(FailingBackendTest, AContextThatFailedToOpenIsOpenedByALaterRefresh)
{
    audioBackendCalls.contextInit = [](const ma_backend*, ma_uint32, const ma_context_config*, ma_context*) {
        return MA_ERROR;
    };
    bool refreshed = true;
    AudioEngine::Ptr engine = AudioEngine::create(&refreshed);
    EXPECT_FALSE(refreshed);
    EXPECT_FALSE(engine->contextReady);
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::audioOpenFailed);
    EXPECT_TRUE(engine->captureDevices().empty());

    audioBackendCalls = saved;
    EXPECT_TRUE(engine->refreshDevices());
    EXPECT_TRUE(engine->contextReady);
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::none);
    EXPECT_FALSE(engine->captureDevices().empty());
    EXPECT_EQ(engine->context.backend, ma_backend_pulseaudio);
}

}  // namespace
