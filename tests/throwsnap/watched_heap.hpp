#ifndef QUARN_TESTS_THROWSNAP_WATCHED_HEAP_HPP
#define QUARN_TESTS_THROWSNAP_WATCHED_HEAP_HPP

// The library's heap calls as the white-box tests link them: the process
// heap still does the work, while the tests see what is freed and can make
// allocations fail.
namespace watched_heap {

// Forgets what was freed and stops failing.
void reset();

bool was_freed(const void* block);

// Resizes of the entry array: a first allocation with zeroed memory or a
// reallocation.
void fail_resizes(bool fail);

// Allocations of frame dumps: the ones without zeroing.
void fail_dumps(bool fail);

} // namespace watched_heap

#endif
