// The words each outcome of the engine and the signal path is shown in: the texts table is the one
// place they are written, so the sentences the views, the shell and corvane-render show are held here.
#include "engine_texts.h"
#include "platform_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

// Compares each fault's text with a table, then walks the enum to show that the table has a case
// for each kind. Sentences held in the texts table under a constant are looked up with text(); the
// others are spelled out here, so a change of wording has to be made in both places.
TEST(EngineTexts, EveryEngineFaultHasItsWords)
{
    struct Case {
        EngineFault fault;
        std::string words;
    };
    // micIndex counts from 0 and the sentence from 1: index 0 reads "Mic 1" and index 11 reads
    // "Mic 12". A mic that fails to start is reported without its number, so index 1 leaves no
    // trace in the words. The kinds badSoundChoice and prepareFailed take their words from the
    // nested sound or prepare value, hence several rows for each.
    const Case cases[] = {
        {{.kind = EngineFaultKind::none}, ""},
        {{.kind = EngineFaultKind::audioOpenFailed}, text(texts::kAudioOpenFailed)},
        {{.kind = EngineFaultKind::devicesNotListed}, text(texts::kDevicesNotListed)},
        {{.kind = EngineFaultKind::alreadyMixing}, "Corvane is already mixing."},
        {{.kind = EngineFaultKind::noMics}, "Pick at least one mic."},
        {{.kind = EngineFaultKind::noCableOutput}, text(texts::kPickCableOutput)},
        {{.kind = EngineFaultKind::micGone}, "One of the picked mics isn't there any more. Refresh and pick again."},
        {{.kind = EngineFaultKind::badSoundChoice, .sound = SoundFault::boost},
         "Boost must be one of 0/5/10/15/20/25/30 dB."},
        {{.kind = EngineFaultKind::badSoundChoice, .sound = SoundFault::loudnessTarget},
         "The loudness target must be one of -14/-16/-18/-20 dBFS."},
        {{.kind = EngineFaultKind::prepareFailed, .prepare = PrepareFailure::outOfMemory}, "Out of memory."},
        {{.kind = EngineFaultKind::prepareFailed, .prepare = PrepareFailure::unexpectedFrameSize},
         "Noise removal reported an unexpected frame size."},
        {{.kind = EngineFaultKind::prepareFailed, .prepare = PrepareFailure::noiseRemovalFailed},
         "Noise removal couldn't start."},
        {{.kind = EngineFaultKind::micOpenFailed, .micIndex = 0},
         "Mic 1 couldn't be opened. Is another app using it exclusively?"},
        {{.kind = EngineFaultKind::micOpenFailed, .micIndex = 11},
         "Mic 12 couldn't be opened. Is another app using it exclusively?"},
        {{.kind = EngineFaultKind::cableOpenFailed}, text(texts::kCableOpenFailed)},
        {{.kind = EngineFaultKind::micStartFailed, .micIndex = 1}, "A mic couldn't be started."},
        {{.kind = EngineFaultKind::cableStartFailed}, text(texts::kCableStartFailed)},
        {{.kind = EngineFaultKind::notMixing}, "Start mixing before Auto-Align."},
        {{.kind = EngineFaultKind::tooFewMics}, "Auto-Align needs two or more mics."},
        {{.kind = EngineFaultKind::autoAlignRunning}, "Auto-Align is already running."},
        {{.kind = EngineFaultKind::outOfMemory}, "Out of memory."},
    };
    // Filled from the rows as they run, so a kind counts as covered only when a row really used
    // it.
    std::set<EngineFaultKind> covered;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(engineFaultText(c.fault), c.words);
        covered.insert(c.fault.kind);
    }
    // A kind added without words (or without a case here) shows.
    for (int kind = 0; kind <= static_cast<int>(EngineFaultKind::outOfMemory); ++kind) {
        // The walk goes by number from 0 to outOfMemory, so it relies on the kinds being numbered
        // without gaps and on outOfMemory staying the last one. A kind placed after it would not
        // be visited.
        EXPECT_TRUE(covered.contains(static_cast<EngineFaultKind>(kind))) << "kind " << kind;
    }
}

// An Auto-Align match with the figures it saw: levels as RMS, from dBFS.
DelayEstimate match(double peak, double margin, double referenceDb, double otherDb, uint64_t windows)
{
    // Inverts the dBFS figure: -20 dB gives 10^(-20/20) = 0.1. From -99 down it gives exactly 0,
    // digital silence, which the "heard nothing" row expects to see printed as -99.0 rather than
    // as minus infinity.
    auto rms = [](double db) { return db <= -99.0 ? 0.0 : std::pow(10.0, db / 20.0); };
    DelayEstimate e;
    e.peak = peak;
    e.margin = margin;
    e.referenceRms = rms(referenceDb);
    e.otherRms = rms(otherDb);
    e.windows = windows;
    return e;
}

// For the outcomes that carry no delays. micNumber counts from 1, unlike the engine fault's
// micIndex: 3 is shown as "mic 3". The results whose words name no mic and no figures can leave
// the defaults.
AutoAlignOutcome outcome(AutoAlignResult result, size_t micNumber = 0, DelayEstimate e = {})
{
    AutoAlignOutcome o;
    o.result = result;
    o.micNumber = micNumber;
    o.match = e;
    return o;
}

// For the successful outcome, which carries one delay per mic in mic order, and the worst peak and
// margin in place of a single match.
AutoAlignOutcome aligned(std::vector<double> delaysMs, double worstPeak, double worstMargin)
{
    AutoAlignOutcome o;
    o.result = AutoAlignResult::aligned;
    o.delaysMs = std::move(delaysMs);
    o.worstPeak = worstPeak;
    o.worstMargin = worstMargin;
    return o;
}

// Holds the sentence of each Auto-Align result, with the figures appended to it, by the same means
// as the engine faults: a table of rows, then a walk through the enum that finds a result without
// a row.
TEST(EngineTexts, EveryAutoAlignOutcomeHasItsWords)
{
    const std::string tooQuiet = text(texts::kAutoAlignTooQuiet);
    struct Case {
        const char* name;
        AutoAlignOutcome outcome;
        std::string words;
    };
    // The inputs have more digits than the words, so the rounding is tested too: peaks get three
    // decimals (0.41234 becomes 0.412), margins two (3.104 becomes 3.10) and levels one. The delay
    // 1000 / 48.0 is 1000 samples at 48 kHz in milliseconds, 20.8333, shown as +20.83. A delay of
    // zero keeps its plus sign. Only the three results that judged a match show levels and
    // windows.
    const Case cases[] = {
        {"none", outcome(AutoAlignResult::none), ""},
        {"aligned", aligned({0.5, 0.0}, 0.41234, 3.104),
         "Aligned: mic 1 +0.50 ms mic 2 +0.00 ms (peak 0.412, margin 3.10x)"},
        {"aligned, three mics", aligned({1000 / 48.0, 30.0, 0.0}, 0.9, 12.0),
         "Aligned: mic 1 +20.83 ms mic 2 +30.00 ms mic 3 +0.00 ms (peak 0.900, margin 12.00x)"},
        {"heard nothing", outcome(AutoAlignResult::heardNothing, 2, match(0.0, 0.0, -20.0, -99.0, 0)),
         "Auto-Align heard nothing: talk the whole time it runs. (peak 0.000, margin 0.00x, levels -20.0/-99.0 dBFS, "
         "0 windows)"},
        {"too quiet", outcome(AutoAlignResult::tooQuiet, 2, match(0.0312, 1.274, -50.0, -20.0, 139)),
         tooQuiet + " (peak 0.031, margin 1.27x, levels -50.0/-20.0 dBFS, 139 windows)"},
        {"no match", outcome(AutoAlignResult::noMatch, 3, match(0.0451, 1.5, -20.0, -20.0, 139)),
         "Auto-Align couldn't match mic 3 to mic 1. Talk steadily, closer to both mics, and try again. (peak 0.045, "
         "margin 1.50x, levels -20.0/-20.0 dBFS, 139 windows)"},
        {"dropped out", outcome(AutoAlignResult::droppedOut),
         "Auto-Align didn't finish: a mic dropped out during it. Try again."},
        {"mics changed", outcome(AutoAlignResult::micsChanged),
         "Auto-Align didn't finish: the mics changed during it."},
        {"didn't finish", outcome(AutoAlignResult::didntFinish), "Auto-Align didn't finish. Try again."},
        {"out of memory", outcome(AutoAlignResult::outOfMemory), "Out of memory."},
    };
    std::set<AutoAlignResult> covered;
    for (const Case& c : cases) {
        // Traced by name, since several sentences here are long and differ mainly in their
        // figures.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(autoAlignText(c.outcome), c.words);
        covered.insert(c.outcome.result);
    }
    // As with the fault kinds, this needs results numbered without gaps and outOfMemory last.
    for (int result = 0; result <= static_cast<int>(AutoAlignResult::outOfMemory); ++result) {
        EXPECT_TRUE(covered.contains(static_cast<AutoAlignResult>(result))) << "result " << result;
    }
}

// These two functions return C strings, with a null pointer for "none" where engineFaultText gives
// an empty string. A caller has to test for null before building a std::string from one.
// EXPECT_STREQ compares the characters; EXPECT_EQ on two pointers would compare addresses.
TEST(EngineTexts, PrepareFailuresAndSoundFaultsHaveTheirWords)
{
    EXPECT_EQ(prepareFailureText(PrepareFailure::none), nullptr);
    EXPECT_STREQ(prepareFailureText(PrepareFailure::outOfMemory), "Out of memory.");
    EXPECT_STREQ(prepareFailureText(PrepareFailure::unexpectedFrameSize),
                 "Noise removal reported an unexpected frame size.");
    EXPECT_STREQ(prepareFailureText(PrepareFailure::noiseRemovalFailed), "Noise removal couldn't start.");
    EXPECT_EQ(soundFaultText(SoundFault::none), nullptr);
    EXPECT_STREQ(soundFaultText(SoundFault::boost), "Boost must be one of 0/5/10/15/20/25/30 dB.");
    EXPECT_STREQ(soundFaultText(SoundFault::loudnessTarget),
                 "The loudness target must be one of -14/-16/-18/-20 dBFS.");
}

}  // namespace
