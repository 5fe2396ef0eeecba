// libFuzzer target for the settings loader: any bytes must load without a crash into settings
// that keep the file's rules, and what loads must write and load again unchanged.
#include "settings_file.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

static bool keepsTheRules(const MixSettings& settings)
{
    if (soundFault(settings.sound, settings.inputs) != SoundFault::none) return false;
    for (const InputSetting& input : settings.inputs) {
        if (!isAllowedAlignMs(static_cast<double>(input.options.alignMs))) return false;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const MixSettings loaded = settingsFromJsonText(text);
    if (!keepsTheRules(loaded)) std::abort();
    const std::string written = settingsJsonText(loaded);
    if (written.empty() || settingsFromJsonText(written) != loaded) std::abort();
    return 0;
}
