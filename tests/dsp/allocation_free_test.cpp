// The audio callbacks never touch the heap: every capture and playback call below runs inside a
// callback scope of the test binary's allocation counter.
#include "alloc_counter.h"
#include "auto_align.h"
#include "playback_path.h"
#include "prepared_mix.h"
#include "record_tap.h"
#include "rnnoise_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

void* volatile keptAlive = nullptr;

// Without this, a broken counter would make every zero below pass.
TEST(AllocationCounter, SeesAllocationsInsideACallbackScopeOnly)
{
    const uint64_t before = alloc_counter::callbackAllocations();
    keptAlive = new int(1);
    delete static_cast<int*>(keptAlive);
    EXPECT_EQ(alloc_counter::callbackAllocations(), before);
    {
        const alloc_counter::CallbackScope scope;
        keptAlive = new int(2);
        delete static_cast<int*>(keptAlive);
    }
    const uint64_t afterNew = alloc_counter::callbackAllocations();
    EXPECT_GT(afterNew, before);
    if (alloc_counter::countsMalloc()) {
        const alloc_counter::CallbackScope scope;
        keptAlive = std::malloc(16);
        std::free(keptAlive);
        EXPECT_GT(alloc_counter::callbackAllocations(), afterNew);
    }
}

struct Scenario {
    const char* name;
    MixOptions options;
    bool autoAlign = false;
    bool overfill = false;
    // A session recorded meanwhile: its rings drained between callbacks (as the writer's thread
    // does), or left to overflow.
    enum class Recording { none, drained, overflowing } recording = Recording::none;
};

// The writer's side of the tap, outside any callback scope: takes what every ring holds.
void drainTap(RecordTap& tap)
{
    tap.mixRing.take(tap.mixRing.held());
    for (auto& ring : tap.micRings) ring->take(ring->held());
}

// A capture block into every mic and one playback call, each inside its own callback scope.
struct Driver {
    LiveMix& mix;
    std::mt19937 rng{5};
    std::uniform_real_distribution<float> dist{-0.4f, 0.4f};
    std::vector<float> capture = std::vector<float>(6000);
    std::vector<float> output = std::vector<float>(1000);

    void captureAll(uint32_t frames)
    {
        for (float& x : capture) x = dist(rng);
        for (auto& channel : mix.channels) {
            const alloc_counter::CallbackScope scope;
            writeCapture(*channel, capture.data(), frames);
        }
    }

    void play(uint32_t frames)
    {
        const alloc_counter::CallbackScope scope;
        renderPlayback(mix, output.data(), frames);
    }
};

// A capture block into every mic and one playback call at a time, counting the heap calls in them.
void runScenario(const Scenario& s)
{
    PreparedMix prepared(s.options);
    LiveMix& mix = prepared.mix;
    if (s.autoAlign) {
        ASSERT_TRUE(prepareAutoAlignRecording(mix));
    }
    Driver driver{mix};
    std::unique_ptr<RecordTap> tap;
    if (s.recording != Scenario::Recording::none) {
        tap = makeRecordTap(mix.channels.size(), 4096);
        armRecordTap(mix, *tap);
    }
    const uint64_t before = alloc_counter::callbackAllocations();

    for (int callback = 0; callback < 50; ++callback) {
        driver.captureAll(480);
        driver.play(480);
        if (s.recording == Scenario::Recording::drained) drainTap(*tap);
    }
    driver.captureAll(1000);
    driver.play(1000);  // blocks of 480, 480 and 40
    if (s.overfill) {
        driver.captureAll(6000);
        driver.play(480);
        EXPECT_GT(mix.channels[0]->published.droppedFrames.load(), 0u) << "the over-fill discard ran";
        // The rings run dry, the mics owe what they don't deliver, and past 100 ms prime again.
        for (int callback = 0; callback < 30 && mix.channels[0]->playback.primed; ++callback) driver.play(480);
        EXPECT_FALSE(mix.channels[0]->playback.primed);
        for (int callback = 0; callback < 5; ++callback) {
            driver.captureAll(480);
            driver.play(480);
        }
        EXPECT_TRUE(mix.channels[0]->playback.primed);
    }

    if (tap != nullptr) {
        askRecordTapToStop(*tap);
        driver.play(480);
        EXPECT_EQ(tap->state.load(), static_cast<uint32_t>(RecordState::Stopped));
        EXPECT_GT(tap->recordedFrames.load(), 0u);
        EXPECT_EQ(tap->overflowed.load(), s.recording == Scenario::Recording::overflowing);
    }
    EXPECT_EQ(alloc_counter::callbackAllocations(), before);
    if (s.autoAlign) {
        EXPECT_GT(mix.autoAlign.progressFrames.load(), 0u);
        releaseAutoAlignRecordings(mix);
    }
}

TEST(AllocationFree, CaptureAndPlaybackNeverAllocate)
{
    const Scenario scenarios[] = {
        {"plain mix", {.mics = 2}},
        {"noise removal and the extra pass", {.mics = 3, .noiseRemoval = true, .mixNoiseRemoval = true,
                                              .evenLoudness = true}},
        {"Auto-Align recording", {.mics = 2, .noiseRemoval = true}, true},
        {"priming and over-fill discards", {.mics = 2, .noiseRemoval = true}, false, true},
        {"recording a session", {.mics = 3, .noiseRemoval = true, .mixNoiseRemoval = true}, false, false,
         Scenario::Recording::drained},
        {"recording whose rings overflow", {.mics = 3, .noiseRemoval = true}, false, false,
         Scenario::Recording::overflowing},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        runScenario(s);
    }
}

// Each of RNNoise's kernel sets, as far as this processor has them, in the mix with noise removal.
TEST(AllocationFree, EveryRnnoisePathNeverAllocates)
{
    const RnnoisePath saved = rnnoisePath();
    for (const RnnoisePath path : kRnnoisePaths) {
        SCOPED_TRACE(rnnoisePathName(path));
        if (forceRnnoisePath(path) != path) continue;  // not on this processor
        const uint64_t states = rnnoiseStatesCreated(path);
        runScenario({"noise removal and the extra pass",
                     {.mics = 3, .noiseRemoval = true, .mixNoiseRemoval = true, .evenLoudness = true}});
        EXPECT_EQ(rnnoiseStatesCreated(path), states + 4) << "three mics and the mix, each on this path";
    }
    forceRnnoisePath(saved);
}

}  // namespace
