/*
 * Runs the selection's pure logic on small hand-made device lists, without an engine. Saved
 * settings name devices by id, while a selection's rows and output hold positions in the current
 * lists, so most tests go from one form to the other and compare the result. An index means
 * something only with the list it came from: -1 stands for no device, and a row that waits for an
 * unplugged mic carries that mic's id beside the -1. The last two tests take the whole path
 * through a settings file: save, load, match against a changed list, validate.
 */
#include "mix_selection.h"
#include "platform_texts.h"
#include "settings_file.h"
#include "test_files.h"
#include "ui_texts.h"
#include "view_logic.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// A failed comparison of rows names their fields.
void PrintTo(const InputRow& row, std::ostream* out)
{
    *out << "{" << row.deviceIndex << ", {" << row.options.boostDb << " dB, " << row.options.alignMs << " ms}, \""
         << row.unpluggedId << "\"}";
}

namespace {

using namespace test_support;

// The expected indices below are positions in these two lists, so adding or reordering entries
// changes what the tests must expect.
const std::vector<DeviceInfo> kMics = {{"Desk Mic", "d1"}, {"Headset", "h2"}, {"Guest Mic", "g3"}};
// The first cable is second on purpose: a default of 1 can't be mistaken for a plain fall back to
// the first device, which would be 0.
const std::vector<DeviceInfo> kOutputs = {{"Speakers", "s1"}, {"CABLE Input", "c2"}, {"CABLE-B", "c3"}};

TEST(MixSelectionTest, FindsDevicesByWholeIdPassingOverUsedOnes)
{
    // Two devices share the id "ab" and the third has it as a prefix, so both a loose comparison
    // and a skipped duplicate would show.
    const std::vector<DeviceInfo> list = {{"A", "ab"}, {"B", "abc"}, {"C", "ab"}};
    const std::set<int32_t> firstUsed = {0};
    const std::set<int32_t> bothUsed = {0, 2};
    struct Case {
        const char* name;
        std::vector<DeviceInfo> list;
        std::string id;
        // Null passes over nothing. The sets are held by pointer, so they must outlive the cases.
        const std::set<int32_t>* used;
        int32_t expected;
    };
    // With "ab" and index 0 used, the search goes on to index 2; with 0 and 2 both used it gives
    // -1. An empty id finds nothing, even where a device's own id is empty.
    const std::vector<Case> cases = {
        {"first match wins", list, "ab", nullptr, 0},
        {"whole string only", list, "abc", nullptr, 1},
        {"a prefix isn't a match", list, "a", nullptr, -1},
        {"used index passed over", list, "ab", &firstUsed, 2},
        {"every match used", list, "ab", &bothUsed, -1},
        {"empty id", {{"Blank", ""}}, "", nullptr, -1},
        {"empty list", {}, "ab", nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findDeviceById(c.list, c.id, c.used), c.expected);
    }
}

TEST(MixSelectionTest, DefaultOutputIsTheFirstCableElseTheFirstDevice)
{
    struct Case {
        std::vector<std::string> names;
        int32_t expected;
    };
    // The name must begin with CABLE in capitals: "cable lower" is passed over for index 2, and
    // neither "CABL" nor "My CABLE" counts, which leaves the first device, 0.
    const std::vector<Case> cases = {
        {{}, -1},
        {{"Speakers"}, 0},
        {{"Speakers", "cable lower", "CABLE Input", "CABLE-B"}, 2},
        {{"CABL", "My CABLE"}, 0},
    };
    for (const Case& c : cases) {
        std::vector<DeviceInfo> outputs;
        for (const std::string& name : c.names) outputs.push_back({name, name + "-id"});
        SCOPED_TRACE(::testing::PrintToString(c.names));
        EXPECT_EQ(defaultOutputIndex(outputs), c.expected);
    }
}

TEST(MixSelectionTest, BuildsOneRowPerSavedInputFoundOrNot)
{
    MixSettings settings;
    settings.sound.noiseRemoval = false;
    settings.sound.evenLoudness = false;
    settings.sound.loudnessTargetDb = -18;
    settings.outputId = "c3";
    settings.inputs = {
        {"h2", {10, 4.5f}},
        {"gone", {20, 7.0f}},  // unplugged: keeps its boost and delay
        {"h2", {5, 1.0f}},     // the same mic again gets no device
        {"d1", {0, 0.0f}},
    };
    const MixSelection selection = selectionFromSettings(settings, kMics, kOutputs);

    // The second "h2" row finds index 1 already taken by the first, so it gets -1. It has no
    // unplugged id, unlike "gone", because its mic is present in the list.
    const std::vector<InputRow> expectedRows = {
        {1, {10, 4.5f}}, {-1, {20, 7.0f}, "gone"}, {-1, {5, 1.0f}}, {0, {0, 0.0f}}};
    EXPECT_EQ(selection.rows, expectedRows);
    EXPECT_EQ(selection.outputIndex, 2);
    EXPECT_FALSE(selection.sound.noiseRemoval);
    // These two switches weren't touched in the settings, so they show the defaults coming
    // through.
    EXPECT_TRUE(selection.sound.mixNoiseRemoval);
    EXPECT_TRUE(selection.sound.balanceVoices);
    EXPECT_FALSE(selection.sound.evenLoudness);
    EXPECT_EQ(selection.sound.loudnessTargetDb, -18);
}

TEST(MixSelectionTest, NothingSavedGivesOneEmptyRowAndTheDefaultOutput)
{
    struct Case {
        const char* name;
        std::string outputId;
        std::vector<DeviceInfo> outputs;
        int32_t expectedOutput;
    };
    // "c2" is a valid id in the usual list, but with no outputs there is nothing to fall back to,
    // hence -1.
    const std::vector<Case> cases = {
        {"no output saved", "", kOutputs, 1},
        {"saved output gone", "gone", kOutputs, 1},
        {"no outputs at all", "c2", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixSettings settings;
        settings.outputId = c.outputId;
        const MixSelection selection = selectionFromSettings(settings, kMics, c.outputs);
        EXPECT_EQ(selection.rows, std::vector<InputRow>{InputRow{}});
        EXPECT_EQ(selection.outputIndex, c.expectedOutput);
    }
}

TEST(MixSelectionTest, SavesRowsWithAValidPickOrAnUnpluggedMicAndAValidOutput)
{
    MixSelection selection;
    // Of five rows three are saved: 2 and 0 become "g3" and "d1", and "gone" goes out by its kept
    // id. The plain -1 has no id to save, and 3 is one past the last mic.
    selection.rows = {{2, {15, 3.0f}}, {-1, {10, 2.0f}}, {3, {5, 1.0f}}, {-1, {20, 5.0f}, "gone"}, {0, {0, 0.5f}}};
    selection.outputIndex = 3;  // past the end of the list
    selection.sound.balanceVoices = false;
    selection.sound.loudnessTargetDb = -14;

    const MixSettings settings = settingsFromSelection(selection, kMics, kOutputs);
    const std::vector<InputSetting> expectedInputs = {{"g3", {15, 3.0f}}, {"gone", {20, 5.0f}}, {"d1", {0, 0.5f}}};
    EXPECT_EQ(settings.inputs, expectedInputs);
    // An empty id is how no output is saved; loading it picks the default output again.
    EXPECT_EQ(settings.outputId, "");
    EXPECT_FALSE(settings.sound.balanceVoices);
    EXPECT_EQ(settings.sound.loudnessTargetDb, -14);
}

TEST(MixSelectionTest, ValidationChecksRowsInOrderThenTheOutput)
{
    struct Case {
        const char* name;
        std::vector<int32_t> picks;
        int32_t outputIndex;
        size_t outputCount;
        std::string expected;
    };
    const std::string pickEvery = "Pick a mic for every row.";
    const std::string twice = "The same mic is picked twice.";
    const std::string noCable = text(texts::kInstallCableFirst);
    // The first faulty row decides the message: in {1, -1, 1} the empty row comes before the
    // repeat, in {1, 1, -1} after it. The output is looked at only once the rows pass, so {0, 0}
    // without an output still reports the duplicate.
    const std::vector<Case> cases = {
        {"ready", {0, 2}, 1, 3, ""},
        {"one empty row", {-1}, 1, 3, pickEvery},
        {"index past the list", {0, 3}, 1, 3, pickEvery},
        {"duplicate", {1, 0, 1}, 1, 3, twice},
        {"empty row before a duplicate", {1, -1, 1}, 1, 3, pickEvery},
        {"duplicate before an empty row", {1, 1, -1}, 1, 3, twice},
        {"duplicate and no output", {0, 0}, -1, 0, twice},
        {"no output list", {0, 1}, 0, 0, noCable},
        {"output past the list", {0}, 3, 3, noCable},
        {"no output picked", {0}, -1, 3, noCable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixSelection selection;
        for (int32_t pick : c.picks) selection.rows.push_back({pick, {0, 0.0f}});
        selection.outputIndex = c.outputIndex;
        EXPECT_EQ(validateSelection(selection, kMics.size(), c.outputCount), c.expected);
    }
}

TEST(MixSelectionTest, SavedSelectionComesBackAfterARestart)
{
    TempFolder folder;
    // The subfolder isn't made here, so saving has to create it.
    const fs::path file = folder / "corvane" / "corvane.json";
    MixSelection selection;
    selection.rows = {{2, {15, 12.5f}}, {0, {30, 0.0f}}};
    selection.outputIndex = 2;
    selection.sound.mixNoiseRemoval = false;
    selection.sound.loudnessTargetDb = -20;
    saveSettings(selection, kMics, kOutputs, file);

    // The same devices, listed in another order.
    const std::vector<DeviceInfo> mics = {kMics[2], kMics[1], kMics[0]};
    const std::vector<DeviceInfo> outputs = {kOutputs[2], kOutputs[0], kOutputs[1]};
    MixSelection expected = selection;
    // Guest Mic moves from 2 to 0 and Desk Mic from 0 to 2, while the rows keep their own order,
    // boost and delay. CABLE-B moves from 2 to 0.
    expected.rows = {{0, {15, 12.5f}}, {2, {30, 0.0f}}};
    expected.outputIndex = 0;
    EXPECT_EQ(selectionFromSettings(loadSettings(file), mics, outputs), expected);

    // A run in which no row has a mic, picked or waited for, writes nothing, so the switches changed
    // in it aren't saved.
    MixSelection unplugged = selection;
    unplugged.rows = {{-1, {5, 0.0f}}};
    unplugged.sound.mixNoiseRemoval = true;
    saveSettings(unplugged, kMics, kOutputs, file);
    // Still false, from the first save.
    EXPECT_FALSE(loadSettings(file).sound.mixNoiseRemoval);
}

// A saved mic that isn't plugged in stays in its row, with its boost and delay, until the user picks
// another mic for that row or removes it; when it is back it is found by its id.
TEST(MixSelectionTest, AnUnpluggedMicKeepsItsPlaceUntilTheUserLetsItGo)
{
    TempFolder folder;
    const fs::path file = folder / "corvane.json";
    MixSettings saved;
    // "usb" sits in the middle, so a row that lost its place would shift its neighbours.
    saved.inputs = {{"d1", {10, 0.0f}}, {"usb", {20, 5.0f}}, {"h2", {0, 1.5f}}};
    saved.outputId = "c2";
    const std::vector<DeviceInfo> withUsb = {kMics[0], kMics[1], kMics[2], {"USB Mic", "usb"}};
    struct Case {
        const char* name;
        std::function<void(MixSelection&)> change;
        std::vector<InputSetting> written;
    };
    // An empty added row is dropped on saving, so the file stays the same. Picking index 2 for the
    // waiting row keeps its boost of 20 but sets its delay from 5 back to 0.
    const std::vector<Case> cases = {
        {"nothing changed", [](MixSelection&) {}, saved.inputs},
        {"a row added and left empty", [](MixSelection& s) { s.rows.push_back(InputRow{}); }, saved.inputs},
        {"another mic picked for its row", [](MixSelection& s) { pickMic(s.rows[1], 2); },
         {{"d1", {10, 0.0f}}, {"g3", {20, 0.0f}}, {"h2", {0, 1.5f}}}},
        {"its row removed", [](MixSelection& s) { s.rows.erase(s.rows.begin() + 1); },
         {{"d1", {10, 0.0f}}, {"h2", {0, 1.5f}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same file, whatever the one before wrote.
        saveSettings(saved, file);
        const std::string before = readFile(file);
        MixSelection selection = selectionFromSettings(loadSettings(file), kMics, kOutputs);
        EXPECT_EQ(micPreview(selection.rows[1], kMics), ui_texts::kSavedMicUnplugged);
        EXPECT_FALSE(validateSelection(selection, kMics.size(), kOutputs.size()).empty()) << "started without it";
        c.change(selection);
        saveSettings(selection, kMics, kOutputs, file);
        EXPECT_EQ(loadSettings(file).inputs, c.written);
        // The other two cases let the USB mic go, so there is nothing to find again.
        if (c.written != saved.inputs) continue;
        EXPECT_EQ(readFile(file), before) << "written back unchanged";

        // Plugged in again before the next start.
        const MixSelection next = selectionFromSettings(loadSettings(file), withUsb, kOutputs);
        // The mic is back at index 3 and the row no longer carries an unplugged id. Validation
        // needs the longer list's size: against three mics, index 3 would be refused.
        EXPECT_EQ(next.rows[1], (InputRow{3, {20, 5.0f}}));
        EXPECT_EQ(validateSelection(next, withUsb.size(), kOutputs.size()), "");
    }
}

}  // namespace
