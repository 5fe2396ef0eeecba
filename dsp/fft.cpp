// Main thread only (Auto-Align analysis): an in-place complex FFT; it allocates nothing itself.
#include "fft.h"

#include <cmath>
#include <numbers>
#include <utility>

using Complex = std::complex<double>;

// Stages up to this length sweep all blocks per twiddle; both orders compute the same twiddles.
static constexpr size_t kShortStage = 16;

// Written out so the butterflies skip the library's NaN-recovery path for complex products.
static inline Complex multiply(Complex a, Complex b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

static inline void butterfly(std::vector<Complex>& values, size_t top, size_t half, Complex twiddle)
{
    const Complex even = values[top];
    const Complex odd = multiply(values[top + half], twiddle);
    values[top] = even + odd;
    values[top + half] = even - odd;
}

static void bitReversePermute(std::vector<Complex>& values)
{
    const size_t n = values.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j |= bit;
        if (i < j) std::swap(values[i], values[j]);
    }
}

void fftInPlace(std::vector<Complex>& values, bool inverse)
{
    const size_t n = values.size();
    // Anything but a power of two would send the bit reversal past the end: leave it alone.
    if (n < 2 || (n & (n - 1)) != 0) return;
    bitReversePermute(values);

    const double sign = inverse ? 1.0 : -1.0;
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = sign * 2.0 * std::numbers::pi / static_cast<double>(len);
        const Complex step{std::cos(angle), std::sin(angle)};
        const size_t half = len / 2;
        if (len <= kShortStage) {
            // Many short blocks: walk the few twiddles once and sweep every block with each.
            Complex twiddle{1.0, 0.0};
            for (size_t j = 0; j < half; ++j) {
                for (size_t start = j; start < n; start += len) butterfly(values, start, half, twiddle);
                twiddle = multiply(twiddle, step);
            }
        } else {
            // Few long blocks: one block at a time keeps its two halves in the cache.
            for (size_t start = 0; start < n; start += len) {
                Complex twiddle{1.0, 0.0};
                for (size_t j = 0; j < half; ++j) {
                    butterfly(values, start + j, half, twiddle);
                    twiddle = multiply(twiddle, step);
                }
            }
        }
    }
}
