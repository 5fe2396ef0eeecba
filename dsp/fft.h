// Main thread only (Auto-Align analysis): an in-place complex FFT; it allocates nothing itself.
#pragma once

#include <complex>
#include <vector>

// Iterative radix-2 FFT of a power-of-two length, no scaling in either direction.
void fftInPlace(std::vector<std::complex<double>>& values, bool inverse);
