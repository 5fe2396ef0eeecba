#include "loudness_meter.h"

#include "audio_format.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double kAbsoluteGateLufs = -70.0;
constexpr double kBinLu = 0.1;
constexpr double kRelativeGateFactor = 0.1;  // -10 LU
constexpr uint32_t kSegmentFrames = kSampleRate / 10;

double energyOf(double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); }

// Bin i holds blocks from energyOf(-70 + 0.1 i) up to the next bin and counts as its middle.
double binFloor(int i) { return energyOf(kAbsoluteGateLufs + kBinLu * i); }
double binEnergy(int i) { return energyOf(kAbsoluteGateLufs + kBinLu * (i + 0.5)); }

int binOf(double energy, int bins)
{
    int low = 0, high = bins;  // binFloor(low) <= energy < binFloor(high), the top bin open-ended
    while (high - low > 1) {
        const int mid = (low + high) / 2;
        if (energy >= binFloor(mid)) low = mid;
        else high = mid;
    }
    return low;
}

}  // namespace

// The K-weighting: a high shelf (+4 dB above about 1.7 kHz) then a high pass (about 38 Hz), from
// BS.1770's analogue prototypes at this sample rate, as one fourth-order filter.
LoudnessMeter::LoudnessMeter()
{
    const double pi = std::numbers::pi;
    double k = std::tan(pi * 1681.974450955533 / kSampleRate);
    double q = 0.7071752369554196;
    const double vh = std::pow(10.0, 3.999843853973347 / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1.0 + k / q + k * k;
    const std::array<double, 3> shelfB{(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                                       (vh - vb * k / q + k * k) / a0};
    const std::array<double, 3> shelfA{1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    k = std::tan(pi * 38.13547087602444 / kSampleRate);
    q = 0.5003270373238773;
    a0 = 1.0 + k / q + k * k;
    const std::array<double, 3> passB{1.0, -2.0, 1.0};
    const std::array<double, 3> passA{1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) {
            b[i + j] += shelfB[i] * passB[j];
            a[i + j] += shelfA[i] * passA[j];
        }
    }
}

void LoudnessMeter::add(const float* samples, uint32_t frames)
{
    for (uint32_t n = 0; n < frames; ++n) {
        // Transposed direct form II.
        const double x = samples[n];
        const double y = b[0] * x + filterState[0];
        for (size_t i = 0; i < 3; ++i) filterState[i] = b[i + 1] * x - a[i + 1] * y + filterState[i + 1];
        filterState[3] = b[4] * x - a[4] * y;
        currentSum += y * y;
        if (++framesInSegment == kSegmentFrames) endSegment();
    }
}

// Every 100 ms a block of the last 400 ms; blocks under the absolute gate count nowhere.
void LoudnessMeter::endSegment()
{
    segmentSums[segmentsDone % kSegmentsPerBlock] = currentSum;
    currentSum = 0;
    framesInSegment = 0;
    if (++segmentsDone < kSegmentsPerBlock) return;
    double sum = 0;
    for (double s : segmentSums) sum += s;
    const double energy = sum / (kSegmentFrames * kSegmentsPerBlock);
    if (energy >= binFloor(0)) ++blockCounts[static_cast<size_t>(binOf(energy, kBins))];
}

double LoudnessMeter::integratedLufs() const
{
    uint64_t count = 0;
    double energy = 0;
    for (int i = 0; i < kBins; ++i) {
        count += blockCounts[static_cast<size_t>(i)];
        energy += static_cast<double>(blockCounts[static_cast<size_t>(i)]) * binEnergy(i);
    }
    if (count == 0) return -HUGE_VAL;
    // A bin takes part when its middle clears the relative gate.
    const double gate = energy / static_cast<double>(count) * kRelativeGateFactor;
    int first = 0;
    if (gate >= binFloor(0)) {
        first = binOf(gate, kBins);
        if (gate > binEnergy(first)) ++first;
    }
    count = 0;
    energy = 0;
    for (int i = first; i < kBins; ++i) {
        count += blockCounts[static_cast<size_t>(i)];
        energy += static_cast<double>(blockCounts[static_cast<size_t>(i)]) * binEnergy(i);
    }
    if (count == 0) return -HUGE_VAL;
    return 10.0 * std::log10(energy / static_cast<double>(count)) - 0.691;
}
