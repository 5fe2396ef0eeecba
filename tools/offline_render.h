// Runs the live signal path on recorded microphone tracks, on a simulated clock: capture i
// delivers its k-th 480-frame block at k·480 / (48000·(1 + ppm_i·10⁻⁶)) s, the output asks for its
// k-th block at k·480 / 48000 s, and captures come first at equal times. The capture and playback
// functions are the live ones.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct RenderSettings {
    std::vector<int32_t> boostsDb;  // one per mic; missing entries are 0
    std::vector<float> alignMs;     // one per mic; missing entries are 0
    std::vector<double> driftPpm;   // each mic's clock offset; missing entries are 0
    bool noiseRemoval = true;
    bool mixNoiseRemoval = false;
    bool balanceVoices = true;
    bool evenLoudness = true;
    int32_t loudnessTargetDb = -16;
    bool autoAlign = false;  // measure the delays on the first 6 s of primed audio first
};

// One output block's figures, for the report.
struct BlockReport {
    uint64_t block = 0;
    struct Mic {
        float share, gain, balanceDb, voiceProbability, bufferMs, driftPpm;
        uint64_t lostFrames, droppedFrames;
        bool primed;
        bool dominant;  // its talker clearly dominates this block
    };
    std::vector<Mic> mics;
    float levellerGainDb = 0.0f;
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
        double meanBufferMs = 0.0;  // over the blocks in which the mic was primed
        double meanDriftPpm = 0.0;
    };
    std::vector<Mic> mics;
    float levellerGainDb = 0.0f;
    float mixPeak = 0.0f;  // largest magnitude of the rendered mix
    std::string autoAlignMessage;
    bool autoAligned = false;
    std::vector<float> alignMs;  // the delays the render used
};

struct RenderCallbacks {
    std::function<void(const BlockReport&)> onBlock;  // every output block of the final render
    std::function<void(double fraction)> onProgress;  // now and then, 0..1
};

// Renders the inputs (48 kHz mono) into `mix`. False with a message for settings the engine would
// refuse or a start that fails.
bool renderMix(const std::vector<std::vector<float>>& inputs, const RenderSettings& settings,
               const RenderCallbacks& callbacks, std::vector<float>& mix, RenderSummary& summary,
               std::string& error);
