// The live mix through stalls of the sound server, as a busy or power-managed machine makes them:
// three mics that hear one sound stay lined up in the cable, and the cable's delay holds.
#include "engine_fixture.h"
#include "stall_room.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

using namespace std::chrono_literals;
using namespace stallroom;

const Schedule kSchedule{{{4.0, 40ms}, {9.0, 40ms}, {14.0, 100ms}, {19.0, 40ms}}, 3.0, 24.0};
constexpr double kCalmSeconds = 2.0;
constexpr double kHeldMs = 1.0;         // how far the delay may stray from where it was before a stall
constexpr double kLeftOutBefore = 0.1;  // seconds of the recording around a stall the checks leave out
constexpr double kLeftOutAfter = 0.3;

// A stretch of the recording the checks cover, from 0.3 s after a stall (or the start) to 0.1 s
// before the next one, and the delay it must hold, in ms from the baseline.
struct CheckedSpan {
    std::string name;
    size_t begin = 0, end = 0;
    double heldMs = 0.0;
};

class StallTest : public EngineOnTestBed {
protected:
    void SetUp() override
    {
        EngineOnTestBed::SetUp();
        if (IsSkipped()) return;
        room = std::make_unique<Room>();
        ASSERT_EQ(room->error(), "");
        ASSERT_TRUE(engine->refreshDevices());
    }
    void TearDown() override
    {
        engine.reset();
        room.reset();
        EngineOnTestBed::TearDown();
    }

    std::unique_ptr<Room> room;
};

std::string stallName(const Stall& stall)
{
    char name[64];
    std::snprintf(name, sizeof name, "%lld ms stall at %.0f s", static_cast<long long>(stall.length.count()),
                  stall.atSeconds);
    return name;
}

void printStalls(const StallRun& run, const DelayTrack& cable, const DelayTrack& witness)
{
    for (size_t s = 0; s < kSchedule.stalls.size(); ++s) {
        const StallMoment& at = run.moments[s];
        const bool last = s + 1 == run.moments.size();
        const StallEffect effect = effectOf(cable, at.cableFrame, last ? run.cable.size() : run.moments[s + 1].cableFrame);
        const double micStreamMs = medianDeviationMs(witness, at.witnessFrame + framesOf(kLeftOutAfter),
                                                     last ? run.witness.size() : run.moments[s + 1].witnessFrame);
        std::printf("%s (%.2f s into the recording, stood %.1f ms): delay step %+.2f ms, ", stallName(kSchedule.stalls[s]).c_str(),
                    secondsOf(at.cableFrame), at.stoodMs, effect.stepMs);
        if (effect.backAfterSeconds < 0.0) std::printf("not back within %.1f ms", kBackMs);
        else std::printf("back within %.1f ms after %.2f s", kBackMs, effect.backAfterSeconds);
        std::printf(", %+.2f ms before the next; mics apart for %.2f s (strongest second path %.2f at %+.2f ms); "
                    "the server's stream of mic 1 %+.2f ms\n",
                    effect.endMs, effect.apartSeconds, effect.apartRatio, effect.apartMs, micStreamMs);
    }
}

void printSilencesAndMics(const StallRun& run)
{
    const std::vector<Silence> silences = exactSilences(run.cable, 2 * kFramesPerMs);
    std::printf("exact silence of 2 ms or more in the cable:%s", silences.empty() ? " none\n" : "\n");
    for (const Silence& gap : silences)
        std::printf("  at %.3f s, %.1f ms\n", secondsOf(gap.start), msOf(static_cast<long>(gap.length)));
    for (size_t k = 0; k < run.mics.size(); ++k) {
        std::printf("mic %zu: %llu frames lost, %llu dropped, %llu underruns\n", k + 1,
                    static_cast<unsigned long long>(run.mics[k].lostFrames),
                    static_cast<unsigned long long>(run.mics[k].droppedFrames),
                    static_cast<unsigned long long>(run.mics[k].underruns));
    }
}

// PulseAudio keeps every frame through a stall (the stalled time's data comes late, in a burst),
// so after one the delay must come back to where it was just before (its last half second).
std::vector<CheckedSpan> checkedSpans(const StallRun& run, const DelayTrack& cable)
{
    std::vector<CheckedSpan> spans{{"before the stalls", 0, run.moments[0].cableFrame - framesOf(kLeftOutBefore), 0.0}};
    for (size_t s = 0; s < kSchedule.stalls.size(); ++s) {
        const Stall& stall = kSchedule.stalls[s];
        const bool last = s + 1 == run.moments.size();
        const size_t resumed =
            run.moments[s].cableFrame + framesOf(std::chrono::duration<double>(stall.length).count() + kLeftOutAfter);
        const size_t next = last ? run.cable.size() : run.moments[s + 1].cableFrame - framesOf(kLeftOutBefore);
        const size_t before = run.moments[s].cableFrame - framesOf(kLeftOutBefore);
        const double wasMs = medianDeviationMs(cable, before - framesOf(0.5), before);
        spans.push_back({"after the " + stallName(stall), resumed, next, wasMs});
    }
    return spans;
}

void expectHeld(const DelayTrack& track, const CheckedSpan& span)
{
    size_t windows = 0, unheard = 0, off = 0, apart = 0;
    double furthestMs = 0.0, strongestSecond = 0.0, strongestSecondMs = 0.0;
    for (const PathPeak& w : track.windows) {
        if (w.start < span.begin || w.start + kWindowFrames > span.end) continue;
        ++windows;
        if (!w.heard) {
            ++unheard;
            continue;
        }
        const double distance = track.deviationMs(w) - span.heldMs;
        if (std::fabs(distance) > kHeldMs) ++off;
        if (std::fabs(distance) > std::fabs(furthestMs)) furthestMs = distance;
        if (w.secondRatio >= kSecondPathLimit) ++apart;
        if (w.secondRatio > strongestSecond) {
            strongestSecond = w.secondRatio;
            strongestSecondMs = msOf(w.secondOffset);
        }
    }
    ASSERT_GT(windows, 0u);
    EXPECT_EQ(unheard, 0u) << "windows without the noise, of " << windows;
    EXPECT_EQ(off, 0u) << "windows more than " << kHeldMs << " ms from where the delay was (" << span.heldMs
                       << " ms from the baseline), of " << windows << "; the furthest " << furthestMs << " ms";
    EXPECT_EQ(apart, 0u) << "windows with a second path, of " << windows << "; the strongest " << strongestSecond
                         << " of the main one, " << strongestSecondMs << " ms from it";
}

// On PipeWire the mix is a node of the graph: a stall is a jump of the graph's position that every
// mic and the output lose alike, so nothing moves. (Through its pulse service it wasn't: that reads a
// 40 ms stall as a move of 10 to 21 ms, a different one on each stream, and drops part of the
// output's queue without an underrun.)
TEST_F(StallTest, MicsStayLinedUpThroughStalls)
{
    if (!kRealTimePacing) GTEST_SKIP() << "the delays are only held at full speed";
    const std::vector<float> noise = makeNoise(framesOf(kSchedule.settleSeconds + kSchedule.recordSeconds + 3.0));
    StallRun run;
    ASSERT_EQ(mixThroughStalls(*engine, noise, kSchedule, run), "");
    EXPECT_FALSE(run.deviceLost);
    ASSERT_GT(run.moments.front().cableFrame, framesOf(kCalmSeconds)) << "the cable's recording started late";
    ASSERT_GT(run.cable.size(), run.moments.back().cableFrame + framesOf(1.0));
    const DelayTrack cable = followCableDelay(run, noise, kCalmSeconds);
    const DelayTrack witness = followDelay(run.witness, noise, run.wallClockLag, kCalmSeconds);
    ASSERT_FALSE(cable.windows.empty()) << "the noise isn't in the cable's first seconds";

    // Measurements first: they tell what happened where the checks below fail.
    printTrack(cable);
    printStalls(run, cable, witness);
    printSilencesAndMics(run);

    for (const CheckedSpan& span : checkedSpans(run, cable)) {
        SCOPED_TRACE(span.name);
        expectHeld(cable, span);
    }
}

// A graph's node keeps no buffer of the output in the server: it is played in the cycle it is made.
// So a stall takes no latency to give back later: Diagnostics counts it as the output's underrun,
// shows no buffer throughout, and the cable's delay after it is the delay before it.
void expectTheGraphsOutputHoldsThroughAStall(AudioEngine& engine)
{
    const Schedule schedule{{{6.0, 100ms}}, 3.0, 12.0};
    const std::vector<float> noise = makeNoise(framesOf(schedule.settleSeconds + schedule.recordSeconds + 3.0));
    StallRun run;
    ASSERT_EQ(mixThroughStalls(engine, noise, schedule, run), "");
    EXPECT_FALSE(run.deviceLost);
    const DelayTrack cable = followCableDelay(run, noise, kCalmSeconds);
    ASSERT_FALSE(cable.windows.empty()) << "the noise isn't in the cable's first seconds";
    ASSERT_EQ(run.moments.size(), 1u);
    printTrack(cable);
    printSilencesAndMics(run);

    ASSERT_FALSE(run.samples.empty());
    for (const DiagnosticsSample& sample : run.samples) EXPECT_EQ(sample.output.bufferMs, 0.0f) << sample.atSeconds << " s";
    EXPECT_GE(run.samples.back().output.underruns, 1u) << "the stall is counted";
    const size_t stall = run.moments[0].cableFrame;
    const size_t before = stall - framesOf(kLeftOutBefore);
    const CheckedSpan after{"after the stall", stall + framesOf(0.1 + kLeftOutAfter), run.cable.size(),
                            medianDeviationMs(cable, before - framesOf(0.5), before)};
    SCOPED_TRACE(after.name);
    expectHeld(cable, after);
}

// The output keeps three periods in the server once calm (4 s here, every level counted as quiet),
// and five again when a stall runs it dry: from then on the cable's delay is longer by what the
// server's queue took back, until the next calm (twice as long) gives it back again. The mics stay
// lined up throughout, and Diagnostics says what the output keeps. On a graph there is no such
// buffer, and the output holds its place instead.
TEST_F(StallTest, TheOutputGivesBackLatencyWhenCalmAndTakesItAgainAfterAStall)
{
    if (!kRealTimePacing) GTEST_SKIP() << "the delays are only held at full speed";
    if (engine->backend == AudioBackendKind::pipewire) {
        expectTheGraphsOutputHoldsThroughAStall(*engine);
        return;
    }
    engine->mix.playback.outputBuffer.calmNeededNs = 4'000'000'000;
    engine->mix.playback.outputBuffer.quietLevel = 1.0f;
    const Schedule schedule{{{6.0, 100ms}}, 6.0, 24.0, 30.0f};
    const std::vector<float> noise = makeNoise(framesOf(schedule.settleSeconds + schedule.recordSeconds + 3.0));
    StallRun run;
    ASSERT_EQ(mixThroughStalls(*engine, noise, schedule, run), "");
    EXPECT_FALSE(run.deviceLost);
    const DelayTrack cable = followCableDelay(run, noise, kCalmSeconds);
    ASSERT_FALSE(cable.windows.empty()) << "the noise isn't in the cable's first seconds";
    ASSERT_EQ(run.moments.size(), 1u);
    const size_t stall = run.moments[0].cableFrame;
    printSilencesAndMics(run);

    // What Diagnostics said, stretch by stretch of one buffer: three periods before the stall, five
    // after it, three again after the longer calm. The machine may run the output dry on its own
    // too (it stalls for 10 to 40 ms now and then): that takes five again, as it should.
    struct Stretch {
        double beginS, endS;
        float bufferMs;
        uint64_t underruns;
    };
    std::vector<Stretch> stretches;
    for (const DiagnosticsSample& sample : run.samples) {
        std::printf("%.2f s: output buffer %.0f ms, underruns %llu\n", sample.atSeconds,
                    static_cast<double>(sample.output.bufferMs), static_cast<unsigned long long>(sample.output.underruns));
        if (stretches.empty() || sample.output.bufferMs != stretches.back().bufferMs ||
            sample.output.underruns != stretches.back().underruns)
            stretches.push_back({sample.atSeconds, sample.atSeconds, sample.output.bufferMs, sample.output.underruns});
        stretches.back().endS = sample.atSeconds;
    }
    printTrack(cable);
    ASSERT_GE(stretches.size(), 3u);
    EXPECT_EQ(stretches[0].bufferMs, 30.0f) << "three periods after the first calm";
    EXPECT_EQ(stretches[0].underruns, 0u);
    EXPECT_GT(stretches.back().underruns, 0u) << "the stall ran the output dry";
    // Latency is taken back only when the output ran dry, and the first time it does, five it is.
    for (size_t k = 1; k < stretches.size(); ++k) {
        if (stretches[k].bufferMs <= stretches[k - 1].bufferMs) continue;
        EXPECT_GT(stretches[k].underruns, stretches[k - 1].underruns) << "grew at " << stretches[k].beginS << " s without an underrun";
    }
    EXPECT_EQ(stretches[1].bufferMs, 50.0f) << "five after the first underrun";
    const auto smallerAgain = std::find_if(stretches.begin() + 2, stretches.end(),
                                           [](const Stretch& stretch) { return stretch.bufferMs == 30.0f; });
    ASSERT_NE(smallerAgain, stretches.end()) << "three periods again after the longer calm";
    const Stretch& larger = *(smallerAgain - 1);
    EXPECT_EQ(larger.bufferMs, 50.0f);
    EXPECT_GT(smallerAgain->beginS, larger.beginS + 7.5) << "the calm after an underrun is twice as long";

    // The cable's delay in each stretch, from a while after it began to its last sample. A resize or
    // an underrun the mics make up for is a step, or, where the output's clock reads it as a jump of
    // the fill, a walk at 4000 ppm (up to 4 s for 15 ms).
    constexpr double kSettleS = 4.0;
    const double largerMs = medianDeviationMs(cable, framesOf(larger.beginS + kSettleS), framesOf(larger.endS));
    std::printf("delay with five periods: %+.2f ms from three\n", largerMs);
    EXPECT_GT(largerMs, 5.0) << "the latency the larger buffer takes";
    EXPECT_LT(largerMs, 25.0);
    const double stallS = secondsOf(stall);
    for (size_t k = 0; k < stretches.size(); ++k) {
        const Stretch& stretch = stretches[k];
        const size_t begin = k == 0 ? 0 : framesOf(stretch.beginS + kSettleS);
        size_t end = framesOf(stretch.endS);
        if (stretch.beginS < stallS && stretch.endS > stallS - kLeftOutBefore) end = stall - framesOf(kLeftOutBefore);
        if (end < begin + framesOf(0.5)) continue;
        const CheckedSpan span{std::to_string(static_cast<int>(stretch.bufferMs)) + " ms from " +
                                   std::to_string(stretch.beginS) + " s",
                               begin, end, stretch.bufferMs == 30.0f ? 0.0 : largerMs};
        SCOPED_TRACE(span.name);
        expectHeld(cable, span);
    }
}

}  // namespace
