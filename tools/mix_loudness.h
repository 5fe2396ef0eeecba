// The mix's integrated loudness (EBU R128, in LUFS) measured with libebur128 as it is rendered.
#pragma once

#include <ebur128.h>

#include <cstdint>

class MixLoudness {
public:
    // Throws std::bad_alloc when libebur128 can't get its memory.
    MixLoudness();
    MixLoudness(const MixLoudness&) = delete;
    MixLoudness& operator=(const MixLoudness&) = delete;
    ~MixLoudness();

    void add(const float* samples, uint32_t frames);
    // Over everything added so far; -inf while nothing passed the gates (silence, under 0.4 s).
    double integratedLufs() const;

private:
    ebur128_state* state = nullptr;
};
