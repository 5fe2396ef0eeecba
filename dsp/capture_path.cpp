// Runs on each capture device's thread; never allocates, locks or waits.
#include "capture_path.h"

#include <cstring>

// The ring grants whole frames up to its free space and never past its end, so a write can take
// two regions; what finds no room is dropped and counted, never waited for.
void writeCapture(InputChannel& channel, const float* input, uint32_t frameCount)
{
    if (input == nullptr) return;

    const float gain = channel.boostGain;
    uint32_t written = 0;
    while (written < frameCount && channel.ringInitialised) {
        ma_uint32 frames = frameCount - written;
        void* region = nullptr;
        if (ma_pcm_rb_acquire_write(&channel.ring, &frames, &region) != MA_SUCCESS || frames == 0) break;

        auto* destination = static_cast<float*>(region);
        const float* source = input + written;
        if (gain == 1.0f) {
            std::memcpy(destination, source, frames * sizeof(float));
        } else {
            for (ma_uint32 i = 0; i < frames; ++i) destination[i] = source[i] * gain;
        }
        ma_pcm_rb_commit_write(&channel.ring, frames);
        written += frames;
    }
    if (written < frameCount) channel.droppedFrames.fetch_add(frameCount - written, std::memory_order_relaxed);
}
