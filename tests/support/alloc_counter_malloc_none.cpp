// Builds where malloc belongs to someone else (the sanitizers): only operator new and delete count.
#include "alloc_counter.h"

bool alloc_counter::countsMalloc()
{
    return false;
}
