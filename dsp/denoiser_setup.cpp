// Main thread only: creating and releasing a Denoiser allocates and frees.
#include "denoiser.h"

#include <rnnoise.h>

RnnoiseSetupCalls rnnoiseSetupCalls{rnnoise_get_frame_size, rnnoise_create};

bool Denoiser::prepare(size_t fifoCapacity)
{
    state = rnnoiseSetupCalls.create(nullptr);
    if (state == nullptr) return false;
    inFifo.prepare(fifoCapacity);
    outFifo.prepare(fifoCapacity);
    return true;
}

void Denoiser::release()
{
    if (state != nullptr) {
        rnnoise_destroy(state);
        state = nullptr;
    }
    inFifo.release();
    outFifo.release();
}
