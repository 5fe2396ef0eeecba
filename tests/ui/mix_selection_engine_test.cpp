// The selection model against a real engine on the audio test bed.
#include "engine_fixture.h"
#include "mix_selection.h"
#include "start_from_selection.h"

#include <gtest/gtest.h>

#include <ostream>

// A failed comparison of rows names their fields.
void PrintTo(const InputRow& row, std::ostream* out)
{
    *out << "{" << row.deviceIndex << ", {" << row.options.boostDb << " dB, " << row.options.alignMs << " ms}, \""
         << row.unpluggedId << "\"}";
}

namespace {

class SelectionOnTestBed : public EngineOnTestBed {
protected:
    // Mics remapped from a test feed and "CABLE" sinks, without spaces in their descriptions: pactl
    // hands its arguments on through a shell here.
    int addMic(const std::string& name)
    {
        return load("module-remap-source master=corvane_feed1.monitor source_name=" + name +
                    " source_properties=device.description=" + name);
    }
    int addOutput(const std::string& name)
    {
        return load("module-null-sink sink_name=" + name + " rate=48000 sink_properties=device.description=" + name);
    }
};

TEST_F(SelectionOnTestBed, RefreshFindsEveryPickAgainByItsId)
{
    const int micA = addMic("Extra-Mic-A");
    const int micB = addMic("Extra-Mic-B");
    const int cableA = addOutput("CABLE-A");
    const int cableB = addOutput("CABLE-B");
    ASSERT_TRUE(engine->refreshDevices()) << engineFaultText(engine->lastFault());

    MixSelection selection;
    selection.rows = {{micIndex("Extra-Mic-B"), {10, 3.0f}}, {micIndex("Test Mic 2"), {20, 0.0f}}, {-1, {5, 1.0f}}};
    selection.outputIndex = outputIndex("CABLE-B");
    const int oldMicB = selection.rows[0].deviceIndex;
    const int oldCableB = selection.outputIndex;
    ASSERT_GE(oldMicB, 0);
    ASSERT_GE(oldCableB, 0);

    // Devices listed before the picks go away, so the picks move up in the lists.
    unload(micA);
    unload(cableA);
    bool namesChanged = false;
    ASSERT_TRUE(refreshKeepingPicks(selection, *engine, namesChanged)) << engineFaultText(engine->lastFault());
    EXPECT_TRUE(namesChanged);
    EXPECT_NE(micIndex("Extra-Mic-B"), oldMicB);
    EXPECT_NE(outputIndex("CABLE-B"), oldCableB);
    const std::vector<InputRow> moved = {
        {micIndex("Extra-Mic-B"), {10, 3.0f}}, {micIndex("Test Mic 2"), {20, 0.0f}}, {-1, {5, 1.0f}}};
    EXPECT_EQ(selection.rows, moved);
    EXPECT_EQ(selection.outputIndex, outputIndex("CABLE-B"));

    // Unplugged: the row stays with its id, boost and delay, and the output falls back to the cable.
    const std::string micBId = engine->captureDevices().at(static_cast<size_t>(micIndex("Extra-Mic-B"))).id;
    unload(micB);
    unload(cableB);
    ASSERT_TRUE(refreshKeepingPicks(selection, *engine, namesChanged)) << engineFaultText(engine->lastFault());
    const std::vector<InputRow> unplugged = {
        {-1, {10, 3.0f}, micBId}, {micIndex("Test Mic 2"), {20, 0.0f}}, {-1, {5, 1.0f}}};
    EXPECT_EQ(selection.rows, unplugged);
    EXPECT_EQ(selection.outputIndex, outputIndex("CABLE Input"));

    // Plugged in again, with the same source name: Refresh finds it for its row.
    addMic("Extra-Mic-B");
    ASSERT_TRUE(refreshKeepingPicks(selection, *engine, namesChanged)) << engineFaultText(engine->lastFault());
    const std::vector<InputRow> back = {
        {micIndex("Extra-Mic-B"), {10, 3.0f}}, {micIndex("Test Mic 2"), {20, 0.0f}}, {-1, {5, 1.0f}}};
    EXPECT_EQ(selection.rows, back);
}

TEST_F(SelectionOnTestBed, AFailedRefreshLeavesTheSelectionAsItWas)
{
    // A listing that fails can't be made to happen on a working server: the seam stands in, for
    // miniaudio's engine whatever the bed.
    setenv("CORVANE_AUDIO", "pulseaudio", 1);
    engine = AudioEngine::create();
    unsetenv("CORVANE_AUDIO");
    const AudioBackendCalls saved = audioBackendCalls;
    audioBackendCalls.getDevices = [](ma_context*, ma_device_info**, ma_uint32*, ma_device_info**, ma_uint32*) {
        return MA_ERROR;
    };
    MixSelection selection;
    selection.rows = {{micIndex("Test Mic 1"), {5, 2.0f}}};
    selection.outputIndex = outputIndex("CABLE Input");
    const MixSelection before = selection;
    bool namesChanged = false;
    EXPECT_FALSE(refreshKeepingPicks(selection, *engine, namesChanged));
    audioBackendCalls = saved;
    EXPECT_EQ(selection, before);
    EXPECT_FALSE(namesChanged);
}

TEST_F(SelectionOnTestBed, StartingAppliesTheSavedDelaysOnlyAfterASuccessfulStart)
{
    MixSelection selection;
    selection.rows = {{micIndex("Test Mic 1"), {0, 0.0f}}, {micIndex("Test Mic 2"), {10, 12.5f}}};
    selection.outputIndex = outputIndex("CABLE Input");
    ASSERT_TRUE(startFromSelection(selection, *engine)) << engineFaultText(engine->lastFault());
    EXPECT_TRUE(engine->isMixing());
    EXPECT_EQ(engine->alignmentDelaysMs(), (std::vector<float>{0.0f, 12.5f}));
    engine->stopMixing();

    // A pick that went stale since the last refresh: the engine refuses, and no delay is set.
    selection.rows[1].deviceIndex = static_cast<int32_t>(engine->captureDevices().size());
    EXPECT_FALSE(startFromSelection(selection, *engine));
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::micGone);
    EXPECT_FALSE(engine->isMixing());
    EXPECT_TRUE(engine->alignmentDelaysMs().empty());
}

}  // namespace
