// Everything a running mix uses. Sized on the main thread by prepareLiveMix before any device
// starts and freed only after every device has stopped; in between only the audio threads touch
// the signal-path fields.
#pragma once

#include "audio_format.h"
#include "denoiser.h"
#include "input_channel.h"
#include "mix_bus.h"
#include "output_buffer_size.h"
#include "stream_clock.h"

#include <miniaudio.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct MixMeters {
    float level = 0.0f;       // smoothed RMS of the finished output
    float peak = 0.0f;        // decaying peak of the finished output
    float loudnessDb = 0.0f;  // gain the loudness leveller applies now
};

enum class AutoAlignState : uint32_t { Idle = 0, Recording = 1, Recorded = 2 };

struct LiveMix {
    std::vector<std::unique_ptr<InputChannel>> channels;
    ma_device outputDevice{};
    bool outputInitialised = false;
    bool outputStarted = false;
    std::atomic<int64_t> outputLastCallbackNs{0};  // for the device-loss watchdog
    std::atomic<bool> running{false};
    std::atomic<bool> deviceLost{false};
    bool micDenoiseActive = false;  // each mic's Denoiser is prepared and runs
    // The last rendered block's frames the output hasn't taken yet, at its end (servePlayback).
    std::array<float, kBlockFrames> heldBlock{};
    uint32_t heldFrames = 0;
    uint64_t servedFrames = 0;  // every frame handed to the output
    StreamClock outputClock;    // where the output stands, from its requests
    // Where the server tells the output's underruns (at lastOutputLossNs), a small move of its
    // requests without one is a re-timing, kept here as an offset to its clock (isRetiming).
    bool outputLossesTold = false;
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
    bool mixDenoiseActive = false;
    float mixRmsAverage = 0.0f;
    float mixPeakHold = 0.0f;
    struct {
        std::atomic<float> level{0.0f};
        std::atomic<float> peak{0.0f};
        std::atomic<float> loudnessDb{0.0f};
    } meters;
    Denoiser mixDenoiser;
    int32_t denoiseFrameSize = 0;
    std::vector<float> denoiseScratchIn;
    std::vector<float> denoiseScratchOut;
    std::atomic<uint32_t> autoAlignState{0};  // AutoAlignState; release/acquire publishes the recordings
    std::atomic<bool> autoAlignInterrupted{false};
    std::atomic<uint64_t> autoAlignProgressFrames{0};
    uint64_t autoAlignTargetFrames = 0;
    uint64_t autoAlignRecordedFrames = 0;
    bool autoAlignSucceeded = false;
    std::string autoAlignMessage;
};
