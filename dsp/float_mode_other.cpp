// Runs on the audio thread; never allocates, locks or waits. Processors without a mode we set: no-op.
#include "float_mode.h"

FlushDenormalsScope::FlushDenormalsScope() = default;

FlushDenormalsScope::~FlushDenormalsScope() = default;

bool flushDenormalsSupported()
{
    return false;
}
