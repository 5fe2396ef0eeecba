// Counts heap allocations made inside audio callbacks, and fails chosen allocations on demand.
// Linked into a test binary, it replaces the global operator new and delete (and, where the build
// allows it, malloc and its family) of the whole binary.
#pragma once

#include <cstddef>
#include <cstdint>

namespace alloc_counter {

// Marks this thread as inside an audio callback for the scope's lifetime: every allocation or free
// it makes meanwhile is counted. Put one around each writeCapture or renderPlayback call.
struct CallbackScope {
    CallbackScope();
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

// Allocations and frees seen inside callback scopes so far, on every thread.
uint64_t callbackAllocations();

// True when malloc, calloc, realloc and free are counted too (not under the sanitizers, which own
// malloc); operator new and delete are counted in every build.
bool countsMalloc();

// The operator new on this thread after `successes` more successful ones throws std::bad_alloc
// (0: the very next one). With `minBytes`, only blocks at least that large count and fail, so the
// test framework's own small allocations pass. One failure per call; cancelAllocationFailure
// disarms it.
void failAllocationAfter(uint64_t successes, std::size_t minBytes = 0);
void cancelAllocationFailure();

}  // namespace alloc_counter
