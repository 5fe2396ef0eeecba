/*
 * Translates between saved device ids and indices into the engine's current lists. An index holds
 * only until the lists change, so a refresh first turns the picks into ids and then looks those up
 * in the new lists. Rows are resolved in order against one set of taken indices, which keeps a
 * device from going to two rows. A mic that isn't listed survives through the id its row carries.
 */
#include "mix_selection.h"

#include "platform_texts.h"
#include "settings_file.h"

#include <utility>


static constexpr const char* kPickEveryMic = "Pick a mic for every row.";
static constexpr const char* kSameMicTwice = "The same mic is picked twice.";

// Turns down -1 as well as an index left over from a longer list.
static bool isValidIndex(int32_t index, size_t count) { return index >= 0 && static_cast<size_t>(index) < count; }

int32_t findDeviceById(const std::vector<DeviceInfo>& list, const std::string& id, const std::set<int32_t>* used)
{
    // An empty id stands for no pick, so it must not match a device whose own id is empty.
    if (id.empty()) return -1;
    for (size_t i = 0; i < list.size(); ++i) {
        const auto index = static_cast<int32_t>(i);
        if (list[i].id == id && (used == nullptr || used->count(index) == 0)) return index;
    }
    return -1;
}

int32_t defaultOutputIndex(const std::vector<DeviceInfo>& outputs)
{
    if (outputs.empty()) return -1;
    for (size_t i = 0; i < outputs.size(); ++i) {
        // At most five characters are compared, so a shorter name is simply unequal.
        if (outputs[i].name.compare(0, 5, "CABLE") == 0) return static_cast<int32_t>(i);
    }
    return 0;
}

static int32_t outputIndexFor(const std::vector<DeviceInfo>& outputs, const std::string& outputId)
{
    // Unlike a mic, a missing output isn't waited for: the default takes its place, and the next
    // save writes the default's id.
    const int32_t found = findDeviceById(outputs, outputId);
    return found != -1 ? found : defaultOutputIndex(outputs);
}

// Gives the row the first unused device with `id`. A mic that isn't listed at all stays the row's
// by its id; one listed but taken by an earlier row is a duplicate, not a mic to wait for.
static void findRowDevice(InputRow& row, const std::string& id, const std::vector<DeviceInfo>& captures,
                          std::set<int32_t>& used)
{
    row.deviceIndex = findDeviceById(captures, id, &used);
    if (row.deviceIndex != -1) used.insert(row.deviceIndex);
    // The second search ignores the taken set. With "a" listed once and held by row 0, a second
    // row for "a" finds nothing above but finds it here, so it isn't marked unplugged.
    const bool unplugged = row.deviceIndex == -1 && !id.empty() && findDeviceById(captures, id) == -1;
    row.unpluggedId = unplugged ? id : std::string();
}

// The id a row stands for: its picked mic's, or the saved one it waits for.
static std::string rowDeviceId(const InputRow& row, const std::vector<DeviceInfo>& captures)
{
    if (isValidIndex(row.deviceIndex, captures.size())) return captures[static_cast<size_t>(row.deviceIndex)].id;
    return row.unpluggedId;
}

MixSelection selectionFromSettings(const MixSettings& settings, const std::vector<DeviceInfo>& captures,
                                   const std::vector<DeviceInfo>& outputs)
{
    MixSelection selection;
    selection.sound = settings.sound;

    std::set<int32_t> used;
    for (const InputSetting& input : settings.inputs) {
        InputRow row{-1, input.options};
        findRowDevice(row, input.deviceId, captures, used);
        selection.rows.push_back(std::move(row));
    }
    if (selection.rows.empty()) selection.rows.push_back(InputRow{});
    selection.outputIndex = outputIndexFor(outputs, settings.outputId);
    return selection;
}

MixSettings settingsFromSelection(const MixSelection& selection, const std::vector<DeviceInfo>& captures,
                                  const std::vector<DeviceInfo>& outputs)
{
    MixSettings settings;
    settings.sound = selection.sound;
    for (const InputRow& row : selection.rows) {
        std::string id = rowDeviceId(row, captures);
        if (!id.empty()) settings.inputs.push_back({std::move(id), row.options});
    }
    if (isValidIndex(selection.outputIndex, outputs.size())) {
        settings.outputId = outputs[static_cast<size_t>(selection.outputIndex)].id;
    }
    return settings;
}

bool refreshKeepingPicks(MixSelection& selection, AudioEngine& engine, bool& deviceNamesChanged)
{
    const std::vector<DeviceInfo>& captures = engine.captureDevices();
    // The ids must be read before the refresh, because afterwards the same indices may mean other
    // devices. The lists are fetched from the engine again below.
    const std::string outputId = settingsFromSelection(selection, captures, engine.outputDevices()).outputId;
    std::vector<std::string> rowIds;
    for (const InputRow& row : selection.rows) rowIds.push_back(rowDeviceId(row, captures));

    if (!engine.refreshDevices()) return false;

    std::set<int32_t> used;
    for (size_t i = 0; i < selection.rows.size(); ++i) {
        findRowDevice(selection.rows[i], rowIds[i], engine.captureDevices(), used);
    }
    selection.outputIndex = outputIndexFor(engine.outputDevices(), outputId);
    // Set on every successful refresh, whether or not a name differs; nothing here clears it.
    deviceNamesChanged = true;
    return true;
}

std::string validateSelection(const MixSelection& selection, size_t captureCount, size_t outputCount)
{
    for (size_t i = 0; i < selection.rows.size(); ++i) {
        const int32_t index = selection.rows[i].deviceIndex;
        // Checked before the comparison with earlier rows, so two rows without a mic, both -1, are
        // reported as unpicked and not as the same mic twice.
        if (!isValidIndex(index, captureCount)) return kPickEveryMic;
        for (size_t earlier = 0; earlier < i; ++earlier) {
            if (selection.rows[earlier].deviceIndex == index) return kSameMicTwice;
        }
    }
    if (!isValidIndex(selection.outputIndex, outputCount)) return text(texts::kInstallCableFirst);
    return {};
}

void saveSettings(const MixSelection& selection, const std::vector<DeviceInfo>& captures,
                  const std::vector<DeviceInfo>& outputs, const std::filesystem::path& path)
{
    saveSettings(settingsFromSelection(selection, captures, outputs), path);
}
