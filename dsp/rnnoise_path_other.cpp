// Main thread only. Processors without RNNoise's run-time choice: its generic C code alone.
#include "rnnoise_path.h"

RnnoisePath bestRnnoisePath()
{
    return RnnoisePath::generic;
}
