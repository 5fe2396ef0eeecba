// corvane-render's command line against the program's own choices: the same defaults, each option
// changing its own choice, and the allowed values and defaults in every text that lists them.
#include "engine_texts.h"
#include "mix_settings.h"
#include "render_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace {

// Two tracks and a mix after the options under test.
RenderOptions parsed(std::vector<std::string> args)
{
    args.insert(args.end(), {"mic1.wav", "mic2.wav", "-o", "mix.wav"});
    RenderOptions options;
    std::string error;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can't be used in a function that
    // returns a value; after a failed parse the caller still gets the options and goes on.
    EXPECT_TRUE(parseRenderOptions(args, options, error)) << error;
    return options;
}

TEST(RenderOptions, WithoutOptionsTheRenderMixesWithTheProgramsDefaults)
{
    const RenderOptions options = parsed({});
    const MixSettings firstStart;  // what the program mixes with before anything is saved
    EXPECT_EQ(options.settings.sound, firstStart.sound);
    // Without this check a wrong count could slip by: with no mics at all, the loop below would
    // pass having compared nothing.
    ASSERT_EQ(options.settings.mics.size(), 2u);
    for (const RenderSettings::Mic& mic : options.settings.mics) {
        EXPECT_EQ(mic.options, InputSetting{}.options);
        EXPECT_EQ(mic.driftPpm, 0.0);
    }
    EXPECT_FALSE(options.settings.autoAlign);
}

TEST(RenderOptions, EachOptionChangesItsOwnChoiceOnly)
{
    // Each row pairs a switch with a pointer to the member it must clear, so one loop body serves
    // them all. A row shows something only while its field's default is true.
    const struct {
        std::vector<std::string> args;
        bool SoundOptions::*turnedOff;
    } switches[] = {
        {{"--no-noise-removal"}, &SoundOptions::noiseRemoval},
        {{"--no-mix-noise-removal"}, &SoundOptions::mixNoiseRemoval},
        {{"--no-balance"}, &SoundOptions::balanceVoices},
        {{"--no-even-loudness"}, &SoundOptions::evenLoudness},
    };
    for (const auto& c : switches) {
        SCOPED_TRACE(c.args[0]);
        // A fresh default with just that field cleared, compared as a whole, so a switch that does
        // nothing or also touches a neighbouring choice fails.
        SoundOptions expected;
        expected.*c.turnedOff = false;
        EXPECT_EQ(parsed(c.args).settings.sound, expected);
    }
    SoundOptions quieter;
    quieter.loudnessTargetDb = -20;
    // The value starts with a dash like an option, yet must be taken as the target's value.
    EXPECT_EQ(parsed({"--target", "-20"}).settings.sound, quieter);
    // The later switch wins and brings back the default.
    EXPECT_EQ(parsed({"--no-mix-noise-removal", "--mix-noise-removal"}).settings.sound, SoundOptions{});
}

// Each list gives the tracks their values from the first on; the last of a repeated option counts.
TEST(RenderOptions, ListsGiveTheTracksTheirValuesAndTheRestTheDefaults)
{
    // The second boost list replaces the first as a whole: track 1 gets 5, and track 2 goes back
    // to the default instead of keeping 20. The one alignment reaches track 1 only, while the
    // drift list names both tracks.
    const RenderOptions options = parsed({"--boost", "10,20", "--align", "1.5", "--drift", "0,-20", "--boost", "5"});
    ASSERT_EQ(options.settings.mics.size(), 2u);
    EXPECT_EQ(options.settings.mics[0].options, (MicOptions{.boostDb = 5, .alignMs = 1.5f}));
    EXPECT_EQ(options.settings.mics[1].options, MicOptions{});
    EXPECT_EQ(options.settings.mics[0].driftPpm, 0.0);
    EXPECT_EQ(options.settings.mics[1].driftPpm, -20.0);
}

std::string joined(std::span<const int32_t> values, const std::string& separator)
{
    std::string text;
    // The separator goes in only once there is text before it: 0, 5 and 10 with "/" give "0/5/10",
    // and no values give an empty string.
    for (const int32_t value : values) text += (text.empty() ? "" : separator) + std::to_string(value);
    return text;
}

// Roff writes a minus sign as "\-".
std::string asRoff(std::string text)
{
    // The insertion pushes the minus one place on, so the search resumes two places on; from any
    // nearer it would find the same minus again and never end. In "-20" the minus moves from 0 to
    // 1 and the search goes on from 2.
    for (size_t at = text.find('-'); at != std::string::npos; at = text.find('-', at + 2)) text.insert(at, "\\");
    return text;
}

// The expected sentences are built from the tables, so a changed table fails here until the usage,
// the error texts and the manual page all say the same.
TEST(RenderOptions, TheTextsListTheAllowedValuesAndDefaultsOfTheTables)
{
    const std::string boosts = listInWords(kBoostsDb);
    const std::string targets = listInWords(kLoudnessTargetsDb);
    // Pins the wording to a literal first, because the expectations below are built with the same
    // function and would follow a change in it.
    ASSERT_EQ(boosts, "0, 5, 10, 15, 20, 25 or 30") << "the usage's way of listing values";
    // Cast to a whole number because std::to_string writes a floating-point value with six
    // decimals.
    const std::string maxAlignMs = std::to_string(static_cast<int32_t>(kMaxAlignMs));
    const std::string defaultBoost = std::to_string(MicOptions{}.boostDb);
    const std::string defaultTarget = std::to_string(SoundOptions{}.loudnessTargetDb);

    const std::string usage = kRenderUsage;
    // The line break at the end of each text makes sure nothing follows the default on its line.
    for (const std::string& line :
         {"each mic's boost: " + boosts + " (default " + defaultBoost + ")\n",
          "each mic's alignment delay in ms, 0 to " + maxAlignMs + " (default 0)\n",
          "loudness target: " + targets + " (default " + defaultTarget + ")\n"}) {
        EXPECT_NE(usage.find(line), std::string::npos) << line;
    }

    EXPECT_EQ(std::string(engine_texts::kBadBoost), "Boost must be one of " + joined(kBoostsDb, "/") + " dB.");
    EXPECT_EQ(std::string(engine_texts::kBadTarget),
              "The loudness target must be one of " + joined(kLoudnessTargetsDb, "/") + " dBFS.");

    // Read from the source tree by its full path, so the test doesn't depend on the directory it
    // runs in.
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/packaging/linux/corvane-render.1.in");
    std::string manual;
    for (std::string line; std::getline(in, line);) manual += line + '\n';
    // A file that can't be opened gives no lines, and stops the test here.
    ASSERT_FALSE(manual.empty());
    // Line breaks are kept in the text searched, so each phrase must stand on one line of the
    // page. Only the loudness values carry minus signs and need the roff form.
    for (const std::string& text :
         {"boost in the tracks' order: " + boosts + " dB (default " + defaultBoost + ")",
          "alignment delay, 0 to " + maxAlignMs + " ms (default 0)",
          "loudness target: " + asRoff(targets) + " LUFS (default " + asRoff(defaultTarget) + ")"}) {
        EXPECT_NE(manual.find(text), std::string::npos) << text;
    }
}

}  // namespace
