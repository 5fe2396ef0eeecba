// Sizing a live mix: every failure says why in the program's own words and leaves the mix idle.
#include "alloc_counter.h"
#include "denoiser.h"
#include "prepared_mix.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void expectIdle(LiveMix& mix)
{
    EXPECT_TRUE(mix.channels.empty());
    EXPECT_FALSE(mix.micDenoiseActive);
    EXPECT_FALSE(mix.mixDenoiseActive);
    EXPECT_EQ(mix.mixDenoiser.state, nullptr);
    EXPECT_EQ(mix.mixDenoiser.inFifo.capacity(), 0u);
    EXPECT_TRUE(mix.denoiseScratchIn.empty());
    EXPECT_TRUE(mix.blockPointers.empty());
    EXPECT_TRUE(mix.blockLengths.empty());
    EXPECT_TRUE(mix.voiceProbabilities.empty());
    EXPECT_EQ(mix.mixBus.micCount, 0);
    EXPECT_TRUE(mix.mixBus.options.noiseRemoval);
    EXPECT_EQ(mix.mixBus.automixer.gain.size(), 0u);
}

// Fails each allocation of the set-up in turn: every one reports "Out of memory." and releasing
// afterwards leaves the mix idle (the sanitizer build also catches anything leaked on the way).
TEST(LiveMixSetup, EveryFailedAllocationReportsOutOfMemory)
{
    const MixOptions requests[] = {{.mics = 2}, {.mics = 3, .noiseRemoval = true, .mixNoiseRemoval = true}};
    for (const MixOptions& options : requests) {
        SCOPED_TRACE(options.mics);
        LiveMix mix;
        const MixRequest request = mixRequest(options);
        uint64_t failedAt = 0;
        for (;; ++failedAt) {
            ASSERT_LT(failedAt, 200u) << "the set-up should be done long before";
            std::string error;
            alloc_counter::failAllocationAfter(failedAt);
            const bool prepared = prepareLiveMix(mix, request, nullptr, error);
            alloc_counter::cancelAllocationFailure();
            if (prepared) break;
            SCOPED_TRACE(failedAt);
            EXPECT_EQ(error, "Out of memory.");
            releaseLiveMix(mix);
            expectIdle(mix);
        }
        EXPECT_GT(failedAt, 5u);
        EXPECT_EQ(mix.channels.size(), static_cast<size_t>(options.mics));
        releaseLiveMix(mix);
        expectIdle(mix);
    }
}

// RNNoise's own failures can't be produced for real; its set-up seam stands in for them.
struct RnnoiseSetupOverride {
    RnnoiseSetupCalls saved = rnnoiseSetupCalls;
    explicit RnnoiseSetupOverride(RnnoiseSetupCalls calls) { rnnoiseSetupCalls = calls; }
    ~RnnoiseSetupOverride() { rnnoiseSetupCalls = saved; }
    RnnoiseSetupOverride(const RnnoiseSetupOverride&) = delete;
    RnnoiseSetupOverride& operator=(const RnnoiseSetupOverride&) = delete;
};

int frameSize512() { return 512; }
DenoiseState* createNothing(RNNModel*) { return nullptr; }

TEST(LiveMixSetup, NoiseRemovalFailuresSayWhy)
{
    struct Case {
        const char* name;
        MixOptions options;
        RnnoiseSetupCalls calls;
        const char* error;
    };
    const Case cases[] = {
        {"frame size", {.mics = 2, .noiseRemoval = true}, {frameSize512, rnnoiseSetupCalls.create},
         "Noise removal reported an unexpected frame size."},
        {"frame size, extra pass only", {.mics = 1, .mixNoiseRemoval = true},
         {frameSize512, rnnoiseSetupCalls.create}, "Noise removal reported an unexpected frame size."},
        {"mic Denoiser", {.mics = 2, .noiseRemoval = true}, {rnnoiseSetupCalls.frameSize, createNothing},
         "Noise removal couldn't start."},
        {"mix Denoiser", {.mics = 1, .mixNoiseRemoval = true}, {rnnoiseSetupCalls.frameSize, createNothing},
         "Noise removal couldn't start."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveMix mix;
        std::string error;
        {
            const RnnoiseSetupOverride override(c.calls);
            EXPECT_FALSE(prepareLiveMix(mix, mixRequest(c.options), nullptr, error));
        }
        EXPECT_EQ(error, c.error);
        releaseLiveMix(mix);
        expectIdle(mix);
        EXPECT_TRUE(prepareLiveMix(mix, mixRequest(c.options), nullptr, error)) << "a new start can follow at once";
        releaseLiveMix(mix);
    }
}

TEST(LiveMixSetup, NoNoiseRemovalConsultsNoRnnoise)
{
    LiveMix mix;
    std::string error;
    {
        const RnnoiseSetupOverride override({frameSize512, createNothing});
        ASSERT_TRUE(prepareLiveMix(mix, mixRequest({.mics = 2}), nullptr, error)) << error;
    }
    EXPECT_TRUE(mix.denoiseScratchIn.empty());
    EXPECT_EQ(mix.channels[0]->denoiser.state, nullptr);
    releaseLiveMix(mix);
}

}  // namespace
