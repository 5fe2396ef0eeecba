#include "auto_align.h"
#include "alloc_counter.h"
#include "delay_estimate.h"
#include "fft.h"
#include "live_mix_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

// [SECTION] Signals
constexpr uint64_t kCount = kAutoAlignFrames;
constexpr size_t kMargin = 3000;  // source samples before and after, so any lag up to it stays inside

// Amplitude, not power, so 20 dB is a factor of ten: -20 dB gives 0.1 and -50 dB about 0.00316.
double amplitudeForDb(double db) { return std::pow(10.0, db / 20.0); }

// Random signs: white, broadband, and of exactly known RMS.
std::vector<float> broadband(size_t count, uint32_t seed, double amplitude)
{
    std::mt19937 rng(seed);
    std::vector<float> samples(count);
    // Just the sign is random. Every sample has the same magnitude, so the RMS equals the
    // amplitude whatever the seed.
    for (float& s : samples) s = static_cast<float>((rng() & 1u) != 0 ? amplitude : -amplitude);
    return samples;
}

// What a mic hears `lag` samples later than the source's reference point.
std::vector<float> heardLater(const std::vector<float>& source, int64_t lag, uint64_t count = kCount)
{
    std::vector<float> out(count);
    // With lag 24, out[24] reads source[3000], the sample a copy with lag 0 holds at index 0. The
    // sum is made signed before the lag is taken off, because lags can be negative. A lag beyond
    // kMargin either way would read outside a source made by loudSource.
    for (uint64_t n = 0; n < count; ++n) out[n] = source[static_cast<size_t>(static_cast<int64_t>(kMargin + n) - lag)];
    return out;
}

// The default seed gives the same samples on each call, so copies cut from separate calls still
// match each other. At 0.1 the level is -20 dBFS.
std::vector<float> loudSource(uint32_t seed = 1) { return broadband(kCount + 2 * kMargin, seed, 0.1); }

}  // namespace

// [SECTION] FFT
namespace {

// The definition summed term by term, n * n steps, as an independent reference. Neither direction
// divides by n, so a forward pass followed by an inverse one would return n times the input.
std::vector<std::complex<double>> directDft(const std::vector<std::complex<double>>& x, bool inverse)
{
    const size_t n = x.size();
    const double sign = inverse ? 1.0 : -1.0;
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        for (size_t m = 0; m < n; ++m) {
            // Taking k * m modulo n keeps the angle below one full turn, where sine and cosine
            // lose less precision; the value is the same because the factor repeats every n steps.
            const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>(k * m % n) / static_cast<double>(n);
            out[k] += x[m] * std::complex<double>(std::cos(angle), std::sin(angle));
        }
    }
    return out;
}

}  // namespace

TEST(FftInPlace, MatchesADirectDftUnscaledInBothDirections)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (size_t n : {2u, 8u, 64u, 512u}) {
        for (bool inverse : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "n " << n << (inverse ? " inverse" : " forward"));
            std::vector<std::complex<double>> values(n);
            for (auto& v : values) v = {uniform(rng), uniform(rng)};
            // Has to come before fftInPlace, which overwrites its input.
            const auto expected = directDft(values, inverse);
            fftInPlace(values, inverse);
            for (size_t k = 0; k < n; ++k) {
                EXPECT_NEAR(values[k].real(), expected[k].real(), 1e-9) << "bin " << k;
                EXPECT_NEAR(values[k].imag(), expected[k].imag(), 1e-9) << "bin " << k;
            }
        }
    }
}

TEST(FftInPlace, LeavesLengthsItCannotTransformUnchanged)
{
    // 1 has nothing to transform; 12 is no power of two and must not be scrambled or overrun.
    for (size_t n : {0u, 1u, 12u}) {
        SCOPED_TRACE(::testing::Message() << "n " << n);
        std::vector<std::complex<double>> values(n);
        // Every element differs, so even a mere reordering of the values would show in the exact
        // comparison below.
        for (size_t i = 0; i < n; ++i) values[i] = {static_cast<double>(i) + 0.5, -static_cast<double>(i)};
        const auto before = values;
        fftInPlace(values, false);
        EXPECT_EQ(values, before);
    }
}

// [SECTION] estimateDelay
TEST(EstimateDelay, FindsTheLagOfShiftedBroadbandCopies)
{
    struct Case {
        const char* name;
        int64_t lag;
        // The average of the copies 24 and 25 samples late lies halfway between them, at 24.5,
        // which tests that the estimate resolves fractions of a sample.
        bool halfSampleLater;  // average with the next older sample: half a sample more delay
        double expectedLag;
    };
    // A positive lag means the other mic heard the sound after the reference. The largest, 1000
    // either way, stays inside the search range of 1440 samples, 30 ms at 48 kHz.
    const Case cases[] = {
        {"other 24 later", 24, false, 24.0},
        {"other 24 earlier", -24, false, -24.0},
        {"same time", 0, false, 0.0},
        {"other 24.5 later", 24, true, 24.5},
        {"other 1000 later", 1000, false, 1000.0},
        {"other 1000 earlier", -1000, false, -1000.0},
    };
    const std::vector<float> source = loudSource();
    const std::vector<float> reference = heardLater(source, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> other = heardLater(source, c.lag);
        if (c.halfSampleLater) {
            const std::vector<float> older = heardLater(source, c.lag + 1);
            for (size_t n = 0; n < other.size(); ++n) other[n] = 0.5f * (other[n] + older[n]);
        }
        const DelayEstimate e = estimateDelay(reference.data(), other.data(), kCount, 1440, 48000);
        EXPECT_TRUE(e.found);
        EXPECT_NEAR(e.lagSamples, c.expectedLag, 0.05);
        EXPECT_GT(e.peak, 0.3);
        EXPECT_LE(e.peak, 1.0 + 1e-9);
        // The unrelated signals further down must stay below this same 1.8, so matches and
        // non-matches are held to opposite sides of it.
        EXPECT_GE(e.margin, 1.8);
        // Windows are 4096 samples long and start every 2048: (288000 - 4096) / 2048 is 138 whole
        // steps, plus the first window makes 139. The remainder at the end is left out.
        EXPECT_EQ(e.windows, 139u);
        EXPECT_NEAR(e.referenceRms, 0.1, 1e-6);
    }
}

TEST(EstimateDelay, NeedsEnoughUsableSound)
{
    const std::vector<float> source = loudSource();
    const std::vector<float> loud = heardLater(source, 0);
    const std::vector<float> loudLater = heardLater(source, 24);
    const std::vector<float> silence(kCount, 0.0f);
    // Loud only where the first 7 windows look: the whole recording is loud enough, the windows not.
    std::vector<float> sevenWindows = loud, sevenWindowsLater = loudLater;
    // The eighth window starts at 7 * 2048 = 14336 and so hears nothing but zeros. The seventh,
    // from 12288, is still half loud. Over the whole 6 s the RMS is about 0.022, far above the
    // 0.002 floor.
    std::fill(sevenWindows.begin() + 14336, sevenWindows.end(), 0.0f);
    std::fill(sevenWindowsLater.begin() + 14336, sevenWindowsLater.end(), 0.0f);
    // Ten windows above the floor, yet the whole 6 s below it.
    std::vector<float> faintBurst(kCount, 0.0f);
    // The burst has an amplitude of 0.003, above the 0.002 floor, and fills ten windows
    // completely, the tenth ending at 18432 + 4096 = 22528. Spread over 288000 samples the RMS
    // drops to about 0.0008, so the level of the whole recording must rule it out before any
    // window counts.
    for (size_t n = 0; n < 22528; ++n) faintBurst[n] = 0.03f * loudLater[n];

    struct Case {
        const char* name;
        const float* reference;
        const float* other;
        uint64_t count;
        uint32_t maxLag;
        uint32_t sampleRate;
        bool found;
        uint64_t windows;
    };
    // Each unusable input must come back as not found instead of being read. The last three rows
    // pin the minimum: 4096 + 6 * 2048 samples hold seven windows, one too few, and one more step
    // of 2048 gives the eighth.
    const Case cases[] = {
        {"silent other", loud.data(), silence.data(), kCount, 1440, 48000, false, 0},
        {"silent reference", silence.data(), loudLater.data(), kCount, 1440, 48000, false, 0},
        {"faint burst in a quiet 6 s", loud.data(), faintBurst.data(), kCount, 1440, 48000, false, 0},
        {"shorter than one window", loud.data(), loudLater.data(), 4095, 1440, 48000, false, 0},
        {"no reference", nullptr, loudLater.data(), kCount, 1440, 48000, false, 0},
        {"no other", loud.data(), nullptr, kCount, 1440, 48000, false, 0},
        {"no sample rate", loud.data(), loudLater.data(), kCount, 1440, 0, false, 0},
        {"no lag range", loud.data(), loudLater.data(), kCount, 0, 48000, false, 0},
        {"7 windows in all", loud.data(), loudLater.data(), 4096 + 6 * 2048, 1440, 48000, false, 7},
        {"7 loud windows in 6 s", sevenWindows.data(), sevenWindowsLater.data(), kCount, 1440, 48000, false, 7},
        {"8 windows in all", loud.data(), loudLater.data(), 4096 + 7 * 2048, 1440, 48000, true, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DelayEstimate e = estimateDelay(c.reference, c.other, c.count, c.maxLag, c.sampleRate);
        EXPECT_EQ(e.found, c.found);
        EXPECT_EQ(e.windows, c.windows);
        if (c.found) {
            EXPECT_NEAR(e.lagSamples, 24.0, 0.05);
        } else {
            // With too little sound the results stay at zero. Unrelated sound is different: there
            // the peak and margin are measured and reported although nothing is found.
            EXPECT_EQ(e.peak, 0.0);
            EXPECT_EQ(e.margin, 0.0);
            EXPECT_EQ(e.lagSamples, 0.0);
        }
    }
}

// Both signals are loud in all 139 windows, so the only thing left to reject them is the weak peak
// and its small margin.
TEST(EstimateDelay, UnrelatedSoundIsNoMatch)
{
    const std::vector<float> a = broadband(kCount, 11, 0.1);
    const std::vector<float> b = broadband(kCount, 12, 0.1);
    const DelayEstimate e = estimateDelay(a.data(), b.data(), kCount, 1440, 48000);
    EXPECT_FALSE(e.found);
    EXPECT_EQ(e.windows, 139u);
    EXPECT_LT(e.peak, 0.05);
    EXPECT_GE(e.margin, 1.0);  // the peak is the highest value, so never below what is left
    EXPECT_LT(e.margin, 1.8);
}

// [SECTION] A run on a live mix
namespace {

class AutoAlignRun : public ::testing::Test {
protected:
    void makeMix(size_t mics)
    {
        MixRequest request;
        for (size_t i = 0; i < mics; ++i) request.mics.push_back({static_cast<int32_t>(i), {}});
        request.outputIndex = 0;
        request.sound.noiseRemoval = request.sound.mixNoiseRemoval = false;
        ASSERT_EQ(prepareLiveMix(mix, request), PrepareFailure::none);
    }

    // A finished recording: mic j heard the source lags[j] samples after mic 1's reference point.
    void record(const std::vector<std::vector<float>>& recordings)
    {
        ASSERT_TRUE(prepareAutoAlignRecording(mix));
        for (size_t j = 0; j < recordings.size(); ++j) mix.channels[j]->autoAlign.recording = recordings[j];
        mix.autoAlign.recordedFrames = kCount;
        mix.autoAlign.progressFrames = kCount;
        mix.autoAlign.state.store(static_cast<uint32_t>(AutoAlignState::Recorded), std::memory_order_release);
    }

    // Takes at most one delay per mic, since each entry indexes a channel directly.
    void setDelays(const std::vector<uint32_t>& delays)
    {
        for (size_t j = 0; j < delays.size(); ++j) mix.channels[j]->alignDelaySamples = delays[j];
    }

    std::vector<uint32_t> delays() const
    {
        std::vector<uint32_t> out;
        for (const auto& channel : mix.channels) out.push_back(channel->alignDelaySamples.load());
        return out;
    }

    void releaseMix()
    {
        releaseAutoAlignRecordings(mix);
        releaseLiveMix(mix);
    }

    // Also runs when a failed ASSERT ends a test early. After a table of cases the mix has been
    // released already, so releasing it a second time must do no harm.
    void TearDown() override { releaseMix(); }

    LiveMix mix;
};

// Every recording is cut from the same source, so each pair matches and differs only in its lag.
std::vector<std::vector<float>> recordingsWithLags(const std::vector<int64_t>& lags)
{
    const std::vector<float> source = loudSource();
    std::vector<std::vector<float>> out;
    for (int64_t lag : lags) out.push_back(heardLater(source, lag));
    return out;
}

}  // namespace

TEST_F(AutoAlignRun, PrepareGivesEveryMicAZeroedRecordingAndPublishesRecording)
{
    makeMix(3);
    // What the last run left behind.
    mix.autoAlign.interrupted = true;
    mix.autoAlign.recordedFrames = 5;
    mix.autoAlign.progressFrames = 5;
    mix.autoAlign.outcome.result = AutoAlignResult::aligned;
    mix.autoAlign.outcome.delaysMs = {0.5, 0.0};
    mix.channels[1]->autoAlign.recording.assign(10, 0.5f);

    ASSERT_TRUE(prepareAutoAlignRecording(mix));
    for (const auto& channel : mix.channels) {
        ASSERT_EQ(channel->autoAlign.recording.size(), kAutoAlignFrames);
        EXPECT_TRUE(std::all_of(channel->autoAlign.recording.begin(), channel->autoAlign.recording.end(),
                                [](float s) { return s == 0.0f; }));
    }
    EXPECT_EQ(mix.autoAlign.targetFrames, 288000u);
    EXPECT_EQ(mix.autoAlign.recordedFrames, 0u);
    EXPECT_EQ(mix.autoAlign.progressFrames.load(), 0u);
    EXPECT_FALSE(mix.autoAlign.interrupted.load());
    EXPECT_EQ(mix.autoAlign.outcome.result, AutoAlignResult::none);
    EXPECT_TRUE(mix.autoAlign.outcome.delaysMs.empty());
    EXPECT_EQ(mix.autoAlign.state.load(), static_cast<uint32_t>(AutoAlignState::Recording));

    releaseAutoAlignRecordings(mix);
    for (const auto& channel : mix.channels) {
        EXPECT_TRUE(channel->autoAlign.recording.empty());
        EXPECT_EQ(channel->autoAlign.recording.capacity(), 0u);
    }
}

TEST_F(AutoAlignRun, PrepareWithoutMemoryLeavesNoRecordingAndStaysIdle)
{
    makeMix(3);
    alloc_counter::failAllocationAfter(2, kAutoAlignFrames * sizeof(float));  // the third recording
    EXPECT_FALSE(prepareAutoAlignRecording(mix));
    alloc_counter::cancelAllocationFailure();
    for (const auto& channel : mix.channels) EXPECT_EQ(channel->autoAlign.recording.capacity(), 0u);
    EXPECT_EQ(mix.autoAlign.state.load(), static_cast<uint32_t>(AutoAlignState::Idle));
    EXPECT_EQ(mix.autoAlign.targetFrames, 0u);
}

TEST_F(AutoAlignRun, SetsDelaysSoEveryMicLinesUpWithTheLatest)
{
    struct Case {
        const char* name;
        std::vector<int64_t> recordedLags;  // against mic 1, as the recordings hold them
        std::vector<uint32_t> delaysInForce;
        std::vector<uint32_t> expectedDelays;
    };
    const Case cases[] = {
        {"mic 2 hears 24 later", {0, 24}, {0, 0}, {24, 0}},
        {"mic 2 hears 24 earlier", {0, -24}, {0, 0}, {0, 24}},
        {"mic 3 needs more than 30 ms", {0, -1000, 1000}, {0, 0, 0}, {1000, 1440, 0}},
        // Run again after the first run: the recordings line up already, and the alignment stays.
        {"again after 24 later", {0, 0}, {24, 0}, {24, 0}},
        {"again after the 30 ms limit", {0, -560, 0}, {1000, 1440, 0}, {1000, 1440, 0}},
        {"stale delays replaced", {0, 24}, {300, 700}, {0, 376}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeMix(c.recordedLags.size());
        setDelays(c.delaysInForce);
        const auto recordings = recordingsWithLags(c.recordedLags);
        double worstPeak = 1.0, worstMargin = 1e9;
        for (size_t j = 1; j < recordings.size(); ++j) {
            const DelayEstimate e = estimateDelay(recordings[0].data(), recordings[j].data(), kCount, 1440, 48000);
            worstPeak = std::min(worstPeak, e.peak);
            worstMargin = std::min(worstMargin, e.margin);
        }
        record(recordings);

        analyseAutoAlign(mix);
        const AutoAlignOutcome& outcome = mix.autoAlign.outcome;
        EXPECT_EQ(outcome.result, AutoAlignResult::aligned);
        EXPECT_EQ(delays(), c.expectedDelays);
        std::vector<double> expectedMs;
        for (const uint32_t frames : c.expectedDelays) expectedMs.push_back(frames * 1000.0 / 48000.0);
        EXPECT_EQ(outcome.delaysMs, expectedMs);
        EXPECT_EQ(outcome.worstPeak, worstPeak);
        EXPECT_EQ(outcome.worstMargin, worstMargin);
        releaseMix();
    }
}

TEST_F(AutoAlignRun, AFailedMatchSaysWhyAndKeepsTheDelays)
{
    const double loud = amplitudeForDb(-20.0);
    const double quiet = amplitudeForDb(-50.0);  // above the 0.002 floor, below -45 dBFS
    const std::vector<float> silence(kCount, 0.0f);
    const std::vector<float> source = loudSource();

    struct Case {
        const char* name;
        std::vector<std::vector<float>> recordings;
        AutoAlignResult expected;
        size_t micNumber;  // the mic that didn't match mic 1
        double referenceDb;  // mic 1's level and the other's, -99 for silence
        double otherDb;
        uint64_t windows;
    };
    const Case cases[] = {
        {"mic 2 silent", {broadband(kCount, 1, loud), silence}, AutoAlignResult::heardNothing, 2, -20.0, -99.0, 0},
        {"mic 1 silent", {silence, broadband(kCount, 2, loud)}, AutoAlignResult::heardNothing, 2, -99.0, -20.0, 0},
        {"both quiet, unrelated", {broadband(kCount, 1, quiet), broadband(kCount, 2, quiet)},
         AutoAlignResult::tooQuiet, 2, -50.0, -50.0, 139},
        {"mic 1 quiet, unrelated", {broadband(kCount, 1, quiet), broadband(kCount, 2, loud)},
         AutoAlignResult::tooQuiet, 2, -50.0, -20.0, 139},
        {"both loud, unrelated", {broadband(kCount, 1, loud), broadband(kCount, 2, loud)}, AutoAlignResult::noMatch,
         2, -20.0, -20.0, 139},
        {"mic 3 unrelated", {heardLater(source, 0), heardLater(source, 24), broadband(kCount, 3, loud)},
         AutoAlignResult::noMatch, 3, -20.0, -20.0, 139},
    };
    auto levelDb = [](double rms) { return rms > 1e-9 ? 20.0 * std::log10(rms) : -99.0; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeMix(c.recordings.size());
        std::vector<uint32_t> before{7, 3, 5};
        before.resize(c.recordings.size());
        setDelays(before);
        record(c.recordings);

        analyseAutoAlign(mix);
        const AutoAlignOutcome& outcome = mix.autoAlign.outcome;
        EXPECT_EQ(outcome.result, c.expected);
        EXPECT_EQ(outcome.micNumber, c.micNumber);
        EXPECT_TRUE(outcome.delaysMs.empty());
        const DelayEstimate& e = outcome.match;
        EXPECT_FALSE(e.found);
        EXPECT_NEAR(levelDb(e.referenceRms), c.referenceDb, 0.05);
        EXPECT_NEAR(levelDb(e.otherRms), c.otherDb, 0.05);
        EXPECT_EQ(e.windows, c.windows);
        if (c.windows == 0) {
            EXPECT_EQ(e.peak, 0.0);
            EXPECT_EQ(e.margin, 0.0);
        } else {  // some match of unrelated sound: a low peak hardly above the rest
            EXPECT_LT(e.peak, 0.1);
            EXPECT_GE(e.margin, 1.0);
            EXPECT_LT(e.margin, 2.0);
        }
        EXPECT_EQ(delays(), before);
        releaseMix();
    }
}

TEST_F(AutoAlignRun, ABrokenRunIsNotAnalysed)
{
    struct Case {
        const char* name;
        size_t mics;
        bool interrupted;
        uint64_t target;
        size_t shortRecordingMic;  // 0: none
        AutoAlignResult expected;
    };
    const Case cases[] = {
        {"a mic dropped out", 2, true, kCount, 0, AutoAlignResult::droppedOut},
        {"dropped out comes first", 2, true, 0, 2, AutoAlignResult::droppedOut},
        {"one mic left", 1, false, kCount, 0, AutoAlignResult::micsChanged},
        {"no target", 2, false, 0, 0, AutoAlignResult::micsChanged},
        {"a recording cut short", 3, false, kCount, 3, AutoAlignResult::didntFinish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeMix(c.mics);
        const std::vector<uint32_t> before(c.mics, 11);
        setDelays(before);
        // Recordings that would match, so only the broken run stops the analysis.
        record(recordingsWithLags(std::vector<int64_t>(c.mics, 24)));
        mix.autoAlign.interrupted = c.interrupted;
        mix.autoAlign.targetFrames = c.target;
        if (c.shortRecordingMic != 0) mix.channels[c.shortRecordingMic - 1]->autoAlign.recording.resize(kCount - 1);
        mix.autoAlign.outcome.result = AutoAlignResult::aligned;

        analyseAutoAlign(mix);
        EXPECT_EQ(mix.autoAlign.outcome.result, c.expected);
        EXPECT_EQ(delays(), before);
        releaseMix();
    }
}

TEST_F(AutoAlignRun, AnalysisWithoutMemorySaysSoAndKeepsTheDelays)
{
    makeMix(2);
    setDelays({9, 4});
    record(recordingsWithLags({0, 24}));
    alloc_counter::failAllocationAfter(0, 8192 * sizeof(std::complex<double>));  // a work array
    analyseAutoAlign(mix);
    alloc_counter::cancelAllocationFailure();
    EXPECT_EQ(mix.autoAlign.outcome.result, AutoAlignResult::outOfMemory);
    EXPECT_EQ(delays(), (std::vector<uint32_t>{9, 4}));
}
