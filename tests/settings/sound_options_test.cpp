// The one check of the mix's choices, which the settings file, the engine and corvane-render share.
#include "mix_settings.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

TEST(SoundOptions, TheFirstFaultIsABoostOutsideTheTableThenTheTarget)
{
    const struct {
        const char* name;
        std::vector<int32_t> boostsDb;
        int32_t targetDb;
        SoundFault expected;
    } cases[] = {
        {"no mics, the default target", {}, SoundOptions{}.loudnessTargetDb, SoundFault::none},
        {"every boost offered", {kBoostsDb.begin(), kBoostsDb.end()}, -14, SoundFault::none},
        {"7 dB after a good one", {0, 7}, -16, SoundFault::boost},
        {"-5 dB", {-5}, -20, SoundFault::boost},
        {"35 dB", {35}, -18, SoundFault::boost},
        {"a bad boost before a bad target", {35}, -15, SoundFault::boost},
        {"-15 dBFS", {0}, -15, SoundFault::loudnessTarget},
        {"-12 dBFS", {}, -12, SoundFault::loudnessTarget},
        {"-22 dBFS", {30}, -22, SoundFault::loudnessTarget},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MixSettings settings;
        settings.sound.loudnessTargetDb = c.targetDb;
        for (const int32_t boost : c.boostsDb) settings.inputs.push_back({"mic", {.boostDb = boost}});
        EXPECT_EQ(soundFault(settings.sound, settings.inputs), c.expected);
    }
}

// A delay is never refused where it is applied, but the file and the command line take only these.
TEST(SoundOptions, AlignmentDelaysRunFromZeroToTheLimit)
{
    const struct {
        double ms;
        bool allowed;
    } cases[] = {
        {0.0, true}, {12.5, true}, {static_cast<double>(kMaxAlignMs), true}, {-0.001, false},
        {static_cast<double>(kMaxAlignMs) + 0.001, false}, {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(isAllowedAlignMs(c.ms), c.allowed);
    }
}

}  // namespace
