// The settings view's working copy of the user's choices: the saved settings turned into indices
// into the engine's current device lists, with the operations that build it, re-resolve it after a
// refresh, check it and save it (start_from_selection.h starts a mix from it). Main thread only.
//
// An index is valid only when 0 <= index < size of its list; -1 or any index outside the list
// means "none", because the lists can shrink on a refresh.
#pragma once

#include "audio_engine.h"
#include "mix_request.h"
#include "mix_settings.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

// A row of the view: the mic of the mix it starts, whose deviceIndex is -1 while no mic is picked.
// A saved mic that isn't plugged in keeps its id here, so that it is saved again in its place and
// found when it comes back; picking another mic or removing the row lets it go.
struct InputRow {
    int32_t deviceIndex = -1;
    MicOptions options;
    std::string unpluggedId = {};  // empty unless the row waits for a saved mic

    bool operator==(const InputRow&) const = default;
};

struct MixSelection {
    std::vector<InputRow> rows;  // at least one once built
    int32_t outputIndex = -1;    // into the output list; -1 = none
    SoundOptions sound;

    bool operator==(const MixSelection&) const = default;
};

// The first entry whose id is `id` exactly and whose index isn't in `used`; -1 for an empty id or
// when none matches.
int32_t findDeviceById(const std::vector<DeviceInfo>& list, const std::string& id,
                       const std::set<int32_t>* used = nullptr);

// The first output whose name begins with "CABLE", else 0; -1 for an empty list.
int32_t defaultOutputIndex(const std::vector<DeviceInfo>& outputs);

// One row per saved input, found or not (a saved mic that isn't plugged in keeps its id, boost and
// delay in a row without a device); one empty row when nothing was saved. A device is given to one
// row only; a saved mic listed twice gives the second row no device and no id.
MixSelection selectionFromSettings(const MixSettings& settings, const std::vector<DeviceInfo>& captures,
                                   const std::vector<DeviceInfo>& outputs);

// A row's picked mic, or the saved mic it waits for; rows with neither are left out. outputId is
// empty without a valid output.
MixSettings settingsFromSelection(const MixSelection& selection, const std::vector<DeviceInfo>& captures,
                                  const std::vector<DeviceInfo>& outputs);

// Refreshes the engine's lists and finds every pick, and every saved mic a row waits for, again by
// its device id. On a failed refresh the selection is left as it was and the result is false.
bool refreshKeepingPicks(MixSelection& selection, AudioEngine& engine, bool& deviceNamesChanged);

// Why the selection can't start, or empty when it can.
std::string validateSelection(const MixSelection& selection, size_t captureCount, size_t outputCount);

// The selection's rows and output saved to the settings file as settingsFromSelection gives them
// (nothing when no row has a mic, picked or waited for).
void saveSettings(const MixSelection& selection, const std::vector<DeviceInfo>& captures,
                  const std::vector<DeviceInfo>& outputs, const std::filesystem::path& path);
