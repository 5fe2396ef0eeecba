// `corvane --version` and `--help`: the program's version, what it runs its noise removal on, and
// its usage.
#pragma once

#include <cstdio>

// Prints "<program> <version>" and the RNNoise path new mixes run (dsp/rnnoise_path.h), so that a
// user's report says which ran. corvane-render prints the same under its own name.
void printVersion(std::FILE* out, const char* program = "Corvane");

// The usage below a line with the version, so a pasted --help says which release it describes.
void printHelp(std::FILE* out);
