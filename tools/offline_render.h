// Runs the live signal path on recorded microphone tracks, on a simulated clock: capture i
// delivers its k-th 480-frame block at k·480 / (48000·(1 + ppm_i·10⁻⁶)) s, the output asks for its
// k-th block at k·480 / 48000 s, and captures come first at equal times. The capture and playback
// functions are the live ones. Where every clock is exact (no drift nor stall given) the mix runs
// in a graph's cycles of 480 frames instead, the PipeWire back end's path: every track is read at
// exactly rate 1, with no read delay, so a session's recorded tracks mix again into its recorded mix.
// Tracks are decoded block by block as the clock asks for them and the
// mix leaves block by block, so memory doesn't grow with the length of the recording.
#pragma once

#include "audio_files.h"
#include "sound_options.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The program's own defaults unless told otherwise, so a render mixes as the live mix would.
struct RenderSettings {
    struct Mic {
        MicOptions options;
        double driftPpm = 0.0;  // the mic's clock offset
    };
    std::vector<Mic> mics;  // in the tracks' order; a track without one has the defaults
    SoundOptions sound;
    bool autoAlign = false;  // measure the delays on the first 6 s of primed audio first
    // A capture device that delivers nothing for a while (a USB hiccup, a busy system); the track's
    // audio in that time is lost, as it would be live.
    struct Stall {
        size_t mic = 0;
        double startSeconds = 0.0;
        double seconds = 0.0;
    };
    std::vector<Stall> stalls;
};

// One output block's figures, for the report.
struct BlockReport {
    uint64_t block = 0;
    struct Mic {
        float share, gain, balanceDb, voiceProbability, bufferMs, driftPpm;
        uint64_t lostFrames, droppedFrames, underruns;
        uint64_t underrunSilenceFrames;  // output frames the mic was silent for after an underrun
        bool primed;
        bool dominant;  // its talker clearly dominates this block
    };
    std::vector<Mic> mics;
    float levellerGainDb = 0.0f;
    double mixLoudnessLufs = 0.0;  // integrated loudness of the mix so far; -inf before any
    float mixLevel = 0.0f;
    float mixPeak = 0.0f;
};

struct RenderSummary {
    struct Mic {
        double meanDominantShare = 0.0;  // mean share over the blocks its talker dominates
        uint64_t dominantBlocks = 0;
        float balanceDb = 0.0f;  // learned balance at the end
        uint64_t lostFrames = 0;
        uint64_t droppedFrames = 0;
        uint64_t underruns = 0;
        uint64_t underrunSilenceFrames = 0;
        double meanBufferMs = 0.0;  // over the blocks in which the mic was primed
        double meanDriftPpm = 0.0;
    };
    std::vector<Mic> mics;
    float levellerGainDb = 0.0f;         // the leveller's gain at the end
    double mixLoudnessLufs = 0.0;        // integrated loudness (EBU R128) of the whole mix; -inf for silence
    uint64_t mixFrames = 0;
    float mixPeak = 0.0f;  // largest magnitude of the rendered mix
    std::string autoAlignMessage;
    bool autoAligned = false;
    std::vector<float> alignMs;  // the delays the render used
};

struct RenderCallbacks {
    // Every finished block of the mix, in order; false (with a message) ends the render.
    std::function<bool(const float* block, uint32_t frames, std::string& error)> onMix;
    std::function<void(const BlockReport&)> onBlock;    // every output block of the final render
    std::function<void(double seconds)> onProgress;     // seconds of mix rendered, now and then
    std::function<bool()> shouldStop;                   // asked every block
};

inline constexpr char kRenderStopped[] = "Stopped before the end; nothing was written.";

// Renders the tracks, reading each from its start (twice with Auto-Align: the measurement, then the
// mix). False with a message for settings the engine would refuse, a start that fails, a track that
// can't be read, a refused block, or kRenderStopped when shouldStop said so.
bool renderMix(const std::vector<TrackSource>& tracks, const RenderSettings& settings,
               const RenderCallbacks& callbacks, RenderSummary& summary, std::string& error);
