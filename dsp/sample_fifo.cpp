// Runs on the audio thread except prepare() and release(); never allocates, locks or waits there.
#include "sample_fifo.h"

#include <algorithm>

// A ring where push() advances writeIndex, while pop() and dropOldest() advance readIndex. The
// indices are equal both when it is empty and when full, so fill tells these apart. Requests are
// cut to what fits or is held.
void SampleFifo::prepare(size_t capacity)
{
    storage.assign(capacity, 0.0f);
    clear();
}

void SampleFifo::release()
{
    storage.clear();
    storage.shrink_to_fit();
    clear();
}

size_t SampleFifo::dropOldest(size_t count)
{
    const size_t dropped = std::min(count, fill);
    // Skips the modulo when nothing is dropped, as storage may have size 0. With capacity 480,
    // dropping 20 from index 470 gives 10.
    if (dropped > 0) {
        readIndex = (readIndex + dropped) % storage.size();
        fill -= dropped;
    }
    return dropped;
}

size_t SampleFifo::push(const float* samples, size_t count)
{
    const size_t taken = std::min(count, room());
    for (size_t i = 0; i < taken; ++i) {
        storage[writeIndex] = samples[i];
        writeIndex = writeIndex + 1 == storage.size() ? 0 : writeIndex + 1;
    }
    fill += taken;
    return taken;
}

size_t SampleFifo::pop(float* samples, size_t count)
{
    const size_t given = std::min(count, fill);
    for (size_t i = 0; i < given; ++i) {
        samples[i] = storage[readIndex];
        readIndex = readIndex + 1 == storage.size() ? 0 : readIndex + 1;
    }
    fill -= given;
    return given;
}
