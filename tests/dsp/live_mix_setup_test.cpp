// Sizing a live mix: every failure says why and leaves the mix idle.
#include "alignment_delay.h"
#include "alloc_counter.h"
#include "denoiser.h"
#include "prepared_mix.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

// Drives prepareLiveMix through its failure paths and checks that releaseLiveMix then brings the
// mix back to the idle state tested here. Memory failures come from refusing one allocation per
// attempt; RNNoise failures come from swapping the global rnnoiseSetupCalls for stubs while a
// RnnoiseSetupOverride lives. The tests release a mix before checking it, and the RNNoise cases
// then prepare the same mix again. The last two tests look at set-ups that succeed: one that needs
// no RNNoise, and one that reads back the alignment of each mic.
void expectIdle(LiveMix& mix)
{
    EXPECT_TRUE(mix.channels.empty());
    EXPECT_FALSE(mix.micDenoiseActive);
    EXPECT_FALSE(mix.mixDenoiseActive);
    EXPECT_EQ(mix.playback.mixDenoiser.state, nullptr);
    EXPECT_EQ(mix.playback.mixDenoiser.inFifo.capacity(), 0u);
    EXPECT_TRUE(mix.playback.denoiseScratch.in.empty());
    EXPECT_TRUE(mix.playback.blockPointers.empty());
    EXPECT_TRUE(mix.playback.blockLengths.empty());
    EXPECT_TRUE(mix.playback.voiceProbabilities.empty());
    EXPECT_EQ(mix.playback.mixBus.micCount, 0);
    // True is the default option of an idle bus, so this checks that the options were reset, not
    // that noise removal is running.
    EXPECT_TRUE(mix.playback.mixBus.options.noiseRemoval);
    EXPECT_EQ(mix.playback.mixBus.automixer.gain.size(), 0u);
}

// Fails each allocation of the set-up in turn: every one reports running out of memory and releasing
// afterwards leaves the mix idle (the sanitizer build also catches anything leaked on the way).
TEST(LiveMixSetup, EveryFailedAllocationReportsOutOfMemory)
{
    const MixOptions requests[] = {{.mics = 2}, {.mics = 3, .noiseRemoval = true, .mixNoiseRemoval = true}};
    for (const MixOptions& options : requests) {
        SCOPED_TRACE(options.mics);
        LiveMix mix;
        const MixRequest request = mixRequest(options);
        uint64_t failedAt = 0;
        // Each round refuses a later allocation than the one before, until a set-up gets through
        // with none refused. The mix is reused, so every round after the first also starts from a
        // released mix.
        for (;; ++failedAt) {
            ASSERT_LT(failedAt, 200u) << "the set-up should be done long before";
            alloc_counter::failAllocationAfter(failedAt);
            const PrepareFailure failure = prepareLiveMix(mix, request);
            // Cancelled before any check runs, so that the test framework's own allocations can't
            // be the ones refused.
            alloc_counter::cancelAllocationFailure();
            if (failure == PrepareFailure::none) break;
            SCOPED_TRACE(failedAt);
            EXPECT_EQ(failure, PrepareFailure::outOfMemory);
            releaseLiveMix(mix);
            expectIdle(mix);
        }
        // Guards against an empty pass: if no allocation were ever refused, the first round would
        // succeed and failedAt would still be 0.
        EXPECT_GT(failedAt, 5u);
        EXPECT_EQ(mix.channels.size(), static_cast<size_t>(options.mics));
        releaseLiveMix(mix);
        expectIdle(mix);
    }
}

// RNNoise's own failures can't be produced for real; its set-up seam stands in for them.
struct RnnoiseSetupOverride {
    // Initialised before the constructor body runs, so it holds the calls from before the
    // override.
    RnnoiseSetupCalls saved = rnnoiseSetupCalls;
    explicit RnnoiseSetupOverride(RnnoiseSetupCalls calls) { rnnoiseSetupCalls = calls; }
    ~RnnoiseSetupOverride() { rnnoiseSetupCalls = saved; }
    RnnoiseSetupOverride(const RnnoiseSetupOverride&) = delete;
    RnnoiseSetupOverride& operator=(const RnnoiseSetupOverride&) = delete;
};

// RNNoise works on frames of 480 samples, so 512 is a size the set-up must refuse.
int frameSize512() { return 512; }
DenoiseState* createNothing(RNNModel*) { return nullptr; }

TEST(LiveMixSetup, NoiseRemovalFailuresSayWhy)
{
    struct Case {
        const char* name;
        MixOptions options;
        RnnoiseSetupCalls calls;
        PrepareFailure failure;
    };
    // Built while no override is active, so the calls read from rnnoiseSetupCalls here are the
    // ones normally in use. Each case replaces just one of the two, which ties the reported
    // failure to that call.
    const Case cases[] = {
        {"frame size", {.mics = 2, .noiseRemoval = true}, {frameSize512, rnnoiseSetupCalls.create},
         PrepareFailure::unexpectedFrameSize},
        {"frame size, extra pass only", {.mics = 1, .mixNoiseRemoval = true},
         {frameSize512, rnnoiseSetupCalls.create}, PrepareFailure::unexpectedFrameSize},
        {"mic Denoiser", {.mics = 2, .noiseRemoval = true}, {rnnoiseSetupCalls.frameSize, createNothing},
         PrepareFailure::noiseRemovalFailed},
        {"mix Denoiser", {.mics = 1, .mixNoiseRemoval = true}, {rnnoiseSetupCalls.frameSize, createNothing},
         PrepareFailure::noiseRemovalFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveMix mix;
        PrepareFailure failure = PrepareFailure::none;
        {
            // The inner scope puts the normal calls back before the release and the second
            // prepareLiveMix, which must succeed.
            const RnnoiseSetupOverride override(c.calls);
            failure = prepareLiveMix(mix, mixRequest(c.options));
        }
        EXPECT_EQ(failure, c.failure);
        releaseLiveMix(mix);
        expectIdle(mix);
        EXPECT_EQ(prepareLiveMix(mix, mixRequest(c.options)), PrepareFailure::none) << "a new start can follow at once";
        releaseLiveMix(mix);
    }
}

TEST(LiveMixSetup, NoNoiseRemovalConsultsNoRnnoise)
{
    LiveMix mix;
    {
        // Both calls are broken, so a set-up that used either would report a failure as in the
        // cases above.
        const RnnoiseSetupOverride override({frameSize512, createNothing});
        ASSERT_EQ(prepareLiveMix(mix, mixRequest({.mics = 2})), PrepareFailure::none);
    }
    EXPECT_TRUE(mix.playback.denoiseScratch.in.empty());
    EXPECT_EQ(mix.channels[0]->playback.denoiser.state, nullptr);
    releaseLiveMix(mix);
}

// Each mic starts at the alignment its request names, in whole frames within 0..30 ms, and the
// engine reads it back in milliseconds as set.
TEST(LiveMixSetup, EachMicStartsAtItsRequestedAlignment)
{
    const float inf = std::numeric_limits<float>::infinity();
    // At 48 frames per millisecond, 12.3 ms is 590.4 frames and becomes 590, while 0.01 ms is 0.48
    // and becomes 0. Infinity ends at the upper limit, NaN at zero.
    const struct {
        float ms;
        uint32_t frames;
    } cases[] = {{12.3f, 590}, {30.0f, 1440}, {40.0f, 1440}, {inf, 1440}, {0.01f, 0},
                 {0.0f, 0},    {-5.0f, 0},    {std::numeric_limits<float>::quiet_NaN(), 0}};
    MixRequest request;
    for (const auto& c : cases) request.mics.push_back({0, {.boostDb = 0, .alignMs = c.ms}});
    LiveMix mix;
    ASSERT_EQ(prepareLiveMix(mix, request), PrepareFailure::none);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].ms);
        const uint32_t frames = mix.channels[i]->alignDelaySamples.load();
        EXPECT_EQ(frames, cases[i].frames);
        // The value read back comes from the whole frames: 590 gives about 12.292 ms, not the 12.3
        // requested.
        EXPECT_FLOAT_EQ(alignMsForFrames(frames), static_cast<float>(cases[i].frames) * 1000.0f / 48000.0f);
    }
    releaseLiveMix(mix);
}

}  // namespace
