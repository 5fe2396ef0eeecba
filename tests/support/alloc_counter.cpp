// The test binary's global operator new and delete: counted inside callback scopes, and able to
// fail on demand. Every form ends in malloc and free, so they pair up whoever allocated.
#include "alloc_counter.h"

#include "alloc_counter_state.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace alloc_counter {
namespace detail {
// Set and cleared by CallbackScope and read by noteAllocation. Being per thread, it leaves
// allocations on other threads uncounted while one thread is in a callback.
thread_local bool insideCallback = false;
std::atomic<uint64_t> callbackAllocationCount{0};
}  // namespace detail

namespace {
// The failure plan is per thread too: allocations on other threads neither use up the countdown
// nor fail.
thread_local bool failureArmed = false;
thread_local uint64_t successesBeforeFailure = 0;
thread_local std::size_t failingBlockBytes = 0;

bool shouldFail(std::size_t size)
{
    // Blocks below the minimum pass without touching the countdown. After failAllocationAfter(2,
    // 1000), two blocks of 1000 bytes or more succeed and the third fails, however many 64-byte
    // ones come between.
    if (!failureArmed || size < failingBlockBytes) return false;
    if (successesBeforeFailure > 0) {
        --successesBeforeFailure;
        return false;
    }
    // Disarmed before the caller throws, so whatever handles the failure can allocate again.
    failureArmed = false;
    return true;
}

void* allocate(std::size_t size)
{
    // Counted before the failure check, so a refused request counts as well. Where malloc is
    // counted too, one operator new inside a scope adds two: one here and one in malloc.
    detail::noteAllocation();
    if (shouldFail(size)) throw std::bad_alloc();
    // malloc(0) may return null, which would read as out of memory here, while operator new must
    // return a real pointer for size 0.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    detail::noteAllocation();
    if (shouldFail(size)) throw std::bad_alloc();
    // Over-allocated from malloc with the block's start kept just below the aligned address: not
    // every C library has aligned_alloc (Windows' has none), and free must take every block back.
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    // Room for the saved pointer plus the shift up to the boundary. With alignment 64 and a block
    // at 1008, start is 1016, the aligned address is 1024, and the slot at 1016 holds 1008.
    void* block = std::malloc(size + align + sizeof(void*));
    if (block == nullptr) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
    auto* aligned = reinterpret_cast<void**>((start + align - 1) / align * align);
    aligned[-1] = block;
    return aligned;
}

void release(void* p) noexcept
{
    if (p == nullptr) return;
    detail::noteAllocation();
    std::free(p);
}

void releaseAligned(void* p) noexcept
{
    if (p == nullptr) return;
    detail::noteAllocation();
    // Only for pointers from allocateAligned: the word below any other block isn't a saved start.
    std::free(static_cast<void**>(p)[-1]);
}
}  // namespace

CallbackScope::CallbackScope()
{
    detail::insideCallback = true;
}

CallbackScope::~CallbackScope()
{
    detail::insideCallback = false;
}

uint64_t callbackAllocations()
{
    // Relaxed order gives the total but orders no other memory between threads.
    return detail::callbackAllocationCount.load(std::memory_order_relaxed);
}

void failAllocationAfter(uint64_t successes, std::size_t minBytes)
{
    successesBeforeFailure = successes;
    failingBlockBytes = minBytes;
    failureArmed = true;
}

void cancelAllocationFailure()
{
    failureArmed = false;
}

}  // namespace alloc_counter

using alloc_counter::allocate;
using alloc_counter::allocateAligned;
using alloc_counter::release;
using alloc_counter::releaseAligned;

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // An armed failure reaches this form as null; an exception leaving a noexcept function would
    // end the program.
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
