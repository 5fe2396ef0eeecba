// `corvane --version`: the program's version and what it runs its noise removal on.
#pragma once

#include <cstdio>

// Prints "Corvane <version>" and the RNNoise path new mixes run (dsp/rnnoise_path.h), so that a
// user's report says which ran.
void printVersion(std::FILE* out);
