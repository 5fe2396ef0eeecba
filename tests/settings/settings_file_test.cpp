// The settings file on every system: what loads, what is written, and the folder made on saving.
#include "settings_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace settings_test;

// One text to load and the whole settings it must give; comparing them whole also catches a bad
// member that disturbs its neighbours.
struct LoadCase {
    const char* name;
    std::string text;
    MixSettings expected;
};

// Two levels of failure are told apart. Text that isn't a valid JSON object gives the defaults
// throughout, while inside a valid object a bad value costs only its own member and unknown
// members such as "extra" and "note" are passed over.
TEST_F(SettingsFileTest, LoadsEveryMemberByItsOwnRules)
{
    const MixSettings defaults;
    // The default target is -16, so taking -14.0, -12 or -1.8e1 would show as a difference.
    // 18446744073709551602 is 2^64 - 14 and 18446744073709551611 is 2^64 - 5, so a conversion that
    // wraps would read them as -14 and -5. Boosts must be whole numbers too: 5.0 falls back to 0
    // although 5 is allowed. Delays are looser: 1e1 loads as 10 and 30 is still in range, but 30.5
    // and -1 become 0.
    const std::vector<LoadCase> cases = {
        {"empty file", "", defaults},
        {"array", "[]", defaults},
        {"null", "null", defaults},
        {"cut short", "{", defaults},
        {"string", "\"corvane\"", defaults},
        {"comment", "{\"noise_removal\": false /* off */}", defaults},
        {"invalid UTF-8", "{\"output_id\": \"\xff\"}", defaults},
        {"every member, any order",
         R"({"output_id": "out1", "loudness_target_db": -20, "noise_removal": false, "mix_noise_removal": false,
             "balance_voices": false, "even_loudness": false, "extra": [1, 2],
             "inputs": [{"id": "mic1", "boost_db": 30, "align_ms": 2.5, "note": "x"}]})",
         defaultsWith([](MixSettings& s) {
             s.outputId = "out1";
             s.sound.loudnessTargetDb = -20;
             // The switches default to true, so one that the loader skipped would stay true and
             // fail the comparison.
             s.sound.noiseRemoval = s.sound.mixNoiseRemoval = s.sound.balanceVoices = s.sound.evenLoudness = false;
             // The inner braces hold the boost in dB first, then the delay in ms.
             s.inputs = {{"mic1", {30, 2.5f}}};
         })},
        {"wrong types keep their defaults one by one",
         R"({"output_id": 7, "noise_removal": 0, "mix_noise_removal": "false", "balance_voices": null,
             "even_loudness": false, "inputs": {"id": "mic1"}})",
         defaultsWith([](MixSettings& s) { s.sound.evenLoudness = false; })},
        {"target -14.0 is a fraction", R"({"loudness_target_db": -14.0})", defaults},
        {"target -12 isn't offered", R"({"loudness_target_db": -12})", defaults},
        {"target with an exponent", R"({"loudness_target_db": -1.8e1})", defaults},
        {"target that wraps to -14 as 64 bits", R"({"loudness_target_db": 18446744073709551602})", defaults},
        {"target -18", R"({"loudness_target_db": -18})",
         defaultsWith([](MixSettings& s) { s.sound.loudnessTargetDb = -18; })},
        {"boosts",
         R"({"inputs": [{"id": "a", "boost_db": 5.0}, {"id": "b", "boost_db": 7}, {"id": "c", "boost_db": -5},
                        {"id": "d", "boost_db": "10"}, {"id": "e", "boost_db": 18446744073709551611},
                        {"id": "f", "boost_db": 30}, {"id": "g", "boost_db": 15}, {"id": "h"}]})",
         withInputs({{"a", {0, 0}}, {"b", {0, 0}}, {"c", {0, 0}}, {"d", {0, 0}}, {"e", {0, 0}}, {"f", {30, 0}},
                     {"g", {15, 0}}, {"h", {0, 0}}})},
        {"alignment delays",
         R"({"inputs": [{"id": "a", "align_ms": 12}, {"id": "b", "align_ms": 30}, {"id": "c", "align_ms": 30.5},
                        {"id": "d", "align_ms": 0}, {"id": "e", "align_ms": -1}, {"id": "f", "align_ms": "12"},
                        {"id": "g", "align_ms": 0.0208}, {"id": "h", "align_ms": 1e1}]})",
         withInputs({{"a", {0, 12.0f}}, {"b", {0, 30.0f}}, {"c", {0, 0}}, {"d", {0, 0}}, {"e", {0, 0}}, {"f", {0, 0}},
                     {"g", {0, 0.0208f}}, {"h", {0, 10.0f}}})},
        {"elements without a string id are dropped, duplicates and empty ids load",
         R"({"inputs": [{"id": "a"}, {"boost_db": 10}, "b", {"id": 3}, [], {"id": "a", "boost_db": 10}, {"id": ""}]})",
         withInputs({{"a", {0, 0}}, {"a", {10, 0}}, {"", {0, 0}}})},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, c.text);
        // A refused text isn't reported in any other way here: the returned settings are the only
        // sign of it.
        EXPECT_EQ(loadSettings(file), c.expected);
    }
}

struct SaveCase {
    const char* name;
    // These have to be values the loader accepts, or the second half of the round trip would fall
    // back to defaults.
    MixSettings settings;
    // The exact bytes: members in alphabetical order, four-space indents and a newline at the end.
    std::string expected;
};

TEST_F(SettingsFileTest, WritesTheTextByteForByteAndReadsItBack)
{
    // Boosts and the target must be written without a fraction, since the loader refuses 5.0 and
    // -14.0. Delays are floats widened to double, so 0.1f appears as 0.10000000149011612, which
    // narrows back to the same float on loading.
    const std::vector<SaveCase> cases = {
        {"all switches off, target -20, escaped and UTF-8 strings",
         defaultsWith([](MixSettings& s) {
             s.sound.noiseRemoval = s.sound.mixNoiseRemoval = s.sound.balanceVoices = s.sound.evenLoudness = false;
             s.sound.loudnessTargetDb = -20;
             s.inputs = {{"0a1b", {0, 0.0f}}, {"ff00", {30, 2.5f}}, {"c\xc3\xa9/\"\\", {15, 0.1f}},
                         {"d", {5, 12.0f}}};
             s.outputId = "tab\there\x01 \xe2\x80\x9c\x7f";
         }),
         "{\n"
         "    \"balance_voices\": false,\n"
         "    \"even_loudness\": false,\n"
         "    \"inputs\": [\n"
         "        {\n"
         "            \"align_ms\": 0.0,\n"
         "            \"boost_db\": 0,\n"
         "            \"id\": \"0a1b\"\n"
         "        },\n"
         "        {\n"
         "            \"align_ms\": 2.5,\n"
         "            \"boost_db\": 30,\n"
         "            \"id\": \"ff00\"\n"
         "        },\n"
         "        {\n"
         "            \"align_ms\": 0.10000000149011612,\n"
         "            \"boost_db\": 15,\n"
         "            \"id\": \"c\xc3\xa9/\\\"\\\\\"\n"
         "        },\n"
         "        {\n"
         "            \"align_ms\": 12.0,\n"
         "            \"boost_db\": 5,\n"
         "            \"id\": \"d\"\n"
         "        }\n"
         "    ],\n"
         "    \"loudness_target_db\": -20,\n"
         "    \"mix_noise_removal\": false,\n"
         "    \"noise_removal\": false,\n"
         "    \"output_id\": \"tab\\there\\u0001 \xe2\x80\x9c\x7f\"\n"
         "}\n"},
        {"defaults with no output",
         withInputs({{"e", {10, 30.0f}}}),
         "{\n"
         "    \"balance_voices\": true,\n"
         "    \"even_loudness\": true,\n"
         "    \"inputs\": [\n"
         "        {\n"
         "            \"align_ms\": 30.0,\n"
         "            \"boost_db\": 10,\n"
         "            \"id\": \"e\"\n"
         "        }\n"
         "    ],\n"
         "    \"loudness_target_db\": -16,\n"
         "    \"mix_noise_removal\": true,\n"
         "    \"noise_removal\": true,\n"
         "    \"output_id\": \"\"\n"
         "}\n"},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The second case saves over the first one's file, so replacing an existing file is
        // covered as well.
        saveSettings(c.settings, file);
        EXPECT_EQ(readFile(file), c.expected);
        EXPECT_EQ(loadSettings(file), c.settings);
    }
}

TEST_F(SettingsFileTest, TheFirstSaveMakesTheFolder)
{
    // The test's folder starts out fresh, so two levels of folder have to be made.
    const fs::path nested = folder / "config" / "corvane" / "corvane.json";
    // One input is needed: saving settings without inputs writes nothing.
    saveSettings(withInputs({{"a", 0, 0}}), nested);
    // Loading a missing file gives the defaults, which have no inputs, so a save that failed
    // silently would show here.
    EXPECT_EQ(loadSettings(nested), withInputs({{"a", 0, 0}}));
}

}  // namespace
