// The mix's integrated loudness (EBU R128, in LUFS) measured as it is rendered: with libebur128 on
// Linux, with the program's own meter (loudness_meter.h) on Windows, where there is no libebur128.
#pragma once

#include <cstdint>
#include <memory>

class MixLoudness {
public:
    // Throws std::bad_alloc when the meter can't get its memory.
    MixLoudness();
    MixLoudness(const MixLoudness&) = delete;
    MixLoudness& operator=(const MixLoudness&) = delete;
    ~MixLoudness();

    void add(const float* samples, uint32_t frames);
    // Over everything added so far; -inf while nothing passed the gates (silence, under 0.4 s).
    double integratedLufs() const;

private:
    struct Meter;
    std::unique_ptr<Meter> meter;
};
