#ifndef QUARN_TESTS_THROWSNAP_HEAP_BLOCKS_HPP
#define QUARN_TESTS_THROWSNAP_HEAP_BLOCKS_HPP

#include <windows.h>

// Whether a block of the process heap is allocated, by walking the heap:
// the library allocates only there, so what it frees shows up here.
inline bool is_allocated(const void* block)
{
    const HANDLE heap = GetProcessHeap();
    PROCESS_HEAP_ENTRY entry{};
    bool found = false;
    HeapLock(heap);
    while (!found && HeapWalk(heap, &entry))
        found = (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0 && entry.lpData == block;
    HeapUnlock(heap);
    return found;
}

#endif
