// Runs on the audio thread (Denoiser); sized by prepare() on the main thread, never allocates after.
#pragma once

#include <cstddef>
#include <vector>

// A float ring of fixed capacity that hands samples between block sizes (any n in, 480-sample
// frames out). Both indices wrap to 0 at capacity; `fill` is the count of samples held.
struct SampleFifo {
    std::vector<float> storage;
    size_t readIndex = 0;
    size_t writeIndex = 0;
    size_t fill = 0;

    // Main thread only: `capacity` zeros, counters 0.
    void prepare(size_t capacity);
    // Main thread only: no storage at all.
    void release();

    size_t capacity() const { return storage.size(); }
    size_t room() const { return storage.size() - fill; }
    void clear() { readIndex = writeIndex = fill = 0; }

    // Drops up to `count` of the oldest samples; returns how many went.
    size_t dropOldest(size_t count);
    // Pushes up to `count` samples; returns how many fitted.
    size_t push(const float* samples, size_t count);
    // Pops up to `count` samples; returns how many came out.
    size_t pop(float* samples, size_t count);
};
