// glibc: malloc and its family, counted inside callback scopes and passed on to glibc's own
// allocator (glibc supports replacing them by symbol interposition). Not built under the
// sanitizers, whose runtimes own these symbols.
#include "alloc_counter.h"

#include "alloc_counter_state.h"

#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) noexcept
{
    alloc_counter::detail::noteAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    alloc_counter::detail::noteAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) noexcept
{
    alloc_counter::detail::noteAllocation();
    return __libc_realloc(p, size);
}

void free(void* p) noexcept
{
    if (p != nullptr) alloc_counter::detail::noteAllocation();
    __libc_free(p);
}
}

bool alloc_counter::countsMalloc()
{
    return true;
}
