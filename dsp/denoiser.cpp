// Runs on the output device's thread; never allocates, locks or waits.
#include "denoiser.h"

#include <rnnoise.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kToRnnoise = 32768.0f;             // RNNoise works on 16-bit sample values
constexpr float kFromRnnoise = 0.000030517578125f;  // 1 / 32768

// Limited to the 16-bit range. A NaN becomes 0: one NaN frame would poison RNNoise's recurrent state
// and silence this Denoiser for the rest of the mix.
inline float toRnnoiseRange(float sample)
{
    const float scaled = sample * kToRnnoise;
    if (scaled > 32767.0f) return 32767.0f;
    if (scaled >= -32768.0f) return scaled;
    return std::isnan(scaled) ? 0.0f : -32768.0f;
}

}  // namespace

uint32_t Denoiser::process(DenoiseScratch& scratch, float* samples, uint32_t n, float& voiceProbOut)
{
    const auto frameSize = static_cast<size_t>(std::max(scratch.frameSize, 0));
    if (state == nullptr || frameSize == 0) return n;

    // Should more arrive than the FIFO holds, the oldest samples make way.
    const size_t free = inFifo.room();
    if (n > free) inFifo.dropOldest(n - free);
    inFifo.push(samples, std::min<size_t>(inFifo.room(), n));

    float* frameIn = scratch.in.data();
    float* frameOut = scratch.out.data();
    while (inFifo.fill >= frameSize && outFifo.room() >= frameSize) {
        inFifo.pop(frameIn, frameSize);
        for (size_t i = 0; i < frameSize; ++i) frameIn[i] = toRnnoiseRange(frameIn[i]);
        voiceProbOut = rnnoise_process_frame(state, frameOut, frameIn);
        for (size_t i = 0; i < frameSize; ++i) frameOut[i] *= kFromRnnoise;
        outFifo.push(frameOut, std::min(outFifo.room(), frameSize));
    }
    return static_cast<uint32_t>(outFifo.pop(samples, n));
}
