// Runs on the audio threads; never allocates, locks or waits.
//
// Single-precision log10 and pow differ by an ulp between C libraries (glibc's, mingw-w64's), and
// the mix decides things on them (whether a talker's level is learned, the leveller's loudness): a
// flip there moves the mix by a percent for seconds. Computed in double and rounded once, Linux and
// Windows agree to the bit, so a render gives the same mix on both.
#pragma once

#include <cmath>

inline float log10Portable(float x) { return static_cast<float>(std::log10(static_cast<double>(x))); }

inline float powPortable(float base, float exponent)
{
    return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}
