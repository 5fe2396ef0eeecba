// Allocation failure can't be produced for real: while a FailLargeAllocations lives, the test
// binary's operator new lets `allowedFirst` blocks of at least `minBytes` through, then throws
// std::bad_alloc for every further one. Smaller blocks (the test framework's own) are untouched.
#pragma once

#include <cstddef>

struct FailLargeAllocations {
    FailLargeAllocations(size_t minBytes, int allowedFirst);
    ~FailLargeAllocations();
    FailLargeAllocations(const FailLargeAllocations&) = delete;
    FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;
};
