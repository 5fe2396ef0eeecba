// The signal path in a graph's cycles, on a simulated graph: every mic and the output on one clock,
// cycles of any size, a position that jumps (a stall), a new driver and a mic port with no buffer.
// Clicks on the mics tell each path's delay exactly: a click at position t comes out where the path
// puts it, on the same clock.
#include "alloc_counter.h"
#include "graph_cycle.h"
#include "prepared_mix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

constexpr uint64_t kStart = 100'000;  // the graph's position when the mix's node joins
constexpr uint32_t kClickSpacing = 4800;
constexpr float kClick = 0.5f;
// Well above the click's own tail, well below what the automixer leaves of a mic that steps back.
constexpr float kHeard = 0.01f;

// Every mic's signal and the output laid out on the graph's clock, counted from kStart.
struct SimulatedGraph {
    LiveMix& mix;
    std::vector<std::vector<float>> mics;
    std::vector<float> output;
    std::vector<const float*> inputs;  // sized once, so a cycle's own calls are all that run in it
    uint64_t position = kStart;
    uint32_t driver = 31;
    uint32_t rate = kSampleRate;

    SimulatedGraph(LiveMix& path, size_t frames)
        : mix(path), mics(path.channels.size(), std::vector<float>(frames)), output(frames), inputs(mics.size())
    {
        prepareGraphCycle(mix);
    }

    size_t at() const { return static_cast<size_t>(position - kStart); }

    // A click every kClickSpacing frames on `mic`, `offset` frames into each spacing.
    void clicks(size_t mic, uint32_t offset)
    {
        for (size_t t = offset; t < mics[mic].size(); t += kClickSpacing) mics[mic][t] = kClick;
    }

    // One cycle; the mic `withoutBuffer` (if any) has no buffer in it.
    void cycle(uint32_t frames, int withoutBuffer = -1)
    {
        ASSERT_LE(at() + frames, output.size());
        for (size_t m = 0; m < mics.size(); ++m)
            inputs[m] = static_cast<int>(m) == withoutBuffer ? nullptr : mics[m].data() + at();
        runGraphCycle(mix, inputs.data(), output.data() + at(), {position, frames, driver, 0, rate});
        position += frames;
    }
    void run(uint32_t frames, size_t until)
    {
        while (at() + frames <= until) cycle(frames);
    }
    // The graph stood still for `frames` (a stall): the next cycle's position is that much later.
    void stall(uint32_t frames) { position += frames; }

    // Where the output's loudest sample within a spacing after input position t stands, from t.
    int64_t delayAfter(size_t t) const
    {
        size_t best = t;
        for (size_t i = t; i < std::min(output.size(), t + kClickSpacing / 2); ++i)
            if (std::fabs(output[i]) > std::fabs(output[best])) best = i;
        return std::fabs(output[best]) > kHeard ? static_cast<int64_t>(best - t) : -1;
    }
};

int64_t expectedDelay(const LiveMix& mix, uint32_t cycleFrames)
{
    return graphPathLatencyFrames(mix, cycleFrames);
}

uint64_t lost(const LiveMix& mix, size_t mic) { return mix.channels[mic]->published.lostFrames.load(); }

// Mic 1's clicks at 1000 + k spacings and mic 2's half a spacing later; mic 2 is held back by 96.
void clickOnBothMics(SimulatedGraph& graph)
{
    graph.clicks(0, 1000);
    graph.clicks(1, 1000 + kClickSpacing / 2);
}

// Every click of clickOnBothMics outside the mixed-up stretch [from, until) comes out at the path's
// delay, mic 2's 96 frames later.
void expectBothMicsLinedUp(const SimulatedGraph& graph, size_t from, size_t until)
{
    const int64_t delay = expectedDelay(graph.mix, 256);
    for (size_t t = 1000; t + kClickSpacing < graph.at(); t += kClickSpacing) {
        if (t + kClickSpacing > from && t < until) continue;
        SCOPED_TRACE(t);
        EXPECT_EQ(graph.delayAfter(t), delay);
        EXPECT_EQ(graph.delayAfter(t + kClickSpacing / 2), delay + 96) << "mic 2";
    }
}

TEST(GraphCycle, EveryCycleSizeHearsTheMicAtTheLeastDelayItAllows)
{
    const struct {
        uint32_t frames;
        uint32_t lead;  // a block's frames less what the size shares with a block
    } cases[] = {{64, 448}, {256, 448}, {480, 0}, {1024, 448}, {2048, 448}, {16, 464}, {960, 0}, {300, 420}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        PreparedMix prepared({.mics = 1});
        SimulatedGraph graph(prepared.mix, 48000);
        graph.clicks(0, 1000);
        graph.run(c.frames, 48000);

        EXPECT_EQ(prepared.mix.graph.published.leadFrames.load(), c.lead);
        EXPECT_EQ(expectedDelay(prepared.mix, c.frames), c.lead + kGraphReadDelayFrames + kLimiterWindow - 1);
        for (size_t t = 1000; t + kClickSpacing < graph.at(); t += kClickSpacing)
            EXPECT_EQ(graph.delayAfter(t), expectedDelay(prepared.mix, c.frames)) << "click at " << t;
        EXPECT_EQ(lost(prepared.mix, 0), 0u);
        EXPECT_EQ(prepared.mix.graph.published.lostFrames.load(), 0u);
        EXPECT_NEAR(prepared.mix.channels[0]->published.bufferMs.load(), c.lead / 48.0, 1e-3)
            << "a mic's frames wait for the lead and nothing else";
        EXPECT_EQ(prepared.mix.graph.published.cycleFrames.load(), c.frames);
    }
}

// Where `output` holds `input`'s stretch [at, at + length) best, 0 to maxLag frames later.
int64_t bestLag(const std::vector<float>& input, const std::vector<float>& output, size_t at, size_t length, int64_t maxLag)
{
    int64_t best = -1;
    double bestScore = 0.5;
    for (int64_t lag = 0; lag <= maxLag; ++lag) {
        double product = 0.0, inputEnergy = 0.0, outputEnergy = 0.0;
        for (size_t i = at; i < at + length; ++i) {
            const double x = input[i], y = output[i + static_cast<size_t>(lag)];
            product += x * y;
            inputEnergy += x * x;
            outputEnergy += y * y;
        }
        const double score = outputEnergy > 0.0 ? product / std::sqrt(inputEnergy * outputEnergy) : 0.0;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// What the node declares to the graph is what the path does, noise removal and all: voice-like
// bursts (a 150 Hz sawtooth, which RNNoise lets through) come out exactly that much later. Each
// stretch compared holds a burst's onset: the sawtooth alone matches itself a period later too.
TEST(GraphCycle, TheDeclaredLatencyIsThePathsOwn)
{
    for (const bool noiseRemoval : {false, true}) {
        SCOPED_TRACE(noiseRemoval ? "noise removal on, each mic's and the mix's" : "noise removal off");
        PreparedMix prepared({.mics = 1, .noiseRemoval = noiseRemoval, .mixNoiseRemoval = noiseRemoval});
        SimulatedGraph graph(prepared.mix, 4 * 48000);
        for (size_t start = 24000; start + 4800 < graph.mics[0].size(); start += 24000) {
            for (size_t i = 0; i < 4800; ++i)
                graph.mics[0][start + i] = 0.3f * (2.0f * std::fmod(static_cast<float>(i) * 150.0f / 48000.0f, 1.0f) - 1.0f);
        }
        graph.run(256, graph.output.size() - 8192);
        const int64_t declared = graphPathLatencyFrames(prepared.mix, 256);
        for (size_t start = 48000; start + 24000 < graph.at(); start += 24000)
            EXPECT_EQ(bestLag(graph.mics[0], graph.output, start - 600, 2400, 4000), declared) << "burst at " << start;
    }
}

// A size that shares less with a block than the ones before takes on the larger lead once, counted on
// the output; the mics keep their places against each other, and a size that needs less changes nothing.
TEST(GraphCycle, ASizeThatChangesMidMixTakesTheLargerLeadOnceAndKeepsTheMicsLinedUp)
{
    PreparedMix prepared({.mics = 2});
    prepared.channel(1).alignDelaySamples.store(96);
    SimulatedGraph graph(prepared.mix, 96000);
    graph.clicks(0, 1000);
    graph.clicks(1, 1000 + kClickSpacing / 2);

    graph.run(480, 24000);
    EXPECT_EQ(graph.delayAfter(1000), expectedDelay(prepared.mix, 480));
    graph.run(256, 48000);
    graph.run(1024, 72000);
    graph.run(480, 96000);
    EXPECT_EQ(prepared.mix.graph.published.lostFrames.load(), 448u);
    EXPECT_EQ(lost(prepared.mix, 0), 0u);
    for (size_t t = 24000 + 1000; t + kClickSpacing < graph.at(); t += kClickSpacing) {
        SCOPED_TRACE(t);
        EXPECT_EQ(graph.delayAfter(t), expectedDelay(prepared.mix, 256));
        EXPECT_EQ(graph.delayAfter(t + kClickSpacing / 2), expectedDelay(prepared.mix, 256) + 96) << "mic 2";
    }
}

// A stall: the graph's position jumps by what it lost. Those frames are counted on every mic and on
// the output; every click after it comes out exactly as late as before, both mics lined up.
TEST(GraphCycle, AStallLosesItsFramesOnEveryMicAndTheOutputAndMovesNothing)
{
    PreparedMix prepared({.mics = 2});
    prepared.channel(1).alignDelaySamples.store(96);
    SimulatedGraph graph(prepared.mix, 96000);
    clickOnBothMics(graph);
    graph.mics[0][39800] = kClick;  // still in the path when the graph stands still
    graph.run(256, 40000);
    graph.stall(4352);  // a 100 ms sleep in the server gave this jump
    graph.run(256, 96000);

    for (size_t mic : {0, 1}) EXPECT_EQ(lost(prepared.mix, mic), 4352u) << mic;
    EXPECT_EQ(prepared.mix.graph.published.lostFrames.load(), 4352u);
    EXPECT_EQ(prepared.mix.graph.published.stalls.load(), 1u);
    EXPECT_EQ(prepared.mix.graph.published.leadFrames.load(), 448u) << "the lead holds";
    // What the path held when the graph stood still went by in the stall: it isn't played late.
    for (size_t i = 40000 + 4352; i < 40000 + 4352 + 2000; ++i)
        EXPECT_LT(std::fabs(graph.output[i]), kHeard) << "at " << i << ": a click from before the stall, late";
    expectBothMicsLinedUp(graph, 40000, 40000 + 4352 + 1000);  // heard, if at all, in the stall
}

// A new driver runs the graph on a clock of its own: its positions say nothing of a loss.
TEST(GraphCycle, ANewDriverIsANewStartingPointNotAStall)
{
    PreparedMix prepared({.mics = 1});
    SimulatedGraph graph(prepared.mix, 48000);
    graph.clicks(0, 1000);
    graph.run(256, 20000);
    const size_t switchedAt = graph.at();
    graph.driver = 77;
    graph.position += 1'000'000;  // the new driver's clock
    // The signals stay where they were on the old clock's count.
    const uint64_t shift = graph.position - kStart - switchedAt;
    for (auto& mic : graph.mics) mic.insert(mic.begin() + static_cast<std::ptrdiff_t>(switchedAt), shift, 0.0f);
    graph.output.resize(graph.output.size() + shift);
    graph.run(256, graph.output.size());

    EXPECT_EQ(lost(prepared.mix, 0), 0u);
    EXPECT_EQ(prepared.mix.graph.published.stalls.load(), 0u);
    for (size_t t = 1000; t + kClickSpacing < 48000; t += kClickSpacing) {
        const size_t onGraph = t < switchedAt ? t : t + shift;
        EXPECT_EQ(graph.delayAfter(onGraph), expectedDelay(prepared.mix, 256)) << t;
    }
}

// Samples at 44.1 kHz mixed as 48 kHz would play at the wrong pitch: while the graph runs at another
// rate, nothing is mixed and the cable is silent, every mic and the output count the cycles lost,
// and the rate is published; back at the mix's rate, the mix goes on with the mics lined up as before.
TEST(GraphCycle, CyclesAtAnotherRateAreSilentAndCountedAndTheMixGoesOnLinedUp)
{
    PreparedMix prepared({.mics = 2});
    prepared.channel(1).alignDelaySamples.store(96);
    SimulatedGraph graph(prepared.mix, 72000);
    clickOnBothMics(graph);
    std::fill(graph.output.begin(), graph.output.end(), 1.0f);  // what a cycle leaves unwritten shows
    graph.run(256, 24000);
    const size_t from = graph.at();
    graph.rate = 44100;
    for (int i = 0; i < 40; ++i) graph.cycle(256);
    const size_t until = graph.at();
    EXPECT_EQ(prepared.mix.graph.published.offRate.load(), 44100u);
    EXPECT_EQ(prepared.mix.meters.level.load(), 0.0f) << "the mix's meter while the cable is silent";
    EXPECT_EQ(prepared.mix.channels[0]->published.level.load(), 0.0f) << "mic 1's meter";
    EXPECT_EQ(prepared.mix.channels[0]->published.share.load(), 0.0f) << "mic 1 shown talking";
    graph.rate = kSampleRate;
    graph.run(256, 72000);

    for (size_t i = from; i < until; ++i) ASSERT_EQ(graph.output[i], 0.0f) << "at " << i;
    for (size_t mic : {0, 1}) EXPECT_EQ(lost(prepared.mix, mic), 40u * 256u) << mic;
    EXPECT_EQ(prepared.mix.graph.published.lostFrames.load(), 40u * 256u);
    EXPECT_EQ(prepared.mix.graph.published.stalls.load(), 0u);
    EXPECT_EQ(prepared.mix.graph.published.offRate.load(), 0u);
    EXPECT_GT(prepared.mix.meters.level.load(), 0.0f);
    expectBothMicsLinedUp(graph, from, until + 1000);  // in the path when the rate changed
}

// A mic whose node went has no buffer in the cycles until the mix stops: it is silence, counted lost
// on that mic alone, and the other mic's path doesn't move.
TEST(GraphCycle, AMicPortWithNoBufferIsSilenceCountedOnThatMicAlone)
{
    PreparedMix prepared({.mics = 2});
    SimulatedGraph graph(prepared.mix, 48000);
    graph.clicks(0, 1000);
    graph.clicks(1, 1000 + kClickSpacing / 2);
    // The node's first cycles may come before its links: no buffer yet is no loss.
    for (int i = 0; i < 2; ++i) graph.cycle(256, 1);
    EXPECT_EQ(lost(prepared.mix, 1), 0u) << "before the mic's port was linked";
    graph.run(256, 24000);
    for (int i = 0; i < 30; ++i) graph.cycle(256, 1);
    graph.run(256, 48000);

    EXPECT_EQ(lost(prepared.mix, 1), 30u * 256u);
    EXPECT_EQ(lost(prepared.mix, 0), 0u);
    EXPECT_EQ(prepared.mix.graph.published.stalls.load(), 0u);
    for (size_t t = 1000; t + kClickSpacing < graph.at(); t += kClickSpacing)
        EXPECT_EQ(graph.delayAfter(t), expectedDelay(prepared.mix, 256)) << t;
    const size_t muted = 24000 + 1000 + kClickSpacing / 2;
    EXPECT_EQ(graph.delayAfter(muted), -1) << "mic 2's click while its port had no buffer";
}

// A delay Auto-Align sets while the mix runs moves that mic's place by exactly as much, at once.
TEST(GraphCycle, ANewAlignmentDelayMovesThatMicAlone)
{
    PreparedMix prepared({.mics = 2});
    SimulatedGraph graph(prepared.mix, 72000);
    graph.clicks(0, 1000);
    graph.clicks(1, 1000 + kClickSpacing / 2);
    graph.run(1024, 24000);
    prepared.channel(1).alignDelaySamples.store(240);
    graph.run(1024, 48000);
    prepared.channel(1).alignDelaySamples.store(48);
    graph.run(1024, 72000);

    const int64_t delay = expectedDelay(prepared.mix, 1024);
    const size_t second = 1000 + kClickSpacing / 2;
    EXPECT_EQ(graph.delayAfter(second), delay);
    EXPECT_EQ(graph.delayAfter(second + 6 * kClickSpacing), delay + 240);
    EXPECT_EQ(graph.delayAfter(second + 11 * kClickSpacing), delay + 48);
    EXPECT_EQ(graph.delayAfter(1000 + 11 * kClickSpacing), delay) << "mic 1 stays";
    EXPECT_EQ(lost(prepared.mix, 1) + prepared.channel(1).published.droppedFrames.load(), 0u);
}

TEST(GraphCycle, ACycleNeverTouchesTheHeap)
{
    PreparedMix prepared({.mics = 3, .noiseRemoval = true, .mixNoiseRemoval = true, .evenLoudness = true});
    SimulatedGraph graph(prepared.mix, 48000);
    graph.clicks(0, 1000);
    const uint64_t before = alloc_counter::callbackAllocations();
    for (uint32_t frames : {256u, 1024u, 64u, 480u}) {
        for (int i = 0; i < 8; ++i) {
            const alloc_counter::CallbackScope scope;
            graph.cycle(frames, i == 3 ? 1 : -1);
        }
        graph.stall(512);
    }
    EXPECT_EQ(alloc_counter::callbackAllocations(), before);
}

}  // namespace
