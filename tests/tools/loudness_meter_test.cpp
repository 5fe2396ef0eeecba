// The program's own loudness meter (the Windows build's) against libebur128 (the Linux build's) on
// the same signals: they must read the same, gating included.
#include "loudness_meter.h"
#include "mix_loudness.h"
#include "test_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace {

constexpr size_t kRate = 48000;

std::vector<float> sine(double hz, double dbfs, double seconds)
{
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    for (size_t n = 0; n < out.size(); ++n) {
        out[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(n) / kRate));
    }
    return out;
}

// Talk-like: noise bursts at changing levels with pauses, so both gates have work to do.
std::vector<float> bursts()
{
    std::vector<float> out = noise(30 * kRate, 0.5f, 7);
    const float levels[] = {1.0f, 0.3f, 0.0f, 0.05f, 0.8f, 0.0f, 0.01f, 0.6f};
    for (size_t n = 0; n < out.size(); ++n) out[n] *= levels[(n / (kRate * 3 / 4)) % std::size(levels)];
    return out;
}

struct Case {
    const char* name;
    std::function<std::vector<float>()> signal;
};

}  // namespace

TEST(LoudnessMeter, ReadsAsLibebur128)
{
    const Case cases[] = {
        {"1 kHz at -20 dBFS", [] { return sine(1000, -20, 10); }},
        {"60 Hz at -10 dBFS (under the high pass)", [] { return sine(60, -10, 5); }},
        {"8 kHz at -30 dBFS (on the shelf)", [] { return sine(8000, -30, 5); }},
        {"bursts and pauses", bursts},
        {"quiet noise near the absolute gate", [] { return noise(10 * kRate, 0.0005f, 3); }},
        {"silence", [] { return std::vector<float>(5 * kRate, 0.0f); }},
        {"shorter than one block", [] { return sine(1000, -20, 0.3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> signal = c.signal();
        LoudnessMeter own;
        MixLoudness reference;
        // In the renderer's 10 ms blocks.
        for (size_t at = 0; at < signal.size(); at += 480) {
            const auto frames = static_cast<uint32_t>(std::min<size_t>(480, signal.size() - at));
            own.add(signal.data() + at, frames);
            reference.add(signal.data() + at, frames);
        }
        const double expected = reference.integratedLufs();
        if (std::isinf(expected)) {
            EXPECT_EQ(own.integratedLufs(), expected);
        } else {
            EXPECT_NEAR(own.integratedLufs(), expected, 0.001);
        }
    }
}

TEST(LoudnessMeter, ReadsASineAsTheStandardSays)
{
    // BS.1770: a 1 kHz sine at -20 dBFS in one channel reads -23.0 LUFS (the formula's -0.691 cancels
    // the K-weighting's gain at 1 kHz; a sine's mean square is 3 dB under its peak).
    LoudnessMeter meter;
    const std::vector<float> signal = sine(997, -20, 10);
    meter.add(signal.data(), static_cast<uint32_t>(signal.size()));
    EXPECT_NEAR(meter.integratedLufs(), -23.0, 0.1);
}
