// Shared between the allocation counter's files: the per-thread flag and the global count.
#pragma once

#include <atomic>
#include <cstdint>

namespace alloc_counter::detail {

extern thread_local bool insideCallback;
extern std::atomic<uint64_t> callbackAllocationCount;

inline void noteAllocation()
{
    if (insideCallback) callbackAllocationCount.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace alloc_counter::detail
