// Runs on the audio thread; never allocates, locks or waits. x86-64: the MXCSR register.
#include "float_mode.h"

#include <xmmintrin.h>

namespace {
constexpr uint32_t kFlushToZero = 0x8000;
constexpr uint32_t kDenormalsAreZero = 0x0040;
}  // namespace

FlushDenormalsScope::FlushDenormalsScope() : savedMode(_mm_getcsr())
{
    _mm_setcsr(savedMode | kFlushToZero | kDenormalsAreZero);
}

FlushDenormalsScope::~FlushDenormalsScope()
{
    _mm_setcsr(savedMode);
}

bool flushDenormalsSupported()
{
    return true;
}
