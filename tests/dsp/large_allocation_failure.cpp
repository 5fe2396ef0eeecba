// The global operator new and delete of the test binary. Kept in their own file so the compiler
// never inlines the malloc/free pair into callers and mistakes it for a mismatch.
#include "large_allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> failFromBytes{0};  // 0: allocate normally
std::atomic<int> largeAllocationsAllowed{0};
}  // namespace

FailLargeAllocations::FailLargeAllocations(size_t minBytes, int allowedFirst)
{
    largeAllocationsAllowed = allowedFirst;
    failFromBytes = minBytes;
}

FailLargeAllocations::~FailLargeAllocations() { failFromBytes = 0; }

void* operator new(std::size_t size)
{
    const size_t limit = failFromBytes.load();
    if (limit != 0 && size >= limit && largeAllocationsAllowed.fetch_sub(1) <= 0) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
