#ifndef QUARN_THROWSNAP_PROCESS_HEAP_HPP
#define QUARN_THROWSNAP_PROCESS_HEAP_HPP

#include <windows.h>

// The library's only allocator: the system's process heap, never the C
// run-time, so that it can be used inside exception dispatch on any thread.
// Kept behind these four calls so that tests can watch and fail them.
namespace quarn::stacktrace::impl {

HANDLE process_heap();
void* heap_allocate(HANDLE heap, DWORD flags, SIZE_T bytes);
void* heap_reallocate(HANDLE heap, DWORD flags, void* block, SIZE_T bytes);
void heap_free(HANDLE heap, void* block);

} // namespace quarn::stacktrace::impl

#endif
