/*
 * Defines the library's heap functions over the process heap, recording freed addresses and
 * returning null where a test's switch asks for failure.
 */
#include "watched_heap.hpp"

#include "process_heap.hpp"

#include <algorithm>
#include <array>

namespace impl = quarn::stacktrace::impl;

namespace {

// Fixed storage: the hook calls into here inside exception dispatch.
std::array<const void*, 256> freed;
std::size_t freed_count = 0;
bool resizes_fail = false;
bool dumps_fail = false;

} // namespace

void watched_heap::reset()
{
    freed_count = 0;
    resizes_fail = false;
    dumps_fail = false;
}

// Compares addresses only, so a block reallocated at a freed address still counts as freed until
// reset.
bool watched_heap::was_freed(const void* block)
{
    return std::find(freed.begin(), freed.begin() + freed_count, block) !=
           freed.begin() + freed_count;
}

void watched_heap::fail_resizes(bool fail)
{
    resizes_fail = fail;
}

void watched_heap::fail_dumps(bool fail)
{
    dumps_fail = fail;
}

HANDLE impl::process_heap()
{
    return GetProcessHeap();
}

void* impl::heap_allocate(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    // With only resizes_fail set, a zeroed request gets null while one with flags 0 reaches
    // HeapAlloc.
    if ((flags & HEAP_ZERO_MEMORY) != 0 ? resizes_fail : dumps_fail)
        return nullptr;
    return HeapAlloc(heap, flags, bytes);
}

void* impl::heap_reallocate(HANDLE heap, DWORD flags, void* block, SIZE_T bytes)
{
    // Returning before HeapReAlloc leaves the old block valid and still the caller's.
    if (resizes_fail)
        return nullptr;
    return HeapReAlloc(heap, flags, block, bytes);
}

void impl::heap_free(HANDLE heap, void* block)
{
    // After 256 records, blocks are still freed but no longer recorded.
    if (block != nullptr && freed_count < freed.size())
        freed[freed_count++] = block;
    HeapFree(heap, 0, block);
}
