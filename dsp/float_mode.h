// Runs on the audio thread; never allocates, locks or waits.
#pragma once

#include <cstdint>

// Flush-to-zero and denormals-are-zero for the life of the scope, so that decaying filter and
// RNNoise states never fall into slow denormal arithmetic; the caller's mode comes back on every
// way out of the scope. Processors without such a mode leave the scope a no-op.
struct FlushDenormalsScope {
    FlushDenormalsScope();
    ~FlushDenormalsScope();
    FlushDenormalsScope(const FlushDenormalsScope&) = delete;
    FlushDenormalsScope& operator=(const FlushDenormalsScope&) = delete;

    uint32_t savedMode = 0;
};

// True where the scope really flushes denormals on this processor.
bool flushDenormalsSupported();
