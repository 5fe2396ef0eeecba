// The loudness leveller and the look-ahead peak limiter.
#include "limiter_rescan.h"
#include "mix_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Checks the two last stages of MixBus, which levelAndLimit runs in place on a buffer: a slow gain
// that evens out loudness, then a limiter that holds peaks at the ceiling below, -1 dBFS. The
// leveller tests set its state directly and follow the gain chunk by chunk. The limiter tests
// share a set of generated signals and look at the ceiling, the delay and exact agreement with
// limitByRescan. Both stages carry state from call to call, so each case starts with a new MixBus.
constexpr float kCeiling = 0.891251f;

// A square wave's RMS equals its amplitude, so the chunk measures exactly levelDb. Half periods of
// 40 samples fit six whole cycles into 480, which leaves no DC offset.
std::vector<float> squareChunk(float levelDb)
{
    const float amplitude = std::pow(10.0f, levelDb / 20.0f);
    std::vector<float> chunk(480);
    for (size_t j = 0; j < chunk.size(); ++j) chunk[j] = (j / 40) % 2 == 0 ? amplitude : -amplitude;
    return chunk;
}

// With a -16 dBFS target the leveller learns the chunk's loudness only in speech (ten voiced blocks
// in a row) above -55 dB, and steps its gain by at most 0.3 dB per chunk toward a target limited to
// -12..+15.6 dB.
TEST(Leveller, LearnsInSpeechAndStepsTowardALimitedTarget)
{
    struct Case {
        const char* name;
        bool evenLoudness;
        float chunkDb;
        int32_t voicedBlocks;
        float learnedDb;
        float targetGainDb;
    };
    // The target gain is -16 minus the learned level: 14 for -30 dB, 24 limited to 15.6 for -40
    // dB, and -14 limited to -12 for -2 dB. Where nothing is learned, both values stay at 0.
    const Case cases[] = {
        {"quiet talker", true, -30.0f, 10, -30.0f, 14.0f},
        {"very quiet talker: +15.6, not +24", true, -40.0f, 25, -40.0f, 15.6f},
        {"loud talker: -12, not -14", true, -2.0f, 10, -2.0f, -12.0f},
        {"below -55 dB: not learned", true, -60.0f, 10, 0.0f, 0.0f},
        {"nine voiced blocks: not learned", true, -30.0f, 9, 0.0f, 0.0f},
        {"even loudness off", false, -30.0f, 10, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixBus bus;
        bus.configure(1, SoundOptions{.noiseRemoval = false, .balanceVoices = false, .evenLoudness = c.evenLoudness});
        // Set by hand because no mixBlock runs here to count voiced blocks.
        bus.automixer.voicedBlocks = c.voicedBlocks;
        // Sixty steps of 0.3 dB could cover 18 dB, enough to reach the largest target: 15.6 dB
        // takes 52 chunks.
        for (int chunk = 1; chunk <= 60; ++chunk) {
            std::vector<float> samples = squareChunk(c.chunkDb);
            bus.levelAndLimit(samples.data(), 480);
            // The size of the gain grows by 0.3 per chunk up to the size of the target, then takes
            // the target's sign. For -12 that is -3 after chunk 10 and -12 from chunk 40 on. Chunk
            // 1 already moves the gain, so learning has to come before the step.
            const float expectedGain = std::clamp(0.3f * static_cast<float>(chunk), -std::fabs(c.targetGainDb),
                                                  std::fabs(c.targetGainDb)) * (c.targetGainDb < 0 ? -1.0f : 1.0f);
            ASSERT_NEAR(bus.leveller.gainDb, expectedGain, 1e-4f) << "chunk " << chunk;
        }
        EXPECT_NEAR(bus.leveller.loudnessDb, c.learnedDb, 1e-3f);
        EXPECT_NEAR(bus.leveller.targetGainDb, c.targetGainDb, 1e-4f);
    }
}

TEST(Leveller, RampsTheGainAcrossTheChunk)
{
    MixBus bus;
    bus.configure(1, SoundOptions{.noiseRemoval = false, .balanceVoices = false, .evenLoudness = true});
    // The target is more than one step away, so this chunk must go from 6 to 6.3 dB and no
    // further.
    bus.leveller.gainDb = 6.0f;
    bus.leveller.targetGainDb = 10.0f;
    std::vector<float> chunk(480, 0.001f);  // -60 dB: nothing learned, the gain just steps
    std::vector<float> limited = chunk;
    bus.levelAndLimit(chunk.data(), 480);
    EXPECT_FLOAT_EQ(bus.leveller.gainDb, 6.3f);

    // Undo the limiter's 119-sample delay by comparing with a reference run of the ramped input.
    MixBus reference;
    // With the leveller off and only the limiter called, the reference gets its gain solely from
    // the ramp applied below.
    reference.configure(1, SoundOptions{.noiseRemoval = false, .balanceVoices = false, .evenLoudness = false});
    const float from = std::pow(10.0f, 6.0f / 20.0f);
    const float to = std::pow(10.0f, bus.leveller.gainDb / 20.0f);
    // The ramp is linear in amplitude, from about 1.995 to 2.065, not in decibels. Using i + 1
    // puts the first sample one step in and the last at the new gain. The order of the operations
    // matters, as the results are compared exactly.
    for (size_t i = 0; i < limited.size(); ++i) limited[i] *= from + static_cast<float>(i + 1) * ((to - from) / 480.0f);
    reference.limiter.process(limited.data(), 480);
    for (size_t i = 0; i < 480; ++i) ASSERT_EQ(chunk[i], limited[i]) << i;
}

std::vector<float> fullScaleNoise(size_t count)
{
    // The fixed seed gives the same samples on every run, so a failure can be repeated.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> samples(count);
    for (float& x : samples) x = dist(rng);
    return samples;
}

std::vector<float> squareWave(size_t count, size_t period, float amplitude)
{
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = (i % period) < period / 2 ? amplitude : -amplitude;
    return samples;
}

// Mostly quiet, with isolated spikes of random height and sign, some far beyond full scale.
std::vector<float> impulses(size_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> quiet(-0.05f, 0.05f);
    std::uniform_real_distribution<float> height(0.5f, 8.0f);
    std::uniform_int_distribution<int> gap(1, 700);
    std::vector<float> samples(count);
    for (float& x : samples) x = quiet(rng);
    // The gap is at least 1, so the loop always advances. Short gaps also put several spikes into
    // one limiter window.
    for (size_t i = static_cast<size_t>(gap(rng)); i < count; i += static_cast<size_t>(gap(rng))) {
        samples[i] = (rng() % 2 == 0 ? 1.0f : -1.0f) * height(rng);
    }
    return samples;
}

std::vector<float> loudRandom(size_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::uniform_real_distribution<float> scale(0.0f, 3.0f);
    std::vector<float> samples(count);
    float level = 1.0f;
    for (size_t i = 0; i < count; ++i) {
        // The level changes every 997 samples, anywhere from silence to three times full scale, so
        // the limiter has to both clamp down and recover. The first sample already draws a level.
        if (i % 997 == 0) level = scale(rng);
        samples[i] = dist(rng) * level;
    }
    return samples;
}

std::vector<float> fallingRamps(size_t count)
{
    // Strictly falling magnitudes keep every sample a candidate: the sliding maximum's fullest case.
    std::vector<float> samples(count);
    // Each ramp falls from 2.0 to about 0.206 over 300 samples, longer than the limiter's window,
    // then jumps back up.
    for (size_t i = 0; i < count; ++i) samples[i] = 2.0f - static_cast<float>(i % 300) * 0.006f;
    return samples;
}

struct Signal {
    const char* name;
    std::vector<float> samples;
};

std::vector<Signal> limiterSignals()
{
    constexpr size_t n = 96000;
    // Half periods of 120 and 119 samples put the sign changes right at the length of the
    // limiter's window and one sample short of it.
    return {
        {"full-scale noise", fullScaleNoise(n)},
        {"full-scale square, 100-sample period", squareWave(n, 100, 1.0f)},
        {"square at 4x full scale, 240-sample period", squareWave(n, 240, 4.0f)},
        {"square, 238-sample period", squareWave(n, 238, 1.5f)},
        {"single impulses", impulses(n, 1)},
        {"loud random", loudRandom(n, 2)},
        {"falling ramps", fallingRamps(n)},
    };
}

TEST(Limiter, NothingLeavesAboveTheCeiling)
{
    for (const Signal& signal : limiterSignals()) {
        SCOPED_TRACE(signal.name);
        MixBus bus;
        // With even loudness off, the leveller adds no gain and the peaks measured are the
        // limiter's own doing.
        bus.configure(1, SoundOptions{.noiseRemoval = false, .balanceVoices = false, .evenLoudness = false});
        std::vector<float> out = signal.samples;
        bus.levelAndLimit(out.data(), static_cast<uint32_t>(out.size()));
        float peak = 0.0f;
        for (float x : out) peak = std::max(peak, std::fabs(x));
        // The small margin covers float rounding when the gain is applied.
        EXPECT_LE(peak, kCeiling * (1.0f + 1e-6f));
        EXPECT_GT(peak, 0.8f) << "the limiter holds loud signals at the ceiling, not far below it";
    }
}

TEST(Limiter, DelaysBy119Samples)
{
    MixBus bus;
    bus.configure(1, SoundOptions{.noiseRemoval = false, .balanceVoices = false, .evenLoudness = false});
    std::vector<float> samples(480, 0.0f);
    // Below the ceiling, so it must come out unchanged, at 10 + 119 = 129.
    samples[10] = 0.5f;
    bus.levelAndLimit(samples.data(), 480);
    for (size_t i = 0; i < 480; ++i) EXPECT_EQ(samples[i], i == 129 ? 0.5f : 0.0f) << i;
}

// The sliding-window maximum must give the plain rescan's output bit for bit, in chunks of any size,
// NaN and infinities included.
TEST(Limiter, SlidingMaximumMatchesTheRescanBitForBit)
{
    std::vector<Signal> signals = limiterSignals();
    std::vector<float> nonFinite = loudRandom(20000, 9);
    nonFinite[5000] = std::numeric_limits<float>::quiet_NaN();
    // The two infinities are 100 samples apart, so for a while both lie inside one window.
    nonFinite[9000] = std::numeric_limits<float>::infinity();
    nonFinite[9100] = -std::numeric_limits<float>::infinity();
    signals.push_back({"NaN and infinities", nonFinite});

    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> chunkSize(1, 480);
    for (const Signal& signal : signals) {
        SCOPED_TRACE(signal.name);
        // The buses are used without configure: a limiter as constructed is already at unity gain.
        MixBus sliding;
        MixBus rescan;
        std::vector<float> a = signal.samples;
        std::vector<float> b = signal.samples;
        for (size_t start = 0; start < a.size();) {
            // Both versions get the same chunk borders, and the last chunk is cut to what remains.
            const uint32_t length = std::min<uint32_t>(chunkSize(rng), static_cast<uint32_t>(a.size() - start));
            sliding.limiter.process(a.data() + start, length);
            limitByRescan(rescan.limiter, b.data() + start, length);
            start += length;
        }
        // Compares bytes because a NaN never equals itself, and so that even the sign of a zero
        // has to match.
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&sliding.limiter.gain, &rescan.limiter.gain, sizeof(float)), 0);
        // Compared by value, so this also fails if the NaN input has turned the running sum into a
        // NaN.
        EXPECT_EQ(sliding.limiter.gainSum, rescan.limiter.gainSum);
        EXPECT_EQ(sliding.limiter.position, rescan.limiter.position);
    }
}

}  // namespace
