/*
 * Forwards each call to the Win32 heap function that does the work.
 */
#include "process_heap.hpp"

namespace quarn::stacktrace::impl {

HANDLE process_heap()
{
    return GetProcessHeap();
}

void* heap_allocate(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    return HeapAlloc(heap, flags, bytes);
}

void* heap_reallocate(HANDLE heap, DWORD flags, void* block, SIZE_T bytes)
{
    // When this returns null, the old block is still allocated and must be freed.
    return HeapReAlloc(heap, flags, block, bytes);
}

void heap_free(HANDLE heap, void* block)
{
    HeapFree(heap, 0, block);
}

} // namespace quarn::stacktrace::impl
