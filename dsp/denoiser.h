// Runs on the audio thread (process); prepare() and release() run on the main thread.
#pragma once

#include "sample_fifo.h"

#include <cstdint>
#include <vector>

struct DenoiseState;  // RNNoise

// The frame buffers a Denoiser works in, sized on the main thread (prepareLiveMix); one set serves
// every Denoiser that runs on the same thread. A frame size of 0 leaves the samples as they are.
struct DenoiseScratch {
    int32_t frameSize = 0;
    std::vector<float> in;
    std::vector<float> out;
};

// One RNNoise state with FIFOs that turn any number of samples into 480-sample frames and back.
struct Denoiser {
    DenoiseState* state = nullptr;
    SampleFifo inFifo;
    SampleFifo outFifo;

    // Main thread: creates the RNNoise state (default model) and sizes both FIFOs.
    // False when RNNoise gives no state; throws std::bad_alloc when the FIFOs can't be had.
    bool prepare(size_t fifoCapacity);
    // Main thread: destroys the state and frees the FIFOs.
    void release();

    // Audio thread: denoises n samples in place; returns how many it wrote back at the start of
    // `samples` (0..n). voiceProbOut receives the voice probability of the last frame processed.
    uint32_t process(DenoiseScratch& scratch, float* samples, uint32_t n, float& voiceProbOut);
};

// The frame RNNoise works in; prepareLiveMix refuses a build of it that says otherwise.
inline constexpr int32_t kRnnoiseFrame = 480;
inline constexpr size_t kMicDenoiserFifo = kRnnoiseFrame + 1920;  // a frame + 40 ms
inline constexpr size_t kMixDenoiserFifo = 4320;

struct RNNModel;

// RNNoise's set-up calls, replaceable by tests for faults that can't be produced for real (a frame
// size other than 480, a state that can't be created).
struct RnnoiseSetupCalls {
    int (*frameSize)();
    DenoiseState* (*create)(RNNModel* model);
};
extern RnnoiseSetupCalls rnnoiseSetupCalls;
