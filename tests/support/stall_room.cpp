// The stall room's set-up, recording and analysis (stall_room.h).
#include "stall_room.h"

#include "engine_texts.h"
#include "fft.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <thread>

namespace stallroom {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kLagSearch = 120 * kFramesPerMs;  // wider than a stall's step
constexpr long kSamePath = kFramesPerMs / 2;     // peaks closer than 0.5 ms are one path
// The feed's own stream rides out every stall: with less buffered, PulseAudio plays silence into
// the feed when it catches up after one, and every mic hears the gap.
constexpr int kFeedLatencyMs = 500;
constexpr auto kSampleEvery = std::chrono::milliseconds(250);

// The feed's frames: channel k is the noise kMics[k].delayMs later.
std::vector<float> interleaveDelayed(const std::vector<float>& noise)
{
    constexpr size_t channels = std::size(kMics);
    std::vector<float> frames(noise.size() * channels, 0.0f);
    for (size_t k = 0; k < channels; ++k) {
        const size_t delay = static_cast<size_t>(kMics[k].delayMs * kFramesPerMs);
        for (size_t n = delay; n < noise.size(); ++n) frames[n * channels + k] = noise[n - delay];
    }
    return frames;
}

std::string feedChannelMap()
{
    std::string map;
    for (const MicFeed& mic : kMics) map += (map.empty() ? "" : ",") + std::string(mic.channel);
    return map;
}

std::string recordCommand(const std::string& device, const std::string& path)
{
    return testbed::inRealTime("parec --device=" + device + " --format=float32le --rate=48000 --channels=1 --raw "
                               "--latency-msec=10 > '" + path + "'");
}

size_t recordedFrames(const std::string& path)
{
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<size_t>(bytes / sizeof(float));
}

// Notes every growth of the two recordings' files, until it is destroyed: parec writes each
// delivery (10 ms) as it comes, so the earliest of them follow the sink's own clock.
class ArrivalWatch {
public:
    ArrivalWatch(std::string cablePath, std::string witnessPath, Clock::time_point recordStart, StallRun& into)
        : cable(std::move(cablePath)), witness(std::move(witnessPath)), start(recordStart), run(into),
          watcher([this] { watch(); })
    {
    }
    ~ArrivalWatch()
    {
        watching = false;
        watcher.join();
    }
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

private:
    void watch()
    {
        while (watching.load(std::memory_order_relaxed)) {
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            note(run.cableArrivals, seconds, recordedFrames(cable));
            note(run.witnessArrivals, seconds, recordedFrames(witness));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static void note(std::vector<Arrival>& arrivals, double seconds, size_t frames)
    {
        if (frames != 0 && (arrivals.empty() || frames != arrivals.back().frames)) arrivals.push_back({seconds, frames});
    }

    const std::string cable, witness;
    const Clock::time_point start;
    StallRun& run;
    std::atomic<bool> watching{true};
    std::thread watcher;  // last: it starts once the rest is there
};

// What records the cable and the witness for mixThroughStalls, from when it is made until stop().
class Recording {
public:
    virtual ~Recording() = default;
    // Frames each track holds so far.
    virtual StallMoment frames() const = 0;
    virtual void stop() = 0;
    // After stop: the tracks and their arrivals into the run. Empty, or what went wrong.
    virtual std::string collect(StallRun& run) = 0;
};

// Two parec streams through the server. The cable's own monitor rather than "CABLE Output": in a
// stall PipeWire's remapped source drops 16 to 40 ms of what passes through it, which no mix could
// prevent. The witness records mic 1's source as the engine does, for what the server dropped on
// the way in.
class ServerStreams final : public Recording {
public:
    ServerStreams(const std::string& dir, Clock::time_point& recordStart, StallRun& run)
        : cablePath(dir + "/cable.raw"), witnessPath(dir + "/witness.raw"),
          cableRecorder(recordCommand("corvane_cable.monitor", cablePath)),
          witnessRecorder(recordCommand(kMics[0].source, witnessPath))
    {
        recordStart = Clock::now();
        arrivals.emplace(cablePath, witnessPath, recordStart, run);
    }
    StallMoment frames() const override { return {recordedFrames(cablePath), recordedFrames(witnessPath), 0.0}; }
    void stop() override
    {
        arrivals.reset();
        cableRecorder.stop();
        witnessRecorder.stop();
    }
    std::string collect(StallRun& run) override
    {
        run.cable = test_support::readRawFloats(cablePath);
        run.witness = test_support::readRawFloats(witnessPath);
        return {};
    }

private:
    const std::string cablePath, witnessPath;
    testbed::Process cableRecorder, witnessRecorder;
    std::optional<ArrivalWatch> arrivals;
};

// One node of the graph with both ports linked into it, the witness on the very port the mix reads.
class GraphNode final : public Recording {
public:
    GraphNode(double seconds, Clock::time_point& recordStart)
    {
        testbed::GraphRecorderConfig config;
        config.ports = {{"corvane_cable", "monitor_MONO"}, {kMics[0].source, "capture_MONO"}};
        // Stalls only take frames from what the wall clock gives; the margin is for a graph clock
        // that runs fast and for the time start takes.
        config.capacityFrames = framesOf(seconds + kRoomSeconds);
        failed = recorder.start(config);
        recordStart = Clock::now();
        startNs = testbed::monotonicNowNs();
    }
    const std::string& error() const { return failed; }
    StallMoment frames() const override
    {
        const size_t recorded = recorder.framesRecorded();
        return {recorded, recorded, 0.0};
    }
    void stop() override { recorder.stop(); }
    std::string collect(StallRun& run) override
    {
        if (recorder.overflowed()) return "the graph's recorder ran out of room";
        run.oneClock = true;
        run.cable = recorder.track(0);
        run.witness = recorder.track(1);
        run.graphCycles = recorder.cycles();
        // Both tracks gain each cycle's frames at once: one clock, the graph's.
        for (const testbed::GraphCycle& cycle : run.graphCycles) {
            const double seconds = static_cast<double>(cycle.processNs - startNs) * 1e-9;
            const Arrival arrival{seconds, cycle.firstFrame + cycle.duration};
            run.cableArrivals.push_back(arrival);
            run.witnessArrivals.push_back(arrival);
        }
        printGraph(run.graphCycles);
        return {};
    }

private:
    static constexpr double kRoomSeconds = 5.0;

    static void printGraph(const std::vector<testbed::GraphCycle>& cycles)
    {
        if (cycles.empty()) return;
        uint32_t shortest = UINT32_MAX, longest = 0;
        std::vector<uint32_t> drivers;
        for (const testbed::GraphCycle& cycle : cycles) {
            shortest = std::min(shortest, cycle.duration);
            longest = std::max(longest, cycle.duration);
            if (std::ranges::find(drivers, cycle.driverId) == drivers.end()) drivers.push_back(cycle.driverId);
        }
        std::printf("graph recording: %zu cycles of %u to %u frames, %zu driver(s); position jumps:", cycles.size(),
                    shortest, longest, drivers.size());
        const std::vector<testbed::GraphJump> jumps = testbed::positionJumps(cycles);
        if (jumps.empty()) std::printf(" none");
        for (const testbed::GraphJump& jump : jumps) {
            std::printf("\n  at %.3f s: %lld frames (%.2f ms), the graph's clock %.2f ms between its cycles",
                        secondsOf(jump.atFrame), static_cast<long long>(jump.lostFrames),
                        static_cast<double>(jump.lostFrames) / static_cast<double>(kFramesPerMs),
                        static_cast<double>(jump.gapNs) * 1e-6);
        }
        std::printf("\n");
    }

    testbed::GraphRecorder recorder;
    std::string failed;
    int64_t startNs = 0;
};

// The upper median of a non-empty list, reordering it.
template <typename T>
T medianOf(std::vector<T>& values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

size_t powerOfTwoAtLeast(size_t n)
{
    size_t size = 1;
    while (size < n) size <<= 1;
    return size;
}

}  // namespace

std::vector<float> makeNoise(size_t frames)
{
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> samples(frames);
    float low = 0.0f;
    for (float& sample : samples) {
        low += (noise(random) - low) * 0.3f;
        sample = low;
    }
    return samples;
}

size_t framesOf(double seconds) { return static_cast<size_t>(std::max(0.0, seconds) * kRate); }

// [SECTION] The room

Room::Room()
{
    const auto load = [this](const std::string& what, int index) {
        if (index < 0 && failed.empty()) failed = "couldn't load " + what;
        if (index >= 0) modules.push_back(index);
    };
    load("the feed sink", testbed::loadModule("module-null-sink sink_name=stall_feed channels=3 channel_map=" +
                                              feedChannelMap() +
                                              " rate=48000 format=float32le sink_properties=device.description=Stall-Feed"));
    for (const MicFeed& mic : kMics) load(mic.source, testbed::loadMic(mic.source, "stall_feed", mic.channel, mic.name));
    if (failed.empty()) awake = testbed::keepSinkAwake("stall_feed");
}

Room::~Room()
{
    awake.stop();
    // Newest first: a remapped source goes with the sink it was made from.
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) testbed::unloadModule(*it);
}

MixRequest Room::request(const AudioEngine& engine)
{
    MixRequest r;
    for (const MicFeed& mic : kMics)
        r.mics.push_back({testbed::indexOf(engine.captureDevices(), mic.name), {.boostDb = 0, .alignMs = mic.alignMs}});
    r.outputIndex = testbed::indexOf(engine.outputDevices(), "CABLE Input");
    r.sound.noiseRemoval = r.sound.mixNoiseRemoval = false;
    return r;
}

std::string mixThroughStalls(AudioEngine& engine, const std::vector<float>& noise, const Schedule& schedule,
                             StallRun& run)
{
    const test_support::TempFolder folder;
    const std::string dir = folder.string();
    test_support::writeRawFloats(dir + "/feed.raw", interleaveDelayed(noise));
    if (!engine.startMixing(Room::request(engine))) return engineFaultText(engine.lastFault());

    testbed::Process feed(testbed::inRealTime(
        "pacat --playback --device=stall_feed --format=float32le --rate=48000 --channels=" +
        std::to_string(std::size(kMics)) + " --channel-map=" + feedChannelMap() +
        " --raw --latency-msec=" + std::to_string(kFeedLatencyMs) + " '" + dir + "/feed.raw'"));
    const Clock::time_point feedStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(schedule.settleSeconds));
    if (schedule.startAtBufferMs > 0.0f) {
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(20);
        while (engine.outputDiagnostics().bufferMs != schedule.startAtBufferMs && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    Clock::time_point recordStart;
    std::unique_ptr<Recording> recording;
    if (testbed::serverKind() == "pipewire") {
        auto node = std::make_unique<GraphNode>(schedule.recordSeconds, recordStart);
        if (!node->error().empty()) {
            engine.stopMixing();
            return "the graph's recorder: " + node->error();
        }
        recording = std::move(node);
    } else {
        recording = std::make_unique<ServerStreams>(dir, recordStart, run);
    }
    const auto at = [&](double seconds) {
        return recordStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    const Clock::time_point end = at(schedule.recordSeconds);
    size_t next = 0;
    for (Clock::time_point sample = recordStart + kSampleEvery; sample < end; sample += kSampleEvery) {
        while (next < schedule.stalls.size() && at(schedule.stalls[next].atSeconds) <= sample) {
            std::this_thread::sleep_until(at(schedule.stalls[next].atSeconds));
            StallMoment moment = recording->frames();
            moment.stoodMs = std::chrono::duration<double, std::milli>(testbed::stallServer(schedule.stalls[next].length)).count();
            run.moments.push_back(moment);
            ++next;
        }
        std::this_thread::sleep_until(sample);
        run.samples.push_back({std::chrono::duration<double>(sample - recordStart).count(), engine.micDiagnostics(),
                               engine.outputDiagnostics()});
    }
    std::this_thread::sleep_until(end);
    run.mics = engine.micDiagnostics();
    recording->stop();
    run.deviceLost = engine.isDeviceLost();
    engine.stopMixing();
    feed.stop();

    run.wallClockLag = -static_cast<long>(framesOf(std::chrono::duration<double>(recordStart - feedStart).count()));
    return recording->collect(run);
}

// [SECTION] Analysis

namespace {

// Normalised correlation of recording[start, start + length) with the noise at every lag within
// `search` of `centre`, through one FFT.
PathPeak measureWindow(const std::vector<float>& recording, const std::vector<float>& noise, size_t start,
                       size_t length, long centre, long search)
{
    PathPeak result;
    result.start = start;
    if (start + length > recording.size()) return result;
    const size_t span = length + 2 * static_cast<size_t>(search);
    const long first = static_cast<long>(start) - centre - search;  // noise index of segment[0]
    std::vector<double> segment(span, 0.0);
    for (size_t i = 0; i < span; ++i) {
        const long at = first + static_cast<long>(i);
        if (at >= 0 && static_cast<size_t>(at) < noise.size()) segment[i] = noise[static_cast<size_t>(at)];
    }
    double recordingEnergy = 0.0;
    for (size_t i = 0; i < length; ++i) recordingEnergy += double(recording[start + i]) * double(recording[start + i]);
    if (recordingEnergy <= 0.0) return result;

    const size_t size = powerOfTwoAtLeast(span + length);
    std::vector<std::complex<double>> product(size), window(size);
    for (size_t i = 0; i < span; ++i) product[i] = segment[i];
    for (size_t i = 0; i < length; ++i) window[i] = recording[start + i];
    fftInPlace(product, false);
    fftInPlace(window, false);
    for (size_t i = 0; i < size; ++i) product[i] *= std::conj(window[i]);
    fftInPlace(product, true);

    std::vector<double> energyBefore(span + 1, 0.0);
    for (size_t i = 0; i < span; ++i) energyBefore[i + 1] = energyBefore[i] + segment[i] * segment[i];
    const size_t shifts = 2 * static_cast<size_t>(search) + 1;
    std::vector<double> correlation(shifts, 0.0);
    size_t best = 0;
    for (size_t j = 0; j < shifts; ++j) {
        const double energy = energyBefore[j + length] - energyBefore[j];
        if (energy > 0.0) correlation[j] = product[j].real() / double(size) / std::sqrt(recordingEnergy * energy);
        if (correlation[j] > correlation[best]) best = j;
    }
    result.heard = correlation[best] >= kHeard;
    result.lag = centre + search - static_cast<long>(best);
    result.peak = correlation[best];
    if (result.peak <= 0.0) return result;
    // Another path is a peak of its own: the correlation dips between it and the main one. A delay
    // that moves within the window only widens the main peak.
    for (const long direction : {-1L, 1L}) {
        double lowest = result.peak;
        for (long j = static_cast<long>(best) + direction; j >= 0 && j < static_cast<long>(shifts); j += direction) {
            const double value = correlation[static_cast<size_t>(j)];
            const long apart = static_cast<long>(best) - j;  // lag(j) - lag(best)
            if (std::labs(apart) > kSamePath && lowest < 0.5 * value && value / result.peak > result.secondRatio) {
                result.secondRatio = value / result.peak;
                result.secondOffset = apart;
            }
            lowest = std::min(lowest, value);
        }
    }
    return result;
}

}  // namespace

DelayTrack followDelay(const std::vector<float>& recording, const std::vector<float>& noise, long wallClockLag,
                       double calmSeconds)
{
    DelayTrack track;
    const PathPeak coarse = measureWindow(recording, noise, framesOf(0.25), 2 * kWindowFrames, wallClockLag, framesOf(1.5));
    if (!coarse.heard) return track;
    std::vector<long> calm;
    for (size_t start = 0; start + kWindowFrames <= framesOf(calmSeconds); start += kWindowStep) {
        const PathPeak window = measureWindow(recording, noise, start, kWindowFrames, coarse.lag, kLagSearch);
        if (window.heard) calm.push_back(window.lag);
    }
    if (calm.empty()) return track;
    track.baseline = medianOf(calm);
    for (size_t start = 0; start + kWindowFrames <= recording.size(); start += kWindowStep)
        track.windows.push_back(measureWindow(recording, noise, start, kWindowFrames, track.baseline, kLagSearch));
    return track;
}

std::vector<Silence> exactSilences(const std::vector<float>& samples, size_t shortest)
{
    std::vector<Silence> runs;
    for (size_t i = 0; i < samples.size();) {
        size_t end = i;
        while (end < samples.size() && samples[end] == 0.0f) ++end;
        if (end - i >= shortest) runs.push_back({i, end - i});
        i = end > i ? end : i + 1;
    }
    return runs;
}

namespace {

constexpr double kLeadStep = 0.25;  // seconds

// How many frames a recording stands ahead of the nominal rate, a step at a time: the earliest
// arrival of each step (a later one waited on the recorder or the machine, never on the sink),
// then the median of five steps, which leaves out a stall's catch-up burst.
std::vector<double> leadSteps(const std::vector<Arrival>& arrivals)
{
    std::vector<double> earliest;
    for (const Arrival& a : arrivals) {
        const size_t step = static_cast<size_t>(a.seconds / kLeadStep);
        if (step >= earliest.size()) earliest.resize(step + 1, std::numeric_limits<double>::quiet_NaN());
        const double lead = static_cast<double>(a.frames) - a.seconds * kRate;
        if (std::isnan(earliest[step]) || lead > earliest[step]) earliest[step] = lead;
    }
    // A step without an arrival (the first ones, or the server stood still) takes its neighbour's.
    const auto firstKnown = std::find_if(earliest.begin(), earliest.end(), [](double v) { return !std::isnan(v); });
    if (firstKnown == earliest.end()) return {};
    std::fill(earliest.begin(), firstKnown, *firstKnown);
    for (size_t k = 1; k < earliest.size(); ++k)
        if (std::isnan(earliest[k])) earliest[k] = earliest[k - 1];
    std::vector<double> steps(earliest.size());
    for (size_t k = 0; k < earliest.size(); ++k) {
        std::vector<double> around(earliest.begin() + static_cast<std::ptrdiff_t>(k < 2 ? 0 : k - 2),
                                   earliest.begin() + static_cast<std::ptrdiff_t>(std::min(k + 3, earliest.size())));
        steps[k] = medianOf(around);
    }
    return steps;
}

double leadAt(const std::vector<double>& steps, double seconds)
{
    const double at = std::clamp(seconds / kLeadStep - 0.5, 0.0, static_cast<double>(steps.size() - 1));
    const size_t below = static_cast<size_t>(at);
    const size_t above = std::min(below + 1, steps.size() - 1);
    return steps[below] + (steps[above] - steps[below]) * (at - static_cast<double>(below));
}

double calmLead(const std::vector<double>& steps, double calmSeconds)
{
    const size_t calmSteps = std::clamp<size_t>(static_cast<size_t>(calmSeconds / kLeadStep), 1, steps.size());
    std::vector<double> calm(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(calmSteps));
    return medianOf(calm);
}

// When the recording first held `frame`.
double secondsAt(const std::vector<Arrival>& arrivals, size_t frame)
{
    const auto held = std::lower_bound(arrivals.begin(), arrivals.end(), frame,
                                       [](const Arrival& a, size_t wanted) { return a.frames < wanted; });
    return held == arrivals.end() ? arrivals.back().seconds : held->seconds;
}

void followClocks(DelayTrack& cable, const StallRun& run, double calmSeconds)
{
    const std::vector<double> cableLead = leadSteps(run.cableArrivals), feedLead = leadSteps(run.witnessArrivals);
    if (cableLead.empty() || feedLead.empty()) return;
    const double cableCalm = calmLead(cableLead, calmSeconds), feedCalm = calmLead(feedLead, calmSeconds);
    // A cable that ran ahead placed the noise that many frames later in its recording; a feed that
    // ran ahead had played that much more of it by then.
    for (PathPeak& w : cable.windows) {
        const double seconds = secondsAt(run.cableArrivals, w.start + kWindowFrames / 2);
        const double frames = (leadAt(cableLead, seconds) - cableCalm) - (leadAt(feedLead, seconds) - feedCalm);
        w.clockMs = frames / static_cast<double>(kFramesPerMs);
    }
}

}  // namespace

DelayTrack followCableDelay(const StallRun& run, const std::vector<float>& noise, double calmSeconds)
{
    // Frame for frame on one clock, the witness where the wall clock would be: it puts the cable
    // at lag 0 plus the mix's own delay, and no clock of a sink is left to follow.
    if (run.oneClock) return followDelay(run.cable, run.witness, 0, calmSeconds);
    DelayTrack cable = followDelay(run.cable, noise, run.wallClockLag, calmSeconds);
    followClocks(cable, run, calmSeconds);
    return cable;
}

double medianDeviationMs(const DelayTrack& track, size_t begin, size_t end)
{
    std::vector<double> values;
    for (const PathPeak& w : track.windows) {
        if (w.heard && w.start >= begin && w.start + kWindowFrames <= end) values.push_back(track.deviationMs(w));
    }
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    return medianOf(values);
}

StallEffect effectOf(const DelayTrack& cable, size_t begin, size_t end, double backMs)
{
    StallEffect effect;
    size_t lastOff = begin;
    bool offAtEnd = false;
    for (const PathPeak& w : cable.windows) {
        if (w.start < begin || w.start + kWindowFrames > end) continue;
        const double deviation = w.heard ? cable.deviationMs(w) : std::numeric_limits<double>::quiet_NaN();
        if (!w.heard || std::fabs(deviation) > backMs) {
            lastOff = w.start + kWindowFrames;
            offAtEnd = true;
        } else {
            offAtEnd = false;
        }
        if (w.heard && std::fabs(deviation) > std::fabs(effect.stepMs)) effect.stepMs = deviation;
        if (w.heard && w.secondRatio >= kSecondPathLimit) effect.apartSeconds = secondsOf(w.start + kWindowFrames - begin);
        if (w.heard && w.secondRatio > effect.apartRatio) {
            effect.apartRatio = w.secondRatio;
            effect.apartMs = msOf(w.secondOffset);
        }
    }
    effect.backAfterSeconds = offAtEnd ? -1.0 : secondsOf(lastOff - begin);
    effect.endMs = medianDeviationMs(cable, end > framesOf(1.0) ? end - framesOf(1.0) : 0, end);
    return effect;
}

void printTrack(const DelayTrack& track)
{
    std::printf("cable delay, ms from the baseline, every 0.25 s (x: no match, *: a second path):");
    const size_t every = framesOf(0.25) / kWindowStep;
    for (size_t i = 0; i < track.windows.size(); i += every) {
        const PathPeak& w = track.windows[i];
        if (i % (every * 16) == 0) std::printf("\n%5.1f s:", secondsOf(w.start));
        if (!w.heard) std::printf("     x ");
        else std::printf(" %+5.1f%s", track.deviationMs(w), w.secondRatio >= kSecondPathLimit ? "*" : " ");
    }
    std::printf("\n");
}

}  // namespace stallroom
