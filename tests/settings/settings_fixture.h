// What the settings-file tests share: settings made from the defaults, and a fresh folder with the
// file's path for each test.
#pragma once

#include "settings_file.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace settings_test {

using namespace test_support;

inline MixSettings defaultsWith(const std::function<void(MixSettings&)>& change)
{
    MixSettings settings;
    change(settings);
    return settings;
}

inline MixSettings withInputs(std::vector<InputSetting> inputs)
{
    return defaultsWith([&](MixSettings& s) { s.inputs = std::move(inputs); });
}

class SettingsFileTest : public ::testing::Test {
protected:
    TempFolder folder;
    fs::path file = folder / "corvane.json";
};

}  // namespace settings_test
