// The signal path per 480-frame block, stage by stage and whole, with a bare RNNoise frame as the
// yardstick. Goals (ratios from one run): the path per mic without RNNoise at most 5 % of one RNNoise
// frame; the limiter at most a tenth of the plain rescan; the whole playback function at most 1.1
// times the bare RNNoise calls it makes (BM_RnnoiseCalls with the same number of mics). RNNoise's
// paths side by side: a frame on each (BM_RnnoiseFrame, beside Debian's library's frame in
// BM_RnnoiseFrameDebian on Linux), the path the processor picks at most 0.7 of Debian's time; and
// the 8-mic playback with noise removal on each (BM_PlaybackOnPath), the picked one at most 0.75 of
// what it cost on Debian's library.
#include "capture_path.h"
#include "fill_level.h"
#include "float_mode.h"
#include "graph_cycle.h"
#include "limiter_rescan.h"
#include "live_mix_setup.h"
#include "meters.h"
#include "mic_stage.h"
#include "playback_path.h"
#include "record_tap.h"
#include "rnnoise_path.h"

#include "bench_signals.h"

#include <benchmark/benchmark.h>
#include <rnnoise.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBlock = 480;

// A prepared mix (no devices) whose every ring holds the 30 ms target of noise, ready to play.
struct BenchMix {
    LiveMix mix;

    BenchMix(int mics, bool noiseRemoval)
    {
        MixRequest request;
        for (int i = 0; i < mics; ++i) request.mics.push_back({i, {.boostDb = i == 0 ? 0 : 10}});
        request.outputIndex = 0;
        request.sound.noiseRemoval = noiseRemoval;
        request.sound.mixNoiseRemoval = false;  // each mic's pass only: the figures are per mic
        if (prepareLiveMix(mix, request) != PrepareFailure::none) throw std::runtime_error("the mix wasn't prepared");
        // Fill every ring's whole storage with sound, so that topping up by moving the write
        // position (no copy) feeds real samples.
        const std::vector<float> sound = talk(kRingFrames, 5);
        for (auto& channel : mix.channels) {
            writeCapture(*channel, sound.data(), kRingFrames);
            ma_pcm_rb_seek_read(&channel->ring, kRingFrames - kRingTargetFrames);
        }
    }
    ~BenchMix() { releaseLiveMix(mix); }

    void topUp()
    {
        for (auto& channel : mix.channels) ma_pcm_rb_seek_write(&channel->ring, kBlock);
    }
};

void BM_CaptureWrite(benchmark::State& state)
{
    BenchMix bench(1, false);
    InputChannel& channel = *bench.mix.channels[0];
    channel.boostGain = state.range(0) == 0 ? 1.0f : boostGainForDb(static_cast<int32_t>(state.range(0)));
    const std::vector<float> input = noise(kBlock, 0.5f, 1);
    for (auto _ : state) {
        writeCapture(channel, input.data(), kBlock);
        ma_pcm_rb_seek_read(&channel.ring, kBlock);
    }
}
BENCHMARK(BM_CaptureWrite)->ArgName("boostDb")->Arg(0)->Arg(10);

void BM_FillLevel(benchmark::State& state)
{
    BenchMix bench(1, false);
    InputChannel& channel = *bench.mix.channels[0];
    updateFillLevel(channel);
    for (auto _ : state) updateFillLevel(channel);
}
BENCHMARK(BM_FillLevel);

void BM_ResampleAndDcFilter(benchmark::State& state)
{
    BenchMix bench(1, false);
    InputChannel& channel = *bench.mix.channels[0];
    updateFillLevel(channel);
    channel.playback.readPhase = 3.37;  // between input samples, as with any drift
    const FlushDenormalsScope flushDenormals;
    for (auto _ : state) {
        bench.topUp();
        readMicBlock(bench.mix, channel, kBlock, false);
    }
}
BENCHMARK(BM_ResampleAndDcFilter);

void BM_Denoiser(benchmark::State& state)
{
    BenchMix bench(1, true);
    InputChannel& channel = *bench.mix.channels[0];
    const std::vector<float> input = talk(kBlock * 64, 2);
    std::vector<float> block(kBlock);
    size_t offset = 0;
    const FlushDenormalsScope flushDenormals;
    for (auto _ : state) {
        std::memcpy(block.data(), input.data() + offset, kBlock * sizeof(float));
        offset = (offset + kBlock) % input.size();
        benchmark::DoNotOptimize(channel.playback.denoiser.process(bench.mix.playback.denoiseScratch, block.data(),
                                                                   kBlock, channel.playback.voiceProbability));
    }
}
BENCHMARK(BM_Denoiser)->Unit(benchmark::kMicrosecond);

// The yardstick: the RNNoise calls a playback callback with noise removal makes, bare (mics:1 is one
// bare rnnoise_process_frame), one frame on each mic's own state, so their caches compete as they do
// in the callback.
void BM_RnnoiseCalls(benchmark::State& state)
{
    std::vector<DenoiseState*> states(static_cast<size_t>(state.range(0)));
    for (auto& rnnoise : states) rnnoise = rnnoise_create(nullptr);
    const std::vector<float> input = rnnoiseInput();
    std::vector<float> output(kBlock);
    size_t offset = 0;
    const FlushDenormalsScope flushDenormals;
    for (auto _ : state) {
        for (DenoiseState* rnnoise : states) {
            benchmark::DoNotOptimize(rnnoise_process_frame(rnnoise, output.data(), input.data() + offset));
            offset = (offset + kBlock) % input.size();
        }
    }
    for (DenoiseState* rnnoise : states) rnnoise_destroy(rnnoise);
}
BENCHMARK(BM_RnnoiseCalls)->ArgName("mics")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// One frame on one state, on the path `state.range(0)` (RnnoisePath's numbers).
void BM_RnnoiseFrame(benchmark::State& state)
{
    const RnnoisePath saved = rnnoisePath();
    const auto path = static_cast<RnnoisePath>(state.range(0));
    if (forceRnnoisePath(path) != path) {
        forceRnnoisePath(saved);
        state.SkipWithError("this processor lacks the path");
        return;
    }
    state.SetLabel(rnnoisePathName(path));
    DenoiseState* rnnoise = rnnoise_create(nullptr);
    forceRnnoisePath(saved);
    timeRnnoiseFrames(state, [rnnoise](float* out, const float* in) {
        return rnnoise_process_frame(rnnoise, out, in);
    });
    rnnoise_destroy(rnnoise);
}
BENCHMARK(BM_RnnoiseFrame)->ArgName("path")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_MixBlock(benchmark::State& state)
{
    const auto mics = static_cast<int32_t>(state.range(0));
    MixBus bus;
    bus.configure(mics, SoundOptions{});
    std::vector<std::vector<float>> blocks;
    std::vector<float*> pointers;
    for (int32_t i = 0; i < mics; ++i) blocks.push_back(talk(kBlock, 10 + static_cast<uint32_t>(i)));
    for (auto& block : blocks) pointers.push_back(block.data());
    const std::vector<uint32_t> lengths(static_cast<size_t>(mics), kBlock);
    std::vector<float> voice(static_cast<size_t>(mics), 0.8f);
    voice[0] = 0.3f;
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        bus.mixBlock(pointers.data(), lengths.data(), voice.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_MixBlock)->ArgName("mics")->Arg(1)->Arg(2)->Arg(4)->Arg(8);

void BM_LevelAndLimit(benchmark::State& state)
{
    MixBus bus;
    bus.configure(1, SoundOptions{});
    bus.automixer.voicedBlocks = 20;
    const std::vector<float> input = talk(kBlock * 64, 3);
    std::vector<float> block(kBlock);
    size_t offset = 0;
    for (auto _ : state) {
        std::memcpy(block.data(), input.data() + offset, kBlock * sizeof(float));
        offset = (offset + kBlock) % input.size();
        bus.levelAndLimit(block.data(), kBlock);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_LevelAndLimit);

template <void (*Limit)(PeakLimiter&, float*, uint32_t)>
void limiterBench(benchmark::State& state)
{
    MixBus bus;
    const std::vector<float> input = talk(kBlock * 64, 4);
    std::vector<float> block(kBlock);
    size_t offset = 0;
    for (auto _ : state) {
        std::memcpy(block.data(), input.data() + offset, kBlock * sizeof(float));
        offset = (offset + kBlock) % input.size();
        Limit(bus.limiter, block.data(), kBlock);
        benchmark::DoNotOptimize(block.data());
    }
}

void limitBySlidingMaximum(PeakLimiter& limiter, float* samples, uint32_t count)
{
    limiter.process(samples, count);
}

void BM_LimiterSlidingMaximum(benchmark::State& state)
{
    limiterBench<limitBySlidingMaximum>(state);
}
BENCHMARK(BM_LimiterSlidingMaximum);

void BM_LimiterRescan(benchmark::State& state)
{
    limiterBench<limitByRescan>(state);
}
BENCHMARK(BM_LimiterRescan);

void BM_ClampAndMeters(benchmark::State& state)
{
    BenchMix bench(1, false);
    const std::vector<float> input = talk(kBlock, 6);
    std::vector<float> block(kBlock);
    for (auto _ : state) {
        std::memcpy(block.data(), input.data(), kBlock * sizeof(float));
        clampAndMeterOutput(bench.mix, block.data(), kBlock);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_ClampAndMeters);

// Everything one playback callback does for a 480-frame period, rings topped up as the mics would.
void timePlayback(benchmark::State& state, BenchMix& bench)
{
    std::vector<float> output(kBlock);
    for (int warmUp = 0; warmUp < 10; ++warmUp) {
        bench.topUp();
        renderPlayback(bench.mix, output.data(), kBlock);
    }
    for (auto _ : state) {
        bench.topUp();
        renderPlayback(bench.mix, output.data(), kBlock);
        benchmark::DoNotOptimize(output.data());
    }
}

void BM_Playback(benchmark::State& state)
{
    BenchMix bench(static_cast<int>(state.range(0)), state.range(1) != 0);
    timePlayback(state, bench);
}
BENCHMARK(BM_Playback)
    ->ArgNames({"mics", "noiseRemoval"})
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The whole path as a graph runs it (graph_cycle.h): cycles of 256 frames, every mic's frames of the
// cycle in, the output's out, as many mics as the mix has (3 or 8), with each mic's noise removal or
// none (the mix's own pass off, as the live probe's mix has it). "realtime" is the seconds of sound a second of one core
// renders: its inverse is the share of a core the mix takes. With `recording` a session is recorded
// meanwhile (record_tap.h): the audio thread's copies into the rings, which are taken at once here
// (the writer's thread does that live, and writes them out).
void BM_GraphCycle(benchmark::State& state)
{
    constexpr uint32_t kCycle = 256;
    const auto mics = static_cast<int>(state.range(0));
    LiveMix mix;
    MixRequest request;
    for (int i = 0; i < mics; ++i) request.mics.push_back({i, {.boostDb = i == 0 ? 0 : 10}});
    request.outputIndex = 0;
    request.sound.noiseRemoval = state.range(1) != 0;
    request.sound.mixNoiseRemoval = false;
    if (prepareLiveMix(mix, request, kGraphRingFrames) != PrepareFailure::none) {
        state.SkipWithError("the mix wasn't prepared");
        return;
    }
    prepareGraphCycle(mix);
    std::unique_ptr<RecordTap> tap;
    if (state.range(2) != 0) {
        tap = makeRecordTap(static_cast<size_t>(mics), 1u << 18);
        armRecordTap(mix, *tap);
    }
    const std::vector<float> sound = talk(48000, 5);
    std::vector<const float*> inputs(static_cast<size_t>(mics));
    std::vector<float> output(kCycle);
    uint64_t position = 0;
    for (auto _ : state) {
        const size_t at = position % (sound.size() - kCycle);
        for (auto& input : inputs) input = sound.data() + at;
        runGraphCycle(mix, inputs.data(), output.data(), {position, kCycle, 1, 0});
        benchmark::DoNotOptimize(output.data());
        position += kCycle;
        if (tap != nullptr) {
            tap->mixRing.take(tap->mixRing.held());
            for (auto& ring : tap->micRings) ring->take(ring->held());
        }
    }
    if (tap != nullptr && tap->overflowed.load()) state.SkipWithError("the rings overflowed");
    if (tap != nullptr) letGoOfRecordTap(mix, *tap);
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(kCycle) / kSampleRate, benchmark::Counter::kIsIterationInvariantRate);
    releaseLiveMix(mix);
}
BENCHMARK(BM_GraphCycle)
    ->ArgNames({"mics", "noiseRemoval", "recording"})
    ->ArgsProduct({{3, 8}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The same with noise removal, its states made on the path `state.range(1)`.
void BM_PlaybackOnPath(benchmark::State& state)
{
    const RnnoisePath saved = rnnoisePath();
    const auto path = static_cast<RnnoisePath>(state.range(1));
    if (forceRnnoisePath(path) != path) {
        forceRnnoisePath(saved);
        state.SkipWithError("this processor lacks the path");
        return;
    }
    state.SetLabel(rnnoisePathName(path));
    BenchMix bench(static_cast<int>(state.range(0)), true);
    forceRnnoisePath(saved);
    timePlayback(state, bench);
}
BENCHMARK(BM_PlaybackOnPath)
    ->ArgNames({"mics", "path"})
    ->ArgsProduct({{8}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
