// libFuzzer target for the settings loader: any bytes must load without a crash into settings
// that keep the file's rules, and what loads must write and load again unchanged.
#include "settings_file.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

static bool keepsTheRules(const MixSettings& settings)
{
    const int32_t target = settings.loudnessTargetDb;
    if (target != -14 && target != -16 && target != -18 && target != -20) return false;
    for (const InputSetting& input : settings.inputs) {
        if (input.boostDb < 0 || input.boostDb > 30 || input.boostDb % 5 != 0) return false;
        if (!(input.alignMs == 0.0f || (input.alignMs > 0.0f && input.alignMs <= 30.0f))) return false;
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
