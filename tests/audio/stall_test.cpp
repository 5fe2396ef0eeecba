// The live mix through stalls of the sound server, as a busy or power-managed machine makes them:
// three mics that hear one sound stay lined up in the cable, and the cable's delay holds.
//
// [SECTION] The room: one noise, three mics on one clock, a schedule of stalls
// [SECTION] Analysis: the cable's delay and paths, window by window
// [SECTION] The test
#include "auto_align.h"
#include "engine_fixture.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// [SECTION] The room: one noise, three mics on one clock, a schedule of stalls

constexpr long kFramesPerMs = 48;
constexpr double kRate = 48000.0;

// Each mic hears the noise later than the one before, as mics further from a talker do; its saved
// alignment delay brings each to the same 9 ms, so a mix that keeps them lined up has one path.
struct MicFeed {
    const char* channel;  // of the feed sink
    const char* source;
    const char* name;
    long delayMs;
    float alignMs;
};
constexpr MicFeed kMics[] = {
    {"front-left", "stall_mic1", "Stall-Mic-1", 0, 9.0f},
    {"front-right", "stall_mic2", "Stall-Mic-2", 4, 5.0f},
    {"front-center", "stall_mic3", "Stall-Mic-3", 9, 0.0f},
};

// Seconds into the recording, after a first calm stretch that sets the baseline.
struct Stall {
    double atSeconds;
    std::chrono::milliseconds length;
};
constexpr Stall kStalls[] = {{4.0, 40ms}, {9.0, 40ms}, {14.0, 100ms}, {19.0, 40ms}};
constexpr double kCalmSeconds = 2.0;
constexpr double kRecordSeconds = 24.0;
constexpr auto kSettle = 3s;
// The feed's own stream rides out every stall: with less buffered, PulseAudio plays silence into
// the feed when it catches up after one, and every mic hears the gap.
constexpr int kFeedLatencyMs = 500;

// Band-limited noise: one sharp correlation peak per path, and every window has sound.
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

// [SECTION] Analysis: the cable's delay and paths, window by window

constexpr size_t kWindowFrames = 100 * kFramesPerMs;
constexpr size_t kWindowStep = 50 * kFramesPerMs;
constexpr long kLagSearch = 120 * kFramesPerMs;  // wider than a stall's step
constexpr long kSamePath = kFramesPerMs / 2;     // peaks closer than 0.5 ms are one path
// One path of the noise peaks at 0.9 or more, three paths apart near 0.3 each; chance stays under 0.07.
constexpr double kHeard = 0.15;
constexpr double kSecondPathLimit = 0.3;  // a second path 10 dB under the first is heard as a comb
constexpr double kHeldMs = 1.0;           // how far the delay may stray from where it was before a stall
constexpr double kBackMs = 0.1;           // and where the report counts it back
constexpr double kLeftOutBefore = 0.1;    // seconds of the recording around a stall the checks leave out
constexpr double kLeftOutAfter = 0.3;

// How one window of the recording matches the noise: recording[n] ~ noise[n - lag].
struct PathPeak {
    size_t start = 0;
    bool heard = false;
    long lag = 0;
    double peak = 0.0;         // normalised correlation at lag
    double secondRatio = 0.0;  // the strongest other path's over peak, 0.5 ms or more away
    long secondOffset = 0;     // its lag less lag
};

size_t powerOfTwoAtLeast(size_t n)
{
    size_t size = 1;
    while (size < n) size <<= 1;
    return size;
}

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

double msOf(long frames) { return static_cast<double>(frames) / static_cast<double>(kFramesPerMs); }
double secondsOf(size_t frames) { return static_cast<double>(frames) / kRate; }
size_t framesOf(double seconds) { return static_cast<size_t>(std::max(0.0, seconds) * kRate); }

// The recording's delay against the noise: found first within 1.5 s of where the wall clock puts
// it, then as the median of the calm stretch's windows.
struct DelayTrack {
    long baseline = 0;
    std::vector<PathPeak> windows;

    double deviationMs(const PathPeak& window) const { return msOf(window.lag - baseline); }
};

DelayTrack followDelay(const std::vector<float>& recording, const std::vector<float>& noise, long wallClockLag)
{
    DelayTrack track;
    const PathPeak coarse = measureWindow(recording, noise, framesOf(0.25), 2 * kWindowFrames, wallClockLag, framesOf(1.5));
    if (!coarse.heard) return track;
    std::vector<long> calm;
    for (size_t start = 0; start + kWindowFrames <= framesOf(kCalmSeconds); start += kWindowStep) {
        const PathPeak window = measureWindow(recording, noise, start, kWindowFrames, coarse.lag, kLagSearch);
        if (window.heard) calm.push_back(window.lag);
    }
    if (calm.empty()) return track;
    std::nth_element(calm.begin(), calm.begin() + long(calm.size() / 2), calm.end());
    track.baseline = calm[calm.size() / 2];
    for (size_t start = 0; start + kWindowFrames <= recording.size(); start += kWindowStep)
        track.windows.push_back(measureWindow(recording, noise, start, kWindowFrames, track.baseline, kLagSearch));
    return track;
}

struct Silence {
    size_t start = 0;
    size_t length = 0;
};

// Runs of exact zeros: a stream that ran dry, never a quiet stretch of noise.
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

// What one stall did to the cable, from the stall to the next one (or the end).
struct StallEffect {
    double stepMs = 0.0;             // the furthest the delay went from the baseline, signed
    double backAfterSeconds = -1.0;  // until it stayed within kBackMs; -1: not before the span's end
    double endMs = 0.0;              // where the span's last second has it
    double apartSeconds = 0.0;       // until the last window with a second path
    double apartRatio = 0.0;         // the strongest second path
    double apartMs = 0.0;            // and its offset
};

double medianDeviationMs(const DelayTrack& track, size_t begin, size_t end)
{
    std::vector<double> values;
    for (const PathPeak& w : track.windows) {
        if (w.heard && w.start >= begin && w.start + kWindowFrames <= end) values.push_back(track.deviationMs(w));
    }
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

StallEffect effectOf(const DelayTrack& cable, size_t begin, size_t end)
{
    StallEffect effect;
    size_t lastOff = begin;
    bool offAtEnd = false;
    for (const PathPeak& w : cable.windows) {
        if (w.start < begin || w.start + kWindowFrames > end) continue;
        const double deviation = w.heard ? cable.deviationMs(w) : std::numeric_limits<double>::quiet_NaN();
        if (!w.heard || std::fabs(deviation) > kBackMs) {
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

// [SECTION] The test

struct StallMoment {
    size_t cableFrame = 0;  // frames recorded when the server stopped
    size_t witnessFrame = 0;
    double stoodMs = 0.0;   // how long it really stood
};

struct StallRun {
    std::vector<float> cable, witness;
    std::vector<StallMoment> moments;
    long wallClockLag = 0;  // where the wall clock puts the recordings against the noise
    std::vector<MicDiagnostics> mics;
};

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
        dir = testbed::makeTempDir();
        load("module-null-sink sink_name=stall_feed channels=3 channel_map=" + feedChannelMap() +
             " rate=48000 format=float32le sink_properties=device.description=Stall-Feed");
        for (const MicFeed& mic : kMics) loadMic(mic.source, "stall_feed", mic.channel, mic.name);
        awake = testbed::keepSinkAwake("stall_feed");
        ASSERT_TRUE(engine->refreshDevices());
    }
    void TearDown() override
    {
        cableRecorder.stop();
        witnessRecorder.stop();
        feed.stop();
        awake.stop();
        EngineOnTestBed::TearDown();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    MixRequest stallRequest() const
    {
        std::vector<std::string> names;
        for (const MicFeed& mic : kMics) names.push_back(mic.name);
        MixRequest r = request(names);
        r.noiseRemoval = false;  // it would only blur the waveform the delay is measured on
        return r;
    }

    // Mixes the three mics lined up, lets the mix settle, then records the cable and the witness
    // while the server stalls on schedule.
    void mixThroughStalls(const std::vector<float>& noise, StallRun& run);

    std::string dir;
    testbed::Process awake, feed, cableRecorder, witnessRecorder;
};

void StallTest::mixThroughStalls(const std::vector<float>& noise, StallRun& run)
{
    testbed::writeRawFloats(dir + "/feed.raw", interleaveDelayed(noise));
    ASSERT_TRUE(engine->startMixing(stallRequest())) << engine->lastError();
    std::vector<float> alignMs;
    for (const MicFeed& mic : kMics) alignMs.push_back(mic.alignMs);
    engine->setAlignmentDelaysMs(alignMs);

    feed = testbed::Process(testbed::inRealTime(
        "pacat --playback --device=stall_feed --format=float32le --rate=48000 --channels=" +
        std::to_string(std::size(kMics)) + " --channel-map=" + feedChannelMap() +
        " --raw --latency-msec=" + std::to_string(kFeedLatencyMs) + " '" + dir + "/feed.raw'"));
    const Clock::time_point feedStart = Clock::now();
    std::this_thread::sleep_for(kSettle);

    // The cable's own monitor rather than "CABLE Output": in a stall PipeWire's remapped source
    // drops 16 to 40 ms of what passes through it, which no mix could prevent. The witness records
    // mic 1's source as the engine does, for what the server dropped on the way in.
    const std::string cablePath = dir + "/cable.raw", witnessPath = dir + "/witness.raw";
    cableRecorder = testbed::Process(recordCommand("corvane_cable.monitor", cablePath));
    witnessRecorder = testbed::Process(recordCommand(kMics[0].source, witnessPath));
    const Clock::time_point recordStart = Clock::now();
    for (const Stall& stall : kStalls) {
        std::this_thread::sleep_until(recordStart + std::chrono::duration<double>(stall.atSeconds));
        StallMoment moment{recordedFrames(cablePath), recordedFrames(witnessPath), 0.0};
        moment.stoodMs = std::chrono::duration<double, std::milli>(testbed::stallServer(stall.length)).count();
        run.moments.push_back(moment);
    }
    std::this_thread::sleep_until(recordStart + std::chrono::duration<double>(kRecordSeconds));
    run.mics = engine->micDiagnostics();
    cableRecorder.stop();
    witnessRecorder.stop();
    EXPECT_FALSE(engine->isDeviceLost());
    engine->stopMixing();
    feed.stop();

    run.wallClockLag = -static_cast<long>(framesOf(std::chrono::duration<double>(recordStart - feedStart).count()));
    run.cable = testbed::readRawFloats(cablePath);
    run.witness = testbed::readRawFloats(witnessPath);
}

std::string stallName(const Stall& stall)
{
    char name[64];
    std::snprintf(name, sizeof name, "%lld ms stall at %.0f s", static_cast<long long>(stall.length.count()),
                  stall.atSeconds);
    return name;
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

void printStalls(const StallRun& run, const DelayTrack& cable, const DelayTrack& witness)
{
    for (size_t s = 0; s < std::size(kStalls); ++s) {
        const StallMoment& at = run.moments[s];
        const bool last = s + 1 == run.moments.size();
        const StallEffect effect = effectOf(cable, at.cableFrame, last ? run.cable.size() : run.moments[s + 1].cableFrame);
        const double micStreamMs = medianDeviationMs(witness, at.witnessFrame + framesOf(kLeftOutAfter),
                                                     last ? run.witness.size() : run.moments[s + 1].witnessFrame);
        std::printf("%s (%.2f s into the recording, stood %.1f ms): delay step %+.2f ms, ", stallName(kStalls[s]).c_str(),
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
    for (size_t s = 0; s < std::size(kStalls); ++s) {
        const Stall& stall = kStalls[s];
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

// Not yet run by default (run it with --gtest_also_run_disabled_tests): on a quiet machine it
// passes on PulseAudio, but within the whole audio suite now and then one mic stands 0.5 to 0.7 ms
// from the others for seconds after a stall, and each stall leaves the delay 0.1 to 0.3 ms later.
// On PulseAudio only: PipeWire's pulse service reads a 40 ms stall as a move of 10 to 21 ms, a
// different one on each stream, and drops part of the output's queue without an underrun (the
// cable's delay steps by about 5 ms with every stream's place kept); the mics come apart for
// seconds after it. Its mics are virtual sources inside the graph, so that isn't the test bed's.
TEST_F(StallTest, DISABLED_MicsStayLinedUpThroughStalls)
{
    if (testbed::serverKind() == "pipewire") GTEST_SKIP() << "PipeWire's stalls move its streams by amounts no client is told of";
    if (!kRealTimePacing) GTEST_SKIP() << "the delays are only held at full speed";
    const std::vector<float> noise = makeNoise(framesOf(std::chrono::duration<double>(kSettle).count() + kRecordSeconds + 3.0));
    StallRun run;
    mixThroughStalls(noise, run);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(run.moments.front().cableFrame, framesOf(kCalmSeconds)) << "the cable's recording started late";
    ASSERT_GT(run.cable.size(), run.moments.back().cableFrame + framesOf(1.0));
    const DelayTrack cable = followDelay(run.cable, noise, run.wallClockLag);
    const DelayTrack witness = followDelay(run.witness, noise, run.wallClockLag);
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

}  // namespace
