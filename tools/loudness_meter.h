// Integrated loudness after ITU-R BS.1770 / EBU R128 of a mono 48 kHz signal, for builds without
// libebur128. Like libebur128's histogram mode: K-weighting, 400 ms gating blocks every 100 ms, the
// absolute gate at -70 LUFS and the relative gate 10 LU below, with the blocks kept as counts in
// 0.1 LU steps, so its memory doesn't grow with the length of the signal.
#pragma once

#include <array>
#include <cstdint>

class LoudnessMeter {
public:
    LoudnessMeter();

    void add(const float* samples, uint32_t frames);
    // Over everything added so far; -inf while no block passed the gates (silence, under 0.4 s).
    double integratedLufs() const;

private:
    static constexpr int kBins = 1000;
    static constexpr int kSegmentsPerBlock = 4;

    void endSegment();

    std::array<double, 5> b{};
    std::array<double, 5> a{};
    std::array<double, 4> filterState{};
    std::array<double, kSegmentsPerBlock> segmentSums{};
    double currentSum = 0;
    uint32_t framesInSegment = 0;
    uint64_t segmentsDone = 0;
    std::array<uint64_t, kBins> blockCounts{};
};
