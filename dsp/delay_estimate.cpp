// Main thread only (Auto-Align analysis): GCC-PHAT between two recordings; allocates its work arrays.
#include "delay_estimate.h"

#include "fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using Complex = std::complex<double>;

namespace {

constexpr size_t kWindowLength = 4096;
constexpr size_t kWindowHop = 2048;
constexpr size_t kFftLength = 8192;  // twice the window, so the correlation doesn't wrap onto itself
// Voice is strong here and above the rumble and hum that both mics would share whatever the delay.
constexpr double kBandLowHz = 150.0;
constexpr double kBandHighHz = 2500.0;
constexpr double kMinRms = 0.002;       // about -54 dBFS: quieter than this is no usable voice
constexpr double kPhatGuard = 1e-12;
constexpr uint64_t kMinWindows = 8;
constexpr int64_t kPeakExclusion = 48;  // 1 ms either side of the peak belongs to the peak
constexpr double kMinMargin = 1.8;
constexpr double kMinPeak = 0.05;

double rmsOf(const float* samples, size_t count)
{
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
    return std::sqrt(sum / static_cast<double>(count));
}

std::vector<double> hannWindow()
{
    std::vector<double> window(kWindowLength);
    const double denominator = static_cast<double>(kWindowLength - 1);
    for (size_t m = 0; m < kWindowLength; ++m)
        window[m] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(m) / denominator);
    return window;
}

// Both windowed blocks in one transform, the reference as the real part and the other as the
// imaginary part: the spectra of two real signals separate again by symmetry, at half the cost.
void windowedSpectra(const float* reference, const float* other, const std::vector<double>& window,
                     std::vector<Complex>& both)
{
    for (size_t m = 0; m < kWindowLength; ++m)
        both[m] = {window[m] * static_cast<double>(reference[m]), window[m] * static_cast<double>(other[m])};
    std::fill(both.begin() + kWindowLength, both.end(), Complex{});
    fftInPlace(both, false);
}

// A[k] = (Z[k] + conj Z[N-k]) / 2 and B[k] = (Z[k] - conj Z[N-k]) / 2i.
Complex referenceBin(const std::vector<Complex>& both, size_t k)
{
    return 0.5 * (both[k] + std::conj(both[kFftLength - k]));
}

Complex otherBin(const std::vector<Complex>& both, size_t k)
{
    const Complex d = both[k] - std::conj(both[kFftLength - k]);
    return {0.5 * d.imag(), -0.5 * d.real()};
}

}  // namespace

DelayEstimate estimateDelay(const float* reference, const float* other, uint64_t count, uint32_t maxLag,
                            uint32_t sampleRate)
{
    DelayEstimate e;
    if (count < kWindowLength || reference == nullptr || other == nullptr || sampleRate == 0 || maxLag == 0)
        return e;

    e.referenceRms = rmsOf(reference, count);
    e.otherRms = rmsOf(other, count);
    if (e.referenceRms < kMinRms || e.otherRms < kMinRms) return e;

    const std::vector<double> window = hannWindow();

    const double binHz = static_cast<double>(sampleRate) / static_cast<double>(kFftLength);
    const size_t kLow = std::max<size_t>(static_cast<size_t>(kBandLowHz / binHz), 1);
    const size_t kHigh = std::min<size_t>(static_cast<size_t>(kBandHighHz / binHz), kFftLength / 2 - 1);
    if (kHigh <= kLow) return e;

    const int64_t lagLimit = std::min<int64_t>(maxLag, static_cast<int64_t>(kFftLength / 2 - 1));
    std::vector<Complex> acc(kFftLength);
    std::vector<Complex> both(kFftLength);

    for (uint64_t s = 0; s + kWindowLength <= count; s += kWindowHop) {
        if (rmsOf(reference + s, kWindowLength) < kMinRms || rmsOf(other + s, kWindowLength) < kMinRms) continue;
        windowedSpectra(reference + s, other + s, window, both);
        for (size_t k = kLow; k <= kHigh; ++k) {
            const Complex x = std::conj(referenceBin(both, k)) * otherBin(both, k);
            const double magnitude = std::sqrt(x.real() * x.real() + x.imag() * x.imag());
            if (magnitude > kPhatGuard) acc[k] += x / magnitude;
        }
        ++e.windows;
    }
    if (e.windows < kMinWindows) return e;

    for (size_t k = kLow; k <= kHigh; ++k) {
        acc[k] /= static_cast<double>(e.windows);
        acc[kFftLength - k] = std::conj(acc[k]);
    }
    fftInPlace(acc, true);
    // Each band bin and its mirror add at most 1 at the true lag.
    const double scale = 1.0 / (2.0 * static_cast<double>(kHigh - kLow + 1));
    const auto correlation = [&](int64_t lag) {
        const auto index = static_cast<size_t>((lag + static_cast<int64_t>(kFftLength)) % static_cast<int64_t>(kFftLength));
        return acc[index].real() * scale;
    };

    int64_t peakLag = -lagLimit;
    double best = -1.0;
    for (int64_t lag = -lagLimit; lag <= lagLimit; ++lag) {
        const double r = correlation(lag);
        if (r > best) {
            best = r;
            peakLag = lag;
        }
    }
    e.peak = correlation(peakLag);

    double second = 0.0;
    for (int64_t lag = -lagLimit; lag <= lagLimit; ++lag) {
        if (std::abs(lag - peakLag) > kPeakExclusion) second = std::max(second, correlation(lag));
    }
    if (second > 1e-12)
        e.margin = e.peak / second;
    else
        e.margin = e.peak > 0.0 ? 1000.0 : 0.0;

    e.lagSamples = static_cast<double>(peakLag);
    if (-lagLimit < peakLag && peakLag < lagLimit) {
        const double before = correlation(peakLag - 1);
        const double after = correlation(peakLag + 1);
        const double curvature = 2.0 * (2.0 * e.peak - before - after);
        if (std::abs(curvature) > 1e-12) {
            const double offset = (after - before) / curvature;
            if (std::abs(offset) <= 1.0) e.lagSamples = static_cast<double>(peakLag) + offset;
        }
    }

    e.found = e.margin >= kMinMargin && e.peak >= kMinPeak;
    return e;
}
