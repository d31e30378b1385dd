#ifndef QUARN_BENCH_ALLOCATION_COUNTER_HPP
#define QUARN_BENCH_ALLOCATION_COUNTER_HPP

#include <cstddef>

namespace quarn_bench {

// Counts the heap allocations that one loaded DLL makes itself. A program's
// replacement of operator new does not reach a DLL on Windows: every module
// calls the run-time DLL's operators directly, through its own import table.
// So the DLL's imports of operator new, operator new[], malloc, calloc and
// realloc are pointed at counting functions that call the originals.
// Returns false if the DLL is not loaded or imports none of them.
bool count_allocations_of(const wchar_t* dll_name);

std::size_t allocations_counted();

} // namespace quarn_bench

#endif
