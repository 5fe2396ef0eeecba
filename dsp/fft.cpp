// Main thread only (Auto-Align analysis): an in-place complex FFT; it allocates nothing itself.
#include "auto_align.h"

#include <cmath>
#include <numbers>
#include <utility>

using Complex = std::complex<double>;

// Written out so the butterflies skip the library's NaN-recovery path for complex products.
static inline Complex multiply(Complex a, Complex b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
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
        // Twiddle outside, blocks inside: each stage walks its twiddles once, and the butterflies
        // that share one are independent of each other.
        Complex twiddle{1.0, 0.0};
        for (size_t j = 0; j < half; ++j) {
            for (size_t start = j; start < n; start += len) {
                const Complex even = values[start];
                const Complex odd = multiply(values[start + half], twiddle);
                values[start] = even + odd;
                values[start + half] = even - odd;
            }
            twiddle = multiply(twiddle, step);
        }
    }
}
