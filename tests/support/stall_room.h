// A room for hearing the live mix through stalls of the sound server: one noise, three mics on one
// clock that hear it at known delays and are lined up by their saved alignment delays, the cable
// recorded while the server stalls on a schedule, and the recording's delay and paths found window
// by window. The stall test asserts on it; the live probe reports its figures.
#pragma once

#include "audio_engine.h"
#include "graph_recorder.h"
#include "testbed.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace stallroom {

inline constexpr long kFramesPerMs = 48;
inline constexpr double kRate = 48000.0;

// [SECTION] The room

// Each mic hears the noise later than the one before, as mics further from a talker do; its saved
// alignment delay brings each to the same 9 ms, so a mix that keeps them lined up has one path.
struct MicFeed {
    const char* channel;  // of the feed sink
    const char* source;
    const char* name;
    long delayMs;
    float alignMs;
};
inline constexpr MicFeed kMics[] = {
    {"front-left", "stall_mic1", "Stall-Mic-1", 0, 9.0f},
    {"front-right", "stall_mic2", "Stall-Mic-2", 4, 5.0f},
    {"front-center", "stall_mic3", "Stall-Mic-3", 9, 0.0f},
};

// Band-limited noise: one sharp correlation peak per path, and every window has sound.
std::vector<float> makeNoise(size_t frames);

// The feed sink and the three mics, loaded for as long as it lives (the engine lists them after
// its next refreshDevices).
class Room {
public:
    Room();
    ~Room();
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

    // Empty when every module loaded; otherwise the one that didn't.
    const std::string& error() const { return failed; }
    // The three mics into "CABLE Input" at their alignments, noise removal off: it would only blur
    // the waveform the delay is measured on.
    static MixRequest request(const AudioEngine& engine);

private:
    std::vector<int> modules;
    testbed::Process awake;
    std::string failed;
};

// Seconds into the recording, after a first calm stretch that sets the baseline.
struct Stall {
    double atSeconds;
    std::chrono::milliseconds length;
};

struct Schedule {
    std::vector<Stall> stalls;
    double settleSeconds = 3.0;  // mixing before the recording starts
    double recordSeconds = 24.0;
    // When set, the recording also waits (up to 20 s) until the output keeps this much, since the
    // machine may run it dry on its own while settling.
    float startAtBufferMs = 0.0f;
};

struct StallMoment {
    size_t cableFrame = 0;  // frames recorded when the server stopped
    size_t witnessFrame = 0;
    double stoodMs = 0.0;  // how long it really stood
};

// Every mic's figures, as Diagnostics shows them, at one moment of the recording.
struct DiagnosticsSample {
    double atSeconds = 0.0;
    std::vector<MicDiagnostics> mics;
    OutputDiagnostics output;
};

// When a recording had so many frames, seconds from the recording's start: its sink's clock
// against the wall clock, as the recorder's deliveries show it.
struct Arrival {
    double seconds = 0.0;
    size_t frames = 0;
};

struct StallRun {
    std::vector<float> cable, witness;  // the cable's monitor and mic 1's source
    std::vector<Arrival> cableArrivals, witnessArrivals;
    std::vector<StallMoment> moments;
    long wallClockLag = 0;  // where the wall clock puts the recordings against the noise
    // On a PipeWire bed one node of the graph records both, frame for frame on the graph's clock
    // (the pulse service would re-time each stream of its own), and the graph's cycles say where
    // its position jumped.
    bool oneClock = false;
    std::vector<testbed::GraphCycle> graphCycles;
    std::vector<MicDiagnostics> mics;  // at the recording's end
    std::vector<DiagnosticsSample> samples;  // every quarter second of the recording
    bool deviceLost = false;
};

// Mixes the room's mics lined up, lets the mix settle, then records the cable and the witness while
// the server stalls on schedule. Returns an error text, or empty.
std::string mixThroughStalls(AudioEngine& engine, const std::vector<float>& noise, const Schedule& schedule,
                             StallRun& run);

// [SECTION] Analysis: the cable's delay and paths, window by window

inline constexpr size_t kWindowFrames = 100 * kFramesPerMs;
inline constexpr size_t kWindowStep = 50 * kFramesPerMs;
// One path of the noise peaks at 0.9 or more, three paths apart near 0.3 each; chance stays under 0.07.
inline constexpr double kHeard = 0.15;
inline constexpr double kSecondPathLimit = 0.3;  // a second path 10 dB under the first is heard as a comb
inline constexpr double kBackMs = 0.1;           // where the delay counts as back after a stall, by default

inline double msOf(long frames) { return static_cast<double>(frames) / static_cast<double>(kFramesPerMs); }
inline double secondsOf(size_t frames) { return static_cast<double>(frames) / kRate; }
size_t framesOf(double seconds);

// How one window of the recording matches the noise: recording[n] ~ noise[n - lag].
struct PathPeak {
    size_t start = 0;
    bool heard = false;
    long lag = 0;
    double peak = 0.0;         // normalised correlation at lag
    double secondRatio = 0.0;  // the strongest other path's over peak, 0.5 ms or more away
    long secondOffset = 0;     // its lag less lag
    double clockMs = 0.0;      // what the two sinks' clocks added to the lag since the baseline (followCableDelay)
};

// The recording's delay against the noise: found first within 1.5 s of where the wall clock puts
// it, then as the median of the first calm seconds' windows.
struct DelayTrack {
    long baseline = 0;
    std::vector<PathPeak> windows;

    double deviationMs(const PathPeak& window) const { return msOf(window.lag - baseline) - window.clockMs; }
};

// In the recording's own frames: right for mic 1's source, which runs on the feed's clock.
DelayTrack followDelay(const std::vector<float>& recording, const std::vector<float>& noise, long wallClockLag,
                       double calmSeconds);

// The cable's delay in the wall clock's time rather than in the two sinks' frames. A null sink
// keeps time by adding up the blocks its writer handed over, each in whole microseconds rounded
// down, so it runs up to 80 ppm fast (a block of 481 frames: 83 ppm), by as much as the blocks'
// sizes make it: the cable's follow the mix's requests, which change with its output buffer, the
// feed's follow pacat's, which change after a stall. Counted in frames, the delay would walk by a
// millisecond over a recording while the mix holds it still. Each recording's arrivals give its
// sink's clock, and the cable's windows are read against both from the baseline (the first
// calmSeconds) on. No windows when the noise isn't in the cable's first seconds.
// On a PipeWire bed (run.oneClock) there is one clock and no wall clock to read it on: the cable is
// read against the witness, mic 1 exactly as the mix took it, so the delay is the mix's own.
DelayTrack followCableDelay(const StallRun& run, const std::vector<float>& noise, double calmSeconds);

// The median of the delay's deviation over the windows within [begin, end); NaN without one.
double medianDeviationMs(const DelayTrack& track, size_t begin, size_t end);

struct Silence {
    size_t start = 0;
    size_t length = 0;
};

// Runs of exact zeros: a stream that ran dry, never a quiet stretch of noise.
std::vector<Silence> exactSilences(const std::vector<float>& samples, size_t shortest);

// What one stall did to the cable, from the stall to the next one (or the end).
struct StallEffect {
    double stepMs = 0.0;             // the furthest the delay went from the baseline, signed
    double backAfterSeconds = -1.0;  // until it stayed within backMs; -1: not before the span's end
    double endMs = 0.0;              // where the span's last second has it
    double apartSeconds = 0.0;       // until the last window with a second path
    double apartRatio = 0.0;         // the strongest second path
    double apartMs = 0.0;            // and its offset
};

StallEffect effectOf(const DelayTrack& cable, size_t begin, size_t end, double backMs = kBackMs);

// The track every quarter second, in ms from the baseline, on standard output.
void printTrack(const DelayTrack& track);

}  // namespace stallroom
