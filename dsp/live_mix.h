// Everything a running mix uses. Sized on the main thread by prepareLiveMix before any device
// starts and freed only after every device has stopped; in between only the audio threads touch
// the signal-path fields. Grouped by the thread that writes them: the playback callback
// (`playback`), what it publishes for the main thread (`meters`), Auto-Align (`autoAlign`) and, on
// a graph, its cycles' own state (`graph`; there one thread runs the capture and playback sides);
// each mic's capture side is its InputChannel's. The devices themselves are the engine's (audio/).
#pragma once

#include "audio_format.h"
#include "auto_align_outcome.h"
#include "denoiser.h"
#include "input_channel.h"
#include "mix_bus.h"
#include "mix_graph.h"
#include "output_buffer_size.h"
#include "stream_clock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct RecordTap;  // record_tap.h

struct MixMeters {
    float level = 0.0f;       // smoothed RMS of the finished output
    float peak = 0.0f;        // decaying peak of the finished output
    float loudnessDb = 0.0f;  // gain the loudness leveller applies now
};

enum class AutoAlignState : uint32_t { Idle = 0, Recording = 1, Recorded = 2 };

// The output's side of the signal path: the playback callback's alone once the mix runs.
struct MixPlayback {
    // The last rendered block's frames the output hasn't taken yet, at its end (servePlayback).
    std::array<float, kBlockFrames> heldBlock{};
    uint32_t heldFrames = 0;
    uint64_t servedFrames = 0;  // every frame handed to the output
    StreamClock outputClock;    // where the output stands, from its requests
    // Where the server tells the output's underruns (at lastOutputLossNs, stamped on the output's
    // own thread), a small move of its requests without one is a re-timing, kept here as an offset
    // to its clock (isRetiming).
    std::atomic<int64_t> lastOutputLossNs{0};
    double outputRetimedFrames = 0.0;
    // The latest re-timing, while the mics may still follow it (followGraphMove); 0: none.
    int64_t lastRetimingNs = 0;
    double lastRetimedFrames = 0.0;
    OutputBufferSize outputBuffer;
    MixBus mixBus;
    std::vector<float*> blockPointers;
    std::vector<uint32_t> blockLengths;
    std::vector<float> voiceProbabilities;
    float mixRmsAverage = 0.0f;
    float mixPeakHold = 0.0f;
    Denoiser mixDenoiser;
    DenoiseScratch denoiseScratch;  // every Denoiser's of the mix: they all run on this thread
};

// Published for the status queries (relaxed): written by the playback callback, read on the main
// thread for the meters.
struct PublishedMixMeters {
    std::atomic<float> level{0.0f};
    std::atomic<float> peak{0.0f};
    std::atomic<float> loudnessDb{0.0f};
};

// Auto-Align's run: the main thread prepares it and publishes Recording last (release); the
// playback callback records and publishes Recorded; the main thread then analyses.
struct MixAutoAlign {
    std::atomic<uint32_t> state{0};  // AutoAlignState; release/acquire publishes the recordings
    std::atomic<bool> interrupted{false};  // set by the playback callback
    std::atomic<uint64_t> progressFrames{0};  // published by the playback callback
    uint64_t targetFrames = 0;    // main thread, before Recording
    uint64_t recordedFrames = 0;  // playback callback, while Recording
    AutoAlignOutcome outcome;     // main thread, after Recorded
};

struct LiveMix {
    std::vector<std::unique_ptr<InputChannel>> channels;
    // Set on the main thread before the output starts.
    bool micDenoiseActive = false;  // each mic's Denoiser is prepared and runs
    bool mixDenoiseActive = false;
    bool outputLossesTold = false;  // the server tells the output's underruns (lastOutputLossNs)
    bool onGraph = false;  // runs in a graph's cycles (graph_cycle.h), not on devices' callbacks

    MixPlayback playback;
    PublishedMixMeters meters;
    MixAutoAlign autoAlign;
    MixGraph graph;
    // The session being recorded, or null (record_tap.h): set on the main thread, let go of by the
    // audio thread.
    std::atomic<RecordTap*> recordTap{nullptr};
};
